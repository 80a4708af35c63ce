#pragma once
#include "pluginsreader.h"
#include "corvane/tsmat.h"
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QStandardItemModel;

// The filter host as the interface sees it: lists the maker's installed
// filters (pluginList, of the category "Velmora Labs"), and runs the one named
// by vendor and plugin on input, leaving the result in output. A run works on
// a copy of input's pixels, so input (and every image sharing its pixels)
// never changes. Every failed run emits pluginFailed with its reason in
// errorString. Everything runs synchronously on the GUI thread.
class Halvetor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString vendor READ vendor WRITE setVendor NOTIFY vendorChanged)
    Q_PROPERTY(QString plugin READ plugin WRITE setPlugin NOTIFY pluginChanged)
    Q_PROPERTY(QStringList pluginList READ pluginList NOTIFY pluginListChanged)
    Q_PROPERTY(TSMat input READ input WRITE setInput NOTIFY inputChanged)
    Q_PROPERTY(TSMat output READ output WRITE setOutput NOTIFY outputChanged)
    // Why the last run failed (the filter's own text when it gave one); empty
    // after a run that did not fail.
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    explicit Halvetor(QObject* parent = nullptr);
    ~Halvetor() override;

    QString vendor() const { return m_vendor; }
    QString plugin() const { return m_plugin; }
    QStringList pluginList() const { return m_pluginList; }
    TSMat input() const { return m_input; }
    TSMat output() const { return m_output; }
    QString errorString() const { return m_errorString; }
    // The category tree of the last loadPlugins, null before it.
    QStandardItemModel* categoryModel() const { return m_categoryModel.get(); }

    // The install folders of the maker's registered products, in table order.
    static QStringList pluginsDirPaths();
    // The install folder of one product (display names are mapped to the
    // registered ones first), "/"-separated; empty when it is not registered.
    static QString productInstallPath(const QString& product);

    // The bytes of one row of the pixel block for a width: whole groups of
    // eight 16-bit RGB pixels plus one spare group.
    static qint64 blockRowBytes(qint64 width);

signals:
    void vendorChanged(QString vendor);
    void pluginChanged(QString plugin);
    void pluginListChanged(QStringList pluginList);
    void pluginStarted();
    void pluginCompleted();
    void pluginFailed();
    void pluginCanceled();
    void inputChanged(TSMat input);
    void outputChanged(TSMat output);
    void errorStringChanged(QString errorString);

public slots:
    void setVendor(QString vendor);
    void setPlugin(QString plugin);
    void setInput(TSMat& input);
    void setOutput(TSMat& output);
    void loadPlugins();
    // 0 completed, 1 cancelled by the user, 2 failed.
    int runPlugin();

private:
    int runFilter(const TSMat& input);
    // Hands input to the masking program and takes back the picture with its
    // mask as alpha: 0 completed, 1 cancelled, 2 failed.
    int runPluginBySharedMemory(const QString& pluginName);
    int failSharedMemory(const QString& detail);
    void copyInputAttributesToOutput(const TSMat& input);
    void setErrorString(const QString& text);
    int fail(const QString& reason);

    std::unique_ptr<QStandardItemModel> m_categoryModel;
    PluginsReader m_reader;
    TPSHost m_host;
    QString m_vendor;
    QString m_plugin;
    QStringList m_pluginList;
    TSMat m_input;
    TSMat m_output;
    QString m_errorString;
};

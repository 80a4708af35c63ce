#pragma once
#include "corvane_global.h"
#include "tsmat.h"
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

// The interface's file writer (QML type "TImageExport" of module TEImageIO):
// procOutput() writes `input` (a working-space image, normally an effect's
// full-size output) to destUrl on a pool thread, in the format its suffix
// names (JPEG, PNG, TIFF, DNG), carrying the source file's metadata.
// Without saveAs the file keeps the source's colour space and bit depth; with
// it the opt* settings apply (optJpegCompressionQuality also sets a PNG's
// compression, level = value / 10). procDone(true) only for a complete file: an
// empty input, an unknown suffix or a failed write give procDone(false), with
// `error` saying why; an existing file is replaced only by a complete one, and
// a read-only one only with replaceReadOnly (the user's answer to a question
// that said so). A save over the opened photo (without saveAs) whose file
// another program has replaced or changed since it was opened is written only
// with replaceChanged, the user's answer to the question that said so; the
// metadata written is in every case what the opened photo held.
// Threads: GUI thread; the write runs on Qt's global pool on copies only.
class CORVANE_EXPORT TImageExport : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TSMat input READ input WRITE setInput NOTIFY inputChanged)
    Q_PROPERTY(QString imageDpi READ imageDpi WRITE setImageDpi NOTIFY imageDpiChanged)
    Q_PROPERTY(QUrl destUrl READ destUrl WRITE setDestUrl NOTIFY destUrlChanged)
    Q_PROPERTY(bool saveToLR READ saveToLR WRITE setSaveToLR NOTIFY saveToLRChanged)
    Q_PROPERTY(bool saveAs READ saveAs WRITE setSaveAs NOTIFY saveAsChanged)
    Q_PROPERTY(int optJpegCompressionQuality READ optJpegCompressionQuality WRITE setOptJpegCompressionQuality
                   NOTIFY optJpegCompressionQualityChanged)
    Q_PROPERTY(int optTiffCompression READ optTiffCompression WRITE setOptTiffCompression NOTIFY
                   optTiffCompressionChanged)
    Q_PROPERTY(int optBitsPerSample READ optBitsPerSample WRITE setOptBitsPerSample NOTIFY optBitsPerSampleChanged)
    Q_PROPERTY(int optColorSpace READ optColorSpace WRITE setOptColorSpace NOTIFY optColorSpaceChanged)
    Q_PROPERTY(bool replaceReadOnly READ replaceReadOnly WRITE setReplaceReadOnly NOTIFY replaceReadOnlyChanged)
    Q_PROPERTY(bool replaceChanged READ replaceChanged WRITE setReplaceChanged NOTIFY replaceChangedChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)

public:
    explicit TImageExport(QObject* parent = nullptr);
    ~TImageExport() override;

    TSMat input() const { return m_settings.input; }
    void setInput(const TSMat& image);
    QString imageDpi() const { return m_settings.imageDpi; }
    void setImageDpi(const QString& dpi);
    QUrl destUrl() const { return m_settings.destUrl; }
    void setDestUrl(const QUrl& url);
    bool saveToLR() const { return m_settings.saveToLR; }
    void setSaveToLR(bool on);
    bool saveAs() const { return m_settings.saveAs; }
    void setSaveAs(bool on);
    int optJpegCompressionQuality() const { return m_settings.jpegQuality; }
    void setOptJpegCompressionQuality(int quality);
    int optTiffCompression() const { return m_settings.tiffCompression; }
    void setOptTiffCompression(int compression);
    int optBitsPerSample() const { return m_settings.bitsPerSample; }
    void setOptBitsPerSample(int bits);
    int optColorSpace() const { return m_settings.colorSpace; }
    void setOptColorSpace(int space);
    bool replaceReadOnly() const { return m_settings.replaceReadOnly; }
    void setReplaceReadOnly(bool on);
    bool replaceChanged() const { return m_settings.replaceChanged; }
    void setReplaceChanged(bool on);
    bool isBusy() const { return m_inFlight > 0; }

    // Everything one write needs, copied when it starts.
    struct Settings
    {
        TSMat input;
        QString imageDpi = QStringLiteral("300");
        QUrl destUrl;
        bool saveToLR = false;
        bool saveAs = false;
        int jpegQuality = 90;
        int tiffCompression = 1;
        int bitsPerSample = 8;
        int colorSpace = 1;
        bool replaceReadOnly = false;
        bool replaceChanged = false;
    };
    // The write itself, on the calling thread: empty on success, else the
    // two-line message (what failed, which file). Throws nothing.
    static QString write(const Settings& settings);

public slots:
    void procOutput();

signals:
    void inputChanged(TSMat input);
    void imageDpiChanged(QString imageDpi);
    void destUrlChanged(QUrl destUrl);
    void saveToLRChanged(bool saveToLR);
    void saveAsChanged(bool saveAs);
    void optJpegCompressionQualityChanged(int quality);
    void optTiffCompressionChanged(int compression);
    void optBitsPerSampleChanged(int bits);
    void optColorSpaceChanged(int space);
    void replaceReadOnlyChanged(bool replaceReadOnly);
    void replaceChangedChanged(bool replaceChanged);
    void isBusyChanged(bool isBusy);
    void procDone(bool isSuccess);
    void error(QString errMessage);

private:
    template <typename T, typename Sig>
    void assign(T& field, const T& value, Sig changed)
    {
        if (field == value)
            return;
        field = value;
        emit(this->*changed)(value);
    }

    static QString writeUnguarded(const Settings& settings);

    Settings m_settings;
    int m_inFlight = 0;
};

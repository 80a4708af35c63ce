#pragma once
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtWidgets/QDialog>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleValidator;
class QGroupBox;
class QIntValidator;
class QLabel;
class QLineEdit;
class QRadioButton;
class QStackedWidget;
class QVBoxLayout;

// The form in which the user sets up a batch: source and destination folders,
// a five-part naming rule with prefix, suffix and starting serial number, the
// save format and its options, an optional resize and whether the main window
// hides while batching. Most choices come from the settings group "Batch" when
// it opens and go back there when it closes, with OK as with Cancel; a live
// example shows what an output name will look like. OK is never refused: the
// batch manager checks the folders.
class BatchSetupDialog : public QDialog
{
    Q_OBJECT
public:
    BatchSetupDialog();
    ~BatchSetupDialog() override;

    QString sourceFolder() const { return m_srcFolder; }
    QString destinationFolder() const { return m_dstFolder; }
    QString fileNamePrefix() const { return m_prefix; }
    QString fileNameSuffix() const { return m_suffix; }
    QString startingSerialNumber() const;
    // The untranslated option texts of the five naming lists, in order.
    QStringList namingRules() const;
    QVariantMap saveOptions() const;
    QVariantMap resizeParams() const;
    bool includeSubFolders() const;
    bool keepFolderStructure() const;
    bool hideWindowWhileBatching() const;
    bool applyToRawOnly() const;
    bool resizeToFit() const;

    // The option texts in list order, as the batch manager matches them.
    static const QStringList& namingOptions();

    // The window has no close button; Escape and a close request from the
    // window system are Cancel, so the settings are stored and the batch
    // manager hears of it.
    void reject() override;

signals:
    void batchSetupAccepted();
    void batchSetupRejected();

private slots:
    void selectSrcFolder();
    void selectDstFolder();
    void okClicked();
    void cancelClicked();
    void namingRulePart0Changed(int index);
    void namingRulePart1Changed(int index);
    void namingRulePart2Changed(int index);
    void namingRulePart3Changed(int index);
    void namingRulePart4Changed(int index);
    void inclSubFolderChanged(bool bChecked);
    void keepFolderStructChanged(bool bChecked);
    void startingNumberChanged(QString ssn);
    void prefixTextChanged(QString prefixText);
    void suffixTextChanged(QString suffixText);
    void onSizeTypeChanged(int index);
    void onSizeUnitChanged(int index);
    void onDensityUnitChanged(int index);
    void onSizeWidthChanged(QString w);
    void onSizeHeightChanged(QString h);
    void onDensityChanged(QString ppi);
    void showMsgBox(QString message);

private:
    // The form top to bottom, one group of controls each.
    void buildForm();
    void buildSourceGroup(QVBoxLayout* form);
    void buildDestinationGroup(QVBoxLayout* form);
    void buildNamingGroup(QVBoxLayout* form);
    void buildSaveGroup(QVBoxLayout* form);
    // The options of each save format, one page each, shown by the format chosen.
    void buildFormatPages(QWidget* parent);
    void buildSizingGroup(QVBoxLayout* form);
    void buildHideWindowOption(QVBoxLayout* form);
    void buildButtons(QVBoxLayout* form);
    void restoreSettings();
    void storeSettings();
    void namingRuleChanged(int list);
    void updateExamplePart(int list);
    void updateExampleName();
    void updateExampleLabel();
    int sizeFromText(const QString& text) const;

    QString m_srcFolder;
    QString m_dstFolder;
    QString m_prefix;
    QString m_suffix;
    int m_width = 1080;
    int m_height = 1080;
    int m_ppi = 300;
    QMap<QString, QString> m_exampleMap;
    QString m_exampleParts[5];
    QString m_exampleName;
    bool m_cancelling = false;

    std::unique_ptr<QIntValidator> m_pixelValidator;
    std::unique_ptr<QDoubleValidator> m_inchValidator;
    std::unique_ptr<QDoubleValidator> m_cmValidator;
    std::unique_ptr<QIntValidator> m_ppiValidator;
    std::unique_ptr<QIntValidator> m_ppcmValidator;

    QLineEdit* m_srcEdit = nullptr;
    QLineEdit* m_dstEdit = nullptr;
    QCheckBox* m_inclSubFolders = nullptr;
    QCheckBox* m_keepStructure = nullptr;
    QLabel* m_exampleLabel = nullptr;
    QComboBox* m_naming[5] = {};
    QLineEdit* m_prefixEdit = nullptr;
    QLineEdit* m_suffixEdit = nullptr;
    QLineEdit* m_serialEdit = nullptr;
    QCheckBox* m_applyRawOnly = nullptr;
    QButtonGroup* m_formatGroup = nullptr;
    QRadioButton* m_tiffButton = nullptr;
    QRadioButton* m_jpegButton = nullptr;
    QRadioButton* m_pngButton = nullptr;
    QStackedWidget* m_formatPages = nullptr;
    QRadioButton* m_tiffNone = nullptr;
    QRadioButton* m_tiffLzw = nullptr;
    QRadioButton* m_tiffZip = nullptr;
    QRadioButton* m_tiff8 = nullptr;
    QRadioButton* m_tiff16 = nullptr;
    QComboBox* m_jpegQuality = nullptr;
    QComboBox* m_pngCompression = nullptr;
    QComboBox* m_colorProfile = nullptr;
    QCheckBox* m_resize = nullptr;
    QGroupBox* m_resizeGroup = nullptr;
    QComboBox* m_sizeType = nullptr;
    QLineEdit* m_widthEdit = nullptr;
    QLabel* m_byLabel = nullptr;
    QLineEdit* m_heightEdit = nullptr;
    QComboBox* m_sizeUnit = nullptr;
    QLineEdit* m_densityEdit = nullptr;
    QComboBox* m_densityUnit = nullptr;
    QCheckBox* m_doNotEnlarge = nullptr;
    QCheckBox* m_hideWindow = nullptr;
};

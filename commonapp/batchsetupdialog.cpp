/*
 * Builds and runs a form for batch image processing: folders, file naming, output format and size.
 * The constructor lays out the widgets, fills them from QSettings and then computes the example
 * file name; from there the slots keep the example and the pixel-based size members in step with
 * the fields. Pressing OK or cancelling writes the form back to QSettings, hides the dialog and
 * emits one of two signals, after which the const getters hand the choices to the caller. Most
 * lists keep an untranslated text beside each shown one, so comparisons and results do not depend
 * on the language.
 */
#include "commonapp/batchsetupdialog.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDate>
#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtGui/QDoubleValidator>
#include <QtGui/QIntValidator>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

namespace {

// Naming list indexes.
enum { kFirstSerial = 3, kLastSerial = 6, kOptionCount = 15 };
// Positions in namingOptions(), kept as text and parsed with toInt() in restoreSettings(). They
// select Document Name, underscore, mmddyy, None and None, so on 5 March 2024 the default example
// reads MyFile_030524.jpg.
const char* const kDefaultRules[5] = {"0", "7", "8", "14", "14"};

// The position is what goes into the settings, so reordering changes the meaning of stored values.
// saveOptions() compares the untranslated words, so a renamed entry must be renamed there too. The
// macro only marks the text for translation; makeList() looks it up.
const char* const kJpegQualities[] = {QT_TRANSLATE_NOOP("BatchSetupDialog", "Low"),
                                      QT_TRANSLATE_NOOP("BatchSetupDialog", "Medium"),
                                      QT_TRANSLATE_NOOP("BatchSetupDialog", "High"),
                                      QT_TRANSLATE_NOOP("BatchSetupDialog", "Maximum")};
// Stored by position, with Fast at 0 as the default. saveOptions() tests for Slow and Normal by
// name and treats anything else as Fast.
const char* const kPngCompressions[] = {QT_TRANSLATE_NOOP("BatchSetupDialog", "Fast"),
                                        QT_TRANSLATE_NOOP("BatchSetupDialog", "Normal"),
                                        QT_TRANSLATE_NOOP("BatchSetupDialog", "Slow")};
// Both the settings and saveOptions() pass on the bare position, so the order here is part of what
// the receiver of the options relies on. Position 1, sRGB, is the default.
const char* const kColorProfiles[] = {QT_TRANSLATE_NOOP("BatchSetupDialog", "ProPhoto RGB"),
                                      QT_TRANSLATE_NOOP("BatchSetupDialog", "sRGB IEC61966-2.1"),
                                      QT_TRANSLATE_NOOP("BatchSetupDialog", "Adobe RGB(1998)"),
                                      QT_TRANSLATE_NOOP("BatchSetupDialog", "Apple RGB"),
                                      QT_TRANSLATE_NOOP("BatchSetupDialog", "Wide Gamut RGB")};
// The untranslated words serve as values: onSizeTypeChanged() compares them to decide which fields
// show, and resizeParams() returns them as ResizeType.
const char* const kSizeTypes[] = {QT_TRANSLATE_NOOP("BatchSetupDialog", "Width and Height"),
                                  QT_TRANSLATE_NOOP("BatchSetupDialog", "Width"),
                                  QT_TRANSLATE_NOOP("BatchSetupDialog", "Height")};
// Positions in the size unit list; they must follow the order of the addItems() call in
// buildSizingGroup(). Pixels come first, so a newly opened form starts with that unit, as
// restoreSettings() expects.
enum { kPixels = 0, kInches = 1, kCentimetres = 2 };
// Positions in the resolution unit list, again tied to the order in which buildSizingGroup() adds
// them.
enum { kPerInch = 0, kPerCm = 1 };

// Puts a setting's name under one common group, so "ResizeWidth" becomes "Batch/ResizeWidth".
// Reading and writing both go through here, which keeps the two sides on the same path.
QString key(const char* name)
{
    return QStringLiteral("Batch/") + QLatin1String(name);
}

// A list whose items show the translated text and carry the untranslated one.
template <size_t N>
QComboBox* makeList(QWidget* parent, const char* const (&texts)[N], const char* objectName)
{
    // The array is taken by reference so that its length N is deduced; a new table entry appears
    // in the list without a count to update.
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(objectName));
    box->setEditable(false);
    // The lookup context must be the same "BatchSetupDialog" that the tables are marked with,
    // otherwise the translation is not found and the source text is shown.
    for (const char* t : texts)
        box->addItem(QCoreApplication::translate("BatchSetupDialog", t), QString::fromLatin1(t));
    return box;
}

// A stored list index, or the default when it is missing or out of range.
int storedIndex(const QSettings& s, const char* name, int def, int count)
{
    // Text that is not a number leaves ok false, and the range test catches numbers from a longer
    // list. With four JPEG qualities, a stored 7 falls back to 3 while a stored 0 is kept.
    bool ok = false;
    const int v = s.value(key(name), def).toInt(&ok);
    return ok && v >= 0 && v < count ? v : def;
}

// Creates an untitled box with a vertical layout already installed, so callers can add rows
// through layout() at once. That call returns the base QLayout, which has no addLayout(), so rows
// go in with addItem() and the widgets in them are created with the group as their parent.
QGroupBox* plainGroup(QWidget* parent, int vMargin)
{
    auto* g = new QGroupBox(parent);
    auto* l = new QVBoxLayout(g);
    l->setContentsMargins(10, vMargin, 10, vMargin);
    return g;
}

// Read-only, so the text changes only through setText(), from the folder pickers or the stored
// settings. The drawn border marks it as a display field.
QLineEdit* folderField(QWidget* parent, const char* objectName)
{
    auto* f = new QLineEdit(parent);
    f->setObjectName(QLatin1String(objectName));
    f->setReadOnly(true);
    f->setMinimumWidth(360);
    f->setStyleSheet(QStringLiteral("border: 1px solid gray;"));
    return f;
}

// Sets no validator; each caller installs the one that suits its field.
QLineEdit* smallField(QWidget* parent, const char* objectName)
{
    auto* f = new QLineEdit(parent);
    f->setObjectName(QLatin1String(objectName));
    f->setFixedWidth(60);
    return f;
}

}

// The order is a contract. Positions are stored in the settings, listed in kDefaultRules, bounded
// by kFirstSerial, kLastSerial and kOptionCount, used as case labels in updateExamplePart() and
// matched by the examples array in the constructor. Inserting an entry anywhere but in step with
// all of these shifts their meaning.
const QStringList& BatchSetupDialog::namingOptions()
{
    static const QStringList options = {
        QStringLiteral("Document Name"),         QStringLiteral("document name"),
        QStringLiteral("DOCUMENT NAME"),         QStringLiteral("1 Digit Serial Number"),
        QStringLiteral("2 Digit Serial Number"), QStringLiteral("3 Digit Serial Number"),
        QStringLiteral("4 Digit Serial Number"), QStringLiteral("_ (underscore)"),
        QStringLiteral("mmddyy (date)"),         QStringLiteral("mmdd (date)"),
        QStringLiteral("yyyymmdd (date)"),       QStringLiteral("yymmdd (date)"),
        QStringLiteral("ddmmyy (date)"),         QStringLiteral("ddmm (date)"),
        QStringLiteral("None")};
    return options;
}

// The order of work matters: the example map and the stored members come first, then the
// validators, then the widgets, and only then restoreSettings(), which needs all of them. The
// example name is computed last from the restored fields.
BatchSetupDialog::BatchSetupDialog()
    : QDialog(nullptr)
{
    const QStringList& options = namingOptions();
    // The date is read once so that the six date examples agree even if midnight passes while they
    // are formatted.
    const QDate today = QDate::currentDate();
    // One sample for each naming option, in the same order as namingOptions(). The serial samples
    // stand for the number 1; updateExamplePart() replaces them for other starting numbers.
    const QString examples[kOptionCount] = {
        QStringLiteral("MyFile"),         QStringLiteral("myfile"),         QStringLiteral("MYFILE"),
        QStringLiteral("1"),              QStringLiteral("01"),             QStringLiteral("001"),
        QStringLiteral("0001"),           QStringLiteral("_"),              today.toString(QStringLiteral("MMddyy")),
        today.toString(QStringLiteral("MMdd")), today.toString(QStringLiteral("yyyyMMdd")),
        today.toString(QStringLiteral("yyMMdd")), today.toString(QStringLiteral("ddMMyy")),
        today.toString(QStringLiteral("ddMM")), QString()};
    for (int i = 0; i < kOptionCount; ++i)
        m_exampleMap.insert(options[i], examples[i]);

    // These members are the source from which restoreSettings() fills the fields. Sizes are kept
    // in pixels and the resolution in pixels per inch, whatever unit the form shows.
    QSettings s;
    m_width = s.value(key("ResizeWidth"), 1080).toInt();
    m_height = s.value(key("ResizeHeight"), 1080).toInt();
    m_ppi = s.value(key("ResizePPI"), 300).toInt();
    m_prefix = s.value(key("FileNamePrefix")).toString();
    m_suffix = s.value(key("FileNameSuffix")).toString();

    // Numbers are typed and shown with a dot whatever the user's locale, since
    // the conversions between units read them back as C numbers.
    m_pixelValidator = std::make_unique<QIntValidator>(99, 9999);
    // The limits are in the unit being typed, so they do not bound the pixel result: 99 inches at
    // 300 pixels per inch is 29700 pixels. The upper limit of 9999 is applied after conversion, in
    // the width and height slots.
    m_inchValidator = std::make_unique<QDoubleValidator>(1, 99, 4);
    m_cmValidator = std::make_unique<QDoubleValidator>(2.54, 250, 4);
    m_ppiValidator = std::make_unique<QIntValidator>(72, 999);
    // The range is roughly 72 to 999 per inch divided by 2.54: 72 gives 28.3 and 999 gives 393.3.
    m_ppcmValidator = std::make_unique<QIntValidator>(28, 399);
    for (QValidator* v : {static_cast<QValidator*>(m_pixelValidator.get()), static_cast<QValidator*>(m_inchValidator.get()),
                          static_cast<QValidator*>(m_cmValidator.get()), static_cast<QValidator*>(m_ppiValidator.get()),
                          static_cast<QValidator*>(m_ppcmValidator.get())})
        v->setLocale(QLocale::c());
    // Standard notation keeps exponents such as 1e2 from being typed.
    m_inchValidator->setNotation(QDoubleValidator::StandardNotation);
    m_cmValidator->setNotation(QDoubleValidator::StandardNotation);

    // restoreSettings() writes straight to the widgets, so the whole form must exist before it
    // runs.
    buildForm();
    restoreSettings();
    // The list slots already ran during the restore, but before the serial number was filled in,
    // and they do not run for a list that stays at its first entry. The prefix, suffix and serial
    // fields report only edits by the user. Hence the full recomputation here.
    for (int i = 0; i < 5; ++i)
        updateExamplePart(i);
    updateExampleName();
    updateExampleLabel();

    setWindowTitle(tr("Batch Processing Setup"));
    // With CustomizeWindowHint the title bar has just the parts named, so there is no close
    // button; leaving goes through OK, Cancel or Escape.
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    setWindowModality(Qt::WindowModal);
}

// The validators are held by unique_ptr members, which are destroyed after this body but before
// the QWidget base class deletes the child fields. Without the detaching, the fields would briefly
// outlive the validators they point to.
BatchSetupDialog::~BatchSetupDialog()
{
    // The fields refer to the validators; they go first.
    for (QLineEdit* f : {m_widthEdit, m_heightEdit, m_densityEdit})
        if (f)
            f->setValidator(nullptr);
}

// Adds the sections from top to bottom, so the call order is the order on screen. The stretch
// before the buttons takes up spare height and keeps them at the lower edge.
void BatchSetupDialog::buildForm()
{
    auto* form = new QVBoxLayout(this);
    form->setSpacing(1);
    buildSourceGroup(form);
    form->addSpacing(8);
    buildDestinationGroup(form);
    form->addSpacing(8);
    buildNamingGroup(form);
    form->addSpacing(8);
    buildSaveGroup(form);
    form->addSpacing(8);
    buildSizingGroup(form);
    form->addSpacing(8);
    buildHideWindowOption(form);
    form->addStretch();
    buildButtons(form);
}

// Sets up the source folder display and the sub-folder box, which controls whether the folder
// structure box in the destination group can be used.
void BatchSetupDialog::buildSourceGroup(QVBoxLayout* form)
{
    form->addWidget(new QLabel(tr("Source Folder"), this));
    QGroupBox* srcGroup = plainGroup(this, 2);
    auto* srcRow = new QHBoxLayout;
    auto* srcChoose = new QPushButton(tr("Choose..."), srcGroup);
    srcChoose->setObjectName(QStringLiteral("chooseSourceButton"));
    connect(srcChoose, &QPushButton::clicked, this, &BatchSetupDialog::selectSrcFolder);
    m_srcEdit = folderField(srcGroup, "sourceFolderField");
    srcRow->addWidget(srcChoose);
    srcRow->addWidget(m_srcEdit, 1);
    srcGroup->layout()->addItem(srcRow);
    m_inclSubFolders = new QCheckBox(tr("Include All Subfolders"), srcGroup);
    m_inclSubFolders->setObjectName(QStringLiteral("includeSubFolders"));
    // toggled also fires for setChecked(), so restoring a checked box passes through
    // inclSubFolderChanged(). That slot uses the structure box, which is built later, so the state
    // must not be changed while the form is under construction.
    connect(m_inclSubFolders, &QCheckBox::toggled, this, &BatchSetupDialog::inclSubFolderChanged);
    auto* inclRow = new QHBoxLayout;
    inclRow->addSpacing(10);
    inclRow->addWidget(m_inclSubFolders);
    srcGroup->layout()->addItem(inclRow);
    form->addWidget(srcGroup);
}

void BatchSetupDialog::buildDestinationGroup(QVBoxLayout* form)
{
    form->addWidget(new QLabel(tr("Destination Folder"), this));
    QGroupBox* dstGroup = plainGroup(this, 2);
    auto* dstRow = new QHBoxLayout;
    auto* dstChoose = new QPushButton(tr("Choose..."), dstGroup);
    dstChoose->setObjectName(QStringLiteral("chooseDestinationButton"));
    dstChoose->setToolTip(tr("Select a destination folder for the batching results. \nTo avoid accidentally "
                             "overwriting existing files, it \nis recommended that you create an emprty folder as "
                             "the \ndestination folder."));
    connect(dstChoose, &QPushButton::clicked, this, &BatchSetupDialog::selectDstFolder);
    m_dstEdit = folderField(dstGroup, "destinationFolderField");
    dstRow->addWidget(dstChoose);
    dstRow->addWidget(m_dstEdit, 1);
    dstGroup->layout()->addItem(dstRow);
    m_keepStructure = new QCheckBox(tr("Keep Source Folder Structure"), dstGroup);
    m_keepStructure->setObjectName(QStringLiteral("keepFolderStructure"));
    // Matches the sub-folder box, which starts unchecked; inclSubFolderChanged() enables this one.
    m_keepStructure->setEnabled(false);
    connect(m_keepStructure, &QCheckBox::toggled, this, &BatchSetupDialog::keepFolderStructChanged);
    auto* keepRow = new QHBoxLayout;
    keepRow->addSpacing(10);
    keepRow->addWidget(m_keepStructure);
    dstGroup->layout()->addItem(keepRow);
    form->addWidget(dstGroup);
}

// Builds five equal lists whose chosen parts are joined in order into the file name, with the
// prefix and suffix fields around them and a live example above.
void BatchSetupDialog::buildNamingGroup(QVBoxLayout* form)
{
    form->addWidget(new QLabel(tr("File Naming"), this));
    QGroupBox* nameGroup = plainGroup(this, 2);
    nameGroup->layout()->setSpacing(4);
    auto* exampleRow = new QHBoxLayout;
    exampleRow->addWidget(new QLabel(tr("Example:"), nameGroup));
    m_exampleLabel = new QLabel(QStringLiteral("MyFile.jpg"), nameGroup);
    m_exampleLabel->setObjectName(QStringLiteral("exampleLabel"));
    exampleRow->addWidget(m_exampleLabel, 1);
    nameGroup->layout()->addItem(exampleRow);
    // currentIndexChanged tells only the new index, not which list sent it. One slot for each list
    // supplies the position.
    void (BatchSetupDialog::*partSlots[5])(int) = {
        &BatchSetupDialog::namingRulePart0Changed, &BatchSetupDialog::namingRulePart1Changed,
        &BatchSetupDialog::namingRulePart2Changed, &BatchSetupDialog::namingRulePart3Changed,
        &BatchSetupDialog::namingRulePart4Changed};
    for (int i = 0; i < 5; ++i) {
        m_naming[i] = new QComboBox(nameGroup);
        m_naming[i]->setObjectName(QStringLiteral("namingRule%1").arg(i));
        m_naming[i]->setEditable(false);
        // The shown text is translated while the item data keeps the original option, which is
        // what namingRules() returns and what the example map is keyed by.
        for (const QString& option : namingOptions())
            m_naming[i]->addItem(tr(option.toLatin1().constData()), option);
        // Connected after the list is filled, because adding the first item changes the current
        // index. The slot would then read the serial field, which is created further down.
        connect(m_naming[i], QOverload<int>::of(&QComboBox::currentIndexChanged), this, partSlots[i]);
        nameGroup->layout()->addWidget(m_naming[i]);
    }
    auto* affixRow = new QHBoxLayout;
    // At least one character and no white space. Empty text counts as unfinished input and not as
    // invalid, so the user can still clear the field.
    const auto noSpaces = QRegularExpression(QStringLiteral("^\\S+$"));
    m_prefixEdit = smallField(nameGroup, "prefixField");
    m_prefixEdit->setValidator(new QRegularExpressionValidator(noSpaces, m_prefixEdit));
    // textEdited reports only typing, not setText(). The constructor therefore loads m_prefix and
    // m_suffix itself and refreshes the example after the restore.
    connect(m_prefixEdit, &QLineEdit::textEdited, this, &BatchSetupDialog::prefixTextChanged);
    m_suffixEdit = smallField(nameGroup, "suffixField");
    m_suffixEdit->setValidator(new QRegularExpressionValidator(noSpaces, m_suffixEdit));
    connect(m_suffixEdit, &QLineEdit::textEdited, this, &BatchSetupDialog::suffixTextChanged);
    m_serialEdit = smallField(nameGroup, "serialField");
    m_serialEdit->setValidator(new QIntValidator(0, 9999, m_serialEdit));
    // Focus comes by mouse click only, so the Tab key passes over this field.
    m_serialEdit->setFocusPolicy(Qt::ClickFocus);
    connect(m_serialEdit, &QLineEdit::textEdited, this, &BatchSetupDialog::startingNumberChanged);
    affixRow->addWidget(new QLabel(tr("Prefix:"), nameGroup));
    affixRow->addWidget(m_prefixEdit);
    affixRow->addSpacing(10);
    affixRow->addWidget(new QLabel(tr("Suffix:"), nameGroup));
    affixRow->addWidget(m_suffixEdit);
    affixRow->addStretch();
    affixRow->addWidget(new QLabel(tr("Starting Serial #:"), nameGroup));
    affixRow->addWidget(m_serialEdit);
    nameGroup->layout()->addItem(affixRow);
    form->addWidget(nameGroup);
}

// Builds the format buttons, the page of options belonging to each format, and the color profile,
// which applies to all three formats.
void BatchSetupDialog::buildSaveGroup(QVBoxLayout* form)
{
    auto* saveRow = new QHBoxLayout;
    saveRow->addWidget(new QLabel(tr("File Save Options"), this));
    saveRow->addWidget(new QLabel(QStringLiteral("("), this));
    m_applyRawOnly = new QCheckBox(tr("Apply to Raw Files only"), this);
    m_applyRawOnly->setObjectName(QStringLiteral("applyToRawOnly"));
    m_applyRawOnly->setToolTip(tr("When checked, the save options will be applied to Raw files only, non-RAW files "
                                  "\nwill preserve their original format..\nWhen unchecked, the save options apply "
                                  "to all files."));
    saveRow->addWidget(m_applyRawOnly);
    saveRow->addWidget(new QLabel(QStringLiteral(")"), this));
    saveRow->addStretch();
    form->addLayout(saveRow);
    QGroupBox* saveGroup = plainGroup(this, 2);
    saveGroup->layout()->setSpacing(4);
    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(new QLabel(tr("Save As:"), saveGroup));
    auto* formatBox = new QGroupBox(saveGroup);
    formatBox->setStyleSheet(QStringLiteral("border: none;"));
    auto* formatLayout = new QHBoxLayout(formatBox);
    formatLayout->setSpacing(15);
    m_tiffButton = new QRadioButton(tr("TIFF"), formatBox);
    m_jpegButton = new QRadioButton(tr("JPEG"), formatBox);
    m_pngButton = new QRadioButton(tr("PNG"), formatBox);
    m_tiffButton->setObjectName(QStringLiteral("formatTiff"));
    m_jpegButton->setObjectName(QStringLiteral("formatJpeg"));
    m_pngButton->setObjectName(QStringLiteral("formatPng"));
    m_formatGroup = new QButtonGroup(this);
    // The ids double as page numbers in m_formatPages: 0 TIFF, 1 JPEG, 2 PNG. buildFormatPages()
    // connects the id straight to the page index, and restoreSettings() uses one number for both.
    m_formatGroup->addButton(m_tiffButton, 0);
    m_formatGroup->addButton(m_jpegButton, 1);
    m_formatGroup->addButton(m_pngButton, 2);
    for (QRadioButton* b : {m_tiffButton, m_jpegButton, m_pngButton})
        formatLayout->addWidget(b);
    formatRow->addWidget(formatBox);
    formatRow->addStretch();
    saveGroup->layout()->addItem(formatRow);

    // Must come after m_formatGroup is made, since the pages connect to it, and before the next
    // line, which places the m_formatPages it creates.
    buildFormatPages(saveGroup);
    saveGroup->layout()->addWidget(m_formatPages);
    auto* profileRow = new QHBoxLayout;
    m_colorProfile = makeList(saveGroup, kColorProfiles, "colorProfile");
    profileRow->addWidget(new QLabel(tr("Color Profile:"), saveGroup));
    profileRow->addWidget(m_colorProfile);
    profileRow->addStretch();
    saveGroup->layout()->addItem(profileRow);
    form->addWidget(saveGroup);
}

// Creates one page for each format. All radio buttons and lists exist whichever page is showing,
// so choices on hidden pages survive a change of format and are stored as well.
void BatchSetupDialog::buildFormatPages(QWidget* parent)
{
    m_formatPages = new QStackedWidget(parent);
    m_formatPages->setObjectName(QStringLiteral("formatPages"));
    auto* tiffPage = new QWidget(m_formatPages);
    auto* tiffLayout = new QHBoxLayout(tiffPage);
    m_tiffNone = new QRadioButton(tr("None"), tiffPage);
    m_tiffLzw = new QRadioButton(tr("LZW"), tiffPage);
    m_tiffZip = new QRadioButton(tr("Zip"), tiffPage);
    m_tiff8 = new QRadioButton(tr("8-bit"), tiffPage);
    m_tiff16 = new QRadioButton(tr("16-bit"), tiffPage);
    m_tiffNone->setObjectName(QStringLiteral("tiffNone"));
    m_tiffLzw->setObjectName(QStringLiteral("tiffLzw"));
    m_tiffZip->setObjectName(QStringLiteral("tiffZip"));
    m_tiff8->setObjectName(QStringLiteral("tiff8"));
    m_tiff16->setObjectName(QStringLiteral("tiff16"));
    // Two choices on one page: each its own exclusive group.
    auto* compression = new QButtonGroup(tiffPage);
    // Radio buttons under one parent exclude each other by default; without separate groups,
    // choosing a bit depth would clear the compression.
    auto* depth = new QButtonGroup(tiffPage);
    tiffLayout->addWidget(new QLabel(tr("Compression:"), tiffPage));
    for (QRadioButton* b : {m_tiffNone, m_tiffLzw, m_tiffZip}) {
        compression->addButton(b);
        tiffLayout->addWidget(b);
    }
    tiffLayout->addSpacing(15);
    tiffLayout->addWidget(new QLabel(tr("Bit Depth:"), tiffPage));
    for (QRadioButton* b : {m_tiff8, m_tiff16}) {
        depth->addButton(b);
        tiffLayout->addWidget(b);
    }
    tiffLayout->addStretch();
    auto* jpegPage = new QWidget(m_formatPages);
    auto* jpegLayout = new QHBoxLayout(jpegPage);
    m_jpegQuality = makeList(jpegPage, kJpegQualities, "jpegQuality");
    jpegLayout->addWidget(new QLabel(tr("Image Quality:"), jpegPage));
    jpegLayout->addWidget(m_jpegQuality);
    jpegLayout->addStretch();
    auto* pngPage = new QWidget(m_formatPages);
    auto* pngLayout = new QHBoxLayout(pngPage);
    m_pngCompression = makeList(pngPage, kPngCompressions, "pngCompression");
    pngLayout->addWidget(new QLabel(tr("Compression:"), pngPage));
    pngLayout->addWidget(m_pngCompression);
    pngLayout->addStretch();
    // Pages are numbered as they are added, so this order has to match the button ids given in
    // buildSaveGroup().
    m_formatPages->addWidget(tiffPage);
    m_formatPages->addWidget(jpegPage);
    m_formatPages->addWidget(pngPage);
    // idClicked comes only from a user's click. Checking a button in code leaves the page as it
    // was, which is why restoreSettings() sets the page too.
    connect(m_formatGroup, &QButtonGroup::idClicked, m_formatPages, &QStackedWidget::setCurrentIndex);
}

// Builds the size and resolution fields. Their texts may be in any of the offered units, while the
// slots connected here keep m_width, m_height and m_ppi in pixels and pixels per inch.
void BatchSetupDialog::buildSizingGroup(QVBoxLayout* form)
{
    auto* sizingRow = new QHBoxLayout;
    sizingRow->addWidget(new QLabel(tr("File Sizing"), this));
    m_resize = new QCheckBox(tr("Resize to Fit"), this);
    m_resize->setObjectName(QStringLiteral("resizeToFit"));
    m_resize->setToolTip(QString());
    sizingRow->addWidget(m_resize);
    sizingRow->addStretch();
    form->addLayout(sizingRow);
    m_resizeGroup = plainGroup(this, 5);
    m_resizeGroup->setObjectName(QStringLiteral("resizeGroup"));
    m_resizeGroup->setEnabled(false);
    // clicked is not emitted by setChecked(), so code that checks the box must enable the group
    // itself.
    connect(m_resize, &QCheckBox::clicked, m_resizeGroup, &QWidget::setEnabled);
    auto* fitRow = new QHBoxLayout;
    m_sizeType = makeList(m_resizeGroup, kSizeTypes, "fitType");
    // The list is already filled, so the slot does not run for the first entry. That entry is
    // Width and Height, for which both fields and the label between them are visible, as they are
    // when created.
    connect(m_sizeType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &BatchSetupDialog::onSizeTypeChanged);
    m_widthEdit = smallField(m_resizeGroup, "widthField");
    m_heightEdit = smallField(m_resizeGroup, "heightField");
    // textChanged, unlike the textEdited used for the naming fields, also fires for setText(). The
    // unit slots and restoreSettings() rely on this to have the members derived from the new text.
    connect(m_widthEdit, &QLineEdit::textChanged, this, &BatchSetupDialog::onSizeWidthChanged);
    connect(m_heightEdit, &QLineEdit::textChanged, this, &BatchSetupDialog::onSizeHeightChanged);
    m_byLabel = new QLabel(QStringLiteral("x"), m_resizeGroup);
    m_sizeUnit = new QComboBox(m_resizeGroup);
    m_sizeUnit->setObjectName(QStringLiteral("sizeUnit"));
    m_sizeUnit->addItems({tr("pixels"), tr("inches"), tr("cm")});
    m_sizeUnit->setFixedWidth(80);
    // Connected after addItems(), since the slot would otherwise run on the first item and write
    // m_width and m_height into the fields.
    connect(m_sizeUnit, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &BatchSetupDialog::onSizeUnitChanged);
    fitRow->addWidget(new QLabel(tr("Fit"), m_resizeGroup));
    fitRow->addWidget(m_sizeType);
    fitRow->addWidget(new QLabel(tr("to"), m_resizeGroup));
    fitRow->addWidget(m_widthEdit);
    fitRow->addWidget(m_byLabel);
    fitRow->addWidget(m_heightEdit);
    fitRow->addWidget(m_sizeUnit);
    fitRow->addStretch();
    m_resizeGroup->layout()->addItem(fitRow);
    auto* densityRow = new QHBoxLayout;
    m_densityEdit = smallField(m_resizeGroup, "resolutionField");
    connect(m_densityEdit, &QLineEdit::textChanged, this, &BatchSetupDialog::onDensityChanged);
    m_densityUnit = new QComboBox(m_resizeGroup);
    m_densityUnit->setObjectName(QStringLiteral("resolutionUnit"));
    m_densityUnit->addItems({tr("pixels per inch"), tr("pixels per cm")});
    connect(m_densityUnit, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &BatchSetupDialog::onDensityUnitChanged);
    m_doNotEnlarge = new QCheckBox(tr("Do Not Enlarge"), m_resizeGroup);
    m_doNotEnlarge->setObjectName(QStringLiteral("doNotEnlarge"));
    densityRow->addWidget(new QLabel(tr("Resolution:"), m_resizeGroup));
    densityRow->addWidget(m_densityEdit);
    densityRow->addWidget(m_densityUnit);
    densityRow->addStretch();
    densityRow->addWidget(m_doNotEnlarge);
    m_resizeGroup->layout()->addItem(densityRow);
    form->addWidget(m_resizeGroup);
}

void BatchSetupDialog::buildHideWindowOption(QVBoxLayout* form)
{
    m_hideWindow = new QCheckBox(tr("Hide Application Window While Batching"), this);
    m_hideWindow->setObjectName(QStringLiteral("hideWindow"));
    form->addWidget(m_hideWindow);
}

// Both buttons lead to slots of this class, which store the settings before the dialog closes.
void BatchSetupDialog::buildButtons(QVBoxLayout* form)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &BatchSetupDialog::okClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &BatchSetupDialog::cancelClicked);
    form->addWidget(buttons);
}

// Fills every section from the settings, with a default for each missing value. Runs once, from
// the constructor, after the form is built and the size members are loaded.
void BatchSetupDialog::restoreSettings()
{
    QSettings s;
    m_srcEdit->setText(s.value(key("SourceFolder")).toString());
    m_dstEdit->setText(s.value(key("DestinationFolder")).toString());
    // These keep the folders from which the pickers start browsing; okClicked() updates them.
    m_srcFolder = m_srcEdit->text();
    m_dstFolder = m_dstEdit->text();
    const bool include = s.value(key("IncludeSubFolders"), false).toBool();
    m_inclSubFolders->setChecked(include);
    // The structure can only be kept for the sub-folders that are searched.
    m_keepStructure->setChecked(include && s.value(key("KeepFolderStructure"), false).toBool());
    // Needed besides the toggled slot, which does not run when the box was already in the restored
    // state.
    m_keepStructure->setEnabled(include);

    // Every list entry that is missing or not an option index takes its
    // default, so an older or damaged stored list still opens.
    const QStringList rules = s.value(key("FileNamingRules")).toStringList();
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        // value() yields an empty string past the end of a short list, and that fails the
        // conversion. A stored "20" converts but is outside the 15 options; both cases take the
        // default.
        int index = rules.value(i).toInt(&ok);
        if (!ok || index < 0 || index >= kOptionCount)
            index = QString::fromLatin1(kDefaultRules[i]).toInt();
        // A changed index runs namingRuleChanged() at once, while the serial field is still empty;
        // the constructor computes the parts again afterwards.
        m_naming[i]->setCurrentIndex(index);
    }
    m_prefixEdit->setText(m_prefix);
    m_suffixEdit->setText(m_suffix);
    m_serialEdit->setText(s.value(key("StartingSerialNumber"), QStringLiteral("1")).toString());
    m_hideWindow->setChecked(s.value(key("HideWindowWhileBatching"), true).toBool());
    m_applyRawOnly->setChecked(s.value(key("ApplyToRawOnly"), true).toBool());

    const QString format = s.value(key("SaveAsFormat")).toString();
    // Anything other than TIFF or PNG, including a missing value, opens on JPEG.
    const int page = format == QLatin1String("TIFF") ? 0 : format == QLatin1String("PNG") ? 2 : 1;
    m_formatGroup->button(page)->setChecked(true);
    m_formatPages->setCurrentIndex(page);
    const QString compression = s.value(key("TIFFCompression"), QStringLiteral("LZW")).toString();
    (compression == QLatin1String("None") ? m_tiffNone : compression == QLatin1String("Zip") ? m_tiffZip : m_tiffLzw)
        ->setChecked(true);
    // Only "8-bit" is tested for, so any other stored text, such as the "16-Bit" written by
    // storeSettings(), selects 16-bit.
    const QString depth = s.value(key("TIFFBitDepth"), QStringLiteral("16-bit")).toString();
    (depth == QLatin1String("8-bit") ? m_tiff8 : m_tiff16)->setChecked(true);
    m_jpegQuality->setCurrentIndex(storedIndex(s, "JPEGQuality", 3, m_jpegQuality->count()));
    m_pngCompression->setCurrentIndex(storedIndex(s, "PNGQuality", 0, m_pngCompression->count()));
    m_colorProfile->setCurrentIndex(storedIndex(s, "ColorProfile", 1, m_colorProfile->count()));

    // Setting the texts derives the members again, in pixels.
    const int width = m_width, height = m_height;
    m_widthEdit->setValidator(m_pixelValidator.get());
    m_heightEdit->setValidator(m_pixelValidator.get());
    m_densityEdit->setValidator(m_ppiValidator.get());
    // Each setText() runs its slot, which writes the matching member. The unit lists are still at
    // pixels and pixels per inch here, so the numbers pass through without conversion.
    m_densityEdit->setText(QString::number(m_ppi));
    m_widthEdit->setText(QString::number(width));
    m_heightEdit->setText(QString::number(height));
    m_doNotEnlarge->setChecked(s.value(key("DoNotEnlarge"), false).toBool());
}

// Called for OK and for Cancel alike, so the form reopens as it was left. Names, value formats and
// list positions must agree with what the constructor and restoreSettings() read.
void BatchSetupDialog::storeSettings()
{
    QSettings s;
    s.setValue(key("SourceFolder"), m_srcEdit->text());
    s.setValue(key("DestinationFolder"), m_dstEdit->text());
    s.setValue(key("IncludeSubFolders"), m_inclSubFolders->isChecked());
    s.setValue(key("KeepFolderStructure"), m_keepStructure->isChecked());
    QStringList rules;
    // Positions are stored rather than texts, which makes the result independent of the language
    // but dependent on the order of namingOptions().
    for (QComboBox* list : m_naming)
        rules << QString::number(list->currentIndex());
    s.setValue(key("FileNamingRules"), rules);
    s.setValue(key("FileNamePrefix"), m_prefix);
    s.setValue(key("FileNameSuffix"), m_suffix);
    s.setValue(key("StartingSerialNumber"), m_serialEdit->text());
    s.setValue(key("HideWindowWhileBatching"), m_hideWindow->isChecked());
    s.setValue(key("ApplyToRawOnly"), m_applyRawOnly->isChecked());
    s.setValue(key("SaveAsFormat"), m_tiffButton->isChecked()  ? QStringLiteral("TIFF")
                                    : m_pngButton->isChecked() ? QStringLiteral("PNG")
                                                               : QStringLiteral("JPEG"));
    s.setValue(key("TIFFCompression"), m_tiffNone->isChecked()  ? QStringLiteral("None")
                                       : m_tiffZip->isChecked() ? QStringLiteral("Zip")
                                                                : QStringLiteral("LZW"));
    s.setValue(key("TIFFBitDepth"), m_tiff8->isChecked() ? QStringLiteral("8-bit") : QStringLiteral("16-Bit"));
    s.setValue(key("JPEGQuality"), m_jpegQuality->currentIndex());
    s.setValue(key("PNGQuality"), m_pngCompression->currentIndex());
    s.setValue(key("ColorProfile"), m_colorProfile->currentIndex());
    // Always pixels and pixels per inch, even if the fields show inches or centimetres; the chosen
    // units themselves are not stored.
    s.setValue(key("ResizeWidth"), m_width);
    s.setValue(key("ResizeHeight"), m_height);
    s.setValue(key("ResizePPI"), m_ppi);
    s.setValue(key("DoNotEnlarge"), m_doNotEnlarge->isChecked());
}

// Returns the text as typed, which can be empty or have leading zeros, so the caller has to
// convert it.
QString BatchSetupDialog::startingSerialNumber() const
{
    return m_serialEdit->text();
}

// Returns five untranslated option texts in name order, for example "Document Name" and "_
// (underscore)". Unused positions are returned as "None" and are not left out.
QStringList BatchSetupDialog::namingRules() const
{
    QStringList rules;
    for (QComboBox* list : m_naming)
        rules << list->currentData().toString();
    return rules;
}

// Translates the active format's page into one map with the same keys for each format, so the
// receiver need not check which are present. Choices on the other two pages are ignored.
QVariantMap BatchSetupDialog::saveOptions() const
{
    QVariantMap o;
    o.insert(QStringLiteral("ColorProfile"), m_colorProfile->currentIndex());
    if (m_jpegButton->isChecked()) {
        const QString q = m_jpegQuality->currentData().toString();
        o.insert(QStringLiteral("FileFormat"), QStringLiteral("JPEG"));
        o.insert(QStringLiteral("Compression"), 1);
        o.insert(QStringLiteral("BitDepth"), 16);
        // Maps the untranslated word to a number; Maximum is the remaining case and gives 90.
        o.insert(QStringLiteral("ImageQuality"), q == QLatin1String("Low")      ? 25
                                                 : q == QLatin1String("Medium") ? 50
                                                 : q == QLatin1String("High")   ? 75
                                                                                : 90);
    } else if (m_pngButton->isChecked()) {
        const QString q = m_pngCompression->currentData().toString();
        o.insert(QStringLiteral("FileFormat"), QStringLiteral("PNG"));
        o.insert(QStringLiteral("Compression"), 1);
        o.insert(QStringLiteral("BitDepth"), 16);
        // Here the slower choice gives the lower number: Slow 0, Normal 50, Fast 90.
        o.insert(QStringLiteral("ImageQuality"), q == QLatin1String("Slow")     ? 0
                                                 : q == QLatin1String("Normal") ? 50
                                                                                : 90);
    } else {
        o.insert(QStringLiteral("FileFormat"), QStringLiteral("TIFF"));
        // None, LZW and Zip become 0, 1 and 2.
        o.insert(QStringLiteral("Compression"), m_tiffNone->isChecked() ? 0 : m_tiffLzw->isChecked() ? 1 : 2);
        o.insert(QStringLiteral("BitDepth"), m_tiff8->isChecked() ? 8 : 16);
        o.insert(QStringLiteral("ImageQuality"), 90);
    }
    // The inverse of the raw-only box: true means that the options apply to all files.
    o.insert(QStringLiteral("SaveAs"), !m_applyRawOnly->isChecked());
    return o;
}

// Width and Height are in pixels whatever unit is shown, and both are present even when ResizeType
// names just one. Whether to resize at all is a separate question, answered by resizeToFit().
QVariantMap BatchSetupDialog::resizeParams() const
{
    return {{QStringLiteral("ResizeType"), m_sizeType->currentData().toString()},
            {QStringLiteral("Width"), m_width},
            {QStringLiteral("Height"), m_height},
            {QStringLiteral("PPI"), m_ppi},
            {QStringLiteral("DoNotEnlarge"), m_doNotEnlarge->isChecked()}};
}

bool BatchSetupDialog::includeSubFolders() const
{
    return m_inclSubFolders->isChecked();
}

bool BatchSetupDialog::keepFolderStructure() const
{
    return m_keepStructure->isChecked();
}

bool BatchSetupDialog::hideWindowWhileBatching() const
{
    return m_hideWindow->isChecked();
}

bool BatchSetupDialog::applyToRawOnly() const
{
    return m_applyRawOnly->isChecked();
}

bool BatchSetupDialog::resizeToFit() const
{
    return m_resize->isChecked();
}

// QDialog calls this virtual for Escape and for a close request, so those take the same path as
// the Cancel button and also store the settings.
void BatchSetupDialog::reject()
{
    cancelClicked();
}

// Browsing starts at the folder last accepted or restored, not at one picked since then.
// Cancelling the picker returns an empty string and leaves the field alone.
void BatchSetupDialog::selectSrcFolder()
{
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Select Directory"), m_srcFolder,
                                                          QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (!dir.isEmpty())
        m_srcEdit->setText(dir);
}

void BatchSetupDialog::selectDstFolder()
{
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Select Directory"), m_dstFolder,
                                                          QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (dir.isEmpty())
        return;
    m_dstEdit->setText(dir);
    // The folder is already taken over at this point; the message only advises. QDir::System adds
    // entries such as sockets and device files, which AllEntries does not list.
    if (!QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty())
        QMessageBox::warning(nullptr, tr("Velmora Kasten"),
                             tr("The chosen destination folder is not empty, to avoid accidentlly overwriting the "
                                "existing files, it is recommended that you create an empty folder as the "
                                "destination folder."),
                             QMessageBox::Ok);
}

// The settings are stored and the dialog is hidden before the signal goes out, so a receiver that
// starts work at once finds both done.
void BatchSetupDialog::okClicked()
{
    m_srcFolder = m_srcEdit->text();
    m_dstFolder = m_dstEdit->text();
    storeSettings();
    QDialog::accept();
    emit batchSetupAccepted();
}

void BatchSetupDialog::cancelClicked()
{
    // Closing the hidden dialog again (a second Escape, a late close request)
    // must not report a second Cancel.
    if (m_cancelling)
        return;
    m_cancelling = true;
    storeSettings();
    // The qualified call is essential: a plain reject() would reach the override above, which
    // calls back into this method.
    QDialog::reject();
    emit batchSetupRejected();
}

void BatchSetupDialog::namingRulePart0Changed(int)
{
    namingRuleChanged(0);
}

void BatchSetupDialog::namingRulePart1Changed(int)
{
    namingRuleChanged(1);
}

void BatchSetupDialog::namingRulePart2Changed(int)
{
    namingRuleChanged(2);
}

void BatchSetupDialog::namingRulePart3Changed(int)
{
    namingRuleChanged(3);
}

void BatchSetupDialog::namingRulePart4Changed(int)
{
    namingRuleChanged(4);
}

// Only the changed list's part is computed again; the other four are reused from m_exampleParts
// when the name is joined.
void BatchSetupDialog::namingRuleChanged(int list)
{
    updateExamplePart(list);
    updateExampleName();
    updateExampleLabel();
}

// Looks up the sample text for one list's option. For a serial option with a starting number other
// than 1, it builds the text from the number instead, padded with zeros to the option's width.
void BatchSetupDialog::updateExamplePart(int list)
{
    const int index = m_naming[list]->currentIndex();
    const QString option = namingOptions().value(index);
    QString part = m_exampleMap.value(option);
    const QString serial = m_serialEdit->text();
    // The map's samples already show the number 1, so that case needs no padding here.
    if (index >= kFirstSerial && index <= kLastSerial && serial != QLatin1String("1")) {
        const int b = serial.toInt();
        // The labels are positions in namingOptions(), from kFirstSerial to kLastSerial. A
        // starting number of 42 gives 42, 42, 042 and 0042 for the four widths. A number longer
        // than the width is not cut: 1234 stays 1234 with two digits.
        switch (index) {
        case 3:
            part = serial;
            break;
        case 4:
            part = b > 9 ? serial : QStringLiteral("0") + serial;
            break;
        case 5:
            part = b <= 9 ? QStringLiteral("00") + serial : b >= 100 ? serial : QStringLiteral("0") + serial;
            break;
        default:
            part = b <= 9    ? QStringLiteral("000") + serial
                   : b < 100 ? QStringLiteral("00") + serial
                   : b >= 1000 ? serial
                               : QStringLiteral("0") + serial;
            break;
        }
    }
    m_exampleParts[list] = part;
}

// Joins the parts without separators; an underscore appears only where a list selects it, and None
// adds nothing.
void BatchSetupDialog::updateExampleName()
{
    m_exampleName.clear();
    for (const QString& part : m_exampleParts)
        m_exampleName += part;
}

// Prefix and suffix are added here and not stored in m_exampleName, so editing them needs no new
// join. The .jpg ending is fixed and does not follow the chosen format.
void BatchSetupDialog::updateExampleLabel()
{
    m_exampleLabel->setText(m_prefix + m_exampleName + m_suffix + QStringLiteral(".jpg"));
}

// Clears the structure box before disabling it, so that a disabled box cannot still report true
// through keepFolderStructure() or be stored as checked.
void BatchSetupDialog::inclSubFolderChanged(bool bChecked)
{
    if (!bChecked)
        m_keepStructure->setChecked(false);
    m_keepStructure->setEnabled(bChecked);
}

// Nothing has to follow this box; keepFolderStructure() and storeSettings() read its state when
// they need it.
void BatchSetupDialog::keepFolderStructChanged(bool) {}

// Any of the five lists may hold a serial option, so all parts are computed again.
void BatchSetupDialog::startingNumberChanged(QString)
{
    for (int i = 0; i < 5; ++i)
        updateExamplePart(i);
    updateExampleName();
    updateExampleLabel();
}

void BatchSetupDialog::prefixTextChanged(QString prefixText)
{
    m_prefix = prefixText;
    updateExampleLabel();
}

void BatchSetupDialog::suffixTextChanged(QString suffixText)
{
    m_suffix = suffixText;
    updateExampleLabel();
}

// Hiding a field does not clear it: its text and member stay, are still stored, and return when
// the field is shown again.
void BatchSetupDialog::onSizeTypeChanged(int index)
{
    const QString type = m_sizeType->itemData(index).toString();
    const bool both = type == QLatin1String("Width and Height");
    m_widthEdit->setVisible(both || type == QLatin1String("Width"));
    m_byLabel->setVisible(both);
    m_heightEdit->setVisible(both || type == QLatin1String("Height"));
}

// Converts a field's text to whole pixels using the current unit and m_ppi, dropping any fraction:
// 3.3333 inches at 300 is 999.99 and gives 999. Empty text gives 0.
int BatchSetupDialog::sizeFromText(const QString& text) const
{
    double pixels = 0;
    switch (m_sizeUnit->currentIndex()) {
    case kInches:
        pixels = text.toDouble() * m_ppi;
        break;
    case kCentimetres:
        pixels = text.toDouble() * m_ppi / 2.54;
        break;
    default:
        return text.toInt();
    }
    // Out of int's range (or not a number) would make the conversion undefined.
    if (!std::isfinite(pixels) || pixels < 0)
        return 0;
    // 10000 is a marker for "too large" that the callers test for, not a size to use. 50 inches at
    // 300 is 15000, comes back as 10000 and ends up as 9999 in the member.
    return pixels >= 10000 ? 10000 : int(pixels);
}

void BatchSetupDialog::onSizeWidthChanged(QString w)
{
    m_width = sizeFromText(w);
    if (m_width >= 10000) {
        // Set before the message opens, because the box runs its own event loop and other slots
        // may read the member meanwhile. The field keeps the text that was typed.
        m_width = 9999;
        showMsgBox(tr("The width has exeeded the maximum allowed, and has been reduced to 9999."));
    }
}

// Works as the width slot does, with the same limit, and leaves m_width untouched.
void BatchSetupDialog::onSizeHeightChanged(QString h)
{
    m_height = sizeFromText(h);
    if (m_height >= 10000) {
        m_height = 9999;
        showMsgBox(tr("The height has exeeded the maximum allowed, and has been reduced to 9999."));
    }
}

// The list already has its new index when this runs, so the slots set off by setText() convert
// with the new unit. That is also why the pixel values are copied first: writing one field changes
// its member.
void BatchSetupDialog::onSizeUnitChanged(int index)
{
    // The members move into the new unit; setting the texts derives them again.
    const int width = m_width, height = m_height;
    // A cleared resolution field must not divide by zero.
    const double ppi = m_ppi > 0 ? m_ppi : 1;
    // Each case installs the validator before the text, so the new number is judged by the new
    // unit's limits. At 300 pixels per inch, 1080 pixels become 3.6000 inches or 9.1440 cm. The
    // 'f' format avoids exponents.
    switch (index) {
    case kInches:
        m_widthEdit->setValidator(m_inchValidator.get());
        m_heightEdit->setValidator(m_inchValidator.get());
        m_widthEdit->setText(QString::number(width / ppi, 'f', 4));
        m_heightEdit->setText(QString::number(height / ppi, 'f', 4));
        break;
    case kCentimetres:
        m_widthEdit->setValidator(m_cmValidator.get());
        m_heightEdit->setValidator(m_cmValidator.get());
        m_widthEdit->setText(QString::number(width / ppi * 2.54, 'f', 4));
        m_heightEdit->setText(QString::number(height / ppi * 2.54, 'f', 4));
        break;
    default:
        m_widthEdit->setValidator(m_pixelValidator.get());
        m_heightEdit->setValidator(m_pixelValidator.get());
        m_widthEdit->setText(QString::number(width));
        m_heightEdit->setText(QString::number(height));
        break;
    }
}

// Keeps m_ppi in pixels per inch whichever unit is shown. An empty field gives 0, a value that
// onSizeUnitChanged() has to allow for.
void BatchSetupDialog::onDensityChanged(QString ppi)
{
    if (m_densityUnit->currentIndex() == kPerCm) {
        const double v = ppi.toDouble() * 2.54;
        // The bounds keep the conversion to int defined. The fraction is dropped, so 118 per cm is
        // 299.72 per inch and becomes 299.
        m_ppi = std::isfinite(v) && v > 0 && v < 1e6 ? int(v) : 0;
    } else {
        m_ppi = ppi.toInt();
    }
}

// Rewrites the field in the new unit, and setText() then derives m_ppi again from the shown whole
// number. Going from 300 per inch shows 118 per cm and leaves m_ppi at 299, which is also what
// switching back displays.
void BatchSetupDialog::onDensityUnitChanged(int index)
{
    if (index == kPerCm) {
        m_densityEdit->setValidator(m_ppcmValidator.get());
        m_densityEdit->setText(QString::number(int(m_ppi / 2.54)));
    } else {
        m_densityEdit->setValidator(m_ppiValidator.get());
        m_densityEdit->setText(QString::number(m_ppi));
    }
}

// Blocks until the user closes the box, so callers must leave their members consistent before
// calling it.
void BatchSetupDialog::showMsgBox(QString message)
{
    QMessageBox::warning(nullptr, tr("Velmora Kasten"), message, QMessageBox::Ok);
}

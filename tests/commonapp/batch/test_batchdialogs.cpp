// The batch set-up and progress dialogs as a user works them: controls
// clicked and typed into, choices read back from a new dialog, and the boxes
// and folder choosers they open answered by a timer.
#include "commonapp/batchsetupdialog.h"
#include "commonapp/vmbatchprogressdialog.h"
#include "core/eventwait.h"
#include "shell/shelltestenv.h"
#include <QtCore/QDate>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

namespace {

// GoogleTest runs this once, before the first test of the program, so the environment is in place
// before a test makes a dialog or reads a setting.
class ShellEnv : public ::testing::Environment
{
public:
    void SetUp() override { shelltest::prepareShellEnvironment(); }
};
// Registered during static initialisation, before main runs the tests. GoogleTest takes ownership
// of the object, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ShellEnv);

// Answers what the dialogs open: message boxes are recorded and closed with
// OK; a folder chooser picks `folder` (or is cancelled when it is empty).
class Answerer
{
public:
    Answerer()
    {
        // A modal dialog runs its own event loop inside the click that opened it, and the timer
        // keeps firing there. The test's click() returns once poll() has closed the dialog. The
        // timer is a member, so the lambda cannot run after the Answerer is gone.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(20);
    }
    QString folder;
    // One "title: text" entry for each box closed, in the order they came. Tests clear it between
    // steps to see the boxes of one step alone.
    QStringList boxes;
    int choosers = 0;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << box->windowTitle() + ": " + box->text();
            // The box must have an OK button, since button() returns null for one it lacks.
            box->button(QMessageBox::Ok)->click();
        } else if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
            ++choosers;
            if (folder.isEmpty()) {
                chooser->reject();
            } else {
                chooser->setDirectory(folder);
                // QFileDialog makes accept() protected, while in QDialog it is public. The call is
                // virtual, so the file dialog's own version still runs.
                static_cast<QDialog*>(chooser)->accept();
            }
        }
    }
    QTimer m_timer;
};

// Finds a widget by its object name, which ties these tests to the names the dialogs set. The
// function returns a value and so cannot use ASSERT; a missing widget is recorded by name before
// the caller goes on to use the pointer.
template <typename T>
T* child(QWidget& dialog, const char* name)
{
    T* w = dialog.findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Replaces a field's text as typing does.
void typeInto(QLineEdit* field, const QString& text)
{
    // Key events pass through the field's validator and emit textEdited, which setText does not
    // do. An empty text sends no keys after Delete and so leaves the field cleared.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// Starts each test from empty settings, because the dialog reads its choices from them when it is
// built and stores them when it closes. Without this, the result of one test would depend on which
// ran before it.
class SetupDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { shelltest::clearSettings(); }
};

TEST_F(SetupDialogTest, FirstOpeningShowsTheDefaults)
{
    BatchSetupDialog d;
    d.show();
    EXPECT_EQ(d.windowTitle(), "Batch Processing Setup");
    EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(child<QLineEdit>(d, "sourceFolderField")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>(d, "destinationFolderField")->text().isEmpty());
    EXPECT_EQ(d.namingRules(),
              (QStringList{"Document Name", "_ (underscore)", "mmddyy (date)", "None", "None"}));
    EXPECT_EQ(d.startingSerialNumber(), "1");
    EXPECT_TRUE(child<QRadioButton>(d, "formatJpeg")->isChecked());
    // The pages follow the format: 1 is the JPEG page, and the TIFF page is 0, as the next test
    // shows.
    EXPECT_EQ(child<QStackedWidget>(d, "formatPages")->currentIndex(), 1);
    EXPECT_EQ(child<QComboBox>(d, "jpegQuality")->currentText(), "Maximum");
    EXPECT_EQ(child<QComboBox>(d, "colorProfile")->currentText(), "sRGB IEC61966-2.1");
    // The TIFF and PNG controls hold their defaults even while JPEG is the chosen format and their
    // pages are not in front.
    EXPECT_TRUE(child<QRadioButton>(d, "tiffLzw")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(d, "tiff16")->isChecked());
    EXPECT_EQ(child<QComboBox>(d, "pngCompression")->currentText(), "Fast");
    EXPECT_TRUE(d.applyToRawOnly());
    EXPECT_TRUE(d.hideWindowWhileBatching());
    EXPECT_FALSE(d.resizeToFit());
    // Two groups of controls wait for another choice: the resize fields for Resize to Fit, and the
    // folder structure box for Include Subfolders.
    EXPECT_FALSE(child<QGroupBox>(d, "resizeGroup")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(d, "keepFolderStructure")->isEnabled());
    EXPECT_EQ(child<QLineEdit>(d, "widthField")->text(), "1080");
    EXPECT_EQ(child<QLineEdit>(d, "heightField")->text(), "1080");
    EXPECT_EQ(child<QLineEdit>(d, "resolutionField")->text(), "300");
    // The rule's label says mmddyy, but Qt's format needs MM for the month, because mm means
    // minutes there.
    EXPECT_EQ(child<QLabel>(d, "exampleLabel")->text(),
              "MyFile_" + QDate::currentDate().toString("MMddyy") + ".jpg");
    // The bit depth is reported although the format is JPEG, so whoever reads these options has to
    // look at FileFormat first.
    EXPECT_EQ(d.saveOptions(), (QVariantMap{{"FileFormat", "JPEG"}, {"ColorProfile", 1}, {"Compression", 1},
                                            {"BitDepth", 16}, {"ImageQuality", 90}, {"SaveAs", false}}));
    EXPECT_EQ(d.resizeParams(), (QVariantMap{{"ResizeType", "Width and Height"}, {"Width", 1080}, {"Height", 1080},
                                             {"PPI", 300}, {"DoNotEnlarge", false}}));
}

// Changes nearly every control, cancels, and then reads the choices back from a second dialog. The
// inner block destroys the first dialog, so the second can only know them from the settings.
TEST_F(SetupDialogTest, CancelStoresTheChoicesLikeOk)
{
    {
        BatchSetupDialog d;
        d.show();
        QSignalSpy rejected(&d, &BatchSetupDialog::batchSetupRejected);
        QSignalSpy accepted(&d, &BatchSetupDialog::batchSetupAccepted);
        child<QRadioButton>(d, "formatTiff")->click();
        EXPECT_EQ(child<QStackedWidget>(d, "formatPages")->currentIndex(), 0);
        child<QRadioButton>(d, "tiffZip")->click();
        child<QRadioButton>(d, "tiff8")->click();
        child<QCheckBox>(d, "includeSubFolders")->click();
        // This box is disabled until Include Subfolders is on, and click() does nothing on a
        // disabled button, so the order of these two clicks matters.
        child<QCheckBox>(d, "keepFolderStructure")->click();
        child<QComboBox>(d, "namingRule2")->setCurrentIndex(10);
        typeInto(child<QLineEdit>(d, "prefixField"), "pre");
        typeInto(child<QLineEdit>(d, "serialField"), "5");
        child<QCheckBox>(d, "hideWindow")->click();
        child<QCheckBox>(d, "applyToRawOnly")->click();
        child<QComboBox>(d, "colorProfile")->setCurrentIndex(2);
        child<QComboBox>(d, "jpegQuality")->setCurrentIndex(0);
        child<QComboBox>(d, "pngCompression")->setCurrentIndex(2);
        // Has to come before the width is typed, because the resize group is disabled until this
        // box is checked.
        child<QCheckBox>(d, "resizeToFit")->click();
        EXPECT_TRUE(child<QGroupBox>(d, "resizeGroup")->isEnabled());
        typeInto(child<QLineEdit>(d, "widthField"), "2400");
        child<QCheckBox>(d, "doNotEnlarge")->click();
        // A prefix takes no white space.
        QTest::keyClicks(child<QLineEdit>(d, "prefixField"), " x");
        EXPECT_EQ(d.fileNamePrefix(), "prex");
        child<QDialogButtonBox>(d, "buttons")->button(QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(rejected.count(), 1);
        EXPECT_EQ(accepted.count(), 0);
        EXPECT_FALSE(d.isVisible());
    }
    // This dialog is never shown. Checked and enabled states can be read without that, whereas
    // isVisible() would be false for everything in it.
    BatchSetupDialog d;
    EXPECT_TRUE(child<QRadioButton>(d, "formatTiff")->isChecked());
    EXPECT_EQ(child<QStackedWidget>(d, "formatPages")->currentIndex(), 0);
    EXPECT_TRUE(d.includeSubFolders());
    EXPECT_TRUE(d.keepFolderStructure());
    // The enabled state is not a stored choice of its own; it has to be worked out again from the
    // restored Include Subfolders.
    EXPECT_TRUE(child<QCheckBox>(d, "keepFolderStructure")->isEnabled());
    EXPECT_EQ(d.namingRules(),
              (QStringList{"Document Name", "_ (underscore)", "yyyymmdd (date)", "None", "None"}));
    EXPECT_EQ(d.fileNamePrefix(), "prex");
    EXPECT_EQ(d.startingSerialNumber(), "5");
    EXPECT_FALSE(d.hideWindowWhileBatching());
    // ImageQuality stays 90 although the JPEG quality was set to Low: with TIFF chosen it does not
    // follow that control. The Low itself is still stored, as the next check shows.
    EXPECT_EQ(d.saveOptions(), (QVariantMap{{"FileFormat", "TIFF"}, {"ColorProfile", 2}, {"Compression", 2},
                                            {"BitDepth", 8}, {"ImageQuality", 90}, {"SaveAs", true}}));
    EXPECT_EQ(child<QComboBox>(d, "jpegQuality")->currentText(), "Low");
    EXPECT_EQ(child<QComboBox>(d, "pngCompression")->currentText(), "Slow");
    // Resize to Fit always starts off; its values stay.
    EXPECT_FALSE(d.resizeToFit());
    EXPECT_EQ(d.resizeParams().value("Width").toInt(), 2400);
    EXPECT_TRUE(d.resizeParams().value("DoNotEnlarge").toBool());
    // Stored as the text of the choice, not as the number 8 that saveOptions() gives, so changing
    // that text would orphan the settings users already have.
    EXPECT_EQ(QSettings().value("Batch/TIFFBitDepth").toString(), "8-bit");
    EXPECT_EQ(child<QLabel>(d, "exampleLabel")->text(),
              "prexMyFile_" + QDate::currentDate().toString("yyyyMMdd") + ".jpg");
}

// Puts values in the settings that match no choice and checks that each falls back alone, leaving
// the good ones beside it in force.
TEST_F(SetupDialogTest, StoredValuesThatAreNotChoices)
{
    struct Case
    {
        const char* name;
        // Keys without their "Batch/" prefix, which the loop adds.
        QVariantMap settings;
        QStringList rules;
        const char* format;
    };
    // Format names match by case, so "tiff" is not TIFF. In the last case "x" is no number and
    // "99" and "-1" are out of range, so those places take their defaults; "3" is taken, "14"
    // reads None, and the sixth entry has no place among the five rules.
    const QList<Case> cases = {
        {"lower-case format opens with JPEG", {{"SaveAsFormat", "tiff"}},
         {"Document Name", "_ (underscore)", "mmddyy (date)", "None", "None"}, "JPEG"},
        {"short rule list: the rest take the defaults", {{"FileNamingRules", QStringList{"2"}}, {"SaveAsFormat", "PNG"}},
         {"DOCUMENT NAME", "_ (underscore)", "mmddyy (date)", "None", "None"}, "PNG"},
        {"entries that are not indexes take the defaults",
         {{"FileNamingRules", QStringList{"x", "99", "3", "-1", "14", "6"}}, {"JPEGQuality", 9}, {"ColorProfile", -2}},
         {"Document Name", "_ (underscore)", "1 Digit Serial Number", "None", "None"}, "JPEG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp clears the settings only once per test, so each case has to remove what the case
        // before it stored.
        shelltest::clearSettings();
        // QSettings objects for the same store share their values within a process, so the dialog
        // sees these without a sync().
        QSettings s;
        for (auto it = c.settings.begin(); it != c.settings.end(); ++it)
            s.setValue("Batch/" + it.key(), it.value());
        BatchSetupDialog d;
        EXPECT_EQ(d.namingRules(), c.rules);
        EXPECT_EQ(d.saveOptions().value("FileFormat").toString(), c.format);
        EXPECT_EQ(child<QComboBox>(d, "jpegQuality")->currentText(), "Maximum");
        EXPECT_EQ(d.saveOptions().value("ColorProfile").toInt(), 1);
    }
}

TEST_F(SetupDialogTest, ExampleFollowsSerialPrefixAndSuffix)
{
    BatchSetupDialog d;
    d.show();
    child<QComboBox>(d, "namingRule0")->setCurrentIndex(5);  // 3 Digit Serial Number
    // Entry 14 adds nothing to the name, so the example shows the serial number alone.
    for (int i = 1; i < 5; ++i)
        child<QComboBox>(d, QStringLiteral("namingRule%1").arg(i).toLatin1().constData())->setCurrentIndex(14);
    QLabel* example = child<QLabel>(d, "exampleLabel");
    EXPECT_EQ(example->text(), "001.jpg");
    QLineEdit* serial = child<QLineEdit>(d, "serialField");
    // Tab does not stop at this field; it takes the focus from a click only.
    EXPECT_EQ(serial->focusPolicy(), Qt::ClickFocus);
    // Shorter numbers are filled with zeros to three digits, and 100 already fills them. Going
    // back to 1 at the end shows that the zeros return.
    const QList<QPair<QString, QString>> table = {{"7", "007"}, {"42", "042"}, {"100", "100"}, {"1", "001"}};
    for (const auto& row : table) {
        typeInto(serial, row.first);
        EXPECT_EQ(example->text(), row.second + ".jpg") << row.first.toStdString();
    }
    // Both serial rules show the same number, each at its own width: 7 becomes 007 and then 0007,
    // together 0070007.
    child<QComboBox>(d, "namingRule1")->setCurrentIndex(6);  // 4 Digit
    typeInto(serial, "7");
    EXPECT_EQ(example->text(), "0070007.jpg");
    typeInto(child<QLineEdit>(d, "prefixField"), "A");
    typeInto(child<QLineEdit>(d, "suffixField"), "Z");
    EXPECT_EQ(example->text(), "A0070007Z.jpg");
    // Always shown as a JPEG, whatever the format.
    child<QRadioButton>(d, "formatPng")->click();
    EXPECT_EQ(example->text(), "A0070007Z.jpg");
}

// Follows one width through pixels, inches and centimetres. Each step starts from what the last
// one left, so the numbers depend on the order of the steps.
TEST_F(SetupDialogTest, SizesAcrossUnits)
{
    QSettings().setValue("Batch/ResizeWidth", 1000);
    BatchSetupDialog d;
    d.show();
    // Has to exist before anything can open a box, or the typing below would wait in the warning
    // for ever.
    Answerer answerer;
    child<QCheckBox>(d, "resizeToFit")->click();
    QLineEdit* width = child<QLineEdit>(d, "widthField");
    QLineEdit* height = child<QLineEdit>(d, "heightField");
    QComboBox* unit = child<QComboBox>(d, "sizeUnit");

    // In pixels a fifth digit is refused, so the limit cannot be passed.
    typeInto(width, "12345");
    EXPECT_EQ(width->text(), "1234");
    typeInto(width, "1000");
    unit->setCurrentIndex(1);  // inches at 300 pixels per inch
    // 1000 / 300 is 3.33333, shown with four decimals, and 1080 / 300 is exactly 3.6.
    EXPECT_EQ(width->text(), "3.3333");
    EXPECT_EQ(height->text(), "3.6000");
    // The pixel width is worked out again from the shown text and truncated: 3.3333 x 300 = 999.99
    // gives 999. The height survives, as 3.6 x 300 is 1080.
    EXPECT_EQ(d.resizeParams().value("Width").toInt(), 999);
    EXPECT_EQ(d.resizeParams().value("Height").toInt(), 1080);
    // 40 inches are 12000 pixels, over the limit of 9999, so the pixel width is cut while the
    // field keeps the typed 40. The 4 on its own is 1200 and within the limit, so one box is
    // expected, not two.
    typeInto(width, "40");
    EXPECT_EQ(width->text(), "40");
    EXPECT_EQ(d.resizeParams().value("Width").toInt(), 9999);
    EXPECT_EQ(answerer.boxes,
              QStringList{"Velmora Kasten: The width has exeeded the maximum allowed, and has been reduced to 9999."});
    unit->setCurrentIndex(2);  // cm
    // Converted from the reduced width, not from the typed 40 inches: 9999 / 300 x 2.54 = 84.6582.
    EXPECT_EQ(width->text(), "84.6582");
    EXPECT_EQ(d.resizeParams().value("Width").toInt(), 9999);
    unit->setCurrentIndex(0);
    EXPECT_EQ(width->text(), "9999");

    // Resolution in pixels per cm: shown truncated, the member derived again.
    QComboBox* densityUnit = child<QComboBox>(d, "resolutionUnit");
    densityUnit->setCurrentIndex(1);
    // 300 / 2.54 is 118.11, shown as 118. Taken back from that text, 118 x 2.54 = 299.72 is cut to
    // 299, so a round trip through the units loses one.
    EXPECT_EQ(child<QLineEdit>(d, "resolutionField")->text(), "118");
    EXPECT_EQ(d.resizeParams().value("PPI").toInt(), 299);
    densityUnit->setCurrentIndex(0);
    EXPECT_EQ(child<QLineEdit>(d, "resolutionField")->text(), "299");

    // A cleared resolution does not break the unit switch.
    typeInto(child<QLineEdit>(d, "resolutionField"), "");
    unit->setCurrentIndex(1);
    // With no resolution to divide by, the pixel count itself is shown, as if there were one pixel
    // per inch.
    EXPECT_EQ(width->text(), "9999.0000");
    answerer.boxes.clear();
    unit->setCurrentIndex(0);

    // The fit type shows the fields it uses.
    QComboBox* fit = child<QComboBox>(d, "fitType");
    fit->setCurrentIndex(1);
    // isVisible() is true only inside a window that is shown, so these checks rely on the show()
    // at the top.
    EXPECT_TRUE(width->isVisible());
    EXPECT_FALSE(height->isVisible());
    EXPECT_EQ(d.resizeParams().value("ResizeType").toString(), "Width");
    fit->setCurrentIndex(2);
    EXPECT_FALSE(width->isVisible());
    EXPECT_TRUE(height->isVisible());
    fit->setCurrentIndex(0);
    EXPECT_TRUE(width->isVisible() && height->isVisible());
}

TEST_F(SetupDialogTest, SubfolderChoices)
{
    BatchSetupDialog d;
    d.show();
    QCheckBox* include = child<QCheckBox>(d, "includeSubFolders");
    QCheckBox* keep = child<QCheckBox>(d, "keepFolderStructure");
    include->click();
    EXPECT_TRUE(keep->isEnabled());
    keep->click();
    EXPECT_TRUE(keep->isChecked());
    // Turning Include Subfolders off also unchecks the dependent box, so it cannot stay on while
    // disabled and out of the user's reach.
    include->click();
    EXPECT_FALSE(keep->isChecked());
    EXPECT_FALSE(keep->isEnabled());
}

TEST_F(SetupDialogTest, FolderChoosers)
{
    QTemporaryDir tree;
    const QString empty = tree.path() + "/empty", full = tree.path() + "/full", hidden = tree.path() + "/hidden";
    for (const QString& f : {empty, full, hidden})
        QDir().mkpath(f);
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement.
    QFile(full + "/old.jpg").open(QIODevice::WriteOnly);
    // A leading dot hides the file on Unix systems. The folder counts as empty for the warning, as
    // the last row below expects.
    QFile(hidden + "/.cache").open(QIODevice::WriteOnly);

    BatchSetupDialog d;
    d.show();
    Answerer answerer;
    QLineEdit* source = child<QLineEdit>(d, "sourceFolderField");
    QLineEdit* destination = child<QLineEdit>(d, "destinationFolderField");
    QPushButton* chooseSource = child<QPushButton>(d, "chooseSourceButton");
    QPushButton* chooseDestination = child<QPushButton>(d, "chooseDestinationButton");

    answerer.folder = full;
    chooseSource->click();
    EXPECT_EQ(answerer.choosers, 1);
    EXPECT_EQ(source->text(), full);
    // Only OK takes the fields into the dialog's folders.
    EXPECT_TRUE(d.sourceFolder().isEmpty());

    struct Row
    {
        // An empty path makes the Answerer cancel the chooser.
        QString chosen;
        QString field;
        bool warned;
    };
    // The Answerer puts the box's title in front, and the whole string is compared letter for
    // letter.
    const QString warning = "Velmora Kasten: The chosen destination folder is not empty, to avoid accidentlly "
                            "overwriting the existing files, it is recommended that you create an empty folder as "
                            "the destination folder.";
    // The rows run on one dialog, so order counts: the cancelled second row must leave the field
    // at the first row's folder. A folder that draws the warning is still taken.
    const QList<Row> rows = {{empty, empty, false}, {QString(), empty, false}, {full, full, true},
                             {hidden, hidden, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chosen.toStdString());
        answerer.folder = row.chosen;
        answerer.boxes.clear();
        chooseDestination->click();
        EXPECT_EQ(destination->text(), row.field);
        EXPECT_EQ(answerer.boxes, row.warned ? QStringList{warning} : QStringList());
    }
    QSignalSpy accepted(&d, &BatchSetupDialog::batchSetupAccepted);
    child<QDialogButtonBox>(d, "buttons")->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(d.sourceFolder(), full);
    EXPECT_EQ(d.destinationFolder(), hidden);
    EXPECT_EQ(QSettings().value("Batch/DestinationFolder").toString(), hidden);
}

TEST_F(SetupDialogTest, EscapeIsCancel)
{
    BatchSetupDialog d;
    d.show();
    QSignalSpy rejected(&d, &BatchSetupDialog::batchSetupRejected);
    // Hide Window is on by default, so this click gives Escape a change to store.
    child<QCheckBox>(d, "hideWindow")->click();
    QTest::keyClick(&d, Qt::Key_Escape);
    // The first Escape has already hidden the dialog; a second one must not emit the signal again.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_FALSE(d.isVisible());
    EXPECT_FALSE(QSettings().value("Batch/HideWindowWhileBatching").toBool());
}

// Cleared settings matter here because the dialog takes its first estimate from the average time
// an earlier batch stored.
class ProgressDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { shelltest::clearSettings(); }
};

TEST_F(ProgressDialogTest, NewBatchAndCounts)
{
    BatchProgressDialog p(10);
    p.show();
    EXPECT_EQ(p.windowTitle(), "Velmora Kasten Batch Processing Progress");
    EXPECT_EQ(child<QLabel>(p, "completedLabel")->text(), "0/10 Completed. ");
    // With nothing stored, a file counts as 100 seconds: ten files make 1000, which is 16 x 60 +
    // 40.
    EXPECT_EQ(child<QLabel>(p, "estimateLabel")->text(), "Estimated Time: 16 mins 40 secs");
    EXPECT_EQ(p.processingText(), "Processing ... ");
    p.setAverageProcTime(3);
    p.setCount(3);
    EXPECT_EQ(child<QLabel>(p, "completedLabel")->text(), "3/10 Completed");
    // Only the files still to do count: 7 left at 3 seconds each.
    EXPECT_EQ(child<QLabel>(p, "estimateLabel")->text(), "Estimated Time: 21 secs");
    EXPECT_EQ(p.findChild<QProgressBar*>()->value(), 3);
    EXPECT_EQ(p.findChild<QProgressBar*>()->maximum(), 10);
    // Not the last file: nothing stored yet.
    EXPECT_FALSE(QSettings().contains("Batch/AverageProcTime"));
    // Escape does not hide a running batch's progress.
    QTest::keyClick(&p, Qt::Key_Escape);
    EXPECT_TRUE(p.isVisible());
}

TEST_F(ProgressDialogTest, TimeLeftTexts)
{
    // Hours appear from 3600 seconds on, and only they have a singular form; minutes read "1
    // mins". The last row is 2 x 3600 + 2 x 60 + 2.
    const QList<QPair<int, QString>> table = {{0, "0 secs"},
                                              {59, "59 secs"},
                                              {60, "1 mins 0 secs"},
                                              {3599, "59 mins 59 secs"},
                                              {3600, "1 hr 0 mins 0 secs"},
                                              {7199, "1 hr 59 mins 59 secs"},
                                              {7322, "2 hrs 2 mins 2 secs"}};
    for (const auto& row : table) {
        // Stored before the dialog is made, since that is when it is read. With one file in the
        // batch the estimate is the stored value itself, and a stored 0 is used as it is.
        QSettings().setValue("Batch/AverageProcTime", row.first);
        BatchProgressDialog p(1);
        EXPECT_EQ(p.estimatedTimeText(), row.second) << row.first;
    }
}

TEST_F(ProgressDialogTest, AverageIsStoredWhenTheLastFileIsDone)
{
    BatchProgressDialog p(2);
    p.setAverageProcTime(5);
    p.setCount(1);
    EXPECT_FALSE(QSettings().contains("Batch/AverageProcTime"));
    // The new average is set before the last count, because reaching the total is what stores it;
    // the 5 from the first file never gets there.
    p.setAverageProcTime(7);
    p.setCount(2);
    EXPECT_EQ(QSettings().value("Batch/AverageProcTime").toInt(), 7);
    BatchProgressDialog next(4);
    // A new dialog starts from the stored average: 4 files at 7 seconds.
    EXPECT_EQ(next.estimatedTimeText(), "28 secs");
}

TEST_F(ProgressDialogTest, AbortOnlyOnce)
{
    BatchProgressDialog p(3);
    p.show();
    QToolButton* abort = child<QToolButton>(p, "abortButton");
    EXPECT_EQ(abort->text(), "Abort");
    EXPECT_FALSE(p.isAborted());
    QTest::mouseClick(abort, Qt::LeftButton);
    EXPECT_TRUE(p.isAborted());
    EXPECT_EQ(p.processingText(), "Cancelling ...");
    // A disabled button ignores further clicks, so a batch can be aborted once. The dialog itself
    // stays open and shows that it is cancelling.
    EXPECT_FALSE(abort->isEnabled());
    EXPECT_TRUE(p.isVisible());
}

}

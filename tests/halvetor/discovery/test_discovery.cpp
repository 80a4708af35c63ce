// Discovery of filter modules in a folder tree: which files are read, what
// their PiPL resources give, and the category tree the menu is built from.
#include "Halvetor/hostplatform/moduleresources.h"
#include "halvetortest/modulefixtures.h"
#include "Halvetor/pirecords.h"
#include "Halvetor/pluginsreader.h"
#include "core/testpaths.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace halvtest;

namespace {
// Writes module files with known resources to a temporary folder, scans them and compares the
// outcome with literal expectations. Tree creates the PE and ELF files, PluginsReader takes root
// folders and appends a PSPluginInfo per accepted filter to the caller's list, and
// buildPluginTreeModel groups that list into a two-level item model. List order follows the scan
// and decides the menu order, so renaming a test file or moving a resource changes several
// expectations at once. The last two tests cover a host's private list and the promise that
// scanning does not execute module code.
constexpr uint32_t kEnbl = piFourCC('e', 'n', 'b', 'l');
constexpr uint32_t kName = piFourCC('n', 'a', 'm', 'e');
constexpr uint32_t kCatg = piFourCC('c', 'a', 't', 'g');
constexpr uint32_t kEntry = piFourCC('8', '6', '6', '4');

// The id tells apart several filters in one module, such as 16000 and 16001 in beta.8bf.
Resource pipl(uint16_t id, const PiPLBuilder& b)
{
    return {"PIPL", id, {}, b.bytes()};
}

// Owns the temporary folder, which is deleted with the object. The scanned root is a subfolder, so
// a test can keep other files, such as the marker, beside it without the scan seeing them.
struct Tree
{
    QTemporaryDir dir;
    QString root() const { return dir.path() + "/Plug-ins"; }
    QString path(const QString& rel) const { return root() + "/" + rel; }

    // A failed ASSERT leaves only this helper, not the calling test; the test is still marked as
    // failed.
    void pe(const QString& rel, const QVector<Resource>& res)
    {
        QDir().mkpath(QFileInfo(path(rel)).path());
        QString error;
        ASSERT_TRUE(makePeModule(path(rel), res, &error)) << qPrintable(error);
    }
    // Adds the resources to a module built from base. Callers pass another base when the code
    // inside matters, as the marker test does.
    void elf(const QString& rel, const QVector<Resource>& res, const QString& base = testFiltersModule())
    {
        QDir().mkpath(QFileInfo(path(rel)).path());
        QString error;
        ASSERT_TRUE(makeElfModule(path(rel), base, res, &error)) << qPrintable(error);
    }
};

// Returns the first match as a pointer into the list, so it is valid only while the list is
// unchanged; nullptr if the name is absent.
const PSPluginInfo* byName(const QList<PSPluginInfo>& list, const QString& name)
{
    for (const PSPluginInfo& p : list)
        if (p.name == name)
            return &p;
    return nullptr;
}

// Flattens the top level and its direct children, indenting children by two spaces. That is what
// separates a filter under a category from one at the top level.
QStringList treeLines(QStandardItemModel* model)
{
    QStringList lines;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStandardItem* top = model->item(r);
        lines << top->text();
        for (int c = 0; c < top->rowCount(); ++c)
            lines << "  " + top->child(c)->text();
    }
    return lines;
}
}

TEST(Discovery, TreeOfPeAndNativeModules)
{
    Tree t;
    const QByteArray longName(600, 'n');
    t.pe("a/alpha.8bf", {pipl(16000, PiPLBuilder::filter("AlphaMain", "Alpha", "Velmora Labs"))});
    // One module can yield several filters with different categories. Mode 0x0800 lacks the bit
    // 0x1000 that the other filters carry, so Beta is listed but does not support the image type.
    t.elf("a/beta.8bf", {pipl(16000, PiPLBuilder::filter("BetaMain", "Beta", "Other Maker", 0x0800)),
                         pipl(16001, PiPLBuilder::filter("Beta2Main", "Beta Two", "Velmora Labs"))});
    // The suffix is matched with case: "Upper" is missing from the expected names.
    t.elf("a/UPPER.8BF", {pipl(16000, PiPLBuilder::filter("UpMain", "Upper", "Velmora Labs"))});
    t.pe("a/notes.txt", {pipl(16000, PiPLBuilder::filter("TxtMain", "Text", "Velmora Labs"))});
    // Folders with these names are passed over, and 64Bit stays unread even when it is added as a
    // root below.
    for (const char* skipped : {"64Bit", "32Bit", "Applications"})
        t.elf(QString("%1/hidden.8bf").arg(skipped),
              {pipl(16000, PiPLBuilder::filter("HidMain", skipped, "Velmora Labs"))});
    t.elf("b/dup.8bf", {pipl(16000, PiPLBuilder::filter("DupMain", "Dup first", "Velmora Labs"))});
    // Same file name and entry point as b/dup.8bf, which is scanned earlier, so this one is
    // dropped.
    t.pe("c/dup.8bf", {pipl(16000, PiPLBuilder::filter("DupMain", "Dup second", "Velmora Labs"))});

    // A null category keeps the filter, listed without a category. The empty string on the next
    // line is different: that filter is not listed at all.
    PiPLBuilder loose = PiPLBuilder::filter("LooseMain", "Velmora Labs", QByteArray());
    PiPLBuilder emptyCatg = PiPLBuilder::filter("EmptyMain", "Empty category", "");
    // With no mode mask the enable text decides: RGB48Mode in it means supported, and the variant
    // without it is listed as unsupported.
    PiPLBuilder enblOnly;
    enblOnly.cstring(kEntry, "EnblMain").pascal(kName, "Enable only").pascal(kCatg, "Velmora Labs")
        .cstring(kEnbl, "in (PSHOP_ImageMode, RGBMode, RGB48Mode)");
    PiPLBuilder enblNoRgb48;
    enblNoRgb48.cstring(kEntry, "Enbl8Main").pascal(kName, "Enable 8").pascal(kCatg, "Velmora Labs")
        .cstring(kEnbl, "in (PSHOP_ImageMode, RGBMode)");
    // With neither a mode nor an enable text the filter is left out of the list.
    PiPLBuilder noModeNoEnbl;
    noModeNoEnbl.cstring(kEntry, "NoModeMain").pascal(kName, "No mode").pascal(kCatg, "Velmora Labs");
    PiPLBuilder padded;
    // The literal is split because \xe9 would otherwise absorb the following "dded" as hex digits.
    // Byte 0xe9, the two control characters and the trailing zeros all vanish, giving "Padded
    // Name".
    static const char paddedName[] = "Pa\xe9" "dded\x01\x7f Name\0\0";
    // Length 12 stores the ten letters plus two zero bytes. The size of the name drops only the
    // compiler's own terminator and keeps the two written zeros.
    padded.cstring(kEntry, "TenLetters", 12).pascal(kName, QByteArray(paddedName, sizeof paddedName - 1))
        .pascal(kCatg, "Velmora Labs").mode(0x1000);
    PiPLBuilder named = PiPLBuilder::filter("LongMain", longName, "Velmora Labs");
    PiPLBuilder badVersion = PiPLBuilder::filter("VerMain", "Bad version", "Velmora Labs");
    // This version value gets the filter rejected, so "Bad version" is not expected.
    badVersion.version(1);
    PiPLBuilder termShort = PiPLBuilder::filter("TsMain", "Short hstm", "Velmora Labs");
    // The filter is still listed, but its terminology text stays empty although aete 16000 exists
    // in the module.
    termShort.hasTerminology(16000, 14);
    PiPLBuilder termEmpty = PiPLBuilder::filter("TeMain", "Empty aete text", "Velmora Labs");
    termEmpty.hasTerminology(16001);
    PiPLBuilder termGood = PiPLBuilder::filter("TgMain", "With terminology", "Velmora Labs");
    termGood.hasTerminology(16002);
    // Resource order becomes list order. Of the eleven filters here three are rejected (empty
    // category, no mode, bad version), which leaves eight names.
    t.elf("b/many.8bf",
          {pipl(16000, loose), pipl(16001, emptyCatg), pipl(16002, enblOnly), pipl(16003, enblNoRgb48),
           pipl(16004, noModeNoEnbl), pipl(16005, padded), pipl(16006, named), pipl(16007, badVersion),
           pipl(16008, termShort), pipl(16009, termEmpty), pipl(16010, termGood),
           {"aete", 16000, {}, aeteWithDescription("suite", "short hstm never reads this")},
           {"aete", 16001, {}, aeteWithDescription("suite", "")},
           {"aete", 16002, {}, aeteWithDescription("Suite", "Gr\xc3\xbc\xc3\x9f" "e text")}});
    // A link back up the tree is followed once.
    ASSERT_TRUE(QFile::link(t.root(), t.path("b/up")));

    QList<PSPluginInfo> list;
    PluginsReader reader;
    reader.addRootFolder(t.root());
    reader.addRootFolder(t.path("64Bit"));
    reader.readPlugins(list);

    QStringList names;
    for (const PSPluginInfo& p : list)
        names << p.name;
    const QString longCut(511, 'n');
    // The 600-character name is cut to 511. Four names come from the modules scanned before
    // many.8bf, and the other eight from it.
    EXPECT_EQ(names, QStringList({"Alpha", "Beta", "Beta Two", "Dup first", "Velmora Labs", "Enable only",
                                  "Enable 8", "Padded Name", longCut, "Short hstm", "Empty aete text",
                                  "With terminology"}));

    struct Row
    {
        QString name;
        QString entry, category, file;
        bool enableNull;
        quint16 mask;
        bool rgb48;
        QString terminology;
    };
    const QString tenWithPad = QString("TenLetters") + QChar(0) + QChar(0);
    const Row rows[] = {
        {"Alpha", "AlphaMain", "Velmora Labs", "a/alpha.8bf", true, 0x1000, true, ""},
        {"Beta", "BetaMain", "Other Maker", "a/beta.8bf", true, 0x0800, false, ""},
        {"Beta Two", "Beta2Main", "Velmora Labs", "a/beta.8bf", true, 0x1000, true, ""},
        {"Dup first", "DupMain", "Velmora Labs", "b/dup.8bf", true, 0x1000, true, ""},
        {"Velmora Labs", "LooseMain", "", "b/many.8bf", true, 0x1000, true, ""},
        {"Enable only", "EnblMain", "Velmora Labs", "b/many.8bf", false, 0, true, ""},
        {"Enable 8", "Enbl8Main", "Velmora Labs", "b/many.8bf", false, 0, false, ""},
        {"Padded Name", tenWithPad, "Velmora Labs", "b/many.8bf", true, 0x1000, true, ""},
        {"Short hstm", "TsMain", "Velmora Labs", "b/many.8bf", true, 0x1000, true, ""},
        {"Empty aete text", "TeMain", "Velmora Labs", "b/many.8bf", true, 0x1000, true, ""},
        {"With terminology", "TgMain", "Velmora Labs", "b/many.8bf", true, 0x1000, true,
         QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e text")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const PSPluginInfo* p = byName(list, row.name);
        ASSERT_NE(p, nullptr);
        PSPluginInfo copy = *p;
        // A C-string property keeps its zero padding; the rows name the padding only where it is the point.
        if (row.entry.contains(QChar(0)))
            EXPECT_EQ(p->entryRoutineName, row.entry);
        else
            EXPECT_EQ(p->entryRoutineName.section(QChar(0), 0, 0), row.entry);
        EXPECT_EQ(p->category, row.category);
        EXPECT_EQ(p->filePath, QFileInfo(t.path(row.file)).absoluteFilePath());
        // A null text means the property was absent, which is not the same as a present but empty
        // one.
        EXPECT_EQ(p->enableText.isNull(), row.enableNull);
        EXPECT_EQ(p->imageModeMask, row.mask);
        // Mask 0x1000 gives true and 0x0800 false; a mask of 0 leaves the answer to the enable
        // text.
        EXPECT_EQ(copy.supportsImageType(), row.rgb48);
        EXPECT_EQ(p->terminologyText, row.terminology);
        ASSERT_TRUE(p->platformData);
        EXPECT_EQ(copy.platformData.get(), p->platformData.get()) << "copies share the platform data";
    }

    // A second scan by the same reader adds nothing.
    const int before = list.size();
    reader.readPlugins(list);
    EXPECT_EQ(list.size(), before);

    // The tree: categories in the order of their first filter, filters in
    // list order, a filter without a category at the top level (never taken
    // for the category of the same text).
    std::unique_ptr<QStandardItemModel> model(buildPluginTreeModel(list));
    // Alpha creates the "Velmora Labs" category first, so Beta Two lands there although Beta comes
    // before it in the list. The final "Velmora Labs" is the filter without a category, item 2
    // below.
    EXPECT_EQ(treeLines(model.get()),
              QStringList({"Velmora Labs", "  Alpha", "  Beta Two", "  Dup first", "  Enable only", "  Enable 8",
                           "  Padded Name", "  " + longCut, "  Short hstm", "  Empty aete text",
                           "  With terminology", "Other Maker", "  Beta", "Velmora Labs"}));
    EXPECT_FALSE(model->item(0)->isEditable());
    EXPECT_FALSE(model->item(0)->icon().isNull());
    EXPECT_FALSE(model->item(2)->hasChildren());
}

TEST(Discovery, HostScansOneFolderIntoItsOwnList)
{
    Tree t;
    t.elf("one/f.8bf", {pipl(16000, PiPLBuilder::filter("FMain", "F", "Velmora Labs"))});
    // The global list belongs to the whole process and may already hold entries, so its size is
    // compared rather than expected to be 0.
    const int globalBefore = psPluginList().size();
    TPSHost host;
    host.initPlugins(t.path("one"));
    ASSERT_EQ(host.plugins().size(), 1);
    EXPECT_EQ(host.plugins().first().name, "F");
    EXPECT_EQ(psPluginList().size(), globalBefore);
}

TEST(Discovery, ModuleCodeNeverRuns)
{
    Tree t;
    const QString marker = t.dir.filePath("marker");
    // Set before the scan, so that an initialiser run by the scan would already know where to
    // leave its marker.
    qputenv("HALV_MARKER_FILE", marker.toLocal8Bit());
    t.elf("m/marker.8bf", {pipl(16000, PiPLBuilder::filter("MarkerMain", "Marker", "Velmora Labs"))},
          markerModule());
    QList<PSPluginInfo> list;
    PluginsReader reader;
    reader.addRootFolder(t.root());
    reader.readPlugins(list);
    ASSERT_EQ(list.size(), 1);
    // Has to be checked before the dlopen below, which creates the file.
    EXPECT_FALSE(QFile::exists(marker)) << "discovery ran the module's initialiser";

    // The marker does work: loading the module leaves it.
    void* h = dlopen(t.path("m/marker.8bf").toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_TRUE(QFile::exists(marker));
    dlclose(h);
    // The environment is shared by the whole process, so the variable is removed for the tests
    // that follow.
    qunsetenv("HALV_MARKER_FILE");
}

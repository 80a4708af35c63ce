// What the program's entry decides from its command line before any window:
// the mode, the instance key, and the text a later start hands over.
#include "commonapp/vmappdelegate.h"
#include "VelmoraLumetra/vmappentry.h"
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct ModeCase
{
    // Includes argument 0 but not the closing null pointer, which the test appends to its copy;
    // the argument count is therefore the size of this list.
    std::vector<const char*> argv;
    int mode;
};

TEST(AppEntry, ModeFromTheCommandLine)
{
    // One path after the program name gives an external editor, two give a standalone run. The
    // marker must match in full, letter case included: behind a folder or in small letters it
    // counts as an ordinary program name.
    const std::vector<ModeCase> cases = {
        {{"/opt/vl/VelmoraLumetra"}, VmAppDelegate::Standalone},
        {{"/opt/vl/VelmoraLumetra", "/p/a.jpg"}, VmAppDelegate::ExternalEditor},
        {{"/opt/vl/VelmoraLumetra", "/p/a.jpg", "/p/b.jpg"}, VmAppDelegate::Standalone},
        // The plug-in's marker is argument 0 exactly, whatever follows.
        {{"Velmora_Lumetra"}, VmAppDelegate::PhotoshopPlugin},
        {{"Velmora_Lumetra", "/p/a.jpg"}, VmAppDelegate::PhotoshopPlugin},
        {{"Velmora_Lumetra", "/p/a.jpg", "/p/b.jpg"}, VmAppDelegate::PhotoshopPlugin},
        {{"/opt/vl/Velmora_Lumetra", "/p/a.jpg"}, VmAppDelegate::ExternalEditor},
        {{"velmora_lumetra"}, VmAppDelegate::Standalone},
    };
    for (const ModeCase& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.argv)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        EXPECT_EQ(VmAppEntry::modeOf(int(c.argv.size()), argv.data()), c.mode) << c.argv[0] << " +" << c.argv.size() - 1;
    }
}

TEST(AppEntry, InstanceKeyIsTheHexMd5OfTheApplicationName)
{
    EXPECT_EQ(VmAppEntry::instanceKey(),
              QString(QCryptographicHash::hash("Velmora Lumetra", QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(VmAppEntry::instanceKey(), VmAppEntry::instanceKey().toLower());
    // An MD5 digest has 16 bytes, each written as two hex digits, which makes 32 characters.
    EXPECT_EQ(VmAppEntry::instanceKey().size(), 32);
}

TEST(AppEntry, ALaterStartSendsAbsolutePaths)
{
    const QString cwd = QDir::currentPath();
    struct Case
    {
        QStringList args;
        QString expected;
    };
    // The parts are joined by "|", with no trailing bar when there are no arguments. Relative
    // names are resolved against the current folder and cleaned, so "shots/../b.PNG" becomes cwd +
    // "/b.PNG" with its capitals kept, while the switch "--lightroom" passes through unchanged.
    const std::vector<Case> cases = {
        {{}, "/opt/vl/VelmoraLumetra"},
        {{"/p/a.jpg"}, "/opt/vl/VelmoraLumetra|/p/a.jpg"},
        {{"shots/../b.PNG"}, "/opt/vl/VelmoraLumetra|" + cwd + "/b.PNG"},
        {{"--lightroom", "c.tif"}, "/opt/vl/VelmoraLumetra|--lightroom|" + cwd + "/c.tif"},
        {{QString::fromUtf8("/p/Grüße 東京.jpg")}, QString::fromUtf8("/opt/vl/VelmoraLumetra|/p/Grüße 東京.jpg")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VmAppEntry::messageFor("/opt/vl/VelmoraLumetra", c.args).toStdString(), c.expected.toStdString());
}

} // namespace

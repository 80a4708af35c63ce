/*
 * Checks how resource descriptions are loaded from guid-named JSON files, cached and refused. The
 * fixture points the global tgrc folder at a temporary directory and restores the old one
 * afterwards; each test writes files there and asks getResourceInfo for them. Successful reads are
 * cached, so the tests use different guids and cannot be answered from one another's entries.
 */
#include "corvane/corvane.h"
#include "core/messagelog.h"
#include "corvane/tresource.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class ResourceInfo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The previous folder has to be read before it is overwritten, since TearDown puts this
        // value back for later tests.
        old = Corvane::tgrcFolder();
        // The folder is stored with a trailing separator.
        Corvane::setTgrcFolder(QDir::toNativeSeparators(dir.path() + "/"));
    }
    void TearDown() override { Corvane::setTgrcFolder(old); }
    void write(const QString& name, const QByteArray& text)
    {
        // WriteOnly truncates, so a second write replaces the old text. The file is closed when f
        // goes out of scope, which puts the text on disk before the caller reads it.
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QTemporaryDir dir;
    QString old;
};

TEST_F(ResourceInfo, ReadsAndCachesDescriptions)
{
    const QString good = "0b9a4c1e-6f1d-4e53-9c1a-2f3b4c5d6e7f";
    write(good + ".json", R"({"type":"LUT","size":{"width":3,"height":4},"name":"warm"})");
    const QVariantMap info = TResource::getResourceInfo(good);
    EXPECT_EQ(info.value("type").toString(), QString("LUT"));
    // The nested width and height object is recognised as a size by the JSON reader, so it arrives
    // as a QSizeF and not as a map.
    EXPECT_EQ(info.value("size").toSizeF(), QSizeF(3, 4));
    EXPECT_FALSE(info.contains("scrambled"));

    // A second call is served from the cache, even after the file changed.
    write(good + ".json", R"({"type":"changed"})");
    EXPECT_EQ(TResource::getResourceInfo(good), info);
}

TEST_F(ResourceInfo, MipmapsGetTheScrambledFlag)
{
    // Guids are accepted with or without braces and in either letter case; the file carries the
    // same spelling as the request.
    const QString plain = "{1a2b3c4d-0000-4000-8000-00000000000a}";
    const QString scrambled = "1A2B3C4D-0000-4000-8000-00000000000B";
    write(plain + ".json", R"({"type":"JPEGMipmaps","levels":3})");
    write(scrambled + ".json", R"({"type":"JPEGMipmaps","scrambled":true})");
    const QVariantMap a = TResource::getResourceInfo(plain);
    ASSERT_TRUE(a.contains("scrambled"));
    // The file has no such key, so the false is filled in on reading; a value present in the file
    // is kept, as the second resource shows.
    EXPECT_EQ(a.value("scrambled"), QVariant(false));
    EXPECT_EQ(a.value("levels").toDouble(), 3.0);
    EXPECT_EQ(TResource::getResourceInfo(scrambled).value("scrambled"), QVariant(true));
}

TEST_F(ResourceInfo, EmptyOrMissingGivesEmptyAndIsNotCached)
{
    const QString empty = "22222222-2222-2222-2222-222222222222";
    const QString missing = "33333333-3333-3333-3333-333333333333";
    write(empty + ".json", "");
    EXPECT_TRUE(TResource::getResourceInfo(empty).isEmpty());
    EXPECT_TRUE(TResource::getResourceInfo(missing).isEmpty());
    // Nothing was cached: once the files hold something, it is read.
    write(empty + ".json", R"({"type":"a"})");
    write(missing + ".json", R"({"type":"b"})");
    EXPECT_EQ(TResource::getResourceInfo(empty).value("type").toString(), QString("a"));
    EXPECT_EQ(TResource::getResourceInfo(missing).value("type").toString(), QString("b"));
}

TEST_F(ResourceInfo, RefusesAnythingButAGuid)
{
    // A file the refused names would reach if they were used as paths.
    write("x.json", R"({"type":"leak"})");
    QDir(dir.path()).mkdir("sub");
    write("sub/44444444-4444-4444-4444-444444444444.json", R"({"type":"leak"})");
    // Besides paths, the list holds near misses: an unclosed brace, a non-hex last digit, one
    // digit too many and a trailing newline.
    const char* refused[] = {"../x", "x", "", "sub/44444444-4444-4444-4444-444444444444",
                             "{44444444-4444-4444-4444-444444444444", "44444444-4444-4444-4444-44444444444g",
                             "44444444-4444-4444-4444-4444444444444", "/etc/passwd", "..\\x",
                             "44444444-4444-4444-4444-444444444444\n"};
    for (const char* g : refused) {
        QVariantMap info;
        int warnings = 0;
        {
            // The log lives in its own block, so it covers only this one call.
            vltest::MessageLog log;
            info = TResource::getResourceInfo(QString::fromLatin1(g));
            warnings = log.count(QtWarningMsg);
        }
        EXPECT_TRUE(info.isEmpty()) << g;
        EXPECT_EQ(warnings, 1) << g;
    }
}

}

// The core library's layering as its README states it: every source file sits
// in one group of the groups table, an include reaches the file's own group or
// a lower one unless the upward table names it, nothing includes the library
// entry (the last group), and no public header includes an internal one. The
// tables are read from the README itself, so the map and the tree cannot drift
// apart unnoticed. Around it, the tree's include rules: outside a library, its
// headers are named by the library's name, and no loop of units that include
// each other holds more than five.
#include "core/testpaths.h"
#include <algorithm>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The rows of the first Markdown table after the heading, header row left out,
// each as its cells.
QList<QStringList> tableAfter(const QString& markdown, const QString& heading)
{
    QList<QStringList> rows;
    const int at = markdown.indexOf(heading);
    if (at < 0)
        return rows;
    bool inTable = false, header = true;
    for (const QString& line : markdown.mid(at + heading.size()).split('\n')) {
        const QString t = line.trimmed();
        if (!t.startsWith('|')) {
            if (inTable)
                break;
            continue;
        }
        inTable = true;
        if (QRegularExpression("^[|\\-: ]+$").match(t).hasMatch())
            continue;
        QStringList cells = t.mid(1, t.size() - 2).split('|');
        for (QString& c : cells)
            c = c.trimmed();
        if (header)
            header = false;
        else
            rows.append(cells);
    }
    return rows;
}

QStringList codeSpans(const QString& text)
{
    QStringList out;
    auto it = QRegularExpression("`([^`]+)`").globalMatch(text);
    while (it.hasNext())
        out.append(it.next().captured(1));
    return out;
}

// A quoted include line; the first capture is the path as written.
const QRegularExpression& includeLine()
{
    static const QRegularExpression line("^\\s*#\\s*include\\s*\"([^\"]+)\"", QRegularExpression::MultilineOption);
    return line;
}

struct Include
{
    QString from; // a path below the library's folder
    QString written; // as the include line spells it
    QString to; // the file it resolves to
};

// The layering of one library folder, as its README states it and its files are.
class Layers
{
public:
    explicit Layers(const QString& folder) : m_folder(QDir(folder).absolutePath())
    {
        const QString readme = readText(m_folder + "/README.md");
        for (const QStringList& row : tableAfter(readme, "## Groups, lowest first"))
            if (row.size() >= 2)
                m_groups.append({row[0], codeSpans(row[1])});
        for (const QStringList& row : tableAfter(readme, "## Upward includes"))
            if (row.size() >= 2)
                for (const QString& from : codeSpans(row[0]))
                    for (const QString& to : codeSpans(row[1]))
                        m_upward.insert(from + " -> " + to);
        QDirIterator it(m_folder, {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = QDir(m_folder).relativeFilePath(it.next());
            // Shaders and the host tools beside an area are not library sources.
            if (!path.startsWith("glshaders/") && !path.contains("/tools/"))
                m_files.append(path);
        }
        m_files.sort();
        m_includes = readIncludes();
    }

    int groupCount() const { return m_groups.size(); }
    int upwardCount() const { return m_upward.size(); }
    QString groupName(int group) const { return m_groups.value(group).name; }

    // The group of a file (a path below the folder), -1 when the table places
    // it nowhere. A folder entry ("imageio/") takes everything below it, the
    // deepest folder winning; "name*" takes top-level files whose name starts
    // so; "name" a top-level file of that name with any extension.
    int groupOf(const QString& path) const
    {
        int best = -1, bestDepth = -1;
        const bool topLevel = !path.contains('/');
        const QString stem = QFileInfo(path).completeBaseName();
        for (int g = 0; g < m_groups.size(); ++g) {
            for (const QString& entry : m_groups[g].entries) {
                int depth = -1;
                if (entry.endsWith('/'))
                    depth = path.startsWith(entry) ? int(entry.size()) : -1;
                else if (!topLevel)
                    continue;
                else if (entry.endsWith('*'))
                    depth = stem.startsWith(entry.chopped(1)) ? 0 : -1;
                else if (entry == stem || entry == path)
                    depth = 1000;
                if (depth > bestDepth) {
                    best = g;
                    bestDepth = depth;
                }
            }
        }
        return best;
    }

    QStringList unplaced() const
    {
        QStringList out;
        for (const QString& f : m_files)
            if (groupOf(f) < 0)
                out.append(f);
        return out;
    }

    // Every include of a header of this folder: by path from the folder, or
    // beside the including file.
    QList<Include> readIncludes() const
    {
        QList<Include> out;
        for (const QString& f : m_files) {
            auto it = includeLine().globalMatch(readText(m_folder + '/' + f));
            while (it.hasNext()) {
                const QString written = it.next().captured(1);
                for (const QString& candidate :
                     {QDir::cleanPath(written), QDir::cleanPath(QFileInfo(f).path() + '/' + written)}) {
                    if (QFileInfo::exists(m_folder + '/' + candidate)) {
                        out.append({f, written, candidate});
                        break;
                    }
                }
            }
        }
        return out;
    }

    bool upwardAllowed(const Include& inc) const
    {
        return m_upward.contains(inc.from + " -> " + inc.written) || m_upward.contains(inc.from + " -> " + inc.to);
    }

    // Includes that reach a higher group and that the upward table does not name.
    QStringList unlistedUpward() const
    {
        QStringList out;
        for (const Include& inc : m_includes) {
            const int from = groupOf(inc.from), to = groupOf(inc.to);
            if (from >= 0 && to > from && !upwardAllowed(inc))
                out.append(QString("%1 (%2) -> %3 (%4)").arg(inc.from, groupName(from), inc.to, groupName(to)));
        }
        return out;
    }

    // Rows of the upward table that name no include of the tree.
    QStringList staleUpwardRows() const
    {
        QSet<QString> seen;
        for (const Include& inc : m_includes) {
            seen.insert(inc.from + " -> " + inc.written);
            seen.insert(inc.from + " -> " + inc.to);
        }
        QStringList out;
        for (const QString& row : m_upward)
            if (!seen.contains(row))
                out.append(row);
        out.sort();
        return out;
    }

    // Includes of the library entry (the last group) from a file of another
    // group: the entry's start fills what the lower layers read, so none of
    // them reaches up to it.
    QStringList entryIncludes() const
    {
        QStringList out;
        const int entry = m_groups.size() - 1;
        for (const Include& inc : m_includes)
            if (groupOf(inc.to) == entry && groupOf(inc.from) != entry)
                out.append(inc.from + " -> " + inc.to);
        return out;
    }

    // Public headers (not in platform/, not named *_p.h) that include an
    // internal one.
    QStringList internalsInPublicHeaders() const
    {
        const auto internal = [](const QString& path) {
            return path.startsWith("platform/") || path.endsWith("_p.h");
        };
        QStringList out;
        for (const Include& inc : m_includes)
            if (inc.from.endsWith(".h") && !internal(inc.from) && internal(inc.to))
                out.append(inc.from + " -> " + inc.to);
        return out;
    }

private:
    struct Group
    {
        QString name;
        QStringList entries;
    };
    QString m_folder;
    QList<Group> m_groups;
    QSet<QString> m_upward;
    QStringList m_files;
    QList<Include> m_includes;
};

QString listed(const QStringList& items)
{
    return items.isEmpty() ? QString() : "\n  " + items.join("\n  ");
}

// The folders at the top of a tree that hold no library: tests, their
// support, benchmarks, fuzz harnesses, and implibs/, whose folders are libraries.
const QStringList& notLibraries()
{
    static const QStringList names = {"tests", "testsupport", "bench", "fuzz", "implibs"};
    return names;
}

// The libraries of a source tree: each folder at its top, or in implibs/, that
// builds with a CMakeLists.txt of its own. Outside it, a library's headers are
// named by the folder's name ("corvane/tsmat.h", "seldrin/gladjust.h").
QStringList libraryFolders(const QString& root)
{
    QStringList out;
    for (const QString& parent : {QString(), QStringLiteral("implibs/")}) {
        const QDir dir(root + '/' + parent);
        for (const QString& folder : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (parent.isEmpty() && (notLibraries().contains(folder) || folder.startsWith("build")))
                continue;
            if (QFileInfo::exists(dir.filePath(folder + "/CMakeLists.txt")))
                out.append(parent + folder);
        }
    }
    out.sort();
    return out;
}

// Includes outside a library that reach one of its headers without naming the
// library ("teffect.h" where "corvane/teffect.h" is meant). Corvane's folder
// stays on its users' include path for its own headers' sake, and a program
// may add another library's folder, so the compiler accepts such a line; this
// finds it. An include counts as a library's only when no nearer root has the
// file: the including file's folder, its own library's folder (the top folder,
// or implibs/<name>/) and, for tests, benchmarks and fuzz harnesses, the test
// support's folder.
QStringList unnamedLibraryIncludes(const QString& root)
{
    const QDir top(root);
    const QStringList libraries = libraryFolders(root);
    QStringList out;
    for (const QString& folder : top.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (folder.startsWith("build") || folder.startsWith('.'))
            continue;
        QDirIterator it(top.filePath(folder), {"*.h", "*.hpp", "*.cpp", "*.c"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = top.relativeFilePath(it.next());
            const QStringList parts = path.split('/');
            const QString own = parts[0] == "implibs" && parts.size() > 2 ? parts[0] + '/' + parts[1] : parts[0];
            QStringList nearer = {QFileInfo(path).path(), own};
            if (QStringList{"tests", "testsupport", "bench", "fuzz"}.contains(parts[0]))
                nearer.append("testsupport");
            const auto nearerHas = [&](const QString& written) {
                return std::any_of(nearer.begin(), nearer.end(), [&](const QString& r) {
                    return QFileInfo::exists(top.filePath(r + '/' + written));
                });
            };
            auto inc = includeLine().globalMatch(readText(top.filePath(path)));
            while (inc.hasNext()) {
                const QString written = inc.next().captured(1);
                const bool unnamed = std::any_of(libraries.begin(), libraries.end(), [&](const QString& library) {
                    return library != own && !written.startsWith(QFileInfo(library).fileName() + '/') &&
                           QFileInfo::exists(top.filePath(library + '/' + written));
                });
                if (unnamed && !nearerHas(written))
                    out.append(path + " -> " + written);
            }
        }
    }
    out.sort();
    return out;
}

// Test-support areas that take a library's name (case aside): headers are
// included by area, and "seldrin/..." would read as the library's own.
QStringList areasNamedAsLibraries(const QString& root)
{
    QStringList names;
    for (const QString& library : libraryFolders(root))
        names.append(QFileInfo(library).fileName().toLower());
    QStringList out;
    for (const QString& area : QDir(root + "/testsupport").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (names.contains(area.toLower()))
            out.append(area);
    return out;
}

} // namespace

// The checks below pass on an empty table too: the README must still have both.
TEST(CorvaneLayers, TheReadmeHasItsTables)
{
    const Layers layers(vltest::sourceDir() + "/corvane");
    EXPECT_GE(layers.groupCount(), 10);
    EXPECT_EQ(layers.groupName(0), "export macro");
    EXPECT_GE(layers.upwardCount(), 5);
}

TEST(CorvaneLayers, EveryFileIsInAGroup)
{
    const Layers layers(vltest::sourceDir() + "/corvane");
    const QStringList unplaced = layers.unplaced();
    EXPECT_TRUE(unplaced.isEmpty()) << "files the README's groups table places nowhere:"
                                    << listed(unplaced).toStdString();
}

TEST(CorvaneLayers, EveryUpwardIncludeIsNamedWithItsReason)
{
    const Layers layers(vltest::sourceDir() + "/corvane");
    const QStringList upward = layers.unlistedUpward();
    EXPECT_TRUE(upward.isEmpty()) << "includes into a higher group that the README's upward table does not name:"
                                  << listed(upward).toStdString();
    const QStringList stale = layers.staleUpwardRows();
    EXPECT_TRUE(stale.isEmpty()) << "upward table rows that name no include:" << listed(stale).toStdString();
}

TEST(CorvaneLayers, NothingIncludesTheLibraryEntry)
{
    const Layers layers(vltest::sourceDir() + "/corvane");
    EXPECT_EQ(layers.groupName(layers.groupCount() - 1), "library entry");
    const QStringList found = layers.entryIncludes();
    EXPECT_TRUE(found.isEmpty()) << "files below the library entry that include it:" << listed(found).toStdString();
}

TEST(CorvaneLayers, NoPublicHeaderIncludesAnInternalOne)
{
    const Layers layers(vltest::sourceDir() + "/corvane");
    const QStringList found = layers.internalsInPublicHeaders();
    EXPECT_TRUE(found.isEmpty()) << "public headers that include platform/ or a *_p.h header:"
                                 << listed(found).toStdString();
}

TEST(CorvaneLayers, EveryLibrarysUsersNameItsHeadersByTheLibrary)
{
    const QStringList libraries = libraryFolders(vltest::sourceDir());
    EXPECT_TRUE(libraries.contains("corvane") && libraries.contains("implibs/seldrin") && libraries.contains("Brevio"))
        << libraries.join(' ').toStdString();
    const QStringList found = unnamedLibraryIncludes(vltest::sourceDir());
    EXPECT_TRUE(found.isEmpty()) << "includes of a library's headers without the library's name:"
                                 << listed(found).toStdString();
}

TEST(CorvaneLayers, NoTestSupportAreaTakesALibrarysName)
{
    const QStringList found = areasNamedAsLibraries(vltest::sourceDir());
    EXPECT_TRUE(found.isEmpty()) << "test-support areas named as a library:" << listed(found).toStdString();
}

// The exit status of the script that counts loops of units (a header with its
// source) including each other, asked to fail above five units; its report
// goes to output.
int includeLoopsCheck(const QString& root, QString* output)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("python3"), {vltest::sourceDir() + "/scripts/includeloops.py", root,
                                             QStringLiteral("--units"), QStringLiteral("5")});
    if (!script.waitForFinished(120000) || script.exitStatus() != QProcess::NormalExit)
        return -1;
    *output = QString::fromUtf8(script.readAll());
    return script.exitCode();
}

TEST(CorvaneLayers, NoLoopOfIncludesHoldsMoreThanFiveUnits)
{
    QString report;
    EXPECT_EQ(includeLoopsCheck(vltest::sourceDir(), &report), 0) << report.toStdString();

    // Six units, each source including the next one's header, the last the first's.
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int i = 0; i < 6; ++i) {
        const QString unit = QStringLiteral("%1/lib/u%2").arg(dir.path()).arg(i);
        ASSERT_TRUE(QDir().mkpath(dir.path() + "/lib"));
        ASSERT_TRUE(vltest::writeFile(unit + ".h", "#pragma once\n"));
        ASSERT_TRUE(vltest::writeFile(unit + ".cpp", QStringLiteral("#include \"u%1.h\"\n#include \"u%2.h\"\n")
                                                         .arg(i)
                                                         .arg((i + 1) % 6)
                                                         .toUtf8()));
    }
    EXPECT_EQ(includeLoopsCheck(dir.path(), &report), 1) << report.toStdString();
    EXPECT_TRUE(report.startsWith("1 loops, largest 6 units")) << report.toStdString();
}

// The checks on a small library: they find what the real tree must not have.
TEST(CorvaneLayers, TheChecksFindEachFault)
{
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir().mkpath(root + "/low") && QDir().mkpath(root + "/platform"));
    const auto write = [&](const QString& name, const QByteArray& text) {
        ASSERT_TRUE(vltest::writeFile(root + '/' + name, text)) << name.toStdString();
    };
    write("README.md", "# L\n\n## Groups, lowest first\n\n| group | files | rests on |\n|---|---|---|\n"
                       "| platform | `platform/` | nothing |\n| low | `low/`, `base*` | platform |\n"
                       "| high | `top`, `mid.h` | low |\n\n## Upward includes and why\n\n"
                       "| from | to | why |\n|---|---|---|\n| `basex.cpp` | `top.h` | a reason |\n"
                       "| `base.cpp` | `gone.h` | a row left behind |\n");
    write("platform/os.h", "#pragma once\n");
    write("low/a.h", "#pragma once\n#include \"b_p.h\"\n#include <vector>\n");
    write("low/b_p.h", "#pragma once\n");
    write("base.cpp", "#include \"low/a.h\"\n#include \"top.h\"\n");
    write("basex.cpp", "#include \"top.h\"\n");
    write("top.h", "#pragma once\n#include \"platform/os.h\"\n");
    write("mid.h", "#pragma once\n");
    write("stray.cpp", "#include \"mid.h\"\n");

    const Layers layers(root);
    EXPECT_EQ(layers.groupOf("low/a.h"), 1);
    EXPECT_EQ(layers.groupOf("basex.cpp"), 1);
    EXPECT_EQ(layers.groupOf("mid.h"), 2);
    EXPECT_EQ(layers.unplaced(), QStringList{"stray.cpp"});
    EXPECT_EQ(layers.unlistedUpward(), QStringList{"base.cpp (low) -> top.h (high)"});
    EXPECT_EQ(layers.staleUpwardRows(), QStringList{"base.cpp -> gone.h"});
    EXPECT_EQ(layers.internalsInPublicHeaders(), (QStringList{"low/a.h -> low/b_p.h", "top.h -> platform/os.h"}));
    EXPECT_EQ(layers.entryIncludes(), (QStringList{"base.cpp -> top.h", "basex.cpp -> top.h", "stray.cpp -> mid.h"}));

    // Users around the libraries: a bare include is a library's only when no
    // nearer root has the file. lib/ and implibs/net/ build as libraries; app/
    // and the test folders do not.
    const QTemporaryDir users;
    ASSERT_TRUE(users.isValid());
    const auto put = [&](const QString& name, const QByteArray& text) {
        const QString path = users.path() + '/' + name;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()) && vltest::writeFile(path, text)) << name.toStdString();
    };
    put("lib/CMakeLists.txt", "");
    put("lib/top.h", "#pragma once\n");
    put("lib/low/a.h", "#pragma once\n");
    put("implibs/net/CMakeLists.txt", "");
    put("implibs/net/net.h", "#pragma once\n");
    put("tests/CMakeLists.txt", "");
    put("app/main.cpp", "#include \"lib/top.h\"\n#include \"top.h\"\n#include \"own.h\"\n#include \"net.h\"\n"
                        "#include \"net/net.h\"\n");
    put("app/own.h", "#pragma once\n");
    put("app/sub/view.cpp", "#include \"low/a.h\"\n#include \"lib/low/a.h\"\n");
    put("app/low/a.h", "#pragma once\n"); // the app's own low/a.h: not the library's
    put("implibs/net/x/y.cpp", "#include \"low/a.h\"\n");
    put("tests/t/test.cpp", "#include \"top.h\"\n#include \"low/a.h\"\n");
    put("testsupport/low/a.h", "#pragma once\n");
    put("testsupport/Net/netref.h", "#pragma once\n");
    put("build/gen.cpp", "#include \"top.h\"\n");
    EXPECT_EQ(libraryFolders(users.path()), (QStringList{"implibs/net", "lib"}));
    EXPECT_EQ(areasNamedAsLibraries(users.path()), QStringList{"Net"});
    EXPECT_EQ(unnamedLibraryIncludes(users.path()).join(", ").toStdString(),
              "app/main.cpp -> net.h, app/main.cpp -> top.h, implibs/net/x/y.cpp -> low/a.h, tests/t/test.cpp -> top.h");
}

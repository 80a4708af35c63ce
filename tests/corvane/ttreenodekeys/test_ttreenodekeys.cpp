// The layer tree's keys are each spelled in one class's files: a key that
// crosses from the class defining it to a worker, a derived class or the
// effect's worker is a row of TTREENODE_KEYS (corvane/ttreenodekeys.h) and is
// read as TreeKey::<name>, so a misspelled key does not compile instead of
// reading as a default. The sources are read as they are: a second spelling
// in the tree's files or in a class that uses the tree fails here.
#include "core/testpaths.h"
#include "corvane/ttreenodekeys.h"
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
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

// The string literals of C++ source text that have the form of a name, in
// order. Comments, character literals and raw strings are read past, so a
// quote inside them starts nothing.
QStringList nameLiterals(const QString& text)
{
    static const QRegularExpression name("^[A-Za-z_][A-Za-z0-9_]*$");
    QStringList out;
    const int n = text.size();
    int i = 0;
    while (i < n) {
        const QStringRef two = text.midRef(i, 2);
        if (two == QLatin1String("//")) {
            i = text.indexOf('\n', i);
        } else if (two == QLatin1String("/*")) {
            i = text.indexOf(QLatin1String("*/"), i + 2);
            i = i < 0 ? -1 : i + 2;
        } else if (text[i] == 'R' && text.midRef(i + 1, 1) == QLatin1String("\"") &&
                   (i == 0 || !(text[i - 1].isLetterOrNumber() || text[i - 1] == '_'))) {
            const int open = text.indexOf('(', i + 2);
            if (open < 0)
                break;
            const QString close = ')' + text.mid(i + 2, open - i - 2) + '"';
            i = text.indexOf(close, open + 1);
            i = i < 0 ? -1 : i + close.size();
        } else if (text[i] == '"' || text[i] == '\'') {
            const QChar quote = text[i];
            int j = i + 1;
            while (j < n && text[j] != quote)
                j += text[j] == '\\' ? 2 : 1;
            const QString literal = text.mid(i + 1, j - i - 1);
            if (quote == '"' && name.match(literal).hasMatch())
                out.append(literal);
            i = j + 1;
        } else {
            ++i;
        }
        if (i < 0)
            break;
    }
    return out;
}

// The key table's rows as the library has them.
QStringList tableKeys()
{
    QStringList keys;
#define TREE_KEY_ROW(key) keys.append(TreeKey::key);
    TTREENODE_KEYS(TREE_KEY_ROW)
#undef TREE_KEY_ROW
    return keys;
}

// The sources of the libraries and programs below root, as paths below it:
// tests, test support, benchmarks, fuzz harnesses and build folders left out.
QStringList sourceFiles(const QString& root)
{
    const QStringList outside = {"tests", "testsupport", "bench", "fuzz", "scripts", "cmake"};
    QStringList files;
    const QDir top(root);
    for (const QString& folder : top.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (outside.contains(folder) || folder.startsWith("build") || folder.startsWith('.'))
            continue;
        QDirIterator it(top.filePath(folder), {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(top.relativeFilePath(it.next()));
    }
    files.sort();
    return files;
}

QString stem(const QString& path)
{
    return path.left(path.lastIndexOf('.'));
}

// The class a file belongs to: its path without the extension, or for a
// source that extends the name of a header beside it (teffectworkerlayers.cpp
// beside teffectworker.h) that header's, the longest such name.
QString classOf(const QString& path, const QSet<QString>& headers)
{
    const QString own = stem(path);
    if (headers.contains(own))
        return own;
    QString best = own;
    for (const QString& h : headers)
        if (h.size() < own.size() && own.startsWith(h) && !own.midRef(h.size()).contains('/') &&
            (best == own || h.size() > best.size()))
            best = h;
    return best;
}

struct KeyScan
{
    int treeFiles = 0;
    int keys = 0;
    QSet<QString> classes; // the classes whose files were read
    QStringList crossing; // "key: class, class, ...", a key spelled in more than one class's files
};

// The layer tree's keys are the name-like string literals of its files
// (corvane/ttreenode*) and the rows of its key table; their spellings are
// counted in those files and in every file of a class that includes a
// layer-tree header. A table row counts as a spelling in the table's file.
KeyScan scanKeys(const QString& root, const QStringList& rows)
{
    static const QRegularExpression treeFile("^corvane/ttreenode[^/]*\\.(h|cpp)$");
    static const QRegularExpression treeInclude("^\\s*#\\s*include\\s*\"(corvane/)?ttreenode[^\"/]*\\.h\"",
                                                QRegularExpression::MultilineOption);
    const QString table = "corvane/ttreenodekeys";
    const QStringList files = sourceFiles(root);
    QSet<QString> headers;
    for (const QString& f : files)
        if (f.endsWith(".h"))
            headers.insert(stem(f));

    KeyScan scan;
    QMap<QString, QString> texts;
    QSet<QString> keys, users;
    for (const QString& f : files) {
        const QString text = readText(root + '/' + f);
        texts.insert(f, text);
        if (treeFile.match(f).hasMatch()) {
            ++scan.treeFiles;
            users.insert(classOf(f, headers));
            for (const QString& k : nameLiterals(text))
                keys.insert(k);
        }
        if (treeInclude.match(text).hasMatch())
            users.insert(classOf(f, headers));
    }
    for (const QString& k : rows)
        keys.insert(k);
    scan.keys = keys.size();

    QMap<QString, QSet<QString>> spelledIn;
    for (const QString& k : rows)
        spelledIn[k].insert(table);
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        const QString cls = classOf(it.key(), headers);
        if (!users.contains(cls))
            continue;
        scan.classes.insert(cls);
        for (const QString& literal : nameLiterals(it.value()))
            if (keys.contains(literal))
                spelledIn[literal].insert(cls);
    }
    for (auto it = spelledIn.cbegin(); it != spelledIn.cend(); ++it) {
        if (it.value().size() < 2)
            continue;
        QStringList classes = it.value().values();
        classes.sort();
        scan.crossing.append(it.key() + ": " + classes.join(", "));
    }
    return scan;
}

} // namespace

TEST(TreeKeys, NoKeyIsSpelledInTwoClassesFiles)
{
    const QStringList rows = tableKeys();
    const KeyScan scan = scanKeys(vltest::sourceDir(), rows);
    // The scan reaches the tree, its table and the effect's worker, so an
    // empty result means something.
    EXPECT_GE(scan.treeFiles, 15);
    EXPECT_GE(rows.size(), 20);
    EXPECT_GE(scan.keys, 50);
    EXPECT_TRUE(scan.classes.contains("corvane/teffectworker"));
    EXPECT_TRUE(scan.crossing.isEmpty())
        << "layer-tree keys spelled in more than one class's files (make each a row of "
           "TTREENODE_KEYS in corvane/ttreenodekeys.h and read it as TreeKey::<name>):\n  "
        << scan.crossing.join("\n  ").toStdString();
}

// The scan on a small tree: it finds each second spelling the real tree must
// not have, and nothing else.
TEST(TreeKeys, TheScanFindsEachSecondSpelling)
{
    EXPECT_EQ(nameLiterals("a(\"x\"); b('\"'); c(\"two words\", \"y\"); // \"z\"\n/* \"w\" */ R\"(\")\" \"v\""),
              (QStringList{"x", "y", "v"}));

    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto put = [&](const QString& name, const QByteArray& text) {
        const QString path = dir.path() + '/' + name;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()) && vltest::writeFile(path, text)) << name.toStdString();
    };
    put("corvane/ttreenode.h", "#pragma once\nQString a() { return p(\"inputType\") + p(\"text\"); }\n"
                               "// \"gone\" is a word of a comment\n");
    // The node's own files may spell its key twice; its worker may not.
    put("corvane/ttreenode.cpp", "#include \"ttreenode.h\"\nvoid b() { p(\"inputType\"); p(\"enabled\"); }\n");
    put("corvane/ttreenodeworker.h", "#pragma once\n");
    put("corvane/ttreenodeworker.cpp", "#include \"ttreenodeworker.h\"\nvoid c() { p(\"inputType\"); }\n"
                                       "void d() { p(TreeKey::relScale); p(\"opacity\"); }\n");
    // A source extending a header's name is that header's class, which uses the tree.
    put("corvane/teffectworker.h", "#pragma once\n#include \"ttreenode.h\"\n");
    put("corvane/teffectworkerlayers.cpp", "#include \"teffectworker.h\"\nvoid e() { p(\"text\"); }\n");
    // A class that does not use the tree may spell the same word; a comment never counts.
    put("corvane/glthing.cpp", "void f() { uniform(\"text\"); uniform(\"opacity\"); }\n");
    put("corvane/other.cpp", "#include \"ttreenode.h\"\n// \"inputType\"\nvoid g() { p(\"gone\"); }\n");
    put("Brevio/plugin.cpp", "#include \"corvane/ttreenode.h\"\nauto r = R\"(\")\"; auto s = \"enabled\";\n");
    put("tests/corvane/t/test.cpp", "#include \"corvane/ttreenode.h\"\nauto t = \"inputType\";\n");
    put("build/gen.cpp", "#include \"corvane/ttreenode.h\"\nauto u = \"inputType\";\n");

    // The table's rows count as spelled in the table's file.
    const KeyScan scan = scanKeys(dir.path(), {"opacity", "relScale"});
    EXPECT_EQ(scan.treeFiles, 4);
    EXPECT_EQ(scan.crossing.join(" | ").toStdString(),
              "enabled: Brevio/plugin, corvane/ttreenode | "
              "inputType: corvane/ttreenode, corvane/ttreenodeworker | "
              "opacity: corvane/ttreenodekeys, corvane/ttreenodeworker | "
              "text: corvane/teffectworker, corvane/ttreenode");
}

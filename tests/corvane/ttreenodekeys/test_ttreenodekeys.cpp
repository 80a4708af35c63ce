// The layer tree's keys, and every effect's parameter and state keys, are
// each spelled in one class's files: a key that crosses from the class
// defining it to a worker, a derived class or a helper is a row of
// TTREENODE_KEYS (corvane/ttreenodekeys.h) or EFFECT_KEYS
// (corvane/effectkeys.h) and is read as TreeKey::<name> or EffectKey::<name>,
// so a misspelled key does not compile instead of reading as a default. The
// sources are read as they are: a second spelling fails here.
#include "core/testpaths.h"
#include "corvane/effectkeys.h"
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

// The key tables' rows as the library has them.
QStringList tableKeys()
{
    QStringList keys;
#define TREE_KEY_ROW(key) keys.append(TreeKey::key);
    TTREENODE_KEYS(TREE_KEY_ROW)
#undef TREE_KEY_ROW
    return keys;
}

QStringList effectTableKeys()
{
    QStringList keys;
#define EFFECT_KEY_ROW(key) keys.append(EffectKey::key);
    EFFECT_KEYS(EFFECT_KEY_ROW)
#undef EFFECT_KEY_ROW
    return keys;
}

// The literal of a key where code hands one over, possibly in QStringLiteral or
// QLatin1String: group 1 the text, or group 2 a constant's name (kName).
const QString kKeyArgument = QStringLiteral(
    "\\(\\s*(?:(?:QStringLiteral|QLatin1String)\\s*\\(\\s*)?(?:\"([A-Za-z_][A-Za-z0-9_]*)\"|(k[A-Z][A-Za-z0-9_]*))");

// The keys an effect's (or a node's) source hands to the parameter and state
// accessors: as a literal, or as a constant of the file defined by one.
QSet<QString> parameterKeys(const QString& text)
{
    static const QRegularExpression accessor(
        "\\b(?:defineParam|setDefaultParamValue|paramValue|setParamValue|setParamAndNotify|isParamKey|"
        "isPmValueChanged|isPmDefaultValue|stateValueMap|uid|setUid|"
        "(?:m_stateData|stateData\\(\\)|params\\(\\))\\s*\\.\\s*(?:value|insert|contains|take|remove))"
        "\\s*(?:<[^<>();]*>)?\\s*" + kKeyArgument);
    static const QRegularExpression constant(
        "\\b(k[A-Z][A-Za-z0-9_]*)\\s*=\\s*(?:QStringLiteral\\s*\\(\\s*)?\"([A-Za-z_][A-Za-z0-9_]*)\"");
    QMap<QString, QString> constants;
    for (auto it = constant.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        constants.insert(m.captured(1), m.captured(2));
    }
    QSet<QString> keys;
    for (auto it = accessor.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString key = m.captured(1).isEmpty() ? constants.value(m.captured(2)) : m.captured(1);
        if (!key.isEmpty())
            keys.insert(key);
    }
    return keys;
}

// The literals a source uses as keys of a map: handed to a map's or an
// effect's accessor, or defining a constant. A GL uniform's or a blend mode's
// name is a word, not a key.
QStringList keyLiterals(const QString& text)
{
    static const QRegularExpression use(
        "(?:\\b(?:value|insert|contains|take|remove|property|setProperty|defineParam|setDefaultParamValue|"
        "paramValue|setParamValue|setParamAndNotify|isParamKey|isPmValueChanged|isPmDefaultValue|stateValueMap)"
        "\\s*(?:<[^<>();]*>)?\\s*\\(\\s*|\\[\\s*|\\bk[A-Z][A-Za-z0-9_]*\\s*=\\s*)" + QString(kKeyArgument).mid(5));
    QStringList out;
    for (auto it = use.globalMatch(text); it.hasNext();) {
        const QString key = it.next().captured(1);
        if (!key.isEmpty())
            out.append(key);
    }
    return out;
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

// What one scan reads: the files whose classes define the keys, the include
// that makes a class a user of them, the table's file, whether every
// name-like literal of those files is a key (the tree's) or only those handed
// to the parameter and state accessors (the effects'), and whether the rest
// of Corvane counts too, where it uses a literal as a key.
struct ScanRule
{
    QRegularExpression keyFile;
    QRegularExpression userInclude;
    QString table;
    bool everyLiteral;
    bool wholeLibrary;
};

// The layer tree's keys are the name-like string literals of its files
// (corvane/ttreenode*) and the rows of its key table; their spellings are
// counted in those files and in every file of a class that includes a
// layer-tree header. A table row counts as a spelling in the table's file.
const ScanRule& treeRule()
{
    static const ScanRule rule{
        QRegularExpression("^corvane/ttreenode[^/]*\\.(h|cpp)$"),
        QRegularExpression("^\\s*#\\s*include\\s*\"(corvane/)?ttreenode[^\"/]*\\.h\"",
                           QRegularExpression::MultilineOption),
        "corvane/ttreenodekeys", true, false};
    return rule;
}

// Every effect's parameter and state keys: those the effects' and the tree's
// files (corvane/te*, corvane/ttreenode*) hand to the parameter and state
// accessors, and the rows of the effects' table. Counted as spelled in every
// file of Corvane and of the classes outside it that include an effect's
// header or a key table: any literal in the effects' classes and in those,
// a literal used as a key (a map's or an effect's accessor, a constant) in
// the rest of Corvane.
const ScanRule& effectRule()
{
    static const ScanRule rule{
        QRegularExpression("^corvane/(te|ttreenode)[^/]*\\.(h|cpp)$"),
        QRegularExpression(
            "^\\s*#\\s*include\\s*\"(corvane/)?(te[^\"/]*|ttreenode[^\"/]*|effectkeys|effectrequestkeys)\\.h\"",
            QRegularExpression::MultilineOption),
        "corvane/effectkeys", false, true};
    return rule;
}

KeyScan scanKeys(const QString& root, const QStringList& rows, const ScanRule& rule)
{
    const QStringList files = sourceFiles(root);
    QSet<QString> headers;
    for (const QString& f : files)
        if (f.endsWith(".h"))
            headers.insert(stem(f));

    KeyScan scan;
    QMap<QString, QString> texts;
    QSet<QString> keys(rows.cbegin(), rows.cend()), users;
    for (const QString& f : files) {
        const QString text = readText(root + '/' + f);
        texts.insert(f, text);
        if (rule.keyFile.match(f).hasMatch()) {
            ++scan.treeFiles;
            users.insert(classOf(f, headers));
            if (rule.everyLiteral) {
                for (const QString& k : nameLiterals(text))
                    keys.insert(k);
            } else {
                keys.unite(parameterKeys(text));
            }
        }
        if (rule.userInclude.match(text).hasMatch())
            users.insert(classOf(f, headers));
    }
    scan.keys = keys.size();

    QMap<QString, QSet<QString>> spelledIn;
    for (const QString& k : rows)
        spelledIn[k].insert(rule.table);
    for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
        const QString cls = classOf(it.key(), headers);
        const bool user = users.contains(cls);
        if (!user && !(rule.wholeLibrary && it.key().startsWith("corvane/")))
            continue;
        scan.classes.insert(cls);
        for (const QString& literal : user ? nameLiterals(it.value()) : keyLiterals(it.value()))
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
    const KeyScan scan = scanKeys(vltest::sourceDir(), rows, treeRule());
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
    const KeyScan scan = scanKeys(dir.path(), {"opacity", "relScale"}, treeRule());
    EXPECT_EQ(scan.treeFiles, 4);
    EXPECT_EQ(scan.crossing.join(" | ").toStdString(),
              "enabled: Brevio/plugin, corvane/ttreenode | "
              "inputType: corvane/ttreenode, corvane/ttreenodeworker | "
              "opacity: corvane/ttreenodekeys, corvane/ttreenodeworker | "
              "text: corvane/teffectworker, corvane/ttreenode");
}

// Every effect's parameter and state keys over all of Corvane: the photo
// project's keys that its worker and the crop and correction helpers read,
// the region effects', the nodes' own.
TEST(EffectKeys, NoParameterKeyIsSpelledInTwoClassesFiles)
{
    const QStringList rows = effectTableKeys();
    const KeyScan scan = scanKeys(vltest::sourceDir(), rows, effectRule());
    // The scan reaches the effects, the crop helper and a plug-in's worker,
    // so an empty result means something.
    EXPECT_GE(scan.treeFiles, 40);
    EXPECT_GE(rows.size(), 17);
    EXPECT_GE(scan.keys, 50);
    for (const char* cls : {"corvane/teffectprojectworker", "corvane/cvutils", "corvane/glimfilters/glblendmode",
                            "Brevio/brevioworker"})
        EXPECT_TRUE(scan.classes.contains(cls)) << cls;
    EXPECT_TRUE(scan.crossing.isEmpty())
        << "parameter or state keys spelled in more than one class's files (make each a row of "
           "EFFECT_KEYS in corvane/effectkeys.h and read it as EffectKey::<name>):\n  "
        << scan.crossing.join("\n  ").toStdString();
}

// The effects' scan on a small tree: a key handed to an accessor, as a
// literal or a constant, is found in a second class; a word that is no key
// (a uniform, a list of names) is not.
TEST(EffectKeys, TheScanFindsEachSecondSpelling)
{
    EXPECT_EQ(parameterKeys("const QString kA = QStringLiteral(\"alpha\");\nvoid f() { defineParam(kA, 1); "
                            "paramValue<float>(QStringLiteral(\"beta\")); m_stateData.value(\"gamma\"); "
                            "other(\"delta\"); setUid(kB, 2); }"),
              (QSet<QString>{"alpha", "beta", "gamma"}));

    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto put = [&](const QString& name, const QByteArray& text) {
        const QString path = dir.path() + '/' + name;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()) && vltest::writeFile(path, text)) << name.toStdString();
    };
    put("corvane/teffectthing.h", "#pragma once\nfloat a() { return paramValue<float>(QStringLiteral(\"crop\")); }\n");
    put("corvane/teffectthing.cpp", "#include \"teffectthing.h\"\nconst QString kTool = QStringLiteral(\"tool\");\n"
                                    "void b() { m_stateData.insert(kTool, 1); defineParam(\"own\", 0); }\n");
    // The effect's worker, a class of its own, may not spell them again.
    put("corvane/teffectthingworker.h", "#pragma once\n#include \"teffectthing.h\"\n");
    put("corvane/teffectthingworker.cpp", "#include \"teffectthingworker.h\"\nauto k = {\"crop\", \"x\"};\n");
    // The rest of Corvane counts where it uses the word as a key; a table row is spelled in the table.
    put("corvane/cvhelper.cpp", "void c(const QVariantMap& m) { m.value(QStringLiteral(\"tool\")); }\n");
    put("corvane/glthing.cpp", "void d() { uniform(\"own\"); auto modes = {\"crop\"}; }\n");
    put("Brevio/plugin.cpp", "#include \"corvane/teffectroi.h\"\nauto r = \"own\";\n");
    put("Other/unrelated.cpp", "auto s = \"own\";\n");

    const KeyScan scan = scanKeys(dir.path(), {"row"}, effectRule());
    EXPECT_EQ(scan.treeFiles, 4);
    EXPECT_EQ(scan.keys, 4);
    EXPECT_EQ(scan.crossing.join(" | ").toStdString(),
              "crop: corvane/teffectthing, corvane/teffectthingworker | "
              "own: Brevio/plugin, corvane/teffectthing | "
              "tool: corvane/cvhelper, corvane/teffectthing");
}

/*
 * Runs darktable-cli on a picture with chosen modules and settings, and reports its time and
 * memory as a peer to compare with. A module's parameter block is built from the field tables that
 * its own shared library exports, then written as hex into a history entry of an XMP sidecar. The
 * sidecar goes to the program with the input, and the timings are read from the log it leaves.
 * While the sidecar is built, an empty block or text means failure and error holds the reason; a
 * failed run carries its reason in the returned Run.
 */
#include "bench/darktablepeer.h"
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace darktablepeer {

namespace {

const char* kPluginDir = "/usr/lib/x86_64-linux-gnu/darktable/plugins/";

// The introspection records as the installed modules (API version 8) lay them
// out: a header of eight words, then a 24-byte union; one record is 88 bytes.
struct FieldHeader
{
    int64_t type;
    const char* typeName;
    const char* name;
    const char* fieldName;
    const char* description;
    size_t size;
    // Size and offset count bytes within the module's parameter block, not within this record.
    size_t offset;
    void* so;
};
// Eight 8-byte words. Where pointers have another size the build stops here, as copied records
// would otherwise be read with shifted fields.
static_assert(sizeof(FieldHeader) == 64, "introspection header");
const int kRecord = 88;
// Only float, int and enum fields are filled in by params(); a field of another type stays zero.
const int64_t kTypeNone = 0, kTypeFloat = 2, kTypeInt = 6, kTypeEnum = 16, kTypeStruct = 17;

// Mirrors the module's own table entries in memory, so the order and size of the members must not
// change.
struct EnumValue
{
    const char* name;
    int64_t value;
    const char* description;
};

}

bool available()
{
    // Looks for the program on the PATH only. A missing module library shows up later, as an error
    // from params().
    return !QStandardPaths::findExecutable(QStringLiteral("darktable-cli")).isEmpty();
}

QByteArray params(const Module& module, int& version, QString& error)
{
    const QString path = QString::fromLatin1(kPluginDir) + "lib" + module.operation + ".so";
    // RTLD_NOW makes a library with unresolved functions fail here and not in a later call.
    // RTLD_LOCAL keeps its symbols out of the global scope.
    void* lib = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        error = QStringLiteral("cannot load %1: %2").arg(path, QString::fromLocal8Bit(dlerror()));
        return QByteArray();
    }
    // The function names are the same for each module, so they are looked up through this
    // library's handle.
    auto modVersion = reinterpret_cast<int (*)()>(dlsym(lib, "dt_module_mod_version"));
    auto init = reinterpret_cast<int (*)(void*, int)>(dlsym(lib, "introspection_init"));
    auto intro = reinterpret_cast<const uint64_t* (*)()>(dlsym(lib, "get_introspection"));
    auto linear = reinterpret_cast<const char* (*)()>(dlsym(lib, "get_introspection_linear"));
    if (!modVersion || !init || !intro || !linear) {
        error = path + " has no introspection";
        return QByteArray();
    }
    // The records' enum tables are linked in by the initialiser; it only keeps
    // the module pointer it is given.
    static char so[4096];
    // Must run before the records are read. The buffer is static because the module keeps the
    // pointer after this function returns.
    if (init(so, 8) != 0) {
        error = path + ": introspection API other than 8";
        return QByteArray();
    }
    version = modVersion();
    const uint64_t* head = intro();
    const size_t size = size_t(head[2]);
    // The upper half of the first word must repeat the module's version: 0x0000000700000008 gives
    // 7. The size limit keeps a misread header from leading to a huge block.
    if (int(head[0] >> 32) != version || size == 0 || size > 4096) {
        error = path + ": unexpected introspection header";
        return QByteArray();
    }
    // Starts as zeros, so padding and fields that are not filled in have a fixed value.
    QByteArray block(int(size), '\0');
    // A working copy: each value used is taken out, so what remains at the end matched no field.
    QVariantMap pending = module.values;
    const char* records = linear();
    for (int i = 0;; ++i) {
        const char* rec = records + kRecord * i;
        FieldHeader h;
        std::memcpy(&h, rec, sizeof h);
        // The table has no count; a record of type none or struct ends the walk.
        if (h.type == kTypeNone || h.type == kTypeStruct)
            break;
        // Skips a field that would reach past the block, or one without a name.
        if (h.offset + h.size > size || !h.fieldName)
            continue;
        const QString name = QString::fromLatin1(h.fieldName);
        char* at = block.data() + h.offset;
        if (h.type == kTypeFloat) {
            // Three floats follow the 64-byte header. The third, at byte 72, is the default used
            // when the caller gives no value.
            float def[3];
            std::memcpy(def, rec + 64, sizeof def);
            const float v = pending.contains(name) ? pending.take(name).toFloat() : def[2];
            std::memcpy(at, &v, 4);
        } else if (h.type == kTypeInt) {
            int def[3];
            std::memcpy(def, rec + 64, sizeof def);
            const int v = pending.contains(name) ? pending.take(name).toInt() : def[2];
            std::memcpy(at, &v, 4);
        } else if (h.type == kTypeEnum) {
            // Given by the value's name, e.g. "s_mode_local_laplacian".
            size_t count = 0;
            const EnumValue* values = nullptr;
            // For an enum the union holds the number of values at byte 64 and a pointer to their
            // table at byte 72.
            std::memcpy(&count, rec + 64, sizeof count);
            std::memcpy(&values, rec + 72, sizeof values);
            // An enum the caller leaves out gets the first value in the table.
            int v = values && count ? int(values[0].value) : 0;
            if (pending.contains(name)) {
                const QString wanted = pending.take(name).toString();
                bool found = false;
                for (size_t k = 0; k < count; ++k)
                    if (wanted == QLatin1String(values[k].name)) {
                        v = int(values[k].value);
                        found = true;
                    }
                // An unknown value name is an error, since falling back to the first value would
                // time a different setting unnoticed.
                if (!found) {
                    error = QStringLiteral("%1: no value %2 for %3").arg(module.operation, wanted, name);
                    return QByteArray();
                }
            }
            std::memcpy(at, &v, 4);
        }
    }
    // Catches misspelt field names, and fields of a type that is not filled in above.
    if (!pending.isEmpty()) {
        error = QStringLiteral("%1 has no fields %2").arg(module.operation, pending.keys().join(", "));
        return QByteArray();
    }
    return block;
}

QString sidecar(const QList<Module>& modules, QString& error)
{
    QString items;
    for (int i = 0; i < modules.size(); ++i) {
        int version = 0;
        // The version is filled in by the same call and goes into the entry, so block and version
        // come from the same library.
        const QByteArray p = params(modules[i], version, error);
        if (p.isEmpty())
            return QString();
        // Entries are numbered from 0 in list order. The block is written as two hex digits per
        // byte, so 16 bytes give 32 digits.
        items += QStringLiteral("     <rdf:li darktable:num=\"%1\" darktable:operation=\"%2\" darktable:enabled=\"1\""
                                " darktable:modversion=\"%3\" darktable:params=\"%4\" darktable:multi_name=\"\""
                                " darktable:multi_priority=\"0\"/>\n")
                     .arg(i)
                     .arg(modules[i].operation)
                     .arg(version)
                     .arg(QString::fromLatin1(p.toHex()));
    }
    // The history end is the number of entries, so four modules numbered 0 to 3 give 4. The items
    // are inserted last, so nothing in them is taken for a place marker.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 4.4.0-Exiv2\">\n"
                          " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                          "  <rdf:Description rdf:about=\"\" xmlns:darktable=\"http://darktable.sf.net/\"\n"
                          "   darktable:xmp_version=\"4\" darktable:history_end=\"%1\">\n"
                          "   <darktable:history>\n    <rdf:Seq>\n%2    </rdf:Seq>\n   </darktable:history>\n"
                          "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n")
        .arg(modules.size())
        .arg(items);
}

QList<Module> aiAdjustModules()
{
    // Fields not named here keep what params() gives them. Enum values are given by name and
    // looked up in the installed module.
    return {
        {QStringLiteral("bilat"), {{"mode", "s_mode_local_laplacian"}, {"detail", 1.5f}}},
        {QStringLiteral("colorbalancergb"),
         {{"chroma_global", 0.2f}, {"saturation_global", 0.2f}, {"contrast", 0.2f}, {"vibrance", 0.1f}}},
        {QStringLiteral("splittoning"),
         {{"shadow_hue", 0.65f}, {"shadow_saturation", 0.16f}, {"highlight_hue", 0.15f},
          {"highlight_saturation", 0.16f}, {"balance", 0.5f}}},
        {QStringLiteral("grain"), {{"channel", "DT_GRAIN_CHANNEL_LIGHTNESS"}, {"strength", 25.0f}}},
    };
}

bool writeSidecar(const QString& path, const QList<Module>& modules, QString& error)
{
    // The text is made before the file is opened, so a module that fails leaves an existing
    // sidecar as it was.
    const QString text = sidecar(modules, error);
    QFile f(path);
    if (text.isEmpty())
        return false;
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0) {
        error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

Run run(const QString& input, const QString& xmp, const QString& output, const QString& configDir)
{
    Run r;
    // An old output is removed first, so that finding the file at the end proves this run wrote
    // it.
    QFile::remove(output);
    QDir().mkpath(configDir);
    const QString log = configDir + "/perf.log";
    // The first entry is the program's own name, as argv expects. OpenCL is off, so the work is
    // done on the CPU, and "-d perf" prints the timing lines parsed below.
    const QStringList args{QStringLiteral("darktable-cli"), input, xmp, output, QStringLiteral("--core"),
                           QStringLiteral("--configdir"), configDir, QStringLiteral("--library"), QStringLiteral(":memory:"),
                           QStringLiteral("--disable-opencl"), QStringLiteral("-d"), QStringLiteral("perf"),
                           QStringLiteral("--conf"), QStringLiteral("plugins/imageio/format/tiff/bpp=16"),
                           QStringLiteral("--conf"), QStringLiteral("plugins/imageio/format/tiff/compress=0")};
    std::vector<QByteArray> bytes;
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    // Pointers are taken only once bytes is complete, as growing it could move short-lived data.
    // It must stay unchanged until the program has started.
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray logPath = QFile::encodeName(log);
    // Standard output goes to the log first and standard error is then joined to it; in the other
    // order the errors would miss the file.
    posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    // Returns an error number directly, with 0 for success. The timer is already running, so the
    // wall time includes the program's start.
    const int spawned = posix_spawnp(&pid, "darktable-cli", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        r.error = QStringLiteral("darktable-cli could not start");
        return r;
    }
    int status = 0;
    rusage usage{};
    // Waits for this child and gets its own usage, so the peak is not mixed with that of earlier
    // runs. Linux counts ru_maxrss in kilobytes.
    wait4(pid, &status, 0, &usage);
    r.wallSeconds = timer.nsecsElapsed() * 1e-9;
    r.peakKB = double(usage.ru_maxrss);
    QFile f(log);
    f.open(QIODevice::ReadOnly);
    const QString text = QString::fromLocal8Bit(f.readAll());
    const QRegularExpression pipe(QStringLiteral("pixel pipeline processing took ([0-9.]+) secs"));
    // A line with "took 0.120 secs (0.900 CPU) [export] processed `grain'" yields 0.12 for grain:
    // the elapsed time, not the CPU time.
    const QRegularExpression mod(QStringLiteral("took ([0-9.]+) secs \\([0-9.]+ CPU\\) \\[export\\] processed `([^']+)'"));
    auto m = pipe.match(text);
    if (m.hasMatch())
        r.pipelineSeconds = m.captured(1).toDouble();
    for (auto it = mod.globalMatch(text); it.hasNext();) {
        const auto mm = it.next();
        // Adds up, because a module may appear on several lines of the log.
        r.moduleSeconds[mm.captured(2)] += mm.captured(1).toDouble();
    }
    // A clean exit is not enough: the output must exist and the log must hold the pipeline's time.
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && QFile::exists(output) && m.hasMatch();
    if (!r.ok)
        r.error = QStringLiteral("darktable-cli failed (status %1); its log: %2").arg(status).arg(log);
    return r;
}

}

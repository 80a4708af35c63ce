// The program as the Photoshop plug-in meets it. This test plays the plug-in:
// it makes the shared-memory channels in a home of its own, fills them with a
// real photograph, starts the program with argument 0 "Velmora_Lumetra" and
// waits for it; then it reads the record's status and the planes back.
// The program is mostly a build of the real entry whose workspace is a
// stand-in (standin/Brevio/TModuleEntry.qml): a silent run applies the
// "Standard" network through the real Brevio effect. What only the real
// workspace decides runs the program itself.
#include "cvmipc/cvmipc.h"
#include "corvane/corvane.h"
#include "corvane/cvutils.h"
#include "core/eventwait.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/workspace.h"
#include "server/serverscene.h"
#include "corvane/teffect.h"
#include "core/testimages.h"
#include "corvane/timpserver.h"
#include "shell/appprocess.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iterator>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kGiveUpMs = 5000;  // the program's wait for a held lock

enum class Profile { None, SRGB, AdobeRGB };

QByteArray profileBytes(Profile profile)
{
    if (profile == Profile::None)
        return QByteArray();
    if (profile == Profile::AdobeRGB) {
        QFile f(QStringLiteral(":/corvane/imageio/iccs/Adobe98.icc"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(srgb, nullptr, &size);
    QByteArray bytes(int(size), '\0');
    cmsSaveProfileToMem(srgb, bytes.data(), &size);
    cmsCloseProfile(srgb);
    return bytes;
}

const IPCDeNoiseParams kBlock{0.5, 1.25, 2.0, 3, 4, 5, 0, 6.5};

// How the document is handed over, and what the host spoils in it.
struct Document
{
    const char* photo = "coffee.png";  // null: a flat grey document of any size
    int width = 320;
    int height = 240;
    int depth = 1;
    int padding = 0;
    bool mask = false;
    Profile profile = Profile::None;
    std::uint8_t uiMode = 0;
};

enum class Spoil {
    Nothing,
    PlaneGuard,        // one byte after plane 1's data
    MaskGuard,         // one byte after the mask's data
    ShortPlane,        // plane 2 one byte shorter than its rows
    SmallRowBytes,     // rowBytes below width x bytes per sample
    OddRowBytes16,     // 16-bit rows that do not start on a sample
    OversizedIcc,      // iccSize one byte beyond its channel
    OversizedImage,    // 20000 x 15000, more pixels than the reader takes
    BadDepth,          // bitDepthMode 3
    MissingPlane,      // plane 2 never made
    MissingMask,       // hasMask without a mask channel
    CutPlaneFile,      // plane 1's file cut to 64 bytes (inside its first row) after it was filled
    CutMaskFile,       // the mask's file cut to nothing after it was filled
};

// What the host spoils while the program runs, before it writes its result.
enum class MidRun {
    Nothing,
    RecordInfoCut,         // the record's information file cut to nothing
    PlaneGuard,            // one guard byte after plane 1's data changed
    PlaneCutAndGrownBack,  // plane 2's file cut to nothing and grown back to its size
};

// The build with the stand-in workspace, or the program itself.
enum class Program { StandIn, Real };

// The home of one run: TMPDIR (where the channels live), HOME, the XDG
// folders and the settings file of its own, the generated networks in the
// model cache folder.
class Home
{
public:
    Home()
    {
        for (const char* sub : {"tmp", "home", "config", "data", "cache", "share", "run"})
            QDir().mkpath(path(sub));
        QFile::setPermissions(path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString tgrc = path("data") + "/Velmora Labs/Velmora Lumetra/tgrc";
        QDir().mkpath(tgrc);
        for (const char* name : {"Lumetra_HR.tz", "Lumetra_HDR.tz"})
            QFile::copy(QStringLiteral(BREVIO_MODEL_DIR) + "/" + name, tgrc + "/" + name);
    }
    QString path(const QString& sub) const { return m_root.path() + "/" + sub; }
    void setSetting(const QString& key, const QVariant& value) const
    {
        QSettings(settingsFile(), QSettings::IniFormat).setValue(key, value);
    }
    QVariant setting(const QString& key) const { return QSettings(settingsFile(), QSettings::IniFormat).value(key); }

    // The child's environment: this process's, with the home's folders.
    std::vector<std::string> environment() const
    {
        const QMap<QString, QString> own = {
            {"TMPDIR", path("tmp")},          {"HOME", path("home")},           {"XDG_CONFIG_HOME", path("config")},
            {"XDG_DATA_HOME", path("data")},  {"XDG_CACHE_HOME", path("cache")}, {"XDG_DATA_DIRS", path("share")},
            {"XDG_RUNTIME_DIR", path("run")}, {"LANG", "C.UTF-8"},              {"LIBGL_ALWAYS_SOFTWARE", "1"},
            {"QT_QPA_PLATFORM", "xcb"}};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const QString entry = QString::fromLocal8Bit(*e);
            const QString name = entry.section('=', 0, 0);
            if (!own.contains(name) && name != "LC_ALL")
                env.push_back(*e);
        }
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            env.push_back((it.key() + "=" + it.value()).toStdString());
        return env;
    }

private:
    QString settingsFile() const { return path("config") + "/Velmora Labs/Velmora Lumetra.conf"; }
    QTemporaryDir m_root;
};

// The plug-in's side: the channels, made in the home's TMPDIR.
class FakeHost
{
public:
    FakeHost(const Home& home, const Document& doc, Spoil spoil = Spoil::Nothing) : m_home(home), m_doc(doc)
    {
        qputenv("TMPDIR", home.path("tmp").toLocal8Bit());
        // This host's own: another host made later sets TMPDIR anew.
        m_folder = vmipc::channelFolder();
        const int bps = doc.depth;
        m_rowBytes = doc.width * bps + doc.padding;
        const std::uint64_t planeBytes = std::uint64_t(m_rowBytes) * std::uint64_t(doc.height);
        m_icc = profileBytes(doc.profile);

        m_param = std::make_unique<CVmIPC<IPCParams>>(kIPCParamChannel, 1);
        IPCParams& r = *m_param->data();
        r.uiMode = doc.uiMode;
        r.status = 0xEE;  // what the plug-in left there: not a status this run writes
        std::strcpy(r.message, "host");
        r.width = doc.width;
        r.height = doc.height;
        r.rowBytes = m_rowBytes;
        r.bitDepthMode = doc.depth;
        r.hasMask = doc.mask ? 1 : 0;
        r.iccSize = m_icc.size();
        r.deNoiseParams = kBlock;

        const char* names[3] = {kIPCPlane0Channel, kIPCPlane1Channel, kIPCPlane2Channel};
        for (int i = 0; i < 3; ++i) {
            if (spoil == Spoil::MissingPlane && i == 2)
                continue;
            const std::uint64_t bytes = spoil == Spoil::ShortPlane && i == 2 ? planeBytes - 1 : planeBytes;
            m_planes[i] = std::make_unique<CVmIPC<unsigned char>>(names[i], bytes);
            std::memset(m_planes[i]->data(), 0x5A, bytes);  // the padding's marker
        }
        if (doc.mask && spoil != Spoil::MissingMask) {
            m_mask = std::make_unique<CVmIPC<unsigned char>>(kIPCMaskChannel, planeBytes);
            std::memset(m_mask->data(), 0x5A, planeBytes);
        }
        m_srcIcc = std::make_unique<CVmIPC<unsigned char>>(kIPCSrcIccChannel, std::max(1, m_icc.size()));
        std::memcpy(m_srcIcc->data(), m_icc.constData(), size_t(m_icc.size()));
        fillFromPhoto();

        switch (spoil) {
        case Spoil::PlaneGuard: m_planes[1]->data()[planeBytes] = 0; break;
        case Spoil::MaskGuard: m_mask->data()[planeBytes + 15] = 0; break;
        case Spoil::SmallRowBytes: r.rowBytes = doc.width * bps - 1; break;
        case Spoil::OddRowBytes16: r.rowBytes = m_rowBytes - 1; break;
        case Spoil::OversizedIcc: r.iccSize = int(m_srcIcc->count()) + 1; break;
        case Spoil::OversizedImage: r.width = 20000; r.height = 15000; break;
        case Spoil::BadDepth: r.bitDepthMode = 3; break;
        case Spoil::MissingMask: r.hasMask = 1; break;
        case Spoil::CutPlaneFile: cutFile(kIPCPlane1Channel, 64); break;
        case Spoil::CutMaskFile: cutFile(kIPCMaskChannel, 0); break;
        default: break;
        }
    }

    IPCParams& record() const { return *m_param->data(); }
    std::string channelPath(const char* channel) const { return m_folder + "/" + channel; }
    CVmIPC<IPCParams>& paramChannel() { return *m_param; }
    int rowBytes() const { return m_rowBytes; }
    unsigned char* plane(int i) const { return m_planes[i] ? m_planes[i]->data() : nullptr; }
    unsigned char* mask() const { return m_mask ? m_mask->data() : nullptr; }
    const QByteArray& icc() const { return m_icc; }
    // Profile bytes that no colour management can read, of the stated size.
    void spoilProfile() { std::memset(m_srcIcc->data(), 'x', size_t(m_icc.size())); }

    // Every byte the host mapped for the image, guards included.
    QByteArray snapshot() const
    {
        QByteArray all;
        for (const auto* c : {m_planes[0].get(), m_planes[1].get(), m_planes[2].get(), m_mask.get()})
            if (c)
                all += QByteArray(reinterpret_cast<const char*>(c->data()), int(c->mappedBytes()));
        return all;
    }

    bool guardsIntact() const
    {
        for (const auto* c : {m_planes[0].get(), m_planes[1].get(), m_planes[2].get(), m_mask.get()})
            if (c && !c->guardIntact())
                return false;
        return true;
    }

    // Starts the program as the plug-in does and waits for its end: the exit
    // code as the shell sees it, -1 when it had to be killed after ms.
    int run(int ms = 120000) { return waitFor(start(), ms); }

    // extraEnvironment: settings added to the home's ("NAME=value").
    pid_t start(Program which = Program::StandIn, const std::vector<std::string>& extraEnvironment = {})
    {
        const std::string program =
            (QCoreApplication::applicationDirPath()
             + (which == Program::Real ? "/VelmoraLumetra" : "/vl_psplugin_standin")).toStdString();
        std::vector<std::string> env = m_home.environment();
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char arg0[] = "Velmora_Lumetra";
        char* argv[] = {arg0, nullptr};
        pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << program;
        return rc == 0 ? pid : -1;
    }

    // The program started by a plug-in process of its own (a shell that waits
    // for it), which the test can kill. This process takes in the orphaned
    // program, so it can still wait for it.
    struct Hosted
    {
        pid_t host = -1;
        pid_t program = -1;
    };
    Hosted startThroughHost()
    {
        static const bool reaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
        EXPECT_TRUE(reaper);
        const std::string program = (QCoreApplication::applicationDirPath() + "/vl_psplugin_standin").toStdString();
        const std::string pidFile = (m_home.path("run") + "/program.pid").toStdString();
        const std::vector<std::string> env = m_home.environment();
        std::vector<char*> envp;
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        std::string script = "{ exec -a Velmora_Lumetra \"$0\"; } & echo $! > \"$1\"; wait";
        char bash[] = "bash";
        char dashC[] = "-c";
        char* argv[] = {bash, dashC, script.data(), const_cast<char*>(program.c_str()),
                        const_cast<char*>(pidFile.c_str()), nullptr};
        Hosted run;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(posix_spawn(&run.host, "/bin/bash", &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_TRUE(vltest::waitUntil(
            [&] {
                QFile f(QString::fromStdString(pidFile));
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                run.program = f.readAll().trimmed().toInt();
                return run.program > 0;
            },
            60000));
        return run;
    }

    // What is left in the channel folder, by name.
    std::string channelFiles() const
    {
        return QDir(QString::fromStdString(m_folder))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
            .join(' ')
            .toStdString();
    }

    static int waitFor(pid_t pid, int ms)
    {
        if (pid <= 0)
            return -2;
        QElapsedTimer clock;
        clock.start();
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (clock.elapsed() > ms) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "the program did not end within " << ms << " ms";
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (WIFSIGNALED(status)) {
            ADD_FAILURE() << "the program died of signal " << WTERMSIG(status);
            return -1;
        }
        return WEXITSTATUS(status);
    }

    // Spoils a channel as a faulty plug-in may while the program runs.
    void spoil(MidRun what)
    {
        switch (what) {
        case MidRun::RecordInfoCut: cutFile((std::string(kIPCParamChannel) + "Info").c_str(), 0); break;
        case MidRun::PlaneGuard: m_planes[1]->data()[m_planes[1]->count()] ^= 0xFF; break;
        case MidRun::PlaneCutAndGrownBack:
            cutFile(kIPCPlane2Channel, 0);
            cutFile(kIPCPlane2Channel, off_t(m_planes[2]->mappedBytes()));
            break;
        case MidRun::Nothing: break;
        }
    }

private:
    // The plug-in cuts a channel's file short (or grows it): this side's own
    // mapping of it then reads zeros past the old end (the channel's
    // bus-error handling).
    void cutFile(const char* channel, off_t bytes)
    {
        const std::string path = m_folder + "/" + channel;
        ASSERT_EQ(::truncate(path.c_str(), bytes), 0) << path;
    }

    void fillFromPhoto()
    {
        if (!m_doc.photo) {
            for (auto* channel : {m_planes[0].get(), m_planes[1].get(), m_planes[2].get(), m_mask.get()})
                if (channel)
                    std::memset(channel->data(), 0x60, size_t(m_rowBytes) * size_t(m_doc.height));
            return;
        }
        const cv::Mat full = vltest::loadPhoto(m_doc.photo, 3, m_doc.depth == 1 ? CV_8U : CV_16U,
                                               m_doc.depth == 1 ? 1.0 : 257.0);
        ASSERT_GE(full.cols, m_doc.width);
        ASSERT_GE(full.rows, m_doc.height);
        const cv::Mat crop = full(cv::Rect(0, 0, m_doc.width, m_doc.height));
        for (int y = 0; y < m_doc.height; ++y) {
            for (int x = 0; x < m_doc.width; ++x) {
                for (int p = 0; p < 4; ++p) {
                    unsigned char* dst = p < 3 ? plane(p) : mask();
                    if (!dst)
                        continue;
                    // The mask: an elliptic selection, soft at its edge.
                    const double dx = (x - m_doc.width / 2.0) / (m_doc.width / 2.0);
                    const double dy = (y - m_doc.height / 2.0) / (m_doc.height / 2.0);
                    const double sel = std::min(1.0, std::max(0.0, (1.0 - (dx * dx + dy * dy)) * 3.0));
                    unsigned char* at = dst + size_t(y) * m_rowBytes + size_t(x) * m_doc.depth;
                    if (m_doc.depth == 1) {
                        *at = p < 3 ? crop.at<cv::Vec3b>(y, x)[p] : static_cast<unsigned char>(sel * 255 + 0.5);
                    } else {
                        // The host's 16-bit range is 0..32768.
                        const int v = p < 3 ? (crop.at<cv::Vec3w>(y, x)[p] * 32768 + 32767) / 65535 : int(sel * 32768 + 0.5);
                        const std::uint16_t s = std::uint16_t(v);
                        std::memcpy(at, &s, 2);
                    }
                }
            }
        }
    }

    const Home& m_home;
    std::string m_folder;
    Document m_doc;
    int m_rowBytes = 0;
    QByteArray m_icc;
    std::unique_ptr<CVmIPC<IPCParams>> m_param;
    std::unique_ptr<CVmIPC<unsigned char>> m_planes[3];
    std::unique_ptr<CVmIPC<unsigned char>> m_mask;
    std::unique_ptr<CVmIPC<unsigned char>> m_srcIcc;
};

bool sameBlock(const IPCDeNoiseParams& a, const IPCDeNoiseParams& b)
{
    return a.dnn == b.dnn && a.dng == b.dng && a.dnd == b.dnd && a.dnm == b.dnm && a.dncn == b.dncn &&
           a.dncg == b.dncg && a.dncd == b.dncd;
}

IPCDeNoiseParams movedUp(IPCDeNoiseParams b)
{
    b.dnn += 1;
    b.dng += 1;
    b.dnd += 1;
    b.dnm += 1;
    b.dncn += 1;
    b.dncg += 1;
    b.dncd += 1;
    return b;
}

std::string message(const IPCParams& r)
{
    return std::string(r.message, strnlen(r.message, sizeof r.message));
}

// One of several runs that go side by side, each in a home of its own.
struct SideRun
{
    std::unique_ptr<Home> home;
    std::unique_ptr<FakeHost> host;
    QByteArray before;  // the document as handed over
    pid_t pid = -1;
};

class PluginRun : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        TImpServer* server = vltest::ServerScene::start(QStringLiteral("Velmora Lumetra Plug-in Run Test"));
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(server->isReady()) << server->startError().toStdString();
        const QString tgrc = vltest::ServerScene::folder() + "/tgrc/";
        QDir().mkpath(tgrc);
        for (const char* name : {"Lumetra_HR.tz", "Lumetra_HDR.tz"})
            QFile::copy(QStringLiteral(BREVIO_MODEL_DIR) + "/" + name, tgrc + name);
    }

    // The test's own AI result for the document: the planes read as the
    // program reads them, the "Standard" network through the Brevio effect,
    // an opaque alpha for a three-channel result, written by saveToPS into
    // planes of the document's layout (red, green, blue, mask).
    static std::vector<QByteArray> expectedPlanes(const FakeHost& host, const Document& doc,
                                                  const std::vector<QByteArray>& original)
    {
        const int rowBytes = host.rowBytes();
        cv::Mat input;
        EXPECT_TRUE(ImageIOManager::loadFromPS(uint(doc.width), uint(doc.height), original[0].constData(),
                                               original[1].constData(), original[2].constData(),
                                               doc.mask ? original[3].constData() : nullptr, uint(rowBytes), doc.depth,
                                               host.icc().constData(), host.icc().size(), input,
                                               Workspace::m_colorManagementSystem));
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import Brevio 1.0\nBrevio { }\n", QUrl());
        std::unique_ptr<QObject> object(component.create());
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        auto* effect = qobject_cast<TEffect*>(object.get());
        if (!effect)
            return {};
        EXPECT_TRUE(vltest::waitUntil([&] { return effect->isReady(); }));
        effect->setInput(TSMat(input));
        EXPECT_TRUE(effect->setProperty("modelType", 1));
        QSignalSpy done(effect, &TEffect::procDone);
        effect->procOutput(QStringLiteral("-:APPLY:-"));
        EXPECT_TRUE(vltest::waitUntil([&] { return done.count() > 0; }, 120000));
        cv::Mat result = effect->output().mat();
        if (result.channels() == 3)
            result = CvUtils::convertC3ToC4(result);
        std::vector<QByteArray> planes = original;
        EXPECT_TRUE(ImageIOManager::saveToPS(uint(doc.width), uint(doc.height), planes[0].data(), planes[1].data(),
                                             planes[2].data(), doc.mask ? planes[3].data() : nullptr, uint(rowBytes),
                                             doc.depth, host.icc().constData(), host.icc().size(), result,
                                             Workspace::m_colorManagementSystem));
        return planes;
    }

    static std::vector<QByteArray> planesOf(const FakeHost& host, const Document& doc)
    {
        const int bytes = host.rowBytes() * doc.height;
        std::vector<QByteArray> planes;
        for (int i = 0; i < 3; ++i)
            planes.emplace_back(reinterpret_cast<const char*>(host.plane(i)), bytes);
        planes.emplace_back(doc.mask ? QByteArray(reinterpret_cast<const char*>(host.mask()), bytes) : QByteArray());
        return planes;
    }

    // Largest difference of two planes' samples; padding must match exactly
    // (-1 otherwise).
    static int largestDifference(const QByteArray& a, const QByteArray& b, const Document& doc, int rowBytes)
    {
        int worst = 0;
        for (int y = 0; y < doc.height; ++y) {
            const auto* ra = reinterpret_cast<const unsigned char*>(a.constData()) + size_t(y) * rowBytes;
            const auto* rb = reinterpret_cast<const unsigned char*>(b.constData()) + size_t(y) * rowBytes;
            for (int x = 0; x < doc.width; ++x) {
                int va = ra[x], vb = rb[x];
                if (doc.depth == 2) {
                    std::uint16_t sa, sb;
                    std::memcpy(&sa, ra + 2 * x, 2);
                    std::memcpy(&sb, rb + 2 * x, 2);
                    va = sa;
                    vb = sb;
                }
                worst = std::max(worst, std::abs(va - vb));
            }
            if (std::memcmp(ra + doc.width * doc.depth, rb + doc.width * doc.depth,
                            size_t(rowBytes - doc.width * doc.depth)) != 0)
                return -1;
        }
        return worst;
    }
};

struct SilentCase
{
    const char* name;
    Document doc;
};

class SilentRun : public PluginRun, public ::testing::WithParamInterface<SilentCase>
{
};

// A silent run applies the network and hands the result back: status 0, the
// planes hold the test's own AI result, the denoise block comes back as the
// interface left it, nothing beyond the pixels is written.
TEST_P(SilentRun, WritesTheAIResultAndStatusZero)
{
    const Document& doc = GetParam().doc;
    Home home;
    FakeHost host(home, doc);
    const std::vector<QByteArray> original = planesOf(host, doc);

    EXPECT_EQ(host.run(), 0);
    const IPCParams& r = host.record();
    EXPECT_EQ(r.status, 0) << message(r);
    EXPECT_EQ(message(r), "");
    EXPECT_TRUE(sameBlock(r.deNoiseParams, movedUp(kBlock))) << "the interface's block was not written back";
    EXPECT_TRUE(host.guardsIntact());

    const std::vector<QByteArray> written = planesOf(host, doc);
    const std::vector<QByteArray> expected = expectedPlanes(host, doc, original);
    ASSERT_EQ(expected.size(), 4u);
    // One GPU rasteriser in both processes: the same chain gives the same
    // pixels up to float rounding, a level at most.
    const int tolerance = doc.depth == 1 ? 1 : 128;
    int changed = 0;
    for (int p = 0; p < (doc.mask ? 4 : 3); ++p) {
        SCOPED_TRACE(testing::Message() << "plane " << p);
        const int diff = largestDifference(written[size_t(p)], expected[size_t(p)], doc, host.rowBytes());
        EXPECT_GE(diff, 0) << "padding between rows written";
        EXPECT_LE(diff, tolerance);
        changed = std::max(changed, largestDifference(written[size_t(p)], original[size_t(p)], doc, host.rowBytes()));
    }
    EXPECT_GT(changed, doc.depth == 1 ? 4 : 4 * 128) << "the network changed nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SilentRun,
    ::testing::Values(SilentCase{"EightBitsNoProfile", {"coffee.png", 320, 240, 1, 0, false, Profile::None, 0}},
                      SilentCase{"EightBitsSRGBPaddedWithMask", {"chelsea.png", 300, 256, 1, 5, true, Profile::SRGB, 0}},
                      SilentCase{"SixteenBitsAdobeRGBPaddedWithMask",
                                 {"astronaut.png", 288, 256, 2, 6, true, Profile::AdobeRGB, 0}}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

// An interactive run the user ends: cancelled leaves the document and the
// denoise block as they came; a result that could not be written is an error.
TEST_F(PluginRun, CancelGivesOneAndAFailedSaveGivesTwo)
{
    struct Case { const char* action; int status; const char* message; };
    for (const Case c : {Case{"cancel", 1, ""}, Case{"emptyResult", 2, "no result written"}}) {
        SCOPED_TRACE(c.action);
        Home home;
        home.setSetting("psStandIn/interactive", c.action);
        Document doc;
        doc.uiMode = 1;
        doc.mask = true;
        doc.padding = 3;
        FakeHost host(home, doc);
        const QByteArray before = host.snapshot();
        EXPECT_EQ(host.run(), 0);
        EXPECT_EQ(host.record().status, c.status);
        EXPECT_EQ(message(host.record()), c.message);
        EXPECT_TRUE(sameBlock(host.record().deNoiseParams, kBlock));
        EXPECT_TRUE(host.snapshot() == before) << "the document was changed";
        EXPECT_TRUE(home.setting("appMain/machineID").isValid()) << "the interface never ran";
    }
}

// A document the colour management cannot read ends the run with an error
// instead of leaving the user before an empty window.
TEST_F(PluginRun, AnImageThatCannotBeLoadedEndsTheRunWithTwo)
{
    Home home;
    Document doc;
    doc.profile = Profile::SRGB;
    FakeHost host(home, doc);
    host.spoilProfile();
    const QByteArray before = host.snapshot();
    EXPECT_EQ(host.run(), 255);
    EXPECT_EQ(host.record().status, 2);
    EXPECT_EQ(message(host.record()), "the image could not be loaded");
    EXPECT_TRUE(host.snapshot() == before);
}

struct SmallCase
{
    const char* name;
    int width;
    int height;
    int status;
    const char* message;
};

// A silent run has nobody to click a box: a document below the workspace's
// 256 x 256 ends the run by itself with status 2 and the box's words in the
// record, and the document stays as it came. 256 x 256 is applied. The runs
// go side by side, each in a home of its own.
TEST_F(PluginRun, ASilentRunOnATooSmallDocumentEndsWithTheMessage)
{
    const char* const tooSmall = "Your image must have a resolution of at least 256 x 256.";
    const SmallCase cases[] = {
        {"1x1", 1, 1, 2, tooSmall},         {"200x200", 200, 200, 2, tooSmall}, {"1x20000", 1, 20000, 2, tooSmall},
        {"20000x1", 20000, 1, 2, tooSmall}, {"3x9000", 3, 9000, 2, tooSmall},   {"256x256", 256, 256, 0, ""},
    };
    std::vector<SideRun> runs;
    for (const SmallCase& c : cases) {
        Document doc;
        doc.photo = nullptr;
        doc.width = c.width;
        doc.height = c.height;
        SideRun run;
        run.home = std::make_unique<Home>();
        run.home->setSetting("appMain/showProductTourOnStartup", false);
        run.host = std::make_unique<FakeHost>(*run.home, doc);
        run.before = run.host->snapshot();
        run.pid = run.host->start(Program::Real);
        runs.push_back(std::move(run));
    }
    // One bound for all: a start of the program beside the others on a busy
    // machine takes up to two minutes.
    QElapsedTimer clock;
    clock.start();
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const SideRun& run = runs[i];
        EXPECT_EQ(FakeHost::waitFor(run.pid, int(std::max<qint64>(1000, 300000 - clock.elapsed()))), 0);
        EXPECT_EQ(run.host->record().status, cases[i].status);
        // The box's words, with the size of the document that was refused.
        const std::string expected = cases[i].status == 0 ? std::string()
                                                            : std::string(cases[i].message) + " This image is "
                                                                  + std::to_string(cases[i].width) + " x "
                                                                  + std::to_string(cases[i].height) + ".";
        EXPECT_EQ(message(run.host->record()), expected);
        if (cases[i].status != 0) {
            EXPECT_TRUE(run.host->snapshot() == run.before) << "the document was changed";
            EXPECT_TRUE(sameBlock(run.host->record().deNoiseParams, kBlock));
        }
    }
}

struct MidRunCase
{
    const char* name;
    MidRun spoil;
    int status;
    const char* message;
};

// The plug-in spoils a channel after the program verified it and before the
// program wrote its result: the run's end finds it and reports an error,
// never "applied". The runs go side by side.
TEST_F(PluginRun, AChannelSpoiledDuringTheRunEndsWithTwo)
{
    const MidRunCase cases[] = {
        {"Unspoiled", MidRun::Nothing, 0, ""},
        {"RecordInfoCut", MidRun::RecordInfoCut, 2, "IPC memory verify fail"},
        {"PlaneGuardChanged", MidRun::PlaneGuard, 2, "IPC memory verify fail"},
        {"PlaneCutAndGrownBack", MidRun::PlaneCutAndGrownBack, 2, "IPC memory verify fail"},
    };
    std::vector<SideRun> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SideRun run;
        run.home = std::make_unique<Home>();
        run.home->setSetting("psStandIn/interactive", "applyWhenTold");
        run.home->setSetting("psStandIn/applyFile", run.home->path("apply"));
        Document doc;
        doc.width = 64;
        doc.height = 48;
        doc.uiMode = 1;
        doc.mask = true;
        doc.padding = 2;
        run.host = std::make_unique<FakeHost>(*run.home, doc);
        run.pid = run.host->start();
        runs.push_back(std::move(run));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        SideRun& run = runs[i];
        ASSERT_TRUE(vltest::waitUntil([&] { return run.home->setting("psStandIn/waiting").toBool(); }, 300000))
            << "the interface did not take the image";
        run.host->spoil(cases[i].spoil);
        QFile told(run.home->path("apply"));
        ASSERT_TRUE(told.open(QIODevice::WriteOnly));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const SideRun& run = runs[i];
        EXPECT_EQ(FakeHost::waitFor(run.pid, 120000), 0);
        EXPECT_EQ(run.host->record().status, cases[i].status);
        EXPECT_EQ(message(run.host->record()), cases[i].message);
    }
}

struct RefusedCase
{
    const char* name;
    Spoil spoil;
    int depth;
    bool mask;
    const char* why;  // what the record says after "IPC memory verify fail: "
};

// What the plug-in wrote does not describe what it mapped: the program
// refuses before any window, says why in the record (the document's size and
// the limit for one too large) and touches no plane. The runs are
// independent (a home each) and go side by side.
TEST_F(PluginRun, DamagedChannelsLeaveStatusTwoAndNoWindow)
{
    const RefusedCase cases[] = {
        {"PlaneGuard", Spoil::PlaneGuard, 1, false, "plane 1's guard bytes were overwritten"},
        {"MaskGuard", Spoil::MaskGuard, 2, true, "the mask's guard bytes were overwritten"},
        {"ShortPlane", Spoil::ShortPlane, 2, true, "plane 2 holds 6239 bytes, not 48 rows of 130"},
        {"SmallRowBytes", Spoil::SmallRowBytes, 1, false, "the document of 64 x 48 pixels at 8 bits has rows of 63 bytes"},
        {"OddRowBytesAt16Bits", Spoil::OddRowBytes16, 2, false,
         "the document of 64 x 48 pixels at 16 bits has rows of 129 bytes"},
        {"OversizedIccSize", Spoil::OversizedIcc, 1, false, "the profile of 2 bytes is longer than its channel of 1"},
        {"OversizedImage", Spoil::OversizedImage, 1, false,
         "the document of 20000 x 15000 = 300000000 pixels is over the limit of 268435456 pixels"},
        {"BitDepthModeThree", Spoil::BadDepth, 1, false,
         "the document of 64 x 48 pixels has bit depth mode 3, neither 1 (8 bits) nor 2 (16 bits)"},
        {"MissingPlane", Spoil::MissingPlane, 1, false, "plane 2 cannot be opened"},
        {"MissingMask", Spoil::MissingMask, 1, false, "the mask channel cannot be opened"},
        {"PlaneFileCutShort", Spoil::CutPlaneFile, 1, false, "plane 1's file was cut short"},
        {"MaskFileCutShort", Spoil::CutMaskFile, 2, true, "the mask channel cannot be opened"},
    };
    std::vector<SideRun> runs;
    for (const RefusedCase& c : cases) {
        Document doc;
        doc.width = 64;
        doc.height = 48;
        doc.depth = c.depth;
        doc.mask = c.mask;
        doc.padding = 2;
        SideRun run;
        run.home = std::make_unique<Home>();
        run.host = std::make_unique<FakeHost>(*run.home, doc, c.spoil);
        run.before = run.host->snapshot();
        run.pid = run.host->start();
        runs.push_back(std::move(run));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const SideRun& run = runs[i];
        EXPECT_EQ(FakeHost::waitFor(run.pid, 60000), 255);
        EXPECT_EQ(run.host->record().status, 2);
        EXPECT_EQ(message(run.host->record()), std::string("IPC memory verify fail: ") + cases[i].why);
        EXPECT_TRUE(sameBlock(run.host->record().deNoiseParams, kBlock));
        EXPECT_TRUE(run.host->snapshot() == run.before) << "the program wrote into the channels";
        EXPECT_FALSE(run.home->setting("appMain/machineID").isValid()) << "the interface was loaded";
    }
}

// Whether the process has ended (a zombie not yet awaited) or has the file
// open.
bool endedOrHolds(pid_t pid, const std::string& path)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const int state = line.lastIndexOf(')') + 2;
    if (state < 2 || state >= line.size() || line.at(state) == 'Z')
        return true;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == QString::fromStdString(path))
            return true;
    return false;
}

enum class SecondStart {
    AtOnce,
    OneSecondLater,
    WhileTheFirstWaits,  // once the first waits for its user and the second has the record open
};

// A plug-in that starts its editor twice on one record: side by side, a
// second apart, or while the first run waits for its user. One run answers
// the record, once; the other is refused (-1) and writes nothing, so the host
// reads the adjustment applied once and the denoise block moved once. The
// cases go side by side, a home each.
TEST_F(PluginRun, TwoStartsOnOneRecordApplyItOnce)
{
    struct Case { const char* name; SecondStart second; };
    const Case cases[] = {{"AtOnce", SecondStart::AtOnce},
                          {"OneSecondLater", SecondStart::OneSecondLater},
                          {"WhileTheFirstWaits", SecondStart::WhileTheFirstWaits}};
    struct Pair
    {
        Document doc;
        std::unique_ptr<Home> home;
        std::unique_ptr<FakeHost> host;
        std::vector<QByteArray> original;
        pid_t first = -1;
        pid_t second = -1;
    };
    std::vector<Pair> pairs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        pair.home = std::make_unique<Home>();
        const bool waits = c.second == SecondStart::WhileTheFirstWaits;
        if (waits) {
            pair.doc.uiMode = 1;
            pair.home->setSetting("psStandIn/interactive", "applyWhenTold");
            pair.home->setSetting("psStandIn/applyFile", pair.home->path("apply"));
        }
        pair.host = std::make_unique<FakeHost>(*pair.home, pair.doc);
        pair.original = planesOf(*pair.host, pair.doc);
        pair.first = pair.host->start();
        if (c.second == SecondStart::OneSecondLater)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        if (waits)
            ASSERT_TRUE(vltest::waitUntil([&] { return pair.home->setting("psStandIn/waiting").toBool(); }, 300000))
                << "the first run did not take the image";
        pair.second = pair.host->start();
        if (waits) {
            const std::string record = pair.host->channelPath(kIPCParamChannel);
            ASSERT_TRUE(vltest::waitUntil([&] { return endedOrHolds(pair.second, record); }, 300000));
            QFile told(pair.home->path("apply"));
            ASSERT_TRUE(told.open(QIODevice::WriteOnly));
        }
        pairs.push_back(std::move(pair));
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Pair& pair = pairs[i];
        std::vector<int> codes = {FakeHost::waitFor(pair.first, 300000), FakeHost::waitFor(pair.second, 300000)};
        std::sort(codes.begin(), codes.end());
        EXPECT_EQ(codes, (std::vector<int>{0, 255})) << "one run answers, the other is refused";
        const IPCParams& r = pair.host->record();
        EXPECT_EQ(r.status, 0) << message(r);
        EXPECT_EQ(message(r), "");
        EXPECT_TRUE(sameBlock(r.deNoiseParams, movedUp(kBlock))) << "the block did not come back moved once";
        EXPECT_TRUE(pair.host->guardsIntact());
        if (pair.doc.uiMode != 0)
            continue;
        // A silent run applies "Standard": the planes hold it applied once.
        const std::vector<QByteArray> written = planesOf(*pair.host, pair.doc);
        const std::vector<QByteArray> expected = expectedPlanes(*pair.host, pair.doc, pair.original);
        ASSERT_EQ(expected.size(), 4u);
        for (int p = 0; p < 3; ++p)
            EXPECT_LE(largestDifference(written[size_t(p)], expected[size_t(p)], pair.doc, pair.host->rowBytes()), 1)
                << "plane " << p << " is not the adjustment applied once";
    }
}

struct ClaimCase
{
    const char* name;
    std::uint8_t status;
    const char* message;
    std::uint32_t runClaim;
    bool refused;
};

// A start takes a record as the plug-in makes it, whatever the plug-in left
// in the words it does not use; a record that bears a run's claim (answered
// before, or taken by a run that died) is refused and left byte for byte.
// The runs go side by side, a home each.
TEST_F(PluginRun, ARecordAnEarlierRunTookIsRefused)
{
    const ClaimCase cases[] = {
        {"FreshAllZero", 0, "", 0, false},
        {"FreshWithAnotherWordThere", 0xEE, "host", 0xFFFFFFFFu, false},
        {"AppliedBefore", 0, "", kIPCRunClaim, true},
        {"CancelledBefore", 1, "", kIPCRunClaim, true},
        {"TakenByARunThatDied", 2, "the editor ended without a result", kIPCRunClaim, true},
    };
    const auto recordBytes = [](const FakeHost& host) {
        return QByteArray(reinterpret_cast<const char*>(&host.record()), int(sizeof(IPCParams)));
    };
    std::vector<SideRun> runs;
    std::vector<QByteArray> records;
    for (const ClaimCase& c : cases) {
        SideRun run;
        run.home = std::make_unique<Home>();
        run.host = std::make_unique<FakeHost>(*run.home, Document());
        IPCParams& r = run.host->record();
        r.status = c.status;
        std::memset(r.message, 0, sizeof r.message);
        std::strcpy(r.message, c.message);
        r.runClaim = c.runClaim;
        run.before = run.host->snapshot();
        records.push_back(recordBytes(*run.host));
        run.pid = run.host->start();
        runs.push_back(std::move(run));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const SideRun& run = runs[i];
        const int code = FakeHost::waitFor(run.pid, 300000);
        if (cases[i].refused) {
            EXPECT_EQ(code, 255);
            EXPECT_TRUE(recordBytes(*run.host) == records[i]) << "the record was written";
            EXPECT_TRUE(run.host->snapshot() == run.before) << "the planes were written";
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(run.host->record().status, 0) << message(run.host->record());
            EXPECT_FALSE(run.host->snapshot() == run.before) << "the adjustment was not applied";
        }
    }
}

// Where the temporary folder's file system keeps no file locks (flock refused
// with ENOLCK for every file), a start still takes the record and applies.
TEST_F(PluginRun, AFileSystemWithoutFileLocksStillTakesTheRecord)
{
    Home home;
    Document doc;
    doc.width = 64;
    doc.height = 48;
    FakeHost host(home, doc);
    const QByteArray before = host.snapshot();
    EXPECT_EQ(FakeHost::waitFor(host.start(Program::StandIn, {std::string("LD_PRELOAD=") + NOFLOCK_LIBRARY}), 120000), 0);
    EXPECT_EQ(host.record().status, 0) << message(host.record());
    EXPECT_FALSE(host.snapshot() == before) << "the adjustment was not applied";
}

// The plug-in never gives up the record's lock: the program stops waiting at
// its limit, writes nothing it does not hold and ends.
TEST_F(PluginRun, AHostHoldingTheLockIsGivenUpOn)
{
    Home home;
    Document doc;
    doc.width = 64;
    doc.height = 48;
    FakeHost host(home, doc);
    ASSERT_TRUE(host.paramChannel().tryLock());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(host.run(60000), 255);
    EXPECT_GE(clock.elapsed(), kGiveUpMs);
    EXPECT_EQ(host.record().status, 0xEE) << "written without the lock";
    EXPECT_EQ(message(host.record()), "host");
    EXPECT_EQ(host.paramChannel().unlock(), 0);
}

// A run that dies after taking the record never reads as applied.
TEST_F(PluginRun, ARunKilledMidwayLeavesStatusTwo)
{
    Home home;
    home.setSetting("psStandIn/interactive", "wait");
    Document doc;
    doc.uiMode = 1;
    FakeHost host(home, doc);
    const pid_t pid = host.start();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(vltest::waitUntil([&] { return home.setting("appMain/machineID").isValid(); }, 60000))
        << "the interface did not start";
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(host.record().status, 2);
    EXPECT_EQ(message(host.record()), "the editor ended without a result");
}

enum class HostDies {
    WhileTheUserApplies,   // the user clicks Apply after the plug-in went
    WhileTheUserAnswers,   // the user answers the box
    DuringASilentRun,      // nobody is there to answer
    HoldingTheRecordLock,  // before the program could take the record
};

struct HostGoneCase
{
    const char* name;
    HostDies when;
};

// The plug-in that started the program dies (killed) during the run. Nothing
// can take a result any more: the program removes every channel file at once
// and ends with -1 by itself (a silent run, or a plug-in that died holding
// the record's lock) or once the user has read the box that says so; the
// record never reads 0 and nothing is written into the planes. The runs go
// side by side, a home each.
TEST_F(PluginRun, AHostThatDiedEndsTheRunWithoutAResult)
{
    // The plug-in holding the lock dies first, before the program's wait for
    // the lock would end by itself.
    const HostGoneCase cases[] = {
        {"HoldingTheRecordLock", HostDies::HoldingTheRecordLock},
        {"WhileTheUserApplies", HostDies::WhileTheUserApplies},
        {"WhileTheUserAnswers", HostDies::WhileTheUserAnswers},
        {"DuringASilentRun", HostDies::DuringASilentRun},
    };
    struct Run
    {
        SideRun side;
        FakeHost::Hosted hosted;
    };
    std::vector<Run> runs;
    for (const HostGoneCase& c : cases) {
        SCOPED_TRACE(c.name);
        Run run;
        run.side.home = std::make_unique<Home>();
        run.side.home->setSetting("psStandIn/interactive", "applyWhenTold");
        run.side.home->setSetting("psStandIn/applyFile", run.side.home->path("apply"));
        Document doc;
        doc.width = 64;
        doc.height = 48;
        doc.mask = true;
        doc.uiMode = c.when == HostDies::DuringASilentRun ? 0 : 1;
        run.side.host = std::make_unique<FakeHost>(*run.side.home, doc);
        if (c.when == HostDies::HoldingTheRecordLock)
            EXPECT_TRUE(run.side.host->paramChannel().tryLock());
        run.side.before = run.side.host->snapshot();
        run.hosted = run.side.host->startThroughHost();
        runs.push_back(std::move(run));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Run& run = runs[i];
        const HostDies when = cases[i].when;
        if (when == HostDies::HoldingTheRecordLock) {
            const std::string record = run.side.host->channelPath(kIPCParamChannel);
            ASSERT_TRUE(vltest::waitUntil([&] { return endedOrHolds(run.hosted.program, record); }, 300000));
        } else {
            ASSERT_TRUE(vltest::waitUntil([&] { return run.side.home->setting("psStandIn/waiting").toBool(); }, 300000))
                << "the interface did not take the image";
        }
        ::kill(run.hosted.host, SIGKILL);
        ::waitpid(run.hosted.host, nullptr, 0);
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Run& run = runs[i];
        const HostDies when = cases[i].when;
        if (when == HostDies::WhileTheUserApplies || when == HostDies::WhileTheUserAnswers) {
            AppWindow box;
            EXPECT_TRUE(vltest::waitUntil(
                [&] {
                    for (const AppWindow& w : windowsOf(run.hosted.program))
                        if (w.title == "Photoshop Closed")
                            box = w;
                    return box.id != 0;
                },
                60000))
                << "no box told the user";
            EXPECT_EQ(run.side.host->channelFiles(), "") << "channel files stayed while the box showed";
            if (when == HostDies::WhileTheUserApplies) {
                QFile told(run.side.home->path("apply"));
                ASSERT_TRUE(told.open(QIODevice::WriteOnly));
            } else {
                EXPECT_TRUE(pressKey(box.id, "Return"));
            }
        }
        EXPECT_EQ(FakeHost::waitFor(run.hosted.program, 120000), 255);
        EXPECT_EQ(run.side.host->channelFiles(), "");
        EXPECT_TRUE(run.side.host->snapshot() == run.side.before) << "the planes were written";
        const IPCParams& r = run.side.host->record();
        if (when == HostDies::HoldingTheRecordLock) {
            EXPECT_EQ(r.status, 0xEE) << "written without the lock";
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(message(r), "the plug-in ended before the editor could hand back a result");
            EXPECT_TRUE(sameBlock(r.deNoiseParams, kBlock));
        }
    }
}

} // namespace

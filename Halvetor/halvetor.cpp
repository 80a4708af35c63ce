#include "halvetor.h"
#include "cvmipc/cvmipc.h"
#include "corvane/cvutils.h"
#include "corvane/imageio/workspace.h"
#include "corvane/largemat.h"
#include "velmorapsproxymain.h"
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QStandardItemModel>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char* const kOrganisation = "Velmora Labs";
const char* const kMaskingEntry = "Velmora Quenby 5...";
const char* const kMaskingProgram = "Velmora Quenby 5";
const char* const kMaskingExecutable = "vmquenby5.exe";
const char* const kMaskingArgument = "-Corlith";
const char* const kMaskingParamChannel = "__velmoraQuenby_param";
const char* const kMaskingArgbChannel = "__velmoraQuenby_argb";
const char* const kMaskingMaskChannel = "__velmoraQuenby_mask";
constexpr std::uint8_t kMaskingUiMode = 4;
constexpr std::uint8_t kMaskingNotRun = 0xFF;

// The maker's plug-in products: the application name each registers under,
// the value holding its install folder, and a sub-folder appended to it as it
// stands (the registered value ends with its separator).
struct Product
{
    const char* application;
    const char* key;
    const char* subFolder;
};
const Product kProducts[17] = {
    {"Velmora Lumetra", "InstallPath/Default", nullptr},
    {"Velmora Lumetra 2", "InstallPath/Default", nullptr},
    {"Velmora Lumetra 3", "InstallPath/Default", nullptr},
    {"Velmora Quenby 4", "InstallPath/Default", nullptr},
    {"Velmora Quenby 5", "InstallPath/Default", nullptr},
    {"Velmora Tessel", "InstallPath/Default", nullptr},
    {"Velmora Tessel 2", "InstallPath/Default", nullptr},
    {"Velmora Ravelle", "InstallPath/Default", nullptr},
    {"Velmora Ravelle 2", "InstallPath/Default", nullptr},
    {"Velmora Ostra", "InstallPath/Default", nullptr},
    {"Velmora Ostra 2", "InstallPath/Default", nullptr},
    {"Velmora Brisk", "InstallPath/Default", nullptr},
    {"Velmora Brisk 2", "InstallPath/Default", nullptr},
    {"Velmora Sable", "InstallPath/Default", nullptr},
    {"Velmora Plug-in Bundle", "InstallPath/Default", "Velmora Plug-ins"},
    {"Velmora Studio 2024", "InstallPath2/Default", nullptr},
    {"Velmora Studio 2025", "InstallPath2/Default", nullptr},
};
// Display names of two products and the names they are registered under.
const struct
{
    const char* display;
    const char* application;
} kAliases[2] = {
    {"Quenby 5", "Velmora Quenby 5"},
    {"Lumetra", "Velmora Lumetra"},
};

QString installValue(const QString& application, const char* key)
{
    QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, kOrganisation, application);
    return settings.value(key).toString();
}

// The five image attributes a result carries over from its source.
const char* const kCopiedAttributes[] = {"procCount", "fullPath", "origFilePath", "imageSpec", "metaData"};

// One run at a time in the process: every host procedure reaches the run
// through the one active handler.
bool s_runActive = false;
}

Halvetor::Halvetor(QObject* parent) : QObject(parent) {}

Halvetor::~Halvetor() = default;

void Halvetor::setVendor(QString vendor)
{
    if (m_vendor == vendor)
        return;
    m_vendor = vendor;
    emit vendorChanged(m_vendor);
}

void Halvetor::setPlugin(QString plugin)
{
    if (m_plugin == plugin)
        return;
    m_plugin = plugin;
    emit pluginChanged(m_plugin);
}

void Halvetor::setInput(TSMat& input)
{
    if (!(m_input != input))
        return;
    m_input = input;
    emit inputChanged(m_input);
}

void Halvetor::setOutput(TSMat& output)
{
    if (!(m_output != output))
        return;
    m_output = output;
    emit outputChanged(m_output);
}

QStringList Halvetor::pluginsDirPaths()
{
    QStringList folders;
    for (const Product& p : kProducts) {
        QString value = installValue(QString::fromLatin1(p.application), p.key);
        if (value.isEmpty())
            continue;
        if (p.subFolder)
            value += QLatin1String(p.subFolder);
        folders << QDir::fromNativeSeparators(value);
    }
    return folders;
}

QString Halvetor::productInstallPath(const QString& product)
{
    QString application = product;
    for (const auto& a : kAliases)
        if (product == QLatin1String(a.display))
            application = QLatin1String(a.application);
    const QString value = installValue(application, "InstallPath/Default");
    return value.isEmpty() ? QString() : QDir::fromNativeSeparators(value);
}

void Halvetor::loadPlugins()
{
    const QStringList folders = pluginsDirPaths();
    qDebug() << "Halvetor::loadPlugins, pluginsDirPaths: " << folders;
    for (const QString& folder : folders) {
        m_reader.addRootFolder(folder);
        m_host.initPlugins(folder);
    }
    m_reader.readPlugins(psPluginList());
    m_categoryModel.reset(buildPluginTreeModel(psPluginList()));
    m_pluginList.clear();
    for (int row = 0; row < m_categoryModel->rowCount(); ++row) {
        const QStandardItem* category = m_categoryModel->item(row);
        if (category->text() != QLatin1String(kOrganisation))
            continue;
        for (int child = 0; child < category->rowCount(); ++child)
            m_pluginList << category->child(child)->text();
        emit pluginListChanged(m_pluginList);
        break;
    }
}

qint64 Halvetor::blockRowBytes(qint64 width)
{
    return (2 * width / 16 + 1) * 48;
}

void Halvetor::setErrorString(const QString& text)
{
    if (m_errorString == text)
        return;
    m_errorString = text;
    emit errorStringChanged(m_errorString);
}

int Halvetor::fail(const QString& reason)
{
    qWarning().noquote() << "ERROR!!! Halvetor:" << reason;
    setErrorString(reason);
    emit pluginFailed();
    return 2;
}

int Halvetor::runPlugin()
{
    emit pluginStarted();
    if (s_runActive)
        return fail(tr("Another filter is still running."));
    setErrorString(QString());
    s_runActive = true;
    // The run pumps events (its progress dialog), during which the interface
    // may set a new input: the run keeps the image it started with.
    const TSMat input = m_input;
    int result;
    if (m_plugin == QLatin1String(kMaskingEntry)) {
        QString name = m_plugin;
        result = runPluginBySharedMemory(name.remove(QStringLiteral("...")));
    } else {
        result = runFilter(input);
    }
    s_runActive = false;
    // A refused call made while this run pumped events left its reason here;
    // it does not describe this run.
    if (result != 2)
        setErrorString(QString());
    return result;
}

namespace {
// Empty when the file or folder may be trusted to hold a program the user
// runs: it belongs to the user or root and nobody else may write it.
QString untrusted(const QString& path, const struct stat& st)
{
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return Halvetor::tr("\"%1\" belongs to another user.").arg(path);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return Halvetor::tr("\"%1\" can be changed by other users.").arg(path);
    return QString();
}

// The masking program as registered, or why it is not started. It runs with
// the user's rights on the user's picture, so only a program nobody else can
// have placed or changed is started: an absolute path to a regular
// executable file which, like its folder, belongs to the user or root and is
// writable by no one else. The path checked (links resolved) is the one run.
QString maskingProgram(QString* program)
{
    const QString folder = Halvetor::productInstallPath(QLatin1String(kMaskingProgram));
    if (folder.isEmpty())
        return Halvetor::tr("The masking program is not installed: no install folder is registered for \"%1\".")
            .arg(QLatin1String(kMaskingProgram));
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(kMaskingExecutable));
    if (!QDir::isAbsolutePath(path))
        return Halvetor::tr("The masking program's registered path \"%1\" is not absolute.").arg(path);
    const QString file = QFileInfo(path).canonicalFilePath();
    if (file.isEmpty())
        return Halvetor::tr("The masking program \"%1\" does not exist.").arg(path);
    const QString dir = QFileInfo(file).path();
    struct stat fileStat, dirStat;
    if (::stat(QFile::encodeName(file).constData(), &fileStat) != 0 || !S_ISREG(fileStat.st_mode) ||
        ::access(QFile::encodeName(file).constData(), X_OK) != 0)
        return Halvetor::tr("The masking program \"%1\" is not an executable file.").arg(path);
    if (::stat(QFile::encodeName(dir).constData(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode))
        return Halvetor::tr("The masking program's folder \"%1\" cannot be read.").arg(dir);
    QString reason = untrusted(file, fileStat);
    if (reason.isEmpty())
        reason = untrusted(dir, dirStat);
    if (!reason.isEmpty())
        return Halvetor::tr("The masking program is not started: %1").arg(reason);
    *program = file;
    return QString();
}

}

int Halvetor::failSharedMemory(const QString& detail)
{
    QMessageBox::critical(nullptr, tr("Error: cannot create shared memory."),
                          tr("The application failed to create shared memory."));
    const QString text = tr("The shared memory for the masking program could not be created.");
    return fail(detail.isEmpty() ? text : text + QLatin1Char(' ') + detail);
}

// The masking program takes the picture as 8-bit sRGB pixels (blue, green,
// red, 255) in one channel and hands its mask back in another; the parameter
// record carries the sizes there and the status back. The channels exist for
// this call only: their destructors unmap them and remove their objects on
// every return. The GUI thread waits for the program without a time limit.
int Halvetor::runPluginBySharedMemory(const QString& pluginName)
{
    if (pluginName != QLatin1String(kMaskingProgram))
        return fail(tr("\"%1\" is not a program the filter host can run.").arg(pluginName));
    qDebug() << "Halvetor::runPluginBySharedMemory, pluginName: " << pluginName;

    const TSMat input = m_input;
    const cv::Mat& pixels = input.mat();
    if (pixels.empty() || (pixels.type() != CV_16UC3 && pixels.type() != CV_16UC4))
        return fail(tr("There is no 16-bit RGB image to mask."));
    const qint64 maskRowBytes = (qint64(pixels.cols) + 3) / 4 * 4;
    const qint64 rowBytes = 4 * maskRowBytes;
    if (rowBytes > std::numeric_limits<std::int32_t>::max())
        return fail(tr("The image is too wide for the masking program."));

    QString program;
    const QString refusal = maskingProgram(&program);
    if (!refusal.isEmpty())
        return fail(refusal);

    std::unique_ptr<CVmIPC<IPCMaskingParams>> param;
    std::unique_ptr<CVmIPC<unsigned char>> argb, mask;
    try {
        param.reset(new CVmIPC<IPCMaskingParams>(kMaskingParamChannel, 1));
        if (!param->data())
            return failSharedMemory(QString());
        // A new object is all zeros: the fields not set here stay 0.
        IPCMaskingParams& record = *param->data();
        record.uiMode = kMaskingUiMode;
        record.status = kMaskingNotRun;
        record.message[0] = 0;
        record.width = pixels.cols;
        record.height = pixels.rows;
        record.rowBytes = std::int32_t(rowBytes);
        record.hasMask = 1;
        record.maskRowBytes = std::int32_t(maskRowBytes);
        record.iccSize = 0;
        record.word300 = 0;
        argb.reset(new CVmIPC<unsigned char>(kMaskingArgbChannel, std::uint64_t(rowBytes) * pixels.rows));
        mask.reset(new CVmIPC<unsigned char>(kMaskingMaskChannel, std::uint64_t(maskRowBytes) * pixels.rows));
    } catch (int) {
        return failSharedMemory(QString());
    } catch (const boost::interprocess::interprocess_exception& e) {
        // The private folder was refused: its reason tells the user what to mend.
        return failSharedMemory(QString::fromLocal8Bit(e.what()));
    }
    if (!argb->data() || !mask->data())
        return failSharedMemory(QString());
    std::memset(argb->data(), 255, argb->count());
    std::memset(mask->data(), 255, mask->count());
    Workspace::m_colorManagementSystem.convertToQuenby(pixels, argb->data(), int(rowBytes));

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, QStringList{QLatin1String(kMaskingArgument)}, QIODevice::ReadWrite);
    if (process.waitForStarted(-1)) {
        // The program reads nothing from us: an input that ends at once
        // cannot keep it waiting.
        process.closeWriteChannel();
        process.waitForFinished(-1);
    }
    if (process.error() == QProcess::FailedToStart)
        return fail(tr("The masking program \"%1\" could not be started: %2").arg(program, process.errorString()));
    if (process.exitStatus() == QProcess::CrashExit) {
        QMessageBox::critical(nullptr, tr("Plug-in Crashed"),
                              tr("Please make sure you have plugin's latest version installed !"));
        return fail(tr("The masking program crashed."));
    }

    // The program may have cut a channel's file short: its pages then read as
    // zeros (see cvmipc.h), which must not pass for a record or a mask.
    const QString cutShort = tr("The masking program cut the shared memory short.");
    IPCMaskingParams result;
    std::memcpy(&result, param->data(), sizeof result);
    if (param->broken())
        return fail(cutShort);
    if (result.status == 1) {
        emit pluginCanceled();
        return 1;
    }
    if (result.status == kMaskingNotRun)
        return fail(tr("The masking program ended without a result."));
    if (result.status != 0)
        return fail(tr("The masking program failed (status %1).").arg(int(result.status)));

    // What the program left in the record decides how much of the channels is
    // read: it must describe rows within them, and nothing may have been
    // written past their ends.
    if (!vmipc::maskingResultFits(result, argb->count(), mask->count()))
        return fail(tr("The masking program returned sizes that do not fit its image (%1 x %2, rows of %3 and %4 bytes).")
                        .arg(result.width)
                        .arg(result.height)
                        .arg(result.rowBytes)
                        .arg(result.maskRowBytes));
    const bool guardsIntact = param->guardIntact() && argb->guardIntact() && mask->guardIntact();
    if (param->broken() || argb->broken() || mask->broken())
        return fail(cutShort);
    if (!guardsIntact)
        return fail(tr("The masking program wrote past the end of the shared memory."));

    const cv::Mat masked = Workspace::m_colorManagementSystem.convertFromQuenby(
        argb->data(), result.rowBytes, mask->data(), result.maskRowBytes, result.width, result.height);
    if (masked.empty())
        return fail(tr("The masked image could not be converted back."));
    m_output = TSMat(masked);
    copyInputAttributesToOutput(input);
    emit pluginCompleted();
    return 0;
}

int Halvetor::runFilter(const TSMat& input)
{
    // The later of two entries with the same category and name is the one run.
    const QList<PSPluginInfo>& list = psPluginList();
    int found = -1;
    for (int i = 0; i < list.size(); ++i)
        if (list[i].category == m_vendor && list[i].name == m_plugin)
            found = i;
    if (found < 0)
        return fail(tr("No filter \"%1\" of \"%2\" is installed.").arg(m_plugin, m_vendor));
    // A copy: loading folders during the run may move the list's entries.
    PSPluginInfo entry = list[found];
    if (!entry.platformData)
        return fail(tr("The filter \"%1\" cannot be loaded.").arg(m_plugin));
    if (!entry.supportsImageType())
        return fail(tr("The filter \"%1\" cannot work on 16-bit RGB images.").arg(m_plugin));

    const cv::Mat& pixels = input.mat();
    if (pixels.empty() || (pixels.type() != CV_16UC3 && pixels.type() != CV_16UC4))
        return fail(tr("There is no 16-bit RGB image to filter."));
    cv::Mat colour, alpha;
    if (pixels.channels() == 4)
        CvUtils::splitRgbAlpha(pixels, colour, alpha);
    else
        colour = pixels;

    const qint64 rowBytes = blockRowBytes(pixels.cols);
    const qint64 bytes = rowBytes * pixels.rows;
    if (rowBytes > std::numeric_limits<int32_t>::max() || bytes / rowBytes != pixels.rows)
        return fail(tr("The image is too large for a filter."));
    // The block and the filtered image are image-sized and written whole at
    // once: memory kept from the last run of their size spares their first
    // touch a page fault per 4 KiB, a good part of a run on a 24-megapixel
    // photograph.
    cv::Mat data, filtered;
    try {
        data = largeMat(pixels.rows, int(rowBytes), CV_8U);
        filtered = largeMat(pixels.rows, pixels.cols, CV_16UC3);
    } catch (const cv::Exception&) {
        return fail(tr("Not enough memory to run the filter."));
    }
    PSPIImageData block;
    block.data = data.data;
    block.imageType = 1;
    block.rowBytes = int32_t(rowBytes);
    block.width = pixels.cols;
    block.height = pixels.rows;
    ColorManagementSystem& cms = Workspace::m_colorManagementSystem;
    if (!cms.convert(colour, block.data, nullptr, block.width, block.height, 3, block.rowBytes, 2, nullptr, 0))
        return fail(tr("The image could not be converted for the filter."));
    // The conversion writes each row's pixels; the bytes after them are zeros.
    const size_t pixelBytes = size_t(pixels.cols) * 6;
    for (int y = 0; y < pixels.rows; ++y)
        std::memset(data.ptr(y) + pixelBytes, 0, size_t(rowBytes) - pixelBytes);

    char errorText[256] = {0};
    const int result = VelmoraPSProxyMain(&block, errorText, entry);
    if (result == 1) {
        emit pluginCanceled();
        return 1;
    }
    if (result != 0) {
        const QString text = QString::fromUtf8(errorText).trimmed();
        return fail(text.isEmpty() ? tr("The filter \"%1\" failed.").arg(m_plugin) : text);
    }
    // The filtered pixels go into a new image: the input's own are never written.
    if (!cms.convert(block.data, nullptr, block.width, block.height, 3, block.rowBytes, 2, nullptr, 0, filtered))
        return fail(tr("The filtered image could not be converted back."));
    m_output = TSMat(alpha.empty() ? filtered : CvUtils::mergeRgbAlpha(filtered, alpha));
    copyInputAttributesToOutput(input);
    emit pluginCompleted();
    return 0;
}

void Halvetor::copyInputAttributesToOutput(const TSMat& input)
{
    m_output.setName(input.name());
    for (const char* key : kCopiedAttributes) {
        const QString k = QLatin1String(key);
        if (input.hasProperty(k))
            m_output.setProperty(k, input.property(k));
    }
}

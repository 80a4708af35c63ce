#include "halvetor.h"
#include "cvutils.h"
#include "imageio/workspace.h"
#include "velmorapsproxymain.h"
#include <QDebug>
#include <QDir>
#include <QSettings>
#include <QStandardItemModel>
#include <cstdlib>
#include <limits>

namespace {
const char* const kOrganisation = "Velmora Labs";
const char* const kMaskingEntry = "Velmora Quenby 5...";
const char* const kMaskingProgram = "Velmora Quenby 5";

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

// The exchange with the masking program needs the shared-memory channels of
// the application shell, which this build does not carry.
int Halvetor::runPluginBySharedMemory(const QString& pluginName)
{
    if (pluginName != QLatin1String(kMaskingProgram))
        return fail(tr("\"%1\" is not a program the filter host can run.").arg(pluginName));
    qDebug() << "Halvetor::runPluginBySharedMemory, pluginName: " << pluginName;
    return fail(tr("The masking program cannot be run from this version."));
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
    std::unique_ptr<void, decltype(&std::free)> data(std::calloc(size_t(bytes), 1), &std::free);
    if (!data)
        return fail(tr("Not enough memory to run the filter."));
    PSPIImageData block;
    block.data = data.get();
    block.imageType = 1;
    block.rowBytes = int32_t(rowBytes);
    block.width = pixels.cols;
    block.height = pixels.rows;
    ColorManagementSystem& cms = Workspace::m_colorManagementSystem;
    if (!cms.convert(colour, block.data, nullptr, block.width, block.height, 3, block.rowBytes, 2, nullptr, 0))
        return fail(tr("The image could not be converted for the filter."));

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
    cv::Mat filtered;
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

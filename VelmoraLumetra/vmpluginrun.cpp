#include "vmpluginrun.h"
#include "vmappentry.h"

#include "commonapp/psimagedata.h"
#include "commonapp/vmappdelegate.h"
#include "corvane/corvane.h"
#include "corvane/imageio/imageiomanager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlContext>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QMessageBox>

#include <cstring>

#include <unistd.h>

const char* const VmPluginRun::kMsgRunning = "the editor ended without a result";
const char* const VmPluginRun::kMsgVerifyFail = "IPC memory verify fail";
const char* const VmPluginRun::kMsgGuiError = "unknown error from GUI";
const char* const VmPluginRun::kMsgNoResult = "no result written";
const char* const VmPluginRun::kMsgLoadFail = "the image could not be loaded";
const char* const VmPluginRun::kMsgNoWindow = "the editor window could not be opened";
const char* const VmPluginRun::kMsgBusy = "IPC channel stayed locked";
const char* const VmPluginRun::kMsgHostGone = "the plug-in ended before the editor could hand back a result";

namespace {

std::string verifyFail(const std::string& why)
{
    return std::string(VmPluginRun::kMsgVerifyFail) + ": " + why;
}

void writeMessage(IPCParams& record, const char* text)
{
    std::memset(record.message, 0, sizeof record.message);
    std::strncpy(record.message, text, sizeof record.message - 1);
}

// The interface's words as UTF-8 that fits the record's field, cut before a
// character that would not fit whole.
QByteArray recordText(const QString& text)
{
    QByteArray utf8 = text.toUtf8();
    const int room = int(sizeof(IPCParams::message)) - 1;
    if (utf8.size() > room) {
        int cut = room;
        while (cut > 0 && (static_cast<unsigned char>(utf8.at(cut)) & 0xC0) == 0x80)
            --cut;
        utf8.truncate(cut);
    }
    return utf8;
}

} // namespace

// The plug-in that starts the program waits for its end as its parent; a
// parent of pid 1 is no plug-in that could go away.
VmPluginRun::VmPluginRun() : m_hostPid(::getppid() > 1 ? ::getppid() : 0) {}

VmPluginRun::~VmPluginRun()
{
    releaseAll();
}

bool VmPluginRun::openRaw(const char* name, std::unique_ptr<Raw>& channel, bool quiet)
{
    try {
        channel = std::make_unique<Raw>(std::string(name));
        return true;
    } catch (int error) {
        if (!quiet)
            qWarning() << "ERROR!!! cannot open the channel" << name << "error" << error;
    } catch (const std::exception& e) {
        if (!quiet)
            qWarning() << "ERROR!!! cannot open the channel" << name << e.what();
    }
    channel.reset();
    return false;
}

void VmPluginRun::openImageChannels()
{
    const char* const planeNames[3] = {kIPCPlane0Channel, kIPCPlane1Channel, kIPCPlane2Channel};
    openRaw(kIPCMaskChannel, m_mask, true);
    for (int i = 0; i < 3; ++i)
        openRaw(planeNames[i], m_planes[i], true);
    openRaw(kIPCSrcIccChannel, m_srcIcc, true);
}

// The plug-in may still hold a lock for a moment after starting us; a lock it
// never gives up (a plug-in that hung) must not keep this process waiting for
// ever, so all locks of a run share one deadline. A plug-in that died holding
// it ends the wait at once.
template <typename T>
bool VmPluginRun::lockBefore(CVmIPC<T>& channel, const QElapsedTimer& clock)
{
    for (;;) {
        if (channel.tryLock())
            return true;
        if (hostGone() || clock.elapsed() >= kLockWaitMs)
            return false;
        QThread::msleep(kLockPauseMs);
    }
}

int VmPluginRun::fail(const std::string& message)
{
    qWarning() << "ERROR!!! Photoshop plug-in run:" << message.c_str();
    if (m_param && m_paramLocked) {
        m_param->data()->status = 2;
        writeMessage(*m_param->data(), message.c_str());
    }
    // The channels are released by the destructor, after the QML engine that
    // may refer to the exchange object is gone.
    return -1;
}

int VmPluginRun::refuse(const char* why)
{
    qWarning() << "ERROR!!! Photoshop plug-in run refused:" << why;
    if (m_paramLocked)
        m_param->unlock();
    m_paramLocked = false;
    for (std::unique_ptr<Raw>* channel : {&m_mask, &m_planes[0], &m_planes[1], &m_planes[2], &m_srcIcc}) {
        if (*channel)
            (*channel)->leave();
        channel->reset();
    }
    m_param->leave();
    m_param.reset();
    return -1;
}

bool VmPluginRun::hostGone()
{
    if (m_hostGone || m_hostPid == 0 || ::getppid() == m_hostPid)
        return m_hostGone;
    m_hostGone = true;
    qWarning() << "ERROR!!! the Photoshop plug-in (process" << m_hostPid
               << ") has ended: nothing can take the result any more, the run ends";
    // Nobody removes the channels but this run now; their names go at once,
    // whatever happens to this process later.
    for (Raw* channel : {m_mask.get(), m_planes[0].get(), m_planes[1].get(), m_planes[2].get(), m_srcIcc.get()})
        if (channel)
            channel->removeNames();
    if (m_param)
        m_param->removeNames();
    return true;
}

void VmPluginRun::watchHost()
{
    if (!hostGone())
        return;
    m_hostWatch->stop();
    QQuickWindow* window = m_delegate->mainWindow();
    if (m_delegate->silentMode() || !window || !window->isVisible()) {
        QCoreApplication::exit(-1);
        return;
    }
    // The user is working on the image: what was done cannot go anywhere,
    // and the box says so before the window goes.
    m_hostGoneBox = std::make_unique<QMessageBox>(
        QMessageBox::Warning, QCoreApplication::applicationName(),
        QCoreApplication::translate("VmPluginRun", "Photoshop has closed."), QMessageBox::Ok);
    m_hostGoneBox->setWindowTitle(QCoreApplication::translate("VmPluginRun", "Photoshop Closed"));
    m_hostGoneBox->setInformativeText(QCoreApplication::translate(
        "VmPluginRun",
        "The adjusted image can no longer be handed back to Photoshop. Velmora Lumetra will close now."));
    m_hostGoneBox->setWindowModality(Qt::ApplicationModal);
    QObject::connect(m_hostGoneBox.get(), &QMessageBox::finished, m_hostGoneBox.get(),
                     [] { QCoreApplication::exit(-1); });
    m_hostGoneBox->show();
}

int VmPluginRun::exec(VmAppEntry& entry)
{
    VmAppDelegate* delegate = entry.delegate();
    m_delegate = delegate;
    delegate->setEditorMode(VmAppDelegate::PhotoshopPlugin);
    delegate->setPluginName(QStringLiteral("Lumetra"));

    try {
        m_param = std::make_unique<CVmIPC<IPCParams>>();
    } catch (int error) {
        qWarning() << "ERROR!!! cannot open the parameter channel, error" << error;
        return -1;
    } catch (const std::exception& e) {
        qWarning() << "ERROR!!! cannot open the parameter channel:" << e.what();
        return -1;
    }
    // Without a whole record there is not even a status to write.
    if (m_param->mappedBytes() < sizeof(IPCParams)) {
        qWarning() << "ERROR!!! the parameter channel is too small:" << m_param->mappedBytes() << "bytes";
        return -1;
    }
    // A record is answered by one run only. Another start that holds it now
    // is running on it; one that bears the claim was answered (or taken by
    // a run that died before it could answer): working on it again would
    // apply the adjustment over the result the plug-in is about to read.
    // Either way this start writes nothing and leaves the channel's names
    // to the run that owns them.
    switch (m_param->tryHold()) {
    case vmipc::IpcFile::Lock::HeldElsewhere:
        return refuse("another run of the program holds the plug-in's record");
    case vmipc::IpcFile::Lock::Unavailable:
        // Without the lock a second start waits for the record's spin lock
        // and then finds the claim mark, so the record is still answered once.
        qWarning() << "the temporary folder's file system keeps no file locks: the record's claim mark alone keeps"
                      " other starts off it";
        break;
    case vmipc::IpcFile::Lock::Taken: break;
    }
    // Opened before any wait, so that whatever ends the run removes every
    // channel the plug-in made for it.
    openImageChannels();
    QElapsedTimer clock;
    clock.start();
    if (!lockBefore(*m_param, clock)) {
        if (m_hostGone)
            qWarning() << "ERROR!!! the plug-in ended holding the parameter channel's lock";
        else
            qWarning() << "ERROR!!! the parameter channel stayed locked; giving up";
        return -1;
    }
    m_paramLocked = true;
    IPCParams& record = *m_param->data();
    if (record.runClaim == kIPCRunClaim)
        return refuse("the plug-in's record was answered by an earlier run");
    record.runClaim = kIPCRunClaim;
    record.status = 2;
    writeMessage(record, kMsgRunning);
    // Checked and used from here on as copied: the other process cannot change
    // the sizes under our feet.
    std::memcpy(&m_head, &record, sizeof m_head);
    std::memcpy(&m_deNoise, &record.deNoiseParams, sizeof m_deNoise);
    qInfo() << "Photoshop record: uiMode" << m_head.uiMode << "size" << m_head.width << "x" << m_head.height
            << "rowBytes" << m_head.rowBytes << "bitDepthMode" << m_head.bitDepthMode << "hasMask" << m_head.hasMask
            << "iccSize" << m_head.iccSize;
    if (m_param->count() < 1 || !m_param->guardIntact())
        return fail(verifyFail("the record's channel is damaged"));
    const std::string headProblem = vmipc::photoshopHeadProblem(m_head, ImageIOManager::kMaxPixels);
    if (!headProblem.empty())
        return fail(verifyFail(headProblem));

    if (m_head.hasMask != 0) {
        if (!m_mask)
            return fail(verifyFail("the mask channel cannot be opened"));
        if (!lockBefore(*m_mask, clock))
            return fail(m_hostGone ? kMsgHostGone : kMsgBusy);
        m_maskLocked = true;
    } else if (m_mask) {
        // A mask another exchange left behind: not this run's to answer.
        m_mask->leave();
        m_mask.reset();
    }
    for (int i = 0; i < 3; ++i)
        if (!m_planes[i])
            return fail(verifyFail("plane " + std::to_string(i) + " cannot be opened"));
    for (int i = 0; i < 3; ++i) {
        if (!lockBefore(*m_planes[i], clock))
            return fail(m_hostGone ? kMsgHostGone : kMsgBusy);
        m_planeLocked[i] = true;
    }
    // Every plane and the mask hold all rows and end in an intact guard.
    const auto imageProblem = [this](const Raw& c, const std::string& what) {
        if (!vmipc::rowsFit(m_head.rowBytes, m_head.height, c.count()))
            return what + " holds " + std::to_string(c.count()) + " bytes, not " + std::to_string(m_head.height)
                   + " rows of " + std::to_string(m_head.rowBytes);
        if (c.mappedBytes() < c.count() + kIPCGuardBytes)
            return what + "'s file was cut short";
        return c.guardIntact() ? std::string() : what + "'s guard bytes were overwritten";
    };
    for (int i = 0; i < 3; ++i) {
        const std::string problem = imageProblem(*m_planes[i], "plane " + std::to_string(i));
        if (!problem.empty())
            return fail(verifyFail(problem));
    }
    if (m_mask) {
        const std::string problem = imageProblem(*m_mask, "the mask");
        if (!problem.empty())
            return fail(verifyFail(problem));
    }

    if (!m_srcIcc)
        return fail(verifyFail("the profile channel cannot be opened"));
    if (m_srcIcc->count() < std::uint64_t(m_head.iccSize))
        return fail(verifyFail("the profile of " + std::to_string(m_head.iccSize) + " bytes is longer than its channel of "
                               + std::to_string(m_srcIcc->count())));
    if (!m_srcIcc->guardIntact())
        return fail(verifyFail("the profile channel's guard bytes were overwritten"));

    delegate->setSilentMode(m_head.uiMode == 0);
    m_imageData = std::make_unique<PSPluginImageData>(
        m_planes[0]->data(), m_planes[1]->data(), m_planes[2]->data(), m_mask ? m_mask->data() : nullptr,
        m_srcIcc->data(), m_head.width, m_head.height, m_head.rowBytes, m_head.bitDepthMode, m_head.iccSize,
        &m_deNoise);
    m_imageData->setChannelCheck([this] { return !hostGone() && imageChannelsIntact(); });
    entry.engine()->rootContext()->setContextProperty(QStringLiteral("tPSImageData"), m_imageData.get());

    // The main window only logs a failed load; without an image the run
    // cannot go on, so it ends instead of waiting for a user who sees nothing.
    QObject::connect(m_imageData.get(), &PSImageData::psImageLoadFailed, m_imageData.get(), [this] {
        m_loadFailed = true;
        QCoreApplication::exit(-1);
    }, Qt::QueuedConnection);

    m_hostWatch = std::make_unique<QTimer>();
    QObject::connect(m_hostWatch.get(), &QTimer::timeout, m_hostWatch.get(), [this] { watchHost(); });
    m_hostWatch->start(kHostWatchMs);

    if (!entry.loadMainWindow())
        return fail(kMsgNoWindow);

    int exitCode = QCoreApplication::exec();
    qInfo() << "app.exec() execReturn=" << exitCode;
    m_hostWatch.reset();
    m_hostGoneBox.reset();
    // Whatever the interface ended with, a result nobody can take is no success.
    if (hostGone())
        exitCode = -1;

    unlockImageChannels();
    writeResult(delegate->errorCode(), delegate->errorMessage());
    m_param->unlock();
    m_paramLocked = false;
    qWarning() << "Program returns back to Photoshop.";

    Corvane::shutDown();
    return exitCode;
}

void VmPluginRun::writeResult(int errorCode, const QString& errorMessage)
{
    IPCParams& record = *m_param->data();
    if (m_hostGone) {
        record.status = 2;
        writeMessage(record, kMsgHostGone);
    } else if (!imageChannelsIntact() || !m_param->intact()) {
        // The plug-in spoiled a channel during the run: what was written
        // there, or what this run reads back from it, is not the exchange
        // the run verified, whatever the interface ended with.
        record.status = 2;
        writeMessage(record, kMsgVerifyFail);
    } else if (m_loadFailed) {
        record.status = 2;
        writeMessage(record, kMsgLoadFail);
    } else if (errorCode == VmAppDelegate::ERR_NONE) {
        if (m_imageData && m_imageData->resultWritten()) {
            record.status = 0;
            writeMessage(record, "");
            std::memcpy(&record.deNoiseParams, &m_deNoise, sizeof m_deNoise);
        } else {
            // The interface ended without handing a result back: the planes
            // still hold the document (or a half-written one), never "applied".
            record.status = 2;
            writeMessage(record, kMsgNoResult);
        }
    } else if (errorCode == VmAppDelegate::ERR_USERCANCELLED) {
        record.status = 1;
        writeMessage(record, "");
    } else {
        record.status = 2;
        writeMessage(record, errorMessage.isEmpty() ? kMsgGuiError : recordText(errorMessage).constData());
    }
    qInfo() << "Photoshop record status" << record.status << record.message;
}

bool VmPluginRun::imageChannelsIntact() const
{
    for (const auto& plane : m_planes)
        if (plane && !plane->intact())
            return false;
    return !(m_mask && !m_mask->intact()) && !(m_srcIcc && !m_srcIcc->intact());
}

void VmPluginRun::unlockImageChannels()
{
    for (int i = 0; i < 3; ++i) {
        if (m_planeLocked[i] && m_planes[i])
            m_planes[i]->unlock();
        m_planeLocked[i] = false;
    }
    if (m_maskLocked && m_mask)
        m_mask->unlock();
    m_maskLocked = false;
}

void VmPluginRun::releaseAll()
{
    // The exchange object points into the planes: it goes first.
    m_imageData.reset();
    m_srcIcc.reset();
    for (int i = 2; i >= 0; --i) {
        if (m_planeLocked[i] && m_planes[i])
            m_planes[i]->unlock();
        m_planeLocked[i] = false;
        m_planes[i].reset();
    }
    if (m_maskLocked && m_mask)
        m_mask->unlock();
    m_maskLocked = false;
    m_mask.reset();
    if (m_paramLocked && m_param)
        m_param->unlock();
    m_paramLocked = false;
    m_param.reset();
}

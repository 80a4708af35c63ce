#pragma once
#include "cvmipc/cvmipc.h"

#include <QtCore/QString>

#include <memory>
#include <string>

#include <sys/types.h>

class PSPluginImageData;
class QElapsedTimer;
class QMessageBox;
class QTimer;
class VmAppDelegate;
class VmAppEntry;

// A run started by the Photoshop plug-in (argument 0 "Velmora_Lumetra"): the
// plug-in made the shared-memory channels, filled them with its document and
// waits for this process to end; then it reads the record's status and, when
// it is 0, the planes.
//
// Nothing the other process wrote is trusted: the record and every channel are
// checked before the image is touched, and every end leaves a true status in
// the record. From the moment the record is locked it reads 2, so a run that
// dies never reads as applied; 0 is written only when the interface ended
// without an error, a result of this run reached the planes and every channel,
// the record's included, is at the end still as the run verified it.
// A record that another start holds, or that bears an earlier run's claim,
// is refused without a word written into it.
//
// The plug-in is the process that started this one. Once it has ended
// (this process is handed to another parent) nobody can take a result: the
// run removes its channels' names at once, hands nothing back, and ends with
// -1 and status 2 by itself, after telling the user in a box when the run
// has a window.
//
// Declared before the entry in the caller's scope, so the exchange object and
// the channels outlive the QML engine that refers to them.
// Threads: GUI thread only; the channel locks belong to this thread.
class VmPluginRun
{
public:
    // How long the run waits for a lock the plug-in still holds, and the pause
    // between attempts.
    static constexpr int kLockWaitMs = 5000;
    static constexpr int kLockPauseMs = 10;

    // Texts left in the record with status 2.
    static const char* const kMsgRunning;
    static const char* const kMsgVerifyFail;
    static const char* const kMsgGuiError;
    static const char* const kMsgNoResult;
    static const char* const kMsgLoadFail;
    static const char* const kMsgNoWindow;
    static const char* const kMsgBusy;
    static const char* const kMsgHostGone;
    // How often the run looks whether the plug-in is still there.
    static constexpr int kHostWatchMs = 250;

    VmPluginRun();
    ~VmPluginRun();
    VmPluginRun(const VmPluginRun&) = delete;
    VmPluginRun& operator=(const VmPluginRun&) = delete;

    // The whole run on the entry's shell: channels, window, event loop,
    // result, shut-down of the core library. The process's exit code: -1 when
    // the run ended before the event loop, else the event loop's result.
    int exec(VmAppEntry& entry);

private:
    using Raw = CVmIPC<unsigned char>;

    bool openRaw(const char* name, std::unique_ptr<Raw>& channel, bool quiet = false);
    // Opens the mask, plane and profile channels that exist.
    void openImageChannels();
    // Tries the lock until it is taken (true), the wait's limit has passed or
    // the plug-in is gone.
    template <typename T>
    bool lockBefore(CVmIPC<T>& channel, const QElapsedTimer& clock);
    // Writes status 2 with the text (the record is locked) and gives -1.
    int fail(const std::string& message);
    // Leaves a record that is not this run's as it is: nothing written, the
    // channels' names kept; gives -1.
    int refuse(const char* why);
    // True once the process that started this one has ended; the first time
    // it is seen, the names of every channel the run opened are removed.
    bool hostGone();
    // The watch's tick in the event loop: ends the run once the plug-in is gone.
    void watchHost();
    // The record's status and message for the interface's end (errorMessage:
    // its words for ERR_UNKNOWN). Every channel is checked again first.
    void writeResult(int errorCode, const QString& errorMessage);
    void unlockImageChannels();
    // False once the plug-in cut a plane, the mask or the profile short, or
    // changed its count or guard, since the run verified it.
    bool imageChannelsIntact() const;
    void releaseAll();

    std::unique_ptr<CVmIPC<IPCParams>> m_param;
    std::unique_ptr<Raw> m_mask;
    std::unique_ptr<Raw> m_planes[3];
    std::unique_ptr<Raw> m_srcIcc;
    bool m_paramLocked = false;
    bool m_maskLocked = false;
    bool m_planeLocked[3] = {false, false, false};
    bool m_loadFailed = false;
    // The parent at the start (0: none to watch, as when started by init).
    pid_t m_hostPid = 0;
    bool m_hostGone = false;
    VmAppDelegate* m_delegate = nullptr;
    std::unique_ptr<QTimer> m_hostWatch;
    std::unique_ptr<QMessageBox> m_hostGoneBox;
    IPCParamsHead m_head{};
    IPCDeNoiseParams m_deNoise{};
    std::unique_ptr<PSPluginImageData> m_imageData;
};

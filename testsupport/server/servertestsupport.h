#pragma once
#include "corvane/tdrawtexturebase.h"
#include "corvane/tebaseworker.h"
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <atomic>
#include <functional>
#include <opencv2/core.hpp>

// A worker that notes on which thread it is built, gets children and dies, and
// that can send a picture to a view or run a request until it is cancelled.
class ServerTestWorker : public TEBaseWorker
{
    Q_OBJECT
public:
    ServerTestWorker(const QString& className, uint uid, uint parentUid);
    ~ServerTestWorker() override;

    // On the processing thread: uploads the picture and hands it over twice,
    // through the state's "previewerUid" and directly at a quarter size.
    void sendPicture(uint viewUid, const cv::Mat& rgba, float imageScale);

    QThread* createdOn = nullptr;
    QList<QThread*> childEventsOn;

    static QMutex s_mutex;
    static QMap<uint, QThread*> s_destroyedOn;
    static std::atomic<bool> s_started;
    static std::atomic<bool> s_cancel;
    static std::atomic<bool> s_sawCancel;

public slots:
    // Stands in for a long request: runs until the cancel flag is raised.
    void longRequest();

protected:
    void childEvent(QChildEvent* event) override;
};

// What an effect shows the server: the three worker signals, the busy property
// and the cancel slot (which, like an effect's, raises the worker's flag).
class FakeEffect : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isBusy READ isBusy)
public:
    bool busy = false;
    int cancels = 0;
    bool isBusy() const { return busy; }

public slots:
    void cancelProc();

signals:
    void createWorker(QString className, uint uid, uint parentUid);
    void deleteWorker(uint uid);
    void reParentWorker(uint uid, uint parentUid);
};

// The answers of the processing thread, collected on the GUI thread.
class ServerAnswers : public QObject
{
    Q_OBJECT
public:
    QList<uint> created;
    // "created <uid>" and "failed <uid>" in arrival order.
    QStringList log;
public slots:
    void onCreated(uint uid)
    {
        created.append(uid);
        log.append(QStringLiteral("created %1").arg(uid));
    }
    void onFailed(uint uid, QString) { log.append(QStringLiteral("failed %1").arg(uid)); }
};

// A view's receiver: reads each texture back in a GUI-thread context of the
// same share group, then deletes it as the hand-over requires.
class ReadingReceiver : public TDrawTextureBase
{
    Q_OBJECT
public:
    struct Received
    {
        uint textureId;
        QSize size;
        float scale;
        cv::Mat rgba;
    };
    QList<Received> received;
    static void releaseContext();

protected slots:
    void drawTexture(uint textureId, QSize textureSize, float scale) override;
};

// Processes events until done() holds; false after ms milliseconds.
bool waitUntil(const std::function<bool()>& done, int ms = 20000);

#pragma once
#include "corvane_global.h"
#include "tsmat.h"
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

// The interface's file reader (QML type "TImageImport" of module TEImageIO):
// procOutput() reads srcUrl on a pool thread into a 16-bit working-space image
// and publishes it as `output`, carrying its file name, "fullPath" (the file's
// URL as text), "imageSpec", "metaData" (Exif, IPTC, XMP) and the raw flag.
// A file that cannot be read completely never becomes an image: `error` gets
// two lines (what failed, which file) and procDone(false) follows; so does a
// read that throws (memory running out, say).
// Requests are served one at a time, in order; each ends with one procDone,
// except those still waiting when a quit is requested (dropped).
// Threads: GUI thread; the read runs on Qt's global pool on copies only.
class CORVANE_EXPORT TImageImport : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl srcUrl READ srcUrl WRITE setSrcUrl NOTIFY srcUrlChanged)
    // Kept for the interface; the raw reader here has no brightness threshold.
    Q_PROPERTY(float rawAutoBrightness READ rawAutoBrightness WRITE setRawAutoBrightness NOTIFY
                   rawAutoBrightnessChanged)
    Q_PROPERTY(TSMat output READ output NOTIFY outputChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)

public:
    explicit TImageImport(QObject* parent = nullptr);
    ~TImageImport() override;

    QUrl srcUrl() const { return m_srcUrl; }
    void setSrcUrl(const QUrl& url);
    float rawAutoBrightness() const { return m_rawAutoBrightness; }
    void setRawAutoBrightness(float value);
    TSMat output() const { return m_output; }
    bool isBusy() const { return m_inFlight; }

    // What a read gives: the image (empty on failure) or the two-line message.
    struct Result
    {
        TSMat image;
        QString error;
    };
    // The read itself, on the calling thread; it never throws.
    static Result read(const QUrl& url);

public slots:
    void procOutput();
    // readyToQuit follows once no read is in flight (at once when idle).
    void prepareToQuit();

signals:
    void srcUrlChanged(QUrl srcUrl);
    void rawAutoBrightnessChanged(float rawAutoBrightness);
    void outputChanged(TSMat output);
    void isBusyChanged(bool isBusy);
    void procDone(bool isSuccess);
    void error(QString errMessage);
    void readyToQuit();

private:
    void startRead(const QUrl& url);
    void finishRead(const Result& result);

    QUrl m_srcUrl;
    float m_rawAutoBrightness = 0.26f;
    TSMat m_output;
    bool m_inFlight = false;
    // Requests made while a read runs, each with the URL current when it was
    // made; each is served in turn.
    QList<QUrl> m_waiting;
    bool m_quitRequested = false;
};

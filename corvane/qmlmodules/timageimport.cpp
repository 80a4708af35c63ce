/*
 * Opens an image file in the background and delivers its pixels together with its metadata.
 * procOutput() starts a read or queues its URL, startRead() runs the static read() on a pool
 * thread, and finishRead() publishes the result on the object's own thread and starts the next
 * one. One read per object runs at a time, in the order asked for. An empty image in the Result is
 * what marks a failure. The queue and the flags are touched only on the object's thread, so they
 * need no lock.
 */
#include "qmlmodules/timageimport.h"
#include "imageio/imageiomanager.h"
#include "imageio/imagereadfailure.h"
#include "imageio/sourcemetadata.h"
#include "imageio/timagespec.h"
#include "imageio/treadablefile.h"
#include "qmlmodules/tutils.h"
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <new>
#include <opencv2/core.hpp>

namespace {

// The image of the returned Result stays empty, which is how finishRead() recognises a failure.
TImageImport::Result failure(const QString& what, const QString& file)
{
    TImageImport::Result r;
    r.error = what + QLatin1Char('\n') + file;
    qWarning().noquote() << "ERROR!!! image import:" << what << file;
    return r;
}

// Exif, IPTC and XMP of the file as it was read when it opened; empty when
// it has none or Exiv2 cannot read it (the pixels decide whether the import
// succeeds, not the metadata).
TMetaData metaDataOf(const SourceMetadata& source)
{
    const std::unique_ptr<Exiv2::Image> image = source.image();
    return TMetaData(image->exifData(), image->iptcData(), image->xmpData());
}

// The first line of a refusal: the reason in a user's words.
QString readFailureText(ImageReadFailure why, const TImageSpec& spec)
{
    switch (why) {
    case ImageReadFailure::TooLarge:
        // The size comes from the spec the reader was given to fill, so the user sees the
        // dimensions that were refused.
        return QStringLiteral("The image could not be opened: at %1 x %2 pixels it is too large for the memory "
                              "available to the program.")
            .arg(spec.width())
            .arg(spec.height());
    case ImageReadFailure::Unreadable:
        return QStringLiteral("The image could not be read: the file cannot be opened for reading (check that it "
                              "exists and that you may read it).");
    case ImageReadFailure::NotAFile:
        return QStringLiteral("The image could not be read: it is not a file the program can read (a folder, a pipe "
                              "or a device).");
    case ImageReadFailure::UnknownFormat:
        return QStringLiteral("The image could not be read: the file is not in a format the program can read.");
    case ImageReadFailure::Unsupported:
    {
        // What the file uses, when the reader could name it.
        const QString what = lastImageReadUnsupported();
        return QStringLiteral("The image could not be read: the file is stored in a form of its format that the "
                              "program does not support%1.")
            .arg(what.isEmpty() ? QString() : QStringLiteral(" (") + what + QLatin1Char(')'));
    }
    case ImageReadFailure::NeedsProc:
        return QStringLiteral("The image could not be read: the program reads this kind of file by name through "
                              "/proc, which is not mounted here.");
    case ImageReadFailure::Damaged:
    // A failed read without a recorded reason is reported as a damaged file.
    case ImageReadFailure::None:
        break;
    }
    return QStringLiteral("The image could not be read: the file is damaged or incomplete.");
}

TImageImport::Result readFile(const QUrl& url)
{
    const QString path = TUtils::localPath(url);
    // A URL that has no local path is shown as it is, so the message still names something the
    // user can recognise.
    const QString shown = path.isEmpty() ? url.toString() : path;
    if (path.isEmpty())
        return failure(QStringLiteral("No image file was given."), shown);
    const QFileInfo info(path);
    if (!info.exists())
        return failure(QStringLiteral("The image file does not exist."), shown);

    TImageSpec spec;
    QString colorSpaceName;
    bool converted = false;
    bool isRaw = false;
    // One object serves both the pixel read and the metadata capture below; opening the path a
    // second time could reach a different file.
    const TReadableFile file(path);
    const cv::Mat pixels = ImageIOManager::loadFile(file, spec, colorSpaceName, converted, TSMat::prophotoRGB,
                                                    false, true, false, &isRaw);
    if (pixels.empty())
        return failure(readFailureText(lastImageReadFailure(), spec), shown);

    // What the file holds beside its pixels, read from the file whose pixels
    // were read, whatever its path names by then: every save writes it.
    const std::shared_ptr<const SourceMetadata> metadata = SourceMetadata::capture(file);
    spec.setSourceMetadata(metadata);

    TImageImport::Result r;
    r.image = TSMat(pixels);
    r.image.setName(info.fileName());
    r.image.setIsRaw(isRaw);
    r.image.setColorSpace(TSMat::prophotoRGB);
    // Stored as a URL string, not a path; the export converts it back to find the source file.
    r.image.setProperty(QStringLiteral("fullPath"), QUrl::fromLocalFile(info.absoluteFilePath()).toString());
    // The spec already holds the captured metadata at this point. The export takes it from here to
    // write it and to check whether the file has changed since.
    r.image.setProperty(QStringLiteral("imageSpec"), QVariant::fromValue(spec));
    r.image.setProperty(QStringLiteral("metaData"), QVariant::fromValue(metaDataOf(*metadata)));
    return r;
}

} // namespace

TImageImport::TImageImport(QObject* parent) : QObject(parent)
{
    // Exiv2's XMP parser starts lazily and not thread-safely: start it here, on
    // the GUI thread, before any read on the pool can reach it.
    static std::once_flag once;
    // Runs once per process, however many importers are made.
    std::call_once(once, [] { Exiv2::XmpParser::initialize(); });
}

TImageImport::~TImageImport() = default;

void TImageImport::setSrcUrl(const QUrl& url)
{
    if (url == m_srcUrl)
        return;
    m_srcUrl = url;
    emit srcUrlChanged(url);
}

void TImageImport::setRawAutoBrightness(float value)
{
    if (value == m_rawAutoBrightness)
        return;
    m_rawAutoBrightness = value;
    emit rawAutoBrightnessChanged(value);
}

TImageImport::Result TImageImport::read(const QUrl& url)
{
    // The reading libraries may throw (memory running out for a large image,
    // above all); a read that throws is a failed read, never the program's end.
    const QString path = TUtils::localPath(url);
    const QString shown = path.isEmpty() ? url.toString() : path;
    const QString noMemory = QStringLiteral("The image could not be read: there is not enough memory for it.");
    // For errors that are not about memory: puts the library's own text, trimmed, into the
    // message.
    const auto stopped = [&](const char* what) {
        return failure(QStringLiteral("The image could not be read: the reader stopped with an error (%1).")
                           .arg(QString::fromLocal8Bit(what).trimmed()),
                       shown);
    };
    try {
        // The handlers go from special to general: bad_alloc and cv::Exception both derive from
        // std::exception and would be caught by its handler if that came first.
        return readFile(url);
    } catch (const std::bad_alloc&) {
        return failure(noMemory, shown);
    } catch (const cv::Exception& e) {
        // OpenCV reports a failed allocation as its own exception with this code, not as
        // bad_alloc, so it is sorted out here to give the same message.
        return e.code == cv::Error::StsNoMem ? failure(noMemory, shown) : stopped(e.what());
    } catch (const std::exception& e) {
        return stopped(e.what());
    } catch (...) {
        return stopped("unknown");
    }
}

void TImageImport::procOutput()
{
    if (m_inFlight) {
        // The URL is queued as it is now, so srcUrl may change before its turn. Repeated URLs are
        // kept, and each is read again.
        m_waiting.append(m_srcUrl);
        return;
    }
    startRead(m_srcUrl);
}

void TImageImport::startRead(const QUrl& url)
{
    m_inFlight = true;
    // Emitted for each queued read as well, with no false in between; false comes only when the
    // queue has run empty.
    emit isBusyChanged(true);
    auto* watcher = new QFutureWatcher<Result>(this);
    // Connected before the future is set, so a read that ends at once is not missed.
    connect(watcher, &QFutureWatcher<Result>::finished, this, [this, watcher] {
        const Result result = watcher->result();
        watcher->deleteLater();
        finishRead(result);
    });
    // The URL is captured by value and read() is static, so the pool thread never touches this
    // object.
    watcher->setFuture(QtConcurrent::run([url] { return read(url); }));
}

void TImageImport::finishRead(const Result& result)
{
    // A failed read leaves m_output, and with it the last good image, as it was.
    if (result.image.isEmpty()) {
        emit error(result.error);
    } else {
        m_output = result.image;
        emit outputChanged(m_output);
    }
    const bool ok = !result.image.isEmpty();
    if (!m_waiting.isEmpty()) {
        // Taken off the queue before procDone is emitted, while m_inFlight is still true: a
        // handler that calls procOutput() then queues its URL instead of starting a second read
        // alongside this one.
        const QUrl next = m_waiting.takeFirst();
        emit procDone(ok);
        startRead(next);
        return;
    }
    // Cleared before the signals, so a handler that calls procOutput() starts a read at once and
    // does not leave its URL in a queue that nobody empties.
    m_inFlight = false;
    emit isBusyChanged(false);
    emit procDone(ok);
    if (m_quitRequested)
        emit readyToQuit();
}

void TImageImport::prepareToQuit()
{
    // A read under way is not interrupted; finishRead() sends readyToQuit when it ends. The URLs
    // dropped from the queue get no procDone.
    m_quitRequested = true;
    m_waiting.clear();
    if (!m_inFlight)
        emit readyToQuit();
}

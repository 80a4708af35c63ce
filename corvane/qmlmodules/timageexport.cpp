/*
 * Saves an image to a file in the background and reports the outcome by signals. The setters only
 * fill m_settings; procOutput() copies it and runs write() on a pool thread, which wraps
 * writeUnguarded() so that exceptions become messages. A message travels back as the future's
 * result, empty for success, and a watcher turns it into the busy, error and done signals on the
 * object's own thread. Several writes may be under way at once, and m_inFlight counts them.
 */
#include "qmlmodules/timageexport.h"
#include "imageio/imageiomanager.h"
#include "imageio/imagewritefailure.h"
#include "imageio/sourcemetadata.h"
#include "imageio/tatomicfile.h"
#include "imageio/timagespec.h"
#include "qmlmodules/tutils.h"
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDebug>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <algorithm>
#include <exception>
#include <new>

namespace {
// PNG compression on the writer's 0..100 scale when the settings give none.
const int kPngCompression = 60;

// Logs the failure on one line and returns the two-line message, so a caller can log and give up
// in a single return statement.
QString failure(const QString& what, const QString& file)
{
    qWarning().noquote() << "ERROR!!! image export:" << what << file;
    return what + QLatin1Char('\n') + file;
}

// Why the writer gave no file, in the words the user is shown.
QString writeFailureText(ImageWriteFailure why)
{
    switch (why) {
    case ImageWriteFailure::NoSpace:
        return QStringLiteral("The image could not be written: there is no space left on the disk.");
    case ImageWriteFailure::ReadOnlyFolder:
        return QStringLiteral("The image could not be written: the folder is read-only.");
    case ImageWriteFailure::MissingFolder:
        return QStringLiteral("The image could not be written: the folder does not exist.");
    case ImageWriteFailure::NotReplaced:
        return QStringLiteral("The image could not be written: the existing file could not be replaced.");
    case ImageWriteFailure::AttributesNotKept:
        return QStringLiteral("The image could not be written: this user may not replace the existing file with "
                              "its owner, group and attributes kept.");
    case ImageWriteFailure::MetadataUnreadable:
        return QStringLiteral("The image could not be written: the metadata of the original could not be read.");
    case ImageWriteFailure::PageNotKept:
        return QStringLiteral("The image could not be written over the file: another page of it cannot be copied "
                              "unchanged (its data is missing or stored in a way that cannot be copied). The file "
                              "is as it was; Save As writes the picture to a new file.");
    case ImageWriteFailure::PicturesNotKept:
        return QStringLiteral("The image could not be written over the file: the file holds more pictures than "
                              "this one (the frames of an animation, or further pictures of a multi-picture JPEG), "
                              "which the save cannot write back. The file is as it was; Save As writes the picture "
                              "to a new file.");
    case ImageWriteFailure::PreviewFirst:
        return QStringLiteral("The image could not be written over the file: its first page is a reduced-resolution "
                              "preview and the photograph lies on another page, which a save over the file cannot "
                              "write back with its preview. The file is as it was; Save As writes the picture to a "
                              "new file.");
    case ImageWriteFailure::SampleWidthNotKept:
        return QStringLiteral("The image could not be written over the file: its samples (integers of more than 16 "
                              "bits, or 16-bit floating point) cannot be written back at their width. The file is "
                              "as it was; Save As writes the picture to a new file.");
    case ImageWriteFailure::InUse:
        return QStringLiteral("The image could not be written: another save is writing into the file at this "
                              "moment. Save again once it is done.");
    // Reached when the export failed without a recorded reason; the general sentence below then
    // serves.
    case ImageWriteFailure::None:
        break;
    }
    return QStringLiteral("The image could not be written.");
}
}

TImageExport::TImageExport(QObject* parent) : QObject(parent) {}

TImageExport::~TImageExport() = default;

void TImageExport::setInput(const TSMat& image)
{
    // A new result may carry the uid and size of the last one: the pixels
    // handed over last are the ones written.
    const bool changed = image != m_settings.input;
    m_settings.input = image;
    if (changed)
        emit inputChanged(image);
}

void TImageExport::setImageDpi(const QString& dpi)
{
    // The text is kept as typed; writeUnguarded() parses it and replaces what is not a positive
    // whole number.
    assign(m_settings.imageDpi, dpi, &TImageExport::imageDpiChanged);
}

void TImageExport::setDestUrl(const QUrl& url)
{
    assign(m_settings.destUrl, url, &TImageExport::destUrlChanged);
}

void TImageExport::setSaveToLR(bool on)
{
    assign(m_settings.saveToLR, on, &TImageExport::saveToLRChanged);
}

void TImageExport::setSaveAs(bool on)
{
    assign(m_settings.saveAs, on, &TImageExport::saveAsChanged);
}

void TImageExport::setOptJpegCompressionQuality(int quality)
{
    // Stored without a range check, like the other opt settings; writeUnguarded() brings them into
    // range when it uses them.
    assign(m_settings.jpegQuality, quality, &TImageExport::optJpegCompressionQualityChanged);
}

void TImageExport::setOptTiffCompression(int compression)
{
    assign(m_settings.tiffCompression, compression, &TImageExport::optTiffCompressionChanged);
}

void TImageExport::setOptBitsPerSample(int bits)
{
    assign(m_settings.bitsPerSample, bits, &TImageExport::optBitsPerSampleChanged);
}

void TImageExport::setOptColorSpace(int space)
{
    assign(m_settings.colorSpace, space, &TImageExport::optColorSpaceChanged);
}

void TImageExport::setReplaceReadOnly(bool on)
{
    assign(m_settings.replaceReadOnly, on, &TImageExport::replaceReadOnlyChanged);
}

void TImageExport::setReplaceChanged(bool on)
{
    assign(m_settings.replaceChanged, on, &TImageExport::replaceChangedChanged);
}

QString TImageExport::write(const Settings& s)
{
    // Nothing a writer or its libraries throw (a damaged source read for its
    // metadata or pages, memory running out) may leave the pool thread: the
    // future would carry it to the GUI thread and end the program there.
    // The file at the destination is replaced only by a complete one, so it
    // is as it was.
    QString what = QStringLiteral("The image could not be written.");
    try {
        return writeUnguarded(s);
    } catch (const std::bad_alloc&) {
        // Only the wording differs from the other handlers: all of them end in the failure() call
        // below, which names the destination.
        what = QStringLiteral("There is not enough memory to write the image.");
    } catch (const std::exception& e) {
        qWarning().noquote() << "ERROR!!! image export:" << e.what();
    } catch (...) {
        qWarning().noquote() << "ERROR!!! image export: an unknown exception";
    }
    return failure(what, TUtils::localPath(s.destUrl));
}

// Refuses in order, cheapest checks first, and touches the destination only after all of them have
// passed. Each refusal returns its message at once.
QString TImageExport::writeUnguarded(const Settings& s)
{
    const QString path = TUtils::localPath(s.destUrl);
    if (path.isEmpty())
        return failure(QStringLiteral("No file to save to was given."), QString());
    if (s.input.isEmpty())
        return failure(QStringLiteral("There is no image to save."), path);
    // 4 is the answer for a suffix that no writer handles; further down, 2 stands for PNG.
    if (ImageIOManager::exportFileType(path) == 4)
        return failure(QStringLiteral("This file type cannot be written: \"%1\".").arg(QFileInfo(path).suffix()),
                       path);
    if (!s.replaceReadOnly && TAtomicFile::replacing(path) == TAtomicFile::Replacing::ReadOnly)
        return failure(QStringLiteral("The image was not saved: the file is read-only."), path);

    // The import stores fullPath as a URL string, so it has to be turned back into a local path
    // before it can be compared with the destination.
    const QString srcPath = TUtils::urlToLocalFilePath(s.input.property(QStringLiteral("fullPath")).toString());
    const QVariant specValue = s.input.property(QStringLiteral("imageSpec"));
    // An image that carries no spec gets a default one instead of failing here.
    const TImageSpec spec = specValue.canConvert<TImageSpec>() ? specValue.value<TImageSpec>() : TImageSpec();
    // May be null, which is why it is tested before each use below.
    const std::shared_ptr<const SourceMetadata> opened = spec.sourceMetadata();
    // Equal paths settle it at once; sameFile() is there for one file reached under two different
    // names.
    const bool overOpened = path == srcPath || TAtomicFile::sameFile(path, srcPath);
    // Applies only to a plain save over the opened photo. Save As is not checked here, even when
    // it names the same file.
    if (!s.saveAs && overOpened && !s.replaceChanged && opened && opened->otherFileAt(path))
        return failure(QStringLiteral("The image was not saved: the file was replaced or changed by another program "
                                      "after it was opened."),
                       path);
    bool dpiOk = false;
    // " 240 " gives 240, while "abc", "72.5", "0" and "-72" all fall back to 300.
    int dpi = s.imageDpi.trimmed().toInt(&dpiOk);
    if (!dpiOk || dpi <= 0)
        dpi = 300;

    bool ok = false;
    if (s.saveAs) {
        int space = std::clamp(s.colorSpace, 0, 4);
        // The save dialog gives one quality value: the JPEG quality or, for a
        // PNG, its compression on the same 0..90 scale (level = value / 10).
        const int pngCompression = ImageIOManager::exportFileType(path) == 2 ? std::clamp(s.jpegQuality, 0, 100)
                                                                             : kPngCompression;
        // Only a depth of exactly 16 asks for sixteen-bit output; 8 or any other number gives 0.
        // Quality and compression are clamped here because the setters accept any value.
        ok = ImageIOManager::exportImage(true, path, srcPath, s.input.mat(), spec, space, dpi,
                                         s.bitsPerSample == 16 ? 1 : 0, std::clamp(s.jpegQuality, 0, 100),
                                         std::clamp(s.tiffCompression, 0, 2), pngCompression, 0, 0, true, false,
                                         false);
    } else {
        // The source's colour space (from its profile name) and bit depth.
        int space = -1;
        // A sample size of 2 or more counts as sixteen-bit, so 4 does too; a size of 1 gives 0.
        const int sixteenBit = spec.imageSpec().format.size() >= 2 ? 1 : 0;
        // The opt settings play no part in a plain save: quality 90 and the compression values are
        // fixed here, whatever the properties hold.
        ok = ImageIOManager::exportImage(false, path, srcPath, s.input.mat(), spec, space, dpi, sixteenBit, 90,
                                         1, kPngCompression, 0, 0, false, true, true);
    }
    // The reason is that of the last write, so it is fetched straight after the export and before
    // anything else could replace it.
    if (!ok)
        return failure(writeFailureText(lastImageWriteFailure()), path);
    // The file now there is the photo's own: the next save over it asks nothing.
    if (opened && overOpened)
        opened->noteSavedAt(path);
    return QString();
}

void TImageExport::procOutput()
{
    // Only the first of overlapping writes announces busy and only the last one ends it: with two
    // calls the count goes 0, 1, 2, 1, 0 and the signal fires twice, not four times.
    if (m_inFlight++ == 0)
        emit isBusyChanged(true);
    auto* watcher = new QFutureWatcher<QString>(this);
    // Connected before setFuture(), so that even a write that ends at once is noticed. With this
    // object as context, the handler runs on its thread and no longer runs once it is destroyed.
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        const QString message = watcher->result();
        // The watcher is still emitting the signal being handled, so it must not be deleted
        // directly.
        watcher->deleteLater();
        if (--m_inFlight == 0)
            emit isBusyChanged(false);
        // The count is already lowered and the error comes before procDone, so a procDone handler
        // has the reason and may start the next write.
        if (!message.isEmpty())
            emit error(message);
        emit procDone(message.isEmpty());
    });
    // The pool thread gets its own copy and no pointer to this object: later property changes do
    // not reach a write under way, and the write may outlive the exporter.
    const Settings settings = m_settings;
    watcher->setFuture(QtConcurrent::run([settings] { return write(settings); }));
}

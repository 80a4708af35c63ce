/*
 * Implements an image handle: TSMat points to a TSMatData record with an OpenCV matrix header, a
 * uid and metadata. Copies of a handle share the record until a setter calls detach(), and even
 * then the pixels stay shared through OpenCV's count. The uid stands in for the pixels in
 * comparisons and cache keys, so crop, resize and rotate derive a new one from the old uid and
 * their arguments. Conversion to QImage runs in parallel over rows, and TSMatList keeps a list
 * with a current position.
 */
#include "tsmat.h"
#include "debugoutput.h"
#include "glimfilters/tresize.h"
#include <QtCore/QDebug>
#include <QtCore/QFileInfo>
#include <QtCore/QSharedData>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <cmath>

class TSMatData : public QSharedData
{
public:
    // An image without pixels has uid 0, here and for an empty matrix below, so two default images
    // compare equal.
    TSMatData() { uid.set(0); }
    explicit TSMatData(const cv::Mat& m) : mat(m)
    {
        if (m.cols < 1 || m.rows < 1)
            uid.set(0);
    }
    // A copy keeps the uid and the matrix header (pixels shared by OpenCV's count).
    TSMatData(const TSMatData& o) = default;

    cv::Mat mat;
    TUid uid;
    float scale = 1.0f;
    QPoint offset;
    QString name;
    QVariantMap properties;
    bool isRaw = false;
    TSMat::ColorSpace colorSpace = TSMat::prophotoRGB;
    int ppi = 75;
};

namespace {

uint hashImageVariant(const QVariant& v) { return v.value<TSMat>().uid(); }

// Registered at load time so that queued signals and the cache-key hash know
// the type before (and without) the library's start-up.
const int s_metaTypeId = [] {
    const int id = qRegisterMetaType<TSMat>("TSMat");
    TUid::registerVariantHasher(id, &hashImageVariant);
    return id;
}();

// Converts whole rows of an image into 32-bit ARGB rows, each part its own rows.
class Paralle2QImage : public cv::ParallelLoopBody
{
public:
    Paralle2QImage(const cv::Mat& src, uchar* bits, qsizetype bytesPerLine, bool checker)
        : m_src(src), m_bits(bits), m_bpl(bytesPerLine), m_checker(checker)
    {
    }

    void operator()(const cv::Range& range) const override
    {
        // The template argument must match the depth, because convert() reads the rows as T. A
        // depth without a case leaves its rows unwritten, so qImage() lets only these three
        // through.
        switch (m_src.depth()) {
        case CV_8U: convert<uchar>(range); break;
        case CV_16U: convert<ushort>(range); break;
        case CV_32F: convert<float>(range); break;
        default: break;
        }
    }

private:
    static uchar toByte(uchar v) { return v; }
    // Drops the low byte: 65535 gives 255, 256 gives 1, 255 gives 0.
    static uchar toByte(ushort v) { return uchar(v >> 8); }
    static uchar toByte(float v) { return cv::saturate_cast<uchar>(v * 255.0f); }
    static float unitAlpha(uchar v) { return float(v) / 255.0f; }
    static float unitAlpha(ushort v) { return float(v) / 65535.0f; }
    static float unitAlpha(float v) { return v; }
    // Over the checkerboard: integer images truncate, float images round.
    static uchar over(uchar v, float a, float c) { return uchar(int(float(v) * a + c * (1.0f - a))); }
    static uchar over(ushort v, float a, float c) { return uchar(int(float(v >> 8) * a + c * (1.0f - a))); }
    static uchar over(float v, float a, float c) { return cv::saturate_cast<uchar>(v * 255.0f * a + c * (1.0f - a)); }

    template <typename T>
    void convert(const cv::Range& range) const
    {
        const int cn = m_src.channels();
        for (int y = range.start; y < range.end; ++y) {
            const T* in = m_src.ptr<T>(y);
            // Each row belongs to one range alone, so the threads need no lock.
            QRgb* out = reinterpret_cast<QRgb*>(m_bits + m_bpl * y);
            for (int x = 0; x < m_src.cols; ++x, in += cn) {
                if (cn == 4 && m_checker) {
                    const float a = unitAlpha(in[3]);
                    // Squares of 16 pixels: at (0,0) both terms are 0 and the grey is 178, at x =
                    // 16 it is 255. With alpha 0.5, a byte of 200 over 178 gives 189. The result
                    // is opaque.
                    const float c = ((y / 16) % 2) != ((x / 16) % 2) ? 255.0f : 178.0f;
                    out[x] = qRgba(over(in[0], a, c), over(in[1], a, c), over(in[2], a, c), 255);
                } else {
                    out[x] = qRgba(toByte(in[0]), toByte(in[1]), toByte(in[2]), cn == 4 ? toByte(in[3]) : 255);
                }
            }
        }
    }

    // Held by reference, so the matrix must outlive the loop; parallel_for_ returns only when the
    // ranges are done.
    const cv::Mat& m_src;
    uchar* m_bits;
    qsizetype m_bpl;
    bool m_checker;
};

// cv::imwrite and cv::imshow expect blue-green-red; our pixels are red first.
cv::Mat toOpenCvOrder(const cv::Mat& m)
{
    cv::Mat out;
    if (m.channels() == 3)
        cv::cvtColor(m, out, cv::COLOR_RGB2BGR);
    else if (m.channels() == 4)
        cv::cvtColor(m, out, cv::COLOR_RGBA2BGRA);
    else
        out = m;
    return out;
}

const char* const kImshowWarning =
    "!!!!!!!!!!!WARNING!!!!!!!!!!!!! - imshow() must be commented out for release!!!!!!!";

} // namespace

TSMat::TSMat() : d(new TSMatData) {}
// Takes the header only: the pixels stay shared with the caller's matrix, and writes through
// either are seen by both.
TSMat::TSMat(const cv::Mat& mat) : d(new TSMatData(mat)) {}
TSMat::TSMat(const TSMat& other) = default;
TSMat& TSMat::operator=(const TSMat& other) = default;
TSMat::~TSMat() = default;

bool TSMat::operator==(const TSMat& other) const
{
    // Pixels are not compared: equal uid and size count as the same image.
    return uid() == other.uid() && width() == other.width() && height() == other.height();
}

bool TSMat::operator!=(const TSMat& other) const { return !(*this == other); }

// Gives this handle a record of its own if it is shared. The pixels remain common; matClone()
// copies them.
void TSMat::detach() { d.detach(); }

const cv::Mat& TSMat::mat() const { return d->mat; }
cv::Mat TSMat::matClone() const { return d->mat.clone(); }
int TSMat::type() const { return d->mat.type(); }
int TSMat::channels() const { return d->mat.channels(); }
QSize TSMat::size() const { return QSize(d->mat.cols, d->mat.rows); }
int TSMat::width() const { return d->mat.cols; }
int TSMat::height() const { return d->mat.rows; }
bool TSMat::isEmpty() const { return d->mat.cols <= 0 || d->mat.rows <= 0; }
uint TSMat::uid() const { return d->uid.uid(); }
float TSMat::scale() const { return d->scale; }
QPoint TSMat::offset() const { return d->offset; }
QString TSMat::name() const { return d->name; }
int TSMat::ppi() const { return d->ppi; }
bool TSMat::isRaw() const { return d->isRaw; }
TSMat::ColorSpace TSMat::colorSpace() const { return d->colorSpace; }
bool TSMat::hasProperty(const QString& propertyName) const { return d->properties.contains(propertyName); }
QVariant TSMat::property(const QString& propertyName) const { return d->properties.value(propertyName); }
QVariantMap TSMat::properties() const { return d->properties; }

int TSMat::totalKB() const
{
    if (isEmpty())
        return 0;
    // Computed in 64 bits, since large images pass the int range in bytes. 4000x3000 in CV_16UC4
    // has 96,000,000 bytes and gives 93750; anything under 1024 bytes gives 0.
    const qint64 bytesPerRow = qint64(d->mat.cols) * qint64(d->mat.elemSize());
    return int(qint64(d->mat.rows) * bytesPerRow / 1024);
}

void TSMat::setUid(uint uid) { detach(); d->uid.set(uid); }
void TSMat::setScale(float scale) { detach(); d->scale = scale; }
void TSMat::setOffset(const QPoint& offset) { detach(); d->offset = offset; }
void TSMat::setName(const QString& name) { detach(); d->name = name; }
void TSMat::setProperty(const QString& key, const QVariant& value) { detach(); d->properties.insert(key, value); }
void TSMat::setProperties(const QVariantMap& properties) { detach(); d->properties = properties; }
void TSMat::setIsRaw(bool isRaw) { detach(); d->isRaw = isRaw; }
void TSMat::setColorSpace(ColorSpace colorSpace) { detach(); d->colorSpace = colorSpace; }
void TSMat::setPpi(int ppi) { detach(); d->ppi = ppi; }
void TSMat::updatePpi(int ppi) { setPpi(ppi); }

void TSMat::updateProperty(const QString& propertyName, const QVariant& value) const
{
    d->properties.insert(propertyName, value);
}

void TSMat::updateName(const QString& newName) const
{
    d->name = newName;
    // fullPath keeps its folder and gets the new file name: /a/b/old.tif with new.tif becomes
    // /a/b/new.tif.
    const QString dir = QFileInfo(d->properties.value(QStringLiteral("fullPath")).toString()).absolutePath();
    d->properties.insert(QStringLiteral("fullPath"), dir + QLatin1Char('/') + newName);
}

TSMat TSMat::crop(QRect cropROI, bool clipInside) const
{
    if (isEmpty())
        return TSMat();
    // A null or inverted rectangle means no crop: the same image comes back, uid included.
    if (cropROI.isNull() || cropROI.right() < cropROI.left() || cropROI.bottom() < cropROI.top())
        return *this;
    int x = cropROI.left(), y = cropROI.top();
    int w = cropROI.right() - cropROI.left() + 1;
    int h = cropROI.bottom() - cropROI.top() + 1;
    // The origin is moved inside first and the size then cut to what is left, at least 1x1. In 100
    // columns, left 90 and width 20 become x 90 and w 10, while left -5 becomes 0 with w still 20.
    // Without clipInside the rectangle must lie inside the image, or OpenCV throws.
    if (clipInside) {
        const int cols = d->mat.cols, rows = d->mat.rows;
        x = std::max(0, std::min(cols - 1, x));
        y = std::max(0, std::min(rows - 1, y));
        w = std::max(1, std::min(cols - x, w));
        h = std::max(1, std::min(rows - y, h));
    }
    // clone() keeps later writes to the source out of the crop, and a small crop from holding the
    // large image in memory.
    TSMat out(d->mat(cv::Rect(x, y, w, h)).clone());
    // Keyed by the rectangle as asked for, so a repeated request finds its cache entry.
    out.d->uid.set(TUid::hash(cropROI, uid()));
    out.d->colorSpace = d->colorSpace;
    return out;
}

TSMat TSMat::resize(double scale, int width, int height) const
{
    if (isEmpty())
        return TSMat();
    cv::Mat pixels;
    uint newUid = 0;
    // Width and height win when both are above 0; otherwise scale decides. Either way a request
    // that changes nothing returns this image itself with its uid.
    if (width <= 0 || height <= 0) {
        if (scale <= 0)
            return TSMat();
        if (std::fabs(scale - 1.0) < 0.0001)
            return *this;
        pixels = TResize::resize(d->mat, scale, 0, 0, 0, 0.33333f, 0.33333f);
        newUid = TUid::hash(float(scale), uid());
    } else {
        if (width == d->mat.cols && height == d->mat.rows)
            return *this;
        pixels = TResize::resize(d->mat, double(width) / d->mat.cols, double(height) / d->mat.rows, height, width,
                                 0.33333f, 0.33333f);
        newUid = TUid::hash(uint(width), uint(height), uid());
    }
    TSMat out(pixels);
    out.copyMetaDataFrom(*this, false);
    out.d->uid.set(newUid);
    // The metadata copy brought the source's scale along, so the reset has to follow it.
    out.d->scale = 1.0f;
    out.d->colorSpace = d->colorSpace;
    return out;
}

TSMat TSMat::rotate(int rot) const
{
    // Codes 1 to 3 are counter-clockwise quarter turns, 4 mirrors left to right, 5 top to bottom;
    // another code returns the image unchanged.
    if (isEmpty() || rot < 1 || rot > 5)
        return *this;
    cv::Mat pixels;
    switch (rot) {
    case 1: cv::rotate(d->mat, pixels, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    case 2: cv::rotate(d->mat, pixels, cv::ROTATE_180); break;
    case 3: cv::rotate(d->mat, pixels, cv::ROTATE_90_CLOCKWISE); break;
    case 4: cv::flip(d->mat, pixels, 1); break;
    case 5: cv::flip(d->mat, pixels, 0); break;
    }
    TSMat out(pixels);
    out.copyMetaDataFrom(*this, false);
    out.d->uid.set(TUid::hash(uint(rot), uid()));
    out.d->colorSpace = d->colorSpace;
    return out;
}

TSMat TSMat::trueRotate(int angle) const
{
    const cv::Mat& src = d->mat;
    cv::Mat pixels;
    if (!isEmpty()) {
        const cv::Point2f centre((src.cols - 1) / 2.0f, (src.rows - 1) / 2.0f);
        cv::Mat m = cv::getRotationMatrix2D(centre, angle, 1.0);
        const cv::Rect2f box = cv::RotatedRect(cv::Point2f(), cv::Size2f(src.size()), float(angle)).boundingRect2f();
        // Moves the centre of the source to that of the new canvas, else corners would be cut off.
        // 100x50 turned by 90 degrees has a 50x100 box, so x shifts by -25 and y by 25.
        m.at<double>(0, 2) += box.width / 2.0 - src.cols / 2.0;
        m.at<double>(1, 2) += box.height / 2.0 - src.rows / 2.0;
        const cv::Size canvas(cvRound(box.width), cvRound(box.height));
        cv::warpAffine(src, pixels, m, canvas, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    }
    TSMat out(pixels);
    out.d->colorSpace = d->colorSpace;
    return out;
}

TSMat TSMat::flip(bool horizontal, bool vertical) const
{
    cv::Mat pixels;
    // OpenCV's flip code: 1 mirrors left to right, 0 top to bottom, -1 both. With neither flag
    // set, the result shares the source pixels.
    if (!isEmpty() && (horizontal || vertical))
        cv::flip(d->mat, pixels, horizontal && vertical ? -1 : (horizontal ? 1 : 0));
    else
        pixels = d->mat;
    TSMat out(pixels);
    out.d->colorSpace = d->colorSpace;
    return out;
}

TSMat TSMat::clone(bool shadowCopyImage) const
{
    // shadowCopyImage shares the pixels instead of copying them. Either way the uid goes along, so
    // the clone compares equal to its source.
    TSMat out(shadowCopyImage ? d->mat : d->mat.clone());
    out.copyMetaDataFrom(*this, true);
    return out;
}

cv::Mat TSMat::getRoi(const QRect& roi) const
{
    // QRect's right and bottom lie inside the rectangle, hence the + 1. There is no clipping: a
    // rectangle reaching outside makes OpenCV throw.
    const cv::Rect r(roi.left(), roi.top(), roi.right() - roi.left() + 1, roi.bottom() - roi.top() + 1);
    return d->mat(r).clone();
}

bool TSMat::setRoi(const cv::Mat& m, const QPoint& p) const
{
    // target is a view, so copyTo() writes into the image's own pixels, and whoever shares them
    // sees it. m must have the image's type, because for another type copyTo() gives target a new
    // buffer.
    cv::Mat target = d->mat(cv::Rect(p.x(), p.y(), m.cols, m.rows));
    m.copyTo(target);
    return true;
}

QColor TSMat::value(const QPointF& normalizedXY) const
{
    const cv::Mat& m = d->mat;
    if (isEmpty())
        return QColor();
    // Rounds and then clamps: with 100 columns, 0.5 gives column 50, and 1.0 gives 100, held to
    // 99.
    const int col = std::max(0, std::min(m.cols - 1, qRound(m.cols * normalizedXY.x())));
    const int row = std::max(0, std::min(m.rows - 1, qRound(m.rows * normalizedXY.y())));
    double v[4] = {0, 0, 0, 1};
    // unit is the full-scale value of the depth. It stays 0 for others, such as float, which
    // return an invalid colour, as do two-channel images.
    double unit = 0;
    if (m.depth() == CV_8U)
        unit = 255.0;
    else if (m.depth() == CV_16U)
        unit = 65535.0;
    const int cn = m.channels();
    if (unit == 0 || (cn != 1 && cn != 3 && cn != 4))
        return QColor();
    for (int c = 0; c < cn; ++c) {
        const double raw = m.depth() == CV_8U ? double(m.ptr<uchar>(row)[col * cn + c])
                                              : double(m.ptr<ushort>(row)[col * cn + c]);
        v[c] = raw / unit;
    }
    if (cn == 1)
        return QColor::fromRgbF(v[0], v[0], v[0], 1.0);
    return QColor::fromRgbF(v[0], v[1], v[2], cn == 4 ? v[3] : 1.0);
}

QImage TSMat::qImage(bool checker) const
{
    if (isEmpty())
        return QImage();
    QImage img(width(), height(), QImage::Format_ARGB32);
    const int cn = channels();
    const int depth = d->mat.depth();
    if ((cn != 3 && cn != 4) || (depth != CV_8U && depth != CV_16U && depth != CV_32F)) {
        // An unsupported layout still gives an image of the right size, fully transparent.
        img.fill(0);
        return img;
    }
    // Taken before the parallel loop: the worker threads must not touch the QImage itself.
    uchar* bits = img.bits();
    cv::parallel_for_(cv::Range(0, height()), Paralle2QImage(d->mat, bits, img.bytesPerLine(), checker));
    return img;
}

void TSMat::copyMetaDataFrom(const TSMat& other, bool withUid)
{
    // Copy out first: other may share this record.
    const TSMatData src = *other.d;
    detach();
    d->offset = src.offset;
    d->scale = src.scale;
    d->isRaw = src.isRaw;
    d->colorSpace = src.colorSpace;
    d->name = src.name;
    d->properties = src.properties;
    d->ppi = src.ppi;
    // Only on request, since a uid copied to different pixels of the same size would make the two
    // images compare equal.
    if (withUid)
        d->uid = src.uid;
}

void TSMat::imshow(QString name, bool displayInWin) const
{
    // A window takes precedence over a file. An empty image shows as an 8x8 black square, but is
    // not written to disk.
    if (displayInWin && DebugOutput::windowsAllowed()) {
        qWarning() << kImshowWarning;
        try {
            const cv::Mat shown = isEmpty() ? cv::Mat(8, 8, CV_8UC1, cv::Scalar(0)) : toOpenCvOrder(d->mat);
            cv::imshow(name.toStdString(), shown);
            // waitKey() lets OpenCV handle window events for a moment; without it the image may
            // not be drawn.
            cv::waitKey(1);
        } catch (const cv::Exception& e) {
            qWarning() << "imshow:" << e.what();
        }
        return;
    }
    if (isEmpty())
        return;
    const QString path = DebugOutput::filePath(name, QStringLiteral(".tif"));
    if (path.isEmpty())
        return;
    qWarning() << kImshowWarning;
    try {
        cv::imwrite(path.toStdString(), toOpenCvOrder(d->mat));
    } catch (const cv::Exception& e) {
        qWarning() << "imshow:" << e.what();
    }
    qWarning() << "WARNING:: debug write to file: " << path << "  REMOVE before commint";
}

QDebug operator<<(QDebug dbg, const TSMat& m)
{
    // The text carries its own spaces: no separator is added before or after it.
    const bool spaces = dbg.autoInsertSpaces();
    dbg.nospace().noquote() << QStringLiteral(" TSMat(%1,%2)-%3 ").arg(m.width()).arg(m.height()).arg(m.uid());
    dbg.quote().setAutoInsertSpaces(spaces);
    return dbg;
}

void TSMatList::prev()
{
    if (m_currentIndex > 0)
        --m_currentIndex;
}

void TSMatList::next()
{
    if (m_currentIndex < m_list.count() - 1)
        ++m_currentIndex;
}

void TSMatList::push(const Data& d)
{
    // Drops what lies after the current entry before adding, like an undo history: five entries at
    // index 2 lose 3 and 4, and the new one becomes index 3.
    while (m_list.count() > m_currentIndex + 1 && !m_list.isEmpty())
        m_list.removeLast();
    m_list.append(d);
    m_currentIndex = m_list.count() - 1;
}

void TSMatList::append(const Data& d)
{
    m_list.append(d);
    // Unlike push(), this keeps the later entries and jumps to the end.
    m_currentIndex = m_list.count() - 1;
}

void TSMatList::remove(int i)
{
    if (i < 0 || i >= m_list.count())
        return;
    m_list.removeAt(i);
    // The entry that moved into place i becomes current, or the new last one if i was last;
    // removing the only entry gives -1.
    m_currentIndex = std::min(i, m_list.count() - 1);
}

void TSMatList::clear()
{
    m_list.clear();
    m_currentIndex = -1;
}

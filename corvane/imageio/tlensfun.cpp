#include "imageio/tlensfun.h"
#include "imageio/timagespec.h"
#include "largemat.h"
#include "tfolders.h"
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utils/tls.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>

lfDatabase* TLensfun::s_ldb_p = nullptr;
int TLensfun::m_db_error = 0;
int TLensfun::s_count = 0;

namespace {

// Guards the shared database and the instance count: creation, loading,
// searches, name reads and destruction all happen under it.
std::mutex& dbMutex()
{
    static std::mutex m;
    return m;
}

std::string mlstr(lfMLstr s)
{
    const char* text = s ? lf_mlstr_get(s) : nullptr;
    return text ? std::string(text) : std::string();
}

QString displayName(lfMLstr maker, lfMLstr model)
{
    return QString::fromStdString(mlstr(maker) + " / " + mlstr(model));
}

std::string exifText(const Exiv2::ExifData& exif, const std::string& key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string() : it->toString();
}

float exifFloat(const Exiv2::ExifData& exif, const std::string& key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return (it == exif.end() || it->count() == 0) ? 0.0f : it->toFloat(0);
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// lensfun's result lists are NULL-terminated arrays that the caller frees;
// keeping a plain copy lets instances be copied without sharing ownership.
template<class T>
std::vector<const T*> takeList(const T** list)
{
    std::vector<const T*> out;
    if (list) {
        for (const T** p = list; *p; ++p)
            out.push_back(*p);
        lf_free(list);
    }
    return out;
}

// Rows of this many lines are the unit of work of the remap: each strip builds
// its own rows of the maps and interleaves its own output rows. At 6000 pixels
// a row the strip's maps (three of about 560 KiB) stay in the core's cache.
constexpr int kRemapStripRows = 16;

// One worker's buffers for its strips: the coordinates lensfun gives for a
// row, one row of each colour's coordinates, each colour's rows of the
// fixed-point maps (whole pixels and fractions; alpha takes green's) and each
// channel's rows of the remapped output.
struct LensStripBuffers
{
    std::vector<float> coords;
    std::vector<cv::Vec2f> row[3];
    cv::Mat whole[3], fraction[3], out[4];
};

} // namespace

TLensfun::TLensfun()
    : m_makeKey("Exif.Image.Make"), m_modelKey("Exif.Image.Model"), m_lensMakeKey("Exif.Photo.LensMake"),
      m_lensModelKey("Exif.Photo.LensModel"), m_focalLengthKey("Exif.Photo.FocalLength"),
      m_fNumberKey("Exif.Photo.FNumber"), m_mutex(std::make_unique<std::mutex>())
{
    std::lock_guard<std::mutex> db(dbMutex());
    ++s_count;
}

TLensfun::TLensfun(const TLensfun& other) : m_mutex(std::make_unique<std::mutex>())
{
    std::lock_guard<std::mutex> lock(*other.m_mutex);
    m_cameras = other.m_cameras;
    m_camera = other.m_camera;
    m_lenses = other.m_lenses;
    m_lens = other.m_lens;
    m_makeKey = other.m_makeKey;
    m_modelKey = other.m_modelKey;
    m_lensMakeKey = other.m_lensMakeKey;
    m_lensModelKey = other.m_lensModelKey;
    m_focalLengthKey = other.m_focalLengthKey;
    m_fNumberKey = other.m_fNumberKey;
    m_exifInfo = other.m_exifInfo;
    m_cameraList = other.m_cameraList;
    m_lensList = other.m_lensList;
    m_options = other.m_options;
    std::lock_guard<std::mutex> db(dbMutex());
    ++s_count;
}

TLensfun::~TLensfun()
{
    std::lock_guard<std::mutex> db(dbMutex());
    if (--s_count == 0 && s_ldb_p) {
        lf_db_destroy(s_ldb_p);
        s_ldb_p = nullptr;
    }
}

int TLensfun::instanceCount()
{
    std::lock_guard<std::mutex> db(dbMutex());
    return s_count;
}

bool TLensfun::hasDatabase()
{
    std::lock_guard<std::mutex> db(dbMutex());
    return s_ldb_p != nullptr;
}

QStringList TLensfun::cameraList() const
{
    return m_cameraList;
}

QStringList TLensfun::lensList(const QString&) const
{
    return m_lensList;
}

LensOpt TLensfun::lensOpt() const
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    return m_options;
}

ExifBaseInfo TLensfun::exifInfo() const
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    return m_exifInfo;
}

// Called with the database lock held.
void TLensfun::loadLensDatabase()
{
    if (s_ldb_p)
        return;
    try {
        s_ldb_p = lf_db_new();
        const QString folder = QDir::toNativeSeparators(TFolders::userData + "/lensfun/version_1");
        const QByteArray local = folder.toLocal8Bit();
        if (s_ldb_p && s_ldb_p->LoadDirectory(local.constData())) {
            m_db_error = 0;
            qDebug() << "------ lens db loading successful ";
        } else {
            m_db_error = 1;
            qDebug() << "------ lens db loading failed " << folder;
        }
    } catch (...) {
        m_db_error = 1;
        qDebug() << "------ lens db loading failed ";
    }
}

int TLensfun::setup(const TSMat& image)
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    m_cameras.clear();
    m_camera = nullptr;
    m_lenses.clear();
    m_lens = nullptr;
    m_exifInfo.makerNoteLens.clear();
    m_cameraList.clear();
    m_lensList.clear();

    const QVariant v = image.property("metaData");
    if (v.userType() != qMetaTypeId<TMetaData>())
        return 1;
    const TMetaData* meta = static_cast<const TMetaData*>(v.constData());
    const Exiv2::ExifData& exif = meta->exif();
    if (exif.empty())
        return 1;

    try {
        setupExifBaseInfo(exif);

        std::lock_guard<std::mutex> db(dbMutex());
        loadLensDatabase();
        if (m_db_error != 0)
            return 1;

        if (findCameras() != 0)
            return 1;
        setCameraList();
        if (m_cameraList.isEmpty())
            return 1;

        if (findLenses(exif) != 0)
            return 1;
        setLensList();
        if (m_lensList.isEmpty())
            return 1;

        float cropFactor = m_camera->CropFactor;
        if (m_exifInfo.makerNoteLens == "Manual lens") {
            // A manual lens says nothing about the sensor it was profiled on:
            // whichever of the two crop factors is not the full-frame default wins.
            qDebug() << "Camera CropFactor:" << m_camera->CropFactor;
            qDebug() << "Lens CropFactor:" << m_lens->CropFactor;
            qDebug() << "focal length:" << m_exifInfo.focalLength;
            if (m_camera->CropFactor != 1.0f)
                cropFactor = m_camera->CropFactor;
            else if (m_lens->CropFactor != 1.0f)
                cropFactor = m_lens->CropFactor;
            else
                cropFactor = 1.0f;
        }

        setLensOpt(LF_MODIFY_TCA | LF_MODIFY_VIGNETTING | LF_MODIFY_DISTORTION | LF_MODIFY_SCALE, false,
                   mlstr(m_camera->Maker), mlstr(m_camera->Model), mlstr(m_lens->Model), 0.0f, cropFactor,
                   m_exifInfo.focalLength, m_exifInfo.fNumber, 1.0f, m_lens, LF_RECTILINEAR);
    } catch (const std::exception& e) {
        qWarning() << "ERROR!!! TLensfun::setup:" << e.what();
        return 1;
    }
    return 0;
}

void TLensfun::setupExifBaseInfo(const Exiv2::ExifData& exif)
{
    m_exifInfo.cameraMake = exifText(exif, m_makeKey);
    m_exifInfo.cameraModel = exifText(exif, m_modelKey);
    m_exifInfo.lensMake = exifText(exif, m_lensMakeKey);
    m_exifInfo.lensModel = exifText(exif, m_lensModelKey);
    m_exifInfo.focalLength = exifFloat(exif, m_focalLengthKey);
    m_exifInfo.fNumber = exifFloat(exif, m_fNumberKey);
}

std::string TLensfun::selectMakerNoteKey(const Exiv2::ExifData& exif) const
{
    const std::string make = lower(m_exifInfo.cameraMake);
    const auto has = [&](const char* word) { return make.find(word) != std::string::npos; };
    std::string key;
    if (has("canon"))
        key = "Exif.CanonCs.LensType";
    if (has("minolta"))
        key = "Exif.Minolta.LensID";
    if (has("nikon")) {
        key = "Exif.NikonLd3.LensIDNumber";
        if (exifText(exif, key).empty())
            key = "Exif.NikonLd2.LensIDNumber";
        if (exifText(exif, key).empty())
            key = "Exif.NikonLd1.LensIDNumber";
    }
    if (has("olympus"))
        key = "Exif.OlympusEq.LensType";
    if (has("panasonic"))
        key = "Exif.Panasonic.LensType";
    if (has("pentax"))
        key = checkExistingTag(exif, "Exif.Pentax.LensType") ? "Exif.Pentax.LensType" : "Exif.PentaxDng.LensType";
    if (has("ricoh"))
        key = "Exif.PentaxDng.LensType";
    if (has("samsung"))
        key = "Exif.Samsung2.LensType";
    if (has("sony"))
        key = "Exif.Sony2.LensID";
    return key;
}

int TLensfun::findCameras()
{
    const std::string& make = m_exifInfo.cameraMake;
    const std::string& model = m_exifInfo.cameraModel;
    // lensfun answers an empty make and model with every camera it knows, and
    // the first of those is no match for a photograph that names no camera.
    if (make.empty() && model.empty())
        return 1;
    const lfCamera** found = s_ldb_p->FindCameras(make.c_str(), model.c_str());
    if (!found)
        found = s_ldb_p->FindCamerasExt("", model.c_str(), 0);
    if (!found)
        found = s_ldb_p->FindCamerasExt(make.c_str(), "", 0);
    m_cameras = takeList(found);
    m_camera = m_cameras.empty() ? nullptr : m_cameras.front();
    return m_camera ? 0 : 1;
}

int TLensfun::findLenses(const Exiv2::ExifData& exif)
{
    std::string name;
    const std::string key = selectMakerNoteKey(exif);
    if (!key.empty()) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end() && !it->toString().empty()) {
            name = it->print(&exif);
            if (lower(m_exifInfo.cameraMake).find("nikon") != std::string::npos) {
                replaceString(name, "Nikon", "");
                replaceString(name, "Zoom-Nikkor", "");
            }
        }
    }
    m_exifInfo.makerNoteLens = name;
    if (!m_camera)
        return 1;

    const std::string& lensMake = m_exifInfo.lensMake;
    const std::string& lensModel = m_exifInfo.lensModel;
    const bool usable = name.size() > 8 && name != "Manual lens";
    const lfLens** found = nullptr;
    if (usable)
        found = s_ldb_p->FindLenses(m_camera, nullptr, name.c_str(), 0);
    else if (!lensMake.empty())
        found = s_ldb_p->FindLenses(m_camera, lensMake.c_str(), lensModel.empty() ? nullptr : lensModel.c_str(), 0);
    if (!found && usable)
        found = s_ldb_p->FindLenses(m_camera, nullptr, name.c_str(), LF_SEARCH_LOOSE);
    if (!found && !lensMake.empty() && !lensModel.empty())
        found = s_ldb_p->FindLenses(m_camera, lensMake.c_str(), lensModel.c_str(), 0);
    if (!found)
        found = s_ldb_p->FindLenses(m_camera, lensMake.c_str(), lensModel.c_str(), LF_SEARCH_LOOSE);
    if (!found)
        found = s_ldb_p->FindLenses(nullptr, lensMake.c_str(), lensModel.c_str(), LF_SEARCH_LOOSE);
    m_lenses = takeList(found);
    m_lens = m_lenses.empty() ? nullptr : m_lenses.front();
    return m_lens ? 0 : 1;
}

void TLensfun::setCameraList()
{
    m_cameraList.clear();
    for (const lfCamera* c : m_cameras)
        m_cameraList << displayName(c->Maker, c->Model);
}

void TLensfun::setLensList()
{
    m_lensList.clear();
    for (const lfLens* l : m_lenses)
        m_lensList << displayName(l->Maker, l->Model);
}

void TLensfun::setLensOpt(int flags, bool reverse, const std::string& cameraMaker, const std::string& cameraModel,
                          const std::string& lensModel, float scale, float cropFactor, float focalLength,
                          float aperture, float distance, const lfLens* lens, lfLensType type)
{
    m_options.modifyFlags = flags;
    m_options.reverse = reverse;
    m_options.cameraMaker = cameraMaker;
    m_options.cameraModel = cameraModel;
    m_options.lensModel = lensModel;
    m_options.scale = scale;
    m_options.cropFactor = cropFactor;
    m_options.focalLength = focalLength;
    m_options.aperture = aperture;
    m_options.distance = distance;
    m_options.lens = lens;
    m_options.type = type;
}

void TLensfun::replaceString(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

bool TLensfun::checkExistingTag(const Exiv2::ExifData& exif, const std::string& key)
{
    return exif.findKey(Exiv2::ExifKey(key)) != exif.end();
}

int TLensfun::getIntTagValue(const Exiv2::ExifData& exif, const std::string& key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0)
        return 0;
    return int(it->toLong(0));
}

QPair<int, int> TLensfun::cropSpecialRawImage(const TSMat& image) const
{
    const QVariant v = image.property("metaData");
    if (v.userType() != qMetaTypeId<TMetaData>())
        return {0, 0};
    const Exiv2::ExifData& exif = static_cast<const TMetaData*>(v.constData())->exif();
    if (exif.empty())
        return {0, 0};
    const int cropWidth = getIntTagValue(exif, "Exif.OlympusIp.CropWidth");
    const int cropHeight = getIntTagValue(exif, "Exif.OlympusIp.CropHeight");
    const int pixelX = getIntTagValue(exif, "Exif.Photo.PixelXDimension");
    const int pixelY = getIntTagValue(exif, "Exif.Photo.PixelYDimension");
    if (cropWidth >= 1)
        return {cropWidth, cropHeight};
    if (pixelX >= 1)
        return {pixelX, pixelY};
    return {0, 0};
}

TSMat TLensfun::proc(const TSMat& image, bool autoMode, float distortion, float caR, float caB, float vignettingA,
                     float vignettingM)
{
    std::lock_guard<std::mutex> lock(*m_mutex);
    // A view: the correction reads the input and writes a new image.
    cv::Mat work = image.mat();
    if (image.isRaw() && !image.isEmpty()) {
        // Raw files carry a few sensor margin pixels beyond the size the camera
        // reports; a crop that trims less than 1 % is that margin.
        const QPair<int, int> crop = cropSpecialRawImage(image);
        const int w = crop.first, h = crop.second;
        const int W = image.width(), H = image.height();
        qDebug() << "(w,h) = " << w << h;
        const float u = float(W - w) / float(W);
        const float v = float(H - h) / float(H);
        if (!(u < 0.0f || v < 0.0f || u >= 0.01f || v >= 0.01f))
            work = work(cv::Rect(0, 0, w, h));
    }

    cv::Mat result;
    if (!work.empty()) {
        QString refusal;
        if (work.depth() != CV_16U)
            refusal = "needs 16-bit samples";
        else if (work.channels() < 3 || work.channels() > 4)
            refusal = QString("cannot correct %1 channels").arg(work.channels());
        else if (autoMode && work.channels() != 3)
            refusal = "automatic correction needs 3 channels";
        else if (autoMode && !m_options.lens)
            refusal = "automatic correction without a matched lens";
        if (!refusal.isEmpty()) {
            qWarning().noquote() << "ERROR!!! TLensfun::proc:" << refusal << "- image left uncorrected";
        } else if (autoMode) {
            result = procAuto(work);
        } else {
            result = procManual(work, distortion, caR, caB, vignettingA, vignettingM);
        }
    }
    // Nothing corrected: the caller still gets pixels of its own.
    if (result.empty())
        result = work.clone();

    TSMat out(result);
    out.setName(image.name());
    out.setProperties(image.properties());
    return out;
}

namespace {

// lensfun's 16-bit vignetting multiplies each sample by the pixel's gain in
// 22.10 fixed point, (sample * gain + 512) >> 10 clamped to 0..65535, with a
// gain it clamps to at most 31 << 10. Running it over a row of 1024s therefore
// hands back exactly the gain of each pixel (a negative gain, which darkens
// every sample to 0, comes back as 0 and still does). The gains depend only on
// the lens, its settings and the image size, so they are kept between calls,
// and applying them is a vector multiply instead of lensfun's per-sample loop.
// Empty when the modifier holds no colour correction.
cv::Mat vignettingGain(const lfModifier& modifier, cv::Size size)
{
    cv::Mat gain = largeMat(size, CV_16UC1);
    gain.setTo(cv::Scalar(1024));
    std::atomic<bool> any{false};
    cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            if (modifier.ApplyColorModification(gain.ptr<ushort>(y), 0.0f, float(y), size.width, 1,
                                                LF_CR_1(INTENSITY), 0))
                any = true;
        }
    });
    return any ? gain : cv::Mat();
}

// Samples times their pixel's gain, as lensfun rounds and clamps them.
inline cv::v_uint16 applyGain(const cv::v_uint16& samples, const cv::v_uint16& gain)
{
    cv::v_uint32 lo, hi;
    cv::v_mul_expand(samples, gain, lo, hi);
    const cv::v_uint32 half = cv::vx_setall_u32(512);
    return cv::v_pack(cv::v_shr<10>(lo + half), cv::v_shr<10>(hi + half));
}

inline ushort applyGain(ushort sample, ushort gain)
{
    return ushort(std::min((unsigned(sample) * gain + 512u) >> 10, 65535u));
}

// One row of 3- or 4-channel pixels into planes, the colour channels times
// their gain (none without gains); alpha is copied as it is.
void splitRow(const ushort* src, const ushort* gain, ushort* const* planes, int width, int channels)
{
    int x = 0;
#if CV_SIMD
    const int step = cv::v_uint16::nlanes;
    for (; x + step <= width; x += step) {
        cv::v_uint16 a, b, c, d;
        if (channels == 4)
            cv::v_load_deinterleave(src + 4 * x, a, b, c, d);
        else
            cv::v_load_deinterleave(src + 3 * x, a, b, c);
        if (gain) {
            const cv::v_uint16 g = cv::vx_load(gain + x);
            a = applyGain(a, g);
            b = applyGain(b, g);
            c = applyGain(c, g);
        }
        cv::v_store(planes[0] + x, a);
        cv::v_store(planes[1] + x, b);
        cv::v_store(planes[2] + x, c);
        if (channels == 4)
            cv::v_store(planes[3] + x, d);
    }
#endif
    for (; x < width; ++x) {
        for (int c = 0; c < 3; ++c)
            planes[c][x] = gain ? applyGain(src[channels * x + c], gain[x]) : src[channels * x + c];
        if (channels == 4)
            planes[3][x] = src[4 * x + 3];
    }
}

// One row with the colour channels times their gain, kept interleaved.
void gainRow(const ushort* src, const ushort* gain, ushort* dst, int width, int channels)
{
    int x = 0;
#if CV_SIMD
    const int step = cv::v_uint16::nlanes;
    for (; x + step <= width; x += step) {
        const cv::v_uint16 g = cv::vx_load(gain + x);
        cv::v_uint16 a, b, c, d;
        if (channels == 4) {
            cv::v_load_deinterleave(src + 4 * x, a, b, c, d);
            cv::v_store_interleave(dst + 4 * x, applyGain(a, g), applyGain(b, g), applyGain(c, g), d);
        } else {
            cv::v_load_deinterleave(src + 3 * x, a, b, c);
            cv::v_store_interleave(dst + 3 * x, applyGain(a, g), applyGain(b, g), applyGain(c, g));
        }
    }
#endif
    for (; x < width; ++x) {
        for (int c = 0; c < 3; ++c)
            dst[channels * x + c] = applyGain(src[channels * x + c], gain[x]);
        if (channels == 4)
            dst[4 * x + 3] = src[4 * x + 3];
    }
}

// Row y of lensfun's subpixel coordinates into one map row per channel (the
// fourth, alpha, takes green's); a row lensfun leaves unchanged reads itself.
void coordinateRow(const lfModifier& modifier, int y, int width, float* coords, cv::Vec2f* const* maps, int count)
{
    if (modifier.ApplySubpixelGeometryDistortion(0.0f, float(y), width, 1, coords)) {
        const float* p = coords;
        for (int x = 0; x < width; ++x, p += 6) {
            maps[0][x] = cv::Vec2f(p[0], p[1]);
            maps[1][x] = cv::Vec2f(p[2], p[3]);
            maps[2][x] = cv::Vec2f(p[4], p[5]);
            if (count > 3)
                maps[3][x] = maps[1][x];
        }
    } else {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < count; ++c)
                maps[c][x] = cv::Vec2f(float(x), float(y));
    }
}

// The whole correction of a 16-bit 3- or 4-channel image into a new one: the
// gains (if any) applied while the channels are split into planes, then strips
// of output rows in parallel, each building its own rows of the coordinate
// maps (from the grid where it holds lensfun's coordinates, else from lensfun
// row by row), remapping every plane (bicubic, black border) and interleaving
// the strip straight into the result. Nothing image-sized is written but the
// planes and the result, and no map outlives its strip. The maps are handed
// to remap in its fixed-point form, which it would otherwise convert to once
// per channel.
cv::Mat correct(const cv::Mat& image, const lfModifier& modifier, const LensGrid& grid, const cv::Mat& gain,
                bool geometry)
{
    const int channels = image.channels();
    const int width = image.cols;
    cv::Mat result = keptLargeMat(image.size(), image.type());
    if (!geometry) {
        cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y)
                gainRow(image.ptr<ushort>(y), gain.ptr<ushort>(y), result.ptr<ushort>(y), width, channels);
        });
        return result;
    }

    std::vector<cv::Mat> planes(static_cast<size_t>(channels));
    for (cv::Mat& p : planes)
        p = keptLargeMat(image.size(), CV_16UC1);
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
        ushort* dst[4] = {};
        for (int y = rows.start; y < rows.end; ++y) {
            for (int c = 0; c < channels; ++c)
                dst[c] = planes[size_t(c)].ptr<ushort>(y);
            splitRow(image.ptr<ushort>(y), gain.empty() ? nullptr : gain.ptr<ushort>(y), dst, width, channels);
        }
    });

    const bool fromGrid = !grid.empty() && grid.width() == width;
    const int strips = (image.rows + kRemapStripRows - 1) / kRemapStripRows;
    // Each worker's buffers serve all the strips it does in this correction
    // (fresh memory for every strip would cost a page fault per 4 KiB, more
    // than filling it) and go when the correction returns.
    cv::TLSData<LensStripBuffers> workerBuffers;
    cv::parallel_for_(cv::Range(0, strips), [&](const cv::Range& range) {
        LensStripBuffers& buffers = workerBuffers.getRef();
        if (!fromGrid)
            buffers.coords.resize(size_t(6) * size_t(width));
        cv::Vec2f* row[3];
        for (int c = 0; c < 3; ++c) {
            buffers.row[c].resize(size_t(width));
            row[c] = buffers.row[c].data();
            buffers.whole[c].create(kRemapStripRows, width, CV_16SC2);
            buffers.fraction[c].create(kRemapStripRows, width, CV_16UC1);
        }
        for (int c = 0; c < channels; ++c)
            buffers.out[c].create(kRemapStripRows, width, CV_16UC1);
        cv::Mat out[4];
        for (int s = range.start; s < range.end; ++s) {
            const int y0 = s * kRemapStripRows;
            const int y1 = std::min(image.rows, y0 + kRemapStripRows);
            for (int y = y0; y < y1; ++y) {
                if (fromGrid)
                    grid.row(y, row);
                else
                    coordinateRow(modifier, y, width, buffers.coords.data(), row, 3);
                for (int c = 0; c < 3; ++c)
                    LensGrid::fixedRow(row[c], width, buffers.whole[c].ptr<cv::Vec2s>(y - y0),
                                       buffers.fraction[c].ptr<ushort>(y - y0));
            }
            // remap's own parallel loop runs on this thread here: the strips
            // already keep every core busy.
            for (int c = 0; c < channels; ++c) {
                const int m = c < 3 ? c : 1;
                out[c] = buffers.out[c].rowRange(0, y1 - y0);
                cv::remap(planes[size_t(c)], out[c], buffers.whole[m].rowRange(0, y1 - y0),
                          buffers.fraction[m].rowRange(0, y1 - y0), cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                          cv::Scalar(0));
            }
            cv::Mat dst = result.rowRange(y0, y1);
            cv::merge(out, size_t(channels), dst);
        }
    });
    return result;
}

} // namespace

cv::Mat TLensfun::cachedGain(const std::string& key, const lfModifier& modifier, cv::Size size)
{
    if (key != m_gainKey) {
        m_gain = vignettingGain(modifier, size);
        m_gainKey = key;
    }
    return m_gain;
}

LensGrid::Setup LensOpt::gridSetup() const
{
    LensGrid::Setup s;
    s.lens = lens;
    s.crop = cropFactor;
    s.focal = focalLength;
    s.aperture = aperture;
    s.distance = distance;
    s.scale = scale;
    s.target = type;
    s.flags = modifyFlags;
    s.reverse = reverse;
    return s;
}

cv::Mat TLensfun::procAuto(const cv::Mat& image)
{
    try {
        const LensOpt& o = m_options;
        std::unique_ptr<lfModifier> modifier;
        LensGrid grid;
        {
            // The modifier and the grid read the lens's calibrations, which
            // live in the database.
            std::lock_guard<std::mutex> db(dbMutex());
            modifier = std::make_unique<lfModifier>(o.lens, o.cropFactor, image.cols, image.rows);
            modifier->Initialize(o.lens, LF_PF_U16, o.focalLength, o.aperture, o.distance, o.scale, o.type,
                                 o.modifyFlags, o.reverse);
            grid = LensGrid(*modifier, o.gridSetup(), image.size());
        }
        // The database's lenses live as long as any instance, this one included,
        // so the address names the lens.
        char key[256];
        std::snprintf(key, sizeof(key), "auto %p %a %a %a %a %d %d %dx%d", static_cast<const void*>(o.lens),
                      double(o.cropFactor), double(o.focalLength), double(o.aperture), double(o.distance),
                      o.modifyFlags, int(o.reverse), image.cols, image.rows);
        const cv::Mat gain = cachedGain(key, *modifier, image.size());
        return correct(image, *modifier, grid, gain, true);
    } catch (...) {
        qWarning() << "[Error] TLensfun::procAuto: modifier";
    }
    return cv::Mat();
}

cv::Mat TLensfun::procManual(const cv::Mat& image, float distortion, float caR, float caB, float vignettingA,
                             float vignettingM)
{
    try {
        lfLens lens;
        lens.CropFactor = 1.0f;
        lens.Type = LF_RECTILINEAR;
        lens.CenterX = 0.0f;
        lens.CenterY = 0.0f;

        int flags = 0;
        lfLensCalibVignetting vignetting = {LF_VIGNETTING_MODEL_PA, 8.0f, 1.4f, 1000.0f, {vignettingA, vignettingM, 0.0f}};
        const bool wantVignetting = std::fabs(vignettingA) > 1e-4f || std::fabs(vignettingM) > 1e-4f;
        if (wantVignetting) {
            lens.AddCalibVignetting(&vignetting);
            flags = LF_MODIFY_VIGNETTING;
        }
        const float k1 = float(0.1f * distortion) * -1.0f;
        const bool wantDistortion = std::fabs(k1) > 1e-4f;
        if (wantDistortion) {
            const lfLensCalibDistortion calib = {LF_DIST_MODEL_POLY3, 8.0f, {k1, 0.0f, 0.0f}};
            lens.AddCalibDistortion(&calib);
            flags += LF_MODIFY_DISTORTION | LF_MODIFY_SCALE;
        }
        const bool wantCa = std::fabs(caR) > 1e-4f || std::fabs(caB) > 1e-4f;
        if (wantCa) {
            const lfLensCalibTCA calib = {LF_TCA_MODEL_LINEAR, 8.0f, {1.0f + 0.005f * caR, 1.0f + 0.005f * caB, 0.0f, 0.0f, 0.0f, 0.0f}};
            lens.AddCalibTCA(&calib);
            flags += LF_MODIFY_TCA;
        }
        if (!wantVignetting && !wantDistortion && !wantCa)
            return cv::Mat();

        lfModifier modifier(&lens, 1.0f, image.cols, image.rows);
        modifier.Initialize(&lens, LF_PF_U16, 0.0f, 1.0f, 1.0f, 0.0f, LF_RECTILINEAR, flags, false);
        cv::Mat gain;
        if (wantVignetting) {
            // Initialize cannot interpolate a vignetting calibration for focal
            // length 0, so the vignetting step is added by hand.
            modifier.AddColorCallbackVignetting(vignetting, LF_PF_U16, false);
            char key[128];
            std::snprintf(key, sizeof(key), "manual %a %a %dx%d", double(vignettingA), double(vignettingM),
                          image.cols, image.rows);
            gain = cachedGain(key, modifier, image.size());
        }
        LensGrid grid;
        if (wantDistortion || wantCa) {
            LensGrid::Setup setup;
            setup.lens = &lens;
            setup.flags = flags;
            grid = LensGrid(modifier, setup, image.size());
        }
        return correct(image, modifier, grid, gain, wantDistortion || wantCa);
    } catch (...) {
        qWarning() << "[Error] TLensfun::procManual: modifier";
    }
    return cv::Mat();
}

ParellelAutoCombinedCorrectionRemap3Chs::ParellelAutoCombinedCorrectionRemap3Chs(std::vector<cv::Mat>& maps,
                                                                                 const lfModifier& modifier)
    : m_maps(maps), m_modifier(modifier)
{
}

void ParellelAutoCombinedCorrectionRemap3Chs::operator()(const cv::Range& rows) const
{
    const int width = m_maps.front().cols;
    const int count = std::min(int(m_maps.size()), 4);
    std::vector<float> coords(size_t(6) * size_t(width));
    cv::Vec2f* mapRows[4] = {};
    for (int y = rows.start; y < rows.end; ++y) {
        for (int c = 0; c < count; ++c)
            mapRows[c] = m_maps[size_t(c)].ptr<cv::Vec2f>(y);
        coordinateRow(m_modifier, y, width, coords.data(), mapRows, count);
    }
}

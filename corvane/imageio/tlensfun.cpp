#include "imageio/tlensfun.h"
#include "corvane.h"
#include "cvutils.h"
#include "imageio/timagespec.h"
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <algorithm>
#include <cctype>
#include <cmath>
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

// Rows of about this many lines are the unit of work of the remap body, so
// that all cores share three channel planes.
constexpr int kRemapStripRows = 64;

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
        const QString folder = QDir::toNativeSeparators(Corvane::userDataFolder() + "/lensfun/version_1");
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
    cv::Mat work;
    if (image.isRaw() && !image.isEmpty()) {
        // Raw files carry a few sensor margin pixels beyond the size the camera
        // reports; a crop that trims less than 1 % is that margin.
        const QPair<int, int> crop = cropSpecialRawImage(image);
        const int w = crop.first, h = crop.second;
        const int W = image.width(), H = image.height();
        qDebug() << "(w,h) = " << w << h;
        const float u = float(W - w) / float(W);
        const float v = float(H - h) / float(H);
        if (u < 0.0f || v < 0.0f || u >= 0.01f || v >= 0.01f)
            work = image.matClone();
        else
            work = image.mat()(cv::Rect(0, 0, w, h)).clone();
    } else {
        work = image.matClone();
    }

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
            procAuto(work);
        } else {
            procManual(work, distortion, caR, caB, vignettingA, vignettingM);
        }
    }

    TSMat out(work);
    out.setName(image.name());
    out.setProperties(image.properties());
    return out;
}

namespace {

// cv::split and cv::merge run on the calling thread only; on a 24-megapixel
// image they cost as much as the remap itself, so they run in row strips.
std::vector<cv::Mat> splitPlanes(const cv::Mat& image)
{
    std::vector<cv::Mat> planes(static_cast<size_t>(image.channels()));
    for (cv::Mat& p : planes)
        p.create(image.size(), image.depth());
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& r) {
        std::vector<cv::Mat> dst(planes.size());
        for (size_t i = 0; i < planes.size(); ++i)
            dst[i] = planes[i].rowRange(r);
        cv::split(image.rowRange(r), dst);
    });
    return planes;
}

cv::Mat mergePlanes(const std::vector<cv::Mat>& planes)
{
    cv::Mat out(planes.front().size(), CV_MAKETYPE(planes.front().depth(), int(planes.size())));
    cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& r) {
        std::vector<cv::Mat> src(planes.size());
        for (size_t i = 0; i < planes.size(); ++i)
            src[i] = planes[i].rowRange(r);
        cv::Mat dst = out.rowRange(r);
        cv::merge(src, dst);
    });
    return out;
}

void remapPlanes(const std::vector<cv::Mat>& planes, std::vector<cv::Mat>& maps, cv::Mat& result, int type)
{
    std::vector<cv::Mat> out(planes.size());
    for (size_t i = 0; i < planes.size(); ++i)
        out[i].create(planes[i].size(), planes[i].type());
    const int strips = (planes.front().rows + kRemapStripRows - 1) / kRemapStripRows;
    if (planes.size() == 4)
        cv::parallel_for_(cv::Range(0, 4 * strips), ParellelRemap4Chs(planes, out, maps));
    else
        cv::parallel_for_(cv::Range(0, 3 * strips), ParellelRemap3Chs(planes, out, maps));
    cv::Mat merged = mergePlanes(out);
    CV_Assert(merged.type() == type);
    result = merged;
}

std::vector<cv::Mat> makeMaps(const cv::Size& size, int count)
{
    std::vector<cv::Mat> maps(count);
    for (cv::Mat& m : maps)
        m.create(size, CV_32FC2);
    return maps;
}

} // namespace

void TLensfun::procAuto(cv::Mat& image)
{
    try {
        const LensOpt& o = m_options;
        std::unique_ptr<lfModifier> modifier;
        {
            // The modifier reads the lens's calibrations, which live in the database.
            std::lock_guard<std::mutex> db(dbMutex());
            modifier = std::make_unique<lfModifier>(o.lens, o.cropFactor, image.cols, image.rows);
            modifier->Initialize(o.lens, LF_PF_U16, o.focalLength, o.aperture, o.distance, o.scale, o.type,
                                 o.modifyFlags, o.reverse);
        }
        cv::Mat copy = image.clone();
        cv::parallel_for_(cv::Range(0, copy.rows), ParellelAutoVignettingCorrection(copy, *modifier));

        const std::vector<cv::Mat> planes = splitPlanes(copy);
        std::vector<cv::Mat> maps = makeMaps(copy.size(), 3);
        cv::parallel_for_(cv::Range(0, copy.rows), ParellelAutoCombinedCorrectionRemap3Chs(maps, *modifier));
        cv::Mat result;
        remapPlanes(planes, maps, result, CV_16UC3);
        image = result;
    } catch (...) {
        qWarning() << "[Error] TLensfun::procAuto: modifier";
    }
}

void TLensfun::procManual(cv::Mat& image, float distortion, float caR, float caB, float vignettingA,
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

        cv::Mat work = image.clone();
        const int c = work.channels();
        lfModifier modifier(&lens, 1.0f, work.cols, work.rows);
        modifier.Initialize(&lens, LF_PF_U16, 0.0f, 1.0f, 1.0f, 0.0f, LF_RECTILINEAR, flags, false);
        // Initialize cannot interpolate a vignetting calibration for focal
        // length 0, so the vignetting step is added by hand.
        modifier.AddColorCallbackVignetting(vignetting, LF_PF_U16, false);

        if (wantVignetting) {
            if (c == 4) {
                cv::Mat colour, alpha;
                CvUtils::splitRgbAlpha(work, colour, alpha);
                cv::parallel_for_(cv::Range(0, colour.rows), ParellelAutoVignettingCorrection(colour, modifier));
                work = CvUtils::mergeRgbAlpha(colour, alpha);
            } else {
                cv::parallel_for_(cv::Range(0, work.rows), ParellelAutoVignettingCorrection(work, modifier));
            }
        }

        if (wantDistortion || wantCa) {
            const std::vector<cv::Mat> planes = splitPlanes(work);
            std::vector<cv::Mat> maps = makeMaps(work.size(), c);
            if (c == 4)
                cv::parallel_for_(cv::Range(0, work.rows), ParellelAutoCombinedCorrectionRemap4Chs(maps, modifier));
            else
                cv::parallel_for_(cv::Range(0, work.rows), ParellelAutoCombinedCorrectionRemap3Chs(maps, modifier));
            cv::Mat result;
            remapPlanes(planes, maps, result, work.type());
            work = result;
        }
        image = work;
    } catch (...) {
        qWarning() << "[Error] TLensfun::procManual: modifier";
    }
}

ParellelAutoVignettingCorrection::ParellelAutoVignettingCorrection(cv::Mat& image, const lfModifier& modifier)
    : m_image(image), m_modifier(modifier)
{
}

void ParellelAutoVignettingCorrection::operator()(const cv::Range& rows) const
{
    const int role = LF_CR_3(RED, GREEN, BLUE);
    for (int y = rows.start; y < rows.end; ++y) {
        // A row with nothing to apply is left as it is; the others still need their turn.
        m_modifier.ApplyColorModification(m_image.ptr<ushort>(y), 0.0f, float(y), m_image.cols, 1, role, 0);
    }
}

ParellelAutoCombinedCorrectionRemap3Chs::ParellelAutoCombinedCorrectionRemap3Chs(std::vector<cv::Mat>& maps,
                                                                                 const lfModifier& modifier)
    : m_maps(maps), m_modifier(modifier)
{
}

void ParellelAutoCombinedCorrectionRemap3Chs::operator()(const cv::Range& rows) const
{
    const int width = m_maps.front().cols;
    const bool withAlpha = m_maps.size() > 3;
    std::vector<float> coords(size_t(6) * size_t(width));
    for (int y = rows.start; y < rows.end; ++y) {
        cv::Vec2f* r = m_maps[0].ptr<cv::Vec2f>(y);
        cv::Vec2f* g = m_maps[1].ptr<cv::Vec2f>(y);
        cv::Vec2f* b = m_maps[2].ptr<cv::Vec2f>(y);
        cv::Vec2f* a = withAlpha ? m_maps[3].ptr<cv::Vec2f>(y) : nullptr;
        if (m_modifier.ApplySubpixelGeometryDistortion(0.0f, float(y), width, 1, coords.data())) {
            const float* p = coords.data();
            for (int x = 0; x < width; ++x, p += 6) {
                r[x] = cv::Vec2f(p[0], p[1]);
                g[x] = cv::Vec2f(p[2], p[3]);
                b[x] = cv::Vec2f(p[4], p[5]);
                if (a)
                    a[x] = g[x];
            }
        } else {
            // lensfun moves nothing in this row: every channel reads its own pixel.
            for (int x = 0; x < width; ++x) {
                r[x] = g[x] = b[x] = cv::Vec2f(float(x), float(y));
                if (a)
                    a[x] = r[x];
            }
        }
    }
}

ParellelRemap3Chs::ParellelRemap3Chs(const std::vector<cv::Mat>& planes, std::vector<cv::Mat>& out,
                                     const std::vector<cv::Mat>& maps)
    : m_planes(planes), m_out(out), m_maps(maps)
{
}

void ParellelRemap3Chs::operator()(const cv::Range& units) const
{
    // A unit is one strip of rows of one channel: remap, which would run its
    // own parallel loop, runs on one thread here, so the strips keep every
    // core busy instead of one per channel.
    const int count = int(m_planes.size());
    const int rows = m_planes.front().rows;
    const int strips = (rows + kRemapStripRows - 1) / kRemapStripRows;
    for (int u = units.start; u < units.end; ++u) {
        const int channel = u / strips;
        const int strip = u % strips;
        if (channel >= count)
            continue;
        const cv::Range r(strip * kRemapStripRows, std::min(rows, (strip + 1) * kRemapStripRows));
        cv::Mat dst = m_out[channel].rowRange(r);
        cv::remap(m_planes[channel], dst, m_maps[channel].rowRange(r), cv::noArray(), cv::INTER_CUBIC,
                  cv::BORDER_CONSTANT, cv::Scalar(0));
    }
}

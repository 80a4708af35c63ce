/*
 * Converts 8- and 16-bit images between colour profiles and fills in the profile and colour space
 * of image specifications. Conversions between two named profiles go through cachedTransform,
 * which keeps one entry per name pair and pixel format in a locked table shared by the process;
 * conversions from an opened profile build their transform anew and drop it afterwards. Where a
 * matrix-shaper table could be made for 16-bit pixels it does the work, otherwise Little CMS does,
 * row by row in parallel. Objects of the class only count users: the first creates the texture
 * cache, the last destroys it and empties the transform table.
 */
#include "imageio/imageiomanager.h"
#include "imageio/colormanagementsystem.h"
#include "imageio/colorprofile.h"
#include "imageio/matrixshapertable.h"
#include "imageio/workspace.h"
#include "largemat.h"
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <vector>

std::atomic<int> ImageIOManager::g_count{0};
OIIO::ImageCache* ImageIOManager::g_oiioCache_p = nullptr;
// Read and written only with s_transMutex held. Entries are handed out as copies, so using one
// after the lock is released is fine.
QMap<QString, ImageIOManager::CachedTransform> ImageIOManager::s_trans;
std::mutex ImageIOManager::s_transMutex;

namespace {

const char* const kIccRoot = ":/corvane/imageio/iccs/";

QByteArray readResourceProfile(const QString& file)
{
    QFile f(QString::fromLatin1(kIccRoot) + file);
    if (!f.open(QIODevice::ReadOnly)) {
        qWarning() << "ERROR!!! missing profile resource" << f.fileName();
        return QByteArray();
    }
    return f.readAll();
}

cmsHPROFILE openResourceProfile(const QString& file)
{
    const QByteArray bytes = readResourceProfile(file);
    // Little CMS reads from its own copy of the memory block, so the byte array may go when this
    // returns. The caller closes the handle.
    return bytes.isEmpty() ? nullptr : cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size()));
}

// Gives the two spellings of the working space one name, so that "ProPhoto" to "working" counts as
// no conversion and both share cache entries. Other names pass through unchanged, letter case
// included.
QString workingAlias(const QString& name)
{
    return name.contains(QLatin1String("ProPhoto"), Qt::CaseInsensitive) ? QStringLiteral("working") : name;
}

uint formatFor(bool is16Bit, bool hasAlpha)
{
    if (is16Bit)
        return hasAlpha ? TYPE_RGBA_16 : TYPE_RGB_16;
    return hasAlpha ? TYPE_RGBA_8 : TYPE_RGB_8;
}

// One transform serves all the threads, each on rows of its own. The transform's input and output
// formats must both match the image's pixel layout, since source and destination are the same
// memory. Rows are addressed one by one because a matrix may have padding between them.
void transformInPlace(cmsHTRANSFORM t, cv::Mat& image)
{
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y)
            cmsDoTransform(t, image.ptr(y), image.ptr(y), cmsUInt32Number(image.cols));
    });
}

// The image must be 16-bit, as its rows are read as uint16_t; callers have a table only for that
// depth.
void tableInPlace(const MatrixShaperTable& t, cv::Mat& image)
{
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y)
            t.apply(image.ptr<uint16_t>(y), image.cols, image.channels());
    });
}

// Little CMS's 16-to-8-bit rounding, so that an 8-bit table holds what its
// own 8-bit transforms give.
uchar to8(uint16_t v)
{
    // The factor and the half added before the shift divide by 257 to the nearest value: 128 gives
    // 0, 129 gives 1, and 65535 gives 255. Even for 65535 the sum stays below 2^32, so the
    // unsigned arithmetic cannot wrap.
    return uchar((uint32_t(v) * 65281u + 8388608u) >> 24);
}

// A grey profile's tones as colours of the target: each pixel's grey (its
// first channel) becomes the target's colour, its alpha (the last of two or
// four channels) kept. Grey, or grey and alpha, becomes RGB or RGBA in the
// same pass; a grey widened to RGB(A) is converted where it lies. A grey has
// as many values as the depth has codes, so each is converted exactly once,
// through Little CMS's exact pipeline, and the pixels are looked up.
bool greyToColours(cv::Mat& image, cmsHPROFILE grey, cmsHPROFILE target)
{
    // The transform is 16-bit on both sides whatever the image's depth; 8-bit images are widened
    // on the way in and narrowed by to8 on the way out.
    cmsHTRANSFORM t = ColorManagementSystem::createTransform(grey, TYPE_GRAY_16, target, TYPE_RGB_16);
    if (!t)
        return false;
    const bool sixteen = image.depth() == CV_16U;
    const int codes = sixteen ? 65536 : 256;
    std::vector<uint16_t> greys(static_cast<size_t>(codes));
    // Multiplying by 257 spreads the 8-bit codes over the whole 16-bit range: 0 stays 0, 128
    // becomes 32896 and 255 becomes 65535.
    for (int v = 0; v < codes; ++v)
        greys[size_t(v)] = uint16_t(sixteen ? v : v * 257);
    std::vector<uint16_t> colours(size_t(codes) * 3);
    cmsDoTransform(t, greys.data(), colours.data(), cmsUInt32Number(codes));
    cmsDeleteTransform(t);
    const int in = image.channels();
    // One channel gives three and two give four; images of three or four channels keep their
    // count.
    const int out = in == 2 || in == 4 ? 4 : 3;
    // With three or four channels the result shares the image's pixels, so the loop below writes
    // in place. Grey with one or two channels needs new memory because its pixels grow.
    cv::Mat result = in >= 3 ? image : largeMat(image.rows, image.cols, CV_MAKETYPE(image.depth(), out));
    const auto lookUp = [&](const auto* s, auto* d, auto narrow) {
        for (int x = 0; x < image.cols; ++x, s += in, d += out) {
            // The grey is looked up before any channel is written; in place, d[0] is the same
            // sample as s[0]. The colours of code v start at index 3v, so code 200 reads entries
            // 600 to 602.
            const uint16_t* c = &colours[size_t(s[0]) * 3];
            // Only grey with alpha has to move its alpha, from the second channel to the fourth.
            // With four channels the alpha already lies in place and is not touched.
            if (in == 2)
                d[3] = s[1];
            d[0] = narrow(c[0]), d[1] = narrow(c[1]), d[2] = narrow(c[2]);
        }
    };
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            if (sixteen)
                lookUp(image.ptr<uint16_t>(y), result.ptr<uint16_t>(y), [](uint16_t v) { return v; });
            else
                lookUp(image.ptr<uchar>(y), result.ptr<uchar>(y), to8);
        }
    });
    image = result;
    return true;
}

} // namespace

ImageIOManager::ImageIOManager()
{
    // fetch_add returns the count before the addition, so 0 marks the first live object. The null
    // test keeps a cache that already exists.
    if (g_count.fetch_add(1) == 0 && !g_oiioCache_p) {
        g_oiioCache_p = OIIO::ImageCache::create(true);
        g_oiioCache_p->attribute("max_memory_MB", 1500.0f);
        g_oiioCache_p->attribute("autotile", 0);
        g_oiioCache_p->attribute("automip", 1);
    }
}

ImageIOManager::~ImageIOManager()
{
    // fetch_sub returns the count before the subtraction, so 1 means that this was the last
    // object; the others leave the shared state alone.
    if (g_count.fetch_sub(1) != 1)
        return;
    if (g_oiioCache_p) {
        OIIO::ImageCache::destroy(g_oiioCache_p);
        g_oiioCache_p = nullptr;
    }
    std::lock_guard<std::mutex> lock(s_transMutex);
    // Drops only the table's own references. A transform that a running conversion or a
    // rowConversion function still holds is deleted when that holder lets go.
    s_trans.clear();
}

bool ImageIOManager::convertible(const cv::Mat& image)
{
    return !image.empty() && image.channels() >= 3 && image.channels() <= 4 &&
           (image.depth() == CV_8U || image.depth() == CV_16U);
}

bool ImageIOManager::greyImage(const cv::Mat& image)
{
    return !image.empty() && image.channels() <= 2 && (image.depth() == CV_8U || image.depth() == CV_16U);
}

cmsHPROFILE ImageIOManager::createProfileH(const QString& name, bool& owned)
{
    // The words are tried in order and the first one found decides, whatever its letter case: a
    // name with both "ProPhoto" and "sRGB" gives the working profile.
    const auto has = [&](const char* word) { return name.contains(QLatin1String(word), Qt::CaseInsensitive); };
    if (has("work") || has("ProPhoto")) {
        owned = false;
        // This handle belongs to the workspace's colour management and is shared; closing it would
        // pull it from under the other users.
        return Workspace::m_colorManagementSystem.getWorkingProfile().profile();
    }
    // Set even where the resource is missing and null is returned, so callers test the handle as
    // well as this flag before closing.
    owned = true;
    if (has("sRGB"))
        return cmsCreate_sRGBProfile();
    if (has("XYZ"))
        return openResourceProfile(QStringLiteral("D50_XYZ.icc"));
    if (has("Adobe"))
        return openResourceProfile(QStringLiteral("Adobe98.icc"));
    if (has("Apple"))
        return openResourceProfile(QStringLiteral("AppleRGB.icc"));
    if (has("WideGamut"))
        return openResourceProfile(QStringLiteral("WideGamut.icc"));
    qWarning() << "ERROR!!! unknow color profile, use sRGB instead" << name;
    return cmsCreate_sRGBProfile();
}

ImageIOManager::CachedTransform ImageIOManager::cachedTransform(const QString& sourceName,
                                                                const QString& targetName, bool is16Bit,
                                                                bool hasAlpha)
{
    const QString source = workingAlias(sourceName);
    const QString target = workingAlias(targetName);
    // The empty result has no transform, which callers report as nothing converted.
    if (source == target)
        return CachedTransform();
    const uint format = formatFor(is16Bit, hasAlpha);
    // The format number carries depth and alpha, so the same pair of names has separate entries
    // for 8 and 16 bits, with and without alpha.
    const QString key = source + target + QString::number(format);

    // Creation happens under the lock so that two threads never make (and leak)
    // a transform for the same key.
    std::lock_guard<std::mutex> lock(s_transMutex);
    const auto it = s_trans.constFind(key);
    // A hit may be an entry without a transform, left by an earlier failure.
    if (it != s_trans.constEnd())
        return it.value();
    bool ownSource = false, ownTarget = false;
    cmsHPROFILE from = createProfileH(source, ownSource);
    cmsHPROFILE to = createProfileH(target, ownTarget);
    cmsHTRANSFORM t = ColorManagementSystem::createTransform(from, format, to, format);
    CachedTransform cached;
    // The table is an addition to the transform and never replaces it in the entry, so callers can
    // test lcms alone to learn whether the conversion exists.
    if (t && is16Bit)
        cached.table = MatrixShaperTable::make(from, to);
    // Both profiles must stay open until the transform and the table are made. A Little CMS
    // transform does not need its profiles afterwards.
    if (ownSource && from)
        cmsCloseProfile(from);
    if (ownTarget && to)
        cmsCloseProfile(to);
    if (t)
        cached.lcms = Transform(t, [](void* p) { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(p)); });
    else
        qWarning() << "ERROR!!! no colour transform from" << source << "to" << target;
    // Failures are stored too: later calls for the same key return at once, without a new attempt
    // or another warning, until the table is emptied.
    s_trans.insert(key, cached);
    return cached;
}

bool ImageIOManager::rowConversion(const QString& sourceName, const QString& targetName, int channels,
                                   std::function<void(const ushort*, ushort*, int)>& convert)
{
    if (channels < 3 || channels > 4)
        return false;
    const CachedTransform t = cachedTransform(sourceName, targetName, true, channels == 4);
    if (!t.lcms)
        return false;
    if (t.table) {
        // The shared pointer is captured by value, so the function stays usable after the cache is
        // emptied.
        convert = [table = t.table, channels](const ushort* src, ushort* dst, int cols) {
            table->apply(src, dst, cols, channels);
        };
    } else {
        // Little CMS leaves the alpha of an in-place row alone: the row is
        // copied and converted where it lies.
        convert = [lcms = t.lcms, channels](const ushort* src, ushort* dst, int cols) {
            // The destination needs room for cols times channels samples: a row of 100 RGBA pixels
            // copies 400.
            std::copy(src, src + size_t(cols) * size_t(channels), dst);
            cmsDoTransform(static_cast<cmsHTRANSFORM>(lcms.get()), dst, dst, cmsUInt32Number(cols));
        };
    }
    return true;
}

cmsHTRANSFORM ImageIOManager::cachedICCTransform(const QString& sourceName, const QString& targetName, bool is16Bit,
                                                 bool hasAlpha)
{
    // The pointer is borrowed. The table's entry keeps it alive once the temporary copy here is
    // gone, so the caller must not delete it, nor use it after the last ImageIOManager object is
    // destroyed.
    return static_cast<cmsHTRANSFORM>(cachedTransform(sourceName, targetName, is16Bit, hasAlpha).lcms.get());
}

bool ImageIOManager::convertCached(cv::Mat& image, const QString& sourceName, const QString& targetName)
{
    if (!convertible(image))
        return false;
    // Held by value for the whole conversion, which keeps the transform alive if the cache is
    // emptied meanwhile.
    const CachedTransform t =
        cachedTransform(sourceName, targetName, image.depth() == CV_16U, image.channels() == 4);
    if (!t.lcms)
        return false;
    if (t.table)
        tableInPlace(*t.table, image);
    else
        transformInPlace(t.lcms.get(), image);
    return true;
}

void ImageIOManager::convertToSRGBImage(cv::Mat& image)
{
    convertWorkingToSRGBColorSpace(image);
}

void ImageIOManager::convertToProPhotoImage(cv::Mat& image)
{
    convertToWorkingColorSpace(image, QStringLiteral("sRGB"));
}

bool ImageIOManager::convertFromProfile(cv::Mat& image, cmsHPROFILE source, const QString& targetName)
{
    const bool greySource = source && cmsGetColorSpace(source) == cmsSigGrayData;
    // Grey pixels pass only with a grey profile, whereas RGB(A) pixels pass with either kind. The
    // source handle stays the caller's and is not closed here.
    if (!source || !(convertible(image) || (greySource && greyImage(image))))
        return false;
    bool ownTarget = false;
    cmsHPROFILE target = createProfileH(targetName, ownTarget);
    // A grey profile takes this path for RGB(A) pixels too, because a transform with an RGB input
    // format would not fit a one-channel profile.
    if (greySource) {
        const bool converted = target && greyToColours(image, source, target);
        if (ownTarget && target)
            cmsCloseProfile(target);
        if (!converted)
            qDebug() << "NULL Transform returned from CMS.";
        return converted;
    }
    const uint format = formatFor(image.depth() == CV_16U, image.channels() == 4);
    std::shared_ptr<const MatrixShaperTable> table;
    if (image.depth() == CV_16U)
        table = MatrixShaperTable::make(source, target);
    // Built only when there is no table, which includes all 8-bit images. It is not cached, since
    // the source is a handle without a name to make a key from.
    cmsHTRANSFORM t = table ? nullptr : ColorManagementSystem::createTransform(source, format, target, format);
    if (ownTarget && target)
        cmsCloseProfile(target);
    if (table) {
        tableInPlace(*table, image);
        return true;
    }
    if (!t) {
        qDebug() << "NULL Transform returned from CMS.";
        return false;
    }
    transformInPlace(t, image);
    cmsDeleteTransform(t);
    return true;
}

bool ImageIOManager::holdsSamples(const OIIO::ImageSpec& spec)
{
    return !spec.get_string_attribute("corvane:SampleSpace").empty();
}

bool ImageIOManager::samplesToColours(cv::Mat& image, OIIO::ImageSpec& spec, const QString& targetName, bool sixteen)
{
    const std::string space = spec.get_string_attribute("corvane:SampleSpace");
    // Without the attribute the pixels already are colours, so there is nothing to do and the call
    // succeeds.
    if (space.empty())
        return true;
    // A space other than "CMYK" is taken as Lab.
    const bool cmyk = space == "CMYK";
    const bool wide = image.depth() == CV_16U;
    if (image.empty() || image.channels() != (cmyk ? 4 : 3) || (!wide && image.depth() != CV_8U))
        return false;
    const char* icc = nullptr;
    int iccSize = 0;
    // Lives to the end of the function, because for CMYK the source handle below is this object's
    // own.
    ColorProfile inks(nullptr, 0);
    if (cmyk && (!ColorManagementSystem::getImageColorProfile(spec, icc, iccSize) || !inks.open(icc, iccSize)))
        return false;
    // An embedded profile for another colour space could not be read with the CMYK pixel format
    // chosen below.
    if (cmyk && cmsGetColorSpace(inks.profile()) != cmsSigCmykData)
        return false;
    // Lab needs no embedded profile; a null white point makes Little CMS use D50.
    cmsHPROFILE source = cmyk ? inks.profile() : cmsCreateLab4Profile(nullptr);
    bool ownTarget = false;
    cmsHPROFILE target = createProfileH(targetName, ownTarget);
    // The input depth follows the image and the output depth follows `sixteen`, so 8-bit Lab can
    // become 16-bit RGB in one step.
    const cmsUInt32Number inFormat = cmyk ? (wide ? TYPE_CMYK_16 : TYPE_CMYK_8) : (wide ? TYPE_Lab_16 : TYPE_Lab_8);
    cmsHTRANSFORM t = ColorManagementSystem::createTransform(source, inFormat, target, formatFor(sixteen, false));
    // Only the Lab profile was created here; the CMYK one is closed by its owner.
    if (!cmyk && source)
        cmsCloseProfile(source);
    if (ownTarget && target)
        cmsCloseProfile(target);
    if (!t)
        return false;
    // A new matrix is needed because the channel count or depth may change. Until it is assigned,
    // image and spec are untouched, so a failure leaves both as they were.
    cv::Mat colours = largeMat(image.rows, image.cols, sixteen ? CV_16UC3 : CV_8UC3);
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y)
            cmsDoTransform(t, image.ptr(y), colours.ptr(y), cmsUInt32Number(image.cols));
    });
    cmsDeleteTransform(t);
    image = colours;
    // Removing the attribute marks the conversion as done: holdsSamples turns false and a second
    // call returns true without converting again.
    spec.erase_attribute("corvane:SampleSpace");
    spec.nchannels = 3;
    spec.channelnames.clear();
    spec.default_channel_names();
    spec.alpha_channel = -1;
    return true;
}

bool ImageIOManager::convertToWorkingColorSpace(cv::Mat& image, const QString& profileName,
                                                const QByteArray& iccData, bool ignoreIcc)
{
    // A ProPhoto name means the pixels already are in the working space. It is tested before the
    // embedded profile, which is then not looked at.
    if (profileName.contains(QLatin1String("ProPhoto"), Qt::CaseInsensitive)
        || !(convertible(image) || greyImage(image)))
        return false;
    if (!iccData.isEmpty() && !ignoreIcc) {
        const ColorProfile embedded(iccData.constData(), iccData.size());
        // Once the embedded profile opens, its result is final; a failed conversion does not go on
        // to the named profile.
        if (embedded.profile())
            return convertFromProfile(image, embedded.profile(), QStringLiteral("working"));
        // A damaged embedded profile says nothing about the pixels: fall back to
        // the colour space the file declares instead of taking them as working.
        qWarning() << "ERROR!!! the embedded ICC profile cannot be opened; converting from" << profileName;
    }
    // Grey images that get this far are turned down by convertCached and stay as they are, since
    // named profiles convert only RGB(A).
    return convertCached(image, profileName, QStringLiteral("working"));
}

bool ImageIOManager::convertWorkingToSRGBColorSpace(cv::Mat& image)
{
    return convertCached(image, QStringLiteral("working"), QStringLiteral("sRGB"));
}

bool ImageIOManager::convertWorkingToColorSpace(cv::Mat& image, const QString& profileName)
{
    qDebug() << "convertWorkingToColorSpace" << profileName;
    return convertCached(image, QStringLiteral("working"), profileName);
}

bool ImageIOManager::convertToColorSpace(cv::Mat& image, const QString& sourceName, const QString& targetName)
{
    qDebug() << "convertToColorSpace" << sourceName << targetName;
    return convertCached(image, sourceName, targetName);
}

bool ImageIOManager::setColorSpaceProfile(int outColorSpace, OIIO::ImageSpec& spec)
{
    QString file;
    QString name;
    switch (outColorSpace) {
    case 0:
        file = QStringLiteral("ProPhoto.icc");
        name = QStringLiteral("ProPhoto");
        break;
    case 2:
        file = QStringLiteral("Adobe98.icc");
        name = QStringLiteral("AdobeRGB");
        break;
    case 3:
        // No name is set here or for Wide Gamut, so an "oiio:ColorSpace" already in the spec keeps
        // its value.
        file = QStringLiteral("AppleRGB.icc");
        break;
    case 4:
        file = QStringLiteral("WideGamut.icc");
        break;
    default:
        file = QStringLiteral("sRGB_IEC61966-2-1_black_scaled.icc");
        name = QStringLiteral("sRGB");
        break;
    }
    const QByteArray bytes = readResourceProfile(file);
    // Returns before the spec is touched, so a missing resource leaves its earlier profile in
    // place.
    if (bytes.isEmpty())
        return false;
    ColorManagementSystem::setImageColorProfile(spec, bytes.constData(), bytes.size());
    if (!name.isEmpty())
        spec.attribute("oiio:ColorSpace", name.toStdString());
    return true;
}

void ImageIOManager::printExifMetaData(const Exiv2::ExifData& exif, bool toStdout)
{
    std::ostringstream all;
    int index = 0;
    for (auto it = exif.begin(); it != exif.end(); ++it, ++index) {
        std::ostringstream line;
        const char* typeName = it->typeName();
        // Fill, alignment and number base stay set on a stream while the width holds for one item,
        // so each column sets its own. Tag 271 comes out as 0x010f.
        line << std::setw(44) << std::setfill(' ') << std::left << it->key() << " "
             << "0x" << std::setw(4) << std::setfill('0') << std::right << std::hex << it->tag() << " "
             << std::setw(9) << std::setfill(' ') << std::left << (typeName ? typeName : "Unknown") << " "
             << std::dec << std::setw(3) << std::setfill(' ') << std::right << it->count() << "  " << std::dec
             << it->value();
        if (toStdout)
            std::cout << line.str() << "\n";
        else
            all << "[" << index << "]\t" << line.str() << "\n";
    }
    // Without noquote the debug stream would quote the string and escape its line breaks, running
    // the listing into one line.
    if (!toStdout)
        qDebug().noquote() << QString::fromStdString(all.str());
}

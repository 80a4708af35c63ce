/*
 * Rearranges the channels of OpenCV images, composites RGBA over a checkerboard, adds a small
 * offset to the colour channels and keeps a marker in an image's last bytes. mixChannels and
 * merge2 both end in mergeChannels, which checks its planes and lets interleave write them into a
 * new buffer. mixChannels first splits sources and destinations into separate planes, copies the
 * wanted planes across and then merges each destination again. Several functions accept an output
 * that is also an input, so the order of reading, allocating and assigning matters.
 */
#include "cvutils.h"
#include <cstdint>
#include <cstring>

namespace {

// Big-endian "VLENDMRK": any constant would do as long as both ends agree.
constexpr std::uint64_t kEndPattern = 0x564C454E444D524BULL;

// Writes one value from each named plane per output pixel, so indices {2, 0} give pixels of plane
// 2 followed by plane 0. An index may be repeated. Nothing is checked here: mergeChannels has to
// have verified the indices and the size, depth and single channel of the planes.
template <typename T>
void interleave(const std::vector<cv::Mat>& planes, cv::Mat& out, const int* indices, int count)
{
    std::vector<const T*> src(static_cast<size_t>(count));
    for (int r = 0; r < out.rows; ++r) {
        for (int j = 0; j < count; ++j)
            src[size_t(j)] = planes[size_t(indices[j])].ptr<T>(r);
        T* d = out.ptr<T>(r);
        for (int c = 0; c < out.cols; ++c)
            for (int j = 0; j < count; ++j)
                *d++ = src[size_t(j)][c];
    }
}

// Channel counts are not compared, so each caller tests them on its own.
bool sameShape(const cv::Mat& a, const cv::Mat& b)
{
    return a.depth() == b.depth() && a.rows == b.rows && a.cols == b.cols;
}

// The opaque value of a depth, used where an alpha plane has nothing to say.
double opaqueValue(int depth)
{
    switch (depth) {
    case CV_8U: return 255.0;
    case CV_16U: return 65535.0;
    case CV_32F:
    case CV_64F: return 1.0;
    default: return 0.0;
    }
}

template <typename T>
void compositeOverChecker(const cv::Mat& in, cv::Mat& out, int cell, float shadeP, float shadeQ, float maxValue)
{
    // A cell is one full period of the pattern, holding two squares each way. With cell 20, pixel
    // (3, 3) lies in the lower half both ways and gets shadeP, while (12, 3) differs between the
    // axes and gets shadeQ. A cell of 1 makes half 0, which leaves shadeP everywhere.
    const int half = cell / 2;
    for (int y = 0; y < in.rows; ++y) {
        const T* s = in.ptr<T>(y);
        T* d = out.ptr<T>(y);
        const bool rowUpper = (y % cell) >= half;
        for (int x = 0; x < in.cols; ++x, s += 4, d += 3) {
            const float shade = (rowUpper == ((x % cell) >= half)) ? shadeP : shadeQ;
            if constexpr (std::is_floating_point_v<T>) {
                // Float alpha is used as it stands and the result is not clamped: alpha 0.25 with
                // value 1.0 over shade 0.8 gives 0.25 + 0.6 = 0.85.
                const float a = float(s[3]);
                for (int k = 0; k < 3; ++k)
                    d[k] = T(a * float(s[k]) + (1.0f - a) * shade);
            } else {
                const float a = float(s[3]) / maxValue;
                // The background share is truncated first and the sum again. For 8 bits, alpha 128
                // over shade 0.95 gives a background of 120 (from about 120.6), and a value of 200
                // adds about 100.4, so 220 is stored. As a weighted mean of two values in range,
                // the sum needs no clamping.
                const int b = int((1.0f - a) * shade * maxValue);
                for (int k = 0; k < 3; ++k)
                    d[k] = T(int(float(s[k]) * a + float(b)));
            }
        }
    }
}

template <typename T>
void runAddNoise(cv::Mat& image, T amplitude)
{
    ParalleAddNoise<T> body(&image, amplitude);
    // parallel_for_ returns only when all rows are done, so body and the image pointer in it may
    // live on this stack frame. Threads get separate row ranges and never write the same pixel.
    cv::parallel_for_(cv::Range(0, image.rows), body);
}

// Where the end marker lives, or null when the last row is too short to hold it.
const uchar* endPatternPos(const cv::Mat& mat)
{
    if (mat.dims != 2 || mat.rows < 1 || mat.data == nullptr)
        return nullptr;
    // Counts pixel bytes only, without the padding that step may add. With 4 rows of 10 CV_8UC4
    // pixels and a step of 64, the marker starts at 3 * 64 + 40 - 8 = 224.
    const size_t rowBytes = mat.elemSize() * size_t(mat.cols);
    if (rowBytes < sizeof(kEndPattern))
        return nullptr;
    return mat.data + size_t(mat.rows - 1) * mat.step[0] + rowBytes - sizeof(kEndPattern);
}

} // namespace

bool CvUtils::mergeChannels(const std::vector<cv::Mat>& planes, cv::Mat& dst, int* indices, int count)
{
    if (indices == nullptr || count < 1 || planes.empty() || planes[0].empty())
        return false;
    // Plane 0 sets the size and depth of the result even when indices does not name it.
    const cv::Mat& first = planes[0];
    for (int j = 0; j < count; ++j) {
        if (indices[j] < 0 || indices[j] >= int(planes.size()))
            return false;
    }
    const int depth = first.depth();
    if (depth != CV_8U && depth != CV_16U && depth != CV_32F)
        return true;
    // Planes are read as single-channel images of the first plane's size; one
    // of another shape would be read past its buffer, so it is refused.
    if (count > CV_CN_MAX)
        return false;
    for (int j = 0; j < count; ++j) {
        const cv::Mat& p = planes[size_t(indices[j])];
        if (p.channels() != 1 || !sameShape(p, first))
            return false;
    }

    // Built apart from dst, because dst may share its buffer with one of the planes still being
    // read.
    cv::Mat out(first.rows, first.cols, CV_MAKETYPE(depth, count));
    switch (depth) {
    case CV_8U: interleave<uchar>(planes, out, indices, count); break;
    case CV_16U: interleave<ushort>(planes, out, indices, count); break;
    default: interleave<float>(planes, out, indices, count); break;
    }
    // Only the header is replaced, so other matrices that shared dst's former buffer keep their
    // old pixels.
    dst = out;
    return true;
}

bool CvUtils::mixChannels(cv::Mat* src, int nsrcs, cv::Mat* dst, int ndsts, const int* fromTo, size_t npairs)
{
    if (nsrcs < 1 || ndsts < 1 || src == nullptr || dst == nullptr)
        return false;
    if (npairs > 0 && fromTo == nullptr)
        return false;
    const cv::Mat& first = src[0];
    int totalSrc = 0;
    int totalDst = 0;
    // Destinations are held to the first source's size and depth as well, so the plane copies
    // below fit without any conversion.
    auto usable = [&](const cv::Mat& m) {
        return !m.empty() && sameShape(m, first) && m.channels() <= 4;
    };
    for (int i = 0; i < nsrcs; ++i) {
        if (!usable(src[i]))
            return false;
        // Channels are numbered straight through the array: with a four-channel source followed by
        // a grey one, the grey channel is number 4, and the pair (4, 3) puts it into the first
        // destination's fourth channel.
        totalSrc += src[i].channels();
    }
    for (int i = 0; i < ndsts; ++i) {
        if (!usable(dst[i]))
            return false;
        totalDst += dst[i].channels();
    }
    for (size_t p = 0; p < npairs; ++p) {
        const int from = fromTo[2 * p];
        const int to = fromTo[2 * p + 1];
        if (from < 0 || from >= totalSrc || to < 0 || to >= totalDst)
            return false;
    }

    // cv::split copies the pixels, so sources and destinations are fully read before anything is
    // written. An image may thus be both, and the pairs (0, 2), (2, 0) swap two channels without a
    // temporary.
    std::vector<cv::Mat> srcPlanes;
    std::vector<cv::Mat> dstPlanes;
    for (int i = 0; i < nsrcs; ++i) {
        std::vector<cv::Mat> planes;
        cv::split(src[i], planes);
        srcPlanes.insert(srcPlanes.end(), planes.begin(), planes.end());
    }
    // The destinations are split too, so that channels no pair names go back in with their present
    // values.
    for (int i = 0; i < ndsts; ++i) {
        std::vector<cv::Mat> planes;
        cv::split(dst[i], planes);
        dstPlanes.insert(dstPlanes.end(), planes.begin(), planes.end());
    }
    // Pairs are applied in order, so when two name the same destination channel the later one
    // wins.
    for (size_t p = 0; p < npairs; ++p)
        srcPlanes[size_t(fromTo[2 * p])].copyTo(dstPlanes[size_t(fromTo[2 * p + 1])]);

    // base is the number of the first plane belonging to dst[i]. Destinations of 3 and 1 channels
    // use planes 0 to 2 and then plane 3.
    int base = 0;
    for (int i = 0; i < ndsts; ++i) {
        const int cn = dst[i].channels();
        std::vector<int> indices(static_cast<size_t>(cn));
        for (int k = 0; k < cn; ++k)
            indices[size_t(k)] = base + k;
        mergeChannels(dstPlanes, dst[i], indices.data(), cn);
        base += cn;
    }
    return true;
}

bool CvUtils::mixChannels(const std::vector<cv::Mat>& src, std::vector<cv::Mat>& dst, const int* fromTo,
                          size_t npairs)
{
    if (src.empty() || dst.empty())
        return false;
    // The cast is sound because the array form only reads its sources.
    return mixChannels(const_cast<cv::Mat*>(src.data()), int(src.size()), dst.data(), int(dst.size()), fromTo,
                       npairs);
}

bool CvUtils::mixChannels(const cv::Mat& src, cv::Mat& dst, const int* fromTo, size_t npairs)
{
    // Stricter than the array form, which accepts zero pairs and returns true for usable images.
    if (fromTo == nullptr || npairs == 0)
        return false;
    return mixChannels(const_cast<cv::Mat*>(&src), 1, &dst, 1, fromTo, npairs);
}

void CvUtils::merge2(const std::vector<cv::Mat>& planes, cv::Mat& dst)
{
    std::vector<int> indices(planes.size());
    for (size_t k = 0; k < indices.size(); ++k)
        indices[k] = int(k);
    // Names the planes in their given order. When mergeChannels refuses them, as it does an empty
    // list, dst keeps its former image.
    mergeChannels(planes, dst, indices.data(), int(indices.size()));
}

void CvUtils::splitRgbAlpha(const cv::Mat& image, cv::Mat& colour, cv::Mat& alpha)
{
    // Everything is read before either output is replaced: an output may be
    // the very object passed in as the image.
    const cv::Mat in = image;
    std::vector<cv::Mat> planes;
    if (!in.empty())
        cv::split(in, planes);

    cv::Mat newAlpha;
    // Only a fourth channel counts as alpha. A two-channel image keeps both channels in colour and
    // gets an opaque alpha plane.
    if (planes.size() == 4) {
        newAlpha = planes[3];
        planes.pop_back();
    } else {
        // An image without an alpha channel is opaque.
        newAlpha = cv::Mat(in.rows, in.cols, CV_MAKETYPE(in.depth(), 1), cv::Scalar::all(opaqueValue(in.depth())));
    }
    cv::Mat newColour;
    // cv::merge does not accept an empty list, so an empty image gets an empty three-channel
    // colour matrix instead.
    if (planes.empty())
        newColour = cv::Mat(in.rows, in.cols, CV_MAKETYPE(in.depth(), 3));
    else
        cv::merge(planes, newColour);
    colour = newColour;
    alpha = newAlpha;
}

cv::Mat CvUtils::mergeRgbAlpha(const cv::Mat& colour, const cv::Mat& alpha)
{
    const int type = colour.type();
    if (type != CV_8UC3 && type != CV_16UC3)
        return cv::Mat();
    // A plane of another size would be read past its buffer.
    const bool alphaUsable = alpha.rows == colour.rows && alpha.cols == colour.cols
                             && (alpha.type() == CV_8UC1 || alpha.type() == CV_16UC1);
    // A plane of the right size but another type, such as CV_32FC1, passes this test and is not
    // read: the result then gets opaque alpha.
    if (!alphaUsable && alpha.size() != colour.size())
        return cv::Mat();

    cv::Mat out(colour.rows, colour.cols, CV_MAKETYPE(colour.depth(), 4));
    // The argument's value is unused; its type alone selects 8-bit or 16-bit pixels for the
    // generic lambda.
    auto fill = [&](auto tag) {
        using T = decltype(tag);
        constexpr bool wide = std::is_same_v<T, ushort>;
        for (int r = 0; r < colour.rows; ++r) {
            const T* s = colour.ptr<T>(r);
            T* d = out.ptr<T>(r);
            for (int c = 0; c < colour.cols; ++c, s += 3, d += 4) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                if (!alphaUsable)
                    d[3] = wide ? T(65535) : T(255);
                else if (alpha.type() == CV_8UC1)
                    d[3] = wide ? T(alpha.at<uchar>(r, c) * 257) : T(alpha.at<uchar>(r, c));
                else
                    d[3] = wide ? T(alpha.at<ushort>(r, c)) : T(alpha.at<ushort>(r, c) >> 8);
            }
        }
    };
    if (type == CV_8UC3)
        fill(uchar());
    else
        fill(ushort());
    return out;
}

// image is passed by value, and that header keeps the source pixels alive if the caller's colour
// or alpha is the same matrix and create() drops its buffer.
void CvUtils::convertC4ToC3_C1(cv::Mat image, cv::Mat& colour, cv::Mat& alpha)
{
    // create() keeps a buffer that already has the type and size.
    colour.create(image.rows, image.cols, CV_8UC3);
    alpha.create(image.rows, image.cols, CV_8UC1);
    if (image.type() != CV_8UC4)
        return;
    for (int r = 0; r < image.rows; ++r) {
        const uchar* s = image.ptr<uchar>(r);
        uchar* c3 = colour.ptr<uchar>(r);
        uchar* a = alpha.ptr<uchar>(r);
        for (int c = 0; c < image.cols; ++c, s += 4, c3 += 3) {
            c3[0] = s[0];
            c3[1] = s[1];
            c3[2] = s[2];
            a[c] = s[3];
        }
    }
}

void CvUtils::convertC3_C1ToC4(const cv::Mat& colour, const cv::Mat& alpha, cv::Mat& result)
{
    // Headers of our own keep the inputs alive when result is one of them.
    const cv::Mat c3 = colour;
    const cv::Mat a1 = alpha;
    // Inputs that do not pair (colour not 8-bit three-channel, an alpha plane of
    // another type or size, which would be read past its buffer) give an empty
    // result: a result allocated but never written would pass for a picture.
    if (c3.type() != CV_8UC3 || a1.type() != CV_8UC1 || a1.rows != c3.rows || a1.cols != c3.cols) {
        result.release();
        return;
    }
    // If result is one of the inputs, its type cannot be CV_8UC4, so create() allocates a new
    // buffer and the inputs are not overwritten while being read.
    result.create(c3.rows, c3.cols, CV_8UC4);
    for (int r = 0; r < c3.rows; ++r) {
        const uchar* s = c3.ptr<uchar>(r);
        const uchar* a = a1.ptr<uchar>(r);
        uchar* d = result.ptr<uchar>(r);
        for (int c = 0; c < c3.cols; ++c, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = a[c];
        }
    }
}

cv::Mat CvUtils::convertRGBAToRGBPremulAlpha(cv::Mat image, int checkerSize)
{
    const int depth = image.depth();
    if ((depth != CV_8U && depth != CV_16U && depth != CV_32F) || image.channels() != 4)
        return cv::Mat();
    int cell = checkerSize;
    float shadeP = 0.95f;
    float shadeQ = 0.8f;
    if (checkerSize < 1) {
        // With both shades equal the pattern disappears, so this cell size has no visible effect;
        // it only has to be above zero for the remainders in compositeOverChecker.
        cell = 100;
        shadeP = shadeQ = 0.9f;
    }
    cv::Mat out(image.rows, image.cols, CV_MAKETYPE(depth, 3));
    switch (depth) {
    case CV_8U: compositeOverChecker<uchar>(image, out, cell, shadeP, shadeQ, 255.0f); break;
    case CV_16U: compositeOverChecker<ushort>(image, out, cell, shadeP, shadeQ, 65535.0f); break;
    default: compositeOverChecker<float>(image, out, cell, shadeP, shadeQ, 1.0f); break;
    }
    return out;
}

// The same offset goes to each colour value; nothing is random. For integer images the amplitude
// is cut to the element type before scaling, and the product is cut again: 100 adds 3 (from about
// 3.03), while 0 to 33 add nothing. Images without three or four channels stay as they are.
void CvUtils::addLSBNoise(cv::Mat& image, float amplitude)
{
    switch (image.depth()) {
    case CV_8U: runAddNoise<uchar>(image, uchar(static_cast<long long>(amplitude))); break;
    case CV_8S: runAddNoise<schar>(image, schar(static_cast<int>(amplitude))); break;
    case CV_16U: runAddNoise<ushort>(image, ushort(static_cast<long long>(amplitude))); break;
    case CV_16S: runAddNoise<short>(image, short(static_cast<int>(amplitude))); break;
    case CV_32S: runAddNoise<int>(image, static_cast<int>(amplitude)); break;
    case CV_32F: runAddNoise<float>(image, amplitude); break;
    case CV_64F: runAddNoise<double>(image, double(amplitude)); break;
    default: break;
    }
}

// The marker replaces real pixels, such as the last two of a CV_8UC4 image, so it has to be set
// again after the image is legitimately filled. An image whose rows are under 8 bytes is left
// unmarked.
void CvUtils::setEndPattern(cv::Mat& mat)
{
    if (const uchar* pos = endPatternPos(mat))
        std::memcpy(const_cast<uchar*>(pos), &kEndPattern, sizeof(kEndPattern));
}

bool CvUtils::testEndPattern(const cv::Mat& mat)
{
    const uchar* pos = endPatternPos(mat);
    // False also means that the image cannot hold a marker or was never given one, so it points to
    // an overwrite only after setEndPattern has marked the image. memcmp is used because the
    // position need not be aligned for a 64-bit read.
    return pos != nullptr && std::memcmp(pos, &kEndPattern, sizeof(kEndPattern)) == 0;
}

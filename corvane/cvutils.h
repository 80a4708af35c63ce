#pragma once
#include "corvane_global.h"
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtGui/QImage>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <vector>

class TSMat;

// Static helpers on OpenCV images. Channel order everywhere is red, green,
// blue, alpha (channel 0 is red), never OpenCV's blue-first order; opaque alpha
// is 255, 65535 or 1.0 by depth. Unsupported input gives an empty cv::Mat, a
// null QImage or leaves the image alone; nothing here throws on its own.
class CORVANE_EXPORT CvUtils
{
public:
    CvUtils() = default;
    CvUtils& operator=(const CvUtils&) = default;
    virtual ~CvUtils();

    // --- Conversions between OpenCV and Qt images, depths and channel counts.

    // 8UC3, 8UC4 and 16UC4 become Format_ARGB32 (16-bit: the high byte),
    // 8UC1 a grey Format_Indexed8 image; anything else a null QImage.
    static QImage matToQImage(const cv::Mat& mat);
    // The 32-bit formats become CV_8UC4 in red, green, blue, alpha order.
    // Premultiplied data stays premultiplied.
    static cv::Mat qImageToMat(const QImage& image);

    // Depth changes by OpenCV's convertTo (rounded, saturated); a type that
    // has no rule gives an unchanged copy.
    static cv::Mat convertTo32F(cv::Mat mat);
    static cv::Mat convertTo8U(cv::Mat mat);
    static cv::Mat convertTo16U(cv::Mat mat);

    // 16UC3 / 16UC4 to 8 bits with Floyd-Steinberg error diffusion on the
    // colour channels; alpha keeps its high byte.
    static cv::Mat dither8U(const cv::Mat& mat);

    // Writes one 16-bit source row (cols pixels of the source's channel
    // count), changed, into `dst` before it is dithered, such as a colour
    // conversion; it never changes `src`, and runs on several threads at
    // once, each on its own row.
    using RowTransform = std::function<void(const ushort* src, ushort* dst, int cols)>;
    // Takes one finished 8-bit row; false stops the dithering.
    using RowSink = std::function<bool(int row, const uchar* pixels)>;
    // dither8U of the source with `prepare` applied to each row first (empty:
    // none), to outChannels (3 drops an alpha channel; 0 keeps the source's).
    // Gives what converting a whole copy and dithering it would, without the copy.
    static cv::Mat dither8U(const cv::Mat& mat, const RowTransform& prepare, int outChannels = 0);
    // The same handed to `sink` row by row in order, from whichever thread
    // finished them (one at a time), through a small ring of rows instead of
    // a full-size result. False when the type is not dithered or the sink
    // refused a row.
    static bool dither8URows(const cv::Mat& mat, const RowTransform& prepare, int outChannels,
                             const RowSink& sink);

    // Channel-count changes for 8U, 16U and 32F images; each trusts that the
    // input has the channel count its name says.
    static cv::Mat convertC3ToC1(cv::Mat mat);
    static cv::Mat convertC4ToC3(cv::Mat mat);
    static cv::Mat convertC3ToC4(cv::Mat mat);
    static cv::Mat convertC1ToC4(cv::Mat mat);
    static cv::Mat convertC2ToC4(cv::Mat mat);
    static cv::Mat convertC1ToC3(cv::Mat mat);
    static cv::Mat convertC2ToC3(cv::Mat mat);
    // By the input's channel count; an input that already has the wanted
    // count is returned itself (same pixels).
    static cv::Mat convertToC3(cv::Mat mat);
    static cv::Mat convertToC4(cv::Mat mat);

    // Swaps channels 0 and 2 of a CV_8UC4 image in place.
    static void switchRB(cv::Mat& mat);
    // The input when its rows lie back to back, otherwise a continuous copy.
    static cv::Mat compactMat(const cv::Mat& mat);

    // Rotation in half-turns (0.5 = a quarter turn), then crop around the
    // offset centre and resize.
    static TSMat cropRotateRGBA(const TSMat& src, int cropWidth, int cropHeight, int resizeWidth,
                                int resizeHeight, float rotation, float offsetX, float offsetY);
    // Reads "cropSize", "resizeSize", "rotate" and "cropOffset".
    static TSMat cropRotateRGBA(const TSMat& src, const QVariantMap& params);

    static QString printCvType(int type);
    static QString jsonGuid();

    // --- Channel mixing, colour/alpha split and join, compositing, markers.

    // Interleaves the planes named by indices into a new destination image.
    // False (destination untouched) when an argument is unusable.
    static bool mergeChannels(const std::vector<cv::Mat>& planes, cv::Mat& dst, int* indices, int count);
    // Copies whole channels by (source channel, destination channel) pairs,
    // numbered across all sources and across all destinations. Destination
    // channels no pair names keep their values; destinations get new buffers.
    // False (every destination untouched) when an argument is unusable.
    static bool mixChannels(cv::Mat* src, int nsrcs, cv::Mat* dst, int ndsts, const int* fromTo, size_t npairs);
    static bool mixChannels(const std::vector<cv::Mat>& src, std::vector<cv::Mat>& dst, const int* fromTo,
                            size_t npairs);
    static bool mixChannels(const cv::Mat& src, cv::Mat& dst, const int* fromTo, size_t npairs);
    // cv::merge for 8U, 16U and 32F planes.
    static void merge2(const std::vector<cv::Mat>& planes, cv::Mat& dst);

    static void splitRgbAlpha(const cv::Mat& image, cv::Mat& colour, cv::Mat& alpha);
    // 8UC3 or 16UC3 colour plus an 8- or 16-bit alpha plane, at the colour's depth.
    static cv::Mat mergeRgbAlpha(const cv::Mat& colour, const cv::Mat& alpha);
    // 8-bit split and join that reuse the outputs' buffers when they fit.
    static void convertC4ToC3_C1(cv::Mat image, cv::Mat& colour, cv::Mat& alpha);
    // colour 8UC3 and alpha 8UC1 of the same size; otherwise result is emptied.
    static void convertC3_C1ToC4(const cv::Mat& colour, const cv::Mat& alpha, cv::Mat& result);

    // RGBA over a grey checkerboard of the given cell size (below 1: uniform grey).
    static cv::Mat convertRGBAToRGBPremulAlpha(cv::Mat image, int checkerSize);
    // Adds amplitude x 0.0303 (truncated for integer types) to the colour
    // channels of a three- or four-channel image, rows in parallel.
    static void addLSBNoise(cv::Mat& image, float amplitude);

    // An 8-byte marker at the very end of the last row's pixel data, to catch
    // writers that run past their image.
    static void setEndPattern(cv::Mat& mat);
    static bool testEndPattern(const cv::Mat& mat);

    // --- Debug plotting: traces kept in named figures in memory (cvplot.h).

    // Appends the first max(rows, cols) values as a new trace of the figure.
    // The flag has no effect on this form.
    static void plot(const char* name, const cv::Mat& values, bool clearFirst);
    // Appends count values as a new trace, after clearing the figure when clearFirst.
    static void plot(const char* name, float* values, int count, bool clearFirst);
    // Removes every trace of the named figure; the figure stays.
    static void plotClear(const char* name);
    // Shows a CV_32FC1 image's values as dots in an OpenCV window and waits
    // waitMs milliseconds (0: for a key). Only when debug windows are asked
    // for and only on the main thread; otherwise nothing.
    static void drawCurve(const char* windowName, const cv::Mat& values, int waitMs);
};

// Row-range body of CvUtils::addLSBNoise for one element type.
template <typename T>
class ParalleAddNoise : public cv::ParallelLoopBody
{
public:
    ParalleAddNoise(cv::Mat* image, T amplitude) : m_image(image), m_amplitude(amplitude) {}
    ~ParalleAddNoise() override = default;
    void operator()(const cv::Range& range) const override
    {
        const T offset = addNoiseOffset(m_amplitude);
        const int cn = m_image->channels();
        if (cn != 3 && cn != 4)
            return;
        const int cols = m_image->cols;
        for (int r = range.start; r < range.end; ++r) {
            T* p = m_image->ptr<T>(r);
            for (int c = 0; c < cols; ++c, p += cn) {
                p[0] = addNoiseSum(p[0], offset);
                p[1] = addNoiseSum(p[1], offset);
                p[2] = addNoiseSum(p[2], offset);
            }
        }
    }

private:
    static constexpr double kScale = 0.03028279326373227;

    static T addNoiseOffset(T amplitude)
    {
        const double v = double(amplitude) * kScale;
        if constexpr (std::is_integral_v<T>)
            return T(static_cast<long long>(v));
        else
            return T(v);
    }
    static T addNoiseSum(T v, T offset)
    {
        if constexpr (std::is_same_v<T, int>)
            return int(uint(v) + uint(offset)); // 32-bit sums wrap
        else if constexpr (std::is_integral_v<T>)
            return cv::saturate_cast<T>(int(v) + int(offset));
        else
            return v + offset;
    }

    cv::Mat* m_image;
    T m_amplitude;
};

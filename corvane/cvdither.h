#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>
#include <functional>

// 16-bit to 8-bit reduction with error diffusion. CvUtils derives from this
// class, so its members are reached as CvUtils::dither8U and so on too.
class CORVANE_EXPORT CvDither
{
public:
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
};

#include "imageio/exiforientation.h"
#include <QtCore/QDebug>

namespace {
// How each orientation is made upright: transposed first or not, then flipped
// (cv::flip code: 1 left-right, 0 top-bottom, -1 both; 2 for none).
struct Turn
{
    bool transpose;
    int flip;
};
const Turn kUpright[9] = {
    {false, 2},  // 0: not an orientation
    {false, 2},  // 1: upright
    {false, 1},  // 2: mirrored left to right
    {false, -1}, // 3: rotated 180
    {false, 0},  // 4: mirrored top to bottom
    {true, 2},   // 5: transposed
    {true, 1},   // 6: needs 90 clockwise
    {true, -1},  // 7: transverse
    {true, 0},   // 8: needs 90 counter-clockwise
};

void turn(cv::Mat& image, const Turn& t)
{
    cv::Mat out = image;
    if (t.transpose)
        cv::transpose(image, out);
    if (t.flip != 2)
        cv::flip(out, out, t.flip);
    image = out;
}
}

void ExifOrientation::apply(cv::Mat& image, int orientation)
{
    if (orientation < 1 || orientation > 8) {
        qWarning() << "ERROR!!! unknow orientation" << orientation;
        return;
    }
    turn(image, kUpright[orientation]);
}

void ExifOrientation::undo(cv::Mat& image, int orientation)
{
    if (orientation < 1 || orientation > 8)
        return;
    // Every turn is its own inverse except the quarter turns, which swap.
    const int inverse = orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
    turn(image, kUpright[inverse]);
}

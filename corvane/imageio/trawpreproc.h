#pragma once
#include "corvane_global.h"
#include "tsmat.h"
#include <cstdint>
#include <memory>
#include <vector>

// Stretches 16-bit samples from [black, white] to the full range through a
// power curve kept as a 128-entry table with linear interpolation.
class CORVANE_EXPORT NormalizeGamma22
{
public:
    NormalizeGamma22(int black, int white, float power = 0.45454544f);

    // A stretched deep copy of a 16-bit image (any channel count).
    cv::Mat proc(const cv::Mat& image) const;
    int black() const { return m_black; }
    int white() const { return m_white; }

private:
    int m_count = 128;
    std::vector<uint16_t> m_table;
    float m_tableScale = (128 - 1) / 65535.0f;
    int m_black = 0;
    int m_white = 65535;
};

// Black and white levels of a camera-raw image from per-channel histograms,
// and the gamma 1/2.2 stretch between them.
class CORVANE_EXPORT TRawPreProc
{
public:
    TRawPreProc(float blackClip = 1e-4f, float whiteClip = 3.3e-5f);
    // A copy owns its own normaliser.
    TRawPreProc(const TRawPreProc& other);
    TRawPreProc& operator=(const TRawPreProc& other);
    ~TRawPreProc();

    // Measures the levels on a copy reduced to about 2000 pixels on the longer
    // side, unless they were measured on this image (same uid) already.
    void setup(const TSMat& image);
    // The stretched image with the input's metadata and a new uid; before any
    // setup the input comes back unchanged.
    TSMat proc(const TSMat& image) const;
    uint setupUid() const { return m_setupUid; }

    // Levels of channel c (0..2) from the last setup.
    int black(int c) const { return m_black[c]; }
    int white(int c) const { return m_white[c]; }
    // The pair the stretch uses (smallest black, largest white); 0 and 65535 before setup.
    int normalizerBlack() const;
    int normalizerWhite() const;

private:
    void computeBlackWhiteLevel(const cv::Mat& image);

    uint m_setupUid = 0;
    float m_blackClip;
    float m_whiteClip;
    int m_black[3] = {0, 0, 0};
    int m_white[3] = {65535, 65535, 65535};
    std::unique_ptr<NormalizeGamma22> m_normalizer;
};

// A 16-bit lookup table with interpolation, and the process-wide gamma 2.2
// tables (65536 entries, indexed directly) for 16-bit RGB images.
//
// Thread rule: the gamma tables are filled exactly once, on first use, from
// whichever thread comes first; afterwards they are only read.
class CORVANE_EXPORT TLut16U
{
public:
    explicit TLut16U(int n);

    int size() const { return m_n; }
    // The table, for its owner to fill.
    uint16_t* lut() { return m_table.data(); }
    uint16_t lookup(float x) const;

    // Every sample of a CV_16UC3 image through the gamma 1/2.2 (encode) or 2.2 (decode) table, in place.
    static void gamma22_16UC3(cv::Mat& image);
    static void gamma22Inv_16UC3(cv::Mat& image);

protected:
    static void gamma22Init();
    static void proc16UC3(cv::Mat& image, const uint16_t* table);

private:
    int m_n;
    std::vector<uint16_t> m_table;
    float m_scale;

    static uint16_t s_gamma22_p[65536];
    static uint16_t s_gamma22Inv_p[65536];
};

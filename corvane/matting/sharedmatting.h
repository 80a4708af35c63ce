#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>
#include <vector>

// Alpha matte of a colour photograph from a trimap by shared sampling: known
// regions grow into similar unknown pixels, every remaining unknown pixel gathers
// a few foreground and background samples along rays and keeps the best pair,
// the choice is refined from the neighbours' pairs, and a local smoothing gives
// the final alpha. Single-threaded CPU code on 8-bit data; reads and writes its
// files itself. Copies are independent (each owns its tables).
class CORVANE_EXPORT SharedMatting
{
public:
    SharedMatting();
    SharedMatting(const SharedMatting& other);
    SharedMatting& operator=(const SharedMatting& other);
    SharedMatting(SharedMatting&& other) noexcept = default;
    SharedMatting& operator=(SharedMatting&& other) noexcept = default;
    ~SharedMatting();

    // The image in colour (8-bit, as the reader stores it). Prints "Loading
    // Image Failed!" and returns false when it cannot be read.
    bool loadImage(const char* path);
    // The trimap in colour; channel 0: 0 background, 255 foreground, else
    // unknown. Prints "Loading Trimap Failed!" and returns false when unreadable.
    bool loadTrimap(const char* path);
    // Runs every phase and fills the matte. False without an image, without a
    // trimap or with a trimap of another size than the image.
    bool solveAlpha();
    // Writes the matte; the format follows the file suffix.
    bool save(const char* path) const;
    // 8-bit one channel of the image's size: 0 background, 255 foreground.
    const cv::Mat& matte() const { return m_matte; }

    struct Point
    {
        int row, col;
    };
    struct Colour
    {
        double v[4] = {0, 0, 0, 0};
    };

    // The phases, in the order solveAlpha runs them.
    void expandKnown();
    void gathering();
    void refineSample();
    void localSmooth();
    void getMatte();

    double comalpha(const Colour& c, const Colour& f, const Colour& b) const;
    double mP(int i, int j, const Colour& f, const Colour& b) const;
    double nP(int i, int j, const Colour& f, const Colour& b) const;
    double eP(int i1, int j1, int i2, int j2) const;
    double pfP(const Point& p, const std::vector<Point>& f, const std::vector<Point>& b) const;
    double aP(int i, int j, double pf, const Colour& f, const Colour& b) const;
    double dP(const Point& s, const Point& d) const;
    double gP(const Point& p, const Point& fp, const Point& bp, double pf) const;
    double gP(const Point& p, const Point& fp, const Point& bp, double dpf, double pf) const;
    double sigma2(const Point& p) const;
    double distanceColor2(const Colour& a, const Colour& b) const;
    void Sample(std::vector<std::vector<Point>>& foreground, std::vector<std::vector<Point>>& background);
    void sample(const Point& p, std::vector<Point>& foreground, std::vector<Point>& background) const;

private:
    struct Choice
    {
        Colour f, b;
        double sigmaf = 0, sigmab = 0;
        int valid = -1;
    };
    struct Estimate
    {
        Colour f, b;
        double alpha = 0, confidence = 0;
    };

    Colour colour(int i, int j) const;
    int& trimapAt(int i, int j) { return m_triTable[size_t(i) * size_t(m_width) + size_t(j)]; }
    int trimapAt(int i, int j) const { return m_triTable[size_t(i) * size_t(m_width) + size_t(j)]; }
    int& alphaAt(int i, int j) { return m_alphaTable[size_t(i) * size_t(m_width) + size_t(j)]; }
    int& unknownIndexAt(int i, int j) { return m_unknownIndex[size_t(i) * size_t(m_width) + size_t(j)]; }
    int unknownIndexAt(int i, int j) const { return m_unknownIndex[size_t(i) * size_t(m_width) + size_t(j)]; }

    cv::Mat m_image;
    cv::Mat m_trimap;
    cv::Mat m_matte;
    std::vector<Point> m_unknown;
    std::vector<Choice> m_choices;
    std::vector<Estimate> m_estimates;
    int m_height = 0;
    int m_width = 0;
    int m_kI = 10;        // expansion radius
    int m_kG = 4;         // rays per pixel
    // The three tables, height x width each, row-major.
    std::vector<int> m_unknownIndex;
    std::vector<int> m_triTable;
    std::vector<int> m_alphaTable;
    double m_kC = 5.0;    // expansion colour limit
    size_t m_step = 0;    // row step in elements
    int m_channels = 0;
    const uchar* m_data = nullptr;
};

/*
 * Computes an alpha value per pixel from an image and a map of known background (0) and foreground
 * (255). loadImage sizes the per-pixel tables the phases share, and loadTrimap only stores its
 * matrix; solveAlpha needs both. expandKnown fills the trimap table and lists the pixels still
 * unknown. gathering stores one choice per list entry, in list order, and refineSample turns the
 * choices into estimates for the whole image. localSmooth turns those into final alpha values,
 * which getMatte copies to the 8-bit matte. Points are row first, then column.
 */
#include "matting/sharedmatting.h"
#include <opencv2/imgcodecs.hpp>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>
#include <utility>

SharedMatting::SharedMatting() = default;
// The image and trimap are only read and may stay shared; the tables are
// vectors and the matte is cloned, so a copy solves without touching the original.
SharedMatting::SharedMatting(const SharedMatting& other)
    : m_image(other.m_image)
    , m_trimap(other.m_trimap)
    , m_matte(other.m_matte.clone())
    , m_unknown(other.m_unknown)
    , m_choices(other.m_choices)
    , m_estimates(other.m_estimates)
    , m_height(other.m_height)
    , m_width(other.m_width)
    , m_kI(other.m_kI)
    , m_kG(other.m_kG)
    , m_unknownIndex(other.m_unknownIndex)
    , m_triTable(other.m_triTable)
    , m_alphaTable(other.m_alphaTable)
    , m_kC(other.m_kC)
    , m_step(other.m_step)
    , m_channels(other.m_channels)
    , m_data(other.m_data)
{
}

// The copy is built before anything of this object changes, so an allocation that throws leaves it
// as it was. std::swap goes through the defaulted move operations, not back into this operator.
SharedMatting& SharedMatting::operator=(const SharedMatting& other)
{
    if (this != &other) {
        SharedMatting copy(other);
        std::swap(*this, copy);
    }
    return *this;
}
SharedMatting::~SharedMatting() = default;

// A null path counts as an unreadable file. On failure the previous image, its tables and its
// matte stay in place.
bool SharedMatting::loadImage(const char* path)
{
    cv::Mat img = path ? cv::imread(path, cv::IMREAD_COLOR) : cv::Mat();
    if (img.empty()) {
        std::cout << "Loading Image Failed!" << std::endl;
        return false;
    }
    m_image = img;
    m_height = img.rows;
    m_width = img.cols;
    // Counted in elements, which for 8-bit data are bytes, and including any padding at the row's
    // end; colour() relies on that.
    m_step = img.step1();
    m_channels = img.channels();
    // Points into the buffer m_image holds, so the two must be replaced together.
    m_data = img.data;
    // A second image replaces the tables of the first.
    const size_t n = size_t(m_height) * size_t(m_width);
    m_unknownIndex.assign(n, 0);
    m_triTable.assign(n, 0);
    m_alphaTable.assign(n, 0);
    // Allocated here because getMatte writes into it in place. Saving after loading but before
    // solving therefore writes a black image.
    m_matte = cv::Mat::zeros(m_height, m_width, CV_8UC1);
    return true;
}

// The size is not compared here but in solveAlpha, so image and trimap may be loaded in either
// order.
bool SharedMatting::loadTrimap(const char* path)
{
    cv::Mat tri = path ? cv::imread(path, cv::IMREAD_COLOR) : cv::Mat();
    if (tri.empty()) {
        std::cout << "Loading Trimap Failed!" << std::endl;
        return false;
    }
    m_trimap = tri;
    return true;
}

// imwrite throws for a suffix it has no encoder for; the caller gets false for that, as for a null
// path or an empty matte.
bool SharedMatting::save(const char* path) const
{
    if (!path || m_matte.empty())
        return false;
    try {
        return cv::imwrite(path, m_matte);
    } catch (const cv::Exception&) {
        return false;
    }
}

// The size check matters because the phases walk the trimap with the image's height and width. A
// second call starts afresh, since expandKnown rebuilds the trimap table from the loaded matrix.
bool SharedMatting::solveAlpha()
{
    if (m_image.empty() || m_trimap.empty() || m_trimap.size() != m_image.size())
        return false;
    struct Phase
    {
        const char* label;
        void (SharedMatting::*run)();
    };
    const Phase phases[] = {{"Expanding...", &SharedMatting::expandKnown},
                            {"Gathering...", &SharedMatting::gathering},
                            {"Refining...", &SharedMatting::refineSample},
                            {"LocalSmoothing...", &SharedMatting::localSmooth}};
    for (const Phase& p : phases) {
        const std::clock_t start = std::clock();
        std::cout << p.label;
        (this->*p.run)();
        std::cout << "    over!!!" << std::endl;
        std::cout << double(std::clock() - start) / 2500.0 << std::endl;
    }
    getMatte();
    return true;
}

// With 400 pixels of 3 channels and no padding, m_step is 1200 and pixel (2, 5) starts at 2 * 1200
// + 5 * 3 = 2415. The fourth component stays 0. There is no bounds check, so callers clip their
// coordinates first.
SharedMatting::Colour SharedMatting::colour(int i, int j) const
{
    const uchar* p = m_data + size_t(i) * m_step + size_t(j) * size_t(m_channels);
    Colour c;
    c.v[0] = p[0];
    c.v[1] = p[1];
    c.v[2] = p[2];
    return c;
}

// The root is left out, so limits compared with this must be squared too.
double SharedMatting::distanceColor2(const Colour& a, const Colour& b) const
{
    double s = 0;
    for (int k = 0; k < 3; ++k)
        s += (a.v[k] - b.v[k]) * (a.v[k] - b.v[k]);
    return s;
}

double SharedMatting::dP(const Point& s, const Point& d) const
{
    const double di = s.row - d.row, dj = s.col - d.col;
    return std::sqrt(di * di + dj * dj);
}

// Projects c onto the line from b to f. With b = 0, f = 200 and c = 50 in all three channels,
// 30000 / 120000 gives 0.25. Colours beyond either end are clamped to 0 or 1, and equal f and b
// give 0, because the small term keeps the divisor above zero.
double SharedMatting::comalpha(const Colour& c, const Colour& f, const Colour& b) const
{
    double num = 0, den = 0;
    for (int k = 0; k < 3; ++k) {
        num += (c.v[k] - b.v[k]) * (f.v[k] - b.v[k]);
        den += (f.v[k] - b.v[k]) * (f.v[k] - b.v[k]);
    }
    const double a = num / (den + 1e-7);
    return std::min(1.0, std::max(0.0, a));
}

// Distance between the pixel's colour and the best mix of f and b. A remaining difference of (3,
// 4, 0) gives 5 / 255, about 0.02; with three channels off, the result can exceed 1.
double SharedMatting::mP(int i, int j, const Colour& f, const Colour& b) const
{
    const Colour c = colour(i, j);
    const double a = comalpha(c, f, b);
    double s = 0;
    for (int k = 0; k < 3; ++k) {
        const double d = c.v[k] - (a * f.v[k] + (1 - a) * b.v[k]);
        s += d * d;
    }
    return std::sqrt(s) / 255.0;
}

// Sums squared errors over the 3 x 3 neighbourhood, so a pair has to explain the surroundings too.
// At a border fewer pixels add up, which does not matter when pairs for the same pixel are
// compared.
double SharedMatting::nP(int i, int j, const Colour& f, const Colour& b) const
{
    const int i1 = std::max(0, i - 1), i2 = std::min(m_height - 1, i + 1);
    const int j1 = std::max(0, j - 1), j2 = std::min(m_width - 1, j + 1);
    double s = 0;
    for (int k = i1; k <= i2; ++k)
        for (int l = j1; l <= j2; ++l) {
            const double m = mP(k, l, f, b);
            s += m * m;
        }
    return s;
}

// Adds up squared colour changes along the segment, so a path crossing an edge costs more than one
// through an even area. Coinciding ends give 0.
double SharedMatting::eP(int i1, int j1, int i2, int j2) const
{
    const double ci = i2 - i1, cj = j2 - j1;
    const double z = std::sqrt(ci * ci + cj * cj) + 1e-7;
    const double ei = ci / z, ej = cj / z;
    // Makes the longer axis advance one pixel per step. From (0, 0) to (3, 4) the direction is
    // (0.6, 0.8) and the step 1.25, which visits (1, 1), (1, 2), (2, 3) and (3, 4).
    const double stepinc = std::min(1.0 / (std::fabs(ei) + 1e-10), 1.0 / (std::fabs(ej) + 1e-10));
    double result = 0;
    Colour pre = colour(i1, j1);
    int ti = i1, tj = j1;
    auto add = [&](int si, int sj) {
        const Colour cur = colour(si, sj);
        double factor = 1.0;
        if (si < ti && sj == tj)
            factor = ej;
        else if (si == ti && sj < tj)
            factor = ei;
        result += distanceColor2(pre, cur) * factor;
        pre = cur;
        ti = si;
        tj = sj;
    };
    // Walk along the segment up to its end point; both ends lie in the image,
    // so every sample does too.
    const int lo_i = std::min(i1, i2), hi_i = std::max(i1, i2);
    const int lo_j = std::min(j1, j2), hi_j = std::max(j1, j2);
    for (double t = 1; t < z; t += stepinc) {
        const int si = std::clamp(int(i1 + 0.5 + t * ei), lo_i, hi_i);
        const int sj = std::clamp(int(j1 + 0.5 + t * ej), lo_j, hi_j);
        add(si, sj);
    }
    // Rounding can leave the last step short of the end point, whose colour change must still
    // count.
    if (ti != i2 || tj != j2)
        add(i2, j2);
    return result;
}

// Compares the cheapest path to each side: costs of 100 to foreground and 300 to background give
// 0.75. An empty list keeps 1e10 as its cost, which pushes the result towards the other side; two
// empty lists give 0.5.
double SharedMatting::pfP(const Point& p, const std::vector<Point>& f, const std::vector<Point>& b) const
{
    double fmin = 1e10, bmin = 1e10;
    for (const Point& q : f)
        fmin = std::min(fmin, eP(p.row, p.col, q.row, q.col));
    for (const Point& q : b)
        bmin = std::min(bmin, eP(p.row, p.col, q.row, q.col));
    return bmin / (fmin + bmin + 1e-10);
}

// Equals pf * (1 - alpha) + (1 - pf) * alpha, so it is small when the pair's alpha agrees with pf.
// For pf = 0.9, alpha 1 gives 0.1 and alpha 0 gives 0.9.
double SharedMatting::aP(int i, int j, double pf, const Colour& f, const Colour& b) const
{
    return pf + (1 - 2 * pf) * comalpha(colour(i, j), f, b);
}

double SharedMatting::gP(const Point& p, const Point& fp, const Point& bp, double pf) const
{
    return gP(p, fp, bp, dP(p, fp), pf);
}

// Lower is better. The terms multiply, so the exponents set their influence: doubling the
// background distance raises the score 16 times, doubling the foreground distance dpf only twice.
// gathering passes dpf in to compute it once per foreground sample.
double SharedMatting::gP(const Point& p, const Point& fp, const Point& bp, double dpf, double pf) const
{
    const Colour f = colour(fp.row, fp.col), b = colour(bp.row, bp.col);
    const double tn = std::pow(nP(p.row, p.col, f, b), 3);
    const double ta = std::pow(aP(p.row, p.col, pf, f, b), 2);
    const double tb = std::pow(dP(p, bp), 4);
    return tn * ta * dpf * tb;
}

// Mean squared colour distance to the 5 x 5 surroundings, clipped at the border. refineSample uses
// it as a squared tolerance, which is why no root is taken.
double SharedMatting::sigma2(const Point& p) const
{
    const int i1 = std::max(0, p.row - 2), i2 = std::min(m_height - 1, p.row + 2);
    const int j1 = std::max(0, p.col - 2), j2 = std::min(m_width - 1, p.col + 2);
    const Colour c = colour(p.row, p.col);
    double s = 0;
    int n = 0;
    for (int k = i1; k <= i2; ++k)
        for (int l = j1; l <= j2; ++l) {
            s += distanceColor2(c, colour(k, l));
            ++n;
        }
    return s / (n + 1e-10);
}

void SharedMatting::expandKnown()
{
    for (int i = 0; i < m_height; ++i) {
        const uchar* t = m_trimap.ptr<uchar>(i);
        for (int j = 0; j < m_width; ++j)
            trimapAt(i, j) = t[size_t(j) * size_t(m_trimap.channels())];
    }
    m_unknown.clear();
    // Squared to match distanceColor2: a limit of 5 becomes 25.
    const int kc2 = int(m_kC * m_kC);
    std::vector<std::pair<Point, int>> found;
    for (int i = 0; i < m_height; ++i)
        for (int j = 0; j < m_width; ++j) {
            if (trimapAt(i, j) == 0 || trimapAt(i, j) == 255)
                continue;
            const Colour p = colour(i, j);
            const Point pi{i, j};
            int label = -1;
            // -1: probe within the radius without a label; 0: beyond it; 1: found.
            auto probe = [&](int r, int c) {
                const int g = trimapAt(r, c);
                if (g != 0 && g != 255)
                    return -1;
                if (dP(pi, Point{r, c}) > m_kI)
                    return 0;
                if (distanceColor2(p, colour(r, c)) <= kc2) {
                    label = g;
                    return 1;
                }
                return -1;
            };
            // Searches square rings outwards and stops at the first match, so near labels win over
            // far ones. Ring 0 is the unknown pixel itself and yields nothing. The radius is
            // circular: at k = 10 a corner lies 14.1 away and is refused.
            for (int k = 0; k <= m_kI && label < 0; ++k) {
                const int k1 = std::max(0, i - k), k2 = std::min(m_height - 1, i + k);
                const int l1 = std::max(0, j - k), l2 = std::min(m_width - 1, j + k);
                for (int l = k1; l <= k2 && label < 0; ++l) {
                    const int first = probe(l, l1);
                    if (first == 0 || first == 1)
                        continue;
                    probe(l, l2);
                }
                for (int l = l1; l <= l2 && label < 0; ++l) {
                    const int first = probe(k1, l);
                    if (first == 0 || first == 1)
                        continue;
                    probe(k2, l);
                }
            }
            // 0 is a valid label (background), so "nothing found" has to be negative.
            if (label >= 0)
                found.push_back({pi, label});
            else
                m_unknown.push_back(pi);
        }
    // Labels found in this scan do not steer later probes of the same scan.
    for (const auto& f : found)
        trimapAt(f.first.row, f.first.col) = f.second;
}

// Each ray yields at most one foreground and one background point, so four rays give at most 16
// pairs to score.
void SharedMatting::Sample(std::vector<std::vector<Point>>& foreground, std::vector<std::vector<Point>>& background)
{
    const float a = 360.0f / float(m_kG);
    // With 4 rays a is 90 and b is 17, so the start angle turns 17 degrees from one pixel to the
    // next in a row or column and neighbours look in different directions. Pixel (1, 2) starts at
    // 51 degrees.
    const int b = int(1.7f * a / 9.0f);
    foreground.clear();
    background.clear();
    for (const Point& p : m_unknown) {
        std::vector<Point> fg, bg;
        const int x = p.row, y = p.col;
        const float angle = float(((x + y) * b) % int(a));
        for (int m = 0; m < m_kG; ++m) {
            const float z = (angle + float(m) * a) / 180.0f * 3.1415926f;
            const float ex = std::sin(z), ey = std::cos(z);
            const float step = std::min(1.0f / (std::fabs(ey) + 1e-10f), 1.0f / (std::fabs(ex) + 1e-10f));
            bool fTaken = false, bTaken = false;
            for (float t = 0;; t += step) {
                const int px = int(float(x) + ex * t + 0.5f);
                const int py = int(float(y) + ey * t + 0.5f);
                if (px < 0 || px >= m_height || py < 0 || py >= m_width)
                    break;
                const int g = trimapAt(px, py);
                if (!bTaken && g < 50) {
                    bg.push_back({px, py});
                    bTaken = true;
                } else if (!fTaken && g > 200) {
                    fg.push_back({px, py});
                    fTaken = true;
                } else if (bTaken && fTaken) {
                    break;
                }
            }
        }
        // Stored even when empty, because gathering looks the lists up by the pixel's position in
        // m_unknown.
        foreground.push_back(std::move(fg));
        background.push_back(std::move(bg));
    }
}

// Appends to the caller's lists without clearing them. The start angle repeats over 3 rows and 9
// columns: with 4 rays, pixel (1, 2) starts at 5 * 10 = 50 degrees.
void SharedMatting::sample(const Point& p, std::vector<Point>& foreground, std::vector<Point>& background) const
{
    const int i = p.row, j = p.col;
    const double inc = 360.0 / m_kG;
    const double start = (j % 9 + (i % 3) * 3) * (inc / 9.0);
    for (int m = 0; m < m_kG; ++m) {
        const double z = (m * inc + start) / 180.0 * 3.1415926;
        const double ei = std::sin(z), ej = std::cos(z);
        const double step = std::min(1.0 / (std::fabs(ei) + 1e-10), 1.0 / (std::fabs(ej) + 1e-10));
        bool fTaken = false, bTaken = false;
        for (double t = 1;; t += step) {
            const int ti = int(i + ei * t + 0.5), tj = int(j + ej * t + 0.5);
            if (ti < 0 || ti >= m_height || tj < 0 || tj >= m_width)
                break;
            const int g = trimapAt(ti, tj);
            if (!fTaken && g == 255) {
                foreground.push_back({ti, tj});
                fTaken = true;
            } else if (!bTaken && g == 0) {
                background.push_back({ti, tj});
                bTaken = true;
            }
            if (fTaken && bTaken)
                break;
        }
    }
}

void SharedMatting::gathering()
{
    std::vector<std::vector<Point>> F, B;
    Sample(F, B);
    m_choices.clear();
    for (size_t n = 0; n < m_unknown.size(); ++n) {
        const Point& p = m_unknown[n];
        const double pf = pfP(p, F[n], B[n]);
        // A pair must score below this to be kept.
        double gmin = 1e10;
        const Point* bestF = nullptr;
        const Point* bestB = nullptr;
        for (const Point& f : F[n]) {
            const double dpf = dP(p, f);
            for (const Point& b : B[n]) {
                const double g = gP(p, f, b, dpf, pf);
                if (g < gmin) {
                    gmin = g;
                    bestF = &f;
                    bestB = &b;
                }
            }
        }
        Choice c;
        if (bestF) {
            c.f = colour(bestF->row, bestF->col);
            c.b = colour(bestB->row, bestB->col);
            c.sigmaf = sigma2(*bestF);
            c.sigmab = sigma2(*bestB);
            c.valid = 1;
        }
        // A pixel without a pair is stored too, with valid still -1, so positions in m_choices and
        // m_unknown stay equal. refineSample skips such entries.
        m_choices.push_back(c);
        // Lets refineSample get from a neighbour's coordinates to its choice.
        unknownIndexAt(p.row, p.col) = int(n);
    }
}

// Uses up the choices: they are cleared at the end, so gathering must run again before another
// call.
void SharedMatting::refineSample()
{
    m_estimates.assign(size_t(m_width) * size_t(m_height) + 1, Estimate());
    for (int i = 0; i < m_height; ++i)
        for (int j = 0; j < m_width; ++j) {
            const int t = trimapAt(i, j);
            if (t != 0 && t != 255)
                continue;
            Estimate& e = m_estimates[size_t(i) * size_t(m_width) + size_t(j)];
            // Known pixels, including those labelled by expandKnown, get full confidence and their
            // final alpha here; localSmooth leaves that alpha alone.
            e.f = e.b = colour(i, j);
            e.alpha = t == 0 ? 0 : 1;
            e.confidence = 1;
            alphaAt(i, j) = t;
        }
    for (const Point& p : m_unknown) {
        const int i = p.row, j = p.col;
        const Colour c = colour(i, j);
        double mins[3] = {1e10, 1e10, 1e10};
        int idx[3] = {-1, -1, -1};
        int count = 0;
        const int i1 = std::max(0, i - 5), i2 = std::min(m_height - 1, i + 5);
        const int j1 = std::max(0, j - 5), j2 = std::min(m_width - 1, j + 5);
        for (int k = i1; k <= i2; ++k)
            for (int l = j1; l <= j2; ++l) {
                const int t = trimapAt(k, l);
                if (t == 0 || t == 255)
                    continue;
                const int n = unknownIndexAt(k, l);
                const Choice& ch = m_choices[size_t(n)];
                if (ch.valid != 1)
                    continue;
                // The neighbour's pair is judged by how well it explains this pixel's colour, not
                // the neighbour's.
                const double m = mP(i, j, ch.f, ch.b);
                if (m > mins[2])
                    continue;
                // Keeps the three smallest errors in ascending order, shifting worse ones down
                // together with their indices.
                if (m < mins[0]) {
                    mins[2] = mins[1];
                    idx[2] = idx[1];
                    mins[1] = mins[0];
                    idx[1] = idx[0];
                    mins[0] = m;
                    idx[0] = n;
                    ++count;
                } else if (m < mins[1]) {
                    mins[2] = mins[1];
                    idx[2] = idx[1];
                    mins[1] = m;
                    idx[1] = n;
                    ++count;
                } else if (m < mins[2]) {
                    mins[2] = m;
                    idx[2] = n;
                    ++count;
                }
            }
        // count is the number of insertions and can exceed 3, while only three slots exist.
        const int used = std::min(count, 3);
        Colour fm, bm;
        double sf = 0, sb = 0;
        for (int k = 0; k < used; ++k) {
            const Choice& ch = m_choices[size_t(idx[k])];
            for (int q = 0; q < 3; ++q) {
                fm.v[q] += ch.f.v[q];
                bm.v[q] += ch.b.v[q];
            }
            sf += ch.sigmaf;
            sb += ch.sigmab;
        }
        // With no usable pair the sums are 0 and this keeps the division defined. Both colours
        // then come out black, which leads to the lowest confidence below.
        const double div = used + 1e-10;
        for (int q = 0; q < 3; ++q) {
            fm.v[q] /= div;
            bm.v[q] /= div;
        }
        sf /= div;
        sb /= div;

        Estimate& e = m_estimates[size_t(i) * size_t(m_width) + size_t(j)];
        // A pixel within the samples' own colour spread counts as pure, so its own colour replaces
        // the mean. If that happens for the foreground alone, alpha comes out near 1; if for the
        // background alone, 0.
        e.f = distanceColor2(c, fm) < sf ? c : fm;
        e.b = distanceColor2(c, bm) < sb ? c : bm;
        const bool same = e.f.v[0] == e.b.v[0] && e.f.v[1] == e.b.v[1] && e.f.v[2] == e.b.v[2];
        // Equal colours say nothing about alpha, so the confidence is tiny, yet above zero so that
        // it can still act as a weight. Otherwise an error of 0.1 gives exp(-1), about 0.37.
        e.confidence = same ? 1e-8 : std::exp(-10 * mP(i, j, fm, bm));
        e.alpha = std::min(1.0, std::max(0.0, comalpha(c, e.f, e.b)));
    }
    m_choices.clear();
}

// Reads only the estimates and writes only the alpha table, so the order of the pixels does not
// affect the result.
void SharedMatting::localSmooth()
{
    const double sig2 = 100.0 / (9 * 3.1415926);
    // About 5.64 pixels, so the window reaches 5 pixels along an axis and the distance test cuts
    // off its corners.
    const double r = 3 * std::sqrt(sig2);
    for (const Point& p : m_unknown) {
        const int i = p.row, j = p.col;
        const int i1 = std::max(0, int(i - r)), i2 = std::min(m_height - 1, int(i + r));
        const int j1 = std::max(0, int(j - r)), j2 = std::min(m_width - 1, int(j + r));
        const Estimate& ep = m_estimates[size_t(i) * size_t(m_width) + size_t(j)];
        Colour fsum, bsum;
        double fw = 0, bw = 0, spreadW = 0, spread = 0, aw = 0, asum = 0;
        for (int k = i1; k <= i2; ++k)
            for (int l = j1; l <= j2; ++l) {
                const double d = std::sqrt(double((i - k) * (i - k) + (j - l) * (j - l)));
                if (d > r)
                    continue;
                const Estimate& eq = m_estimates[size_t(k) * size_t(m_width) + size_t(l)];
                const double g = std::exp(-d * d / sig2);
                const double aq = eq.alpha, cq = eq.confidence;
                // Neighbours count more the further their alpha is from this pixel's. The pixel
                // itself would weigh nothing by that rule, so it is exempt.
                const double wc = d == 0 ? g * cq : g * cq * std::fabs(aq - ep.alpha);
                fw += wc * aq;
                bw += wc * (1 - aq);
                for (int q = 0; q < 3; ++q) {
                    fsum.v[q] += wc * aq * eq.f.v[q];
                    bsum.v[q] += wc * (1 - aq) * eq.b.v[q];
                }
                // aq * (1 - aq) is 0 for known pixels and largest at 0.5, so the mean colour
                // distance comes from mixed pixels.
                spreadW += cq * aq * (1 - aq);
                spread += cq * aq * (1 - aq) * std::sqrt(distanceColor2(eq.f, eq.b));
                const int t = trimapAt(k, l);
                // The extra 1 makes known pixels dominate: at distance 3 one weighs about 1.08, an
                // unknown pixel at most 0.08.
                const double wa = g * cq + ((t == 0 || t == 255) ? 1 : 0);
                aw += wa;
                asum += wa * aq;
            }
        Colour fp, bp;
        for (int q = 0; q < 3; ++q) {
            fp.v[q] = std::min(255.0, std::max(0.0, fsum.v[q] / (fw + 1e-200)));
            bp.v[q] = std::min(255.0, std::max(0.0, bsum.v[q] / (bw + 1e-200)));
        }
        const double sp = spread / (spreadW + 1e-200);
        // Confidence drops when the two colours lie closer together than is usual nearby, or
        // explain the pixel badly. Without mixed pixels around, sp is 0 and min settles on 1.0,
        // even for 0 / 0, since a comparison with NaN is false.
        const double conp = std::min(1.0, std::sqrt(distanceColor2(fp, bp)) / sp) * std::exp(-10 * mP(i, j, fp, bp));
        const double alp = std::min(1.0, std::max(0.0, asum / (aw + 1e-200)));
        // With conp = 0.8, a colour alpha of 0.5 and a smoothed one of 0.9 this gives 0.4 + 0.18 =
        // 0.58, stored as 147 because the conversion cuts off the fraction.
        const double alpha = conp * comalpha(colour(i, j), fp, bp) + (1 - conp) * alp;
        alphaAt(i, j) = int(alpha * 255);
    }
    m_estimates.clear();
}

// Overwrites the matte's pixels in place, so a cv::Mat copied from matte() without clone() changes
// along with it. The table holds 0 to 255 by now, and the mask leaves those values as they are.
void SharedMatting::getMatte()
{
    for (int i = 0; i < m_height; ++i) {
        uchar* m = m_matte.ptr<uchar>(i);
        for (int j = 0; j < m_width; ++j)
            m[j] = uchar(m_alphaTable[size_t(i) * size_t(m_width) + size_t(j)] & 0xFF);
    }
}

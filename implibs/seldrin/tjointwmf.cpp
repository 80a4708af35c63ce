/*
 * Computes a weighted median by sliding a joint histogram of value bin and guide index down each
 * column. filter checks the inputs, lets featureIndexing turn the guide into indices with a weight
 * table, and then handles each image channel alone: bin it, run filterCore once per iteration, map
 * the bins back. Inside filterCore the histogram, its links and the balance counts describe the
 * same window and the same cut value, so they must change together. The inner loops index tables
 * without bounds checks and rely on the range checks made before them.
 */
#include "tjointwmf.h"
#include <QtCore/QDebug>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <memory>
#include <vector>

namespace {

// rows x columns elements in one block, with row pointers into it.
template <typename T>
struct Table2D
{
    // The row pointers lead into this object's own block. A copied table would still point into
    // the source's block, so tables are built in place and not copied.
    Table2D(int rows, int cols, T fill = T()) : data(size_t(rows) * size_t(cols), fill), ptrs(size_t(rows))
    {
        for (int r = 0; r < rows; ++r)
            ptrs[size_t(r)] = data.data() + size_t(r) * size_t(cols);
    }
    T* operator[](int r) { return ptrs[size_t(r)]; }
    T** rows() { return ptrs.data(); }
    // Only the values are reset; the block keeps its size, so the row pointers stay valid.
    void clear() { std::fill(data.begin(), data.end(), T()); }

    std::vector<T> data;
    std::vector<T*> ptrs;
};

// The order must match the names in kindOf, which casts the position of the matching name to this
// type.
enum Kind { Exp, Iv1, Iv2, Cos, Jac, Off };

Kind kindOf(const std::string& name)
{
    static const char* names[] = {"exp", "iv1", "iv2", "cos", "jac", "off"};
    for (int i = 0; i < 6; ++i)
        if (name == names[i])
            return Kind(i);
    return Exp;
}

// 0/0 (jac of two zeros, cos against a zero centre): a feature is fully like itself
// and unlike every other.
float ratioOrIdentity(double num, double den, int a, int b)
{
    if (den == 0.0)
        return a == b ? 1.0f : 0.0f;
    return float(num / den);
}

// Returns false so that a bool check can log and fail in one statement; callers that return a
// matrix ignore the result.
bool refuse(const char* why)
{
    qWarning() << "TJointWMF:" << why;
    return false;
}

// The greedy binning of sorted values with a bound: bins opened after the first.
int newBins(const std::vector<float>& sorted, float bound)
{
    // The first bin is not counted: 0, 0.1, 0.5 with bound 0.2 returns 1 for two bins. A result
    // below levels therefore means that the bins fit.
    int opened = 0;
    float first = sorted.empty() ? 0.0f : sorted[0];
    for (float v : sorted)
        if (v - first > bound) {
            ++opened;
            first = v;
        }
    return opened;
}

}

// Only the name is known to the header, which keeps Table2D local to this source.
struct TJointWMF::Weights
{
    std::unique_ptr<Table2D<float>> table;
};

// Adds delta to one balance count and keeps the circular list of non-zero counts in step. Index 0
// is the head: it is never linked or unlinked, and walks visit it whatever its count. A cell is
// linked when its count leaves zero and unlinked when it returns there. Counts may be negative, so
// the test is for zero and not for a sign. A zero delta is skipped, since it would link an empty
// cell.
void TJointWMF::updateBCB(int& count, int* forward, int* backward, int index, int delta)
{
    if (index != 0 && delta != 0) {
        if (count == 0) {
            // Linked in right after the head.
            const int next = forward[0];
            forward[index] = next;
            backward[index] = 0;
            backward[next] = index;
            forward[0] = index;
        } else if (count + delta == 0) {
            const int prev = backward[index], next = forward[index];
            forward[prev] = next;
            backward[next] = prev;
        }
    }
    count += delta;
}

// Replaces the guide with an image of indices and fills the table of weights between them.
// featureLevels goes both ways: a one-channel guide ignores the incoming value and sets 256, a
// colour guide takes it as the largest number of clusters and returns the number used. The caller
// must size its histogram by the returned value.
bool TJointWMF::featureIndexing(cv::Mat& feature, Weights& weights, int& featureLevels, float sigma,
                                std::string weightType)
{
    const Kind kind = kindOf(weightType);
    if (feature.channels() == 1) {
        cv::Mat idx;
        feature.convertTo(idx, CV_32S);
        double lo = 0, hi = 0;
        cv::minMaxLoc(idx, &lo, &hi);
        // The values become row and column numbers of the 256 x 256 table, so nothing outside it
        // may pass.
        if (lo < 0 || hi > 255)
            return refuse("one-channel feature values must lie in 0..255");
        feature = idx;
        featureLevels = 256;
        weights.table = std::make_unique<Table2D<float>>(256, 256);
        Table2D<float>& w = *weights.table;
        const double s = sigma;
        for (int a = 0; a < 256; ++a)
            for (int b = a; b < 256; ++b) {
                const double d = std::abs(a - b);
                float v = 1.0f;
                switch (kind) {
                // With sigma 25.5, guide values 51 apart weigh exp(-2), about 0.135, against 1 for
                // equal ones.
                case Exp: v = float(std::exp(-d * d / (2.0 * s * s))); break;
                case Iv1: v = float(1.0 / (d + s)); break;
                case Iv2: v = float(1.0 / (d * d + s * s)); break;
                case Jac: v = ratioOrIdentity(std::min(a, b), std::max(a, b), a, b); break;
                // Non-negative scalars all point the same way, so a cosine cannot tell them apart
                // and acts here like no weighting.
                case Cos:
                case Off: v = 1.0f; break;
                }
                w[a][b] = w[b][a] = v;
            }
        return true;
    }

    if (feature.type() != CV_8UC3)
        return refuse("a three-channel feature image must be 8-bit");
    if (featureLevels < 1)
        return refuse("featureLevels must be at least 1");
    // Colours reduced to 6 bits per channel; the table holds, per reduced colour,
    // first a presence mark and then its cluster label.
    std::vector<int> table(64 * 64 * 64, -1);
    // Packs three 6-bit values into one number below 262144: (255, 128, 4) becomes 63 * 4096 + 32
    // * 64 + 1 = 260097.
    auto cell = [](const cv::Vec3b& c) { return (c[0] >> 2) * 4096 + (c[1] >> 2) * 64 + (c[2] >> 2); };
    for (int y = 0; y < feature.rows; ++y) {
        const cv::Vec3b* row = feature.ptr<cv::Vec3b>(y);
        for (int x = 0; x < feature.cols; ++x)
            table[size_t(cell(row[x]))] = 0;
    }
    // Each reduced colour is listed once, in ascending order, so the clustering depends on which
    // colours occur and not on how many pixels have them or where.
    std::vector<int> present;
    for (int i = 0; i < int(table.size()); ++i)
        if (table[size_t(i)] == 0)
            present.push_back(i);
    const int n = int(present.size());
    // k-means cannot form more clusters than it has samples.
    featureLevels = std::min(n, featureLevels);
    cv::Mat colours(n, 3, CV_32F);
    for (int i = 0; i < n; ++i) {
        colours.at<float>(i, 0) = float(present[size_t(i)] / 4096);
        colours.at<float>(i, 1) = float((present[size_t(i)] / 64) % 64);
        colours.at<float>(i, 2) = float(present[size_t(i)] % 64);
    }
    cv::Mat labels, centres;
    {
        // k-means++ draws from the thread's generator: seed it for repeatable
        // results and give the caller's generator back untouched.
        const cv::RNG saved = cv::theRNG();
        cv::theRNG() = cv::RNG(0x12345678);
        // The shift limit of 10000 is far above the largest distance between two colours here,
        // about 109, so the first test of the centres' movement already ends the refinement.
        cv::kmeans(colours, featureLevels, labels,
                   cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 0, 10000), 1,
                   cv::KMEANS_PP_CENTERS, centres);
        cv::theRNG() = saved;
    }
    // The presence marks turn into labels. Cells still at -1 are not looked up below, because
    // every pixel's cell was marked in the first pass.
    for (int i = 0; i < n; ++i)
        table[size_t(present[size_t(i)])] = labels.at<int>(i);
    cv::Mat idx(feature.size(), CV_32S);
    for (int y = 0; y < feature.rows; ++y) {
        const cv::Vec3b* row = feature.ptr<cv::Vec3b>(y);
        int* out = idx.ptr<int>(y);
        for (int x = 0; x < feature.cols; ++x)
            out[x] = table[size_t(cell(row[x]))];
    }
    // Replaced only now, after the last read of the colour pixels.
    feature = idx;

    weights.table = std::make_unique<Table2D<float>>(featureLevels, featureLevels);
    Table2D<float>& w = *weights.table;
    // The centres are in 0..63 units while sigma is given for 0..255, so 25.5 becomes 6.375.
    const double s = double(sigma) * 64.0 / 256.0;
    for (int a = 0; a < featureLevels; ++a)
        for (int b = a; b < featureLevels; ++b) {
            const float* ca = centres.ptr<float>(a);
            const float* cb = centres.ptr<float>(b);
            // One loop gathers the sums for every weight type; the switch then picks those it
            // needs.
            double d2 = 0, l1 = 0, dot = 0, na = 0, nb = 0, mn = 0, mx = 0;
            for (int k = 0; k < 3; ++k) {
                const double p = ca[k], q = cb[k];
                d2 += (p - q) * (p - q);
                l1 += std::abs(p - q);
                dot += p * q;
                na += p * p;
                nb += q * q;
                mn += std::min(p, q);
                mx += std::max(p, q);
            }
            float v = 1.0f;
            switch (kind) {
            case Exp: v = float(std::exp(-d2 / (2.0 * s * s))); break;
            case Iv1: v = float(1.0 / (l1 + s)); break;
            case Iv2: v = float(1.0 / (d2 + s * s)); break;
            case Cos: v = ratioOrIdentity(dot, std::sqrt(na) * std::sqrt(nb), a, b); break;
            case Jac: v = ratioOrIdentity(mn, mx, a, b); break;
            case Off: v = 1.0f; break;
            }
            w[a][b] = w[b][a] = v;
        }
    return true;
}

// Groups float values into at most `levels` bins, none spanning more than a common bound, and
// searches for a small bound that still fits. mapping needs room for `levels` entries and receives
// one representative value per bin. The input must be non-empty and finite.
void TJointWMF::from32FTo32S(cv::Mat& in, cv::Mat& out, int levels, float* mapping)
{
    const int total = int(in.total());
    // The sort addresses pixels by one running index, which needs rows without gaps.
    cv::Mat flat = in.isContinuous() ? in : in.clone();
    const float* v = flat.ptr<float>();
    std::vector<int> order(static_cast<size_t>(total));
    std::iota(order.begin(), order.end(), 0);
    // Ties are ordered by position, which gives a strict order and the same result on every run.
    std::sort(order.begin(), order.end(), [v](int a, int b) { return v[a] < v[b] || (v[a] == v[b] && a < b); });
    std::vector<float> sorted(static_cast<size_t>(total));
    for (int i = 0; i < total; ++i)
        sorted[size_t(i)] = v[order[size_t(i)]];
    const float lo = sorted.front(), hi = sorted.back();

    // This start is wide enough to fit: each opened bin uses up more than the bound, so with a
    // range of 1 and 256 levels, bound 0.0078, fewer than 128 bins are opened.
    float bound = (hi - lo) * 2.0f / float(levels);
    if (bound > 1e-5f) {
        float a = 0.0f, b = bound;
        // Bisection in which b always keeps a bound that fits, so the result is taken from b and
        // not from the last midpoint.
        while (b - a >= 1e-5f) {
            const float mid = 0.5f * (a + b);
            if (newBins(sorted, mid) < levels)
                b = mid;
            else
                a = mid;
        }
        bound = b;
    }

    out.create(in.size(), CV_32S);
    int* o = out.ptr<int>();
    int bin = 0, first = 0;
    // One step beyond the last value closes the final bin. The bins are cut by the same comparison
    // as in newBins; a different one could open more bins than mapping holds.
    for (int i = 0; i <= total; ++i) {
        if (i == total || sorted[size_t(i)] - sorted[size_t(first)] > bound) {
            // The middle member stands for the bin: members 4 to 8 give index (4 + 9 - 1) / 2 = 6.
            mapping[bin] = sorted[size_t((first + i - 1) / 2)];
            if (i == total)
                break;
            ++bin;
            first = i;
        }
        o[order[size_t(i)]] = bin;
    }
}

// Looks each bin up in the mapping of its channel; every index must be within that table.
void TJointWMF::from32STo32F(cv::Mat& in, cv::Mat& out, float* mapping)
{
    out.create(in.size(), CV_32F);
    for (int y = 0; y < in.rows; ++y) {
        const int* s = in.ptr<int>(y);
        float* d = out.ptr<float>(y);
        for (int x = 0; x < in.cols; ++x)
            d[x] = mapping[s[x]];
    }
}

// For each column a cut m moves through the values. BCB holds, per guide index, the count of
// window pixels with value <= m minus those above it; weighted by the centre's row of the table
// this gives the balance. The median is the smallest value at which the balance is not negative. m
// carries over from row to row, so the search is short where neighbouring medians are close.
cv::Mat TJointWMF::filterCore(cv::Mat& bins, cv::Mat& features, float** weights, int radius, int featureLevels,
                              int levels, cv::Mat mask)
{
    if (bins.empty() || bins.type() != CV_32SC1 || features.type() != CV_32SC1 || features.size() != bins.size()
        || !weights || radius < 0 || levels < 1 || featureLevels < 1) {
        refuse("filterCore needs 32-bit integer bins and features of one size, weights and a radius");
        return cv::Mat();
    }
    if (!mask.empty() && (mask.type() != CV_8UC1 || mask.size() != bins.size())) {
        refuse("the mask must be 8-bit, one channel, of the image's size");
        return cv::Mat();
    }
    double lo, hi, flo, fhi;
    cv::minMaxLoc(bins, &lo, &hi);
    cv::minMaxLoc(features, &flo, &fhi);
    // Both images index the histograms directly, so one value out of range would write outside
    // them.
    if (lo < 0 || hi >= levels || flo < 0 || fhi >= featureLevels) {
        refuse("bins or features out of range");
        return cv::Mat();
    }

    const int rows = bins.rows, cols = bins.cols;
    cv::Mat out(bins.size(), CV_32S);
    // Columns are independent: each stripe of columns has its own histogram and box.
    cv::parallel_for_(cv::Range(0, cols), [&](const cv::Range& range) {
        // Allocated once per stripe and reused for its columns. Hf and Hb link the non-empty cells
        // of each value row in a circle through cell 0, so a walk skips empty guide indices.
        Table2D<int> H(levels, featureLevels);
        Table2D<int> Hf(levels, featureLevels), Hb(levels, featureLevels);
        const size_t nf = size_t(featureLevels);
        std::vector<int> BCB(nf), BCBf(nf), BCBb(nf);

        for (int x = range.start; x < range.end; ++x) {
            H.clear();
            std::fill(BCB.begin(), BCB.end(), 0);
            // Resetting the heads empties the lists; the links of other cells are written when a
            // cell is linked, before they are read.
            BCBf[0] = BCBb[0] = 0;
            for (int v = 0; v < levels; ++v)
                Hf[v][0] = Hb[v][0] = 0;
            // The cut starts below every value, so the first window is entered wholly on the
            // negative side.
            int m = -1;
            const int x0 = std::max(0, x - radius), x1 = std::min(cols - 1, x + radius);

            // One row of the window enters (dir +1) or leaves (-1) the histogram.
            auto moveRow = [&](int y, int dir) {
                const int* b = bins.ptr<int>(y);
                const int* f = features.ptr<int>(y);
                const uchar* mk = mask.empty() ? nullptr : mask.ptr<uchar>(y);
                for (int i = x0; i <= x1; ++i) {
                    // Masked pixels are skipped on entering and on leaving alike, which keeps the
                    // counts matched.
                    if (mk && !mk[i])
                        continue;
                    const int v = b[i], g = f[i];
                    int* h = H[v];
                    if (dir > 0) {
                        // Tested before the increment, while the count still shows whether the
                        // cell is new; the removal below tests after its decrement.
                        if (h[g] == 0 && g != 0) {
                            int* fw = Hf[v];
                            int* bw = Hb[v];
                            fw[g] = fw[0];
                            bw[g] = 0;
                            bw[fw[0]] = g;
                            fw[0] = g;
                        }
                        ++h[g];
                    } else {
                        --h[g];
                        if (h[g] == 0 && g != 0) {
                            int* fw = Hf[v];
                            int* bw = Hb[v];
                            fw[bw[g]] = fw[g];
                            bw[fw[g]] = bw[g];
                        }
                    }
                    // A pixel at or below the cut adds 1 on entering and takes 1 on leaving; above
                    // the cut the signs are reversed.
                    updateBCB(BCB[size_t(g)], BCBf.data(), BCBb.data(), g, (v <= m) == (dir > 0) ? 1 : -1);
                }
            };

            // The window of row 0 holds rows 0 to radius, cut off at the image's end.
            for (int y = 0; y <= std::min(rows - 1, radius); ++y)
                moveRow(y, 1);

            for (int y = 0; y < rows; ++y) {
                // The weights depend on the centre's guide index, so the balance is summed afresh
                // for each pixel while the unweighted counts are kept.
                const float* wc = weights[features.at<int>(y, x)];
                // In double, so that exact ties between the two sides stay ties.
                double balance = 0.0;
                int g = 0;
                do {
                    balance += double(BCB[size_t(g)]) * double(wc[g]);
                    g = BCBf[size_t(g)];
                } while (g != 0);

                // With unit weights and window values 2, 5, 5 the balance is -3 at m = -1, -1 at m
                // = 2 and 3 at m = 5, which gives 5. Coming from above, the loop steps down until
                // the balance turns negative, and the median is then m + 1.
                if (balance >= 0) {
                    while (balance >= 0 && m > 0) {
                        int* h = H[m];
                        const int* fw = Hf[m];
                        int k = 0;
                        do {
                            // Only the head cell can be empty here, as the others are unlinked
                            // when they run out.
                            if (h[k]) {
                                // The pixels change sides, from plus to minus, so the balance and
                                // the counts move by twice their number.
                                balance -= 2.0 * double(h[k]) * double(wc[k]);
                                updateBCB(BCB[size_t(k)], BCBf.data(), BCBb.data(), k, -2 * h[k]);
                            }
                            k = fw[k];
                        } while (k != 0);
                        --m;
                    }
                } else {
                    while (balance < 0 && m < levels - 1) {
                        int* h = H[m + 1];
                        const int* fw = Hf[m + 1];
                        int k = 0;
                        do {
                            if (h[k]) {
                                balance += 2.0 * double(h[k]) * double(wc[k]);
                                updateBCB(BCB[size_t(k)], BCBf.data(), BCBb.data(), k, 2 * h[k]);
                            }
                            k = fw[k];
                        } while (k != 0);
                        ++m;
                    }
                }
                // A window without weight has every value as its median: the smallest.
                out.at<int>(y, x) = std::max(balance < 0 ? m + 1 : m, 0);

                // Done after the output so that the window is ready for row y + 1: radius 2 and y
                // = 4 bring in row 7 and drop row 2, leaving rows 3 to 7.
                if (y + radius + 1 < rows)
                    moveRow(y + radius + 1, 1);
                if (y - radius >= 0)
                    moveRow(y - radius, -1);
            }
        }
    });
    return out;
}

cv::Mat TJointWMF::filter(cv::Mat& image, cv::Mat& feature, int radius, float sigma, int levels, int featureLevels,
                          int iterations, std::string weightType, cv::Mat mask)
{
    const int depth = image.depth();
    if (image.empty() || (depth != CV_8U && depth != CV_32S && depth != CV_32F)) {
        refuse("the image must be 8-bit, 32-bit integer or 32-bit float");
        return cv::Mat();
    }
    // 8-bit values serve as bins unchanged and need all 256 levels; float values are grouped into
    // however many levels there are.
    if (levels < 1 || (depth == CV_8U && levels < 256)) {
        refuse("too few levels for the image's values");
        return cv::Mat();
    }
    if (feature.empty() || (feature.channels() != 1 && feature.channels() != 3) || feature.size() != image.size()) {
        refuse("the feature image must have one or three channels and the image's size");
        return cv::Mat();
    }
    if (!mask.empty() && (mask.type() != CV_8UC1 || mask.size() != image.size())) {
        refuse("the mask must be 8-bit, one channel, of the image's size");
        return cv::Mat();
    }
    if (radius < 0) {
        refuse("the radius must not be negative");
        return cv::Mat();
    }
    if (depth == CV_32S) {
        double lo, hi;
        // Viewed as one channel, because minMaxLoc does not give positions or limits for
        // interleaved channels in one call.
        cv::minMaxLoc(image.reshape(1), &lo, &hi);
        if (lo < 0 || hi >= levels) {
            refuse("integer bins out of range");
            return cv::Mat();
        }
    }
    // NaN would break the ordering that the sort in from32FTo32S depends on, and infinity its
    // range.
    if (depth == CV_32F && !cv::checkRange(image)) {
        refuse("the image holds values that are not finite");
        return cv::Mat();
    }

    // A copy, so the caller's guide survives the indexing.
    cv::Mat features = feature.clone();
    Weights weights;
    if (!featureIndexing(features, weights, featureLevels, sigma, weightType))
        return cv::Mat();

    std::vector<cv::Mat> channels;
    cv::split(image, channels);
    std::vector<std::vector<float>> mappings(channels.size());
    for (size_t c = 0; c < channels.size(); ++c) {
        cv::Mat bins;
        if (depth == CV_32F) {
            // Bins that are never opened keep the value 0.
            mappings[c].assign(size_t(levels), 0.0f);
            from32FTo32S(channels[c], bins, levels, mappings[c].data());
        } else {
            channels[c].convertTo(bins, CV_32S);
        }
        // Each pass filters the bins of the one before, and the channel's mapping stays valid
        // throughout. Zero iterations return the image merely binned.
        for (int i = 0; i < iterations; ++i)
            bins = filterCore(bins, features, weights.table->rows(), radius, featureLevels, levels, mask);
        if (depth == CV_32F)
            from32STo32F(bins, channels[c], mappings[c].data());
        else
            bins.convertTo(channels[c], depth);
    }
    cv::Mat result;
    cv::merge(channels, result);
    return result;
}

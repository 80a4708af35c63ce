/*
 * Picks one of the given offsets for each hole pixel so that neighbouring picks join with little
 * visible seam. run turns the hole and its rim into nodes, optimize lowers the energy label by
 * label, and run then adds the chosen offsets to labels. The energy is built from dataCost and
 * smoothCost; expand feeds the same two costs to a CutGraph to decide which nodes switch to one
 * label. m_labels holds indices into m_offsets, and m_graphIndex is -1 between moves.
 */
#include "healing/spotheal/offsetlabeler.h"
#include "healing/spotheal/cutgraph.h"
#include <algorithm>

namespace {

int colourDistance2(const cv::Vec3b& a, const cv::Vec3b& b)
{
    const int d0 = int(a[0]) - int(b[0]);
    const int d1 = int(a[1]) - int(b[1]);
    const int d2 = int(a[2]) - int(b[2]);
    return d0 * d0 + d1 * d1 + d2 * d2;
}

} // namespace

void OffsetLabeler::run(cv::Mat& labels, const cv::Mat& image, const cv::Mat& mask,
                        const std::vector<cv::Point>& offsets)
{
    CV_Assert(image.type() == CV_8UC3 && mask.type() == CV_8UC1 && image.size() == mask.size());
    CV_Assert(labels.type() == CV_16SC2 && labels.size() == mask.size());
    // The node lists are appended to below, so remains of an earlier run would mix with this one.
    release();
    m_image = image;
    m_mask = mask;
    m_offsets = offsets;
    m_labelCount = int(offsets.size());
    if (m_labelCount == 0)
        return;

    // Nodes: hole pixels and every pixel touching the hole on a side.
    const int w = mask.cols, h = mask.rows;
    cv::Mat nodeOf(h, w, CV_32S, cv::Scalar(-1));
    for (int y = 0; y < h; ++y) {
        const uchar* m = mask.ptr<uchar>(y);
        for (int x = 0; x < w; ++x) {
            bool node = m[x] != 0;
            if (!node) {
                node = (x > 0 && m[x - 1]) || (x + 1 < w && m[x + 1]) || (y > 0 && mask.at<uchar>(y - 1, x))
                    || (y + 1 < h && mask.at<uchar>(y + 1, x));
            }
            if (node) {
                nodeOf.at<int>(y, x) = int(m_positions.size());
                m_positions.emplace_back(x, y);
                m_nodeInHole.push_back(m[x] != 0 ? 1 : 0);
            }
        }
    }
    m_nodeCount = int(m_positions.size());
    m_labels.assign(size_t(m_nodeCount), 0);
    m_graphIndex.assign(size_t(m_nodeCount), -1);
    m_neighbourCount.assign(size_t(m_nodeCount), 0);
    m_neighbours.assign(size_t(m_nodeCount) * 4, -1);
    auto link = [this](int a, int b) {
        m_neighbours[size_t(a) * 4 + size_t(m_neighbourCount[size_t(a)]++)] = b;
        m_neighbours[size_t(b) * 4 + size_t(m_neighbourCount[size_t(b)]++)] = a;
    };
    // Horizontal pairs first, row by row, then vertical ones: every list reads
    // left, right, above, below.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            const int a = nodeOf.at<int>(y, x), b = nodeOf.at<int>(y, x + 1);
            if (a >= 0 && b >= 0)
                link(a, b);
        }
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = nodeOf.at<int>(y, x), b = nodeOf.at<int>(y + 1, x);
            if (a >= 0 && b >= 0)
                link(a, b);
        }

    optimize();

    for (int n = 0; n < m_nodeCount; ++n) {
        if (!m_nodeInHole[size_t(n)])
            continue;
        const cv::Point& p = m_positions[size_t(n)];
        cv::Vec2s& l = labels.at<cv::Vec2s>(p);
        const cv::Point& o = m_offsets[size_t(m_labels[size_t(n)])];
        // The offset comes on top of the displacement already in labels, clamped to the image: x =
        // 95, l = 0 and o = 10 at width 100 give 99, stored as 4.
        const int sx = std::clamp(p.x + int(l[0]) + o.x, 0, w - 1);
        const int sy = std::clamp(p.y + int(l[1]) + o.y, 0, h - 1);
        l[0] = short(sx - p.x);
        l[1] = short(sy - p.y);
    }
}

void OffsetLabeler::release()
{
    m_image.release();
    m_mask.release();
    m_offsets.clear();
    m_positions.clear();
    m_nodeInHole.clear();
    m_labels.clear();
    m_neighbourCount.clear();
    m_neighbours.clear();
    m_graphIndex.clear();
    m_energies.clear();
    m_nodeCount = m_labelCount = 0;
}

// A hole pixel must take its colour from inside the image and outside the hole. A rim pixel
// accepts only the zero offset, which ties the fill to its surroundings.
float OffsetLabeler::dataCost(int n, int k) const
{
    const cv::Point& o = m_offsets[size_t(k)];
    const cv::Point s = m_positions[size_t(n)] + o;
    if (inside(s) && !isHole(s) && (m_nodeInHole[size_t(n)] || (o.x == 0 && o.y == 0)))
        return 0.0f;
    return kInfeasible;
}

// Compares what both offsets would bring to each of the two pixels. Channel differences of (3, 0,
// 0) at p and (0, 4, 0) at q cost 9 + 16 = 25.
float OffsetLabeler::smoothCost(int i, int j, int a, int b) const
{
    const cv::Point& oa = m_offsets[size_t(a)];
    const cv::Point& ob = m_offsets[size_t(b)];
    if (oa == ob)
        return 0.0f;
    const cv::Point& p = m_positions[size_t(i)];
    const cv::Point& q = m_positions[size_t(j)];
    const cv::Point pa = p + oa, pb = p + ob, qa = q + oa, qb = q + ob;
    // pa and qb are the pixels the labels really use; dataCost already charges one that lies
    // outside, so the pair adds nothing.
    if (!inside(pa) || !inside(qb))
        return 0.0f;
    // A crossed pixel outside the image leaves no colour to compare, so the pair is ruled out.
    if (!inside(pb) || !inside(qa))
        return kInfeasible;
    const int dp = colourDistance2(m_image.at<cv::Vec3b>(pa), m_image.at<cv::Vec3b>(pb));
    const int dq = colourDistance2(m_image.at<cv::Vec3b>(qa), m_image.at<cv::Vec3b>(qb));
    return float(dp) + float(dq);
}

double OffsetLabeler::energy() const
{
    // Every neighbouring pair counts twice, once from each side.
    double e = 0;
    for (int n = 0; n < m_nodeCount; ++n) {
        e += dataCost(n, m_labels[size_t(n)]);
        for (int k = 0; k < m_neighbourCount[size_t(n)]; ++k) {
            const int m = m_neighbours[size_t(n) * 4 + size_t(k)];
            e += smoothCost(n, m, m_labels[size_t(n)], m_labels[size_t(m)]);
        }
    }
    return e;
}

void OffsetLabeler::optimize()
{
    double e = energy();
    m_energies.push_back(e);
    for (int cycle = 0; cycle < 6; ++cycle) {
        const double e0 = e;
        for (int k = 0; k < m_labelCount; ++k) {
            e = expand(k, e);
            m_energies.push_back(e);
        }
        // Without a drop no move was taken, so another cycle would only repeat this one.
        if (!(e < e0))
            break;
    }
}

// Each node without label alpha may keep its label or switch to alpha, and one cut decides for all
// of them together. u[k] is the extra cost of switching, c the part paid anyway. Returns e when
// the move is refused.
double OffsetLabeler::expand(int alpha, double e)
{
    std::vector<int> moveNodes;
    for (int n = 0; n < m_nodeCount; ++n)
        if (m_labels[size_t(n)] != alpha) {
            m_graphIndex[size_t(n)] = int(moveNodes.size());
            moveNodes.push_back(n);
        }
    if (moveNodes.empty())
        return e;

    CutGraph g;
    std::vector<float> u(moveNodes.size());
    double c = 0;
    for (size_t k = 0; k < moveNodes.size(); ++k) {
        g.addNode();
        const int n = moveNodes[k];
        const float keep = dataCost(n, m_labels[size_t(n)]);
        u[k] = dataCost(n, alpha) - keep;
        c += keep;
    }
    for (size_t k = moveNodes.size(); k-- > 0;) {
        const int n = moveNodes[k];
        const int ln = m_labels[size_t(n)];
        for (int s = 0; s < m_neighbourCount[size_t(n)]; ++s) {
            const int m = m_neighbours[size_t(n) * 4 + size_t(s)];
            const int gm = m_graphIndex[size_t(m)];
            if (gm < 0) {
                // m has alpha already, so the pair costs v only if n keeps its label.
                const float v = smoothCost(n, m, ln, alpha);
                u[k] -= v;
                c += v;
            } else if (gm < int(k)) {
                const int lm = m_labels[size_t(m)];
                // A is the cost when both keep, B when only m switches, C when only n does; both
                // switching costs 0. With 7, 5 and 4, 5 goes to c and off u[k], 2 to c and off
                // u[gm], and an arc of 2 remains; only n switching then costs 7 - 5 + 2 = 4. Any
                // part of A above B + C is left out of the graph.
                float A = smoothCost(n, m, ln, lm);
                float B = smoothCost(n, m, ln, alpha);
                float C = smoothCost(n, m, alpha, lm);
                float t = std::min(A, B);
                if (t > 0) {
                    u[k] -= t;
                    A -= t;
                    B -= t;
                    c += t;
                }
                t = std::min(A, C);
                if (t > 0) {
                    u[size_t(gm)] -= t;
                    C -= t;
                    c += t;
                }
                // The source side means switching: C is paid when k switches and gm keeps, B the
                // other way round.
                g.addEdge(int(k), gm, C, B);
            }
        }
    }
    for (size_t k = 0; k < moveNodes.size(); ++k) {
        if (u[k] > 0) {
            g.addTWeights(int(k), 0.0f, u[k]);
        } else {
            // Capacities must not be negative, so a gain becomes a price for keeping: keep 10 and
            // alpha 4 give u = -6, c falls from 10 to 4, and the source arc costs 6.
            g.addTWeights(int(k), -u[k], 0.0f);
            c += u[k];
        }
    }
    const double predicted = c + double(g.maxFlow());

    double result = e;
    if (e > predicted) {
        // The cut's value is summed in float, where the infeasibility costs
        // swamp small seam costs; the move is taken only if the recounted
        // energy really drops, so the energy never rises.
        std::vector<int> before = m_labels;
        for (size_t k = 0; k < moveNodes.size(); ++k)
            if (!g.isSink(int(k)))
                m_labels[size_t(moveNodes[k])] = alpha;
        const double after = energy();
        if (after < e)
            result = after;
        else
            m_labels.swap(before);
    }
    // Needed on both outcomes, because the next move reads -1 as a node that already has its
    // label.
    for (int n : moveNodes)
        m_graphIndex[size_t(n)] = -1;
    return result;
}

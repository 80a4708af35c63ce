/*
 * Checks a max-flow solver against every possible partition of small random graphs, then against
 * two graphs worked out by hand. Each random weight goes both to the graph and to plain lists,
 * from which cutValue prices a partition independently of the solver. The flow value and the
 * partition read through isSink are checked separately, and isSink is read only after maxFlow has
 * run.
 */
#include "corvane/healing/spotheal/cutgraph.h"
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace {

struct Edge
{
    int i, j;
    float cap, rev;
};

// Cut value when the nodes whose bit is set lie on the sink side.
double cutValue(unsigned sinkSide, const std::vector<float>& toSource, const std::vector<float>& toSink,
                const std::vector<Edge>& edges)
{
    // A node on the sink side has its source link cut and pays toSource; one on the source side
    // pays toSink. An edge costs cap when it leads from source side to sink side, rev the other
    // way round, and nothing within one side.
    double c = 0;
    for (size_t n = 0; n < toSource.size(); ++n)
        c += (sinkSide >> n & 1u) ? toSource[n] : toSink[n];
    for (const Edge& e : edges) {
        const bool si = sinkSide >> e.i & 1u, sj = sinkSide >> e.j & 1u;
        if (!si && sj)
            c += e.cap;
        if (si && !sj)
            c += e.rev;
    }
    return c;
}

} // namespace

TEST(CutGraph, RandomGraphsMatchBruteForceMinimumCut)
{
    std::mt19937 rng(20261212);
    for (int g = 0; g < 300; ++g) {
        // At most 8 nodes keeps the exhaustive search below to 256 partitions.
        const int n = 1 + int(rng() % 8);
        CutGraph graph;
        std::vector<float> toSource(size_t(n), 0.0f), toSink(size_t(n), 0.0f);
        std::vector<Edge> edges;
        for (int i = 0; i < n; ++i)
            graph.addNode();
        for (int i = 0; i < n; ++i)
            for (int k = int(rng() % 3); k > 0; --k) {  // 0 to 2 calls, so weights also combine
                const float s = float(rng() % 10), t = float(rng() % 10);
                graph.addTWeights(i, s, t);
                toSource[size_t(i)] += s;
                toSink[size_t(i)] += t;
            }
        if (n > 1)
            for (int k = int(rng() % unsigned(2 * n + 1)); k > 0; --k) {
                const int i = int(rng() % unsigned(n));
                // Steps 1 to n-1 places on from i, so an edge never joins a node to itself: with n
                // = 4 and i = 3, j is 0, 1 or 2. The n > 1 guard also keeps the modulo from
                // dividing by zero.
                const int j = (i + 1 + int(rng() % unsigned(n - 1))) % n;
                const Edge e{i, j, float(rng() % 8), float(rng() % 8)};
                graph.addEdge(e.i, e.j, e.cap, e.rev);
                edges.push_back(e);
            }
        const float flow = graph.maxFlow();
        double best = std::numeric_limits<double>::max();
        for (unsigned s = 0; s < (1u << n); ++s)
            best = std::min(best, cutValue(s, toSource, toSink, edges));
        unsigned found = 0;
        for (int i = 0; i < n; ++i)
            found |= graph.isSink(i) ? (1u << i) : 0u;
        ASSERT_DOUBLE_EQ(double(flow), best) << "graph " << g;
        // Several partitions can share the minimum, so the cost of the one found is compared, not
        // its bits. The weights are small whole numbers, which float sums hold exactly.
        ASSERT_DOUBLE_EQ(cutValue(found, toSource, toSink, edges), best) << "graph " << g;
    }
}

TEST(CutGraph, SmallExamples)
{
    {
        // Source 5 -> a -(3)-> b -> sink 4.
        CutGraph g;
        const int a = g.addNode(), b = g.addNode();
        g.addTWeights(a, 5, 0);
        g.addTWeights(b, 0, 4);
        g.addEdge(a, b, 3, 0);
        // The middle edge is the narrowest of 5, 3 and 4. Once it is full, a still has 2 left from
        // the source, while b is cut off from it.
        EXPECT_FLOAT_EQ(g.maxFlow(), 3.0f);
        EXPECT_FALSE(g.isSink(a));
        EXPECT_TRUE(g.isSink(b));
    }
    {
        // Balanced terminal weights go into the flow; the nodes stay on the source side.
        CutGraph g;
        const int a = g.addNode(), b = g.addNode();
        g.addTWeights(a, 2, 2);
        g.addTWeights(b, 1.5f, 0);
        g.addTWeights(b, 0, 1.5f);  // combines with the earlier weight through the residual
        g.addEdge(a, b, 7, 7);
        EXPECT_FLOAT_EQ(g.maxFlow(), 3.5f);
        EXPECT_FALSE(g.isSink(a));
        EXPECT_FALSE(g.isSink(b));
    }
}

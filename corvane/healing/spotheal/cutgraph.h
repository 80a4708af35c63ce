#pragma once
#include "corvane_global.h"
#include <cstdint>
#include <vector>

// A directed graph between a source and a sink terminal with float capacities,
// solved for maximum flow / minimum cut by the Boykov-Kolmogorov augmenting-path
// method: a source tree and a sink tree are grown towards each other and kept
// (repaired by adopting orphans) from one augmentation to the next, which is
// what makes it fast on the grid graphs of an expansion move.
// Nodes and arcs are index-based in two arrays; one graph is built, solved once
// and dropped. Not thread-safe; one graph per thread.
class CORVANE_EXPORT CutGraph
{
public:
    CutGraph();

    // A new free node without arcs or terminal capacity; returns its index.
    int addNode();
    int nodeCount() const { return int(m_nodes.size()); }
    // Adds terminal capacities to node i. Opposite capacities cancel: their
    // common part is a cut every solution pays, so it goes straight into the flow.
    void addTWeights(int i, float capSource, float capSink);
    // The arc i -> j with cap and its reverse j -> i with revCap.
    void addEdge(int i, int j, float cap, float revCap);
    // Total flow, including what addTWeights added as constants.
    float maxFlow();
    // After maxFlow: true when node i lies on the sink side of the minimum cut,
    // which is the final sink tree. A node in no tree reads as source side, also
    // when it belonged to the sink tree before: only then is the side a minimum cut.
    bool isSink(int i) const
    {
        const Node& n = m_nodes[size_t(i)];
        return n.parent != Free && n.isSink != 0;
    }

private:
    // parent: an arc index > 0 (the arc from the node to its parent), or one of these.
    enum : int { Free = 0, Terminal = -1, Orphan = -2 };

    struct Node
    {
        int next;    // next node in the active queue; -1 when not queued, itself when last
        int parent;
        int first;   // first outgoing arc, 0 = none
        int ts;      // time stamp of the last distance check
        int dist;    // steps to the terminal
        float trCap; // > 0 from the source, < 0 to the sink
        std::uint8_t isSink;
    };
    struct Arc
    {
        int head;
        int next;
        float cap;
    };

    void pushActive(int i);
    void popActive();
    void pushOrphan(int i);
    void augment(int middle);
    void adopt(int i);

    std::vector<Node> m_nodes;
    std::vector<Arc> m_arcs;
    std::vector<int> m_orphans;
    float m_flow = 0.0f;
    int m_queueFirst = -1;
    int m_queueLast = -1;
    int m_time = 0;
};

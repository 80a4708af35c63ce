/*
 * Computes a minimum cut by growing two trees of nodes, one from each terminal, until they touch.
 * maxFlow grows them from a queue of active nodes, augment pushes flow along the path found and
 * cuts off nodes whose link is used up, and adopt finds these a new parent or frees them. Arcs lie
 * in pairs, so a ^ 1 is the reverse of a, and cap holds what can still flow. Nodes, terminal
 * weights and edges must be in place before maxFlow.
 */
#include "healing/spotheal/cutgraph.h"
#include <algorithm>
#include <climits>
#include <cmath>

CutGraph::CutGraph()
{
    // Arcs 0 and 1 are placeholders so that arc index 0 can mean "none".
    m_arcs.push_back({0, 0, 0.0f});
    // Two entries make real pairs start on an even index: the first is 2 and 3, and 2 ^ 1 = 3.
    m_arcs.push_back({0, 0, 0.0f});
}

int CutGraph::addNode()
{
    m_nodes.push_back({-1, Free, 0, 0, 0, 0.0f, 0});
    return int(m_nodes.size()) - 1;
}

// Only the difference stays in trCap. A node with 3 from the source that gets 5 to the sink adds 3
// to the flow and keeps -2.
void CutGraph::addTWeights(int i, float capSource, float capSink)
{
    Node& n = m_nodes[size_t(i)];
    const float delta = n.trCap;
    if (delta > 0)
        capSource += delta;
    else
        capSink -= delta;
    m_flow += std::min(capSource, capSink);
    n.trCap = capSource - capSink;
}

void CutGraph::addEdge(int i, int j, float cap, float revCap)
{
    const int a = int(m_arcs.size());
    m_arcs.push_back({j, m_nodes[size_t(i)].first, cap});
    m_arcs.push_back({i, m_nodes[size_t(j)].first, revCap});
    m_nodes[size_t(i)].first = a;
    m_nodes[size_t(j)].first = a + 1;
}

// A queued node is left where it is. The last node points to itself, since -1 already means not
// queued.
void CutGraph::pushActive(int i)
{
    Node& n = m_nodes[size_t(i)];
    if (n.next != -1)
        return;
    if (m_queueLast >= 0)
        m_nodes[size_t(m_queueLast)].next = i;
    else
        m_queueFirst = i;
    m_queueLast = i;
    n.next = i;
}

void CutGraph::popActive()
{
    const int i = m_queueFirst;
    Node& n = m_nodes[size_t(i)];
    if (n.next == i)
        m_queueFirst = m_queueLast = -1;
    else
        m_queueFirst = n.next;
    n.next = -1;
}

void CutGraph::pushOrphan(int i)
{
    m_nodes[size_t(i)].parent = Orphan;
    m_orphans.push_back(i);
}

float CutGraph::maxFlow()
{
    m_queueFirst = m_queueLast = -1;
    m_orphans.clear();
    m_time = 0;
    for (int i = 0; i < int(m_nodes.size()); ++i) {
        Node& n = m_nodes[size_t(i)];
        n.next = -1;
        n.ts = 0;
        if (n.trCap != 0.0f) {
            n.isSink = n.trCap < 0 ? 1 : 0;
            n.parent = Terminal;
            n.dist = 1;
            pushActive(i);
        } else {
            n.parent = Free;
        }
    }

    while (m_queueFirst >= 0) {
        const int i = m_queueFirst;
        // A node may lose its tree while queued, as adopt frees it without taking it out.
        if (m_nodes[size_t(i)].parent == Free) {
            popActive();
            continue;
        }
        // Grow i's tree by one layer of its neighbours, or find a path.
        int middle = 0;
        const bool sinkTree = m_nodes[size_t(i)].isSink != 0;
        for (int a = m_nodes[size_t(i)].first; a != 0; a = m_arcs[size_t(a)].next) {
            // The source tree needs room on i -> j and the sink tree on j -> i, since flow must
            // run towards the sink.
            const float residual = sinkTree ? m_arcs[size_t(a ^ 1)].cap : m_arcs[size_t(a)].cap;
            if (residual == 0.0f)
                continue;
            const Node& ni = m_nodes[size_t(i)];
            const int j = m_arcs[size_t(a)].head;
            Node& nj = m_nodes[size_t(j)];
            if (nj.parent == Free) {
                nj.isSink = ni.isSink;
                nj.parent = a ^ 1;
                nj.ts = ni.ts;
                nj.dist = ni.dist + 1;
                pushActive(j);
            } else if ((nj.isSink != 0) != sinkTree) {
                // augment expects this arc to lead from the source tree into the sink tree.
                middle = sinkTree ? (a ^ 1) : a;
                break;
            } else if (nj.ts <= ni.ts && nj.dist > ni.dist + 1) {
                nj.parent = a ^ 1;
                nj.ts = ni.ts;
                nj.dist = ni.dist + 1;
            }
        }
        if (middle == 0) {
            popActive();
            continue;
        }
        // i stays at the head of the queue: its next arcs may give more paths.
        ++m_time;
        augment(middle);
        while (!m_orphans.empty()) {
            const int o = m_orphans.back();
            m_orphans.pop_back();
            adopt(o);
        }
    }
    return m_flow;
}

// Residuals of 5 from the source, 3 on a tree arc, 4 on middle and 2 to the sink give b = 2 and
// leave 3, 1, 2 and 0; the node at the sink end becomes an orphan. Parent arcs point from child to
// parent, so the source side draws on a ^ 1 and the sink side on a.
void CutGraph::augment(int middle)
{
    // Bottleneck over the whole path.
    float b = m_arcs[size_t(middle)].cap;
    int i = m_arcs[size_t(middle ^ 1)].head;
    for (;;) {
        const int a = m_nodes[size_t(i)].parent;
        if (a == Terminal)
            break;
        b = std::min(b, m_arcs[size_t(a ^ 1)].cap);
        i = m_arcs[size_t(a)].head;
    }
    b = std::min(b, m_nodes[size_t(i)].trCap);
    i = m_arcs[size_t(middle)].head;
    for (;;) {
        const int a = m_nodes[size_t(i)].parent;
        if (a == Terminal)
            break;
        b = std::min(b, m_arcs[size_t(a)].cap);
        i = m_arcs[size_t(a)].head;
    }
    b = std::min(b, -m_nodes[size_t(i)].trCap);

    m_arcs[size_t(middle)].cap -= b;
    m_arcs[size_t(middle ^ 1)].cap += b;
    // Source side: flow runs from parent to child.
    i = m_arcs[size_t(middle ^ 1)].head;
    for (;;) {
        const int a = m_nodes[size_t(i)].parent;
        if (a == Terminal)
            break;
        m_arcs[size_t(a)].cap += b;
        m_arcs[size_t(a ^ 1)].cap -= b;
        const int up = m_arcs[size_t(a)].head;
        // b is a copy of the smallest residual, so subtracting it from that one gives exactly zero
        // and the test needs no tolerance.
        if (m_arcs[size_t(a ^ 1)].cap == 0.0f)
            pushOrphan(i);
        i = up;
    }
    m_nodes[size_t(i)].trCap -= b;
    if (m_nodes[size_t(i)].trCap == 0.0f)
        pushOrphan(i);
    // Sink side: flow runs from child to parent.
    i = m_arcs[size_t(middle)].head;
    for (;;) {
        const int a = m_nodes[size_t(i)].parent;
        if (a == Terminal)
            break;
        m_arcs[size_t(a ^ 1)].cap += b;
        m_arcs[size_t(a)].cap -= b;
        const int up = m_arcs[size_t(a)].head;
        if (m_arcs[size_t(a)].cap == 0.0f)
            pushOrphan(i);
        i = up;
    }
    m_nodes[size_t(i)].trCap += b;
    if (m_nodes[size_t(i)].trCap == 0.0f)
        pushOrphan(i);
    m_flow += b;
}

void CutGraph::adopt(int i)
{
    const bool sinkTree = m_nodes[size_t(i)].isSink != 0;
    int bestArc = 0;
    int bestDist = INT_MAX;
    for (int a0 = m_nodes[size_t(i)].first; a0 != 0; a0 = m_arcs[size_t(a0)].next) {
        // Flow must pass from parent to orphan in the source tree and from orphan to parent in the
        // sink tree.
        const float residual = sinkTree ? m_arcs[size_t(a0)].cap : m_arcs[size_t(a0 ^ 1)].cap;
        if (residual == 0.0f)
            continue;
        int j = m_arcs[size_t(a0)].head;
        if ((m_nodes[size_t(j)].isSink != 0) != sinkTree || m_nodes[size_t(j)].parent == Free)
            continue;
        // Does j still reach its terminal? Walk up, counting steps.
        int d = 0;
        for (;;) {
            Node& nj = m_nodes[size_t(j)];
            // A stamp of the current round proves that j reaches its terminal in nj.dist steps; an
            // older one may predate a cut path.
            if (nj.ts == m_time) {
                d += nj.dist;
                break;
            }
            const int a = nj.parent;
            ++d;
            if (a == Terminal) {
                nj.ts = m_time;
                nj.dist = 1;
                break;
            }
            // Descendants of i end here too, as i is still marked Orphan, so i cannot be hung
            // below itself.
            if (a == Orphan) {
                d = INT_MAX;
                break;
            }
            j = m_arcs[size_t(a)].head;
        }
        if (d == INT_MAX)
            continue;
        if (d < bestDist) {
            bestArc = a0;
            bestDist = d;
        }
        // Stamp the walked path so later walks stop early.
        for (j = m_arcs[size_t(a0)].head; m_nodes[size_t(j)].ts != m_time;
             j = m_arcs[size_t(m_nodes[size_t(j)].parent)].head) {
            // With j -> p -> terminal, d is 2: p was stamped 1 above, j gets 2, and i would get 3.
            m_nodes[size_t(j)].ts = m_time;
            m_nodes[size_t(j)].dist = d--;
        }
    }

    Node& ni = m_nodes[size_t(i)];
    if (bestArc != 0) {
        ni.parent = bestArc;
        ni.ts = m_time;
        ni.dist = bestDist + 1;
        return;
    }
    ni.parent = Free;
    ni.ts = 0;
    for (int a0 = ni.first; a0 != 0; a0 = m_arcs[size_t(a0)].next) {
        const int j = m_arcs[size_t(a0)].head;
        Node& nj = m_nodes[size_t(j)];
        if ((nj.isSink != 0) != sinkTree || nj.parent == Free)
            continue;
        const float residual = sinkTree ? m_arcs[size_t(a0)].cap : m_arcs[size_t(a0 ^ 1)].cap;
        // j could grow back into i, so it has to be active again even if its arcs were already
        // scanned.
        if (residual != 0.0f)
            pushActive(j);
        // A child whose parent arc leads to i has lost its way to the terminal with it.
        if (nj.parent != Terminal && nj.parent != Orphan && m_arcs[size_t(nj.parent)].head == i)
            pushOrphan(j);
    }
}

// Face neighbour search.
//
// The table: entry k of face i names the face across the edge from corner k
// to corner k+1 of face i in `source_faces`, or -1. The defining search is
// the pairwise one: for each face j in order, each later face k in order, and
// each edge a of j whose entry is still -1, every edge b of k with the same
// unordered pair of vertex indices sets entry a of j to k and entry b of k to
// j. It costs F^2 / 2 face pairs.
//
// What that search produces, edge by edge: take one unordered vertex pair E
// and the faces that have E as an edge, in ascending order f0 < f1 < f2 ...
// (a degenerate face may hold E at two or three of its edges). f0 starts
// open and takes the first later face, f1, for all its E edges, and f1 takes
// f0 for all of its E edges; f1 is then no longer open, so f2 starts open and
// pairs with f3, and so on. The faces pair off as (f0, f1), (f2, f3), ...,
// and a last face without a partner keeps -1. Faces of different pairs never
// see each other, so the result depends only on each face's position in its
// edge's list.
//
// The search here builds those lists in linear time: every edge slot
// (3 per face) is bucketed by the smaller vertex of its pair with a counting
// sort (stable, so a bucket lists its slots in face order), each bucket is
// ordered by (larger vertex, slot), and one walk over each run of equal pairs
// hands out the partners. Vertex indices whose spread is too wide for a
// counting array (wild values from a file) fall back to one comparison sort
// of all slots by (pair, slot); the walk is the same. The result equals the
// pairwise search bit for bit, including edges shared by three or more faces,
// duplicate faces and degenerate faces.
//
// No GL and no allocation outside the job's temp vectors, so it runs in
// tests and benchmarks without a context.
#include "vexel/vexel.h"
#include "vexel/vxl_local.h"

#include <algorithm>

namespace {

inline int32_t corner(const _VXL_FACE& f, uint32_t k) {
    return k == 0 ? f.a : k == 1 ? f.b : f.c;
}
inline int32_t& entry(_VXL_FACE& f, uint32_t k) {
    return k == 0 ? f.a : k == 1 ? f.b : f.c;
}

// Hands out partners along one run of slots that share a vertex pair, given
// in ascending slot order.
struct PairWalk {
    _VXL_FACE* out;
    int32_t last_face = -1;
    int32_t partner = -1; // -1 while last_face is open
    uint32_t open_edges = 0;

    void start() { last_face = -1; }
    void add(uint32_t slot) {
        const int32_t f = static_cast<int32_t>(slot / 3);
        const uint32_t e = slot % 3;
        if (f == last_face) {
            if (partner == -1)
                open_edges |= 1u << e;
            else
                entry(out[f], e) = partner;
            return;
        }
        if (last_face != -1 && partner == -1) {
            for (uint32_t k = 0; k < 3; ++k)
                if (open_edges & (1u << k)) entry(out[last_face], k) = f;
            entry(out[f], e) = last_face;
            partner = last_face;
            last_face = f;
            return;
        }
        last_face = f;
        partner = -1;
        open_edges = 1u << e;
    }
};

} // namespace

void vxl_find_neighbours_job(vxl_neighbour_job& job) {
    const int32_t n = job.face_count;
    if (n <= 0) return;
    const _VXL_FACE* src = job.source_faces;
    _VXL_FACE* out = job.neighbours;
    for (int32_t i = 0; i < n; ++i)
        out[i] = {-1, -1, -1};
    const uint32_t slots = 3u * static_cast<uint32_t>(n);

    int64_t lo_v = src[0].a, hi_v = src[0].a;
    for (int32_t i = 0; i < n; ++i) {
        for (uint32_t k = 0; k < 3; ++k) {
            const int64_t v = corner(src[i], k);
            lo_v = std::min(lo_v, v);
            hi_v = std::max(hi_v, v);
        }
    }
    const uint64_t range = static_cast<uint64_t>(hi_v - lo_v) + 1;
    const auto pair_of = [&](uint32_t slot, uint32_t& small, uint32_t& large) {
        const _VXL_FACE& f = src[slot / 3];
        const uint32_t k = slot % 3;
        const uint32_t p = static_cast<uint32_t>(corner(f, k) - lo_v);
        const uint32_t q = static_cast<uint32_t>(corner(f, k == 2 ? 0 : k + 1) - lo_v);
        small = std::min(p, q);
        large = std::max(p, q);
    };
    PairWalk walk{out};

    if (range <= std::max<uint64_t>(2ull * slots, 1024)) {
        // Counting sort of the slots by their smaller vertex.
        auto& start = job.bucket_start;
        start.assign(range + 1, 0);
        uint32_t small, large;
        for (uint32_t s = 0; s < slots; ++s) {
            pair_of(s, small, large);
            ++start[small + 1];
        }
        for (uint64_t v = 0; v < range; ++v)
            start[v + 1] += start[v];
        auto& edges = job.edges;
        edges.resize(slots);
        {
            job.order.assign(start.begin(), start.end() - 1); // fill positions
            for (uint32_t s = 0; s < slots; ++s) {
                pair_of(s, small, large);
                edges[job.order[small]++] = (static_cast<uint64_t>(large) << 32) | s;
            }
        }
        for (uint64_t v = 0; v < range; ++v) {
            uint64_t* b = edges.data() + start[v];
            uint64_t* e = edges.data() + start[v + 1];
            if (e - b < 2) continue; // a lone edge keeps -1
            std::sort(b, e);         // by larger vertex, then slot
            for (uint64_t* run = b; run != e;) {
                const uint64_t key = *run >> 32;
                walk.start();
                for (; run != e && (*run >> 32) == key; ++run)
                    walk.add(static_cast<uint32_t>(*run));
            }
        }
        return;
    }

    // Wide vertex numbering: one sort of all slots by (pair, slot).
    auto& edges = job.edges;
    edges.resize(slots);
    auto& order = job.order;
    order.resize(slots);
    for (uint32_t s = 0; s < slots; ++s) {
        uint32_t small, large;
        pair_of(s, small, large);
        edges[s] = (static_cast<uint64_t>(small) << 32) | large;
        order[s] = s;
    }
    std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        return edges[x] != edges[y] ? edges[x] < edges[y] : x < y;
    });
    for (uint32_t i = 0; i < slots;) {
        const uint64_t key = edges[order[i]];
        walk.start();
        for (; i < slots && edges[order[i]] == key; ++i)
            walk.add(order[i]);
    }
}

void vxl_find_neighbours(_VXL_OBJECT& obj) {
    vxl_neighbour_job job;
    job.source_faces = obj.source_faces;
    job.face_count = obj.face_count;
    job.neighbours = obj.neighbours;
    vxl_find_neighbours_job(job);
}

namespace {
inline uint32_t mod3(int32_t k) {
    return static_cast<uint32_t>(((k % 3) + 3) % 3);
}
} // namespace

int32_t vxl_face_vertex(const _VXL_OBJECT& obj, int32_t face, int32_t c) {
    return corner(obj.faces[face], mod3(c));
}

int32_t vxl_source_face_vertex(const _VXL_OBJECT& obj, int32_t face, int32_t c) {
    return corner(obj.source_faces[face], mod3(c));
}

int32_t vxl_face_neighbour(const _VXL_OBJECT& obj, int32_t face, int32_t edge) {
    return corner(obj.neighbours[face], mod3(edge));
}

void vxl_set_face_neighbour(_VXL_OBJECT& obj, int32_t face, int32_t edge, int32_t neighbour) {
    entry(obj.neighbours[face], mod3(edge)) = neighbour;
}

// Triangles of one LightWave polygon: the fan for a convex polygon, ear clipping for the others.
#pragma once

#include "platform/gpu/D3dxMath.h"

#include <cstdint>
#include <vector>

namespace Kestrivane::Vaskelorn {

// How TriangulatePolygon cut the polygon.
enum class PolygonCut {
    None = 0, // fewer than three corners: no triangle
    Fan,      // (0, i, i + 1) for i = 1 .. count - 2
    Ears,     // ear clipping in the polygon's plane
};

// Keeps its working memory between polygons, so one converter cuts a whole layer without
// allocating per polygon.
class PolygonTriangulator {
public:
    // Replaces triangles with count - 2 triples of corner numbers (0 .. count - 1) covering the
    // polygon whose corners lie at positions[0 .. count - 1], in corner order; every triple runs
    // the same way round as the corners, so the polygon's winding (and the side it faces) is kept.
    //
    // A polygon whose corners all turn the same way round its normal (every triangle, every
    // convex polygon, and a flat or straight one that has no normal) gets the fan around corner 0,
    // as does a quad whose fan already covers it (its diagonal 0-2 inside).
    // Any other polygon - concave, or one joined around a hole by a bridge that visits the same
    // points twice - is cut by ear clipping in its plane, so no triangle covers area outside it.
    // A polygon ear clipping cannot cut (one whose edges cross) keeps the fan.
    PolygonCut Cut(const D3DXVECTOR3* positions, unsigned count, std::vector<uint32_t>& triangles);

private:
    bool ClipEars(unsigned count, std::vector<uint32_t>& triangles);
    bool IsEar(uint32_t a, uint32_t b, uint32_t c, bool strict);

    std::vector<double> mPoints; // u, v per corner, in the polygon's plane
    std::vector<uint32_t> mPrev, mNext;
    std::vector<uint32_t> mCorners;     // the corners that do not repeat the point before them
    std::vector<uint32_t> mAlternative; // another cut, weighed against the ears'
    uint64_t mBudget = 0; // point tests left before the polygon is given up on
};

} // namespace Kestrivane::Vaskelorn

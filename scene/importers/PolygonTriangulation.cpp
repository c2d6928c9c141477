#include "scene/importers/PolygonTriangulation.h"

#include <cmath>

namespace Kestrivane::Vaskelorn {
namespace {

// A corner counts as turning backwards only when the sine of its turn is below this: the corners
// of a convex polygon stored in floats, and the straight corners along one of its edges, wobble
// by far less, and such a polygon must keep its fan.
constexpr double BackwardTurn = 1e-5;
// Ear clipping costs up to count^3 point tests on a hostile polygon; real ones need about count^2
// at most. Past this many tests per corner the polygon keeps its fan.
constexpr uint64_t PointTestsPerCorner = 2048;

struct Vec3d {
    double x, y, z;
};

Vec3d Sub(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return {double(a.x) - double(b.x), double(a.y) - double(b.y), double(a.z) - double(b.z)};
}
double Dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3d Cross(const Vec3d& a, const Vec3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

bool SamePosition(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

void Fan(unsigned count, std::vector<uint32_t>& triangles)
{
    triangles.clear();
    for (uint32_t i = 1; i + 1 < count; ++i) {
        triangles.push_back(0);
        triangles.push_back(i);
        triangles.push_back(i + 1);
    }
}

// The triangles turned against the polygon's normal.
unsigned CountFlipped(const D3DXVECTOR3* positions, const std::vector<uint32_t>& triangles, const Vec3d& n)
{
    unsigned flipped = 0;
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const D3DXVECTOR3& a = positions[triangles[t]];
        const Vec3d ab = Sub(positions[triangles[t + 1]], a), ac = Sub(positions[triangles[t + 2]], a);
        flipped += Dot(Cross(ab, ac), n) < 0.0 ? 1u : 0u;
    }
    return flipped;
}

} // namespace

PolygonCut PolygonTriangulator::Cut(const D3DXVECTOR3* positions, unsigned count, std::vector<uint32_t>& triangles)
{
    triangles.clear();
    if (count < 3)
        return PolygonCut::None;
    if (count == 3) {
        Fan(count, triangles);
        return PolygonCut::Fan;
    }
    // Quads, most of every object, in a few products: the fan's two triangles (0 1 2) and
    // (0 2 3) cover the quad exactly when they face the same way, i.e. when the diagonal 0-2
    // lies inside it (a convex quad, or one whose reflex corner is 0 or 2). Only a quad folded
    // over that diagonal goes on to the general test.
    if (count == 4) {
        const Vec3d d1 = Sub(positions[1], positions[0]), d2 = Sub(positions[2], positions[0]),
                    d3 = Sub(positions[3], positions[0]);
        const Vec3d first = Cross(d1, d2), second = Cross(d2, d3);
        const double facing = Dot(first, second);
        if (!(facing < 0.0) ||
            facing * facing <= BackwardTurn * BackwardTurn * Dot(first, first) * Dot(second, second)) {
            Fan(count, triangles);
            return PolygonCut::Fan;
        }
    }

    // Newell's normal: the sum over the edges, exact for a flat polygon and the best plane's
    // normal for one that is not quite flat; its length is twice the polygon's area.
    Vec3d normal{0, 0, 0};
    for (unsigned i = 0; i < count; ++i) {
        const D3DXVECTOR3& a = positions[i];
        const D3DXVECTOR3& b = positions[i + 1 < count ? i + 1 : 0];
        normal.x += (double(a.y) - b.y) * (double(a.z) + b.z);
        normal.y += (double(a.z) - b.z) * (double(a.x) + b.x);
        normal.z += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    const double lengthSq = Dot(normal, normal);
    if (!(lengthSq > 0.0) || !std::isfinite(lengthSq)) {
        Fan(count, triangles);
        return PolygonCut::Fan;
    }

    // The corners judged are those with edges of non-zero length: a point doubled at a reflex
    // corner (a second point at the same place, or the same one twice) gives an edge without
    // direction, whose turns of 0 would hide the corner's turning back. Each corner is judged
    // between the last distinct point before it and the first distinct one after it.
    mCorners.clear();
    for (unsigned i = 0; i < count; ++i)
        if (mCorners.empty() || !SamePosition(positions[i], positions[mCorners.back()]))
            mCorners.push_back(i);
    while (mCorners.size() > 1 && SamePosition(positions[mCorners.back()], positions[mCorners.front()]))
        mCorners.pop_back();
    // Squared, so the common case (no corner turning back at all) needs no root.
    bool convex = true;
    const size_t distinct = mCorners.size();
    for (size_t k = 0; k < distinct && convex; ++k) {
        const D3DXVECTOR3& prev = positions[mCorners[k > 0 ? k - 1 : distinct - 1]];
        const D3DXVECTOR3& here = positions[mCorners[k]];
        const D3DXVECTOR3& next = positions[mCorners[k + 1 < distinct ? k + 1 : 0]];
        const Vec3d in = Sub(here, prev), out = Sub(next, here);
        const double turn = Dot(Cross(in, out), normal);
        if (turn < 0.0)
            convex = turn * turn <= BackwardTurn * BackwardTurn * Dot(in, in) * Dot(out, out) * lengthSq;
    }
    if (convex) {
        Fan(count, triangles);
        return PolygonCut::Fan;
    }

    // Into the plane of the normal's largest axis, the two other axes taken in cyclic order so
    // the polygon runs counter-clockwise there whatever its winding.
    const double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
    const int drop = ax >= ay && ax >= az ? 0 : (ay >= az ? 1 : 2);
    const double along = drop == 0 ? normal.x : (drop == 1 ? normal.y : normal.z);
    const double flip = along < 0.0 ? -1.0 : 1.0;
    mPoints.resize(size_t(count) * 2);
    mPrev.resize(count);
    mNext.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        const D3DXVECTOR3& p = positions[i];
        const double x = p.x, y = p.y, z = p.z;
        mPoints[i * 2] = flip * (drop == 0 ? y : (drop == 1 ? z : x));
        mPoints[i * 2 + 1] = drop == 0 ? z : (drop == 1 ? x : y);
        mPrev[i] = i > 0 ? i - 1 : count - 1;
        mNext[i] = i + 1 < count ? i + 1 : 0;
    }
    mBudget = uint64_t(count) * PointTestsPerCorner;
    if (!ClipEars(count, triangles)) {
        Fan(count, triangles);
        return PolygonCut::Fan;
    }
    // In the plane the ears cover the polygon exactly; a polygon folded far out of its plane
    // can still get an ear turned against its normal. The fan, or a quad's other diagonal, is
    // taken where every one of its triangles faces with the polygon.
    if (CountFlipped(positions, triangles, normal) == 0)
        return PolygonCut::Ears;
    Fan(count, mAlternative);
    if (CountFlipped(positions, mAlternative, normal) == 0) {
        triangles.swap(mAlternative);
        return PolygonCut::Fan;
    }
    if (count == 4) {
        mAlternative = {1, 2, 3, 1, 3, 0};
        if (CountFlipped(positions, mAlternative, normal) == 0)
            triangles.swap(mAlternative);
    }
    return PolygonCut::Ears;
}

// Cuts off one ear at a time: a corner turning left whose triangle with its two neighbours holds
// no other corner. Bridged polygons visit the points at a bridge's ends twice; the copies of a
// triangle's own corners never block it. When a whole round finds no ear, a second round lets
// corners on a triangle's edges through (polygons that touch themselves); a third failure means
// the edges cross.
bool PolygonTriangulator::ClipEars(unsigned count, std::vector<uint32_t>& triangles)
{
    unsigned remaining = count;
    uint32_t corner = 0;
    unsigned tried = 0;
    bool strict = false;
    while (remaining > 3) {
        if (tried >= remaining) {
            if (strict)
                return false;
            strict = true;
            tried = 0;
        }
        const uint32_t a = mPrev[corner], c = mNext[corner];
        if (IsEar(a, corner, c, strict)) {
            triangles.push_back(a);
            triangles.push_back(corner);
            triangles.push_back(c);
            mNext[a] = c;
            mPrev[c] = a;
            --remaining;
            tried = 0;
            strict = false;
            corner = c;
        } else {
            if (mBudget == 0)
                return false;
            corner = c;
            ++tried;
        }
    }
    triangles.push_back(mPrev[corner]);
    triangles.push_back(corner);
    triangles.push_back(mNext[corner]);
    return true;
}

bool PolygonTriangulator::IsEar(uint32_t a, uint32_t b, uint32_t c, bool strict)
{
    const double* pa = &mPoints[a * 2];
    const double* pb = &mPoints[b * 2];
    const double* pc = &mPoints[c * 2];
    auto side = [](const double* p, const double* q, const double* r) {
        return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
    };
    const double turn = side(pa, pb, pc);
    if (turn < 0.0)
        return false;
    // A straight corner or the tip of a spike: cutting it leaves the covered area as it was.
    if (turn == 0.0)
        return true;
    auto same = [](const double* p, const double* q) { return p[0] == q[0] && p[1] == q[1]; };
    for (uint32_t i = mNext[c]; i != a; i = mNext[i]) {
        if (mBudget == 0)
            return false;
        --mBudget;
        const double* p = &mPoints[i * 2];
        if (same(p, pa) || same(p, pb) || same(p, pc))
            continue;
        const double s0 = side(pa, pb, p), s1 = side(pb, pc, p), s2 = side(pc, pa, p);
        const bool inside = strict ? (s0 > 0.0 && s1 > 0.0 && s2 > 0.0) : (s0 >= 0.0 && s1 >= 0.0 && s2 >= 0.0);
        if (inside)
            return false;
    }
    return true;
}

} // namespace Kestrivane::Vaskelorn

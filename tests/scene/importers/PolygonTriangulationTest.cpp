// Cutting LightWave polygons into triangles: the fan kept for convex polygons, ear clipping for
// concave and bridged ones measured by the area the triangles cover, and the fallbacks.
#include "scene/importers/PolygonTriangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace Kestrivane::Vaskelorn::Test {
namespace {

using Polygon = std::vector<D3DXVECTOR3>;

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return D3DXVECTOR3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Twice the area vector of the polygon (Newell): outer loop minus holes, bridges cancelling.
D3DXVECTOR3 AreaVector(const Polygon& p)
{
    D3DXVECTOR3 sum(0, 0, 0);
    for (size_t i = 0; i < p.size(); ++i)
        sum = sum + Cross(p[i], p[(i + 1) % p.size()]);
    return sum;
}

// A polygon in the z = 0 plane from (x, y) pairs, optionally carried into another plane.
Polygon Flat(std::initializer_list<std::pair<float, float>> xy, bool tilted = false)
{
    Polygon p;
    for (auto [x, y] : xy)
        p.push_back(tilted ? D3DXVECTOR3(0.5f * x + 2.0f, -0.8f * x + 0.3f * y, 0.6f * y - 1.0f) : D3DXVECTOR3(x, y, 0));
    return p;
}

Polygon Reversed(Polygon p)
{
    std::reverse(p.begin(), p.end());
    return p;
}

struct Coverage {
    float covered = 0;  // the triangles' areas, each counted as positive
    float signedSum = 0; // along the polygon's normal: negative for a triangle turned over
    bool allForward = true;
};

Coverage Measure(const Polygon& p, const std::vector<uint32_t>& triangles)
{
    D3DXVECTOR3 normal = AreaVector(p);
    normal = normal * (1.0f / std::sqrt(Dot(normal, normal)));
    Coverage c;
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const D3DXVECTOR3& a = p[triangles[t]];
        const float area = 0.5f * Dot(Cross(p[triangles[t + 1]] - a, p[triangles[t + 2]] - a), normal);
        c.covered += std::fabs(area);
        c.signedSum += area;
        c.allForward = c.allForward && area >= -1e-6f;
    }
    return c;
}

std::vector<uint32_t> FanOf(unsigned count)
{
    std::vector<uint32_t> fan;
    for (uint32_t i = 1; i + 1 < count; ++i)
        fan.insert(fan.end(), {0, i, i + 1});
    return fan;
}

TEST(PolygonTriangulation, ConvexPolygonsKeepTheFan)
{
    const struct {
        const char* name;
        Polygon polygon;
    } cases[] = {
        {"triangle", Flat({{0, 0}, {1, 0}, {0, 1}})},
        {"square", Flat({{0, 0}, {1, 0}, {1, 1}, {0, 1}})},
        {"pentagon, other winding", Reversed(Flat({{0, 0}, {1, 0}, {2, 1}, {1, 2}, {0, 1}}))},
        {"straight corner on an edge", Flat({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}})},
        {"hexagon in a tilted plane", Flat({{0, 0}, {2, 0}, {3, 1}, {2, 2}, {0, 2}, {-1, 1}}, true)},
        {"repeated corner", Flat({{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}})},
        {"all corners on one line", Flat({{0, 0}, {1, 0}, {2, 0}, {3, 0}})},
        // A dart whose reflex corner is corner 0: the diagonal 0-2 lies inside, the fan covers it.
        {"quad with its reflex corner first", Flat({{1, 1}, {2, 0}, {1, 3}, {0, 0}})},
    };
    PolygonTriangulator cutter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> triangles{99};
        EXPECT_EQ(cutter.Cut(c.polygon.data(), unsigned(c.polygon.size()), triangles), PolygonCut::Fan);
        EXPECT_EQ(triangles, FanOf(unsigned(c.polygon.size())));
    }
    std::vector<uint32_t> triangles{99};
    const Polygon line = Flat({{0, 0}, {1, 0}});
    EXPECT_EQ(cutter.Cut(line.data(), 2, triangles), PolygonCut::None);
    EXPECT_TRUE(triangles.empty());
}

// The fan of each of these covers area outside the polygon; the cut covers the polygon once,
// with count - 2 triangles all facing the polygon's way.
TEST(PolygonTriangulation, ConcaveAndBridgedPolygonsCoverExactlyTheirArea)
{
    // A crescent: an outer arc and an inner arc bulging the same way.
    Polygon crescent;
    for (int i = 0; i <= 8; ++i) {
        const float a = 3.14159265f * float(i) / 8.0f;
        crescent.push_back(D3DXVECTOR3(2.0f * std::cos(a), 2.0f * std::sin(a), 0));
    }
    for (int i = 7; i >= 1; --i) {
        const float a = 3.14159265f * float(i) / 8.0f;
        crescent.push_back(D3DXVECTOR3(1.7f * std::cos(a), 1.2f * std::sin(a), 0));
    }
    const struct {
        const char* name;
        Polygon polygon;
        float area;
    } cases[] = {
        // Numbered from a corner that does not see the whole L.
        {"L shape", Flat({{2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}, {2, 0}}), 3.0f},
        {"L shape, other winding", Reversed(Flat({{2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}, {2, 0}})), 3.0f},
        {"quad with its reflex corner second", Flat({{0, 0}, {1, 1}, {2, 0}, {1, 3}}), 2.0f},
        {"L shape, tilted plane", Flat({{2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}, {2, 0}}, true), 0.0f},
        {"comb", Flat({{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}),
         11.0f},
        {"crescent", crescent, 0.0f},
        // A 4 x 4 square around a 2 x 2 hole, joined by a bridge from (0, 0) to (1, 1) and back:
        // the bridge's two points appear twice and the hole runs the other way round.
        {"bridged square",
         Flat({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {1, 1}, {1, 3}, {3, 3}, {3, 1}, {1, 1}}), 12.0f},
        {"bridged square, other winding",
         Reversed(Flat({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {1, 1}, {1, 3}, {3, 3}, {3, 1}, {1, 1}})), 12.0f},
    };
    PolygonTriangulator cutter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Polygon& p = c.polygon;
        const D3DXVECTOR3 areaVector = AreaVector(p);
        const float area = 0.5f * std::sqrt(Dot(areaVector, areaVector));
        if (c.area > 0.0f) {
            EXPECT_NEAR(area, c.area, 1e-5f);
        }
        const Coverage fan = Measure(p, FanOf(unsigned(p.size())));
        EXPECT_GT(fan.covered, area * 1.01f) << "the fixture must show the fan's fault";

        std::vector<uint32_t> triangles;
        EXPECT_EQ(cutter.Cut(p.data(), unsigned(p.size()), triangles), PolygonCut::Ears);
        ASSERT_EQ(triangles.size(), (p.size() - 2) * 3);
        for (uint32_t corner : triangles)
            EXPECT_LT(corner, p.size());
        const Coverage cut = Measure(p, triangles);
        EXPECT_NEAR(cut.covered, area, area * 1e-5f);
        EXPECT_NEAR(cut.signedSum, area, area * 1e-5f);
        EXPECT_TRUE(cut.allForward);
    }
}

// A polygon folded far out of its plane: ear clipping in the plane can leave a triangle turned
// against the polygon's normal; the fan, where every one of its triangles faces with the
// polygon, is taken instead. The quad is one of the assimp test models' (UglyVertexColors).
TEST(PolygonTriangulation, FoldedPolygonsKeepEveryTriangleFacingWithThePolygon)
{
    const struct {
        const char* name;
        Polygon polygon;
    } cases[] = {
        {"folded pentagon", Polygon{{3, 0, 0}, {1, 3, 3}, {-2, 2, -3}, {-2, -2, -2}, {1, -3, 3}}},
        {"folded hexagon", Polygon{{3, 0, 2}, {1, 3, 3}, {-2, 3, -2}, {-3, 0, -3}, {-1, -3, 1}, {2, -3, -2}}},
        {"folded quad of a real object",
         Polygon{{0.710456431f, 1.17632687f, -0.479605377f},
                 {-0.996708453f, 0.760444462f, -0.59685117f},
                 {-0.609508932f, 1.24926782f, -0.493015558f},
                 {-0.431324989f, 1.24926782f, -0.923545539f}}},
    };
    PolygonTriangulator cutter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> triangles;
        cutter.Cut(c.polygon.data(), unsigned(c.polygon.size()), triangles);
        ASSERT_EQ(triangles.size(), (c.polygon.size() - 2) * 3);
        const D3DXVECTOR3 normal = AreaVector(c.polygon);
        for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
            const D3DXVECTOR3& a = c.polygon[triangles[t]];
            const D3DXVECTOR3 facing = Cross(c.polygon[triangles[t + 1]] - a, c.polygon[triangles[t + 2]] - a);
            EXPECT_GE(Dot(facing, normal), 0.0f) << "triangle " << t / 3;
        }
    }
}

// Polygons whose edges cross: a star whose corners all turn one way (twice round) is taken for
// convex, and a figure of eight leaves ear clipping no ear; both keep the fan, as does a polygon
// whose corners are not numbers.
TEST(PolygonTriangulation, PolygonsEarClippingCannotCutKeepTheFan)
{
    const float nan = std::nanf("");
    const struct {
        const char* name;
        Polygon polygon;
    } cases[] = {
        {"five-pointed star", Flat({{0, 2}, {1.2f, -1.6f}, {-1.9f, 0.6f}, {1.9f, 0.6f}, {-1.2f, -1.6f}})},
        {"figure of eight", Flat({{0, 0}, {1, 0}, {2, 2}, {3, 2}, {3, 0}, {2, 0}, {1, 2}, {0, 2}})},
        {"corner not a number", Polygon{{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {nan, 2, 0}, {0, 2, 0}}},
    };
    PolygonTriangulator cutter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> triangles;
        EXPECT_EQ(cutter.Cut(c.polygon.data(), unsigned(c.polygon.size()), triangles), PolygonCut::Fan);
        EXPECT_EQ(triangles, FanOf(unsigned(c.polygon.size())));
    }
}

// The largest polygon an object holds (1,023 corners), every other corner reflex: it is cut
// whole, one cutter serving polygons of every size in turn.
TEST(PolygonTriangulation, LargestPolygonIsCut)
{
    Polygon starShape;
    for (int i = 0; i < 1023; ++i) {
        const float a = 6.2831853f * float(i) / 1023.0f;
        const float r = (i % 2) ? 5.0f : 4.0f;
        starShape.push_back(D3DXVECTOR3(r * std::cos(a), r * std::sin(a), 0));
    }
    const Polygon lShape = Flat({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
    PolygonTriangulator cutter;
    std::vector<uint32_t> triangles;
    for (const Polygon* p : {&lShape, static_cast<const Polygon*>(&starShape), &lShape}) {
        ASSERT_EQ(cutter.Cut(p->data(), unsigned(p->size()), triangles), PolygonCut::Ears);
        ASSERT_EQ(triangles.size(), (p->size() - 2) * 3);
        const D3DXVECTOR3 areaVector = AreaVector(*p);
        const float area = 0.5f * std::sqrt(Dot(areaVector, areaVector));
        EXPECT_NEAR(Measure(*p, triangles).covered, area, area * 1e-4f);
    }
}

} // namespace
} // namespace Kestrivane::Vaskelorn::Test

// Every layer of every LWO2 object of the assimp test models, converted by Lwo on the recording
// device and compared with assimp's import of the same file (triangulation only): per surface
// the triangle count, the corner positions as sets, the vertex colours and the TXUV coordinates.
//
// The geometry's vertices come in the order the conversion writes them: surfaces in list order,
// each layer polygon of the surface in order, cut into triangles (a fan around the first corner
// for a convex polygon, ear clipping for the others). Walking the object's records in that order
// tells which point and polygon each vertex comes from, and so which corners lie on a VMAD seam.
//
// What the two importers do differently on purpose, and what the comparison does about it:
// - assimp turns LightWave's left-handed z around; its positions are compared with z negated.
// - assimp keeps UV coordinates as stored; the conversion gives Direct3D's (u, 1 - v).
// - Per-polygon maps (VMAD) are applied by assimp (as LightWave does at seams) and not used by
//   the conversion, so corners on a VMAD seam of the compared map are left out on both sides.
// - Both importers cut concave polygons by ear clipping, each in its own order; the triangle
//   count of a simple polygon is the same either way and the corner sets do not depend on it,
//   so both are compared, not the triangles themselves. On a polygon that crosses itself or is
//   not flat, assimp's ear clipping gives up part-way and drops the rest of the polygon
//   (concave_self_intersecting: 9 triangles of 12, one corner lost; nonplanar_polygon: 11 of
//   16, five corners lost), while LightWave draws every corner and the conversion keeps the fan
//   of k - 2 triangles: for those files assimp's triangles and corners must be a part of the
//   conversion's.
// - Colours: a surface shows the one vertex-colour map its VCOL names, as LightWave and assimp
//   do; a surface naming none shows every colour map a point has entries in, in the point's
//   map order, so the last one wins. Each vertex's colour is compared with assimp's channel of
//   the map the conversion shows, red, green and blue (alpha has its own fixture test).
#include "scene/importers/Lwo.h"

#include "core/device/TextureManager.h"
#include "scene/Geom.h"
#include "scene/Scene.h"
#include "scene/importers/PolygonTriangulation.h"
#include "tests/scene/SceneDeviceFixture.h"
#include "tests/scene/importers/LwoFixture.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace Kestrivane::Vaskelorn::Test {
namespace {

using namespace Kestrivane::Lightwave;

const std::filesystem::path Models = "/usr/share/assimp/models/LWO/LWO2";

std::vector<std::filesystem::path> Objects()
{
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(Models))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Models))
        if (entry.is_regular_file() && entry.path().extension() == ".lwo")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Positions and coordinates as integers of a fixed step, so that sets compare exactly.
using Key3 = std::tuple<long, long, long>;
Key3 PositionKey(float x, float y, float z)
{
    return {std::lround(x * 1e4f), std::lround(y * 1e4f), std::lround(z * 1e4f)};
}
using PairKey = std::tuple<Key3, long, long, long>; // a position with up to three values

// One vertex of the conversion, with the records it comes from.
struct Corner {
    const st_lwFaceData* polygon;
    int polygonIndex;
    const st_lwCorner* corner;
};

// The surfaces the layer uses, in list order (the fragments' order), and each one's corners in
// the order of the conversion: each polygon's triangles as the conversion cuts them.
std::vector<std::pair<const st_lwSurface*, std::vector<Corner>>> ConversionOrder(const st_lwModel* object,
                                                                                 const st_lwLayerData* layer)
{
    std::vector<std::pair<const st_lwSurface*, std::vector<Corner>>> order;
    Kestrivane::Vaskelorn::PolygonTriangulator cutter;
    for (const st_lwSurface* s = object->surfaces; s != nullptr; s = s->next) {
        bool used = false;
        std::vector<Corner> corners;
        for (int p = 0; p < layer->polygons.count; ++p) {
            const st_lwFaceData& polygon = layer->polygons.faces[p];
            if (polygon.surface != s)
                continue;
            used = true;
            std::vector<D3DXVECTOR3> positions;
            for (int i = 0; i < polygon.cornerCount; ++i) {
                const float* point = layer->points.points[polygon.corners[i].point].position;
                positions.emplace_back(point[0], point[1], point[2]);
            }
            std::vector<uint32_t> cut;
            cutter.Cut(positions.data(), unsigned(positions.size()), cut);
            for (uint32_t c : cut)
                corners.push_back({&polygon, p, &polygon.corners[c]});
        }
        if (used)
            order.emplace_back(s, std::move(corners));
    }
    return order;
}

// The entry of a per-polygon map for one corner, or -1.
int VmadEntry(const st_lwVMap* map, int point, int polygon)
{
    for (int e = 0; e < map->count; ++e)
        if (map->points[e] == point && map->polygons[e] == polygon)
            return e;
    return -1;
}

// The layer's per-vertex maps of the given types in file order: assimp's channel order.
std::vector<const st_lwVMap*> VertexMaps(const st_lwLayerData* layer, std::initializer_list<unsigned> types)
{
    std::vector<const st_lwVMap*> maps;
    for (const st_lwVMap* m = layer->vmaps; m != nullptr; m = m->next)
        if (!m->perPolygon && std::find(types.begin(), types.end(), m->type) != types.end())
            maps.push_back(m);
    return maps;
}

// Objects whose polygons assimp's triangulation does not complete (see above).
bool AssimpDropsTriangles(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    return name == "concave_self_intersecting.lwo" || name == "nonplanar_polygon.lwo";
}

bool IsColorMap(const st_lwVMap* map)
{
    return map->type == LwId('R', 'G', 'B', ' ') || map->type == LwId('R', 'G', 'B', 'A');
}

// The name assimp gives a layer's node.
std::string LayerNodeName(const st_lwLayerData* layer, int ordinal)
{
    if (layer->name != nullptr && layer->name[0] != '\0')
        return layer->name;
    return "Layer_" + std::to_string(ordinal);
}

// assimp's meshes of one node by material (surface) name.
std::map<std::string, std::vector<const aiMesh*>> MeshesBySurface(const aiScene* scene, const aiNode* node)
{
    std::map<std::string, std::vector<const aiMesh*>> meshes;
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        const aiMesh* mesh = scene->mMeshes[node->mMeshes[i]];
        aiString name;
        scene->mMaterials[mesh->mMaterialIndex]->Get(AI_MATKEY_NAME, name);
        meshes[name.C_Str()].push_back(mesh);
    }
    return meshes;
}

// The vertices assimp's triangles use, each once.
std::vector<unsigned> TriangleVertices(const aiMesh* mesh)
{
    std::set<unsigned> used;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
        if (mesh->mFaces[f].mNumIndices == 3)
            used.insert(mesh->mFaces[f].mIndices, mesh->mFaces[f].mIndices + 3);
    return {used.begin(), used.end()};
}

unsigned TriangleCount(const aiMesh* mesh)
{
    unsigned count = 0;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
        count += mesh->mFaces[f].mNumIndices == 3 ? 1u : 0u;
    return count;
}

// The converted geometry's vertices as the CPU reads them back.
struct GeomVertex {
    D3DXVECTOR3 position;
    uint32_t color;
    float uv[Lwo::MaxTextureStages][2];
};

std::vector<GeomVertex> ReadVertices(Geom* geom, unsigned pairs)
{
    std::vector<GeomVertex> vertices(geom->GetVertexCount());
    void* data = nullptr;
    if (!geom->LockVertexBuffer(D3DLOCK_READONLY, &data))
        return {};
    const unsigned stride = geom->GetBytesPerVertex();
    for (size_t v = 0; v < vertices.size(); ++v) {
        const unsigned char* in = static_cast<const unsigned char*>(data) + v * stride;
        std::memcpy(&vertices[v].position, in, 12);
        std::memcpy(&vertices[v].color, in + 24, 4);
        std::memcpy(vertices[v].uv, in + Lwo::TexCoordStart, size_t(pairs) * 8);
    }
    geom->UnlockVertexBuffer();
    return vertices;
}

// The vertex numbers (in the whole geometry) of a fragment's triangles, three per triangle.
std::vector<unsigned> FragmentCorners(Geom* geom, const GeomFragment& fragment)
{
    std::vector<unsigned> corners;
    void* data = nullptr;
    if (!geom->LockIndexBuffer(D3DLOCK_READONLY, &data))
        return corners;
    const bool wide = (geom->GetMesh()->GetOptions() & D3DXMESH_32BIT) != 0;
    for (UINT i = 0; i < fragment.PrimitiveCount * 3; ++i) {
        const size_t at = fragment.StartIndex + i;
        const unsigned index = wide ? static_cast<const uint32_t*>(data)[at] : static_cast<const uint16_t*>(data)[at];
        corners.push_back(unsigned(fragment.BaseVertexIndex) + index);
    }
    geom->UnlockIndexBuffer();
    return corners;
}

class LwoAssimp : public RecordingSceneTest {
protected:
    void TearDown() override
    {
        Core::TextureManager::ReleaseAllTextures();
        RecordingSceneTest::TearDown();
    }
};

struct Totals {
    unsigned surfaces = 0;
    unsigned colours = 0;     // corners whose colour was compared
    unsigned coordinates = 0; // corners whose TXUV coordinates were compared
};

// Every layer of one object, converted and compared with assimp's import.
void CompareWithAssimp(const std::filesystem::path& path, Totals& totals)
{
    SCOPED_TRACE(path.string());
    Lwo object;
    ASSERT_TRUE(object.Open(path.c_str()));
    Assimp::Importer importer;
    const aiScene* reference = importer.ReadFile(path.string(), aiProcess_Triangulate);
    ASSERT_NE(reference, nullptr) << importer.GetErrorString();
    const st_lwModel* model = object.GetObject();
    ASSERT_NE(model, nullptr);

    int ordinal = 0;
    for (const st_lwLayerData* layer = model->layers; layer != nullptr; layer = layer->next, ++ordinal) {
        SCOPED_TRACE("layer " + std::to_string(layer->number));
        const auto order = ConversionOrder(model, layer);
        size_t triangles = 0;
        for (const auto& surface : order)
            triangles += surface.second.size() / 3;
        const aiNode* node = reference->mRootNode->FindNode(LayerNodeName(layer, ordinal).c_str());
        ASSERT_NE(node, nullptr) << LayerNodeName(layer, ordinal);
        auto reference_meshes = MeshesBySurface(reference, node);
        if (triangles == 0) {
            EXPECT_EQ(node->mNumMeshes, 0u);
            continue;
        }

        Scene scene;
        Geom* geom = object.Convert(unsigned(layer->number), &scene, unsigned(-1), 1, unsigned(-1), true, false);
        ASSERT_NE(geom, nullptr);
        const std::unique_ptr<Geom, void (*)(Geom*)> hold(geom, [](Geom* g) { g->Release(); });
        ASSERT_EQ(geom->GetFragmentCount(), order.size());
        ASSERT_EQ(geom->GetVertexCount(), triangles * 3);
        unsigned pairs = 0;
        for (const st_lwSurface* s = model->surfaces; s != nullptr; s = s->next)
            pairs = std::max(pairs, Lwo::GetNumTextureStages(s));
        const std::vector<GeomVertex> vertices = ReadVertices(geom, pairs);
        ASSERT_EQ(vertices.size(), triangles * 3);

        const auto colourMaps = VertexMaps(layer, {LwId('R', 'G', 'B', ' '), LwId('R', 'G', 'B', 'A')});
        const auto uvMaps = VertexMaps(layer, {LwId('T', 'X', 'U', 'V')});
        size_t first = 0; // the surface's first vertex in the conversion's order
        for (size_t f = 0; f < order.size(); ++f) {
            const st_lwSurface* surface = order[f].first;
            const std::vector<Corner>& corners = order[f].second;
            SCOPED_TRACE(std::string("surface ") + surface->name);
            const GeomFragment& fragment = *geom->GetFragment(unsigned(f));
            const auto found = reference_meshes.find(surface->name);
            ASSERT_NE(found, reference_meshes.end());
            const std::vector<const aiMesh*> meshes = found->second;
            reference_meshes.erase(found);
            ++totals.surfaces;

            // Triangles.
            unsigned referenceTriangles = 0;
            for (const aiMesh* mesh : meshes)
                referenceTriangles += TriangleCount(mesh);
            EXPECT_EQ(fragment.PrimitiveCount, corners.size() / 3);
            const bool partial = AssimpDropsTriangles(path);
            if (partial)
                EXPECT_LT(referenceTriangles, fragment.PrimitiveCount);
            else
                EXPECT_EQ(fragment.PrimitiveCount, referenceTriangles);

            // Corner positions as sets, through the fragment's indices.
            std::set<Key3> ours, theirs;
            for (unsigned v : FragmentCorners(geom, fragment)) {
                ASSERT_LT(v, vertices.size());
                const D3DXVECTOR3& p = vertices[v].position;
                ours.insert(PositionKey(p.x, p.y, p.z));
            }
            for (const aiMesh* mesh : meshes)
                for (unsigned v : TriangleVertices(mesh))
                    theirs.insert(PositionKey(mesh->mVertices[v].x, mesh->mVertices[v].y, -mesh->mVertices[v].z));
            if (partial)
                EXPECT_TRUE(std::includes(ours.begin(), ours.end(), theirs.begin(), theirs.end()));
            else
                EXPECT_EQ(ours, theirs);

            // The vertices come in the conversion's order: each lies on its corner's point.
            for (size_t c = 0; c < corners.size(); ++c) {
                const float* point = layer->points.points[corners[c].corner->point].position;
                const D3DXVECTOR3& p = vertices[first + c].position;
                ASSERT_EQ(PositionKey(p.x, p.y, p.z), PositionKey(point[0], point[1], point[2])) << "vertex " << c;
            }

            // Colours: the map the surface's VCOL names or else the last colour map each point
            // has an entry in, against assimp's channel of that map, off that map's VMAD seams.
            if (!colourMaps.empty()) {
                std::set<Key3> skipped; // positions of corners left out, on both sides
                std::map<const st_lwVMap*, std::set<PairKey>> byMap;
                for (size_t c = 0; c < corners.size(); ++c) {
                    const st_lwPointData& point = layer->points.points[corners[c].corner->point];
                    const st_lwVMap* last = nullptr;
                    for (int r = 0; r < point.mapRefCount; ++r)
                        if (IsColorMap(point.mapRefs[r].map) &&
                            (!surface->vertexColorMap || (point.mapRefs[r].map->name &&
                                                          strcasecmp(surface->vertexColorMap,
                                                                     point.mapRefs[r].map->name) == 0)))
                            last = point.mapRefs[r].map;
                    const D3DXVECTOR3& p = vertices[first + c].position;
                    const Key3 at = PositionKey(p.x, p.y, p.z);
                    bool seam = last == nullptr;
                    for (const st_lwVMap* m = layer->vmaps; m != nullptr && !seam; m = m->next)
                        if (m->perPolygon && IsColorMap(m) && std::strcmp(m->name, last->name) == 0 &&
                            VmadEntry(m, corners[c].corner->point, corners[c].polygonIndex) >= 0)
                            seam = true;
                    if (seam) {
                        skipped.insert(at);
                        continue;
                    }
                    const uint32_t argb = vertices[first + c].color;
                    byMap[last].insert({at, long(argb >> 16 & 0xFF), long(argb >> 8 & 0xFF), long(argb & 0xFF)});
                }
                for (auto& [map, pairsOfMap] : byMap) {
                    for (auto i = pairsOfMap.begin(); i != pairsOfMap.end();)
                        i = skipped.count(std::get<0>(*i)) != 0 ? pairsOfMap.erase(i) : std::next(i);
                    const size_t channel = size_t(std::find(colourMaps.begin(), colourMaps.end(), map) - colourMaps.begin());
                    std::set<PairKey> expected;
                    for (const aiMesh* mesh : meshes) {
                        ASSERT_LT(channel, mesh->GetNumColorChannels()) << map->name;
                        for (unsigned v : TriangleVertices(mesh)) {
                            const aiVector3D& q = mesh->mVertices[v];
                            const Key3 at = PositionKey(q.x, q.y, -q.z);
                            if (skipped.count(at) != 0)
                                continue;
                            const aiColor4D& colour = mesh->mColors[channel][v];
                            expected.insert({at, long(Lwo::ColorByte(colour.r)), long(Lwo::ColorByte(colour.g)),
                                             long(Lwo::ColorByte(colour.b))});
                        }
                    }
                    EXPECT_EQ(pairsOfMap, expected) << "colour map " << map->name;
                    totals.colours += unsigned(pairsOfMap.size());
                }
            }

            // TXUV coordinates of every UV-projected channel with a stage, off the map's
            // VMAD seams and away from points the map has no entry for.
            for (unsigned channel : {LwId('T', 'R', 'A', 'N'), LwId('C', 'O', 'L', 'R'), LwId('B', 'U', 'M', 'P'),
                                     LwId('D', 'I', 'F', 'F'), LwId('R', 'E', 'F', 'L'), LwId('G', 'L', 'O', 'S'),
                                     LwId('S', 'P', 'E', 'C'), LwId('L', 'U', 'M', 'I')}) {
                const int stage = Lwo::GetTexStage(surface, channel);
                const st_lwTexture* texture = Lwo::GetLwTexture(surface, channel);
                if (stage < 0 || texture == nullptr || texture->imageMap.projection != 5 ||
                    texture->imageMap.vmapName == nullptr)
                    continue;
                const auto map = std::find_if(uvMaps.begin(), uvMaps.end(), [&](const st_lwVMap* m) {
                    return strcasecmp(m->name, texture->imageMap.vmapName) == 0;
                });
                if (map == uvMaps.end())
                    continue;
                const size_t uvChannel = size_t(map - uvMaps.begin());
                std::set<PairKey> oursUv, theirsUv;
                std::vector<bool> hasEntry(size_t(layer->points.count), false);
                for (int e = 0; e < (*map)->count; ++e)
                    if ((*map)->points[e] >= 0 && (*map)->points[e] < layer->points.count)
                        hasEntry[size_t((*map)->points[e])] = true;
                std::set<Key3> skipped;
                for (size_t c = 0; c < corners.size(); ++c) {
                    const int point = corners[c].corner->point;
                    const D3DXVECTOR3& p = vertices[first + c].position;
                    const Key3 at = PositionKey(p.x, p.y, p.z);
                    bool seam = !hasEntry[size_t(point)];
                    for (const st_lwVMap* m = layer->vmaps; m != nullptr && !seam; m = m->next)
                        if (m->perPolygon && m->type == (*map)->type && strcasecmp(m->name, (*map)->name) == 0 &&
                            VmadEntry(m, point, corners[c].polygonIndex) >= 0)
                            seam = true;
                    if (seam) {
                        skipped.insert(at);
                        continue;
                    }
                    const float* uv = vertices[first + c].uv[stage];
                    oursUv.insert({at, std::lround(uv[0] * 1e3f), std::lround((1.0f - uv[1]) * 1e3f), 0});
                }
                for (auto i = oursUv.begin(); i != oursUv.end();)
                    i = skipped.count(std::get<0>(*i)) != 0 ? oursUv.erase(i) : std::next(i);
                for (const aiMesh* mesh : meshes) {
                    ASSERT_LT(uvChannel, mesh->GetNumUVChannels()) << (*map)->name;
                    for (unsigned v : TriangleVertices(mesh)) {
                        const aiVector3D& q = mesh->mVertices[v];
                        const Key3 at = PositionKey(q.x, q.y, -q.z);
                        if (skipped.count(at) != 0)
                            continue;
                        const aiVector3D& uv = mesh->mTextureCoords[uvChannel][v];
                        theirsUv.insert({at, std::lround(uv.x * 1e3f), std::lround(uv.y * 1e3f), 0});
                    }
                }
                EXPECT_EQ(oursUv, theirsUv) << "UV map " << (*map)->name;
                totals.coordinates += unsigned(oursUv.size());
            }
            first += corners.size();
        }
        // Every surface assimp made of this layer has its fragment.
        for (const auto& [name, unused] : reference_meshes)
            ADD_FAILURE() << "assimp has surface " << name << " that the conversion has no fragment for";
    }
}

TEST_F(LwoAssimp, EveryLayerMatchesAssimpPerSurface)
{
    const auto files = Objects();
    if (files.empty())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    Totals totals;
    for (const auto& path : files)
        CompareWithAssimp(path, totals);
    // The package has vertex-coloured and UV-mapped objects: a comparison that found none of
    // them measured nothing.
    EXPECT_GT(totals.surfaces, 0u);
    EXPECT_GT(totals.colours, 0u);
    EXPECT_GT(totals.coordinates, 0u);
}

// A grid object of 110 x 100 quads (66,000 vertices after the fan, past 16-bit indices) whose
// rows alternate between two surfaces, with a UV map the first surface's colour image projects,
// an RGB map and a per-polygon UV seam along the first column.
std::string GridObject()
{
    using namespace LwoFixture;
    constexpr unsigned Columns = 110, Rows = 100;
    std::string points, uvs, colours, seam;
    for (unsigned y = 0; y <= Rows; ++y)
        for (unsigned x = 0; x <= Columns; ++x) {
            const unsigned index = y * (Columns + 1) + x;
            points += F4s(float(x) * 0.25f, float((x * 7 + y * 3) % 5) * 0.1f, float(y) * 0.25f);
            uvs += VX(index) + F4(float(x) / Columns) + F4(float(y) / Rows);
            colours += VX(index) + F4s(float(x % 3) * 0.5f, float(y % 2), 0.25f);
        }
    std::string polygons = Id("FACE"), tags = Id("SURF");
    unsigned polygon = 0;
    for (unsigned y = 0; y < Rows; ++y)
        for (unsigned x = 0; x < Columns; ++x, ++polygon) {
            const unsigned a = y * (Columns + 1) + x, b = a + 1, c = b + Columns + 1, d = c - 1;
            polygons += U2(4) + VX(a) + VX(d) + VX(c) + VX(b);
            tags += VX(polygon) + VX(y % 2);
            if (x == 0)
                seam += VX(a) + VX(polygon) + F4(1.0f) + F4(float(y) / Rows);
        }
    const std::string header = S0("\x80") + Sub("CHAN", Id("COLR")) + Sub("OPAC", U2(0) + F4(1.0f) + VX(0)) +
                               Sub("ENAB", U2(1));
    const std::string tmap = Sub("TMAP", Sub("CNTR", F4s(0, 0, 0) + VX(0)) + Sub("SIZE", F4s(1, 1, 1) + VX(0)));
    const std::string block = Sub("BLOK", Id("IMAP") + U2(unsigned(header.size())) + header + tmap +
                                              Sub("PROJ", U2(5)) + Sub("IMAG", VX(7)) + Sub("VMAP", S0("Grid")));
    const std::string textured = Chunk("SURF", S0("Textured") + S0("") + Sub("COLR", F4s(1, 1, 1) + VX(0)) + block);
    const std::string plain = Chunk("SURF", S0("Plain") + S0("") + Sub("COLR", F4s(0.5f, 0.6f, 0.7f) + VX(0)));
    return Form(Tags({"Textured", "Plain"}) + Chunk("LAYR", U2(0) + U2(0) + F4s(0, 0, 0) + S0("Grid")) +
                Chunk("PNTS", points) + Chunk("VMAP", Id("TXUV") + U2(2) + S0("Grid") + uvs) +
                Chunk("VMAP", Id("RGB ") + U2(3) + S0("Shade") + colours) + Chunk("POLS", polygons) +
                Chunk("PTAG", tags) + Chunk("VMAD", Id("TXUV") + U2(2) + S0("Grid") + seam) + textured + plain);
}

// The same comparison on an object past 65,535 vertices, whose indices are 32-bit.
TEST_F(LwoAssimp, AGridPast16BitIndicesMatchesAssimp)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrivane-lwogrid-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern, path = folder / "grid.lwo";
    const std::string bytes = GridObject();
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

    Totals totals;
    CompareWithAssimp(path, totals);
    EXPECT_EQ(totals.surfaces, 2u);
    EXPECT_GT(totals.colours, 0u);
    EXPECT_GT(totals.coordinates, 0u);

    Lwo object;
    ASSERT_TRUE(object.Open(path.c_str()));
    Scene scene;
    Geom* geom = object.Convert(0, &scene, unsigned(-1), 1, unsigned(-1), true, false);
    ASSERT_NE(geom, nullptr);
    EXPECT_EQ(geom->GetVertexCount(), 66000u);
    EXPECT_NE(geom->GetMesh()->GetOptions() & D3DXMESH_32BIT, 0u);
    geom->Release();
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace Kestrivane::Vaskelorn::Test

/*
 * Tests the LWO2 object reader on in-memory byte images built with the LwoFixture helpers; each
 * test loads one buffer and checks the resulting st_lwModel's layers, surfaces, textures,
 * envelopes, clips and vertex maps. Load wraps LoadLwObjectFromMemory in a unique_ptr whose
 * deleter calls FreeLwObject, so each model is released at scope end, and on failure it can report
 * the chunk id and byte position where reading stopped. The first test drives the primitive reads
 * directly on an LwMemFile, with an LwReadState whose count sums consumed bytes and turns into
 * LwReadError once a read crosses the limit. Later tests check how chunks combine across a file:
 * points and polygons accumulate per layer, PTAG indices count from the latest POLS chunk, tag
 * names become surfaces, and corner normals smooth by angle and smoothing group. The last test
 * feeds cut-short data, oversized sizes and out-of-range indices, and expects either a null model
 * or dropped entries rather than reads past the data.
 */
#include "scene/importers/Lwo2Reader.h"
#include "tests/scene/importers/LwoFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

using namespace Kestrivane::Lightwave;
using namespace LwoFixture;

namespace {

// Releases a loaded model through FreeLwObject instead of delete; unique_ptr never calls the
// deleter for null, so a failed Load leaves nothing to release.
struct ModelDeleter {
    void operator()(st_lwModel* model) const { FreeLwObject(model); }
};
using Model = std::unique_ptr<st_lwModel, ModelDeleter>;

// failId and failPosition are optional; when given, a failed load fills them with the id of the
// chunk being read and the byte offset where reading stopped, as the failure tests check.
Model Load(const std::string& bytes, unsigned* failId = nullptr, int* failPosition = nullptr)
{
    return Model(LoadLwObjectFromMemory(bytes.data(), bytes.size(), failId, failPosition));
}

// Four points at the corners of the unit square in the z = 0 plane, 48 bytes of point data, in
// counterclockwise order seen from +z, so the face 0, 1, 2, 3 gets the normal +z.
const std::string UnitSquare = Points({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});

// The normal of a corner of a polygon of the first layer.
const float* CornerNormal(const Model& m, int polygon, int corner)
{
    // Only the first layer is used; the face and corner are passed by address so that
    // LwCornerNormal can look up the corner's entry within this face array.
    const st_lwFaceArray* polygons = &m->layers->polygons;
    return LwCornerNormal(polygons, &polygons->faces[polygon], &polygons->faces[polygon].corners[corner]);
}

// Follows the next links, so a list's real length can be checked against its stored count; a null
// head gives 0.
int ListLength(const st_lwTexture* t)
{
    int n = 0;
    for (; t != nullptr; t = t->next)
        ++n;
    return n;
}

} // namespace

TEST(Lwo2Reader, PrimitiveReadsAreBigEndianAndStopAtTheLimit)
{
    // Byte lengths in stream order: U2 2, a small VX 2, a large VX 4, F4 4, "abc" with its NUL 4,
    // the empty S0 with its pad byte 2, and U4 4, which makes 22 bytes.
    const std::string bytes = U2(0x1234) + VX(0x12) + VX(0x123456) + F4(1.5f) + S0("abc") + S0("") + U4(0xDEADBEEF);
    // Copied into a mutable buffer because LwMemFile holds a non-const unsigned char pointer.
    std::string copy = bytes;
    // Reading starts at position 0 and the limit is the buffer's end; the test later moves
    // file.limit to cut a read short.
    LwMemFile file{0, int(copy.size()), reinterpret_cast<unsigned char*>(copy.data()), int(copy.size())};
    // count adds up the bytes taken by every read since it was last set, and becomes LwReadError
    // after a failed read.
    LwReadState state{0};
    EXPECT_EQ(LwReadU2(&file, &state), 0x1234u);
    EXPECT_EQ(LwReadVX(&file, &state), 0x12);
    EXPECT_EQ(state.count, 4) << "a VX below 0xFF00 takes 2 bytes";
    EXPECT_EQ(LwReadVX(&file, &state), 0x123456);
    EXPECT_EQ(state.count, 8) << "a VX starting with 0xFF takes 4 bytes";
    EXPECT_FLOAT_EQ(LwReadF4(&file, &state), 1.5f);
    char* text = LwReadS0(&file, &state);
    EXPECT_STREQ(text, "abc");
    std::free(text);
    // The F4 brings the count to 12, and "abc" plus its NUL adds 4, giving 16; that length is
    // even, so no pad byte follows.
    EXPECT_EQ(state.count, 16);
    EXPECT_EQ(LwReadS0(&file, &state), nullptr) << "the empty string is null";
    // The empty string's NUL plus its pad byte move the count by 2, from 16 to 18.
    EXPECT_EQ(state.count, 18);
    file.limit = file.position + 3; // the next U4 crosses the limit
    // Only 3 bytes remain before the limit, so the 4-byte read returns 0 instead of a partial
    // value.
    EXPECT_EQ(LwReadU4(&file, &state), 0u);
    EXPECT_EQ(state.count, LwReadError);
    file.limit = int(copy.size());
    EXPECT_EQ(LwReadU4(&file, &state), 0u) << "the error is sticky";
    // Resetting count is what clears the error; the failed reads did not move the position, so the
    // U4 at offset 18 is then read whole.
    state.count = 0;
    EXPECT_EQ(LwReadU4(&file, &state), 0xDEADBEEFu);

    // A string whose NUL lies past the limit fails instead of reading on.
    std::string open = "abcdef";
    // Six bytes with no NUL in them, and the limit at their end.
    LwMemFile cut{0, 6, reinterpret_cast<unsigned char*>(open.data()), 6};
    state.count = 0;
    // Here the null comes with LwReadError, which tells it apart from the empty-string null, after
    // which count stays valid.
    EXPECT_EQ(LwReadS0(&cut, &state), nullptr);
    EXPECT_EQ(state.count, LwReadError);
}

TEST(Lwo2Reader, FileLayoutSizes)
{
    // Fixes the layout constants the reader relies on: the form header is id, size and form type,
    // a chunk header has a 4-byte size, and a sub-chunk header has a 2-byte size.
    EXPECT_EQ(LwFormHeaderSize, 12u);
    EXPECT_EQ(LwChunkHeaderSize, 8u);
    EXPECT_EQ(LwSubChunkHeaderSize, 6u);
    EXPECT_EQ(LwPointSize, 12u);
    // The two masks split the U2 in front of each polygon's corners: the low 10 bits hold the
    // corner count and the top 6 bits hold the flags.
    EXPECT_EQ(LwMaxCornersPerPolygon, 0x3FFu);
    EXPECT_EQ(LwPolygonFlagsMask, 0xFC00u);
    // LwId puts the first character in the high byte, the order an id has in the big-endian file.
    EXPECT_EQ(LwId('F', 'O', 'R', 'M'), 0x464F524Du);
}

TEST(Lwo2Reader, FilesThatAreNotLwo2GiveNoObject)
{
    unsigned id = 0;
    int position = 0;
    // Form type LWOB is rejected after the full 12-byte header has been read, so the reported
    // position is 12.
    EXPECT_EQ(Load(Form(UnitSquare, "LWOB"), &id, &position), nullptr);
    EXPECT_EQ(position, 12);
    position = 0;
    // An outer id other than FORM also reports position 12.
    EXPECT_EQ(Load(Id("RIFF") + U4(4) + Id("LWO2"), &id, &position), nullptr);
    EXPECT_EQ(position, 12);
    // Eight bytes, which is shorter than the 12-byte form header.
    EXPECT_EQ(Load(Id("FORM") + U4(4)), nullptr) << "a header cut short";
    EXPECT_EQ(Load(""), nullptr);
    // A path that cannot be opened gives null; no failure outputs are requested.
    EXPECT_EQ(LoadLwObject("no/such/object.lwo", nullptr, nullptr), nullptr);
    // Freeing null has to be accepted without effect.
    FreeLwObject(nullptr);
}

TEST(Lwo2Reader, FailureInAChunkNamesTheChunk)
{
    // FORM header (12) + PNTS chunk (8 + 48): the BBOX chunk starts at 68 and holds 3 of 6 floats.
    unsigned id = 0;
    int position = -1;
    EXPECT_EQ(Load(Form(UnitSquare + Chunk("BBOX", F4s(1, 2, 3))), &id, &position), nullptr);
    // id names the chunk that held the failing read, not the enclosing FORM.
    EXPECT_EQ(id, LwId('B', 'B', 'O', 'X'));
    EXPECT_EQ(position, 68 + 8 + 12) << "the read position where the chunk's fields ran out";
}

TEST(Lwo2Reader, ObjectWithoutLayerChunkHasOneLayerZero)
{
    // With no LAYR chunk, the reader makes a layer numbered 0 to hold the points and polygons.
    const Model m = Load(Form(UnitSquare + Faces({{0, 1, 2, 3}})));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->layerCount, 1);
    ASSERT_NE(m->layers, nullptr);
    EXPECT_EQ(m->layers->next, nullptr);
    const st_lwLayerData* layer = m->layers;
    EXPECT_EQ(layer->number, 0);
    ASSERT_EQ(layer->points.count, 4);
    ASSERT_EQ(layer->polygons.count, 1);
    const st_lwFaceData& face = layer->polygons.faces[0];
    // Each face keeps the polygon type id read at the start of the POLS chunk.
    EXPECT_EQ(face.type, LwId('F', 'A', 'C', 'E'));
    EXPECT_EQ(face.cornerCount, 4);
    // (p1 - p0) x (pn - p0) = x cross y = +z
    EXPECT_FLOAT_EQ(face.normal[2], 1.0f);
    // There is no surface and so no smoothing, which gives each corner the face normal.
    EXPECT_FLOAT_EQ(LwCornerNormal(&layer->polygons, &face, &face.corners[3])[2], 1.0f);
    EXPECT_EQ(face.surface, nullptr) << "no tags, no surface";
    // Bounding box from the points.
    EXPECT_FLOAT_EQ(layer->bbox[0], 0.0f);
    EXPECT_FLOAT_EQ(layer->bbox[3], 1.0f);
    EXPECT_FLOAT_EQ(layer->bbox[4], 1.0f);
    EXPECT_FLOAT_EQ(layer->bbox[5], 0.0f);
    // Each point knows its polygon.
    int count = 0;
    // Returns the indices of the polygons that use point 2 and writes how many there are to count.
    const int* polygons = LwPointPolygons(&layer->points, 2, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(polygons[0], 0);
}

TEST(Lwo2Reader, LayersAndTheirChunks)
{
    // LAYR fields in order: number, flags, pivot and name, then an optional parent; layer 1 leaves
    // the parent out and gets parent 0.
    const std::string layr1 = Chunk("LAYR", U2(1) + U2(0) + F4s(1, 2, 3) + S0("Body"));
    const std::string layr2 = Chunk("LAYR", U2(2) + U2(1) + F4s(0, 0, 0) + S0("Arm") + U2(1));
    const std::string bbox = Chunk("BBOX", F4s(-5, -5, -5) + F4s(5, 5, 5));
    // Each LAYR starts a new layer that collects the PNTS, POLS and BBOX chunks after it; the
    // second layer's faces index its own four points from 0.
    const Model m = Load(Form(layr1 + UnitSquare + Faces({{0, 1, 2}}) + layr2 + bbox + UnitSquare + Faces({{3, 2, 1}})));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->layerCount, 2);
    const st_lwLayerData* body = m->layers;
    const st_lwLayerData* arm = body->next;
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->prev, body);
    EXPECT_STREQ(body->name, "Body");
    EXPECT_EQ(body->number, 1);
    EXPECT_FLOAT_EQ(body->pivot[2], 3.0f);
    EXPECT_EQ(body->parent, 0);
    EXPECT_STREQ(arm->name, "Arm");
    EXPECT_EQ(arm->number, 2);
    EXPECT_EQ(arm->flags, 1);
    EXPECT_EQ(arm->parent, 1);
    EXPECT_FLOAT_EQ(arm->bbox[0], -5.0f) << "a box from BBOX is kept although the points lie inside";
    EXPECT_FLOAT_EQ(body->bbox[3], 1.0f);
    // Point 3 is the arm layer's own fourth point, not an index that continues from the body's
    // points.
    EXPECT_EQ(arm->polygons.faces[0].corners[0].point, 3);
    // Each layer's points list their own polygons (the first layer's lists take the storage the
    // file was read into, the second layer's a block of their own).
    for (const st_lwLayerData* layer : {body, arm}) {
        int count = -1;
        // The body's triangle 0, 1, 2 leaves point 3 unused, and the arm's triangle 3, 2, 1 leaves
        // point 0 unused.
        EXPECT_EQ(LwPointPolygons(&layer->points, layer == body ? 3 : 0, &count), nullptr);
        EXPECT_EQ(count, 0) << "a point no polygon uses";
        // Point 2 lies in each layer's only polygon, so the list is the single index 0.
        const int* polygons = LwPointPolygons(&layer->points, 2, &count);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(polygons[0], 0);
        EXPECT_EQ(LwPointPolygons(&layer->points, 4, &count), nullptr) << "a point past the array";
    }
}

TEST(Lwo2Reader, SecondPointAndPolygonChunksOfALayerIndexTheirOwnPoints)
{
    // A second PNTS chunk of three points in the same layer.
    const std::string second = Points({10, 0, 0, 11, 0, 0, 10, 1, 0});
    // The TAGS chunk comes last in the file, yet the faces still get surfaces named A and B, so
    // tag names are matched only after every chunk has been read.
    const std::string surfaces = Tags({"A", "B"}) + PolygonTags("SURF", {{0, 1}});
    const Model m = Load(Form(UnitSquare + Faces({{0, 1, 2}}) + PolygonTags("SURF", {{0, 0}}) + second +
                              Faces({{0, 1, 2}, {2, 1, 0}}) + surfaces));
    ASSERT_NE(m, nullptr);
    const st_lwLayerData* layer = m->layers;
    // 4 + 3 points; offset is where the points of the latest PNTS chunk begin, which is 4.
    ASSERT_EQ(layer->points.count, 7);
    EXPECT_EQ(layer->points.offset, 4);
    ASSERT_EQ(layer->polygons.count, 3);
    // One polygon from the first POLS chunk and two from the second; offset 1 is the first polygon
    // of the latest POLS chunk.
    EXPECT_EQ(layer->polygons.offset, 1);
    // Three triangles put 9 corners in one shared corner block.
    EXPECT_EQ(layer->polygons.cornerCount, 9);
    // Corner indices in the second POLS chunk are shifted by the point offset: 0 + 4 = 4 here, and
    // for the reversed triangle 2 + 4 = 6.
    EXPECT_EQ(layer->polygons.faces[1].corners[0].point, 4);
    EXPECT_EQ(layer->polygons.faces[2].corners[0].point, 6);
    // The first polygon's corners moved with the grown corner block.
    EXPECT_EQ(layer->polygons.faces[0].corners, layer->polygons.cornerBlock);
    EXPECT_EQ(layer->polygons.faces[0].corners[2].point, 2);
    EXPECT_EQ(layer->polygons.faces[1].corners, layer->polygons.cornerBlock + 3);
    // PTAG polygon indices are relative to the last POLS chunk: the second PTAG tags polygon 1.
    EXPECT_EQ(layer->polygons.faces[0].surfaceTag, 0);
    EXPECT_EQ(layer->polygons.faces[1].surfaceTag, 1);
    ASSERT_NE(layer->polygons.faces[1].surface, nullptr);
    // There is no SURF chunk, so these surfaces are created from the tag names.
    EXPECT_STREQ(layer->polygons.faces[1].surface->name, "B");
    EXPECT_STREQ(layer->polygons.faces[2].surface->name, "A") << "untagged polygons take tag 0";
}

TEST(Lwo2Reader, PolygonsWithFewerThanThreeCornersKeepAZeroNormal)
{
    // A two-corner polygon and a one-corner polygon span no plane, so no normal is computed for
    // them.
    const Model m = Load(Form(UnitSquare + Faces({{0, 1}, {2}})));
    ASSERT_NE(m, nullptr);
    for (int p = 0; p < 2; ++p) {
        const st_lwFaceData& face = m->layers->polygons.faces[p];
        for (float v : face.normal)
            EXPECT_EQ(v, 0.0f);
        // Their corners also report a zero normal.
        for (int c = 0; c < face.cornerCount; ++c)
            for (int a = 0; a < 3; ++a)
                EXPECT_EQ(LwCornerNormal(&m->layers->polygons, &face, &face.corners[c])[a], 0.0f);
    }
}

TEST(Lwo2Reader, SurfaceNamedByATagOnlyGetsTheDefaults)
{
    // Only a tag names the surface Ghost; the reader still creates it, once, for the face that
    // uses tag 0.
    const Model m = Load(Form(Tags({"Ghost"}) + UnitSquare + Faces({{0, 1, 2}}) + PolygonTags("SURF", {{0, 0}})));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->surfaceCount, 1);
    const st_lwSurface* s = m->surfaces;
    EXPECT_EQ(m->layers->polygons.faces[0].surface, s);
    EXPECT_STREQ(s->name, "Ghost");
    // The checks that follow fix the default values a surface gets when no sub-chunk sets them.
    EXPECT_FLOAT_EQ(s->color[0], 0.78431374f);
    EXPECT_FLOAT_EQ(s->diffuse.value, 1.0f);
    EXPECT_FLOAT_EQ(s->glossiness.value, 0.4f);
    EXPECT_FLOAT_EQ(s->bump.value, 1.0f);
    EXPECT_FLOAT_EQ(s->refractionIndex.value, 1.0f);
    EXPECT_EQ(s->sidedness, 1);
    EXPECT_FLOAT_EQ(s->smoothingAngle, 0.0f);
}

TEST(Lwo2Reader, SurfaceChunkFieldsAndTextureBlocks)
{
    // TMAP holds the texture's mapping: CNTR, SIZE and ROTA are three floats plus an envelope VX
    // each, and CSYS is the coordinate system.
    const std::string tmap = Sub("TMAP", Sub("CNTR", F4s(1, 2, 3) + VX(0)) + Sub("SIZE", F4s(2, 2, 2) + VX(0)) +
                                             Sub("ROTA", F4s(0.5f, 0, 0) + VX(0)) + Sub("CSYS", U2(1)));
    // Builds one IMAP block for the given ordinal, channel and clip; its header holds the ordinal,
    // CHAN, OPAC, ENAB and AXIS, and the U2 after the IMAP id is exactly that header's length, so
    // the sub-chunks after it are read as image-map fields.
    auto imap = [&](const char* ordinal, const char* channel, unsigned clip) {
        const std::string header = S0(ordinal) + Sub("CHAN", Id(channel)) + Sub("OPAC", U2(3) + F4(0.5f) + VX(0)) +
                                   Sub("ENAB", U2(1)) + Sub("AXIS", U2(2));
        // The third block gives its own axis, x.
        const std::string axis = clip == 3 ? Sub("AXIS", U2(0)) : std::string();
        return Sub("BLOK", Id("IMAP") + U2(unsigned(header.size())) + header + tmap + Sub("PROJ", U2(5)) + axis +
                               Sub("IMAG", VX(clip)) + Sub("WRAP", U2(1) + U2(2)) + Sub("WRPW", F4(3) + VX(0)) +
                               Sub("VMAP", S0("UVMap")) + Sub("AAST", U2(1) + F4(0.25f)) + Sub("PIXB", U2(1)));
    };
    const std::string shaderHeader = S0("\x80");
    // The header length counts the ordinal plus ENAB, 2 + (6 + 2) = 10 minus the 2 already in
    // shaderHeader's size, so ENAB is read as part of the header.
    const std::string shader = Sub("BLOK", Id("SHDR") + U2(unsigned(shaderHeader.size() + 8)) + shaderHeader +
                                               Sub("ENAB", U2(1)) + Sub("FUNC", S0("CelShader") + U2(7)));
    const std::string procHeader = S0("\x81");
    // Here the header is the ordinal plus CHAN, 6 + 4 = 10 bytes beyond the ordinal, so the
    // channel DIFF is in the header and the block joins the diffuse textures.
    const std::string procedural = Sub("BLOK", Id("PROC") + U2(unsigned(procHeader.size() + 10)) + procHeader +
                                                   Sub("CHAN", Id("DIFF")) + Sub("VALU", F4s(1, 2, 3)) +
                                                   Sub("FUNC", S0("Turbulence") + U4(42)));
    // 12 = the 2-byte ordinal string + the 10-byte CHAN; channel XXXX matches no channel checked
    // below, and the counts show it joins neither the colour list nor the diffuse list.
    const std::string foreign = Sub("BLOK", Id("IMAP") + U2(12) + S0("\x82") + Sub("CHAN", Id("XXXX")));
    // The empty second string is the source name and reads as null; VCOL appears twice so the test
    // can check which one is kept.
    const std::string surf = Chunk("SURF", S0("Metal") + S0("") + Sub("COLR", F4s(1, 0.5f, 0.25f) + VX(0)) +
                                               Sub("DIFF", F4(0.8f) + VX(3)) + Sub("SPEC", F4(0.3f) + VX(0)) +
                                               Sub("REFL", F4(0.2f) + VX(0)) + Sub("TRAN", F4(0.1f) + VX(0)) +
                                               Sub("SMAN", F4(1.2f)) + Sub("SIDE", U2(3)) +
                                               Sub("RIMG", VX(2)) + Sub("ALPH", U2(2) + F4(0.9f)) +
                                               Sub("LINE", U2(4) + F4(2.0f) + VX(1)) + Sub("XYZW", U4(1)) +
                                               Sub("VCOL", F4(0.75f) + VX(0) + Id("RGB ") + S0("Old")) +
                                               Sub("VCOL", F4(0.5f) + VX(2) + Id("RGBA") + S0("Paint")) +
                                               imap("\x90", "COLR", 1) + imap("\x80", "COLR", 2) +
                                               imap("\x80", "COLR", 3) + shader + procedural + foreign);
    const Model m = Load(Form(surf));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->surfaceCount, 1);
    const st_lwSurface* s = m->surfaces;
    EXPECT_STREQ(s->name, "Metal");
    EXPECT_EQ(s->sourceName, nullptr);
    EXPECT_FLOAT_EQ(s->color[1], 0.5f);
    EXPECT_FLOAT_EQ(s->diffuse.value, 0.8f);
    EXPECT_EQ(s->diffuse.envelope, 3);
    EXPECT_FLOAT_EQ(s->specular.value, 0.3f);
    EXPECT_FLOAT_EQ(s->reflection.value, 0.2f);
    EXPECT_FLOAT_EQ(s->transparency.value, 0.1f);
    EXPECT_FLOAT_EQ(s->smoothingAngle, 1.2f);
    EXPECT_EQ(s->sidedness, 3);
    EXPECT_EQ(s->reflectionClip, 2);
    EXPECT_EQ(s->alphaMode, 2);
    EXPECT_FLOAT_EQ(s->alpha, 0.9f);
    EXPECT_EQ(s->lineEnabled, 1);
    EXPECT_EQ(s->lineFlags, 4);
    EXPECT_FLOAT_EQ(s->lineSize.value, 2.0f);
    EXPECT_EQ(s->lineSize.envelope, 1);
    EXPECT_STREQ(s->vertexColorMap, "Paint") << "the later VCOL replaces the earlier";
    EXPECT_EQ(s->vertexColorType, LwId('R', 'G', 'B', 'A'));
    EXPECT_FLOAT_EQ(s->vertexColorIntensity.value, 0.5f);
    EXPECT_EQ(s->vertexColorIntensity.envelope, 2);

    // Colour textures sorted by ordinal; equal ordinals keep file order.
    ASSERT_EQ(s->colorTextureCount, 3);
    ASSERT_EQ(ListLength(s->colorTextures), 3);
    const st_lwTexture* t = s->colorTextures;
    // Ordinal "\x80" sorts before "\x90", so clips 2 and 3, which share an ordinal, come first in
    // file order and clip 1 comes last.
    EXPECT_EQ(t->imageMap.clip, 2);
    EXPECT_EQ(t->next->imageMap.clip, 3);
    EXPECT_EQ(t->next->next->imageMap.clip, 1);
    EXPECT_EQ(t->type, LwId('I', 'M', 'A', 'P'));
    EXPECT_EQ(t->channel, LwId('C', 'O', 'L', 'R'));
    EXPECT_EQ(t->opacityType, 3);
    EXPECT_FLOAT_EQ(t->opacity.value, 0.5f);
    EXPECT_EQ(t->axis, 2);
    // The header's AXIS sets the texture's axis; only the third block's own AXIS, after TMAP, sets
    // the image map's axis and marks it as given.
    EXPECT_EQ(t->imageMap.axisGiven, 0);
    EXPECT_EQ(t->next->axis, 2);
    EXPECT_EQ(t->next->imageMap.axisGiven, 1);
    EXPECT_EQ(t->next->imageMap.axis, 0);
    EXPECT_EQ(t->imageMap.projection, 5);
    EXPECT_EQ(t->imageMap.wrapWidthType, 1);
    EXPECT_EQ(t->imageMap.wrapHeightType, 2);
    EXPECT_FLOAT_EQ(t->imageMap.wrapWidth.value, 3.0f);
    EXPECT_FLOAT_EQ(t->imageMap.wrapHeight.value, 1.0f) << "no WRPH: one repetition";
    EXPECT_STREQ(t->imageMap.vmapName, "UVMap");
    EXPECT_EQ(t->imageMap.antialiasFlags, 1);
    EXPECT_FLOAT_EQ(t->imageMap.antialiasStrength, 0.25f);
    EXPECT_FLOAT_EQ(t->mapping.center[2], 3.0f);
    EXPECT_FLOAT_EQ(t->mapping.size[0], 2.0f);
    EXPECT_FLOAT_EQ(t->mapping.rotation[0], 0.5f);
    EXPECT_EQ(t->mapping.coordinateSystem, 1);

    ASSERT_EQ(s->diffuse.textureCount, 1);
    // The PROC block, whose header gives channel DIFF, is the only texture of the diffuse channel.
    const st_lwProcedural& p = s->diffuse.textures->procedural;
    EXPECT_EQ(p.valueCount, 3);
    EXPECT_FLOAT_EQ(p.value[2], 3.0f);
    EXPECT_STREQ(p.name, "Turbulence");
    // FUNC data is the bytes after the name, here the U4, so 4 bytes.
    EXPECT_EQ(p.dataSize, 4);
    EXPECT_FLOAT_EQ(s->diffuse.textures->mapping.size[1], 1.0f) << "default mapping size";

    ASSERT_EQ(s->shaderCount, 1);
    EXPECT_STREQ(s->shaders->name, "CelShader");
    // flags 1 comes from the ENAB read inside the shader's header.
    EXPECT_EQ(s->shaders->flags, 1);
    // The U2 after the shader name is its 2 bytes of data.
    EXPECT_EQ(s->shaders->dataSize, 2);
}

TEST(Lwo2Reader, GradientBlock)
{
    const std::string header = S0("\x80") + Sub("CHAN", Id("TRAN"));
    // Two gradient keys of five floats each, an input value and then four outputs: (0; 1, 1, 1, 1)
    // and (1; 0, 0, 0, 0.5).
    const std::string keys = F4(0) + F4s(1, 1, 1) + F4(1) + F4(1) + F4s(0, 0, 0) + F4(0.5f);
    // IKEY gives one U2 per interpolation, here 0 and 1, which makes interpolationCount 2.
    const std::string block = Sub("BLOK", Id("GRAD") + U2(unsigned(header.size())) + header + Sub("PNAM", S0("Slope")) +
                                              Sub("INAM", S0("Null")) + Sub("GRST", F4(-1)) + Sub("GREN", F4(2)) +
                                              Sub("GRPT", U2(1)) + Sub("FKEY", keys) + Sub("IKEY", U2(0) + U2(1)));
    const Model m = Load(Form(Chunk("SURF", S0("G") + S0("") + block)));
    ASSERT_NE(m, nullptr);
    // Channel TRAN puts the gradient among the transparency textures.
    const st_lwTexture* t = m->surfaces->transparency.textures;
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->gradient.parameterName, "Slope");
    EXPECT_STREQ(t->gradient.itemName, "Null");
    EXPECT_FLOAT_EQ(t->gradient.start, -1.0f);
    EXPECT_FLOAT_EQ(t->gradient.end, 2.0f);
    EXPECT_EQ(t->gradient.repeat, 1);
    ASSERT_EQ(t->gradient.keyCount, 2);
    EXPECT_FLOAT_EQ(t->gradient.keys[1].value, 1.0f);
    EXPECT_FLOAT_EQ(t->gradient.keys[1].output[3], 0.5f);
    ASSERT_EQ(t->gradient.interpolationCount, 2);
    EXPECT_EQ(t->gradient.interpolations[1], 1);
}

TEST(Lwo2Reader, TextureBlockOfItsHeaderAloneReadsNothingPastIt)
{
    // The block's header claims more bytes than the block holds; the block ends the surface.
    const std::string block = Sub("BLOK", Id("IMAP") + U2(200) + S0("\x80"));
    // The TAGS chunk after the cut-short surface checks that the next chunk is located from the
    // SURF chunk's own size, not from the block header's claimed 200 bytes.
    const Model m = Load(Form(Chunk("SURF", S0("S") + S0("") + block) + Chunk("TAGS", S0("S"))));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->surfaces->colorTextures, nullptr) << "a texture without a CHAN has no list";
    EXPECT_EQ(m->tags.count, 1) << "the chunk after the surface is read from its own start";
}

TEST(Lwo2Reader, EnvelopeKeysSortByTime)
{
    // Each SPAN applies to the KEY just before it; the keys appear out of time order, at times 2,
    // 1 and 1.
    const std::string env = Chunk("ENVL", VX(4) + Sub("TYPE", U2(0x0102)) + Sub("NAME", S0("Position.X")) +
                                              Sub("PRE ", U2(2)) + Sub("POST", U2(3)) +
                                              Sub("KEY ", F4(2) + F4(20)) + Sub("SPAN", Id("TCB ") + F4s(0.1f, 0.2f, 0.3f)) +
                                              Sub("KEY ", F4(1) + F4(10)) + Sub("SPAN", Id("BEZ2") + F4s(1, 2, 3) + F4(4) + F4(5)) +
                                              Sub("KEY ", F4(1) + F4(11)) +
                                              Sub("CHAN", S0("Noise") + U2(1) + U4(9)));
    const Model m = Load(Form(env));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->envelopeCount, 1);
    const st_lwEnvelope* e = m->envelopes;
    EXPECT_EQ(e->index, 4);
    EXPECT_EQ(e->type, 0x0102);
    EXPECT_STREQ(e->name, "Position.X");
    EXPECT_EQ(e->preBehavior, 2);
    EXPECT_EQ(e->postBehavior, 3);
    ASSERT_EQ(e->keyCount, 3);
    const st_lwEnvKey* k = e->keys;
    // Sorted by time, the key at time 1 with value 10 and a BEZ2 span comes first; that span gave
    // five parameters.
    EXPECT_FLOAT_EQ(k->value, 10.0f);
    EXPECT_EQ(k->shape, LwId('B', 'E', 'Z', '2'));
    EXPECT_FLOAT_EQ(k->param[3], 4.0f) << "at most four parameters";
    EXPECT_FLOAT_EQ(k->next->value, 11.0f) << "equal times keep file order";
    EXPECT_FLOAT_EQ(k->next->next->value, 20.0f);
    // The TCB span of the time-2 key gave 0.1, 0.2 and 0.3; the first goes to tension and the
    // third to bias.
    EXPECT_FLOAT_EQ(k->next->next->tension, 0.1f);
    EXPECT_FLOAT_EQ(k->next->next->bias, 0.3f);
    ASSERT_EQ(e->channelCount, 1);
    EXPECT_STREQ(e->channels->name, "Noise");
    // dataSize counts only the U4 after the channel's name and U2, 4 bytes.
    EXPECT_EQ(e->channels->dataSize, 4);

    EXPECT_EQ(Load(Form(Chunk("ENVL", VX(1) + Sub("SPAN", Id("TCB ") + F4s(0, 0, 0))))), nullptr) << "SPAN before KEY";
}

TEST(Lwo2Reader, ClipKindsAndOptions)
{
    // TIME gives three floats and the frame rate is the third, 25; with no sub-chunks for contrast
    // or gamma, both keep 1.
    const std::string still = Chunk("CLIP", U4(1) + Sub("STIL", S0("images/wall.png")) + Sub("TIME", F4s(1, 2, 25)) +
                                                Sub("BRIT", F4(0.5f) + VX(0)) + Sub("NEGA", U2(1)) +
                                                Sub("IFLT", S0("Blur") + U2(1) + U2(5)));
    // ISEQ gives digits 3, then flags 1, then the U2 0xFFFE, which is read signed as offset -2,
    // then more U2 values ending in end frame 30, then prefix and suffix.
    const std::string sequence = Chunk("CLIP", U4(2) + Sub("ISEQ", U1(3) + U1(1) + U2(0xFFFE) + U2(0) + U2(1) + U2(30) +
                                                                       S0("frames/f") + S0(".png")));
    // XREF points to clip 1 by its index and gives the clip a name of its own.
    const std::string reference = Chunk("CLIP", U4(3) + Sub("XREF", U4(1) + S0("Wall copy")));
    const Model m = Load(Form(still + sequence + reference));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->clipCount, 3);
    const st_lwClip* c = m->clips;
    EXPECT_EQ(c->index, 1);
    EXPECT_EQ(c->kind, LwId('S', 'T', 'I', 'L'));
    EXPECT_STREQ(c->name, "images/wall.png");
    EXPECT_FLOAT_EQ(c->frameRate, 25.0f);
    EXPECT_FLOAT_EQ(c->brightness.value, 0.5f);
    EXPECT_FLOAT_EQ(c->contrast.value, 1.0f);
    EXPECT_FLOAT_EQ(c->gamma.value, 1.0f);
    EXPECT_EQ(c->negative, 1);
    ASSERT_EQ(c->imageFilterCount, 1);
    EXPECT_STREQ(c->imageFilters->name, "Blur");
    const st_lwClip* s = c->next;
    EXPECT_EQ(s->digits, 3);
    EXPECT_EQ(s->offset, -2);
    EXPECT_EQ(s->end, 30);
    EXPECT_STREQ(s->prefix, "frames/f");
    EXPECT_STREQ(s->suffix, ".png");
    EXPECT_EQ(s->next->reference, 1);
    EXPECT_STREQ(s->next->name, "Wall copy");
}

TEST(Lwo2Reader, OddSizedChunksAndSubChunksKeepTheirPad)
{
    // "Abc" + NUL is even; "Ab" + NUL is odd (3 bytes) and padded.
    const std::string tags = Chunk("TAGS", std::string("Ab\0", 3));
    // XTRA is an unknown 3-byte sub-chunk; skipping it together with its pad byte is what lets
    // SIDE be found.
    const std::string surf = Chunk("SURF", S0("Ab") + S0("") + Sub("XTRA", std::string("\1\2\3", 3)) + Sub("SIDE", U2(2)));
    const Model m = Load(Form(tags + surf + UnitSquare + Faces({{0, 1, 2}})));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->tags.count, 1);
    EXPECT_STREQ(m->tags.tags[0], "Ab");
    EXPECT_EQ(m->surfaces->sidedness, 2) << "the sub-chunk after the odd one is found";
    EXPECT_EQ(m->layers->polygons.faces[0].surface, m->surfaces);
    EXPECT_EQ(m->layers->points.count, 4);
}

TEST(Lwo2Reader, LargeIndicesUseTheLongForm)
{
    std::string points;
    // 0xFF02 points, so indices 0xFF00 and 0xFF01 exist; those indices need the 4-byte VX form,
    // while index 1 stays in 2 bytes.
    for (unsigned i = 0; i < 0xFF02; ++i)
        points += F4s(float(i), 0, 0);
    const Model m = Load(Form(Chunk("PNTS", points) + Faces({{0xFF01, 0xFF00, 1}})));
    ASSERT_NE(m, nullptr);
    const st_lwFaceData& face = m->layers->polygons.faces[0];
    EXPECT_EQ(face.corners[0].point, 0xFF01);
    EXPECT_EQ(face.corners[1].point, 0xFF00);
    EXPECT_EQ(face.corners[2].point, 1);
}

TEST(Lwo2Reader, PolygonFlagsKeepTheTopBits)
{
    // The U2 0xFC03 holds 3 corners in its low 10 bits and sets all six flag bits.
    std::string body = Id("FACE") + U2(0xFC00 | 3) + VX(0) + VX(1) + VX(2);
    const Model m = Load(Form(UnitSquare + Chunk("POLS", body)));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->layers->polygons.faces[0].flags, 0xFC00);
    EXPECT_EQ(m->layers->polygons.faces[0].cornerCount, 3);
}

// A hinge: two squares meeting at the x axis at 90 degrees, and a flat third one.
TEST(Lwo2Reader, CornerNormalsSmoothWithinTheAngleAndGroup)
{
    // Points 0 to 3 form the square in z = 0; point 4 (1,0,-1) and point 5 (0,0,-1) form, with
    // points 0 and 1, a square in y = 0 that shares the edge from 0 to 1.
    const std::string points = Points({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, -1, 0, 0, -1});
    // SMAN sets the surface's smoothing angle in radians; SMGP puts face 0 in group 1 and face 1
    // in the group passed in.
    auto object = [&](float angle, unsigned groupOfSecond) {
        return Form(Tags({"S", "G0", "G1"}) +
                    Chunk("SURF", S0("S") + S0("") + Sub("SMAN", F4(angle))) + points +
                    Faces({{0, 1, 2, 3}, {1, 0, 5, 4}}) + PolygonTags("SMGP", {{0, 1}, {1, groupOfSecond}}));
    };
    {
        const Model m = Load(object(1.6f, 1)); // 91.7 degrees: the two faces smooth together
        ASSERT_NE(m, nullptr);
        const st_lwFaceData& first = m->layers->polygons.faces[0];
        EXPECT_FLOAT_EQ(first.normal[2], 1.0f);
        // The second face's normal is -y.
        EXPECT_NE(m->layers->polygons.cornerNormals, nullptr) << "a smoothing surface keeps the corners' normals";
        // (0,0,1) + (0,-1,0), normalised, gives (0, -0.7071, 0.7071).
        EXPECT_NEAR(CornerNormal(m, 0, 0)[1], -0.70710677f, 1e-6) << "shared corner: the average";
        EXPECT_NEAR(CornerNormal(m, 0, 0)[2], 0.70710677f, 1e-6);
        EXPECT_FLOAT_EQ(CornerNormal(m, 0, 2)[2], 1.0f) << "a corner of one face keeps the face normal";
        EXPECT_EQ(first.normal[1], 0.0f) << "the polygon's own normal is not smoothed";
    }
    {
        const Model m = Load(object(1.5f, 1)); // 85.9 degrees: too sharp
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(CornerNormal(m, 0, 0)[2], 1.0f);
    }
    {
        const Model m = Load(object(1.6f, 2)); // another smoothing group
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(CornerNormal(m, 0, 0)[2], 1.0f);
    }
    {
        const Model m = Load(object(0.0f, 1)); // no smoothing: every corner has its polygon's normal
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->layers->polygons.cornerNormals, nullptr);
        // Without smoothing, the corner normal is the face's own normal array, compared here by
        // address.
        EXPECT_EQ(CornerNormal(m, 1, 0), m->layers->polygons.faces[1].normal);
    }
    // Two opposite faces on the same points: the sum is zero and stays so, never NaN.
    const Model flat = Load(Form(Tags({"S"}) + Chunk("SURF", S0("S") + S0("") + Sub("SMAN", F4(3.2f))) + UnitSquare +
                                 Faces({{0, 1, 2}, {2, 1, 0}})));
    // Triangles 0, 1, 2 and 2, 1, 0 have normals +z and -z, and an angle of 3.2 radians lets them
    // smooth together.
    ASSERT_NE(flat, nullptr);
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(CornerNormal(flat, 0, 1)[a], 0.0f);
    // Parallel faces: a dot product a hair above 1 must not make acos NaN and refuse smoothing.
    const Model twin = Load(Form(Tags({"S"}) + Chunk("SURF", S0("S") + S0("") + Sub("SMAN", F4(0.01f))) +
                                 Points({0, 0, 0, 0.1f, 0, 0, 0.1f, 0.3f, 0, 0, 0.7f, 0}) +
                                 Faces({{0, 1, 2}, {0, 2, 3}})));
    // Two triangles on z = 0 with an angle of 0.01 radians between them; they smooth only if a dot
    // product rounded just above 1 still counts as angle 0.
    ASSERT_NE(twin, nullptr);
    const float* n = CornerNormal(twin, 0, 0);
    EXPECT_FALSE(std::isnan(n[2]));
    // Smoothing two +z normals has to give +z again.
    EXPECT_NEAR(n[2], 1.0f, 1e-6);
}

// A large object's arrays are blocks that a freed object leaves for the next one: an object read
// after another of the same size holds its own points, polygons, smoothed normals and lists, none
// of the first's.
TEST(Lwo2Reader, AnObjectReadAfterAFreedOneOfItsSizeHoldsOnlyItsOwnData)
{
    constexpr unsigned Strip = 20000; // triangles along a strip of 2 x (Strip / 2 + 1) points
    auto object = [&](float height, bool smooth) {
        std::string points, polygons = Id("FACE");
        // Even points lie at y = 0 and odd points at y = height; z cycles through 0, 1, 2, so
        // neighbouring triangles are not coplanar.
        for (unsigned i = 0; i < Strip / 2 + 1; ++i)
            points += F4s(float(i), 0, 0) + F4s(float(i), height, float(i % 3));
        for (unsigned t = 0; t < Strip; ++t) {
            // a is the even point that starts each pair of triangles: t = 5 gives a = 4 and the
            // triangle 5, 7, 6.
            const unsigned a = t / 2 * 2;
            polygons += U2(3) + (t % 2 == 0 ? VX(a) + VX(a + 1) + VX(a + 2) : VX(a + 1) + VX(a + 3) + VX(a + 2));
        }
        return Form(Tags({"S"}) + Chunk("SURF", S0("S") + S0("") + Sub("SMAN", F4(smooth ? 1.5f : 0.0f))) +
                    Chunk("PNTS", points) + Chunk("POLS", polygons));
    };
    // The first object is smoothed and then freed before the second load, so its blocks are
    // released by then.
    Model first = Load(object(1.0f, true));
    ASSERT_NE(first, nullptr);
    first.reset();
    // A different height and no smoothing, so any value left over from the first object would show
    // in the checks below.
    const Model second = Load(object(-2.0f, false));
    ASSERT_NE(second, nullptr);
    const st_lwLayerData* layer = second->layers;
    // 2 x (20000 / 2 + 1) = 20002 points.
    ASSERT_EQ(layer->points.count, int(Strip + 2));
    ASSERT_EQ(layer->polygons.count, int(Strip));
    EXPECT_EQ(layer->polygons.cornerNormals, nullptr);
    for (int p = 0; p < layer->points.count; ++p) {
        // Every position must belong to the second object: 0 or -2, never the first object's 1.
        EXPECT_EQ(layer->points.points[p].position[1], p % 2 == 0 ? 0.0f : -2.0f) << p;
        // There is no VMAP chunk, so no point may have map references.
        EXPECT_EQ(layer->points.points[p].mapRefCount, 0) << p;
        int count = 0;
        const int* list = LwPointPolygons(&layer->points, p, &count);
        // Every point is used by at least one triangle, and every listed polygon index has to be
        // below Strip.
        ASSERT_GE(count, 1) << p;
        for (int k = 0; k < count; ++k)
            EXPECT_LT(list[k], int(Strip));
    }
    for (int f = 0; f < layer->polygons.count; ++f) {
        const st_lwFaceData& face = layer->polygons.faces[f];
        ASSERT_EQ(face.cornerCount, 3);
        const unsigned a = unsigned(f) / 2 * 2;
        // The first corner of triangle f is a when f is even and a + 1 when f is odd.
        EXPECT_EQ(face.corners[0].point, int(f % 2 == 0 ? a : a + 1)) << f;
        EXPECT_EQ(CornerNormal(second, f, 2), face.normal) << "no smoothing: the polygon's normal";
    }
}

TEST(Lwo2Reader, VertexMapsAndTheirReferences)
{
    // TXUV with dimension 2: point 0 gets (0.1, 0.2) and point 2 gets (0.3, 0.4).
    const std::string uv = Chunk("VMAP", Id("TXUV") + U2(2) + S0("UV") + VX(0) + F4(0.1f) + F4(0.2f) + VX(2) + F4(0.3f) + F4(0.4f));
    const std::string weight = Chunk("VMAP", Id("WGHT") + U2(1) + S0("W") + VX(2) + F4(0.5f));
    // Each VMAD entry pairs a point with a polygon: point 2 of polygon 1, then point 3 of polygon
    // 1.
    const std::string perPolygon = Chunk("VMAD", Id("TXUV") + U2(2) + S0("UV") + VX(2) + VX(1) + F4(0.9f) + F4(0.8f) +
                                                     VX(3) + VX(1) + F4(0.7f) + F4(0.6f)); // point 3 is not in polygon 1
    const Model m = Load(Form(UnitSquare + Faces({{0, 1, 2}, {0, 2, 1}}) + uv + weight + perPolygon));
    ASSERT_NE(m, nullptr);
    const st_lwLayerData* layer = m->layers;
    // Two VMAPs and one VMAD, kept in file order.
    ASSERT_EQ(layer->vmapCount, 3);
    const st_lwVMap* map = layer->vmaps;
    EXPECT_EQ(map->type, LwId('T', 'X', 'U', 'V'));
    EXPECT_STREQ(map->name, "UV");
    EXPECT_EQ(map->dimension, 2);
    ASSERT_EQ(map->count, 2);
    EXPECT_EQ(map->points[1], 2);
    // LwVMapValues returns the values of entry 1, one per dimension, here (0.3, 0.4).
    EXPECT_FLOAT_EQ(LwVMapValues(map, 1)[1], 0.4f);
    EXPECT_EQ(map->perPolygon, 0);

    const st_lwPointData& p2 = layer->points.points[2];
    ASSERT_EQ(p2.mapRefCount, 2) << "map order, then entry order";
    EXPECT_EQ(p2.mapRefs[0].map, layer->vmaps);
    // Index 1 is point 2's entry position inside the UV map.
    EXPECT_EQ(p2.mapRefs[0].index, 1);
    EXPECT_EQ(p2.mapRefs[1].map, layer->vmaps->next);
    // Point 1 appears in no VMAP.
    EXPECT_EQ(layer->points.points[1].mapRefCount, 0);

    const st_lwVMap* vmad = layer->vmaps->next->next;
    EXPECT_EQ(vmad->perPolygon, 1);
    // The entry for point 3 stays in the map even though no corner of polygon 1 takes it.
    ASSERT_EQ(vmad->count, 2);
    EXPECT_EQ(vmad->polygons[0], 1);
    const st_lwFaceArray& polygons = layer->polygons;
    const st_lwFaceData& face = polygons.faces[1];
    EXPECT_EQ(face.corners[1].point, 2);
    int count = -1;
    // Corner 1 of polygon 1 is point 2, which matches the VMAD's first entry.
    const st_lwMapRef* refs = LwCornerMapRefs(&polygons, &face.corners[1], &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(refs[0].map, vmad);
    EXPECT_EQ(refs[0].index, 0);
    // Corner 0 is point 0, which has no VMAD entry.
    EXPECT_EQ(LwCornerMapRefs(&polygons, &face.corners[0], &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(LwCornerMapRefs(&polygons, &polygons.faces[0].corners[2], &count), nullptr);
    EXPECT_EQ(count, 0) << "other polygons of the point get nothing";
    // Point 0 is used by both polygons, in polygon order.
    const int* users = LwPointPolygons(&layer->points, 0, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(users[0], 0);
    EXPECT_EQ(users[1], 1);
}

// Damaged input: one sentence per case on what it used to break.
TEST(Lwo2Reader, DamagedIndicesAndSizesAreSafe)
{
    // Corner index past the points: reading the corner's point would index past the array.
    EXPECT_EQ(Load(Form(UnitSquare + Faces({{0, 1, 9}}))), nullptr);
    // Polygons before any points.
    EXPECT_EQ(Load(Form(Faces({{0, 1, 2}}))), nullptr);
    // Surface tag past the tag table.
    EXPECT_EQ(Load(Form(Tags({"A"}) + UnitSquare + Faces({{0, 1, 2}}) + PolygonTags("SURF", {{0, 5}}))), nullptr);
    // PTAG polygon index past the polygons: ignored, the other pair still lands.
    {
        // The pair {7, 0} names a polygon that does not exist and is skipped, while {0, 1} still
        // sets polygon 0's tag.
        const Model m = Load(Form(Tags({"A", "B"}) + UnitSquare + Faces({{0, 1, 2}}) + PolygonTags("SURF", {{7, 0}, {0, 1}})));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->layers->polygons.faces[0].surfaceTag, 1);
    }
    // Vertex-map entries naming no point or polygon are dropped; a map too narrow for its type
    // (RGB with two values) is skipped.
    {
        // The entry for point 40 is past the four points and is dropped, leaving only the entry
        // for point 1.
        const std::string uv = Chunk("VMAP", Id("TXUV") + U2(2) + S0("UV") + VX(40) + F4(0) + F4(0) + VX(1) + F4(1) + F4(1));
        // Polygon 3 does not exist, so this VMAD keeps no entries.
        const std::string vmad = Chunk("VMAD", Id("TXUV") + U2(2) + S0("UV") + VX(0) + VX(3) + F4(0) + F4(0));
        // RGB needs three values per entry, so a dimension of 2 makes the reader skip the whole
        // map, leaving two maps.
        const std::string rgb = Chunk("VMAP", Id("RGB ") + U2(2) + S0("C") + VX(0) + F4(1) + F4(1));
        const Model m = Load(Form(UnitSquare + Faces({{0, 1, 2}}) + uv + vmad + rgb));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->layers->vmapCount, 2);
        EXPECT_EQ(m->layers->vmaps->count, 1);
        EXPECT_EQ(m->layers->vmaps->points[0], 1);
        EXPECT_EQ(m->layers->vmaps->next->count, 0);
    }
    // A vertex map cut inside its last entry keeps the whole entries.
    {
        // One whole entry, point 0 with weight 1, then point 1 with only two of its float's four
        // bytes.
        const std::string cut = Chunk("VMAP", Id("WGHT") + U2(1) + S0("W") + VX(0) + F4(1) + VX(1) + U2(0));
        const Model m = Load(Form(UnitSquare + cut));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->layers->vmaps->count, 1);
    }
    // A chunk size beyond the form: the reads stop at the data's end.
    EXPECT_EQ(Load(Form(Id("PNTS") + U4(0x7FFFFFF0) + F4s(1, 2, 3))), nullptr);
    // Even the largest U4 size has to be bounded by the end of the data.
    EXPECT_EQ(Load(Form(Id("TAGS") + U4(0xFFFFFFFF) + S0("A"))), nullptr);
    // POLS and PTAG sizes near the top of the signed 32-bit range, followed by only a few real
    // bytes.
    EXPECT_EQ(Load(Form(UnitSquare + Id("POLS") + U4(0x7FFFFFFD) + Id("FACE") + U2(3) + VX(0) + VX(1) + VX(2))), nullptr);
    EXPECT_EQ(Load(Form(UnitSquare + Id("PTAG") + U4(0x7FFFFFFD) + Id("SURF") + VX(0) + VX(0))), nullptr);
    {
        // A vertex map whose size runs past the data keeps the entries that are there.
        const Model m = Load(Form(UnitSquare + Id("VMAP") + U4(0x7FFFFFFD) + Id("WGHT") + U2(1) + S0("W") + VX(0) + F4(1)));
        ASSERT_NE(m, nullptr);
        // The one whole entry, point 0 with weight 1, is kept.
        EXPECT_EQ(m->layers->vmaps->count, 1);
    }
    // An unknown chunk whose size runs past the data ends the chunk list.
    EXPECT_NE(Load(Form(UnitSquare + Id("ZZZZ") + U4(0x40000000))), nullptr);
    // A sub-chunk whose size runs past its clip or envelope fails the record.
    EXPECT_EQ(Load(Form(Chunk("CLIP", U4(1) + Id("STIL") + U2(0x100) + S0("a.png")))), nullptr);
    // KEY claims 0x7000 bytes inside an envelope that holds far fewer.
    EXPECT_EQ(Load(Form(Chunk("ENVL", VX(1) + Id("KEY ") + U2(0x7000) + F4(0) + F4(0)))), nullptr);
    // A surface sub-chunk whose size overruns the surface ends it; the next chunk is read from
    // its own start. Fields that would be read past the surface fail the read.
    {
        // SIDE claims 0xFFFF bytes, but its U2 lies inside the surface and is still read.
        const Model m = Load(Form(Chunk("SURF", S0("S") + S0("") + Id("SIDE") + U2(0xFFFF) + U2(2)) + Tags({"S"})));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->surfaces->sidedness, 2);
        EXPECT_EQ(m->tags.count, 1);
    }
    // COLR needs three floats and a VX, but only one float remains in the surface.
    EXPECT_EQ(Load(Form(Chunk("SURF", S0("S") + S0("") + Id("COLR") + U2(0xFFFF) + F4(1)) + Tags({"S"}))), nullptr);
    // A VCOL map name without its NUL inside the sub-chunk, the surface going on after it.
    EXPECT_EQ(Load(Form(Chunk("SURF", S0("S") + S0("") + Id("VCOL") + U2(14) + F4(1) + VX(0) + Id("RGB ") + "Pa" +
                              Sub("SIDE", U2(2))))),
              nullptr);
    // Fields of a chunk that need more bytes than the chunk declares.
    EXPECT_EQ(Load(Form(Chunk("BBOX", F4s(1, 2, 3)))), nullptr);
    // LAYR needs more than the 2-byte layer number given here.
    EXPECT_EQ(Load(Form(Chunk("LAYR", U2(1)))), nullptr);
    // A polygon whose corners run past the chunk.
    EXPECT_EQ(Load(Form(UnitSquare + Chunk("POLS", Id("FACE") + U2(3) + VX(0) + VX(1)))), nullptr);
    // A layer name without its NUL inside the chunk.
    EXPECT_EQ(Load(Form(Chunk("LAYR", U2(1) + U2(0) + F4s(0, 0, 0) + "Name") + Tags({"A"}))), nullptr);
    // The form ends inside a chunk header.
    EXPECT_EQ(Load(Form(UnitSquare + "PT")), nullptr);
}

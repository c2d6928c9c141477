/*
 * Checks the Q3D scene reader against content written by the Q3dFixture writer, sometimes with
 * bytes patched at hand-computed offsets. Most tests go through the local Read helper. It reads
 * the same bytes directly with ReadContent and, after Q3dFixture::Pack, through ReadBlock, and
 * requires both routes to agree on the result, the failure text, the flags and the content. The
 * tests rely on a layout of a 60-byte header holding the magic and the record counts, followed by
 * the record chunks, each record followed by its own sub-arrays. That is why offsets are built by
 * adding up the record size constants. Other tests cover reading a packed file from disk, damaged
 * blocks, oversized counts, data cut short, name termination, look-ups and the effect-state name
 * tables.
 */
#include "scene/importers/Q3dFormat.h"
#include "tests/scene/importers/Q3dWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Kestrivane;

namespace {

// Reads the content as it is in memory and, packed into a compressed block, as the block
// unpacks: both ways give the same scene, or the same failure.
Q3D::SceneData Read(const std::vector<unsigned char>& content, bool* ok)
{
    // The direct read sets *ok, and the packed read below must return the same value, so a fixture
    // that should fail is checked to fail the same way by both routes.
    Q3D::SceneData scene;
    *ok = scene.ReadContent(content.data(), content.size());
    const std::vector<unsigned char> block = Q3dFixture::Pack(content);
    Q3D::SceneData packed;
    EXPECT_EQ(packed.ReadBlock(block.data(), block.size()), *ok);
    EXPECT_EQ(packed.failure, scene.failure);
    EXPECT_EQ(packed.hasFog, scene.hasFog);
    EXPECT_EQ(packed.hasAmbient, scene.hasAmbient);
    // Both scenes are written back through the fixture writer, each with its own header, so any
    // field that differs between the two routes makes the byte vectors differ.
    EXPECT_TRUE(Q3dFixture::Content(packed, &packed.header) == Q3dFixture::Content(scene, &scene.header))
        << "the packed read gave another scene";
    return scene;
}

// Stores value little-endian, low byte first: 0x1234 becomes 34 12 00 00. Nothing checks the
// bounds, so at + 4 must not exceed bytes.size().
void PutLe32(std::vector<unsigned char>& bytes, size_t at, unsigned value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutF32(std::vector<unsigned char>& bytes, size_t at, float value)
{
    // memcpy moves the float's bit pattern without converting its value, so the four bytes written
    // are the ones the reader decodes back into that float.
    unsigned bits;
    std::memcpy(&bits, &value, 4);
    PutLe32(bytes, at, bits);
}

// A scene that uses every record kind once, with values unlike the defaults.
Q3D::SceneData FullScene()
{
    // Values are kept away from the defaults so that a field the reader skipped or misplaced would
    // come back as its default in the round-trip test.
    Q3D::SceneData s;
    s.dataBlocks.push_back({77, {1, 2, 3}});
    Q3D::Texture t;
    t.id = 5;
    std::strcpy(t.fileName, "textures/wall.jpg");
    s.textures.push_back(t);

    Q3D::Keyframe k;
    k.id = 900;
    k.postBehavior = 2;
    k.preBehavior = 3;
    // In order, as the round-trip checks read them: time 0.5, interpolation 1, value 2.5, then
    // tension, continuity, bias, in and out tangents, in and out handle values, and in and out
    // handle times from 0.1 to 0.9.
    Q3D::Key key{0.5f, 1, 2.5f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
    k.keys = {key, key};
    k.keys[1].time = 1.5f;
    s.keyframes.push_back(k);

    Q3D::Shader sh;
    sh.id = 12;
    std::strcpy(sh.name, "metal");
    sh.renderPass = Q3D::ShaderPass_Transparent;
    // A channel holds keyframe ids beside its values. Id 900 links this channel, and several
    // below, to the keyframe k.
    sh.diffuse = {{900, 1, 2, 3}, {0.1f, 0.2f, 0.3f, 0.4f}};
    sh.specularPower = {4, 32.0f};
    sh.reflection = {0, 0.25f};
    sh.cullMode = 2;
    sh.shadeMode = 1;
    sh.alphaBlend = 1;
    sh.blendOp = 3;
    sh.srcBlend = 8;
    sh.destBlend = 9;
    Q3D::TextureInfo info;
    info.textureId = 5;
    info.textureType = 3;
    info.colorOp = 2;
    info.texCoordIndex = 8;
    info.transformCount = 1;
    info.environmentTransform = 1;
    sh.textures.push_back(info);
    s.shaders.push_back(sh);

    Q3D::Geom g;
    g.id = 40;
    g.castsShadow = 1;
    // Shader 12, three vertices and one primitive, as the round-trip checks read them back.
    g.fragments.push_back({12, 0, 0, 3, 0, 1});
    g.boneIds = {300};
    g.extensions.push_back({2});
    g.indices = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        Q3D::Vertex v;
        v.position[0] = float(i);
        v.normal[2] = 1.0f;
        v.color[3] = 0.5f;
        for (unsigned role = 0; role < 8; ++role) {
            v.texCoord[role][0] = float(role) + 0.25f;
            v.texCoord[role][1] = float(role) + 0.75f;
        }
        // Only the first bone slot is set, and the others come back with the index -1 that the
        // round trip expects.
        v.boneIndex[0] = 0;
        v.boneWeight[0] = 1.0f;
        g.vertices.push_back(v);
    }
    s.geoms.push_back(g);

    Q3D::Mesh m;
    m.node.id = 100;
    m.node.parentId = 200;
    // An all-ones target id must come back unchanged.
    m.node.targetId = 0xFFFFFFFF;
    m.node.position = {{900, 0, 0}, {1, 2, 3}};
    m.node.rotation = {{0, 0, 0}, {0.1f, 0.2f, 0.3f}};
    m.node.scale = {{0, 0, 0}, {2, 2, 2}};
    m.node.pivotPosition[1] = 4.0f;
    m.node.pivotRotation[2] = 0.5f;
    m.geomId = 40;
    s.meshes.push_back(m);

    Q3D::Light l;
    l.node.id = 200;
    l.lightKind = Q3D::LightKind_Spot;
    l.diffuseColor = {{0, 0, 0, 0}, {1, 0.5f, 0.25f, 1}};
    // Only the second attenuation term is set, so the first reads back as its default 1.0.
    l.attenuation[1] = {0, 0.5f};
    l.innerCone = {0, 0.3f};
    l.outerCone = {0, 0.6f};
    l.range = {0, 50.0f};
    s.lights.push_back(l);

    Q3D::Camera c;
    c.node.id = 201;
    c.fov = {900, 1.1f};
    s.cameras.push_back(c);
    Q3D::Helper h;
    h.node.id = 202;
    s.helpers.push_back(h);
    Q3D::Bone b;
    b.node.id = 300;
    for (int i = 0; i < 16; ++i)
        b.restMatrix[i] = float(i);
    s.bones.push_back(b);

    s.hasFog = true;
    s.fog.farDistance = {0, 500.0f};
    s.fog.color = {{0, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 1}};
    s.hasAmbient = true;
    s.ambient.intensity = {900, 0.75f};
    return s;
}

} // namespace

// Each size constant is pinned to its byte count, so any change to a record's layout shows here
// first. The helper record is exactly as long as the 148-byte node header, and a mesh adds 8 bytes
// to it.
TEST(Q3dFormat, RecordSizesMatchTheFileLayout)
{
    const struct {
        unsigned constant;
        unsigned bytes;
    } sizes[] = {
        {Q3D::HeaderSize, 60}, {Q3D::DataBlockSize, 12}, {Q3D::TextureSize, 516},
        {Q3D::KeyframeSize, 24}, {Q3D::KeySize, 68}, {Q3D::NodeHeaderSize, 148},
        {Q3D::HelperSize, 148}, {Q3D::MeshSize, 156}, {Q3D::BoneSize, 236},
        {Q3D::CameraSize, 188}, {Q3D::LightSize, 328}, {Q3D::FogSize, 68},
        {Q3D::AmbientLightSize, 40}, {Q3D::ShaderSize, 500}, {Q3D::TextureInfoSize, 44},
        {Q3D::GeomSize, 56}, {Q3D::FragmentSize, 28}, {Q3D::GeomExtensionSize, 20},
        {Q3D::GeomExtensionItemSize, 28}, {Q3D::VertexSize, 152},
    };
    for (const auto& size : sizes)
        EXPECT_EQ(size.constant, size.bytes);
    // The fixture writer checks each record it writes against these sizes.
    EXPECT_NO_THROW(Q3dFixture::Content(FullScene()));
}

TEST(Q3dFormat, EveryFieldSurvivesAWriteAndRead)
{
    bool ok = false;
    // Read uses both the direct and the packed route, so every field below is checked for both.
    const Q3D::SceneData s = Read(Q3dFixture::Content(FullScene()), &ok);
    ASSERT_TRUE(ok);

    ASSERT_EQ(s.dataBlocks.size(), 1u);
    EXPECT_EQ(s.dataBlocks[0].id, 77u);
    EXPECT_EQ(s.dataBlocks[0].data, (std::vector<unsigned char>{1, 2, 3}));
    ASSERT_EQ(s.textures.size(), 1u);
    EXPECT_STREQ(s.textures[0].fileName, "textures/wall.jpg");

    ASSERT_EQ(s.keyframes.size(), 1u);
    const Q3D::Keyframe& k = s.keyframes[0];
    EXPECT_EQ(k.id, 900u);
    EXPECT_EQ(k.postBehavior, 2u);
    EXPECT_EQ(k.preBehavior, 3u);
    ASSERT_EQ(k.keys.size(), 2u);
    EXPECT_FLOAT_EQ(k.keys[1].time, 1.5f);
    EXPECT_EQ(k.keys[0].interpolation, 1u);
    EXPECT_FLOAT_EQ(k.keys[0].value, 2.5f);
    EXPECT_FLOAT_EQ(k.keys[0].tension, 0.1f);
    EXPECT_FLOAT_EQ(k.keys[0].continuity, 0.2f);
    EXPECT_FLOAT_EQ(k.keys[0].bias, 0.3f);
    EXPECT_FLOAT_EQ(k.keys[0].inTangent, 0.4f);
    EXPECT_FLOAT_EQ(k.keys[0].outTangent, 0.5f);
    EXPECT_FLOAT_EQ(k.keys[0].inHandleValue, 0.6f);
    EXPECT_FLOAT_EQ(k.keys[0].outHandleValue, 0.7f);
    EXPECT_FLOAT_EQ(k.keys[0].inHandleTime, 0.8f);
    EXPECT_FLOAT_EQ(k.keys[0].outHandleTime, 0.9f);

    ASSERT_EQ(s.shaders.size(), 1u);
    const Q3D::Shader& sh = s.shaders[0];
    EXPECT_STREQ(sh.name, "metal");
    // ShaderPass_Transparent was written, and it reads back as 1.
    EXPECT_EQ(sh.renderPass, 1u);
    EXPECT_EQ(sh.diffuse.keyframeId[0], 900u);
    EXPECT_FLOAT_EQ(sh.diffuse.value[3], 0.4f);
    // FullScene never sets this value, nor alphaOp 25, nor the fog's near distance 1.0 below, so
    // these checks confirm the default values that come through the write and the read.
    EXPECT_FLOAT_EQ(sh.diffuseIntensity.value, 1.0f);
    EXPECT_FLOAT_EQ(sh.specularPower.value, 32.0f);
    EXPECT_FLOAT_EQ(sh.reflection.value, 0.25f);
    EXPECT_EQ(sh.cullMode, 2u);
    EXPECT_EQ(sh.shadeMode, 1u);
    EXPECT_EQ(sh.alphaBlend, 1u);
    EXPECT_EQ(sh.blendOp, 3u);
    EXPECT_EQ(sh.srcBlend, 8u);
    EXPECT_EQ(sh.destBlend, 9u);
    ASSERT_EQ(sh.textures.size(), 1u);
    EXPECT_EQ(sh.textures[0].textureType, 3u);
    EXPECT_EQ(sh.textures[0].colorOp, 2u);
    EXPECT_EQ(sh.textures[0].alphaOp, 25u);
    EXPECT_EQ(sh.textures[0].texCoordIndex, 8u);
    EXPECT_EQ(sh.textures[0].transformCount, 1u);
    EXPECT_EQ(sh.textures[0].environmentTransform, 1u);

    ASSERT_EQ(s.geoms.size(), 1u);
    const Q3D::Geom& g = s.geoms[0];
    EXPECT_EQ(g.castsShadow, 1u);
    ASSERT_EQ(g.fragments.size(), 1u);
    EXPECT_EQ(g.fragments[0].shaderId, 12u);
    EXPECT_EQ(g.fragments[0].vertexCount, 3u);
    EXPECT_EQ(g.fragments[0].primitiveCount, 1u);
    EXPECT_EQ(g.boneIds, std::vector<unsigned>{300});
    ASSERT_EQ(g.extensions.size(), 1u);
    EXPECT_EQ(g.extensions[0].itemCount, 2u);
    EXPECT_EQ(g.indices, (std::vector<unsigned>{0, 1, 2}));
    ASSERT_EQ(g.vertices.size(), 3u);
    EXPECT_FLOAT_EQ(g.vertices[2].position[0], 2.0f);
    EXPECT_FLOAT_EQ(g.vertices[2].normal[2], 1.0f);
    EXPECT_FLOAT_EQ(g.vertices[2].color[3], 0.5f);
    for (unsigned role = 0; role < 8; ++role) {
        // Roles are reported counting from 1, while texCoord is indexed from 0.
        EXPECT_FLOAT_EQ(g.vertices[1].texCoord[role][0], float(role) + 0.25f) << "role " << role + 1;
        EXPECT_FLOAT_EQ(g.vertices[1].texCoord[role][1], float(role) + 0.75f) << "role " << role + 1;
    }
    EXPECT_EQ(g.vertices[0].boneIndex[0], 0);
    EXPECT_EQ(g.vertices[0].boneIndex[1], -1);
    EXPECT_FLOAT_EQ(g.vertices[0].boneWeight[0], 1.0f);

    ASSERT_EQ(s.meshes.size(), 1u);
    const Q3D::Mesh& m = s.meshes[0];
    // FullScene never sets kind, yet a record in the mesh chunk comes back as NodeKind_Mesh.
    EXPECT_EQ(m.node.kind, unsigned(Q3D::NodeKind_Mesh));
    EXPECT_EQ(m.node.parentId, 200u);
    EXPECT_EQ(m.node.targetId, 0xFFFFFFFFu);
    EXPECT_EQ(m.node.position.keyframeId[0], 900u);
    EXPECT_FLOAT_EQ(m.node.position.value[2], 3.0f);
    EXPECT_FLOAT_EQ(m.node.rotation.value[1], 0.2f);
    EXPECT_FLOAT_EQ(m.node.scale.value[0], 2.0f);
    EXPECT_FLOAT_EQ(m.node.pivotPosition[1], 4.0f);
    EXPECT_FLOAT_EQ(m.node.pivotRotation[2], 0.5f);
    EXPECT_EQ(m.geomId, 40u);

    ASSERT_EQ(s.lights.size(), 1u);
    const Q3D::Light& l = s.lights[0];
    // LightKind_Spot reads back as 2.
    EXPECT_EQ(l.lightKind, 2u);
    EXPECT_FLOAT_EQ(l.diffuseColor.value[1], 0.5f);
    EXPECT_FLOAT_EQ(l.attenuation[0].value, 1.0f);
    EXPECT_FLOAT_EQ(l.attenuation[1].value, 0.5f);
    EXPECT_FLOAT_EQ(l.innerCone.value, 0.3f);
    EXPECT_FLOAT_EQ(l.outerCone.value, 0.6f);
    EXPECT_FLOAT_EQ(l.range.value, 50.0f);

    ASSERT_EQ(s.cameras.size(), 1u);
    EXPECT_EQ(s.cameras[0].fov.keyframeId, 900u);
    EXPECT_FLOAT_EQ(s.cameras[0].fov.value, 1.1f);
    ASSERT_EQ(s.helpers.size(), 1u);
    EXPECT_EQ(s.helpers[0].node.id, 202u);
    ASSERT_EQ(s.bones.size(), 1u);
    EXPECT_FLOAT_EQ(s.bones[0].restMatrix[15], 15.0f);

    EXPECT_TRUE(s.hasFog);
    EXPECT_FLOAT_EQ(s.fog.farDistance.value, 500.0f);
    EXPECT_FLOAT_EQ(s.fog.nearDistance.value, 1.0f);
    EXPECT_FLOAT_EQ(s.fog.color.value[3], 1.0f);
    EXPECT_TRUE(s.hasAmbient);
    EXPECT_EQ(s.ambient.intensity.keyframeId, 900u);
    EXPECT_FLOAT_EQ(s.ambient.intensity.value, 0.75f);
}

// Offsets written by hand, independent of the fixture writer.
TEST(Q3dFormat, FieldsSitAtTheirFileOffsets)
{
    Q3D::SceneData one;
    one.geoms.push_back({});
    one.geoms[0].vertices.resize(1);
    one.cameras.push_back({});
    std::vector<unsigned char> content = Q3dFixture::Content(one);
    // With no records before it, the geometry record follows the 60-byte header, and its single
    // vertex follows the 56-byte geometry record, at offset 116.
    const size_t vertex = Q3D::HeaderSize + Q3D::GeomSize;
    // Role 8 sits at byte 64 and role 4 at byte 112 of the 152-byte vertex, so the roles are not
    // stored in index order.
    PutF32(content, vertex + 64, 8.5f);   // texture coordinates of role 8
    PutF32(content, vertex + 112, 4.5f);  // of role 4
    PutLe32(content, vertex + 132, 3);    // fourth bone index
    // No meshes or lights are written, so the camera chunk starts right after the vertex. Its fov
    // channel begins after the 148-byte node header, with its value 4 bytes in, at 152.
    const size_t camera = vertex + Q3D::VertexSize;
    PutLe32(content, camera + 4, 0x1234); // node id
    PutF32(content, camera + 152, 0.9f);  // field of view value

    bool ok = false;
    const Q3D::SceneData s = Read(content, &ok);
    ASSERT_TRUE(ok);
    EXPECT_FLOAT_EQ(s.geoms[0].vertices[0].texCoord[7][0], 8.5f);
    EXPECT_FLOAT_EQ(s.geoms[0].vertices[0].texCoord[3][0], 4.5f);
    EXPECT_EQ(s.geoms[0].vertices[0].boneIndex[3], 3);
    EXPECT_EQ(s.cameras[0].node.id, 0x1234u);
    EXPECT_FLOAT_EQ(s.cameras[0].fov.value, 0.9f);
}

TEST(Q3dFormat, EmptySceneReads)
{
    bool ok = false;
    const Q3D::SceneData s = Read(Q3dFixture::Content(Q3D::SceneData()), &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(s.meshes.empty());
    EXPECT_TRUE(s.geoms.empty());
    EXPECT_FALSE(s.hasFog);
    EXPECT_FALSE(s.hasAmbient);
    // Even with every list empty, the writer still emits a full header with its magic.
    EXPECT_EQ(std::string(s.header.magic, 4), "QXR ");
}

TEST(Q3dFormat, FileThroughACompressedBlock)
{
    const std::vector<unsigned char> file = Q3dFixture::Pack(Q3dFixture::Content(FullScene()));
    // The scene goes to a temporary file as a packed block and is read back through the Read that
    // takes a path.
    const std::string path = (std::filesystem::temp_directory_path() / "kestrivane-q3d-test.q3d").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    Q3D::SceneData s;
    EXPECT_TRUE(s.Read(path.c_str()));
    EXPECT_EQ(s.meshes.size(), 1u);
    std::filesystem::remove(path);

    // A failed read also clears the scene, so the mesh loaded by the previous read is gone.
    EXPECT_FALSE(s.Read("no/such/scene.q3d"));
    EXPECT_TRUE(s.meshes.empty());
    const std::vector<unsigned char> raw = Q3dFixture::Content(FullScene());
    EXPECT_FALSE(s.ReadBlock(raw.data(), raw.size())) << "content that is not a compressed block";
    // Half of the packed file keeps the block header but loses the rest of its stream.
    std::vector<unsigned char> cut(file.begin(), file.begin() + file.size() / 2);
    EXPECT_FALSE(s.ReadBlock(cut.data(), cut.size())) << "a block cut short";
}

// A block is judged as a whole: a damaged stream fails as such whatever its records hold, and
// a header that claims more unpacked bytes than the stream holds reads the bytes there are.
TEST(Q3dFormat, CompressedBlocksAreJudgedAsAWhole)
{
    // Large enough that records cross the pieces the block unpacks in.
    Q3D::SceneData large = FullScene();
    // With 3001 vertices of 152 bytes and 70001 four-byte indices, the records come to over
    // 736,000 bytes.
    large.geoms[0].vertices.resize(3001);
    for (size_t i = 0; i < large.geoms[0].vertices.size(); ++i)
        large.geoms[0].vertices[i].position[0] = float(i);
    large.geoms[0].indices.assign(70001, 5u);
    bool ok = false;
    const Q3D::SceneData read = Read(Q3dFixture::Content(large), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(read.geoms[0].vertices.size(), 3001u);
    EXPECT_FLOAT_EQ(read.geoms[0].vertices[3000].position[0], 3000.0f);

    std::vector<unsigned char> tooMany = Q3dFixture::Content(large);
    // Offset 28 holds the mesh count. The data left cannot hold 1000 meshes, so both routes must
    // fail with the same text.
    PutLe32(tooMany, 28, 1000); // meshes
    Read(tooMany, &ok);
    EXPECT_FALSE(ok);

    const std::string damaged = "its compressed block does not unpack (damaged or cut short)";
    const std::vector<unsigned char> good = Q3dFixture::Pack(Q3dFixture::Content(large));
    const std::vector<unsigned char> bad = Q3dFixture::Pack(tooMany);
    // The block header holds the packed size at byte 4 and the unpacked size at byte 8, both
    // little-endian.
    const auto unpackedSize = [](const std::vector<unsigned char>& block) {
        return unsigned(block[8]) | unsigned(block[9]) << 8 | unsigned(block[10]) << 16 | unsigned(block[11]) << 24;
    };
    const struct {
        const char* what;
        std::vector<unsigned char> block;
        size_t offset;   // a 32-bit field to set, or SIZE_MAX
        unsigned value;
        bool flipLast;   // the last byte (the stream's checksum) changed
        bool reads;
    } cases[] = {
        {"the checksum", good, SIZE_MAX, 0, true, false},
        {"the checksum, with a count past the data", bad, SIZE_MAX, 0, true, false},
        {"a larger unpacked size", good, 8, unpackedSize(good) + 1000, false, true},
        {"a smaller unpacked size", good, 8, unpackedSize(good) - 1, false, false},
        {"an unpacked size beyond a block's", good, 8, 0xFFFFFFFF, false, false},
        {"a packed size beyond the block", good, 4, unsigned(good.size()), false, false},
        {"a block cut inside its stream", std::vector<unsigned char>(good.begin(), good.end() - 200), SIZE_MAX, 0, false, false},
    };
    // Each case patches its own copy of the block. In the second case, a damaged checksum is
    // reported as damage even though the block's mesh count would also fail. In the third, a
    // larger claimed size still gives the 70001 indices actually present.
    for (const auto& c : cases) {
        std::vector<unsigned char> block = c.block;
        if (c.offset != SIZE_MAX)
            PutLe32(block, c.offset, c.value);
        if (c.flipLast)
            block.back() ^= 0x5A;
        Q3D::SceneData s;
        EXPECT_EQ(s.ReadBlock(block.data(), block.size()), c.reads) << c.what;
        if (c.reads) {
            EXPECT_EQ(s.geoms[0].indices.size(), 70001u) << c.what;
        } else {
            // A rejected block gives exactly this failure text and leaves no records in the scene.
            EXPECT_EQ(s.failure, damaged) << c.what;
            EXPECT_TRUE(s.geoms.empty() && s.textures.empty()) << c.what;
        }
    }
}

// Counts that the remaining data cannot hold are refused before anything is allocated.
TEST(Q3dFormat, CountsLargerThanTheDataAreRefused)
{
    // Each header count, and then each count inside a record, is set too large in turn. Every read
    // must fail with a text naming the chunk, which shows each count is checked against the bytes
    // that remain.
    const Q3D::SceneData base = FullScene();
    const std::vector<unsigned char> good = Q3dFixture::Content(base);
    // Header offsets of the counts, and the chunk the failure names.
    const struct {
        const char* what;
        size_t offset;
        unsigned value;
        const char* failure;
    } header[] = {
        {"textures", 12, 0xFFFFFFFF, "the texture chunk (4294967295 records announced by the header)"},
        {"keyframes", 16, 0x10000000, "the keyframe chunk (268435456 records"},
        {"shaders", 20, 1000, "the shader chunk (1000 records"},
        {"geometries", 24, 0x7FFFFFFF, "the geometry chunk (2147483647 records"},
        {"meshes", 28, 100, "the mesh chunk (100 records"},
        {"lights", 32, 1000000, "the light chunk (1000000 records"},
        {"cameras", 36, 50, "the camera chunk (50 records"},
        {"helpers", 40, 0x80000000, "the helper chunk (2147483648 records"},
        {"bones", 44, 1000, "the bone chunk (1000 records"},
        {"data blocks", 48, 0xFFFFFFFF, "the data block chunk (4294967295 records"},
    };
    for (const auto& c : header) {
        std::vector<unsigned char> bad = good;
        PutLe32(bad, c.offset, c.value);
        bool ok = true;
        const Q3D::SceneData s = Read(bad, &ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_TRUE(s.meshes.empty() && s.textures.empty()) << c.what;
        // rfind from position 0 returns 0 only when failure starts with the expected text, so this
        // is a prefix test, and only the texture row gives the whole tail.
        EXPECT_EQ(s.failure.rfind(c.failure, 0), 0u) << c.what << ": " << s.failure;
    }

    // Counts inside records: each names its record's field.
    const size_t dataBlock = Q3D::HeaderSize;
    // FullScene's contents fix these offsets. The data block is at 60. The keyframe comes after
    // its 12-byte record, its 3 data bytes and one 516-byte texture, at 591. The shader follows
    // the keyframe and its two keys, at 751. The geometry follows the shader and its one texture
    // info, at 1295. Its extension follows one fragment and one bone id, at 1383.
    const size_t keyframe = dataBlock + Q3D::DataBlockSize + 3 + Q3D::TextureSize;
    const size_t shader = keyframe + Q3D::KeyframeSize + 2 * Q3D::KeySize;
    const size_t geomRecord = shader + Q3D::ShaderSize + Q3D::TextureInfoSize;
    const size_t extension = geomRecord + Q3D::GeomSize + Q3D::FragmentSize + 4;
    const struct {
        const char* what;
        size_t offset;
        unsigned value;
        const char* chunk;
    } inner[] = {
        {"data block size", dataBlock + 4, 0xFFFFFFF0, "data block"},
        {"keys", keyframe + 16, 0x40000000, "keyframe"},
        {"texture infos", shader + 440, 0xFFFFFFFF, "shader"},
        {"fragments", geomRecord + 4, 0x20000000, "geometry"},
        {"bone ids", geomRecord + 16, 0xFFFFFFFF, "geometry"},
        {"extensions", geomRecord + 24, 0x10000000, "geometry"},
        {"vertices", geomRecord + 32, 100000, "geometry"},
        {"indices", geomRecord + 40, 0xFFFFFFFF, "geometry"},
        {"extension items", extension + 4, 0xFFFFFFFF, "geometry"},
    };
    // For counts inside records only the chunk name is checked, not the text after the opening
    // parenthesis.
    for (const auto& c : inner) {
        std::vector<unsigned char> bad = good;
        PutLe32(bad, c.offset, c.value);
        bool ok = true;
        const Q3D::SceneData s = Read(bad, &ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(s.failure.rfind(std::string("the ") + c.chunk + " chunk (", 0), 0u) << c.what << ": " << s.failure;
    }
    // The offsets above are right: the unchanged content reads.
    bool ok = false;
    Read(good, &ok);
    EXPECT_TRUE(ok);
}

// The data may end inside the last record of an array: its missing fields keep their defaults.
TEST(Q3dFormat, DataEndingInsideARecordLeavesDefaults)
{
    Q3D::SceneData one;
    Q3D::Camera camera;
    camera.node.id = 9;
    camera.fov.value = 2.0f;
    one.cameras.push_back(camera);
    std::vector<unsigned char> content = Q3dFixture::Content(one);
    // That keeps 212 bytes: the camera's node header and the fov channel's keyframe id, but not
    // its value.
    content.resize(Q3D::HeaderSize + Q3D::NodeHeaderSize + 4); // ends inside the fov channel

    bool ok = false;
    const Q3D::SceneData s = Read(content, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(s.cameras.size(), 1u);
    EXPECT_EQ(s.cameras[0].node.id, 9u);
    // fov falls back to 0.66, and the far plane, which is wholly missing, falls back to 1024.
    EXPECT_FLOAT_EQ(s.cameras[0].fov.value, 0.66f);
    EXPECT_FLOAT_EQ(s.cameras[0].farPlane.value, 1024.0f);

    // Fog and ambient flags with no data behind them give the default records.
    Q3D::SceneData flags;
    flags.hasFog = true;
    flags.hasAmbient = true;
    // Both flags are in the header, so cutting the content to HeaderSize drops the fog and ambient
    // records but keeps the flags.
    std::vector<unsigned char> header = Q3dFixture::Content(flags);
    header.resize(Q3D::HeaderSize);
    const Q3D::SceneData f = Read(header, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(f.hasFog);
    EXPECT_FLOAT_EQ(f.fog.farDistance.value, 128.0f);
    EXPECT_FLOAT_EQ(f.ambient.intensity.value, 0.25f);
    EXPECT_FLOAT_EQ(f.ambient.color.value[0], 1.0f);

    // A header cut short: the counts that are missing stay 0.
    const Q3D::SceneData shortHeader = Read(std::vector<unsigned char>(header.begin(), header.begin() + 10), &ok);
    // Ten bytes end before the first count at offset 12, so the reader finds no records and still
    // succeeds.
    EXPECT_TRUE(ok);
    EXPECT_TRUE(shortHeader.meshes.empty());
}

TEST(Q3dFormat, NameFieldsAlwaysEndWithNul)
{
    Q3D::SceneData one;
    one.textures.push_back({});
    one.shaders.push_back({});
    std::vector<unsigned char> content = Q3dFixture::Content(one);
    // The texture's file name, which follows its 4-byte id, is filled across its whole NameSize
    // with no NUL. The shader record follows the texture directly because nothing else is written.
    std::fill(content.begin() + Q3D::HeaderSize + 4, content.begin() + Q3D::HeaderSize + 4 + Q3D::NameSize, 'a');
    const size_t shaderName = Q3D::HeaderSize + Q3D::TextureSize + 4;
    std::fill(content.begin() + shaderName, content.begin() + shaderName + Q3D::NameSize, 'b');

    bool ok = false;
    const Q3D::SceneData s = Read(content, &ok);
    ASSERT_TRUE(ok);
    // The reader keeps NameSize - 1 characters, so the last byte of the field holds the NUL.
    EXPECT_EQ(std::strlen(s.textures[0].fileName), Q3D::NameSize - 1);
    EXPECT_EQ(std::strlen(s.shaders[0].name), Q3D::NameSize - 1);
}

TEST(Q3dFormat, SubArraysFollowTheirRecordInOrder)
{
    Q3D::SceneData s;
    // A data block of size 0 is followed directly by the next one.
    s.dataBlocks = {{1, {}}, {2, {9, 9}}};
    // A geometry with no fragments, bone ids or extensions: indices, then vertices.
    Q3D::Geom g;
    g.id = 3;
    g.indices = {2, 1, 0};
    g.vertices.resize(3);
    g.vertices[2].position[1] = 7.0f;
    s.geoms.push_back(g);
    Q3D::Mesh m;
    m.node.id = 1;
    m.geomId = 3;
    s.meshes.push_back(m);

    bool ok = false;
    const Q3D::SceneData r = Read(Q3dFixture::Content(s), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(r.dataBlocks.size(), 2u);
    // If the empty block took up any bytes, the second block's id and size would be read from the
    // wrong place.
    EXPECT_TRUE(r.dataBlocks[0].data.empty());
    EXPECT_EQ(r.dataBlocks[1].id, 2u);
    EXPECT_EQ(r.dataBlocks[1].data.size(), 2u);
    ASSERT_EQ(r.geoms.size(), 1u);
    EXPECT_EQ(r.geoms[0].indices, (std::vector<unsigned>{2, 1, 0}));
    EXPECT_FLOAT_EQ(r.geoms[0].vertices[2].position[1], 7.0f);
    EXPECT_EQ(r.meshes[0].geomId, 3u);
}

TEST(Q3dFormat, LookUpsReturnTheFirstMatchInFileOrder)
{
    Q3D::SceneData s;
    Q3D::Keyframe first, second;
    // The two keyframes share id 0 and differ only in postBehavior, which shows which one a
    // look-up returns.
    first.id = second.id = 0;
    first.postBehavior = 4;
    second.postBehavior = 5;
    s.keyframes = {first, second};
    Q3D::Mesh mesh;
    mesh.node.id = 8;
    Q3D::Light light;
    // The mesh and the light share node id 8.
    light.node.id = 8;
    Q3D::Bone bone;
    bone.node.id = 9;
    s.meshes.push_back(mesh);
    s.lights.push_back(light);
    s.bones.push_back(bone);

    bool ok = false;
    const Q3D::SceneData r = Read(Q3dFixture::Content(s), &ok);
    ASSERT_TRUE(ok);
    ASSERT_NE(r.FindKeyframe(0), nullptr) << "0 is an id like any other";
    EXPECT_EQ(r.FindKeyframe(0)->postBehavior, 4u);
    EXPECT_EQ(r.FindKeyframe(1), nullptr);
    // FindNode returns the mesh, not the light, and its pointer points into r.meshes itself.
    EXPECT_EQ(r.FindNode(8).kind, Q3D::NodeKind_Mesh);
    EXPECT_EQ(r.FindNode(8).node, &r.meshes[0].node);
    EXPECT_EQ(r.FindNode(9).kind, Q3D::NodeKind_Bone);
    EXPECT_EQ(r.FindNode(10).node, nullptr);
    // No geometry, shader or texture was written, so each of these look-ups finds nothing.
    EXPECT_EQ(r.FindGeom(0), nullptr);
    EXPECT_EQ(r.FindShader(0), nullptr);
    EXPECT_EQ(r.FindTexture(0), nullptr);
}

TEST(Q3dFormat, CodeTablesGiveEffectStateNames)
{
    // Several codes share a name, and 15 gives the same name as 0, so a name alone does not
    // identify its code.
    EXPECT_STREQ(Q3D::BlendOpName(4), "RevSubtract");
    EXPECT_STREQ(Q3D::BlendOpName(5), "Add");
    EXPECT_STREQ(Q3D::BlendFactorName(0), "One");
    EXPECT_STREQ(Q3D::BlendFactorName(14), "InvBlendFactor");
    EXPECT_STREQ(Q3D::BlendFactorName(15), "One");
    EXPECT_STREQ(Q3D::TextureOpName(11), "BLENDTEXTUREALPHA");
    EXPECT_STREQ(Q3D::TextureOpName(13), "BLENDTEXTUREALPHA");
    EXPECT_STREQ(Q3D::TextureOpName(25), "DISABLE");
    EXPECT_STREQ(Q3D::TextureOpName(26), "SELECTARG1");
    EXPECT_STREQ(Q3D::TextureArgName(1), "CURRENT");
    EXPECT_STREQ(Q3D::TextureArgName(2), "DIFFUSE");
    EXPECT_STREQ(Q3D::TextureArgName(32), "TEXTURE");
    EXPECT_STREQ(Q3D::TextureArgName(33), "DIFFUSE") << "combinations are not decoded";
    EXPECT_STREQ(Q3D::TextureArgName(256), "COMPLEMENT");
}

// Q3D scene files: the records of the engine's own binary scene format and their reader.
//
// A Q3D file is one compressed block (core/base/Compression.h). Unpacked, it holds little-endian
// records back to back without padding: the 60-byte header, then the data blocks, textures,
// keyframes (each with its keys), shaders (each with its texture stages), geometries (each with
// fragments, bone ids, extensions with their items, indices and vertices), meshes, lights,
// cameras, helpers, bones, and an optional fog and ambient light. Integers are 32 bits, floats
// IEEE singles, names fixed-size byte arrays holding a NUL-terminated text. Records that the
// writer dumped from memory carry 4-byte pointer slots whose content means nothing here.
//
// The reader takes each record field by field at its file offset into the structures below; a
// field that the data ends before keeps the default given by the format. Counts are checked
// against the bytes that remain before anything is allocated.
#pragma once

#include "core/base/ImportBlocks.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Kestrivane::Q3D {

// Sizes of the records in the file, in bytes.
constexpr unsigned HeaderSize = 60;
constexpr unsigned DataBlockSize = 12;
constexpr unsigned TextureSize = 516;
constexpr unsigned KeyframeSize = 24;
constexpr unsigned KeySize = 68;
constexpr unsigned NodeHeaderSize = 148;
constexpr unsigned HelperSize = 148;
constexpr unsigned MeshSize = 156;
constexpr unsigned BoneSize = 236;
constexpr unsigned CameraSize = 188;
constexpr unsigned LightSize = 328;
constexpr unsigned FogSize = 68;
constexpr unsigned AmbientLightSize = 40;
constexpr unsigned ShaderSize = 500;
constexpr unsigned TextureInfoSize = 44;
constexpr unsigned GeomSize = 56;
constexpr unsigned FragmentSize = 28;
constexpr unsigned GeomExtensionSize = 20;
constexpr unsigned GeomExtensionItemSize = 28;
constexpr unsigned VertexSize = 152;

// Fixed name fields: 256 bytes in the file; the text always ends with a NUL here, even when the
// file's bytes do not.
constexpr unsigned NameSize = 256;

// Kinds of node records, as written in a node header's first field.
enum NodeKind : unsigned {
    NodeKind_Mesh = 0,
    NodeKind_Helper = 1,
    NodeKind_Light = 2,
    NodeKind_Camera = 3,
    NodeKind_Bone = 4,
};

// Texture roles 1 to 9: the order of a shader's stages; roles 1 to 8 select a vertex's
// texture-coordinate pair, role 9 has none.
enum TextureType : unsigned {
    TextureType_First = 1,
    TextureType_Last = 9,
};
constexpr unsigned TexCoordRoles = 8;

// Channels: an animated quantity stores all its keyframe ids, then all its static values. A
// channel is animated when its id is the id of some keyframe record of the file (no id is
// reserved for "none").
struct FloatChannel {
    unsigned keyframeId = 0;
    float value = 0.0f;
};
struct VectorChannel {
    unsigned keyframeId[3] = {};
    float value[3] = {};
};
struct ColorChannel {
    unsigned keyframeId[4] = {};
    float value[4] = {}; // red, green, blue, alpha
};

struct Header {
    char magic[4] = {'Q', 'X', 'R', ' '};
    unsigned version = 1;
    unsigned textureCount = 0;
    unsigned keyframeCount = 0;
    unsigned shaderCount = 0;
    unsigned geomCount = 0;
    unsigned meshCount = 0;
    unsigned lightCount = 0;
    unsigned cameraCount = 0;
    unsigned helperCount = 0;
    unsigned boneCount = 0;
    unsigned dataBlockCount = 0;
    unsigned hasFog = 0;     // non-zero: one fog record at the end
    unsigned hasAmbient = 0; // non-zero: one ambient record after the fog
};

struct DataBlock {
    unsigned id = 0;
    std::vector<unsigned char> data; // the block's size field gives its length
};

struct Texture {
    unsigned id = 0;
    char fileName[NameSize] = {}; // the image the importer loads
};

// One key of a curve. The interpolation applies to the segment that ends at this key.
struct Key {
    float time = 0.0f; // seconds
    unsigned interpolation = 0; // Interpolation: 0 TCB, 1 Hermite, 2 Bezier, 3 linear, 4 step, 5 Bezier 2
    float value = 0.0f;
    float tension = 0.0f;
    float continuity = 0.0f;
    float bias = 0.0f;
    float inTangent = 0.0f;
    float outTangent = 0.0f;
    float inHandleValue = 0.0f;
    float outHandleValue = 0.0f;
    float inHandleTime = 0.0f;
    float outHandleTime = 0.0f;
};

// One animation curve; keys in file order (not sorted).
struct Keyframe {
    unsigned id = 0;
    unsigned postBehavior = 1; // KeyframeBehavior after the last key
    unsigned preBehavior = 1;  // before the first key
    std::vector<Key> keys;
};

// The first 148 bytes of every node record.
struct NodeHeader {
    unsigned kind = 0; // the array that holds the record gives the kind; this is the file's field
    unsigned id = 0;
    unsigned parentId = 0; // no parent when no node has this id
    unsigned targetId = 0; // no target when no node has this id
    VectorChannel position;
    VectorChannel rotation; // radians
    VectorChannel scale{{0, 0, 0}, {1.0f, 1.0f, 1.0f}};
    float pivotPosition[3] = {};
    float pivotRotation[3] = {}; // radians
};

inline NodeHeader NodeOfKind(NodeKind kind)
{
    NodeHeader node;
    node.kind = kind;
    return node;
}

struct Helper {
    NodeHeader node = NodeOfKind(NodeKind_Helper);
};

struct Mesh {
    NodeHeader node = NodeOfKind(NodeKind_Mesh);
    unsigned geomId = 0;
};

struct Bone {
    NodeHeader node = NodeOfKind(NodeKind_Bone);
    float restMatrix[16] = {}; // row-major 4 x 4, the layout of D3DXMATRIX
};

struct Camera {
    NodeHeader node = NodeOfKind(NodeKind_Camera);
    FloatChannel fov{0, 0.66f}; // radians
    FloatChannel aspect{0, 1.33f}; // the three further channels are not used by the importer
    FloatChannel nearPlane{0, 1.0f};
    FloatChannel farPlane{0, 1024.0f};
};

enum LightKind : unsigned {
    LightKind_Point = 0,
    LightKind_Spot = 2, // any other value: directional
};

struct Light {
    NodeHeader node = NodeOfKind(NodeKind_Light);
    unsigned lightKind = 1;
    FloatChannel ambientIntensity{0, 1.0f};
    ColorChannel ambientColor;
    FloatChannel diffuseIntensity{0, 1.0f};
    ColorChannel diffuseColor;
    FloatChannel specularIntensity{0, 1.0f};
    ColorChannel specularColor;
    FloatChannel attenuation[3] = {{0, 1.0f}, {0, 0.0f}, {0, 0.0f}};
    FloatChannel falloff{0, 1.0f};
    FloatChannel innerCone;  // radians
    FloatChannel outerCone;  // radians
    FloatChannel range{0, 1024.0f};
};

struct Fog {
    FloatChannel farDistance{0, 128.0f};
    FloatChannel nearDistance{0, 1.0f};
    FloatChannel intensity{0, 1.0f};
    ColorChannel color;
};

struct AmbientLight {
    FloatChannel intensity{0, 0.25f};
    ColorChannel color{{}, {1.0f, 1.0f, 1.0f, 1.0f}};
};

// One texture stage of a shader. Operation and argument codes are the file's own (see
// BlendOpName and the other tables below), not Direct3D's numbers.
struct TextureInfo {
    unsigned textureId = 0;
    unsigned textureType = 0; // TextureType, 1 to 9
    unsigned colorOp = 25;
    unsigned colorArg1 = 32;
    unsigned colorArg2 = 1;
    unsigned alphaOp = 25;
    unsigned alphaArg1 = 32;
    unsigned alphaArg2 = 1;
    unsigned texCoordIndex = 0; // 0 to 7, or 8 for camera-space normals
    unsigned transformCount = 4; // 0 one coordinate, 1 two, 2 three, 3 four, 4 transform off
    unsigned environmentTransform = 0; // 1 = transform by the environment matrix
};

enum ShaderPass : unsigned {
    ShaderPass_Solid = 0,
    ShaderPass_Transparent = 1,
    ShaderPass_Reflective = 2,
};

struct Shader {
    unsigned id = 0;
    char name[NameSize] = {};
    unsigned renderPass = 0; // ShaderPass
    ColorChannel ambient;
    FloatChannel ambientIntensity{0, 1.0f};
    ColorChannel diffuse;
    FloatChannel diffuseIntensity{0, 1.0f};
    ColorChannel specular;
    FloatChannel specularIntensity{0, 1.0f};
    FloatChannel specularPower;
    ColorChannel emissive;
    FloatChannel emissiveIntensity{0, 1.0f};
    FloatChannel reflection;
    unsigned cullMode = 1;  // 0 none, 1 counter-clockwise, 2 clockwise
    unsigned shadeMode = 0; // 0 Gouraud, 1 flat
    unsigned alphaBlend = 0;
    unsigned blendOp = 0;
    unsigned srcBlend = 4;
    unsigned destBlend = 5;
    std::vector<TextureInfo> textures;
};

// One draw range of a geometry, drawn as a triangle list.
struct Fragment {
    unsigned shaderId = 0;
    unsigned baseVertex = 0;
    unsigned minIndex = 0;
    unsigned vertexCount = 0;
    unsigned startIndex = 0;
    unsigned primitiveCount = 0;
};

// Extension records are read and not used.
struct GeomExtension {
    unsigned itemCount = 0;
};

struct Vertex {
    float position[3] = {};
    float normal[3] = {};
    float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float texCoord[TexCoordRoles][2] = {}; // indexed by role - 1
    int boneIndex[4] = {-1, -1, -1, -1}; // positions in the geometry's bone-id list
    float boneWeight[4] = {};
};

struct Geom {
    unsigned id = 0;
    unsigned castsShadow = 0;
    std::vector<Fragment> fragments;
    std::vector<unsigned> boneIds; // node ids of bone records
    std::vector<GeomExtension> extensions;
    std::vector<unsigned> indices; // three per triangle
    // Large (136 bytes a vertex): an import block, which a freed scene leaves for the next.
    std::vector<Vertex, Core::ImportBlockAllocator<Vertex>> vertices;
};

// A node record found by id, with the array it stands in.
struct NodeRef {
    NodeKind kind = NodeKind_Mesh;
    const NodeHeader* node = nullptr;
};

class SceneData {
public:
    // Reads the file through File (so a member of the installed archive is found too). False
    // when it cannot be opened, is not a compressed block, or announces more records than its
    // data can hold; the structure is then empty.
    bool Read(const char* fileName);
    // The same over a compressed block in memory.
    bool ReadBlock(const void* block, size_t size);
    // The same over unpacked content in memory.
    bool ReadContent(const unsigned char* data, size_t size);
    void Clear();

    // First match in file order, or null. Nodes are searched among meshes, then lights,
    // cameras, helpers and bones.
    NodeRef FindNode(unsigned id) const;
    const Texture* FindTexture(unsigned id) const;
    const Keyframe* FindKeyframe(unsigned id) const;
    const Shader* FindShader(unsigned id) const;
    const Geom* FindGeom(unsigned id) const;

    Header header;
    std::vector<Texture> textures;
    std::vector<Keyframe> keyframes;
    std::vector<Shader> shaders;
    std::vector<Geom> geoms;
    std::vector<Mesh> meshes;
    std::vector<Light> lights;
    std::vector<Camera> cameras;
    std::vector<Helper> helpers;
    std::vector<Bone> bones;
    std::vector<DataBlock> dataBlocks;
    bool hasFog = false;
    Fog fog;
    bool hasAmbient = false;
    AmbientLight ambient;
    // Why the last Read failed, in words naming the part of the file ("" after a success).
    std::string failure;
};

// Effect-state names of the shader records' codes. Unknown codes give the fallback the format
// names: "Add", "One", "SELECTARG1", "DIFFUSE".
const char* BlendOpName(unsigned code);
const char* BlendFactorName(unsigned code);
const char* TextureOpName(unsigned code);
const char* TextureArgName(unsigned code);

} // namespace Kestrivane::Q3D

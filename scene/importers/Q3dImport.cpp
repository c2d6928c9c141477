/*
 * Turns a parsed Q3D scene (Q3D::SceneData) into engine objects: Open reads the file into mpData,
 * and Convert builds a new Scene from it. Every node is named by its id in decimal, and later
 * steps find nodes only by that name: parents and targets are linked once all nodes exist, and
 * skeletons look up their bones. Geometries are converted when a mesh first names them and shared
 * through mGeoms, which lives only for one Convert. Shaders come from a .shader file beside the
 * scene or from effect text generated out of the record, and their textures are loaded by file
 * name. A channel whose id names a keyframe record gets a new curve; any other channel gets its
 * static value.
 */
#include "scene/importers/Q3dImport.h"

#include "core/base/Log.h"
#include "core/device/TextureManager.h"
#include "platform/gpu/D3dxMesh.h"
#include "scene/AmbientLight.h"
#include "scene/Bone.h"
#include "scene/Camera.h"
#include "scene/DeviceColor.h"
#include "scene/Fog.h"
#include "scene/Geom.h"
#include "scene/GeomFragment.h"
#include "scene/Helper.h"
#include "scene/Light.h"
#include "scene/Mesh.h"
#include "scene/Scene.h"
#include "scene/Shader.h"
#include "scene/Skeleton.h"
#include "scene/importers/DebugTrace.h"
#include "scene/importers/EffectText.h"
#include "scene/importers/HierarchyDepth.h"
#include "scene/importers/ImportPath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace Kestrivane::Vaskelorn {

namespace {

constexpr unsigned BaseFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE; // 0x52
// Byte offset of the first texture-coordinate pair in a vertex: 12 bytes of position, 12 of normal
// and 4 of colour make 28, the offsets ConvertGeom writes to.
constexpr unsigned TexCoordBase = 28; // position, normal, colour
// With at most this many vertices every index is below 65535 and fits in 16 bits; ConvertGeom asks
// for 32-bit indices above it.
constexpr unsigned Max16BitVertices = 65535;

// Every name lookup goes through here, so all names match. The id is printed as a signed int, so
// an id of 4294967295 becomes "-1".
std::string IdName(unsigned id)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(id));
    return text;
}

} // namespace

Q3DImport::~Q3DImport()
{
    Close();
}

// Any earlier data and scene pointer are dropped first. mFileName is kept because
// GetShaderFilename and GetTextureFilename look for files beside the scene.
bool Q3DImport::Open(const char* fileName)
{
    Close();
    // A null name is read as the empty name.
    mFileName = fileName ? fileName : "";
    mpData = std::make_unique<Q3D::SceneData>();
    if (!mpData->Read(mFileName))
        return false;
    DebugTrace("Q3D - Opened scene\n");
    return true;
}

// mpScene is only forgotten, not released: a finished scene belongs to whoever Convert returned it
// to.
void Q3DImport::Close()
{
    mGeoms.clear();
    mpData.reset();
    mpScene = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Texture roles

unsigned Q3DImport::TextureExist(const Q3D::Shader& shader, unsigned type)
{
    // Returns 1 or 0 so callers can add it up as a count; several stages with the same role count
    // once.
    for (const Q3D::TextureInfo& info : shader.textures)
        if (info.textureType == type)
            return 1;
    return 0;
}

unsigned Q3DImport::GetNumTextureStages(const Q3D::Shader& shader)
{
    unsigned count = 0;
    for (unsigned t = Q3D::TextureType_First; t <= Q3D::TextureType_Last; ++t)
        count += TextureExist(shader, t);
    return count;
}

// A role's stage is the number of distinct lower roles the shader has. Example: roles 1, 3 and 5
// give role 5 stage 2. The role itself is not checked for presence, and a type outside 1 to 9
// gives 0.
unsigned Q3DImport::GetTexStage(const Q3D::Shader& shader, unsigned type)
{
    if (type < Q3D::TextureType_First || type > Q3D::TextureType_Last)
        return 0;
    unsigned stage = 0;
    for (unsigned t = Q3D::TextureType_First; t < type; ++t)
        stage += TextureExist(shader, t);
    return stage;
}

// Role 9 carries no coordinates, so it gives 0 here like an out-of-range type.
unsigned Q3DImport::GetTexCoordIndex(const Q3D::Shader& shader, unsigned type)
{
    if (type < Q3D::TextureType_First || type > Q3D::TexCoordRoles)
        return 0;
    return GetTexStage(shader, type);
}

// Each lower role present moves the pair by 8 bytes. Example: roles 2 and 5 place role 2 at 28 and
// role 5 at 36.
unsigned Q3DImport::GetTexCoordOffset(const Q3D::Shader& shader, unsigned type)
{
    if (type < Q3D::TextureType_First || type > Q3D::TexCoordRoles)
        return 0;
    return TexCoordBase + 8 * GetTexStage(shader, type);
}

// One coordinate set per distinct role 1 to 8. In Direct3D, D3DFVF_TEXn equals n times
// D3DFVF_TEX1, so multiplying gives the format's texture count field.
unsigned Q3DImport::GetTextureFvf(const Q3D::Shader& shader)
{
    unsigned count = 0;
    for (unsigned t = Q3D::TextureType_First; t <= Q3D::TexCoordRoles; ++t)
        count += TextureExist(shader, t);
    return count * D3DFVF_TEX1;
}

// Codes 0 to 8 pass unchanged (8 is camera-space normals in GenerateEffectText); any larger code
// becomes 0.
unsigned Q3DImport::GetQ3DTexCoordIndex(const Q3D::TextureInfo& info)
{
    return info.texCoordIndex <= 8 ? info.texCoordIndex : 0;
}

std::string Q3DImport::GetShaderFilename(const char* name) const
{
    return ImportPath::Split(mFileName).Beside(std::string(name ? name : "") + ".shader");
}

// Keeps only the base name and extension of the stored path and places them beside the scene file;
// ConvertShader uses this as the second attempt.
std::string Q3DImport::GetTextureFilename(const char* path) const
{
    ImportPath file = ImportPath::Split(path);
    return ImportPath::Split(mFileName).Beside(file.base + file.extension);
}

// ---------------------------------------------------------------------------------------------
// Channels

template <typename T, unsigned N>
void Q3DImport::SetChannel(Core::Envelope<T, N>* envelope, unsigned component, unsigned keyframeId, float value) const
{
    // When keyframeId names a keyframe record, the component is animated by a new curve; otherwise
    // it takes the static value. No id means "none", so with a keyframe record of id 0, every
    // channel left at id 0 is animated by it. Two channels naming one keyframe each get their own
    // copy.
    if (const Q3D::Keyframe* record = mpData->FindKeyframe(keyframeId))
        envelope->SetChannel(component, ConvertKeyframe(*record));
    else
        envelope->SetComponent(component, value);
}

template <typename T>
void Q3DImport::SetFloat(Core::Envelope<T, 1>* envelope, const Q3D::FloatChannel& channel) const
{
    SetChannel(envelope, 0, channel.keyframeId, channel.value);
}

template <typename T>
void Q3DImport::SetVector(Core::Envelope<T, 3>* envelope, const Q3D::VectorChannel& channel) const
{
    // Component i takes keyframeId[i] and value[i]; each component is animated or static on its
    // own.
    for (unsigned i = 0; i < 3; ++i)
        SetChannel(envelope, i, channel.keyframeId[i], channel.value[i]);
}

template <typename T>
void Q3DImport::SetColor(Core::Envelope<T, 4>* envelope, const Q3D::ColorChannel& channel) const
{
    for (unsigned i = 0; i < 4; ++i)
        SetChannel(envelope, i, channel.keyframeId[i], channel.value[i]);
}

// Builds a new curve on each call. Keys are appended in file order and are not sorted here.
Core::Keyframe* Q3DImport::ConvertKeyframe(const Q3D::Keyframe& record) const
{
    DebugTrace("Q3D - Converting keyframe\n");
    // Behaviour and interpolation codes go through as the file gives them, as in the LightWave
    // import; the curve has its own rule for a code it does not know.
    auto* curve = new Core::Keyframe;
    curve->SetPostBehavior(static_cast<Core::KeyframeBehavior>(record.postBehavior));
    curve->SetPreBehavior(static_cast<Core::KeyframeBehavior>(record.preBehavior));
    for (const Q3D::Key& in : record.keys) {
        Core::KeyframeKey* key = curve->CreateKey();
        key->SetTime(in.time);
        key->SetChannel(in.value);
        key->SetInterpolation(static_cast<Core::Interpolation>(in.interpolation));
        key->SetTension(in.tension);
        key->SetContinuity(in.continuity);
        key->SetBias(in.bias);
        key->SetIncomingTangent(in.inTangent);
        key->SetOutgoingTangent(in.outTangent);
        key->SetIncomingTime(in.inHandleTime);
        key->SetIncomingValue(in.inHandleValue);
        key->SetOutgoingTime(in.outHandleTime);
        key->SetOutgoingValue(in.outHandleValue);
        curve->AddKey(key);
    }
    return curve;
}

// ---------------------------------------------------------------------------------------------
// Scene

Scene* Q3DImport::Convert(unsigned filter, unsigned mipLevels, unsigned mipFilter, bool highQuality, bool,
                          float maxRotationDifference)
{
    // The options are stored before the data check because ConvertShader uses the texture options
    // and RepairRotation uses the rotation threshold during the conversion.
    mFilter = filter;
    mMipLevels = mipLevels;
    mMipFilter = mipFilter;
    mHighQuality = highQuality;
    mMaxRotationDifference = maxRotationDifference;
    // Without a successful Open there is nothing to convert.
    if (!mpData)
        return nullptr;
    DebugTrace("Q3D - Converting scene\n");
    // Geometries from an earlier Convert belong to a scene that was already returned, so they must
    // never be shared into this one.
    mGeoms.clear();
    mpScene = new Scene;

    // Each new node is handed to the scene, and the creating reference is released right after.
    auto add = [this](Node* node) {
        mpScene->AddNode(node);
        node->Release();
    };
    for (const Q3D::Camera& record : mpData->cameras)
        add(ConvertCamera(record));
    for (const Q3D::Helper& record : mpData->helpers)
        add(ConvertHelper(record));
    for (const Q3D::Light& record : mpData->lights)
        add(ConvertLight(record));
    // Bones are added before meshes because ConvertMesh, through ConvertSkeleton, finds bones in
    // the scene by name.
    for (const Q3D::Bone& record : mpData->bones)
        add(ConvertBone(record));
    for (const Q3D::Mesh& record : mpData->meshes)
        add(ConvertMesh(record));

    // Linking starts only after every node is in the scene, so a parent or target can sit in any
    // array and come in any order.
    for (const Q3D::Camera& record : mpData->cameras)
        LinkNode(record.node);
    for (const Q3D::Mesh& record : mpData->meshes)
        LinkNode(record.node);
    for (const Q3D::Light& record : mpData->lights)
        LinkNode(record.node);
    for (const Q3D::Helper& record : mpData->helpers)
        LinkNode(record.node);
    for (const Q3D::Bone& record : mpData->bones)
        LinkNode(record.node);
    // The depth limit and the root rebuild come after all links, so the roots reflect the final
    // parents.
    LimitHierarchyDepth(*mpScene, "Q3D", "node ");
    mpScene->RebuildRootNodes();

    if (mpData->hasFog)
        mpScene->SetFog(ConvertFog(mpData->fog));
    if (mpData->hasAmbient)
        mpScene->SetAmbientLight(ConvertAmbientLight(mpData->ambient));
    DebugTrace("Q3D - Converting done...\n");
    // The scene is handed over and the members cleared, since mGeoms points into the returned
    // scene.
    Scene* scene = mpScene;
    mpScene = nullptr;
    mGeoms.clear();
    return scene;
}

void Q3DImport::LinkNode(const Q3D::NodeHeader& record)
{
    // Records that share an id all resolve to the first node of that name.
    Node* node = mpScene->FindNode(IdName(record.id).c_str(), 255);
    if (!node)
        return;
    // A parent id that names no node record means "no parent", so it is skipped before the scene
    // is searched. A refused SetParent, logged below as a cycle, leaves the node where it was.
    if (mpData->FindNode(record.parentId).node) {
        if (Node* parent = mpScene->FindNode(IdName(record.parentId).c_str(), 255)) {
            if (!node->SetParent(parent))
                Core::Log::Output("Q3D: node %d cannot take node %d as its parent: it would be its own ancestor\n",
                                  static_cast<int>(record.id), static_cast<int>(record.parentId));
        }
    }
    // Targets follow the same rule as parents: the id must name some node record first.
    if (mpData->FindNode(record.targetId).node) {
        if (Node* target = mpScene->FindNode(IdName(record.targetId).c_str(), 255))
            node->SetTarget(target);
    }
}

// The name set here is the only key that LinkNode, FindGeom and ConvertSkeleton use later. Pivot
// position and pivot rotation take static values only.
void Q3DImport::ConvertNode(Node* node, const Q3D::NodeHeader& record)
{
    node->SetName(IdName(record.id).c_str());
    SetVector(node->GetPosition(), record.position);
    SetVector(node->GetScale(), record.scale);
    SetVector(node->GetRotation(), record.rotation);
    for (unsigned i = 0; i < 3; ++i) {
        node->GetPivotPosition()->SetComponent(i, record.pivotPosition[i]);
        node->GetPivotRotation()->SetComponent(i, record.pivotRotation[i]);
    }
}

Camera* Q3DImport::ConvertCamera(const Q3D::Camera& record)
{
    DebugTrace("Q3D - Converting camera\n");
    auto* camera = new Camera;
    ConvertNode(camera, record.node);
    SetFloat(camera->GetFieldOfView(), record.fov);
    return camera;
}

Helper* Q3DImport::ConvertHelper(const Q3D::Helper& record)
{
    auto* helper = new Helper;
    ConvertNode(helper, record.node);
    return helper;
}

Light* Q3DImport::ConvertLight(const Q3D::Light& record)
{
    auto* light = new Light;
    ConvertNode(light, record.node);
    // The format's default kind, 1, and any code other than 0 and 2 give a directional light.
    switch (record.lightKind) {
    case Q3D::LightKind_Point: light->SetLightType(LightType_Point); break;
    case Q3D::LightKind_Spot: light->SetLightType(LightType_Spot); break;
    default: light->SetLightType(LightType_Directional); break;
    }
    SetColor(light->GetAmbient(), record.ambientColor);
    SetFloat(light->GetAmbientIntensity(), record.ambientIntensity);
    SetColor(light->GetDiffuse(), record.diffuseColor);
    SetFloat(light->GetDiffuseIntensity(), record.diffuseIntensity);
    SetColor(light->GetSpecular(), record.specularColor);
    SetFloat(light->GetSpecularIntensity(), record.specularIntensity);
    for (unsigned i = 0; i < 3; ++i)
        SetFloat(light->GetAttenuation(static_cast<LightAttenuation>(i)), record.attenuation[i]);
    SetFloat(light->GetFalloff(), record.falloff);
    SetFloat(light->GetRange(), record.range);
    // The file's static attenuation is replaced; curves from the file stay and drive it.
    light->GetAttenuation(LightAttenuation_Constant)->value = 1.0f;
    light->GetAttenuation(LightAttenuation_Linear)->value = 0.0f;
    light->GetAttenuation(LightAttenuation_Quadratic)->value = 0.0f;
    SetFloat(light->GetInnerConeAngle(), record.innerCone);
    SetFloat(light->GetOuterConeAngle(), record.outerCone);
    return light;
}

// The rest matrix is copied byte for byte; the static_assert makes sure the 16 floats fill the
// D3DXMATRIX exactly.
Bone* Q3DImport::ConvertBone(const Q3D::Bone& record)
{
    auto* bone = new Bone;
    ConvertNode(bone, record.node);
    D3DXMATRIX rest;
    static_assert(sizeof(rest) == sizeof(record.restMatrix), "a rest matrix is 16 floats");
    std::memcpy(&rest, record.restMatrix, sizeof(rest));
    bone->SetRestMatrix(&rest);
    return bone;
}

// Every mesh of a geometry with bones attaches a skeleton of its own. A bone id that names no
// bone node leaves its slot empty: vertex slots that point at it, or past the list, become -1,
// and later bones keep their meaning.
void Q3DImport::ConvertSkeleton(Geom* geom, const Q3D::Geom& record)
{
    // The local reference is dropped right away. If SetSkeleton refuses, the geometry gets no
    // bones or weights from this call.
    auto* skeleton = new Skeleton;
    const bool bound = geom->SetSkeleton(skeleton);
    skeleton->Release();
    if (!bound)
        return;
    // Maps a position in boneIds to a bone index in the skeleton. Example: boneIds {5, 9, 7} where
    // 9 names no bone gives {0, -1, 1}, so a vertex slot of 2 becomes bone 1.
    std::vector<int> slotOf(record.boneIds.size(), -1);
    for (size_t b = 0; b < record.boneIds.size(); ++b) {
        // The type filter keeps a mesh or light with the same name from being taken, and the
        // static_cast relies on it.
        Node* node = mpScene->FindNode(IdName(record.boneIds[b]).c_str(), NodeType_Bone);
        if (!node)
            continue;
        slotOf[b] = int(skeleton->GetBoneCount());
        skeleton->AddBone(static_cast<Bone*>(node));
    }
    // Only vertices present in both the skeleton and the record are filled; any further skeleton
    // vertices keep what they had.
    const unsigned count = std::min(skeleton->GetVertexCount(), unsigned(record.vertices.size()));
    for (unsigned v = 0; v < count; ++v) {
        SkeletonVertex* out = skeleton->GetVertex(v);
        const Q3D::Vertex& in = record.vertices[v];
        for (unsigned k = 0; k < 4; ++k) {
            const int index = in.boneIndex[k];
            out->Bones[k] = (index >= 0 && size_t(index) < slotOf.size()) ? slotOf[size_t(index)] : -1;
            // A NaN or infinite weight becomes 0, so that bone has no influence.
            out->Weights[k] = std::isfinite(in.boneWeight[k]) ? in.boneWeight[k] : 0.0f;
        }
    }
}

Fog* Q3DImport::ConvertFog(const Q3D::Fog& record)
{
    auto* fog = new Fog;
    SetFloat(fog->GetFarDistance(), record.farDistance);
    SetFloat(fog->GetNearDistance(), record.nearDistance);
    SetFloat(fog->GetIntensity(), record.intensity);
    SetColor(fog->GetColor(), record.color);
    return fog;
}

AmbientLight* Q3DImport::ConvertAmbientLight(const Q3D::AmbientLight& record)
{
    auto* ambient = new AmbientLight;
    SetFloat(ambient->GetIntensity(), record.intensity);
    SetColor(ambient->GetColor(), record.color);
    return ambient;
}

// Mesh rotation curves become linear, and a jump of the threshold or more between neighbouring
// keys is flattened to the previous value (NaN counts as a jump).
void Q3DImport::RepairRotation(Mesh* mesh) const
{
    // Degrees to radians; a threshold of 90 gives about 1.5708.
    const float threshold = mMaxRotationDifference * 3.14159265358979f / 180.0f;
    for (unsigned c = 0; c < 3; ++c) {
        Core::Keyframe* curve = mesh->GetRotation()->GetChannel(c);
        if (!curve || curve->GetKeyCount() == 0)
            continue;
        // prev starts at the first key's own value, so the first key is never changed.
        float prev = curve->GetFirstKey()->GetChannel();
        for (unsigned k = 0; k < curve->GetKeyCount(); ++k) {
            Core::KeyframeKey* key = curve->GetKey(k);
            key->SetInterpolation(Core::Interpolation_Linear);
            float value = key->GetChannel();
            // Written as a negated less-than so that a NaN difference also counts as a jump.
            // Example, threshold 90 degrees: keys 0, 0.5, 3.0, 3.1 become 0, 0.5, 0.5, 0.5. Key 2
            // jumps by 2.5, and key 3 is then compared with the flattened 0.5.
            if (!(std::fabs(prev - value) < threshold))
                key->SetChannel(prev);
            // prev is read back after a possible replacement, so a flattened value carries on to
            // the following keys.
            prev = key->GetChannel();
        }
    }
}

Mesh* Q3DImport::ConvertMesh(const Q3D::Mesh& record)
{
    DebugTrace("Q3D - Converting mesh...\n");
    auto* mesh = new Mesh;
    ConvertNode(mesh, record.node);
    // Must run after ConvertNode, because it works on the rotation curves that SetVector created.
    RepairRotation(mesh);

    const Q3D::Geom* geomRecord = mpData->FindGeom(record.geomId);
    // A mesh whose geomId names no geometry record stays a node without geometry.
    if (!geomRecord)
        return mesh;
    // Meshes that name the same geometry id share one Geom. If ConvertGeom fails, the mesh gets no
    // geometry, no shadow flag and no skeleton.
    if (Geom* shared = FindGeom(record.geomId)) {
        mesh->SetGeom(shared);
    } else if (Geom* geom = ConvertGeom(*geomRecord)) {
        mesh->SetGeom(geom);
        geom->Release();
        geom->UpdateBoundingVolume();
    }
    if (mesh->GetGeom() && geomRecord->castsShadow)
        mesh->CastShadow(true);
    if (mesh->GetGeom() && !geomRecord->boneIds.empty())
        ConvertSkeleton(mesh->GetGeom(), *geomRecord);
    return mesh;
}

// Searches only the geometries made during this Convert. Names are decimal ids, so the
// case-insensitive compare behaves like an exact one.
Geom* Q3DImport::FindGeom(unsigned id) const
{
    const std::string name = IdName(id);
    for (Geom* geom : mGeoms)
        if (strcasecmp(geom->GetFilename(), name.c_str()) == 0)
            return geom;
    return nullptr;
}

// The ranges of the file are checked before anything is created: every index must name a vertex
// (also with its fragment's base vertex added), every fragment must lie inside the vertex and
// index arrays.
static bool CheckGeom(const Q3D::Geom& record, unsigned faceCount)
{
    // Sums are taken in 64 bits so large values cannot wrap. Example: baseVertex 4294967295 plus
    // vertexCount 2 gives 4294967297 and is rejected, where 32 bits would give 1.
    const uint64_t vertexCount = record.vertices.size();
    // Only whole triangles are checked; one or two trailing indices beyond them are ignored here
    // and in ConvertGeom.
    const uint64_t indexCount = uint64_t(faceCount) * 3;
    for (uint64_t i = 0; i < indexCount; ++i) {
        if (record.indices[i] >= vertexCount) {
            Core::Log::Output("Q3D: geometry %d: index %u names no vertex (%u vertices)\n", static_cast<int>(record.id),
                              record.indices[i], static_cast<unsigned>(vertexCount));
            return false;
        }
    }
    for (size_t f = 0; f < record.fragments.size(); ++f) {
        const Q3D::Fragment& fragment = record.fragments[f];
        bool inside = uint64_t(fragment.baseVertex) + fragment.vertexCount <= vertexCount &&
                      uint64_t(fragment.startIndex) + uint64_t(fragment.primitiveCount) * 3 <= indexCount;
        // Runs only when the range test passed, so startIndex + i stays inside the index array.
        // Each index is checked again with the fragment's base vertex added.
        for (uint64_t i = 0; inside && i < uint64_t(fragment.primitiveCount) * 3; ++i)
            inside = uint64_t(fragment.baseVertex) + record.indices[fragment.startIndex + i] < vertexCount;
        if (!inside) {
            Core::Log::Output("Q3D: geometry %d: fragment %u lies outside its vertices or indices\n",
                              static_cast<int>(record.id), static_cast<unsigned>(f));
            return false;
        }
    }
    return true;
}

Geom* Q3DImport::ConvertGeom(const Q3D::Geom& record)
{
    DebuggerOutput("Exporting Geom\n");
    // Example: 10 indices give 3 faces, and the tenth index is dropped.
    const unsigned faceCount = unsigned(record.indices.size() / 3);
    const unsigned vertexCount = unsigned(record.vertices.size());
    if (!CheckGeom(record, faceCount))
        return nullptr;

    // All fragments share one vertex layout, so it holds the largest coordinate count among the
    // fragments' shaders.
    unsigned fvf = 0;
    for (const Q3D::Fragment& fragment : record.fragments) {
        if (const Q3D::Shader* shader = mpData->FindShader(fragment.shaderId)) {
            unsigned texture = GetTextureFvf(*shader);
            if (texture > fvf)
                fvf = texture;
        }
    }
    fvf |= BaseFvf;
    const bool wide = vertexCount > Max16BitVertices;
    const unsigned options = D3DXMESH_MANAGED | (wide ? D3DXMESH_32BIT : 0);

    auto* geom = new Geom;
    geom->SetFilename(IdName(record.id).c_str());
    // The fragment count is passed so that GetFragment(f) exists for every fragment record.
    if (!geom->Create(vertexCount, faceCount, unsigned(record.fragments.size()), fvf, options)) {
        geom->Release();
        return nullptr;
    }
    unsigned char* vertices = nullptr;
    void* indices = nullptr;
    if (!geom->LockBuffers(&vertices, &indices)) {
        geom->Release();
        return nullptr;
    }

    // The stride comes from the created geometry, not from the format computed above.
    const unsigned stride = geom->GetBytesPerVertex();
    for (unsigned v = 0; v < vertexCount; ++v) {
        const Q3D::Vertex& in = record.vertices[v];
        // Position, normal and colour go at bytes 0, 12 and 24. Texture coordinates are written
        // later, per fragment, in the layout of that fragment's shader.
        unsigned char* out = vertices + size_t(v) * stride;
        std::memcpy(out, in.position, 12);
        std::memcpy(out + 12, in.normal, 12);
        uint32_t color = DeviceColor(D3DXCOLOR(in.color[0], in.color[1], in.color[2], in.color[3]));
        std::memcpy(out + 24, &color, 4);
    }
    // When not wide, CheckGeom has shown that every index is below vertexCount, which is at most
    // 65535, so the 16-bit cast keeps the value.
    for (unsigned i = 0; i < faceCount * 3; ++i) {
        if (wide)
            static_cast<uint32_t*>(indices)[i] = record.indices[i];
        else
            static_cast<uint16_t*>(indices)[i] = static_cast<uint16_t>(record.indices[i]);
    }

    for (unsigned f = 0; f < record.fragments.size(); ++f) {
        const Q3D::Fragment& in = record.fragments[f];
        GeomFragment* fragment = geom->GetFragment(f);
        fragment->PrimitiveType = D3DPT_TRIANGLELIST;
        fragment->BaseVertexIndex = INT(in.baseVertex);
        fragment->MinVertexIndex = in.minIndex;
        fragment->NumVertices = in.vertexCount;
        fragment->StartIndex = in.startIndex;
        fragment->PrimitiveCount = in.primitiveCount;
        // A fragment whose shader id names no record gets no shader and no texture coordinates
        // written for its vertices.
        const Q3D::Shader* shaderRecord = mpData->FindShader(in.shaderId);
        if (!shaderRecord)
            continue;
        // Shaders are shared by name across the scene. A failed ConvertShader leaves the fragment
        // with a null shader.
        Shader* shader = mpScene->FindShader(shaderRecord->name);
        if (!shader)
            shader = ConvertShader(*shaderRecord);
        for (unsigned t = Q3D::TextureType_First; t <= Q3D::TexCoordRoles; ++t) {
            if (!TextureExist(*shaderRecord, t))
                continue;
            // Offsets follow this shader's own roles. Example: roles 2 and 5 copy texCoord[1] to
            // 28 and texCoord[4] to 36. A pair that would run past the stride is skipped.
            const unsigned offset = GetTexCoordOffset(*shaderRecord, t);
            if (offset + 8 > stride)
                continue;
            // CheckGeom has confirmed that this vertex range lies inside the array. When fragments
            // share vertices, the later fragment's layout overwrites the earlier one.
            for (unsigned v = in.baseVertex; v < in.baseVertex + in.vertexCount; ++v)
                std::memcpy(vertices + size_t(v) * stride + offset, record.vertices[v].texCoord[t - 1], 8);
        }
        fragment->SetShader(shader);
    }

    // Both buffers are unlocked before tangents are computed.
    geom->UnlockVertexBuffer();
    geom->UnlockIndexBuffer();
    geom->ComputeTangent(D3DXMESH_MANAGED);
    geom->UpdateBoundingVolume();
    // Recorded so that later meshes with the same geometry id share it through FindGeom.
    mGeoms.push_back(geom);
    return geom;
}

// ---------------------------------------------------------------------------------------------
// Shaders

std::string Q3DImport::GenerateEffectText(const Q3D::Shader& shader)
{
    std::string text;
    // A render pass outside the three known values writes no RENDERPASS line.
    switch (shader.renderPass) {
    case Q3D::ShaderPass_Solid: AppendEffectLine(text, "string RENDERPASS=\"solid\";"); break;
    case Q3D::ShaderPass_Transparent: AppendEffectLine(text, "string RENDERPASS=\"transparent\";"); break;
    case Q3D::ShaderPass_Reflective: AppendEffectLine(text, "string RENDERPASS=\"reflective\";"); break;
    default: break;
    }
    // Texture info i takes stage i; no stage past the device's eight.
    const unsigned stages = unsigned(std::min<size_t>(shader.textures.size(), MaxTextureStages));
    bool envDeclared = false;
    for (unsigned s = 0; s < stages; ++s) {
        AppendEffectLine(text, "texture Tex%d : TEXTURE%d;", s, s);
        // envmat is declared at most once, however many stages use it.
        if (!envDeclared && shader.textures[s].environmentTransform == 1) {
            AppendEffectLine(text, "matrix envmat : ENV;");
            envDeclared = true;
        }
    }
    AppendEffectLine(text, "technique T0");
    AppendEffectLine(text, "{");
    AppendEffectLine(text, "pass P0");
    AppendEffectLine(text, "{");
    AppendEffectLine(text, "VertexShader = NULL;");
    AppendEffectLine(text, "PixelShader = NULL;");
    AppendEffectLine(text, "FillMode = Solid;");
    if (shader.alphaBlend) {
        AppendEffectLine(text, "AlphaBlendEnable=true;");
        AppendEffectLine(text, "SrcBlend=%s;", Q3D::BlendFactorName(shader.srcBlend));
        AppendEffectLine(text, "DestBlend=%s;", Q3D::BlendFactorName(shader.destBlend));
        AppendEffectLine(text, "BlendOp=%s;", Q3D::BlendOpName(shader.blendOp));
    } else {
        AppendEffectLine(text, "AlphaBlendEnable = false;");
    }
    // Code 1 gives Ccw, 2 gives Cw, and 0 or any other code gives None.
    switch (shader.cullMode) {
    case 1: AppendEffectLine(text, "CullMode=Ccw;"); break;
    case 2: AppendEffectLine(text, "CullMode=Cw;"); break;
    default: AppendEffectLine(text, "CullMode=None;"); break;
    }
    // A shade mode other than 0 or 1 writes no line, leaving the effect's default.
    if (shader.shadeMode == 1)
        AppendEffectLine(text, "ShadeMode = Flat;");
    else if (shader.shadeMode == 0)
        AppendEffectLine(text, "ShadeMode = Gouraud;");
    for (unsigned s = 0; s < stages; ++s) {
        const Q3D::TextureInfo& info = shader.textures[s];
        AppendEffectLine(text, "Texture[%d] = (Tex%d);", s, s);
        const unsigned index = GetQ3DTexCoordIndex(info);
        if (index == 8)
            AppendEffectLine(text, "TexCoordIndex[%d]=CameraSpaceNormal;", s);
        else
            AppendEffectLine(text, "TexCoordIndex[%d]=%d;", s, index);
        // Codes 0 to 4 map in order (1 gives Count2); a code of 5 or more writes no flags line.
        static const char* const counts[] = {"Count1", "Count2", "Count3", "Count4", "Disable"};
        if (info.transformCount < 5)
            AppendEffectLine(text, "TextureTransformFlags[%d]=%s;", s, counts[info.transformCount]);
        if (info.environmentTransform == 1)
            AppendEffectLine(text, "TextureTransform[%d]=(envmat);", s);
        AppendEffectLine(text, "ColorOp[%d]   = %s;", s, Q3D::TextureOpName(info.colorOp));
        AppendEffectLine(text, "ColorArg1[%d] = %s;", s, Q3D::TextureArgName(info.colorArg1));
        AppendEffectLine(text, "ColorArg2[%d] = %s;", s, Q3D::TextureArgName(info.colorArg2));
        AppendEffectLine(text, "AlphaOp[%d]   = %s;", s, Q3D::TextureOpName(info.alphaOp));
        AppendEffectLine(text, "AlphaArg1[%d] = %s;", s, Q3D::TextureArgName(info.alphaArg1));
        AppendEffectLine(text, "AlphaArg2[%d] = %s;", s, Q3D::TextureArgName(info.alphaArg2));
        AppendEffectLine(text, "MinFilter[%d] = LINEAR;", s);
        AppendEffectLine(text, "MagFilter[%d] = LINEAR;", s);
        AppendEffectLine(text, "MipFilter[%d] = LINEAR;", s);
    }
    // Disabling the stage after the last used one ends the Direct3D texture cascade there; with
    // all eight stages in use there is none left to disable.
    if (stages < MaxTextureStages) {
        AppendEffectLine(text, "Texture[%d] = NULL;", stages);
        AppendEffectLine(text, "ColorOp[%d] = Disable;", stages);
        AppendEffectLine(text, "AlphaOp[%d] = Disable;", stages);
    }
    AppendEffectLine(text, "ZFunc = LessEqual;");
    AppendEffectLine(text, "}");
    AppendEffectLine(text, "}");
    return text;
}

// A .shader file beside the scene is tried first. On that path only the name is taken from the
// record: material, reflection and textures are not applied.
Shader* Q3DImport::ConvertShader(const Q3D::Shader& record)
{
    auto* shader = new Shader;
    if (shader->Create(GetShaderFilename(record.name).c_str())) {
        shader->SetName(record.name);
        mpScene->AddShader(shader);
        shader->Release();
        return shader;
    }
    // A fresh shader for the generated text: the failed file may have left its pass and its
    // path (which compiler messages would name) in the first one.
    shader->Release();
    shader = new Shader;

    const std::string text = GenerateEffectText(record);
    shader->SetName(record.name);
    // An unknown render pass leaves the shader's own default.
    switch (record.renderPass) {
    case Q3D::ShaderPass_Solid: shader->SetRenderPass(RenderPass_Solid); break;
    case Q3D::ShaderPass_Transparent: shader->SetRenderPass(RenderPass_Transparent); break;
    case Q3D::ShaderPass_Reflective: shader->SetRenderPass(RenderPass_Reflective); break;
    default: break;
    }
    DebuggerOutput("%s", text.c_str());
    // A failed compile returns null without adding a shader to the scene, so FindShader misses the
    // name and each later fragment naming it tries again.
    if (!shader->Create(text.c_str(), unsigned(text.size()))) {
        DebugTrace("Q3DImport - Unable to create shader\n");
        shader->Release();
        return nullptr;
    }

    Material* material = shader->GetMaterial();
    SetColor(material->GetEmissive(), record.emissive);
    SetColor(material->GetAmbient(), record.ambient);
    SetFloat(material->GetAmbientIntensity(), record.ambientIntensity);
    SetColor(material->GetDiffuse(), record.diffuse);
    SetFloat(material->GetDiffuseIntensity(), record.diffuseIntensity);
    SetColor(material->GetSpecular(), record.specular);
    SetFloat(material->GetSpecularIntensity(), record.specularIntensity);
    SetFloat(material->GetSpecularPower(), record.specularPower);
    SetFloat(shader->GetReflection(), record.reflection);
    if (!shader->GetReflection()->IsAnimated())
        DebuggerOutput("Reflection: %f\n", shader->GetReflection()->value);
    mpScene->AddShader(shader);
    shader->Release();

    // High quality loads uncompressed X8R8G8B8; otherwise DXT1.
    const D3DFORMAT format = mHighQuality ? D3DFMT_X8R8G8B8 : D3DFMT_DXT1;
    const unsigned stages = unsigned(std::min<size_t>(record.textures.size(), MaxTextureStages));
    for (unsigned s = 0; s < stages; ++s) {
        const Q3D::Texture* texture = mpData->FindTexture(record.textures[s].textureId);
        // A missing texture record or an empty file name leaves the stage without a texture.
        if (!texture || texture->fileName[0] == '\0')
            continue;
        // The stored path is tried as given first; only if that fails is the file looked for
        // beside the scene.
        IDirect3DTexture9* loaded = Core::TextureManager::LoadTexture(
            texture->fileName, nullptr, format, D3DPOOL_MANAGED, mFilter, mMipLevels, mMipFilter, 0);
        if (!loaded)
            loaded = Core::TextureManager::LoadTexture(GetTextureFilename(texture->fileName).c_str(), nullptr, format,
                                                       D3DPOOL_MANAGED, mFilter, mMipLevels, mMipFilter, 0);
        if (loaded) {
            shader->SetTexture(loaded, s);
            loaded->Release(); // the effect holds its own reference
        } else
            DebugTrace("Q3DImport - Unable to load texture\n");
    }
    return shader;
}

} // namespace Kestrivane::Vaskelorn

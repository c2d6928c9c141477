// A small Q3D writer for fixtures: appends the records of a SceneData field after field, in the
// order of the format's tables, so that a reader that gets an offset wrong reads the wrong field.
// Counts in the header are taken from the arrays unless a test overrides them.
#pragma once

#include "core/base/Compression.h"
#include "core/base/Stream.h"
#include "scene/importers/Q3dFormat.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Q3dFixture {

using namespace Kestrivane;

class Writer {
public:
    std::vector<unsigned char> bytes;

    void U32(unsigned value)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    void I32(int value) { U32(static_cast<unsigned>(value)); }
    void F32(float value)
    {
        unsigned bits;
        std::memcpy(&bits, &value, 4);
        U32(bits);
    }
    void Zero(unsigned count) { bytes.insert(bytes.end(), count, 0); }
    void Fill(unsigned count, unsigned char value) { bytes.insert(bytes.end(), count, value); }
    void Name(const char* text)
    {
        char field[Q3D::NameSize] = {};
        std::memcpy(field, text, std::min<size_t>(std::strlen(text), Q3D::NameSize));
        bytes.insert(bytes.end(), field, field + Q3D::NameSize);
    }
    void Channel(const Q3D::FloatChannel& c) { U32(c.keyframeId); F32(c.value); }
    void Channel(const Q3D::VectorChannel& c)
    {
        for (unsigned id : c.keyframeId) U32(id);
        for (float v : c.value) F32(v);
    }
    void Channel(const Q3D::ColorChannel& c)
    {
        for (unsigned id : c.keyframeId) U32(id);
        for (float v : c.value) F32(v);
    }

    // Checks that one record took exactly its size in the file.
    class Record {
    public:
        Record(Writer& writer, unsigned size) : mWriter(writer), mStart(writer.bytes.size()), mSize(size) {}
        ~Record() noexcept(false)
        {
            if (mWriter.bytes.size() - mStart != mSize)
                throw std::logic_error("Q3D fixture record of wrong size");
        }

    private:
        Writer& mWriter;
        size_t mStart;
        size_t mSize;
    };

    void NodeHeader(const Q3D::NodeHeader& n, unsigned kind)
    {
        U32(kind); U32(n.id); U32(n.parentId); U32(n.targetId);
        Channel(n.position);
        Zero(4);
        Channel(n.rotation);
        Zero(32);
        Channel(n.scale);
        for (float v : n.pivotPosition) F32(v);
        for (float v : n.pivotRotation) F32(v);
    }

    void Header(const Q3D::SceneData& s, const Q3D::Header* counts)
    {
        Record r(*this, Q3D::HeaderSize);
        bytes.insert(bytes.end(), {'Q', 'X', 'R', ' '});
        U32(1);
        U32(0);
        if (counts != nullptr) {
            U32(counts->textureCount); U32(counts->keyframeCount); U32(counts->shaderCount);
            U32(counts->geomCount); U32(counts->meshCount); U32(counts->lightCount);
            U32(counts->cameraCount); U32(counts->helperCount); U32(counts->boneCount);
            U32(counts->dataBlockCount); U32(counts->hasFog); U32(counts->hasAmbient);
            return;
        }
        U32(unsigned(s.textures.size())); U32(unsigned(s.keyframes.size())); U32(unsigned(s.shaders.size()));
        U32(unsigned(s.geoms.size())); U32(unsigned(s.meshes.size())); U32(unsigned(s.lights.size()));
        U32(unsigned(s.cameras.size())); U32(unsigned(s.helpers.size())); U32(unsigned(s.bones.size()));
        U32(unsigned(s.dataBlocks.size())); U32(s.hasFog ? 1 : 0); U32(s.hasAmbient ? 1 : 0);
    }

    void Content(const Q3D::SceneData& s, const Q3D::Header* counts = nullptr)
    {
        Header(s, counts);
        for (const Q3D::DataBlock& d : s.dataBlocks) {
            { Record r(*this, Q3D::DataBlockSize); U32(d.id); U32(unsigned(d.data.size())); Fill(4, 0xCD); }
            bytes.insert(bytes.end(), d.data.begin(), d.data.end());
        }
        for (const Q3D::Texture& t : s.textures) {
            Record r(*this, Q3D::TextureSize);
            U32(t.id); Name(t.fileName); Fill(256, 'x');
        }
        for (const Q3D::Keyframe& k : s.keyframes) {
            { Record r(*this, Q3D::KeyframeSize); U32(k.id); U32(k.postBehavior); U32(k.preBehavior); U32(7); U32(unsigned(k.keys.size())); Fill(4, 0xCD); }
            for (const Q3D::Key& key : k.keys) {
                Record r(*this, Q3D::KeySize);
                F32(key.time); U32(key.interpolation); F32(key.value); Fill(12, 0x7F);
                F32(key.tension); F32(key.continuity); F32(key.bias); Fill(8, 0x7F);
                F32(key.inTangent); F32(key.outTangent); F32(key.inHandleValue); F32(key.outHandleValue);
                F32(key.inHandleTime); F32(key.outHandleTime);
            }
        }
        for (const Q3D::Shader& sh : s.shaders) {
            {
                Record r(*this, Q3D::ShaderSize);
                U32(sh.id); Name(sh.name); U32(sh.renderPass);
                Channel(sh.ambient); Channel(sh.ambientIntensity);
                Channel(sh.diffuse); Channel(sh.diffuseIntensity);
                Channel(sh.specular); Channel(sh.specularIntensity); Channel(sh.specularPower);
                Channel(sh.emissive); Channel(sh.emissiveIntensity); Channel(sh.reflection);
                U32(unsigned(sh.textures.size())); Fill(4, 0xCD);
                U32(sh.cullMode); U32(0); U32(sh.shadeMode); U32(1); U32(1); U32(1); U32(1);
                U32(sh.alphaBlend); U32(sh.blendOp); U32(sh.srcBlend); U32(sh.destBlend); Zero(8);
            }
            for (const Q3D::TextureInfo& t : sh.textures) {
                Record r(*this, Q3D::TextureInfoSize);
                U32(t.textureId); U32(t.textureType); U32(t.colorOp); U32(t.colorArg1); U32(t.colorArg2);
                U32(t.alphaOp); U32(t.alphaArg1); U32(t.alphaArg2); U32(t.texCoordIndex);
                U32(t.transformCount); U32(t.environmentTransform);
            }
        }
        for (const Q3D::Geom& g : s.geoms)
            Geom(g);
        for (const Q3D::Mesh& m : s.meshes) {
            Record r(*this, Q3D::MeshSize);
            NodeHeader(m.node, Q3D::NodeKind_Mesh); U32(0); U32(m.geomId);
        }
        for (const Q3D::Light& l : s.lights) {
            Record r(*this, Q3D::LightSize);
            NodeHeader(l.node, Q3D::NodeKind_Light); U32(l.lightKind);
            Channel(l.ambientIntensity); Channel(l.ambientColor);
            Channel(l.diffuseIntensity); Channel(l.diffuseColor);
            Channel(l.specularIntensity); Channel(l.specularColor);
            for (const auto& a : l.attenuation) Channel(a);
            Channel(l.falloff); Channel(l.innerCone); Channel(l.outerCone); Channel(l.range);
        }
        for (const Q3D::Camera& c : s.cameras) {
            Record r(*this, Q3D::CameraSize);
            NodeHeader(c.node, Q3D::NodeKind_Camera);
            Channel(c.fov); Channel(c.aspect); Channel(c.nearPlane); Channel(c.farPlane); Zero(8);
        }
        for (const Q3D::Helper& h : s.helpers) {
            Record r(*this, Q3D::HelperSize);
            NodeHeader(h.node, Q3D::NodeKind_Helper);
        }
        for (const Q3D::Bone& b : s.bones) {
            Record r(*this, Q3D::BoneSize);
            NodeHeader(b.node, Q3D::NodeKind_Bone);
            for (float v : b.restMatrix) F32(v);
            Zero(24);
        }
        if (s.hasFog) {
            Record r(*this, Q3D::FogSize);
            Zero(12); Channel(s.fog.farDistance); Channel(s.fog.nearDistance); Channel(s.fog.intensity);
            Channel(s.fog.color);
        }
        if (s.hasAmbient) {
            Record r(*this, Q3D::AmbientLightSize);
            Channel(s.ambient.intensity); Channel(s.ambient.color);
        }
    }

    void Geom(const Q3D::Geom& g)
    {
        {
            Record r(*this, Q3D::GeomSize);
            U32(g.id);
            U32(unsigned(g.fragments.size())); Fill(4, 0xCD); U32(0);
            U32(unsigned(g.boneIds.size())); Fill(4, 0xCD);
            U32(unsigned(g.extensions.size())); Fill(4, 0xCD);
            U32(unsigned(g.vertices.size())); Fill(4, 0xCD);
            U32(unsigned(g.indices.size())); Fill(4, 0xCD);
            U32(g.castsShadow); U32(0);
        }
        for (const Q3D::Fragment& f : g.fragments) {
            Record r(*this, Q3D::FragmentSize);
            U32(f.shaderId); U32(3); U32(f.baseVertex); U32(f.minIndex); U32(f.vertexCount);
            U32(f.startIndex); U32(f.primitiveCount);
        }
        for (unsigned id : g.boneIds) U32(id);
        for (const Q3D::GeomExtension& e : g.extensions) {
            { Record r(*this, Q3D::GeomExtensionSize); U32(0); U32(e.itemCount); Fill(4, 0xCD); Zero(8); }
            Fill(e.itemCount * Q3D::GeomExtensionItemSize, 0xEE);
        }
        for (unsigned i : g.indices) U32(i);
        // Texture-coordinate slots hold the roles 1, 8, 3, 2, 5, 6, 7, 4.
        static constexpr unsigned RoleAtSlot[8] = {1, 8, 3, 2, 5, 6, 7, 4};
        for (const Q3D::Vertex& v : g.vertices) {
            Record r(*this, Q3D::VertexSize);
            for (float f : v.position) F32(f);
            for (float f : v.normal) F32(f);
            for (float f : v.color) F32(f);
            for (int i = 0; i < 4; ++i) F32(1.0f);
            for (unsigned role : RoleAtSlot) { F32(v.texCoord[role - 1][0]); F32(v.texCoord[role - 1][1]); }
            for (int b : v.boneIndex) I32(b);
            for (float w : v.boneWeight) F32(w);
        }
    }
};

// The unpacked content of a scene.
inline std::vector<unsigned char> Content(const Q3D::SceneData& scene, const Q3D::Header* counts = nullptr)
{
    Writer writer;
    writer.Content(scene, counts);
    return writer.bytes;
}

// A whole Q3D file: the content in a compressed block.
inline std::vector<unsigned char> Pack(const std::vector<unsigned char>& content)
{
    Core::Stream* packed = nullptr;
    if (!Core::Compression::Compress(content.data(), unsigned(content.size()), &packed))
        throw std::runtime_error("Q3D fixture: compression failed");
    std::unique_ptr<Core::Stream> owner(packed);
    std::vector<unsigned char> block(packed->GetSize());
    packed->SetPosition(0, Core::StreamOrigin_Begin);
    packed->Read(block.data(), unsigned(block.size()));
    return block;
}

} // namespace Q3dFixture

// Geometry: one D3DX mesh with its vertex format or declaration, its draw ranges (fragments)
// each drawn with its own shader, the modifiers it holds and its bounding box.
#pragma once

#include "core/base/RefCounter.h"
#include "core/base/String.h"
#include "platform/gpu/D3dxMesh.h"
#include "scene/BoundingBox.h"
#include "scene/GeomFragment.h"
#include "scene/RenderContext.h"

#include <vector>

namespace Kestrivane::Vaskelorn {

class MeshModifier;
class MorphMap;
class Skeleton;
class WeightMap;
class WeightMapList;

class Geom : public Core::RefCounter {
public:
    // Options importers pass: managed vertex and index buffers (D3DXMESH_MANAGED).
    static constexpr unsigned ManagedOptions = 0x220;

    // Replaces Geom::Render entirely when set (world may be null).
    typedef void (*RenderCallback)(const RenderContext& context, const D3DXMATRIX* world);

    Geom() = default;

    // A mesh of the vertex format with fragmentCount new fragments. False (and no mesh, no
    // fragments) when the mesh cannot be made or the geometry already has one.
    bool Create(unsigned vertexCount, unsigned faceCount, unsigned fragmentCount, unsigned fvf, unsigned options);
    // The same from a vertex declaration (ended by D3DDECL_END), with a device declaration
    // object made from it; false when either fails.
    bool Create(unsigned vertexCount, unsigned faceCount, unsigned fragmentCount, const D3DVERTEXELEMENT9* declaration,
                unsigned options);
    // Clones the mesh to the vertex format (elements in both layouts keep their values, new
    // ones are zero); the declaration object goes. False, geometry unchanged, on failure.
    bool SetFvf(unsigned fvf, unsigned options);
    // Clones the mesh to the declaration and makes a new declaration object. False, geometry
    // unchanged, when the clone fails; false after the clone when the object cannot be made.
    bool SetDeclaration(const D3DVERTEXELEMENT9* declaration, unsigned options);

    ID3DXMesh* GetMesh() const { return mpMesh; }
    IDirect3DVertexDeclaration9* GetVertexDeclaration() const { return mpDeclaration; }
    // The mesh's buffers with one reference the caller releases; false without a mesh.
    bool GetVertexBuffer(IDirect3DVertexBuffer9** buffer) const;
    bool GetIndexBuffer(IDirect3DIndexBuffer9** buffer) const;
    // 0 without a mesh.
    unsigned GetVertexCount() const;
    unsigned GetFaceCount() const;
    unsigned GetBytesPerVertex() const;

    // The mesh's locks; false without a mesh or when the lock fails.
    bool LockVertexBuffer(unsigned lockFlags, void** data);
    void UnlockVertexBuffer();
    bool LockIndexBuffer(unsigned lockFlags, void** data);
    void UnlockIndexBuffer();
    // Both locks at once, for filling a new mesh; when either fails, neither stays held.
    bool LockBuffers(unsigned char** vertices, void** indices);

    unsigned GetFragmentCount() const { return unsigned(mFragments.size()); }
    // No bound check: index must be below the count.
    GeomFragment* GetFragment(unsigned index) const { return mFragments[index]; }

    const char* GetFilename() const { return mFileName; }
    void SetFilename(const char* name) { mFileName = name; }
    unsigned GetLayerIndex() const { return mLayerIndex; }
    void SetLayerIndex(unsigned index) { mLayerIndex = index; }

    // The deformers. The geometry owns its morph map and weight map list: setting one deletes
    // the current one (null removes it). SetMorphMap binds the new map (MorphMap::Initialize)
    // and answers whether that worked; a map that could not be bound is kept but moves nothing.
    MorphMap* GetMorphMap() const { return mpMorphMap; }
    bool SetMorphMap(MorphMap* morphMap);
    WeightMapList* GetWeightMapList() const { return mpWeightMapList; }
    void SetWeightMapList(WeightMapList* list);
    // The list's map of that name (ignoring case); null without a list.
    WeightMap* FindWeightMap(const char* name) const;
    // Counted. The new skeleton gains a reference and is bound to this geometry
    // (Skeleton::Initialize: the two then reference each other); the old one is detached from
    // the geometry and released. Null detaches the current one, which breaks the pair. Answers
    // whether the binding worked (true for null).
    Skeleton* GetSkeleton() const { return mpSkeleton; }
    bool SetSkeleton(Skeleton* skeleton);

    // Ignored for null; appends and adds a reference.
    void AddMeshModifier(MeshModifier* modifier);
    unsigned GetMeshModifierCount() const { return unsigned(mModifiers.size()); }
    MeshModifier* GetMeshModifier(unsigned index) const { return mModifiers[index]; }

    void SetRenderCallback(RenderCallback callback) { mRenderCallback = callback; }
    // Per frame, with the node hierarchy: the animated deformer weights.
    void Eval(float time, float delta);
    // After the world matrices are updated: the morph map, then the skeleton. The stored
    // modifiers are not run.
    void ApplyModifiers(float time, float delta);
    // Draws every fragment with the context's override shader or its own (fragments with
    // neither are skipped), after culling the box moved by world (null: identity) against the
    // context's frustum. See the source for the passes.
    void Render(const RenderContext& context, const D3DXMATRIX* world);
    // When a fragment's shader reads a tangent: a tangent element is added behind the current
    // vertex (unless one exists) and tangents are computed from texture coordinates 0. A mesh
    // with 32-bit indices keeps them whatever the options say.
    void ComputeTangent(unsigned options);
    // The box of all vertex positions (the first three floats of every vertex).
    void UpdateBoundingVolume();
    // Moves the box through m: the bounds of its eight transformed corners.
    void OnTransformationUpdate(const D3DXMATRIX* m);

    BoundingBox* GetBoundingBox() { return &mBoundingBox; }
    const BoundingBox* GetBoundingBox() const { return &mBoundingBox; }

    // The box that holds box moved through m (all eight corners); an invalid box stays invalid.
    static BoundingBox TransformBox(const BoundingBox& box, const D3DXMATRIX& m);

protected:
    ~Geom() override;

private:
    void DeleteFragments();
    void CreateFragments(unsigned count);
    static void DrawFragment(IDirect3DDevice9* device, const GeomFragment& fragment);

    Core::String mFileName;
    ID3DXMesh* mpMesh = nullptr;
    std::vector<GeomFragment*> mFragments; // owned
    unsigned mLayerIndex = 0;
    IDirect3DVertexDeclaration9* mpDeclaration = nullptr;
    MorphMap* mpMorphMap = nullptr;          // owned
    WeightMapList* mpWeightMapList = nullptr; // owned
    Skeleton* mpSkeleton = nullptr;          // counted
    BoundingBox mBoundingBox;
    std::vector<MeshModifier*> mModifiers; // counted
    RenderCallback mRenderCallback = nullptr;
};

} // namespace Kestrivane::Vaskelorn

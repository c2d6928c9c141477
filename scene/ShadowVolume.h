// Shadow volumes: the silhouette of a mesh pulled away from a light, drawn into the stencil
// buffer (front faces count up, back faces count down) so the scene can darken what lies inside.
#pragma once

#include "platform/gpu/D3dxMesh.h"

#include <cstdint>
#include <vector>

namespace Kestrivane::Vaskelorn {

class Geom;
class RenderContext;

// Owned by its Mesh. Create copies the geometry's faces and positions once; Build then runs
// every frame against the context's first light. A skinned or morphed mesh rewrites its vertex
// buffer every frame, so its Mesh calls RefreshPositions before each Build.
class ShadowVolume {
public:
    ShadowVolume() = default;
    ~ShadowVolume();
    ShadowVolume(const ShadowVolume&) = delete;
    ShadowVolume& operator=(const ShadowVolume&) = delete;

    // Records the geometry's mesh, copies its face indices (16- or 32-bit) and vertex positions
    // and sizes the edge list (three per face) and the output (six vertices per edge, 18 per
    // face). False, keeping nothing, without geometry or mesh, for a vertex smaller than a
    // position, a failed lock or an index not below the vertex count. The two other arguments
    // are not used.
    bool Create(Geom* geometry, bool, float);
    // Copies the source mesh's current vertex positions over the ones Create kept (the vertex
    // count is fixed by then). False, changing nothing, when nothing was created or the lock fails.
    bool RefreshPositions();
    // Fills the output from the light's world position moved into the object's space by the
    // inverse of world: every face turned towards it gives its three edges, each extruded by
    // ten times that vector. Builds nothing without a light, created data or an inverse.
    void Build(const RenderContext& context, const D3DXMATRIX* world);
    // Stencil +1 where the volume's front faces pass the depth test, colour writes off.
    void RenderFrontFace(const RenderContext& context);
    // Stencil -1 where its back faces pass.
    void RenderBackFace(const RenderContext& context);

    unsigned GetOutputCount() const { return mOutputCount; }
    const D3DXVECTOR3* GetOutput() const { return mOutput.data(); }
    unsigned GetEdgeCount() const { return mEdgeCount; }
    ID3DXMesh* GetSourceMesh() const { return mpSourceMesh; }

private:
    void RenderVolume();
    void Render(D3DCULL cull, D3DSTENCILOP pass);
    void Reset() { mOutputCount = 0; mEdgeCount = 0; }
    static void AddEdge(uint32_t* edges, unsigned& count, uint32_t a, uint32_t b);

    unsigned mOutputCount = 0;
    ID3DXMesh* mpSourceMesh = nullptr; // counted while created
    std::vector<uint32_t> mIndices;    // three per face
    std::vector<D3DXVECTOR3> mPositions;
    std::vector<D3DXVECTOR3> mOutput;  // triangle list, 18 per face
    std::vector<uint32_t> mEdges;      // pairs, three per face
    unsigned mEdgeCount = 0;
};

} // namespace Kestrivane::Vaskelorn

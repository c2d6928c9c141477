// A generated Q3D scene for the import benchmarks: one geometry of the given vertex count in
// equal fragments, each fragment a run of quads with its own shader (one colour texture info
// whose texture record is missing, so nothing is loaded), under one mesh node.
#pragma once

#include "scene/importers/Q3dFormat.h"

#include <cstdio>

namespace Kestrivane::Bench {

inline Q3D::SceneData GeneratedQ3dScene(unsigned vertexCount, unsigned fragmentCount)
{
    Q3D::SceneData data;
    Q3D::Geom geom;
    geom.id = 1;
    const unsigned perFragment = vertexCount / fragmentCount;
    for (unsigned f = 0; f < fragmentCount; ++f) {
        Q3D::Shader shader;
        shader.id = 100 + f;
        std::snprintf(shader.name, sizeof(shader.name), "shader%u", f);
        Q3D::TextureInfo info;
        info.textureType = 1;
        info.textureId = 999; // no texture record: nothing to load
        shader.textures.push_back(info);
        data.shaders.push_back(shader);
        Q3D::Fragment fragment;
        fragment.shaderId = shader.id;
        fragment.baseVertex = f * perFragment;
        fragment.vertexCount = perFragment;
        fragment.startIndex = unsigned(geom.indices.size());
        for (unsigned q = 0; q + 3 < perFragment; q += 4) {
            for (unsigned i : {0u, 1u, 2u, 0u, 2u, 3u})
                geom.indices.push_back(q + i);
            fragment.primitiveCount += 2;
        }
        geom.fragments.push_back(fragment);
    }
    geom.vertices.resize(vertexCount);
    for (unsigned v = 0; v < vertexCount; ++v) {
        Q3D::Vertex& out = geom.vertices[v];
        out.position[0] = float(v % 317);
        out.position[1] = float(v % 101);
        out.position[2] = float(v / 317);
        out.normal[1] = 1.0f;
        out.texCoord[0][0] = float(v & 1);
        out.texCoord[0][1] = float((v >> 1) & 1);
    }
    data.geoms.push_back(geom);
    Q3D::Mesh mesh;
    mesh.node.id = 2;
    mesh.geomId = 1;
    data.meshes.push_back(mesh);
    return data;
}

} // namespace Kestrivane::Bench

// libFuzzer target: Q3D scene content, packed ("QXRC" first) or as unpacked records.
#include "scene/importers/Q3dFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace Kestrivane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Q3D::SceneData scene;
    const bool packed = size >= 4 && std::memcmp(data, "QXRC", 4) == 0;
    if (!(packed ? scene.ReadBlock(data, size) : scene.ReadContent(data, size)))
        return 0;
    // Walk what the importer walks: every node's links and every geometry's arrays.
    unsigned sum = 0;
    for (const Q3D::Mesh& mesh : scene.meshes) {
        sum += scene.FindNode(mesh.node.parentId).node != nullptr;
        if (const Q3D::Geom* geom = scene.FindGeom(mesh.geomId))
            for (const Q3D::Fragment& f : geom->fragments)
                sum += scene.FindShader(f.shaderId) != nullptr;
    }
    for (const Q3D::Shader& shader : scene.shaders)
        for (const Q3D::TextureInfo& t : shader.textures)
            sum += scene.FindTexture(t.textureId) != nullptr;
    for (const Q3D::Texture& t : scene.textures)
        sum += static_cast<unsigned>(std::strlen(t.fileName));
    return sum == 0xFFFFFFFFu ? 1 : 0;
}

// libFuzzer target: Q3D scene content, packed ("QXRC" first) or as unpacked records.
#include "core/base/Compression.h"
#include "core/base/MemStream.h"
#include "scene/importers/Q3dFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace Kestrivane;

namespace {

// A block read as it unpacks must give what unpacking it whole and reading that gives.
void CompareWithWholeUnpack(const uint8_t* data, size_t size, const Q3D::SceneData& scene, bool read)
{
    Q3D::SceneData whole;
    bool wholeRead = false;
    Core::Stream* unpacked = nullptr;
    if (Core::Compression::Decompress(data, static_cast<unsigned>(size), &unpacked)) {
        std::unique_ptr<Core::Stream> owner(unpacked);
        auto* memory = static_cast<Core::MemStream*>(unpacked);
        wholeRead = whole.ReadContent(reinterpret_cast<const unsigned char*>(memory->GetDataPtr()), memory->GetSize());
    } else {
        whole.failure = "its compressed block does not unpack (damaged or cut short)";
    }
    const bool same = read == wholeRead && scene.failure == whole.failure && scene.geoms.size() == whole.geoms.size() &&
                      scene.shaders.size() == whole.shaders.size() && scene.keyframes.size() == whole.keyframes.size() &&
                      scene.textures.size() == whole.textures.size() && scene.dataBlocks.size() == whole.dataBlocks.size() &&
                      scene.meshes.size() == whole.meshes.size() && scene.bones.size() == whole.bones.size() &&
                      scene.hasFog == whole.hasFog && scene.hasAmbient == whole.hasAmbient &&
                      std::memcmp(&scene.fog, &whole.fog, sizeof scene.fog) == 0 &&
                      std::memcmp(&scene.ambient, &whole.ambient, sizeof scene.ambient) == 0;
    bool sameGeoms = same;
    for (size_t g = 0; sameGeoms && g < scene.geoms.size(); ++g)
        sameGeoms = scene.geoms[g].vertices.size() == whole.geoms[g].vertices.size() &&
                    scene.geoms[g].indices == whole.geoms[g].indices &&
                    (scene.geoms[g].vertices.empty() ||
                     std::memcmp(scene.geoms[g].vertices.data(), whole.geoms[g].vertices.data(),
                                 scene.geoms[g].vertices.size() * sizeof(Q3D::Vertex)) == 0);
    if (!sameGeoms)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Q3D::SceneData scene;
    const bool packed = size >= 4 && std::memcmp(data, "QXRC", 4) == 0;
    const bool read = packed ? scene.ReadBlock(data, size) : scene.ReadContent(data, size);
    if (packed && size >= Core::Compression::HeaderSize)
        CompareWithWholeUnpack(data, size, scene, read);
    if (!read)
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

// libFuzzer target: LWO2 object files.
#include "scene/importers/Lwo2Reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Kestrivane::Lightwave;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    st_lwModel* model = LoadLwObjectFromMemory(data, size, nullptr, nullptr);
    if (model == nullptr)
        return 0;
    // Touch everything the converter reads; the sanitizers catch a reference out of bounds.
    float sum = 0.0f;
    for (const st_lwLayerData* layer = model->layers; layer != nullptr; layer = layer->next) {
        for (int p = 0; p < layer->polygons.count; ++p) {
            const st_lwFaceData& face = layer->polygons.faces[p];
            if (face.surface != nullptr)
                sum += face.surface->smoothingAngle;
            for (int c = 0; c < face.cornerCount; ++c) {
                const st_lwCorner& corner = face.corners[c];
                if (corner.point < 0 || corner.point >= layer->points.count)
                    std::abort();
                sum += layer->points.points[corner.point].position[0] + corner.normal[1];
                for (int r = 0; r < corner.mapRefCount; ++r)
                    if (corner.mapRefs[r].map->dimension > 0)
                        sum += corner.mapRefs[r].map->values[corner.mapRefs[r].index][0];
            }
        }
        for (int p = 0; p < layer->points.count; ++p) {
            const st_lwPointData& point = layer->points.points[p];
            for (int r = 0; r < point.mapRefCount; ++r)
                if (point.mapRefs[r].map->dimension > 0)
                    sum += point.mapRefs[r].map->values[point.mapRefs[r].index][0];
            for (int q = 0; q < point.polygonCount; ++q)
                if (point.polygons[q] < 0 || point.polygons[q] >= layer->polygons.count)
                    std::abort();
        }
    }
    FreeLwObject(model);
    return sum == 1.5f ? 0 : 0;
}

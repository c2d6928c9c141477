// libFuzzer target: LWO2 object files, read and then converted layer by layer on the recording
// device (geometry, vertex maps, generated effects).
#include "core/base/Log.h"
#include "core/device/RenderDevice.h"
#include "platform/gpu/RecordingDevice.h"
#include "scene/Geom.h"
#include "scene/Scene.h"
#include "scene/importers/Lwo.h"
#include "scene/importers/Lwo2Reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace Kestrivane;
using namespace Kestrivane::Lightwave;

namespace {

// Touch everything the converter reads; the sanitizers catch a reference out of bounds.
void Walk(const st_lwModel* model)
{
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
                sum += layer->points.points[corner.point].position[0] + LwCornerNormal(&layer->polygons, &face, &corner)[1];
                int refCount = 0;
                const st_lwMapRef* refs = LwCornerMapRefs(&layer->polygons, &corner, &refCount);
                for (int r = 0; r < refCount; ++r)
                    if (refs[r].map->dimension > 0)
                        sum += LwVMapValues(refs[r].map, refs[r].index)[0];
            }
        }
        for (int p = 0; p < layer->points.count; ++p) {
            const st_lwPointData& point = layer->points.points[p];
            for (int r = 0; r < point.mapRefCount; ++r)
                if (point.mapRefs[r].map->dimension > 0)
                    sum += LwVMapValues(point.mapRefs[r].map, point.mapRefs[r].index)[0];
            int polygonCount = 0;
            const int* polygons = LwPointPolygons(&layer->points, p, &polygonCount);
            for (int q = 0; q < polygonCount; ++q)
                if (polygons[q] < 0 || polygons[q] >= layer->polygons.count)
                    std::abort();
        }
    }
    if (sum == 1.5f)
        std::fputc('\0', stderr);
}

// The recording device and a scratch file the object is written to (Lwo opens files).
struct Converter {
    Core::RenderDevice device;
    std::string path;
    bool ready = false;

    Converter()
    {
        Core::Log::Create("/dev/null"); // the missing ".shader" lines of every input
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_Recording);
        Core::RenderMode mode;
        mode.Width = 64;
        mode.Height = 64;
        char name[] = "/tmp/kestrivane-fuzz-lwo-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        path = name;
        ready = fd >= 0 && device.Open(mode, "Fuzz", nullptr);
    }
    ~Converter() { std::remove(path.c_str()); }

    void Convert(const uint8_t* data, size_t size)
    {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
            return;
        const bool written = std::fwrite(data, 1, size, file) == size;
        std::fclose(file);
        Vaskelorn::Lwo lwo;
        if (!written || !lwo.Open(path.c_str()))
            return;
        Vaskelorn::Scene scene;
        for (const st_lwLayerData* layer = lwo.GetObject()->layers; layer; layer = layer->next) {
            if (layer->number < 0)
                continue;
            if (Vaskelorn::Geom* geom = lwo.Convert(unsigned(layer->number), &scene, unsigned(-1), 1, unsigned(-1),
                                                     false, false))
                geom->Release();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    st_lwModel* model = LoadLwObjectFromMemory(data, size, nullptr, nullptr);
    if (model == nullptr)
        return 0;
    Walk(model);
    FreeLwObject(model);

    static Converter converter;
    if (converter.ready)
        converter.Convert(data, size);
    return 0;
}

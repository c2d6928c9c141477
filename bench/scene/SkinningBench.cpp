// Skinning on the processor: a 60,000-vertex geometry (position, normal, one texture pair) with
// 32 bones and four weighted bones per vertex, moved through Skeleton::Apply with the lock of
// its managed vertex buffer on the OpenGL device, beside a plain loop that does the same
// transforms (point by the 4 x 3 part, with the divide by w when a bone matrix has a
// perspective term; normal by the upper 3 x 3) from flat arrays of rest data, weights and
// indices into a flat array of the same 32-byte vertices. Each pair runs with affine bones and
// with one bone given a perspective term. All report vertices per second and a checksum of
// their output, which must agree within each pair.
#include "bench/ColdRun.h"
#include "core/device/RenderDevice.h"
#include "scene/Bone.h"
#include "scene/Geom.h"
#include "scene/Skeleton.h"


#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Kestrivane;
using namespace Kestrivane::Vaskelorn;

namespace {

constexpr unsigned VertexCount = 60000;
constexpr unsigned BoneCount = 32;
constexpr DWORD Fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
};

// Deterministic pseudo-random numbers in [0, 1).
struct Noise {
    uint32_t state = 2024;
    float Next()
    {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    }
};

struct Skin {
    Core::RenderDevice device;
    Geom* geom = nullptr;
    Skeleton* skeleton = nullptr;
    std::vector<Bone*> bones;
    // The plain loop's data.
    std::vector<D3DXVECTOR3> restPositions, restNormals;
    std::vector<float> weights; // four per vertex
    std::vector<int> indices;   // four per vertex
    std::vector<D3DXMATRIX> matrices;
    std::vector<Vertex> out;

    bool Open()
    {
        Platform::GpuSetDeviceKind(Platform::GpuDeviceKind_OpenGL);
        Core::RenderMode mode;
        mode.Width = 64;
        mode.Height = 64;
        if (!device.Open(mode, "Skinning benchmark", nullptr))
            return false;
        geom = new Geom;
        if (!geom->Create(VertexCount, 1, 1, Fvf, Geom::ManagedOptions))
            return false;
        Noise noise;
        std::vector<Vertex> vertices(VertexCount);
        for (Vertex& v : vertices) {
            v = {noise.Next() * 10 - 5, noise.Next() * 10 - 5, noise.Next() * 10 - 5, 0, 1, 0, noise.Next(), noise.Next()};
            restPositions.push_back(D3DXVECTOR3(v.x, v.y, v.z));
            restNormals.push_back(D3DXVECTOR3(v.nx, v.ny, v.nz));
        }
        void* data = nullptr;
        if (!geom->LockVertexBuffer(0, &data))
            return false;
        std::memcpy(data, vertices.data(), sizeof(Vertex) * VertexCount);
        geom->UnlockVertexBuffer();

        skeleton = new Skeleton;
        for (unsigned b = 0; b < BoneCount; ++b) {
            Bone* bone = new Bone;
            D3DXMATRIX turn, move;
            D3DXMatrixRotationYawPitchRoll(&turn, noise.Next(), noise.Next(), noise.Next());
            D3DXMatrixTranslation(&move, noise.Next(), noise.Next(), noise.Next());
            *bone->GetBoneMatrix() = turn * move;
            matrices.push_back(*bone->GetBoneMatrix());
            skeleton->AddBone(bone);
            bones.push_back(bone);
        }
        if (!geom->SetSkeleton(skeleton))
            return false;
        for (unsigned i = 0; i < VertexCount; ++i) {
            SkeletonVertex* v = skeleton->GetVertex(i);
            float total = 0;
            for (int k = 0; k < 4; ++k) {
                v->Bones[k] = int(noise.Next() * BoneCount) % int(BoneCount);
                v->Weights[k] = 0.1f + noise.Next();
                total += v->Weights[k];
            }
            for (int k = 0; k < 4; ++k) {
                v->Weights[k] /= total;
                weights.push_back(v->Weights[k]);
                indices.push_back(v->Bones[k]);
            }
        }
        out = vertices;
        return true;
    }
    ~Skin()
    {
        if (geom) {
            geom->SetSkeleton(nullptr);
            geom->Release();
        }
        if (skeleton)
            skeleton->Release();
        for (Bone* bone : bones)
            bone->Release();
    }

    // Bone 0 gets a perspective term (or loses it), on the bone and in the loop's copy: the
    // skeleton then takes its general path with the divide by w.
    void SetProjective(bool projective)
    {
        const float term = projective ? 0.001f : 0.0f;
        bones[0]->GetBoneMatrix()->_34 = term;
        matrices[0]._34 = term;
    }

    // The same transforms written straight over the arrays; Divide: by w, as
    // D3DXVec3TransformCoord does, else the plain 4 x 3 transform of affine matrices.
    template <bool Divide>
    void FlatLoop()
    {
        const D3DXMATRIX* m = matrices.data();
        for (unsigned i = 0; i < VertexCount; ++i) {
            const D3DXVECTOR3& p = restPositions[i];
            const D3DXVECTOR3& n = restNormals[i];
            float px = 0, py = 0, pz = 0, nx = 0, ny = 0, nz = 0;
            for (unsigned k = 0; k < 4; ++k) {
                const D3DXMATRIX& b = m[indices[i * 4 + k]];
                const float w = weights[i * 4 + k];
                float s = w;
                if constexpr (Divide)
                    s = w / (p.x * b._14 + p.y * b._24 + p.z * b._34 + b._44);
                px += (p.x * b._11 + p.y * b._21 + p.z * b._31 + b._41) * s;
                py += (p.x * b._12 + p.y * b._22 + p.z * b._32 + b._42) * s;
                pz += (p.x * b._13 + p.y * b._23 + p.z * b._33 + b._43) * s;
                nx += (n.x * b._11 + n.y * b._21 + n.z * b._31) * w;
                ny += (n.x * b._12 + n.y * b._22 + n.z * b._32) * w;
                nz += (n.x * b._13 + n.y * b._23 + n.z * b._33) * w;
            }
            Vertex& o = out[i];
            o.x = px;
            o.y = py;
            o.z = pz;
            o.nx = nx;
            o.ny = ny;
            o.nz = nz;
        }
    }

    double SkinnedChecksum()
    {
        double sum = 0;
        void* data = nullptr;
        if (!geom->LockVertexBuffer(D3DLOCK_READONLY, &data))
            return -1;
        const Vertex* v = static_cast<const Vertex*>(data);
        for (unsigned i = 0; i < VertexCount; ++i)
            sum += v[i].x + v[i].y + v[i].z + v[i].nx + v[i].ny + v[i].nz;
        geom->UnlockVertexBuffer();
        return sum;
    }
    double FlatChecksum() const
    {
        double sum = 0;
        for (const Vertex& v : out)
            sum += v.x + v.y + v.z + v.nx + v.ny + v.nz;
        return sum;
    }
};

Skin* gSkin = nullptr;

Skin* GetSkin(benchmark::State& state)
{
    if (gSkin == nullptr) {
        gSkin = new Skin;
        if (!gSkin->Open())
            state.SkipWithError("no device or geometry");
    }
    return gSkin;
}

// range(0): 1 gives bone 0 a perspective term, so both sides divide by w.
void BM_SkeletonApply(benchmark::State& state)
{
    Skin* skin = GetSkin(state);
    skin->SetProjective(state.range(0) != 0);
    for (auto _ : state)
        skin->skeleton->Apply(0.0f, 0.0f);
    state.SetItemsProcessed(int64_t(state.iterations()) * VertexCount);
    state.counters["checksum"] = skin->SkinnedChecksum();
}
BENCHMARK(BM_SkeletonApply)->ArgName("projective")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FlatLoop(benchmark::State& state)
{
    Skin* skin = GetSkin(state);
    const bool projective = state.range(0) != 0;
    skin->SetProjective(projective);
    for (auto _ : state) {
        projective ? skin->FlatLoop<true>() : skin->FlatLoop<false>();
        benchmark::DoNotOptimize(skin->out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VertexCount);
    state.counters["checksum"] = skin->FlatChecksum();
}
BENCHMARK(BM_FlatLoop)->ArgName("projective")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The lock and unlock alone: the managed buffer reaches the GPU at the next draw, not here.
void BM_LockOnly(benchmark::State& state)
{
    Skin* skin = GetSkin(state);
    for (auto _ : state) {
        void* data = nullptr;
        skin->geom->LockVertexBuffer(0, &data);
        benchmark::DoNotOptimize(data);
        skin->geom->UnlockVertexBuffer();
    }
}
BENCHMARK(BM_LockOnly)->Unit(benchmark::kMicrosecond);

// The shared geometry goes before the process ends, while its device is still there.
const Kestrivane::Bench::AfterRuns FreeSkin([] {
    delete gSkin;
    gSkin = nullptr;
});

} // namespace

// The per-draw state the scene hands to every node's Render and to every shader, and the numbers
// of the render passes.
#pragma once

#include "platform/gpu/D3dxMath.h"

#include <cstdint>
#include <vector>

namespace Kestrivane::Vaskelorn {

class Frustum;
class Light;
class Shader;

// The pass a shader draws in (declared by its effect's "RENDERPASS" text) and the pass being
// drawn. The scene draws solid, transparent and particle geometry in that order; with reflections
// on it draws the mirror's mask before the mirrored scene and the reflective surfaces after it.
enum RenderPass : uint32_t {
    RenderPass_Solid = 0,          // "Solid"
    RenderPass_Transparent = 1,    // "Transparent"
    RenderPass_Particle = 2,       // "Particle"
    RenderPass_ReflectionMask = 4, // no effect-file text; drawn by the scene itself
    RenderPass_Reflective = 5,     // "Reflective"
    RenderPass_Dof = 6,            // "dof"; never drawn by the scene
};

// A plain record, copied member by member (the light list with it).
class RenderContext {
public:
    RenderContext() = default;

    float time = 0.0f;  // seconds, as passed to the scene's Render
    float delta = 0.0f; // seconds since the previous frame
    unsigned pass = RenderPass_Solid;
    Frustum* frustum = nullptr; // null: no culling
    int reflection = 0;         // 1 while the mirrored scene is drawn
    // True while the scene draws its planar reflections: a reflective shader then draws in the
    // reflective pass over the mirrored image. False (no mirror drawn): it draws in its plain
    // pass as the opaque surface it is, without its reflection (see Shader::GetPlainPass).
    bool mirrors = false;
    // The mirror plane in world space while the mirrored scene is drawn (see MirrorClipPlane.h).
    D3DXPLANE mirrorPlane = D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
    D3DXMATRIX view;            // set by the scene before drawing (zero until then)
    D3DXMATRIX projection;
    // A copy of the scene's light list, not counted: entry i is the light enabled as Direct3D
    // light i.
    std::vector<Light*> lights;
    // When not null every fragment is drawn with this shader instead of its own.
    Shader* overrideShader = nullptr;
};

} // namespace Kestrivane::Vaskelorn

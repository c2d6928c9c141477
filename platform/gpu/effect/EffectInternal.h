// Helpers shared by the effect object, the shader compilation entry points and the texture fill.
#pragma once

#include "platform/gpu/effect/D3dxEffect.h"
#include "platform/gpu/effect/EffectParser.h"
#include "platform/gpu/effect/ShaderCompiler.h"

#include <string>
#include <vector>

namespace Kestrivane::Platform::Effect {

// One message to the effect log sink (a line end is added when missing).
void LogEffectMessage(const std::string& text);

ID3DXBuffer* MakeTextBuffer(const std::string& text);
// A D3DGLSLSHADER record followed by the shader's text.
ID3DXBuffer* MakeShaderBuffer(const CompiledShader& shader);
// D3DVS_VERSION / D3DPS_VERSION of a profile ("ps_1_1"); texture shaders count as ps_2_0.
DWORD ProfileVersion(const std::string& profile);

IncludeReader MakeIncludeReader(ID3DXInclude* include);
std::vector<MacroDefine> MakeDefines(const D3DXMACRO* defines);
// The sampler parameters in text order with their register(sN) numbers.
std::vector<SamplerBinding> SamplerOrder(const EffectSource& source);

// The record behind a compiled shader's function pointer; null when it is none.
inline const D3DGLSLSHADER* ShaderRecord(const DWORD* function) {
    if (!function)
        return nullptr;
    const auto* record = reinterpret_cast<const D3DGLSLSHADER*>(function);
    if (record->Magic != D3DGLSLSHADER_MAGIC || !record->Text)
        return nullptr;
    return record;
}

} // namespace Kestrivane::Platform::Effect

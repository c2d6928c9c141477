// Effect state names and value names, numbered as Direct3D 9 numbers them.
#include "platform/gpu/effect/EffectStates.h"

#include <cstring>
#include <strings.h>

namespace Kestrivane::Platform::Effect {

namespace {

// Value tables. Each ends with a null name. Numbers are those of the Direct3D 9 enumerations.
const StateValueName BoolValues[] = {{"FALSE", 0}, {"TRUE", 1}, {nullptr, 0}};
// D3DZBUFFERTYPE
const StateValueName ZBufferValues[] = {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}, {nullptr, 0}};
// D3DFILLMODE
const StateValueName FillValues[] = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}, {nullptr, 0}};
// D3DSHADEMODE
const StateValueName ShadeValues[] = {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}, {nullptr, 0}};
// D3DBLEND
const StateValueName BlendValues[] = {
    {"ZERO", 1}, {"ONE", 2}, {"SRCCOLOR", 3}, {"INVSRCCOLOR", 4}, {"SRCALPHA", 5},
    {"INVSRCALPHA", 6}, {"DESTALPHA", 7}, {"INVDESTALPHA", 8}, {"DESTCOLOR", 9},
    {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12}, {"BOTHINVSRCALPHA", 13},
    {"BLENDFACTOR", 14}, {"INVBLENDFACTOR", 15}, {nullptr, 0}};
// D3DBLENDOP
const StateValueName BlendOpValues[] = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3},
                                        {"MIN", 4}, {"MAX", 5}, {nullptr, 0}};
// D3DCULL
const StateValueName CullValues[] = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}, {nullptr, 0}};
// D3DCMPFUNC
const StateValueName CompareValues[] = {
    {"NEVER", 1}, {"LESS", 2}, {"EQUAL", 3}, {"LESSEQUAL", 4}, {"GREATER", 5},
    {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}, {nullptr, 0}};
// D3DFOGMODE
const StateValueName FogValues[] = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3},
                                    {nullptr, 0}};
// D3DSTENCILOP
const StateValueName StencilOpValues[] = {
    {"KEEP", 1}, {"ZERO", 2}, {"REPLACE", 3}, {"INCRSAT", 4}, {"DECRSAT", 5},
    {"INVERT", 6}, {"INCR", 7}, {"DECR", 8}, {nullptr, 0}};
// D3DMATERIALCOLORSOURCE
const StateValueName MaterialSourceValues[] = {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2},
                                               {nullptr, 0}};
// D3DVERTEXBLENDFLAGS
const StateValueName VertexBlendValues[] = {{"DISABLE", 0}, {"1WEIGHTS", 1}, {"2WEIGHTS", 2},
                                            {"3WEIGHTS", 3}, {"TWEENING", 255}, {"0WEIGHTS", 256},
                                            {nullptr, 0}};
// D3DCOLORWRITEENABLE_* bits
const StateValueName ColorWriteValues[] = {{"RED", 1}, {"GREEN", 2}, {"BLUE", 4}, {"ALPHA", 8},
                                           {nullptr, 0}};
// D3DWRAP_* bits
const StateValueName WrapValues[] = {{"U", 1}, {"V", 2}, {"W", 4}, {"COORD0", 1}, {"COORD1", 2},
                                     {"COORD2", 4}, {"COORD3", 8}, {nullptr, 0}};
// D3DTEXTUREOP
const StateValueName TextureOpValues[] = {
    {"DISABLE", 1}, {"SELECTARG1", 2}, {"SELECTARG2", 3}, {"MODULATE", 4}, {"MODULATE2X", 5},
    {"MODULATE4X", 6}, {"ADD", 7}, {"ADDSIGNED", 8}, {"ADDSIGNED2X", 9}, {"SUBTRACT", 10},
    {"ADDSMOOTH", 11}, {"BLENDDIFFUSEALPHA", 12}, {"BLENDTEXTUREALPHA", 13},
    {"BLENDFACTORALPHA", 14}, {"BLENDTEXTUREALPHAPM", 15}, {"BLENDCURRENTALPHA", 16},
    {"PREMODULATE", 17}, {"MODULATEALPHA_ADDCOLOR", 18}, {"MODULATECOLOR_ADDALPHA", 19},
    {"MODULATEINVALPHA_ADDCOLOR", 20}, {"MODULATEINVCOLOR_ADDALPHA", 21}, {"BUMPENVMAP", 22},
    {"BUMPENVMAPLUMINANCE", 23}, {"DOTPRODUCT3", 24}, {"MULTIPLYADD", 25}, {"LERP", 26},
    {nullptr, 0}};
// D3DTA_* argument selectors and modifiers
const StateValueName TextureArgValues[] = {
    {"DIFFUSE", 0}, {"CURRENT", 1}, {"TEXTURE", 2}, {"TFACTOR", 3}, {"SPECULAR", 4},
    {"TEMP", 5}, {"CONSTANT", 6}, {"SELECTMASK", 0x0F}, {"COMPLEMENT", 0x10},
    {"ALPHAREPLICATE", 0x20}, {nullptr, 0}};
// D3DTSS_TCI_* generation modes (or-ed with the coordinate set number)
const StateValueName TexCoordIndexValues[] = {
    {"PASSTHRU", 0}, {"CAMERASPACENORMAL", 0x10000}, {"CAMERASPACEPOSITION", 0x20000},
    {"CAMERASPACEREFLECTIONVECTOR", 0x30000}, {"SPHEREMAP", 0x40000}, {nullptr, 0}};
// D3DTEXTURETRANSFORMFLAGS
const StateValueName TransformFlagValues[] = {
    {"DISABLE", 0}, {"COUNT1", 1}, {"COUNT2", 2}, {"COUNT3", 3}, {"COUNT4", 4},
    {"PROJECTED", 256}, {nullptr, 0}};
// D3DTEXTUREADDRESS
const StateValueName AddressValues[] = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4},
                                        {"MIRRORONCE", 5}, {nullptr, 0}};
// D3DTEXTUREFILTERTYPE
const StateValueName FilterValues[] = {
    {"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3}, {"PYRAMIDALQUAD", 6},
    {"GAUSSIANQUAD", 7}, {nullptr, 0}};

constexpr ValueFormat Dw = ValueFormat_Dword;
constexpr ValueFormat Fl = ValueFormat_Float;

// The states. Render-state numbers are D3DRENDERSTATETYPE, texture-stage numbers
// D3DTEXTURESTAGESTATETYPE, sampler numbers D3DSAMPLERSTATETYPE, transform numbers
// D3DTRANSFORMSTATETYPE (the index is added to it).
const StateInfo States[] = {
    {"ZENABLE", StateKind_Render, 7, Dw, ZBufferValues, false},
    {"FILLMODE", StateKind_Render, 8, Dw, FillValues, false},
    {"SHADEMODE", StateKind_Render, 9, Dw, ShadeValues, false},
    {"ZWRITEENABLE", StateKind_Render, 14, Dw, BoolValues, false},
    {"ALPHATESTENABLE", StateKind_Render, 15, Dw, BoolValues, false},
    {"LASTPIXEL", StateKind_Render, 16, Dw, BoolValues, false},
    {"SRCBLEND", StateKind_Render, 19, Dw, BlendValues, false},
    {"DESTBLEND", StateKind_Render, 20, Dw, BlendValues, false},
    {"CULLMODE", StateKind_Render, 22, Dw, CullValues, false},
    {"ZFUNC", StateKind_Render, 23, Dw, CompareValues, false},
    {"ALPHAREF", StateKind_Render, 24, Dw, nullptr, false},
    {"ALPHAFUNC", StateKind_Render, 25, Dw, CompareValues, false},
    {"DITHERENABLE", StateKind_Render, 26, Dw, BoolValues, false},
    {"ALPHABLENDENABLE", StateKind_Render, 27, Dw, BoolValues, false},
    {"FOGENABLE", StateKind_Render, 28, Dw, BoolValues, false},
    {"SPECULARENABLE", StateKind_Render, 29, Dw, BoolValues, false},
    {"FOGCOLOR", StateKind_Render, 34, Dw, nullptr, false},
    {"FOGTABLEMODE", StateKind_Render, 35, Dw, FogValues, false},
    {"FOGSTART", StateKind_Render, 36, Fl, nullptr, false},
    {"FOGEND", StateKind_Render, 37, Fl, nullptr, false},
    {"FOGDENSITY", StateKind_Render, 38, Fl, nullptr, false},
    {"RANGEFOGENABLE", StateKind_Render, 48, Dw, BoolValues, false},
    {"STENCILENABLE", StateKind_Render, 52, Dw, BoolValues, false},
    {"STENCILFAIL", StateKind_Render, 53, Dw, StencilOpValues, false},
    {"STENCILZFAIL", StateKind_Render, 54, Dw, StencilOpValues, false},
    {"STENCILPASS", StateKind_Render, 55, Dw, StencilOpValues, false},
    {"STENCILFUNC", StateKind_Render, 56, Dw, CompareValues, false},
    {"STENCILREF", StateKind_Render, 57, Dw, nullptr, false},
    {"STENCILMASK", StateKind_Render, 58, Dw, nullptr, false},
    {"STENCILWRITEMASK", StateKind_Render, 59, Dw, nullptr, false},
    {"TEXTUREFACTOR", StateKind_Render, 60, Dw, nullptr, false},
    {"WRAP0", StateKind_Render, 128, Dw, WrapValues, false},
    {"WRAP1", StateKind_Render, 129, Dw, WrapValues, false},
    {"WRAP2", StateKind_Render, 130, Dw, WrapValues, false},
    {"WRAP3", StateKind_Render, 131, Dw, WrapValues, false},
    {"WRAP4", StateKind_Render, 132, Dw, WrapValues, false},
    {"WRAP5", StateKind_Render, 133, Dw, WrapValues, false},
    {"WRAP6", StateKind_Render, 134, Dw, WrapValues, false},
    {"WRAP7", StateKind_Render, 135, Dw, WrapValues, false},
    {"CLIPPING", StateKind_Render, 136, Dw, BoolValues, false},
    {"LIGHTING", StateKind_Render, 137, Dw, BoolValues, false},
    {"AMBIENT", StateKind_Render, 139, Dw, nullptr, false},
    {"FOGVERTEXMODE", StateKind_Render, 140, Dw, FogValues, false},
    {"COLORVERTEX", StateKind_Render, 141, Dw, BoolValues, false},
    {"LOCALVIEWER", StateKind_Render, 142, Dw, BoolValues, false},
    {"NORMALIZENORMALS", StateKind_Render, 143, Dw, BoolValues, false},
    {"DIFFUSEMATERIALSOURCE", StateKind_Render, 145, Dw, MaterialSourceValues, false},
    {"SPECULARMATERIALSOURCE", StateKind_Render, 146, Dw, MaterialSourceValues, false},
    {"AMBIENTMATERIALSOURCE", StateKind_Render, 147, Dw, MaterialSourceValues, false},
    {"EMISSIVEMATERIALSOURCE", StateKind_Render, 148, Dw, MaterialSourceValues, false},
    {"VERTEXBLEND", StateKind_Render, 151, Dw, VertexBlendValues, false},
    {"CLIPPLANEENABLE", StateKind_Render, 152, Dw, nullptr, false},
    {"POINTSIZE", StateKind_Render, 154, Fl, nullptr, false},
    {"POINTSIZE_MIN", StateKind_Render, 155, Fl, nullptr, false},
    {"POINTSPRITEENABLE", StateKind_Render, 156, Dw, BoolValues, false},
    {"POINTSCALEENABLE", StateKind_Render, 157, Dw, BoolValues, false},
    {"POINTSCALE_A", StateKind_Render, 158, Fl, nullptr, false},
    {"POINTSCALE_B", StateKind_Render, 159, Fl, nullptr, false},
    {"POINTSCALE_C", StateKind_Render, 160, Fl, nullptr, false},
    {"MULTISAMPLEANTIALIAS", StateKind_Render, 161, Dw, BoolValues, false},
    {"MULTISAMPLEMASK", StateKind_Render, 162, Dw, nullptr, false},
    {"POINTSIZE_MAX", StateKind_Render, 166, Fl, nullptr, false},
    {"INDEXEDVERTEXBLENDENABLE", StateKind_Render, 167, Dw, BoolValues, false},
    {"COLORWRITEENABLE", StateKind_Render, 168, Dw, ColorWriteValues, false},
    {"TWEENFACTOR", StateKind_Render, 170, Fl, nullptr, false},
    {"BLENDOP", StateKind_Render, 171, Dw, BlendOpValues, false},
    {"SCISSORTESTENABLE", StateKind_Render, 174, Dw, BoolValues, false},
    {"SLOPESCALEDEPTHBIAS", StateKind_Render, 175, Fl, nullptr, false},
    {"ANTIALIASEDLINEENABLE", StateKind_Render, 176, Dw, BoolValues, false},
    {"TWOSIDEDSTENCILMODE", StateKind_Render, 185, Dw, BoolValues, false},
    {"CCW_STENCILFAIL", StateKind_Render, 186, Dw, StencilOpValues, false},
    {"CCW_STENCILZFAIL", StateKind_Render, 187, Dw, StencilOpValues, false},
    {"CCW_STENCILPASS", StateKind_Render, 188, Dw, StencilOpValues, false},
    {"CCW_STENCILFUNC", StateKind_Render, 189, Dw, CompareValues, false},
    {"COLORWRITEENABLE1", StateKind_Render, 190, Dw, ColorWriteValues, false},
    {"COLORWRITEENABLE2", StateKind_Render, 191, Dw, ColorWriteValues, false},
    {"COLORWRITEENABLE3", StateKind_Render, 192, Dw, ColorWriteValues, false},
    {"BLENDFACTOR", StateKind_Render, 193, Dw, nullptr, false},
    {"SRGBWRITEENABLE", StateKind_Render, 194, Dw, BoolValues, false},
    {"DEPTHBIAS", StateKind_Render, 195, Fl, nullptr, false},
    {"SEPARATEALPHABLENDENABLE", StateKind_Render, 206, Dw, BoolValues, false},
    {"SRCBLENDALPHA", StateKind_Render, 207, Dw, BlendValues, false},
    {"DESTBLENDALPHA", StateKind_Render, 208, Dw, BlendValues, false},
    {"BLENDOPALPHA", StateKind_Render, 209, Dw, BlendOpValues, false},

    {"COLOROP", StateKind_TextureStage, 1, Dw, TextureOpValues, true},
    {"COLORARG1", StateKind_TextureStage, 2, Dw, TextureArgValues, true},
    {"COLORARG2", StateKind_TextureStage, 3, Dw, TextureArgValues, true},
    {"ALPHAOP", StateKind_TextureStage, 4, Dw, TextureOpValues, true},
    {"ALPHAARG1", StateKind_TextureStage, 5, Dw, TextureArgValues, true},
    {"ALPHAARG2", StateKind_TextureStage, 6, Dw, TextureArgValues, true},
    {"BUMPENVMAT00", StateKind_TextureStage, 7, Fl, nullptr, true},
    {"BUMPENVMAT01", StateKind_TextureStage, 8, Fl, nullptr, true},
    {"BUMPENVMAT10", StateKind_TextureStage, 9, Fl, nullptr, true},
    {"BUMPENVMAT11", StateKind_TextureStage, 10, Fl, nullptr, true},
    {"TEXCOORDINDEX", StateKind_TextureStage, 11, Dw, TexCoordIndexValues, true},
    {"BUMPENVLSCALE", StateKind_TextureStage, 22, Fl, nullptr, true},
    {"BUMPENVLOFFSET", StateKind_TextureStage, 23, Fl, nullptr, true},
    {"TEXTURETRANSFORMFLAGS", StateKind_TextureStage, 24, Dw, TransformFlagValues, true},
    {"COLORARG0", StateKind_TextureStage, 26, Dw, TextureArgValues, true},
    {"ALPHAARG0", StateKind_TextureStage, 27, Dw, TextureArgValues, true},
    {"RESULTARG", StateKind_TextureStage, 28, Dw, TextureArgValues, true},
    {"CONSTANT", StateKind_TextureStage, 32, Dw, nullptr, true},

    {"ADDRESSU", StateKind_Sampler, 1, Dw, AddressValues, true},
    {"ADDRESSV", StateKind_Sampler, 2, Dw, AddressValues, true},
    {"ADDRESSW", StateKind_Sampler, 3, Dw, AddressValues, true},
    {"BORDERCOLOR", StateKind_Sampler, 4, Dw, nullptr, true},
    {"MAGFILTER", StateKind_Sampler, 5, Dw, FilterValues, true},
    {"MINFILTER", StateKind_Sampler, 6, Dw, FilterValues, true},
    {"MIPFILTER", StateKind_Sampler, 7, Dw, FilterValues, true},
    {"MIPMAPLODBIAS", StateKind_Sampler, 8, Fl, nullptr, true},
    {"MAXMIPLEVEL", StateKind_Sampler, 9, Dw, nullptr, true},
    {"MAXANISOTROPY", StateKind_Sampler, 10, Dw, nullptr, true},
    {"SRGBTEXTURE", StateKind_Sampler, 11, Dw, BoolValues, true},

    {"TEXTURE", StateKind_Texture, 0, ValueFormat_Object, nullptr, true},
    {"SAMPLER", StateKind_SamplerObject, 0, ValueFormat_Object, nullptr, true},
    // D3DTS_VIEW 2, D3DTS_PROJECTION 3, D3DTS_TEXTURE0 16, D3DTS_WORLDMATRIX(n) 256 + n
    {"VIEWTRANSFORM", StateKind_Transform, 2, ValueFormat_Object, nullptr, false},
    {"PROJECTIONTRANSFORM", StateKind_Transform, 3, ValueFormat_Object, nullptr, false},
    {"TEXTURETRANSFORM", StateKind_Transform, 16, ValueFormat_Object, nullptr, true},
    {"WORLDTRANSFORM", StateKind_Transform, 256, ValueFormat_Object, nullptr, true},
    {"VERTEXSHADER", StateKind_VertexShader, 0, ValueFormat_Shader, nullptr, false},
    {"PIXELSHADER", StateKind_PixelShader, 0, ValueFormat_Shader, nullptr, false},
    {"FVF", StateKind_Fvf, 0, Dw, nullptr, false},
};

bool NameEquals(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

} // namespace

const StateInfo* FindState(const char* name, bool sampler) {
    for (const StateInfo& state : States) {
        if (!NameEquals(state.name, name))
            continue;
        if (sampler && state.kind != StateKind_Sampler && state.kind != StateKind_Texture)
            return nullptr;
        return &state;
    }
    return nullptr;
}

bool FindStateValue(const StateInfo& state, const char* name, uint32_t& value) {
    if (!state.values)
        return false;
    // Accept the Direct3D spelling with its enumeration prefix as well ("D3DBLEND_SRCALPHA").
    const char* plain = name;
    if (strncasecmp(name, "D3D", 3) == 0) {
        if (const char* underscore = strchr(name, '_'))
            plain = underscore + 1;
    }
    for (const StateValueName* entry = state.values; entry->name; ++entry) {
        if (NameEquals(entry->name, name) || NameEquals(entry->name, plain)) {
            value = entry->value;
            return true;
        }
    }
    return false;
}

unsigned GetStateCount() { return sizeof(States) / sizeof(States[0]); }

const StateInfo& GetState(unsigned index) { return States[index]; }

} // namespace Kestrivane::Platform::Effect

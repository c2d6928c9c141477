// Effect state names and value names, numbered as Direct3D 9 numbers them.
#include "platform/gpu/effect/EffectStates.h"
#include "platform/gpu/D3d9.h"

#include <cstring>
#include <strings.h>

namespace Kestrivane::Platform::Effect {

namespace {

// Value tables. Each ends with a null name; the values are the device's enumerations.
const StateValueName BoolValues[] = {{"FALSE", 0}, {"TRUE", 1}, {nullptr, 0}};
// D3DZBUFFERTYPE
const StateValueName ZBufferValues[] = {{"FALSE", D3DZB_FALSE}, {"TRUE", D3DZB_TRUE}, {"USEW", D3DZB_USEW}, {nullptr, 0}};
// D3DFILLMODE
const StateValueName FillValues[] = {{"POINT", D3DFILL_POINT}, {"WIREFRAME", D3DFILL_WIREFRAME}, {"SOLID", D3DFILL_SOLID}, {nullptr, 0}};
// D3DSHADEMODE
const StateValueName ShadeValues[] = {{"FLAT", D3DSHADE_FLAT}, {"GOURAUD", D3DSHADE_GOURAUD}, {"PHONG", D3DSHADE_PHONG}, {nullptr, 0}};
// D3DBLEND
const StateValueName BlendValues[] = {
    {"ZERO", D3DBLEND_ZERO}, {"ONE", D3DBLEND_ONE}, {"SRCCOLOR", D3DBLEND_SRCCOLOR}, {"INVSRCCOLOR", D3DBLEND_INVSRCCOLOR}, {"SRCALPHA", D3DBLEND_SRCALPHA},
    {"INVSRCALPHA", D3DBLEND_INVSRCALPHA}, {"DESTALPHA", D3DBLEND_DESTALPHA}, {"INVDESTALPHA", D3DBLEND_INVDESTALPHA}, {"DESTCOLOR", D3DBLEND_DESTCOLOR},
    {"INVDESTCOLOR", D3DBLEND_INVDESTCOLOR}, {"SRCALPHASAT", D3DBLEND_SRCALPHASAT}, {"BOTHSRCALPHA", D3DBLEND_BOTHSRCALPHA}, {"BOTHINVSRCALPHA", D3DBLEND_BOTHINVSRCALPHA},
    {"BLENDFACTOR", D3DBLEND_BLENDFACTOR}, {"INVBLENDFACTOR", D3DBLEND_INVBLENDFACTOR}, {nullptr, 0}};
// D3DBLENDOP
const StateValueName BlendOpValues[] = {{"ADD", D3DBLENDOP_ADD}, {"SUBTRACT", D3DBLENDOP_SUBTRACT}, {"REVSUBTRACT", D3DBLENDOP_REVSUBTRACT},
                                        {"MIN", D3DBLENDOP_MIN}, {"MAX", D3DBLENDOP_MAX}, {nullptr, 0}};
// D3DCULL
const StateValueName CullValues[] = {{"NONE", D3DCULL_NONE}, {"CW", D3DCULL_CW}, {"CCW", D3DCULL_CCW}, {nullptr, 0}};
// D3DCMPFUNC
const StateValueName CompareValues[] = {
    {"NEVER", D3DCMP_NEVER}, {"LESS", D3DCMP_LESS}, {"EQUAL", D3DCMP_EQUAL}, {"LESSEQUAL", D3DCMP_LESSEQUAL}, {"GREATER", D3DCMP_GREATER},
    {"NOTEQUAL", D3DCMP_NOTEQUAL}, {"GREATEREQUAL", D3DCMP_GREATEREQUAL}, {"ALWAYS", D3DCMP_ALWAYS}, {nullptr, 0}};
// D3DFOGMODE
const StateValueName FogValues[] = {{"NONE", D3DFOG_NONE}, {"EXP", D3DFOG_EXP}, {"EXP2", D3DFOG_EXP2}, {"LINEAR", D3DFOG_LINEAR},
                                    {nullptr, 0}};
// D3DSTENCILOP
const StateValueName StencilOpValues[] = {
    {"KEEP", D3DSTENCILOP_KEEP}, {"ZERO", D3DSTENCILOP_ZERO}, {"REPLACE", D3DSTENCILOP_REPLACE}, {"INCRSAT", D3DSTENCILOP_INCRSAT}, {"DECRSAT", D3DSTENCILOP_DECRSAT},
    {"INVERT", D3DSTENCILOP_INVERT}, {"INCR", D3DSTENCILOP_INCR}, {"DECR", D3DSTENCILOP_DECR}, {nullptr, 0}};
// D3DMATERIALCOLORSOURCE
const StateValueName MaterialSourceValues[] = {{"MATERIAL", D3DMCS_MATERIAL}, {"COLOR1", D3DMCS_COLOR1}, {"COLOR2", D3DMCS_COLOR2},
                                               {nullptr, 0}};
// D3DVERTEXBLENDFLAGS
const StateValueName VertexBlendValues[] = {{"DISABLE", D3DVBF_DISABLE}, {"1WEIGHTS", D3DVBF_1WEIGHTS}, {"2WEIGHTS", D3DVBF_2WEIGHTS},
                                            {"3WEIGHTS", D3DVBF_3WEIGHTS}, {"TWEENING", D3DVBF_TWEENING}, {"0WEIGHTS", D3DVBF_0WEIGHTS},
                                            {nullptr, 0}};
// D3DCOLORWRITEENABLE_* bits
const StateValueName ColorWriteValues[] = {{"RED", D3DCOLORWRITEENABLE_RED}, {"GREEN", D3DCOLORWRITEENABLE_GREEN}, {"BLUE", D3DCOLORWRITEENABLE_BLUE}, {"ALPHA", D3DCOLORWRITEENABLE_ALPHA},
                                           {nullptr, 0}};
// D3DWRAP_* bits
const StateValueName WrapValues[] = {{"U", D3DWRAP_U}, {"V", D3DWRAP_V}, {"W", D3DWRAP_W}, {"COORD0", 1}, {"COORD1", 2},
                                     {"COORD2", 4}, {"COORD3", 8}, {nullptr, 0}};
// D3DTEXTUREOP
const StateValueName TextureOpValues[] = {
    {"DISABLE", D3DTOP_DISABLE}, {"SELECTARG1", D3DTOP_SELECTARG1}, {"SELECTARG2", D3DTOP_SELECTARG2}, {"MODULATE", D3DTOP_MODULATE}, {"MODULATE2X", D3DTOP_MODULATE2X},
    {"MODULATE4X", D3DTOP_MODULATE4X}, {"ADD", D3DTOP_ADD}, {"ADDSIGNED", D3DTOP_ADDSIGNED}, {"ADDSIGNED2X", D3DTOP_ADDSIGNED2X}, {"SUBTRACT", D3DTOP_SUBTRACT},
    {"ADDSMOOTH", D3DTOP_ADDSMOOTH}, {"BLENDDIFFUSEALPHA", D3DTOP_BLENDDIFFUSEALPHA}, {"BLENDTEXTUREALPHA", D3DTOP_BLENDTEXTUREALPHA},
    {"BLENDFACTORALPHA", D3DTOP_BLENDFACTORALPHA}, {"BLENDTEXTUREALPHAPM", D3DTOP_BLENDTEXTUREALPHAPM}, {"BLENDCURRENTALPHA", D3DTOP_BLENDCURRENTALPHA},
    {"PREMODULATE", D3DTOP_PREMODULATE}, {"MODULATEALPHA_ADDCOLOR", D3DTOP_MODULATEALPHA_ADDCOLOR}, {"MODULATECOLOR_ADDALPHA", D3DTOP_MODULATECOLOR_ADDALPHA},
    {"MODULATEINVALPHA_ADDCOLOR", D3DTOP_MODULATEINVALPHA_ADDCOLOR}, {"MODULATEINVCOLOR_ADDALPHA", D3DTOP_MODULATEINVCOLOR_ADDALPHA}, {"BUMPENVMAP", D3DTOP_BUMPENVMAP},
    {"BUMPENVMAPLUMINANCE", D3DTOP_BUMPENVMAPLUMINANCE}, {"DOTPRODUCT3", D3DTOP_DOTPRODUCT3}, {"MULTIPLYADD", D3DTOP_MULTIPLYADD}, {"LERP", D3DTOP_LERP},
    {nullptr, 0}};
// D3DTA_* argument selectors and modifiers
const StateValueName TextureArgValues[] = {
    {"DIFFUSE", D3DTA_DIFFUSE}, {"CURRENT", D3DTA_CURRENT}, {"TEXTURE", D3DTA_TEXTURE}, {"TFACTOR", D3DTA_TFACTOR}, {"SPECULAR", D3DTA_SPECULAR},
    {"TEMP", D3DTA_TEMP}, {"CONSTANT", D3DTA_CONSTANT}, {"SELECTMASK", D3DTA_SELECTMASK}, {"COMPLEMENT", D3DTA_COMPLEMENT},
    {"ALPHAREPLICATE", D3DTA_ALPHAREPLICATE}, {nullptr, 0}};
// D3DTSS_TCI_* generation modes (or-ed with the coordinate set number)
const StateValueName TexCoordIndexValues[] = {
    {"PASSTHRU", D3DTSS_TCI_PASSTHRU}, {"CAMERASPACENORMAL", D3DTSS_TCI_CAMERASPACENORMAL}, {"CAMERASPACEPOSITION", D3DTSS_TCI_CAMERASPACEPOSITION},
    {"CAMERASPACEREFLECTIONVECTOR", D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR}, {"SPHEREMAP", D3DTSS_TCI_SPHEREMAP}, {nullptr, 0}};
// D3DTEXTURETRANSFORMFLAGS
const StateValueName TransformFlagValues[] = {
    {"DISABLE", D3DTTFF_DISABLE}, {"COUNT1", D3DTTFF_COUNT1}, {"COUNT2", D3DTTFF_COUNT2}, {"COUNT3", D3DTTFF_COUNT3}, {"COUNT4", D3DTTFF_COUNT4},
    {"PROJECTED", D3DTTFF_PROJECTED}, {nullptr, 0}};
// D3DTEXTUREADDRESS
const StateValueName AddressValues[] = {{"WRAP", D3DTADDRESS_WRAP}, {"MIRROR", D3DTADDRESS_MIRROR}, {"CLAMP", D3DTADDRESS_CLAMP}, {"BORDER", D3DTADDRESS_BORDER},
                                        {"MIRRORONCE", D3DTADDRESS_MIRRORONCE}, {nullptr, 0}};
// D3DLIGHTTYPE
const StateValueName LightTypeValues[] = {{"POINT", D3DLIGHT_POINT}, {"SPOT", D3DLIGHT_SPOT},
                                          {"DIRECTIONAL", D3DLIGHT_DIRECTIONAL}, {nullptr, 0}};
// D3DTEXTUREFILTERTYPE
const StateValueName FilterValues[] = {
    {"NONE", D3DTEXF_NONE}, {"POINT", D3DTEXF_POINT}, {"LINEAR", D3DTEXF_LINEAR}, {"ANISOTROPIC", D3DTEXF_ANISOTROPIC}, {"PYRAMIDALQUAD", D3DTEXF_PYRAMIDALQUAD},
    {"GAUSSIANQUAD", D3DTEXF_GAUSSIANQUAD}, {nullptr, 0}};

constexpr ValueFormat Dw = ValueFormat_Dword;
constexpr ValueFormat Fl = ValueFormat_Float;

// The states with the device's state numbers.
const StateInfo States[] = {
    {"ZENABLE", StateKind_Render, D3DRS_ZENABLE, Dw, ZBufferValues, false},
    {"FILLMODE", StateKind_Render, D3DRS_FILLMODE, Dw, FillValues, false},
    {"SHADEMODE", StateKind_Render, D3DRS_SHADEMODE, Dw, ShadeValues, false},
    {"ZWRITEENABLE", StateKind_Render, D3DRS_ZWRITEENABLE, Dw, BoolValues, false},
    {"ALPHATESTENABLE", StateKind_Render, D3DRS_ALPHATESTENABLE, Dw, BoolValues, false},
    {"LASTPIXEL", StateKind_Render, D3DRS_LASTPIXEL, Dw, BoolValues, false},
    {"SRCBLEND", StateKind_Render, D3DRS_SRCBLEND, Dw, BlendValues, false},
    {"DESTBLEND", StateKind_Render, D3DRS_DESTBLEND, Dw, BlendValues, false},
    {"CULLMODE", StateKind_Render, D3DRS_CULLMODE, Dw, CullValues, false},
    {"ZFUNC", StateKind_Render, D3DRS_ZFUNC, Dw, CompareValues, false},
    {"ALPHAREF", StateKind_Render, D3DRS_ALPHAREF, Dw, nullptr, false},
    {"ALPHAFUNC", StateKind_Render, D3DRS_ALPHAFUNC, Dw, CompareValues, false},
    {"DITHERENABLE", StateKind_Render, D3DRS_DITHERENABLE, Dw, BoolValues, false},
    {"ALPHABLENDENABLE", StateKind_Render, D3DRS_ALPHABLENDENABLE, Dw, BoolValues, false},
    {"FOGENABLE", StateKind_Render, D3DRS_FOGENABLE, Dw, BoolValues, false},
    {"SPECULARENABLE", StateKind_Render, D3DRS_SPECULARENABLE, Dw, BoolValues, false},
    {"FOGCOLOR", StateKind_Render, D3DRS_FOGCOLOR, Dw, nullptr, false},
    {"FOGTABLEMODE", StateKind_Render, D3DRS_FOGTABLEMODE, Dw, FogValues, false},
    {"FOGSTART", StateKind_Render, D3DRS_FOGSTART, Fl, nullptr, false},
    {"FOGEND", StateKind_Render, D3DRS_FOGEND, Fl, nullptr, false},
    {"FOGDENSITY", StateKind_Render, D3DRS_FOGDENSITY, Fl, nullptr, false},
    {"RANGEFOGENABLE", StateKind_Render, D3DRS_RANGEFOGENABLE, Dw, BoolValues, false},
    {"STENCILENABLE", StateKind_Render, D3DRS_STENCILENABLE, Dw, BoolValues, false},
    {"STENCILFAIL", StateKind_Render, D3DRS_STENCILFAIL, Dw, StencilOpValues, false},
    {"STENCILZFAIL", StateKind_Render, D3DRS_STENCILZFAIL, Dw, StencilOpValues, false},
    {"STENCILPASS", StateKind_Render, D3DRS_STENCILPASS, Dw, StencilOpValues, false},
    {"STENCILFUNC", StateKind_Render, D3DRS_STENCILFUNC, Dw, CompareValues, false},
    {"STENCILREF", StateKind_Render, D3DRS_STENCILREF, Dw, nullptr, false},
    {"STENCILMASK", StateKind_Render, D3DRS_STENCILMASK, Dw, nullptr, false},
    {"STENCILWRITEMASK", StateKind_Render, D3DRS_STENCILWRITEMASK, Dw, nullptr, false},
    {"TEXTUREFACTOR", StateKind_Render, D3DRS_TEXTUREFACTOR, Dw, nullptr, false},
    {"WRAP0", StateKind_Render, D3DRS_WRAP0, Dw, WrapValues, false},
    {"WRAP1", StateKind_Render, D3DRS_WRAP1, Dw, WrapValues, false},
    {"WRAP2", StateKind_Render, D3DRS_WRAP2, Dw, WrapValues, false},
    {"WRAP3", StateKind_Render, D3DRS_WRAP3, Dw, WrapValues, false},
    {"WRAP4", StateKind_Render, D3DRS_WRAP4, Dw, WrapValues, false},
    {"WRAP5", StateKind_Render, D3DRS_WRAP5, Dw, WrapValues, false},
    {"WRAP6", StateKind_Render, D3DRS_WRAP6, Dw, WrapValues, false},
    {"WRAP7", StateKind_Render, D3DRS_WRAP7, Dw, WrapValues, false},
    {"CLIPPING", StateKind_Render, D3DRS_CLIPPING, Dw, BoolValues, false},
    {"LIGHTING", StateKind_Render, D3DRS_LIGHTING, Dw, BoolValues, false},
    {"AMBIENT", StateKind_Render, D3DRS_AMBIENT, Dw, nullptr, false},
    {"FOGVERTEXMODE", StateKind_Render, D3DRS_FOGVERTEXMODE, Dw, FogValues, false},
    {"COLORVERTEX", StateKind_Render, D3DRS_COLORVERTEX, Dw, BoolValues, false},
    {"LOCALVIEWER", StateKind_Render, D3DRS_LOCALVIEWER, Dw, BoolValues, false},
    {"NORMALIZENORMALS", StateKind_Render, D3DRS_NORMALIZENORMALS, Dw, BoolValues, false},
    {"DIFFUSEMATERIALSOURCE", StateKind_Render, D3DRS_DIFFUSEMATERIALSOURCE, Dw, MaterialSourceValues, false},
    {"SPECULARMATERIALSOURCE", StateKind_Render, D3DRS_SPECULARMATERIALSOURCE, Dw, MaterialSourceValues, false},
    {"AMBIENTMATERIALSOURCE", StateKind_Render, D3DRS_AMBIENTMATERIALSOURCE, Dw, MaterialSourceValues, false},
    {"EMISSIVEMATERIALSOURCE", StateKind_Render, D3DRS_EMISSIVEMATERIALSOURCE, Dw, MaterialSourceValues, false},
    {"VERTEXBLEND", StateKind_Render, D3DRS_VERTEXBLEND, Dw, VertexBlendValues, false},
    {"CLIPPLANEENABLE", StateKind_Render, D3DRS_CLIPPLANEENABLE, Dw, nullptr, false},
    {"POINTSIZE", StateKind_Render, D3DRS_POINTSIZE, Fl, nullptr, false},
    {"POINTSIZE_MIN", StateKind_Render, D3DRS_POINTSIZE_MIN, Fl, nullptr, false},
    {"POINTSPRITEENABLE", StateKind_Render, D3DRS_POINTSPRITEENABLE, Dw, BoolValues, false},
    {"POINTSCALEENABLE", StateKind_Render, D3DRS_POINTSCALEENABLE, Dw, BoolValues, false},
    {"POINTSCALE_A", StateKind_Render, D3DRS_POINTSCALE_A, Fl, nullptr, false},
    {"POINTSCALE_B", StateKind_Render, D3DRS_POINTSCALE_B, Fl, nullptr, false},
    {"POINTSCALE_C", StateKind_Render, D3DRS_POINTSCALE_C, Fl, nullptr, false},
    {"MULTISAMPLEANTIALIAS", StateKind_Render, D3DRS_MULTISAMPLEANTIALIAS, Dw, BoolValues, false},
    {"MULTISAMPLEMASK", StateKind_Render, D3DRS_MULTISAMPLEMASK, Dw, nullptr, false},
    {"POINTSIZE_MAX", StateKind_Render, D3DRS_POINTSIZE_MAX, Fl, nullptr, false},
    {"INDEXEDVERTEXBLENDENABLE", StateKind_Render, D3DRS_INDEXEDVERTEXBLENDENABLE, Dw, BoolValues, false},
    {"COLORWRITEENABLE", StateKind_Render, D3DRS_COLORWRITEENABLE, Dw, ColorWriteValues, false},
    {"TWEENFACTOR", StateKind_Render, D3DRS_TWEENFACTOR, Fl, nullptr, false},
    {"BLENDOP", StateKind_Render, D3DRS_BLENDOP, Dw, BlendOpValues, false},
    {"SCISSORTESTENABLE", StateKind_Render, D3DRS_SCISSORTESTENABLE, Dw, BoolValues, false},
    {"SLOPESCALEDEPTHBIAS", StateKind_Render, D3DRS_SLOPESCALEDEPTHBIAS, Fl, nullptr, false},
    {"ANTIALIASEDLINEENABLE", StateKind_Render, D3DRS_ANTIALIASEDLINEENABLE, Dw, BoolValues, false},
    {"TWOSIDEDSTENCILMODE", StateKind_Render, D3DRS_TWOSIDEDSTENCILMODE, Dw, BoolValues, false},
    {"CCW_STENCILFAIL", StateKind_Render, D3DRS_CCW_STENCILFAIL, Dw, StencilOpValues, false},
    {"CCW_STENCILZFAIL", StateKind_Render, D3DRS_CCW_STENCILZFAIL, Dw, StencilOpValues, false},
    {"CCW_STENCILPASS", StateKind_Render, D3DRS_CCW_STENCILPASS, Dw, StencilOpValues, false},
    {"CCW_STENCILFUNC", StateKind_Render, D3DRS_CCW_STENCILFUNC, Dw, CompareValues, false},
    {"COLORWRITEENABLE1", StateKind_Render, D3DRS_COLORWRITEENABLE1, Dw, ColorWriteValues, false},
    {"COLORWRITEENABLE2", StateKind_Render, D3DRS_COLORWRITEENABLE2, Dw, ColorWriteValues, false},
    {"COLORWRITEENABLE3", StateKind_Render, D3DRS_COLORWRITEENABLE3, Dw, ColorWriteValues, false},
    {"BLENDFACTOR", StateKind_Render, D3DRS_BLENDFACTOR, Dw, nullptr, false},
    {"SRGBWRITEENABLE", StateKind_Render, D3DRS_SRGBWRITEENABLE, Dw, BoolValues, false},
    {"DEPTHBIAS", StateKind_Render, D3DRS_DEPTHBIAS, Fl, nullptr, false},
    {"SEPARATEALPHABLENDENABLE", StateKind_Render, D3DRS_SEPARATEALPHABLENDENABLE, Dw, BoolValues, false},
    {"SRCBLENDALPHA", StateKind_Render, D3DRS_SRCBLENDALPHA, Dw, BlendValues, false},
    {"DESTBLENDALPHA", StateKind_Render, D3DRS_DESTBLENDALPHA, Dw, BlendValues, false},
    {"BLENDOPALPHA", StateKind_Render, D3DRS_BLENDOPALPHA, Dw, BlendOpValues, false},

    {"COLOROP", StateKind_TextureStage, D3DTSS_COLOROP, Dw, TextureOpValues, true},
    {"COLORARG1", StateKind_TextureStage, D3DTSS_COLORARG1, Dw, TextureArgValues, true},
    {"COLORARG2", StateKind_TextureStage, D3DTSS_COLORARG2, Dw, TextureArgValues, true},
    {"ALPHAOP", StateKind_TextureStage, D3DTSS_ALPHAOP, Dw, TextureOpValues, true},
    {"ALPHAARG1", StateKind_TextureStage, D3DTSS_ALPHAARG1, Dw, TextureArgValues, true},
    {"ALPHAARG2", StateKind_TextureStage, D3DTSS_ALPHAARG2, Dw, TextureArgValues, true},
    {"BUMPENVMAT00", StateKind_TextureStage, D3DTSS_BUMPENVMAT00, Fl, nullptr, true},
    {"BUMPENVMAT01", StateKind_TextureStage, D3DTSS_BUMPENVMAT01, Fl, nullptr, true},
    {"BUMPENVMAT10", StateKind_TextureStage, D3DTSS_BUMPENVMAT10, Fl, nullptr, true},
    {"BUMPENVMAT11", StateKind_TextureStage, D3DTSS_BUMPENVMAT11, Fl, nullptr, true},
    {"TEXCOORDINDEX", StateKind_TextureStage, D3DTSS_TEXCOORDINDEX, Dw, TexCoordIndexValues, true},
    {"BUMPENVLSCALE", StateKind_TextureStage, D3DTSS_BUMPENVLSCALE, Fl, nullptr, true},
    {"BUMPENVLOFFSET", StateKind_TextureStage, D3DTSS_BUMPENVLOFFSET, Fl, nullptr, true},
    {"TEXTURETRANSFORMFLAGS", StateKind_TextureStage, D3DTSS_TEXTURETRANSFORMFLAGS, Dw, TransformFlagValues, true},
    {"COLORARG0", StateKind_TextureStage, D3DTSS_COLORARG0, Dw, TextureArgValues, true},
    {"ALPHAARG0", StateKind_TextureStage, D3DTSS_ALPHAARG0, Dw, TextureArgValues, true},
    {"RESULTARG", StateKind_TextureStage, D3DTSS_RESULTARG, Dw, TextureArgValues, true},
    {"CONSTANT", StateKind_TextureStage, D3DTSS_CONSTANT, Dw, nullptr, true},

    {"ADDRESSU", StateKind_Sampler, D3DSAMP_ADDRESSU, Dw, AddressValues, true},
    {"ADDRESSV", StateKind_Sampler, D3DSAMP_ADDRESSV, Dw, AddressValues, true},
    {"ADDRESSW", StateKind_Sampler, D3DSAMP_ADDRESSW, Dw, AddressValues, true},
    {"BORDERCOLOR", StateKind_Sampler, D3DSAMP_BORDERCOLOR, Dw, nullptr, true},
    {"MAGFILTER", StateKind_Sampler, D3DSAMP_MAGFILTER, Dw, FilterValues, true},
    {"MINFILTER", StateKind_Sampler, D3DSAMP_MINFILTER, Dw, FilterValues, true},
    {"MIPFILTER", StateKind_Sampler, D3DSAMP_MIPFILTER, Dw, FilterValues, true},
    {"MIPMAPLODBIAS", StateKind_Sampler, D3DSAMP_MIPMAPLODBIAS, Fl, nullptr, true},
    {"MAXMIPLEVEL", StateKind_Sampler, D3DSAMP_MAXMIPLEVEL, Dw, nullptr, true},
    {"MAXANISOTROPY", StateKind_Sampler, D3DSAMP_MAXANISOTROPY, Dw, nullptr, true},
    {"SRGBTEXTURE", StateKind_Sampler, D3DSAMP_SRGBTEXTURE, Dw, BoolValues, true},

    {"TEXTURE", StateKind_Texture, 0, ValueFormat_Object, nullptr, true},
    {"SAMPLER", StateKind_SamplerObject, 0, ValueFormat_Object, nullptr, true},
    // Transforms: the index is added to the first matrix of its kind.
    {"VIEWTRANSFORM", StateKind_Transform, D3DTS_VIEW, ValueFormat_Object, nullptr, false},
    {"PROJECTIONTRANSFORM", StateKind_Transform, D3DTS_PROJECTION, ValueFormat_Object, nullptr, false},
    {"TEXTURETRANSFORM", StateKind_Transform, D3DTS_TEXTURE0, ValueFormat_Object, nullptr, true},
    {"WORLDTRANSFORM", StateKind_Transform, D3DTS_WORLD, ValueFormat_Object, nullptr, true},
    {"VERTEXSHADER", StateKind_VertexShader, 0, ValueFormat_Shader, nullptr, false},
    {"PIXELSHADER", StateKind_PixelShader, 0, ValueFormat_Shader, nullptr, false},
    {"FVF", StateKind_Fvf, 0, Dw, nullptr, false},

    // Lights and the material of the fixed-function pipeline.
    {"LIGHTENABLE", StateKind_LightEnable, 0, Dw, BoolValues, true},
    {"LIGHTTYPE", StateKind_Light, LightField_Type, Dw, LightTypeValues, true},
    {"LIGHTDIFFUSE", StateKind_Light, LightField_Diffuse, ValueFormat_Vector, nullptr, true},
    {"LIGHTSPECULAR", StateKind_Light, LightField_Specular, ValueFormat_Vector, nullptr, true},
    {"LIGHTAMBIENT", StateKind_Light, LightField_Ambient, ValueFormat_Vector, nullptr, true},
    {"LIGHTPOSITION", StateKind_Light, LightField_Position, ValueFormat_Vector, nullptr, true},
    {"LIGHTDIRECTION", StateKind_Light, LightField_Direction, ValueFormat_Vector, nullptr, true},
    {"LIGHTRANGE", StateKind_Light, LightField_Range, Fl, nullptr, true},
    {"LIGHTFALLOFF", StateKind_Light, LightField_Falloff, Fl, nullptr, true},
    {"LIGHTATTENUATION0", StateKind_Light, LightField_Attenuation0, Fl, nullptr, true},
    {"LIGHTATTENUATION1", StateKind_Light, LightField_Attenuation1, Fl, nullptr, true},
    {"LIGHTATTENUATION2", StateKind_Light, LightField_Attenuation2, Fl, nullptr, true},
    {"LIGHTTHETA", StateKind_Light, LightField_Theta, Fl, nullptr, true},
    {"LIGHTPHI", StateKind_Light, LightField_Phi, Fl, nullptr, true},
    {"MATERIALDIFFUSE", StateKind_Material, MaterialField_Diffuse, ValueFormat_Vector, nullptr, false},
    {"MATERIALAMBIENT", StateKind_Material, MaterialField_Ambient, ValueFormat_Vector, nullptr, false},
    {"MATERIALSPECULAR", StateKind_Material, MaterialField_Specular, ValueFormat_Vector, nullptr, false},
    {"MATERIALEMISSIVE", StateKind_Material, MaterialField_Emissive, ValueFormat_Vector, nullptr, false},
    {"MATERIALPOWER", StateKind_Material, MaterialField_Power, Fl, nullptr, false},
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

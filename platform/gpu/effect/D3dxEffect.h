// The effect framework of the Direct3D extension library as the engine uses it: effects created
// from effect-file text (parameters with semantics and annotations, techniques, passes and their
// states), shader compilation and procedural textures filled by a texture-shader function.
//
// Effects run on the device of D3d9.h: the effect's HLSL goes through glslang and SPIRV-Cross to
// GLSL and reaches the device as D3DGLSLSHADER records (CreateVertexShader/CreatePixelShader);
// parameters reach the shaders as constant registers (Set*ShaderConstantF), pass states as the
// device's render, texture-stage and sampler states. Compiled shaders are cached in the process
// by source, stage, entry point and profile. Main thread only.
#pragma once

#include "platform/gpu/D3d9.h"

// A parameter, annotation, technique or pass of an effect. The effect's own handles are
// pointers into the effect; any other non-null text is taken as a name (as D3DX allows).
typedef const char* D3DXHANDLE;

// Begin flags.
constexpr DWORD D3DXFX_DONOTSAVESTATE = 1 << 0;       // End restores nothing
constexpr DWORD D3DXFX_DONOTSAVESHADERSTATE = 1 << 1; // shaders and their constants are not restored
constexpr DWORD D3DXFX_DONOTSAVESAMPLERSTATE = 1 << 2; // sampler states are not restored

// D3DX result codes besides the Direct3D ones.
constexpr HRESULT D3DXERR_INVALIDDATA = MakeD3dError(2905);

enum D3DXPARAMETER_CLASS : DWORD {
    D3DXPC_SCALAR = 0,
    D3DXPC_VECTOR = 1,
    D3DXPC_MATRIX_ROWS = 2,
    D3DXPC_MATRIX_COLUMNS = 3,
    D3DXPC_OBJECT = 4,
    D3DXPC_STRUCT = 5,
};

enum D3DXPARAMETER_TYPE : DWORD {
    D3DXPT_VOID = 0,
    D3DXPT_BOOL = 1,
    D3DXPT_INT = 2,
    D3DXPT_FLOAT = 3,
    D3DXPT_STRING = 4,
    D3DXPT_TEXTURE = 5,
    D3DXPT_TEXTURE1D = 6,
    D3DXPT_TEXTURE2D = 7,
    D3DXPT_TEXTURE3D = 8,
    D3DXPT_TEXTURECUBE = 9,
    D3DXPT_SAMPLER = 10,
    D3DXPT_SAMPLER1D = 11,
    D3DXPT_SAMPLER2D = 12,
    D3DXPT_SAMPLER3D = 13,
    D3DXPT_SAMPLERCUBE = 14,
    D3DXPT_PIXELSHADER = 15,
    D3DXPT_VERTEXSHADER = 16,
};

struct D3DXMACRO {
    const char* Name;
    const char* Definition;
};

enum D3DXINCLUDE_TYPE : DWORD {
    D3DXINC_LOCAL = 0,
    D3DXINC_SYSTEM = 1,
};

// Reads #include'd files for the effect compiler. Open gives the file's bytes (kept until Close).
class ID3DXInclude {
public:
    virtual HRESULT Open(D3DXINCLUDE_TYPE type, const char* fileName, const void* parentData, const void** data,
                         UINT* bytes) = 0;
    virtual HRESULT Close(const void* data) = 0;

protected:
    virtual ~ID3DXInclude() = default;
};

// A block of bytes: compiled shaders (a D3DGLSLSHADER record with its text) and error texts.
class ID3DXBuffer {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;

protected:
    virtual ~ID3DXBuffer() = default;
};
HRESULT D3DXCreateBuffer(DWORD bytes, ID3DXBuffer** buffer);

struct D3DXEFFECT_DESC {
    const char* Creator = nullptr;
    UINT Parameters = 0; // top-level parameters
    UINT Techniques = 0;
    UINT Functions = 0;
};

struct D3DXPARAMETER_DESC {
    const char* Name = nullptr;
    const char* Semantic = nullptr; // null when the parameter has none
    D3DXPARAMETER_CLASS Class = D3DXPC_SCALAR;
    D3DXPARAMETER_TYPE Type = D3DXPT_VOID;
    UINT Rows = 0, Columns = 0;
    UINT Elements = 0; // array length; 0 when not an array
    UINT Annotations = 0;
    UINT StructMembers = 0;
    DWORD Flags = 0;
    UINT Bytes = 0;
};

struct D3DXTECHNIQUE_DESC {
    const char* Name = nullptr;
    UINT Passes = 0;
    UINT Annotations = 0;
};

struct D3DXPASS_DESC {
    const char* Name = nullptr;
    UINT Annotations = 0;
    const DWORD* pVertexShaderFunction = nullptr; // D3DGLSLSHADER record; null without a vertex shader
    const DWORD* pPixelShaderFunction = nullptr;
};

struct D3DXSEMANTIC {
    UINT Usage = 0; // D3DDECLUSAGE
    UINT UsageIndex = 0;
};

class ID3DXEffect {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

    // Descriptions ----------------------------------------------------------------------------
    virtual HRESULT GetDesc(D3DXEFFECT_DESC* desc) = 0;
    // Parameters and annotations (an annotation's description has its name, class and type).
    virtual HRESULT GetParameterDesc(D3DXHANDLE parameter, D3DXPARAMETER_DESC* desc) = 0;
    virtual HRESULT GetTechniqueDesc(D3DXHANDLE technique, D3DXTECHNIQUE_DESC* desc) = 0;
    virtual HRESULT GetPassDesc(D3DXHANDLE pass, D3DXPASS_DESC* desc) = 0;

    // Handles (null when there is no such object) ----------------------------------------------
    // parent null: the top-level parameters. Names compare exactly, semantics ignoring case.
    virtual D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT index) = 0;
    virtual D3DXHANDLE GetParameterByName(D3DXHANDLE parent, const char* name) = 0;
    virtual D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, const char* semantic) = 0;
    virtual D3DXHANDLE GetTechnique(UINT index) = 0;
    virtual D3DXHANDLE GetTechniqueByName(const char* name) = 0;
    virtual D3DXHANDLE GetPass(D3DXHANDLE technique, UINT index) = 0;
    virtual D3DXHANDLE GetPassByName(D3DXHANDLE technique, const char* name) = 0;
    // Annotations of a parameter, technique or pass.
    virtual D3DXHANDLE GetAnnotation(D3DXHANDLE object, UINT index) = 0;
    virtual D3DXHANDLE GetAnnotationByName(D3DXHANDLE object, const char* name) = 0;

    // Values of parameters (and, for the getters, of annotations) ------------------------------
    // Numeric values are kept as floats (bool and int parameters too, as the shaders see them).
    // A setter writes at most the parameter's size; D3DERR_INVALIDCALL for a handle of the
    // wrong kind.
    virtual HRESULT SetValue(D3DXHANDLE parameter, const void* data, UINT bytes) = 0;
    virtual HRESULT GetValue(D3DXHANDLE parameter, void* data, UINT bytes) = 0;
    virtual HRESULT SetBool(D3DXHANDLE parameter, BOOL value) = 0;
    virtual HRESULT GetBool(D3DXHANDLE parameter, BOOL* value) = 0;
    virtual HRESULT SetInt(D3DXHANDLE parameter, INT value) = 0;
    virtual HRESULT GetInt(D3DXHANDLE parameter, INT* value) = 0;
    virtual HRESULT SetFloat(D3DXHANDLE parameter, FLOAT value) = 0;
    virtual HRESULT GetFloat(D3DXHANDLE parameter, FLOAT* value) = 0;
    virtual HRESULT SetFloatArray(D3DXHANDLE parameter, const FLOAT* values, UINT count) = 0;
    virtual HRESULT GetFloatArray(D3DXHANDLE parameter, FLOAT* values, UINT count) = 0;
    virtual HRESULT SetIntArray(D3DXHANDLE parameter, const INT* values, UINT count) = 0;
    virtual HRESULT SetBoolArray(D3DXHANDLE parameter, const BOOL* values, UINT count) = 0;
    virtual HRESULT SetVector(D3DXHANDLE parameter, const D3DXVECTOR4* vector) = 0;
    virtual HRESULT GetVector(D3DXHANDLE parameter, D3DXVECTOR4* vector) = 0;
    virtual HRESULT SetVectorArray(D3DXHANDLE parameter, const D3DXVECTOR4* vectors, UINT count) = 0;
    // The matrix as Direct3D writes it (row vectors): element [r][c] of a parameter of R rows
    // and C columns is matrix->m[r][c]. Transpose: element [r][c] is matrix->m[c][r].
    virtual HRESULT SetMatrix(D3DXHANDLE parameter, const D3DXMATRIX* matrix) = 0;
    virtual HRESULT GetMatrix(D3DXHANDLE parameter, D3DXMATRIX* matrix) = 0;
    virtual HRESULT SetMatrixArray(D3DXHANDLE parameter, const D3DXMATRIX* matrices, UINT count) = 0;
    virtual HRESULT SetMatrixTranspose(D3DXHANDLE parameter, const D3DXMATRIX* matrix) = 0;
    virtual HRESULT SetString(D3DXHANDLE parameter, const char* text) = 0;
    // The text stays valid until the value changes or the effect is released.
    virtual HRESULT GetString(D3DXHANDLE parameter, const char** text) = 0;
    // Texture parameters hold a reference to their texture (null clears).
    virtual HRESULT SetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9* texture) = 0;
    // One more reference (null when none).
    virtual HRESULT GetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9** texture) = 0;

    // Techniques ------------------------------------------------------------------------------
    virtual HRESULT SetTechnique(D3DXHANDLE technique) = 0;
    virtual D3DXHANDLE GetCurrentTechnique() = 0;
    // D3D_OK when the device runs every pass: its shader versions suffice.
    virtual HRESULT ValidateTechnique(D3DXHANDLE technique) = 0;
    // The first valid technique after technique (null: from the first); S_FALSE and null at the end.
    virtual HRESULT FindNextValidTechnique(D3DXHANDLE technique, D3DXHANDLE* next) = 0;
    // Whether a shader of the technique reads the parameter (null technique: the current one).
    virtual BOOL IsParameterUsed(D3DXHANDLE parameter, D3DXHANDLE technique) = 0;

    // Drawing ---------------------------------------------------------------------------------
    // Begin gives the number of passes of the current technique and, unless flags say
    // otherwise, saves every state the technique's passes set; End restores them.
    virtual HRESULT Begin(UINT* passes, DWORD flags) = 0;
    // Applies the pass: its states, shaders, textures and the parameters' current values.
    virtual HRESULT BeginPass(UINT pass) = 0;
    // The older form of BeginPass, used without EndPass: it ends a pass still active.
    virtual HRESULT Pass(UINT pass) = 0;
    // Sends parameter values changed since BeginPass (constants, textures, transforms).
    virtual HRESULT CommitChanges() = 0;
    virtual HRESULT EndPass() = 0;
    // Ends the technique (and a pass still active) and restores the saved states.
    virtual HRESULT End() = 0;

    // Device ----------------------------------------------------------------------------------
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
    // Around a device Reset; the effect holds no default-pool resources, so both only mark
    // the effect (a Begin while lost fails with D3DERR_DEVICELOST).
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;

protected:
    virtual ~ID3DXEffect() = default;
};

// Creates an effect from effect-file text of length bytes. defines ends with a null Name.
// include may be null (then #include fails). flags and pool are accepted and not used. On
// failure: a log line with the file, line and the compiler's message (see EffectSetLogSink), the
// same text in errors when given, and an error result (D3DXERR_INVALIDDATA for text that does
// not compile).
HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* data, UINT length, const D3DXMACRO* defines,
                         ID3DXInclude* include, DWORD flags, void* pool, ID3DXEffect** effect, ID3DXBuffer** errors);
// The same, naming the text in messages (the file the text came from).
HRESULT D3DXCreateEffectNamed(IDirect3DDevice9* device, const void* data, UINT length, const char* sourceName,
                              const D3DXMACRO* defines, ID3DXInclude* include, DWORD flags, void* pool,
                              ID3DXEffect** effect, ID3DXBuffer** errors);

// Compiles one function of HLSL or effect-file text for a profile ("vs_1_1" ... "ps_3_0",
// "tx_1_0" for texture shaders). shader receives a D3DGLSLSHADER record followed by its text
// (the record's Text points into the buffer). constantTable is not supported and must be null.
HRESULT D3DXCompileShader(const char* source, UINT length, const D3DXMACRO* defines, ID3DXInclude* include,
                          const char* function, const char* profile, DWORD flags, ID3DXBuffer** shader,
                          ID3DXBuffer** errors, void** constantTable);

// The input semantics of a compiled vertex shader (D3DXCompileShader's record or a pass's
// pVertexShaderFunction); at most MAXD3DDECLLENGTH of them. semantics may be null to ask for
// the count only.
HRESULT D3DXGetShaderInputSemantics(const DWORD* function, D3DXSEMANTIC* semantics, UINT* count);

// Procedural textures: every level of the texture is drawn with the compiled texture shader
// (function, from D3DXCompileShader) as its pixel shader. The function reads the texel's
// centre (POSITION: u, v in 0 ... 1; for volumes u, v, w; for cubes the direction) and the texel
// size (PSIZE); constants go to its registers c0 ... The texture must be lockable (managed or
// system memory).
HRESULT D3DXFillTextureTX(IDirect3DTexture9* texture, const DWORD* function, const D3DXVECTOR4* constants,
                          UINT numConstants);
HRESULT D3DXFillCubeTextureTX(IDirect3DCubeTexture9* texture, const DWORD* function, const D3DXVECTOR4* constants,
                              UINT numConstants);
HRESULT D3DXFillVolumeTextureTX(IDirect3DVolumeTexture9* texture, const DWORD* function, const D3DXVECTOR4* constants,
                                UINT numConstants);

namespace Kestrivane::Platform {

// Where the effect framework's messages go (compile errors: "file(line): error: message").
// The default writes them to the debugger output; null restores it. Main thread only.
typedef void (*EffectLogSink)(const char* text);
void EffectSetLogSink(EffectLogSink sink);

// Gets the HLSL compiler's one-time set-up done on a thread of its own, ahead of the first effect
// (a show's first effect would otherwise pay for it while it loads); returns at once, and only
// the first call of the process does anything. Any thread.
void EffectPrepareCompiler();

} // namespace Kestrivane::Platform

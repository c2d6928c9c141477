// The effect object on the device interface.
//
// [SECTION] Buffers, log sink, includes
// [SECTION] The effect: objects and handles
// [SECTION] Creation: parameters, shaders, techniques
// [SECTION] Parameter values
// [SECTION] Techniques and validation
// [SECTION] Begin, passes, CommitChanges, End
// [SECTION] Creation entry points and shader compilation
#include "platform/gpu/effect/D3dxEffect.h"
#include "platform/gpu/effect/EffectInternal.h"
#include "platform/gpu/effect/EffectParser.h"
#include "platform/gpu/effect/ShaderCompiler.h"
#include "platform/os/OsProcess.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <strings.h>
#include <tuple>

using namespace Kestrivane::Platform;
using namespace Kestrivane::Platform::Effect;

// ---------------------------------------------------------------------------------------------
// [SECTION] Buffers, log sink, includes
// ---------------------------------------------------------------------------------------------

namespace {

// Reference-counted byte block handed out as an ID3DXBuffer. It starts with one reference, owned
// by whoever receives it, and deletes itself when Release brings the count to zero.
class Buffer final : public ID3DXBuffer {
public:
    // The vector always gets at least one byte, so GetBufferPointer has storage to return even for
    // a zero-size request. GetBufferSize still reports the size that was asked for, and the bytes
    // start as zeros.
    explicit Buffer(DWORD bytes) : mData(bytes ? bytes : 1, 0), mSize(bytes) {}
    ULONG AddRef() override { return ++mRefs; }
    ULONG Release() override {
        const ULONG left = --mRefs;
        if (left == 0)
            delete this;
        return left;
    }
    void* GetBufferPointer() override { return mData.data(); }
    DWORD GetBufferSize() override { return mSize; }

private:
    std::vector<unsigned char> mData;
    DWORD mSize;
    ULONG mRefs = 1;
};

// Receives every effect message of the process; while it is null, messages go to the OS debug
// output instead.
EffectLogSink gLogSink = nullptr;

} // namespace

// Hands the caller a new buffer that holds one reference. A null out-pointer is refused before
// anything is allocated.
HRESULT D3DXCreateBuffer(DWORD bytes, ID3DXBuffer** buffer) {
    if (!buffer)
        return D3DERR_INVALIDCALL;
    *buffer = new Buffer(bytes);
    return D3D_OK;
}

namespace Kestrivane::Platform {

// Replaces the sink for all later messages; passing null returns to the OS debug output.
void EffectSetLogSink(EffectLogSink sink) { gLogSink = sink; }

void EffectPrepareCompiler() { Effect::PrepareCompilerAhead(); }

namespace Effect {

// Each message goes out as one whole line: a trailing newline is added when the text lacks one, so
// an empty message becomes a single blank line.
void LogEffectMessage(const std::string& text) {
    std::string line = text;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    if (gLogSink)
        gLogSink(line.c_str());
    else
        OsDebugOutput(line.c_str());
}

// Copies the text with its terminating NUL, so the buffer's size is one more than the text's
// length and its pointer can be read as a C string.
ID3DXBuffer* MakeTextBuffer(const std::string& text) {
    ID3DXBuffer* buffer = nullptr;
    D3DXCreateBuffer((DWORD)text.size() + 1, &buffer);
    memcpy(buffer->GetBufferPointer(), text.c_str(), text.size() + 1);
    return buffer;
}

ID3DXBuffer* MakeShaderBuffer(const CompiledShader& shader) {
    // A D3DGLSLSHADER record, then the NUL-terminated text it points to.
    const size_t header = (sizeof(D3DGLSLSHADER) + 15) & ~size_t(15);
    // The header size rounds the record up to a multiple of 16 bytes, so a 24-byte record takes 32
    // and the text starts on a 16-byte boundary. The buffer adds one byte for the text's NUL.
    ID3DXBuffer* buffer = nullptr;
    D3DXCreateBuffer((DWORD)(header + shader.glsl.size() + 1), &buffer);
    auto* bytes = static_cast<unsigned char*>(buffer->GetBufferPointer());
    memcpy(bytes + header, shader.glsl.c_str(), shader.glsl.size() + 1);
    // The record is filled in on the stack and copied over the header last, because its Text field
    // must point at the text's place inside this same buffer. The buffer therefore holds a pointer
    // into itself and stays usable only while it lives.
    D3DGLSLSHADER record;
    record.Stage = shader.stage == ShaderStage_Vertex ? D3DGLSLSTAGE_VERTEX : D3DGLSLSTAGE_PIXEL;
    record.Version = ProfileVersion(shader.profile);
    record.Text = reinterpret_cast<const char*>(bytes + header);
    memcpy(bytes, &record, sizeof record);
    return buffer;
}

// Maps a profile name to a Direct3D version number by reading fixed positions. "vs_3_0" gives
// D3DVS_VERSION(3, 0). In "ps_2_a" the 'a' is no digit, so minor becomes 0 and the result is
// D3DPS_VERSION(2, 0). A name shorter than six characters, or one without underscores at positions
// 2 and 4, keeps 0.0.
DWORD ProfileVersion(const std::string& profile) {
    // "vs_2_0", "ps_2_a", "tx_1_0": the digits after the stage.
    unsigned major = 0, minor = 0;
    if (profile.size() >= 6 && profile[2] == '_' && profile[4] == '_') {
        major = (unsigned)(profile[3] - '0');
        minor = (profile[5] >= '0' && profile[5] <= '9') ? (unsigned)(profile[5] - '0') : 0;
    }
    // A major digit above 3 falls back to 0. So does a non-digit, whose subtraction wraps to a
    // large unsigned value.
    if (major > 3)
        major = 0;
    if (profile.compare(0, 3, "vs_") == 0)
        return D3DVS_VERSION(major, minor);
    if (profile.compare(0, 3, "tx_") == 0)
        return D3DPS_VERSION(2, 0); // texture shaders run as pixel shaders
    // Any prefix other than "vs_" and "tx_" is read as a pixel profile.
    return D3DPS_VERSION(major, minor);
}

// Adapts an ID3DXInclude to the parser's reader callback. With no include object the reader is
// default-constructed.
IncludeReader MakeIncludeReader(ID3DXInclude* include) {
    if (!include)
        return IncludeReader();
    // The reader ignores its second argument and opens every file as a local include.
    return [include](const std::string& name, const std::string&, std::string& text) {
        const void* data = nullptr;
        UINT bytes = 0;
        // A null data pointer with a nonzero size counts as a failure, just as a failed Open does.
        if (FAILED(include->Open(D3DXINC_LOCAL, name.c_str(), nullptr, &data, &bytes)) || (!data && bytes))
            return false;
        // The text is copied before Close, since the bytes belong to the include object and Close
        // gives them back to it.
        text.assign(static_cast<const char*>(data), bytes);
        include->Close(data);
        return true;
    };
}

// Converts a D3DXMACRO list, ended by an entry with a null Name, into parser defines. A null
// Definition becomes an empty definition, and a null list gives no defines.
std::vector<MacroDefine> MakeDefines(const D3DXMACRO* defines) {
    std::vector<MacroDefine> out;
    // A hostile list without its terminator is cut at a sane length.
    for (unsigned i = 0; defines && i < 1024 && defines[i].Name; ++i)
        out.push_back({defines[i].Name, defines[i].Definition ? defines[i].Definition : ""});
    return out;
}

// Lists the effect's sampler parameters in declaration order, each with the register it was bound
// to. "s3" or "S3" gives 3; a missing or other register gives -1.
std::vector<SamplerBinding> SamplerOrder(const EffectSource& source) {
    std::vector<SamplerBinding> samplers;
    for (const ParameterDecl& p : source.parameters) {
        if (!IsSamplerType(p.type))
            continue;
        SamplerBinding b{p.name, -1};
        // atoi stops at the first non-digit after the letter, so "s12" reads as 12.
        if (p.registerName.size() >= 2 && (p.registerName[0] == 's' || p.registerName[0] == 'S'))
            b.registerIndex = atoi(p.registerName.c_str() + 1);
        samplers.push_back(b);
    }
    return samplers;
}

} // namespace Effect
} // namespace Kestrivane::Platform

// ---------------------------------------------------------------------------------------------
// [SECTION] The effect: objects and handles
// ---------------------------------------------------------------------------------------------

namespace {

// What a handle names. Annotations also record the kind of object that owns them, in HandleTarget.
enum ObjectKind { Object_Parameter = 0, Object_Annotation, Object_Technique, Object_Pass };

// One entry per handle, kept at the same position as the handle's byte in the effect's handle
// block.
struct HandleTarget {
    ObjectKind kind;
    int index;      // parameter, technique or pass (global pass index)
    int annotation; // Object_Annotation: index into the owner's annotations
    // The kind of object an annotation belongs to; handles of other kinds leave it at
    // Object_Parameter.
    ObjectKind ownerKind;
};

// Runtime state of one parameter: its declaration, and its current value in whichever of values,
// text or texture its type uses. It also keeps the handles that name the parameter and its
// annotations.
struct ParamObject {
    ParameterDecl decl;
    std::vector<float> values; // numeric parameters: rows * columns * max(1, elements)
    std::string text;          // strings
    // The parameter holds one reference to this texture. SetTexture takes it, and it is dropped
    // when the texture is replaced or the effect is destroyed.
    IDirect3DBaseTexture9* texture = nullptr;
    // Index into the effect's handle targets; Handle turns it into a D3DXHANDLE.
    int handle = 0;
    std::vector<int> annotationHandles;
};

// One compiled shader of the effect together with the device shader made from it. Passes refer to
// it by index, and one object can serve several passes.
struct ShaderObject {
    std::shared_ptr<const CompiledShader> compiled;
    // Passed to the device as the shader's function. Its Text points into the compiled GLSL, which
    // the shared pointer keeps alive.
    D3DGLSLSHADER record;
    // Taken from the shared per-device cache by AcquireDeviceShader; only the pointer matching the
    // record's stage is set.
    IDirect3DVertexShader9* vertex = nullptr;
    IDirect3DPixelShader9* pixel = nullptr;
    std::vector<int> uniformParams; // parameter of each register-file member, -1 none
    std::vector<int> samplerParams; // parameter of each sampler, -1 none
};

// One pass of a technique. The passes of all techniques share one list, so indices that refer to
// passes are global, not per technique.
struct PassObject {
    PassDecl decl;
    int technique = 0;
    int handle = 0;
    std::vector<int> annotationHandles;
    std::vector<int> stateParams; // parameter of each state's reference, -1 none
    int vertexShader = -1, pixelShader = -1; // ShaderObject, -1 none
    // True when the pass has a VertexShader or PixelShader state, even one that sets no shader
    // (index -1).
    bool setsVertexShader = false, setsPixelShader = false;
};

// A technique, with the global indices of its passes in declaration order.
struct TechniqueObject {
    TechniqueDecl decl;
    int handle = 0;
    std::vector<int> annotationHandles;
    std::vector<int> passes; // PassObject indices
};

// A state that Begin saved, keyed by what it is.
struct SavedState {
    StateKind kind = StateKind_Render;
    unsigned index = 0;
    // The state's number within its kind, such as the render state, sampler state or transform
    // base. It is 0 for a whole light or material.
    uint32_t number = 0;
    DWORD value = 0;
    D3DMATRIX matrix;
    // Device getters add a reference to the textures and shaders they return. RestoreStates
    // releases those references after setting the values back.
    IDirect3DBaseTexture9* texture = nullptr;
    IDirect3DVertexShader9* vertex = nullptr;
    IDirect3DPixelShader9* pixel = nullptr;
    D3DLIGHT9 light;
    D3DMATERIAL9 material;
    bool known = true; // false: the device had no value to give back (a light never set)
};

// The ID3DXEffect. Create turns a parsed source into parameters, shaders, passes and techniques,
// each reachable through a handle. Values set through the Set methods are held here and reach the
// device only in BeginPass and CommitChanges. Begin saves the device states the current technique
// touches, BeginPass applies one pass, and End restores what Begin saved.
class EffectObject final : public ID3DXEffect {
public:
    // The effect holds one reference to the device for its whole lifetime and releases it in the
    // destructor.
    EffectObject(IDirect3DDevice9* device) : mDevice(device) { mDevice->AddRef(); }

    bool Create(EffectSource& source, const std::string& name, std::string& error);

    ULONG AddRef() override { return ++mRefs; }
    ULONG Release() override {
        const ULONG left = --mRefs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT GetDesc(D3DXEFFECT_DESC* desc) override;
    HRESULT GetParameterDesc(D3DXHANDLE parameter, D3DXPARAMETER_DESC* desc) override;
    HRESULT GetTechniqueDesc(D3DXHANDLE technique, D3DXTECHNIQUE_DESC* desc) override;
    HRESULT GetPassDesc(D3DXHANDLE pass, D3DXPASS_DESC* desc) override;
    D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT index) override;
    D3DXHANDLE GetParameterByName(D3DXHANDLE parent, const char* name) override;
    D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, const char* semantic) override;
    D3DXHANDLE GetTechnique(UINT index) override;
    D3DXHANDLE GetTechniqueByName(const char* name) override;
    D3DXHANDLE GetPass(D3DXHANDLE technique, UINT index) override;
    D3DXHANDLE GetPassByName(D3DXHANDLE technique, const char* name) override;
    D3DXHANDLE GetAnnotation(D3DXHANDLE object, UINT index) override;
    D3DXHANDLE GetAnnotationByName(D3DXHANDLE object, const char* name) override;

    HRESULT SetValue(D3DXHANDLE parameter, const void* data, UINT bytes) override;
    HRESULT GetValue(D3DXHANDLE parameter, void* data, UINT bytes) override;
    // The bool, int and float setters all write only the first value, as a float; a true BOOL
    // becomes 1.0.
    HRESULT SetBool(D3DXHANDLE parameter, BOOL value) override { return SetFloats(parameter, 0, value ? 1.0f : 0.0f); }
    HRESULT GetBool(D3DXHANDLE parameter, BOOL* value) override;
    HRESULT SetInt(D3DXHANDLE parameter, INT value) override { return SetFloats(parameter, 0, (float)value); }
    HRESULT GetInt(D3DXHANDLE parameter, INT* value) override;
    HRESULT SetFloat(D3DXHANDLE parameter, FLOAT value) override { return SetFloats(parameter, 0, value); }
    HRESULT GetFloat(D3DXHANDLE parameter, FLOAT* value) override;
    HRESULT SetFloatArray(D3DXHANDLE parameter, const FLOAT* values, UINT count) override;
    HRESULT GetFloatArray(D3DXHANDLE parameter, FLOAT* values, UINT count) override;
    HRESULT SetIntArray(D3DXHANDLE parameter, const INT* values, UINT count) override;
    HRESULT SetBoolArray(D3DXHANDLE parameter, const BOOL* values, UINT count) override;
    HRESULT SetVector(D3DXHANDLE parameter, const D3DXVECTOR4* vector) override;
    HRESULT GetVector(D3DXHANDLE parameter, D3DXVECTOR4* vector) override;
    HRESULT SetVectorArray(D3DXHANDLE parameter, const D3DXVECTOR4* vectors, UINT count) override;
    HRESULT SetMatrix(D3DXHANDLE parameter, const D3DXMATRIX* matrix) override { return SetMatrices(parameter, matrix, 1, false); }
    HRESULT GetMatrix(D3DXHANDLE parameter, D3DXMATRIX* matrix) override;
    HRESULT SetMatrixArray(D3DXHANDLE parameter, const D3DXMATRIX* matrices, UINT count) override {
        return SetMatrices(parameter, matrices, count, false);
    }
    HRESULT SetMatrixTranspose(D3DXHANDLE parameter, const D3DXMATRIX* matrix) override {
        return SetMatrices(parameter, matrix, 1, true);
    }
    HRESULT SetString(D3DXHANDLE parameter, const char* text) override;
    HRESULT GetString(D3DXHANDLE parameter, const char** text) override;
    HRESULT SetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9* texture) override;
    HRESULT GetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9** texture) override;

    HRESULT SetTechnique(D3DXHANDLE technique) override;
    // mCurrent is the technique the next Begin runs. It stays -1 only for an effect with no
    // techniques.
    D3DXHANDLE GetCurrentTechnique() override { return mCurrent >= 0 ? Handle(mTechniques[mCurrent].handle) : nullptr; }
    HRESULT ValidateTechnique(D3DXHANDLE technique) override;
    HRESULT FindNextValidTechnique(D3DXHANDLE technique, D3DXHANDLE* next) override;
    BOOL IsParameterUsed(D3DXHANDLE parameter, D3DXHANDLE technique) override;

    HRESULT Begin(UINT* passes, DWORD flags) override;
    HRESULT BeginPass(UINT pass) override;
    // The older interface has no EndPass: a pass ends when the next begins or at End.
    HRESULT Pass(UINT pass) override {
        // Clearing the active pass first lets Pass be called again without EndPass; BeginPass
        // would otherwise refuse the call.
        mActivePass = -1;
        return BeginPass(pass);
    }
    HRESULT CommitChanges() override;
    HRESULT EndPass() override;
    HRESULT End() override;

    // The device is returned with an added reference, which the caller releases.
    HRESULT GetDevice(IDirect3DDevice9** device) override {
        if (!device)
            return D3DERR_INVALIDCALL;
        mDevice->AddRef();
        *device = mDevice;
        return D3D_OK;
    }
    // While the flag is set, Begin refuses with D3DERR_DEVICELOST. The effect keeps its shaders
    // and values, and OnResetDevice lifts the flag.
    HRESULT OnLostDevice() override {
        mLost = true;
        return D3D_OK;
    }
    HRESULT OnResetDevice() override {
        mLost = false;
        return D3D_OK;
    }

private:
    // Private so that the effect is destroyed only through Release.
    ~EffectObject() override;

    // A handle is the address of byte index in mHandleBlock. Each object therefore gets a distinct
    // non-null pointer that no name string can share.
    D3DXHANDLE Handle(int index) const { return mHandleBlock.get() + index; }
    // The object a handle names, or null. A pointer outside the effect's handles is a name.
    const HandleTarget* Target(D3DXHANDLE handle) const {
        if (!handle)
            return nullptr;
        const char* block = mHandleBlock.get();
        // Only pointers inside the block are handles. The distance from the block's start is the
        // target's index, so block + 5 names mTargets[5].
        if (handle >= block && handle < block + mTargets.size())
            return &mTargets[(size_t)(handle - block)];
        return nullptr;
    }
    int ParamIndex(D3DXHANDLE handle) const;
    int TechniqueIndex(D3DXHANDLE handle) const;
    const Annotation* AnnotationOf(D3DXHANDLE handle) const;
    // Appends a target and returns its index, which is also the handle's offset. Every handle must
    // be added before Create allocates the block, so that the block covers them all.
    int AddHandle(ObjectKind kind, int index, int annotation = -1, ObjectKind owner = Object_Parameter) {
        mTargets.push_back(HandleTarget{kind, index, annotation, owner});
        return (int)mTargets.size() - 1;
    }
    // Returns the parameter only when it holds bool, int or float values. Strings, textures,
    // samplers, shaders and structs give null, as do names and handles of other kinds.
    ParamObject* NumericParam(D3DXHANDLE handle) {
        const int p = ParamIndex(handle);
        if (p < 0)
            return nullptr;
        ParamObject& param = mParams[p];
        const BaseType t = param.decl.type;
        return (t == BaseType_Bool || t == BaseType_Int || t == BaseType_Float) ? &param : nullptr;
    }
    HRESULT SetFloats(D3DXHANDLE parameter, unsigned first, float value);
    // Writes count values (at most the parameter's size), each converted to float.
    template <class T, class Convert>
    HRESULT SetConverted(D3DXHANDLE parameter, const T* values, UINT count, Convert convert) {
        ParamObject* p = NumericParam(parameter);
        if (!p || !values)
            return D3DERR_INVALIDCALL;
        // Values beyond the parameter's size are dropped, and values past count keep their old
        // contents. For example, three floats written into a float4 leave its w as it was.
        for (size_t i = 0; i < count && i < p->values.size(); ++i)
            p->values[i] = convert(values[i]);
        return D3D_OK;
    }
    HRESULT SetMatrices(D3DXHANDLE parameter, const D3DXMATRIX* matrices, UINT count, bool transpose);
    // Exact, case-sensitive lookup by parameter name; gives -1 when the name is absent.
    int FindParamByName(const std::string& name) const {
        auto it = mParamByName.find(name);
        return it == mParamByName.end() ? -1 : it->second;
    }
    // Returns -2 with error set on failure, -1 when the state sets no shader, and otherwise an
    // index into mShaders.
    int ShaderFor(const StateAssignment& a, ShaderStage stage, const std::string& name,
                  const EffectSource& source, std::map<std::tuple<int, std::string, std::string>, int>& made,
                  std::string& error);
    bool TechniqueValid(int technique);
    void ApplyState(const StateAssignment& a, int param);
    void ApplySampler(unsigned unit, int samplerParam);
    void ApplyLight(const StateAssignment& a, int param);
    void ApplyMaterial(const StateAssignment& a, int param);
    void VectorOf(const StateAssignment& a, int param, float out[4]) const;
    float FloatOf(const StateAssignment& a, int param) const;
    void ApplyShaderInputs(const PassObject& pass);
    void UploadConstants(const ShaderObject& shader);
    DWORD StateValue(const StateAssignment& a, int param) const;
    void SaveStates(int technique);
    void RestoreStates();

    IDirect3DDevice9* mDevice;
    ULONG mRefs = 1;
    std::string mName;
    // One byte per handle target, allocated at the end of Create; handles are addresses inside it.
    std::unique_ptr<char[]> mHandleBlock;
    // Indexed by handle offset. Only Create adds entries, through AddHandle.
    std::vector<HandleTarget> mTargets;
    std::vector<ParamObject> mParams;
    // Maps a name to its index in mParams; Create rejects a second parameter with the same name.
    std::map<std::string, int> mParamByName;
    std::vector<ShaderObject> mShaders;
    std::vector<PassObject> mPasses;
    std::vector<TechniqueObject> mTechniques;
    // The technique the next Begin uses; set by Create and SetTechnique.
    int mCurrent = -1;
    int mActiveTechnique = -1; // between Begin and End
    int mActivePass = -1;      // between BeginPass and EndPass
    bool mLost = false;
    DWORD mBeginFlags = 0;
    // Device values captured by Begin, in the order they were saved; RestoreStates empties it.
    std::vector<SavedState> mSaved;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Creation: parameters, shaders, techniques
// ---------------------------------------------------------------------------------------------

namespace {

// Device shaders shared by the live effects of a device: a show that creates one effect many
// times (every shader of a scene from one file) makes each device shader, and so each GL
// program, once. Entries count the effects' references; the last one releases the shader.
struct DeviceShader {
    IDirect3DVertexShader9* vertex = nullptr;
    IDirect3DPixelShader9* pixel = nullptr;
    unsigned users = 0;
};
// The cache is a function-local static, so every effect of the process shares it. It is keyed by
// device and by the compiled shader's key, so effects on one device that compile the same shader
// share one device shader.
std::map<std::pair<IDirect3DDevice9*, uint64_t>, DeviceShader>& DeviceShaders() {
    static std::map<std::pair<IDirect3DDevice9*, uint64_t>, DeviceShader> shaders;
    return shaders;
}

// The first user creates the device shader and owns the reference that creation returned. Each
// later user adds one reference, so every ShaderObject holding the pointer holds one reference.
HRESULT AcquireDeviceShader(IDirect3DDevice9* device, ShaderObject& shader) {
    DeviceShader& entry = DeviceShaders()[{device, shader.compiled->key}];
    if (entry.users == 0) {
        // The record is passed in place of shader byte code; the device reads the stage, the
        // version and the GLSL text from it.
        const DWORD* function = reinterpret_cast<const DWORD*>(&shader.record);
        const HRESULT hr = shader.record.Stage == D3DGLSLSTAGE_VERTEX ? device->CreateVertexShader(function, &entry.vertex)
                                                                        : device->CreatePixelShader(function, &entry.pixel);
        // On failure the entry that operator[] inserted is erased, so no entry without a shader is
        // left in the cache.
        if (FAILED(hr)) {
            DeviceShaders().erase({device, shader.compiled->key});
            return hr;
        }
    } else if (entry.vertex) {
        entry.vertex->AddRef();
    } else if (entry.pixel) {
        entry.pixel->AddRef();
    }
    ++entry.users;
    shader.vertex = entry.vertex;
    shader.pixel = entry.pixel;
    return D3D_OK;
}

// Undoes one AcquireDeviceShader. It drops this object's reference, counts one user less and
// erases the entry when the last user leaves. A ShaderObject that never acquired a shader is left
// alone, and clearing the pointers makes a second call do nothing.
void ReleaseDeviceShader(IDirect3DDevice9* device, ShaderObject& shader) {
    if (!shader.vertex && !shader.pixel)
        return;
    if (shader.vertex)
        shader.vertex->Release();
    if (shader.pixel)
        shader.pixel->Release();
    auto it = DeviceShaders().find({device, shader.compiled->key});
    if (it != DeviceShaders().end() && --it->second.users == 0)
        DeviceShaders().erase(it);
    shader.vertex = nullptr;
    shader.pixel = nullptr;
}

// An effect released between Begin and End first puts the device states back. Then the textures
// its parameters hold and its device shaders are released. The device reference goes last, since
// every step before it still uses the device.
EffectObject::~EffectObject() {
    if (mActiveTechnique >= 0)
        RestoreStates();
    for (ParamObject& p : mParams)
        if (p.texture)
            p.texture->Release();
    for (ShaderObject& s : mShaders)
        ReleaseDeviceShader(mDevice, s);
    mDevice->Release();
}

// Number of floats a numeric parameter stores. A parameter with 1 row, 3 columns and 4 elements
// gives 12; one with 4 rows, 4 columns and 0 elements gives 16, since 0 elements counts as 1.
unsigned ValueCount(const ParameterDecl& d) {
    return (unsigned)(d.rows * d.columns) * std::max(1u, d.elements);
}

// Finds or compiles the shader for one VertexShader or PixelShader state. The state either names a
// shader parameter, whose compile spec is then used, or carries a spec of its own. Identical
// requests share one entry of made.
int EffectObject::ShaderFor(const StateAssignment& a, ShaderStage stage, const std::string& name,
                            const EffectSource& source,
                            std::map<std::tuple<int, std::string, std::string>, int>& made, std::string& error) {
    CompileSpec spec = a.shader;
    if (spec.null && !a.reference.empty()) {
        // VertexShader = (vsParameter): the shader the parameter was compiled with.
        const int p = FindParamByName(a.reference);
        const BaseType want = stage == ShaderStage_Vertex ? BaseType_VertexShader : BaseType_PixelShader;
        if (p < 0 || mParams[p].decl.type != want) {
            error = a.pos.file + "(" + std::to_string(a.pos.line) + "): error: '" + a.reference + "' is no shader";
            return -2;
        }
        spec = mParams[p].decl.shader;
    }
    // A state that sets no shader gives -1; BeginPass then unbinds that stage.
    if (spec.null)
        return -1;
    // compile ps_2_0 F(1, 2): an entry of our own calls F with the arguments in its uniform
    // parameters, appended after the last line so that the text's lines stay where they are.
    std::string hlsl = source.hlsl;
    std::string entry = spec.entry;
    // Worked example: with F(float2 uv, uniform float a, uniform float b) and the arguments (1,
    // 2), the wrapper's parameter list keeps only uv's declaration text. The call becomes F(uv,
    // (1), (2)), so the new entry takes the varying inputs and passes the constants.
    if (!spec.args.empty()) {
        const FunctionDecl* f = nullptr;
        for (const FunctionDecl& candidate : source.functions)
            if (candidate.name == spec.entry) {
                f = &candidate;
                break;
            }
        size_t uniforms = 0;
        if (f)
            for (const FunctionParam& p : f->params)
                uniforms += p.uniform ? 1 : 0;
        // The call cannot be built when the function is missing or its count of uniform parameters
        // differs from the count of arguments, so either case is an error.
        if (!f || uniforms != spec.args.size()) {
            error = a.pos.file + "(" + std::to_string(a.pos.line) + "): error: '" + spec.entry + "' does not take " +
                    std::to_string(spec.args.size()) + " uniform arguments";
            return -2;
        }
        // The generated entry is named after the number of shaders made so far in this effect.
        entry = "kv_entry_" + std::to_string(made.size());
        std::string params, call;
        size_t arg = 0;
        for (const FunctionParam& p : f->params) {
            if (!call.empty())
                call += ", ";
            if (p.uniform) {
                call += "(" + spec.args[arg++] + ")";
                continue;
            }
            if (!params.empty())
                params += ", ";
            params += p.text;
            call += p.name;
        }
        // For a return type ending in "void", the wrapper is a plain call. Any other return type
        // adds return, and the function's return semantic when it has one.
        const bool isVoid = f->returnType.size() >= 4 && f->returnType.compare(f->returnType.size() - 4, 4, "void") == 0;
        hlsl += "\n" + f->returnType + " " + entry + "(" + params + ")" +
                (f->returnSemantic.empty() ? std::string() : " : " + f->returnSemantic) + " { " +
                (isVoid ? "" : "return ") + spec.entry + "(" + call + "); }\n";
    }
    ShaderStage profileStage;
    if (!ProfileStage(spec.profile, profileStage) || profileStage != stage) {
        error = a.pos.file + "(" + std::to_string(a.pos.line) + "): error: profile '" + spec.profile +
                "' does not fit " + (stage == ShaderStage_Vertex ? "VertexShader" : "PixelShader");
        return -2;
    }
    // The cache key joins the entry and its arguments with '|', so F with (1, 2) gives "F|1|2" and
    // the same function with other arguments compiles separately. On a cache hit the wrapper text
    // built above is discarded.
    std::string argsKey = spec.entry;
    for (const std::string& arg : spec.args)
        argsKey += "|" + arg;
    const auto key = std::make_tuple((int)stage, argsKey, spec.profile);
    if (auto it = made.find(key); it != made.end())
        return it->second;
    ShaderObject shader;
    shader.compiled = CompileShader(hlsl, stage, entry, spec.profile, SamplerOrder(source), name, error);
    if (!shader.compiled)
        return -2;
    // The record points at the GLSL owned by the shared compiled shader, so it stays valid as long
    // as this ShaderObject holds compiled.
    shader.record.Stage = stage == ShaderStage_Vertex ? D3DGLSLSTAGE_VERTEX : D3DGLSLSTAGE_PIXEL;
    shader.record.Version = ProfileVersion(shader.compiled->profile);
    shader.record.Text = shader.compiled->glsl.c_str();
    HRESULT hr = AcquireDeviceShader(mDevice, shader);
    if (FAILED(hr)) {
        error = name + "(" + std::to_string(a.pos.line) + "): error: the device rejects shader '" + spec.entry +
                "' (" + spec.profile + ")";
        return -2;
    }
    // Each uniform and sampler of the compiled shader is matched to a parameter by name, once,
    // here. Struct uniforms and names without a parameter get -1; uploads and sampler binding skip
    // them.
    for (const ShaderUniform& u : shader.compiled->uniforms)
        shader.uniformParams.push_back(u.isStruct ? -1 : FindParamByName(u.name));
    for (const ShaderSampler& s : shader.compiled->samplers)
        shader.samplerParams.push_back(FindParamByName(s.name));
    // made maps the key to the new index, so later passes with the same request reuse this shader.
    mShaders.push_back(std::move(shader));
    made[key] = (int)mShaders.size() - 1;
    return (int)mShaders.size() - 1;
}

// Builds the effect from a parsed source in a fixed order. Parameters and their handles come
// first, because passes resolve parameter names. Then each technique, its passes and their shaders
// are built, and finally the handle block and the current technique. On false, error holds a
// file(line) message and the caller releases the partly built object.
bool EffectObject::Create(EffectSource& source, const std::string& name, std::string& error) {
    mName = name;
    // Parameters with their defaults.
    for (ParameterDecl& decl : source.parameters) {
        ParamObject p;
        p.decl = decl;
        const BaseType t = decl.type;
        // Numeric parameters get ValueCount zeros, then their defaults in order. For example, a
        // float4 with the defaults 1, 2 ends as 1, 2, 0, 0.
        if (t == BaseType_Bool || t == BaseType_Int || t == BaseType_Float) {
            p.values.assign(ValueCount(decl), 0.0f);
            for (size_t i = 0; i < p.values.size() && i < decl.defaults.size(); ++i)
                p.values[i] = decl.defaults[i];
            // A single default fills a vector or matrix, as float4 v = 1 does.
            if (decl.defaults.size() == 1)
                std::fill(p.values.begin(), p.values.end(), decl.defaults[0]);
        }
        // The string default is copied for every parameter; only string parameters read it.
        p.text = decl.stringDefault;
        if (mParamByName.count(decl.name)) {
            error = decl.pos.file + "(" + std::to_string(decl.pos.line) + "): error: '" + decl.name + "' is declared twice";
            return false;
        }
        mParamByName[decl.name] = (int)mParams.size();
        mParams.push_back(std::move(p));
    }
    // Parameter handles come before any technique's handles, each followed by the handles of its
    // annotations. With two parameters, where the first has one annotation, the first gets 0, its
    // annotation 1 and the second parameter 2.
    for (size_t i = 0; i < mParams.size(); ++i) {
        mParams[i].handle = AddHandle(Object_Parameter, (int)i);
        for (size_t a = 0; a < mParams[i].decl.annotations.size(); ++a)
            mParams[i].annotationHandles.push_back(AddHandle(Object_Annotation, (int)i, (int)a, Object_Parameter));
    }
    // Techniques, passes and their shaders.
    std::map<std::tuple<int, std::string, std::string>, int> made;
    for (TechniqueDecl& tdecl : source.techniques) {
        TechniqueObject t;
        t.decl = tdecl;
        const int ti = (int)mTechniques.size();
        t.handle = AddHandle(Object_Technique, ti);
        for (size_t a = 0; a < tdecl.annotations.size(); ++a)
            t.annotationHandles.push_back(AddHandle(Object_Annotation, ti, (int)a, Object_Technique));
        for (PassDecl& pdecl : tdecl.passes) {
            PassObject pass;
            pass.decl = pdecl;
            pass.technique = ti;
            const int pi = (int)mPasses.size();
            pass.handle = AddHandle(Object_Pass, pi);
            for (size_t a = 0; a < pdecl.annotations.size(); ++a)
                pass.annotationHandles.push_back(AddHandle(Object_Annotation, pi, (int)a, Object_Pass));
            // stateParams stays parallel to decl.states: each state pushes exactly one entry.
            // Literal values and shader states push -1; ShaderFor resolves shader references
            // itself.
            for (const StateAssignment& a : pdecl.states) {
                int param = -1;
                if (!a.reference.empty() && a.state->kind != StateKind_VertexShader &&
                    a.state->kind != StateKind_PixelShader) {
                    param = FindParamByName(a.reference);
                    // An unknown name in a state makes creation fail; the state is not applied as
                    // a literal.
                    if (param < 0) {
                        error = a.pos.file + "(" + std::to_string(a.pos.line) + "): error: unknown parameter '" +
                                a.reference + "' in state '" + a.state->name + "'";
                        return false;
                    }
                }
                pass.stateParams.push_back(param);
                if (a.state->kind == StateKind_VertexShader || a.state->kind == StateKind_PixelShader) {
                    const ShaderStage stage = a.state->kind == StateKind_VertexShader ? ShaderStage_Vertex : ShaderStage_Pixel;
                    const int s = ShaderFor(a, stage, name, source, made, error);
                    if (s == -2)
                        return false;
                    (stage == ShaderStage_Vertex ? pass.vertexShader : pass.pixelShader) = s;
                    (stage == ShaderStage_Vertex ? pass.setsVertexShader : pass.setsPixelShader) = true;
                }
            }
            t.passes.push_back(pi);
            mPasses.push_back(std::move(pass));
        }
        mTechniques.push_back(std::move(t));
    }
    // Every pass's program is linked now, as Direct3D has an effect ready when it is created:
    // the first Begin of a show's effect then costs no compilation.
    if (GpuGetPrepareAhead())
        for (const PassObject& pass : mPasses) {
            IDirect3DVertexShader9* vs = pass.vertexShader >= 0 ? mShaders[pass.vertexShader].vertex : nullptr;
            IDirect3DPixelShader9* ps = pass.pixelShader >= 0 ? mShaders[pass.pixelShader].pixel : nullptr;
            if (vs || ps)
                GpuPrepareProgram(mDevice, vs, ps);
        }
    // The block is allocated only now that all targets exist. It gets at least one byte, so even
    // an effect with no objects has a valid base address.
    mHandleBlock = std::make_unique<char[]>(std::max<size_t>(1, mTargets.size()));
    // The current technique: the first the device can run, else the first.
    for (size_t t = 0; t < mTechniques.size() && mCurrent < 0; ++t)
        if (TechniqueValid((int)t))
            mCurrent = (int)t;
    if (mCurrent < 0 && !mTechniques.empty())
        mCurrent = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Parameter values
// ---------------------------------------------------------------------------------------------

int EffectObject::ParamIndex(D3DXHANDLE handle) const {
    // Accepts both handles and name strings. A handle resolves only when it names a parameter, so
    // annotation, technique and pass handles give -1. A pointer outside the block is read as a
    // parameter name.
    if (!handle)
        return -1;
    if (const HandleTarget* t = Target(handle))
        return t->kind == Object_Parameter ? t->index : -1;
    return FindParamByName(handle);
}

// Same rule as for parameters. A name is compared with each technique's declared name, and the
// first match wins.
int EffectObject::TechniqueIndex(D3DXHANDLE handle) const {
    if (!handle)
        return -1;
    if (const HandleTarget* t = Target(handle))
        return t->kind == Object_Technique ? t->index : -1;
    for (size_t i = 0; i < mTechniques.size(); ++i)
        if (mTechniques[i].decl.name == handle)
            return (int)i;
    return -1;
}

// Only annotation handles resolve. The owner kind picks the list that the stored index and
// annotation position refer to.
const Annotation* EffectObject::AnnotationOf(D3DXHANDLE handle) const {
    const HandleTarget* t = Target(handle);
    if (!t || t->kind != Object_Annotation)
        return nullptr;
    switch (t->ownerKind) {
    case Object_Parameter: return &mParams[t->index].decl.annotations[t->annotation];
    case Object_Technique: return &mTechniques[t->index].decl.annotations[t->annotation];
    case Object_Pass: return &mPasses[t->index].decl.annotations[t->annotation];
    default: return nullptr;
    }
}

// Reports the counts of parameters and techniques. No function handles are exposed, so Functions
// is 0.
HRESULT EffectObject::GetDesc(D3DXEFFECT_DESC* desc) {
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Creator = "Kestrivane effect stand-in";
    desc->Parameters = (UINT)mParams.size();
    desc->Techniques = (UINT)mTechniques.size();
    desc->Functions = 0;
    return D3D_OK;
}

// Indexed directly by BaseType, so the table's rows must follow the enum's order. The
// static_assert catches a wrong count but not a reordering. Struct maps to D3DXPT_VOID.
D3DXPARAMETER_TYPE ToD3dxType(BaseType t) {
    static const D3DXPARAMETER_TYPE Types[] = {
        D3DXPT_VOID,      D3DXPT_BOOL,      D3DXPT_INT,       D3DXPT_FLOAT,       D3DXPT_STRING,
        D3DXPT_TEXTURE,   D3DXPT_TEXTURE1D, D3DXPT_TEXTURE2D, D3DXPT_TEXTURE3D,   D3DXPT_TEXTURECUBE,
        D3DXPT_SAMPLER,   D3DXPT_SAMPLER1D, D3DXPT_SAMPLER2D, D3DXPT_SAMPLER3D,   D3DXPT_SAMPLERCUBE,
        D3DXPT_VERTEXSHADER, D3DXPT_PIXELSHADER, D3DXPT_VOID};
    static_assert(sizeof(Types) / sizeof(Types[0]) == BaseType_Struct + 1, "one row per BaseType");
    return Types[t];
}

HRESULT EffectObject::GetParameterDesc(D3DXHANDLE parameter, D3DXPARAMETER_DESC* desc) {
    if (!desc)
        return D3DERR_INVALIDCALL;
    // Annotations are described like parameters: name, class, type and size.
    if (const Annotation* a = AnnotationOf(parameter)) {
        *desc = D3DXPARAMETER_DESC();
        // The description was value-initialized just before, so the fields annotations lack, such
        // as Semantic and Elements, read as zero or null.
        desc->Name = a->name.c_str();
        desc->Type = ToD3dxType(a->type);
        const bool numeric = a->type == BaseType_Bool || a->type == BaseType_Int || a->type == BaseType_Float;
        // Annotations with more than one row are reported as column matrices. Numeric sizes count
        // 4 bytes per value, so a float4 annotation reports 16 bytes.
        desc->Class = !numeric ? D3DXPC_OBJECT : a->rows > 1 ? D3DXPC_MATRIX_COLUMNS
                                            : a->columns > 1 ? D3DXPC_VECTOR : D3DXPC_SCALAR;
        desc->Rows = numeric ? (UINT)a->rows : 0;
        desc->Columns = numeric ? (UINT)a->columns : 0;
        desc->Bytes = numeric ? (UINT)(a->rows * a->columns * 4) : (UINT)sizeof(void*);
        return D3D_OK;
    }
    const int p = ParamIndex(parameter);
    if (p < 0)
        return D3DERR_INVALIDCALL;
    const ParameterDecl& d = mParams[p].decl;
    desc->Name = d.name.c_str();
    desc->Semantic = d.semantic.empty() ? nullptr : d.semantic.c_str();
    desc->Type = ToD3dxType(d.type);
    const bool numeric = d.type == BaseType_Bool || d.type == BaseType_Int || d.type == BaseType_Float;
    // Structs are reported as structs and other non-numeric types as objects. Numeric parameters
    // with more than one row are matrices, rows or columns by rowMajor; otherwise more than one
    // column gives a vector and a single value a scalar.
    if (d.type == BaseType_Struct)
        desc->Class = D3DXPC_STRUCT;
    else if (!numeric)
        desc->Class = D3DXPC_OBJECT;
    else if (d.rows > 1)
        desc->Class = d.rowMajor ? D3DXPC_MATRIX_ROWS : D3DXPC_MATRIX_COLUMNS;
    else if (d.columns > 1)
        desc->Class = D3DXPC_VECTOR;
    else
        desc->Class = D3DXPC_SCALAR;
    desc->Rows = numeric ? (UINT)d.rows : 0;
    desc->Columns = numeric ? (UINT)d.columns : 0;
    desc->Elements = d.elements;
    desc->Annotations = (UINT)d.annotations.size();
    desc->StructMembers = 0;
    desc->Flags = 0;
    // Numeric sizes count every element: a 4x4 matrix array of 2 elements reports 128 bytes.
    // Object parameters report the size of a pointer.
    desc->Bytes = numeric ? ValueCount(d) * 4 : (UINT)sizeof(void*);
    return D3D_OK;
}

HRESULT EffectObject::GetTechniqueDesc(D3DXHANDLE technique, D3DXTECHNIQUE_DESC* desc) {
    const int t = TechniqueIndex(technique);
    if (t < 0 || !desc)
        return D3DERR_INVALIDCALL;
    desc->Name = mTechniques[t].decl.name.c_str();
    desc->Passes = (UINT)mTechniques[t].passes.size();
    desc->Annotations = (UINT)mTechniques[t].decl.annotations.size();
    return D3D_OK;
}

// Accepts only pass handles, not names. The shader functions point at the records the device
// shaders were created from, or are null when the pass sets no shader.
HRESULT EffectObject::GetPassDesc(D3DXHANDLE pass, D3DXPASS_DESC* desc) {
    const HandleTarget* t = Target(pass);
    if (!t || t->kind != Object_Pass || !desc)
        return D3DERR_INVALIDCALL;
    const PassObject& p = mPasses[t->index];
    desc->Name = p.decl.name.c_str();
    desc->Annotations = (UINT)p.decl.annotations.size();
    desc->pVertexShaderFunction =
        p.vertexShader >= 0 ? reinterpret_cast<const DWORD*>(&mShaders[p.vertexShader].record) : nullptr;
    desc->pPixelShaderFunction =
        p.pixelShader >= 0 ? reinterpret_cast<const DWORD*>(&mShaders[p.pixelShader].record) : nullptr;
    return D3D_OK;
}

// Returns top-level parameters only, by declaration order.
D3DXHANDLE EffectObject::GetParameter(D3DXHANDLE parent, UINT index) {
    if (parent || index >= mParams.size())
        return nullptr; // structure members and array elements have no handles here
    return Handle(mParams[index].handle);
}

D3DXHANDLE EffectObject::GetParameterByName(D3DXHANDLE parent, const char* name) {
    if (parent || !name)
        return nullptr;
    const int p = FindParamByName(name);
    return p < 0 ? nullptr : Handle(mParams[p].handle);
}

// Semantics are compared without regard to case, and the first declared match wins. Parameters
// without a semantic never match.
D3DXHANDLE EffectObject::GetParameterBySemantic(D3DXHANDLE parent, const char* semantic) {
    if (parent || !semantic)
        return nullptr;
    for (const ParamObject& p : mParams)
        if (!p.decl.semantic.empty() && strcasecmp(p.decl.semantic.c_str(), semantic) == 0)
            return Handle(p.handle);
    return nullptr;
}

D3DXHANDLE EffectObject::GetTechnique(UINT index) {
    return index < mTechniques.size() ? Handle(mTechniques[index].handle) : nullptr;
}

D3DXHANDLE EffectObject::GetTechniqueByName(const char* name) {
    if (!name)
        return nullptr;
    for (const TechniqueObject& t : mTechniques)
        if (t.decl.name == name)
            return Handle(t.handle);
    return nullptr;
}

// index counts within the technique and is mapped to the global pass list.
D3DXHANDLE EffectObject::GetPass(D3DXHANDLE technique, UINT index) {
    const int t = TechniqueIndex(technique);
    if (t < 0 || index >= mTechniques[t].passes.size())
        return nullptr;
    return Handle(mPasses[mTechniques[t].passes[index]].handle);
}

D3DXHANDLE EffectObject::GetPassByName(D3DXHANDLE technique, const char* name) {
    const int t = TechniqueIndex(technique);
    if (t < 0 || !name)
        return nullptr;
    for (int p : mTechniques[t].passes)
        if (mPasses[p].decl.name == name)
            return Handle(mPasses[p].handle);
    return nullptr;
}

// Returns the annotations of a parameter, technique or pass handle. A name string is looked up as
// a parameter name only, and annotation handles have no annotations of their own.
D3DXHANDLE EffectObject::GetAnnotation(D3DXHANDLE object, UINT index) {
    const std::vector<int>* handles = nullptr;
    if (const HandleTarget* t = Target(object)) {
        if (t->kind == Object_Parameter)
            handles = &mParams[t->index].annotationHandles;
        else if (t->kind == Object_Technique)
            handles = &mTechniques[t->index].annotationHandles;
        else if (t->kind == Object_Pass)
            handles = &mPasses[t->index].annotationHandles;
    } else if (const int p = ParamIndex(object); p >= 0) {
        handles = &mParams[p].annotationHandles;
    }
    if (!handles || index >= handles->size())
        return nullptr;
    return Handle((*handles)[index]);
}

D3DXHANDLE EffectObject::GetAnnotationByName(D3DXHANDLE object, const char* name) {
    if (!name)
        return nullptr;
    // Walks the annotations by index until GetAnnotation runs out. Each handle it returns is an
    // annotation handle, so AnnotationOf cannot be null here.
    for (UINT i = 0;; ++i) {
        D3DXHANDLE h = GetAnnotation(object, i);
        if (!h)
            return nullptr;
        if (AnnotationOf(h)->name == name)
            return h;
    }
}

// Writes one value, at position first. SetBool, SetInt and SetFloat pass 0, so only the first
// value of a vector or matrix changes.
HRESULT EffectObject::SetFloats(D3DXHANDLE parameter, unsigned first, float value) {
    ParamObject* p = NumericParam(parameter);
    if (!p || first >= p->values.size())
        return D3DERR_INVALIDCALL;
    p->values[first] = value;
    return D3D_OK;
}

// Texture parameters take the pointer stored in data and go through SetTexture, which manages
// references. Other non-numeric parameters have no values and are refused.
HRESULT EffectObject::SetValue(D3DXHANDLE parameter, const void* data, UINT bytes) {
    const int index = ParamIndex(parameter);
    if (index < 0 || !data)
        return D3DERR_INVALIDCALL;
    ParamObject& p = mParams[index];
    if (IsTextureType(p.decl.type) && bytes >= sizeof(void*)) {
        IDirect3DBaseTexture9* texture = nullptr;
        memcpy(&texture, data, sizeof texture);
        return SetTexture(parameter, texture);
    }
    if (p.values.empty())
        return D3DERR_INVALIDCALL;
    // Floats as they are; bool and int parameters take 32-bit integers, as Direct3D lays them out.
    const size_t count = std::min<size_t>(bytes / 4, p.values.size());
    for (size_t i = 0; i < count; ++i) {
        if (p.decl.type == BaseType_Float) {
            memcpy(&p.values[i], static_cast<const char*>(data) + i * 4, 4);
        } else {
            int32_t v = 0;
            memcpy(&v, static_cast<const char*>(data) + i * 4, 4);
            p.values[i] = p.decl.type == BaseType_Bool ? (v ? 1.0f : 0.0f) : (float)v;
        }
    }
    return D3D_OK;
}

// Mirrors SetValue: floats are copied bit for bit. Bool and int values are written back as 32-bit
// integers, truncated toward zero.
HRESULT EffectObject::GetValue(D3DXHANDLE parameter, void* data, UINT bytes) {
    const int index = ParamIndex(parameter);
    if (index < 0 || !data)
        return D3DERR_INVALIDCALL;
    ParamObject& p = mParams[index];
    if (p.values.empty())
        return D3DERR_INVALIDCALL;
    const size_t count = std::min<size_t>(bytes / 4, p.values.size());
    for (size_t i = 0; i < count; ++i) {
        if (p.decl.type == BaseType_Float) {
            memcpy(static_cast<char*>(data) + i * 4, &p.values[i], 4);
        } else {
            const int32_t v = (int32_t)p.values[i];
            memcpy(static_cast<char*>(data) + i * 4, &v, 4);
        }
    }
    return D3D_OK;
}

// Reads the first value; any nonzero value is TRUE.
HRESULT EffectObject::GetBool(D3DXHANDLE parameter, BOOL* value) {
    float f = 0;
    HRESULT hr = GetFloat(parameter, &f);
    if (SUCCEEDED(hr))
        *value = f != 0.0f;
    return hr;
}

HRESULT EffectObject::GetInt(D3DXHANDLE parameter, INT* value) {
    float f = 0;
    HRESULT hr = GetFloat(parameter, &f);
    if (SUCCEEDED(hr))
        *value = (f > 2147483520.0f || f < -2147483520.0f || f != f) ? 0 : (INT)f;
    return hr;
}

HRESULT EffectObject::GetFloat(D3DXHANDLE parameter, FLOAT* value) {
    if (!value)
        return D3DERR_INVALIDCALL;
    // Annotation handles are served from the annotation's own values before parameters are tried.
    if (const Annotation* a = AnnotationOf(parameter)) {
        if (a->values.empty())
            return D3DERR_INVALIDCALL;
        *value = a->values[0];
        return D3D_OK;
    }
    ParamObject* p = NumericParam(parameter);
    if (!p || p->values.empty())
        return D3DERR_INVALIDCALL;
    *value = p->values[0];
    return D3D_OK;
}

HRESULT EffectObject::SetFloatArray(D3DXHANDLE parameter, const FLOAT* values, UINT count) {
    return SetConverted(parameter, values, count, [](FLOAT v) { return v; });
}

HRESULT EffectObject::GetFloatArray(D3DXHANDLE parameter, FLOAT* values, UINT count) {
    if (!values)
        return D3DERR_INVALIDCALL;
    const std::vector<float>* source = nullptr;
    if (const Annotation* a = AnnotationOf(parameter))
        source = &a->values;
    else if (ParamObject* p = NumericParam(parameter))
        source = &p->values;
    if (!source)
        return D3DERR_INVALIDCALL;
    // Copies at most count values and leaves the rest of the caller's array untouched; asking 4
    // values from a float2 fills two.
    const size_t n = std::min<size_t>(count, source->size());
    std::copy(source->begin(), source->begin() + (long)n, values);
    return D3D_OK;
}

HRESULT EffectObject::SetIntArray(D3DXHANDLE parameter, const INT* values, UINT count) {
    return SetConverted(parameter, values, count, [](INT v) { return (float)v; });
}

HRESULT EffectObject::SetBoolArray(D3DXHANDLE parameter, const BOOL* values, UINT count) {
    return SetConverted(parameter, values, count, [](BOOL v) { return v ? 1.0f : 0.0f; });
}

HRESULT EffectObject::SetVector(D3DXHANDLE parameter, const D3DXVECTOR4* vector) {
    if (!vector)
        return D3DERR_INVALIDCALL;
    // The vector's components go into the first values, at most four, whatever the parameter's
    // shape. A float2 takes x and y, and a 4x4 matrix only its first row.
    const float v[4] = {vector->x, vector->y, vector->z, vector->w};
    ParamObject* p = NumericParam(parameter);
    if (!p)
        return D3DERR_INVALIDCALL;
    std::copy(v, v + std::min<size_t>(4, p->values.size()), p->values.begin());
    return D3D_OK;
}

HRESULT EffectObject::GetVector(D3DXHANDLE parameter, D3DXVECTOR4* vector) {
    float v[4] = {0, 0, 0, 0};
    if (!vector)
        return D3DERR_INVALIDCALL;
    HRESULT hr = GetFloatArray(parameter, v, 4);
    if (SUCCEEDED(hr))
        *vector = D3DXVECTOR4(v[0], v[1], v[2], v[3]);
    return hr;
}

HRESULT EffectObject::SetVectorArray(D3DXHANDLE parameter, const D3DXVECTOR4* vectors, UINT count) {
    ParamObject* p = NumericParam(parameter);
    if (!p || !vectors)
        return D3DERR_INVALIDCALL;
    // Each element takes the vector's first columns.
    const unsigned columns = (unsigned)p->decl.columns;
    for (UINT e = 0; e < count; ++e) {
        const float v[4] = {vectors[e].x, vectors[e].y, vectors[e].z, vectors[e].w};
        for (unsigned c = 0; c < columns && c < 4; ++c) {
            const size_t at = (size_t)e * columns + c;
            if (at >= p->values.size())
                return D3D_OK;
            p->values[at] = v[c];
        }
    }
    return D3D_OK;
}

// Values are stored row by row, with row r, column c at r * columns + c; transpose reads m[c][r]
// instead. Only the parameter's own rows and columns are copied, so a float3x3 takes the
// upper-left 3x3. A matrix that would not fit completely ends the copy.
HRESULT EffectObject::SetMatrices(D3DXHANDLE parameter, const D3DXMATRIX* matrices, UINT count, bool transpose) {
    ParamObject* p = NumericParam(parameter);
    if (!p || !matrices)
        return D3DERR_INVALIDCALL;
    const unsigned rows = (unsigned)p->decl.rows, columns = (unsigned)p->decl.columns;
    const unsigned per = rows * columns;
    for (UINT e = 0; e < count; ++e) {
        if ((size_t)(e + 1) * per > p->values.size())
            break;
        for (unsigned r = 0; r < rows; ++r)
            for (unsigned c = 0; c < columns; ++c)
                p->values[(size_t)e * per + r * columns + c] = transpose ? matrices[e].m[c][r] : matrices[e].m[r][c];
    }
    return D3D_OK;
}

HRESULT EffectObject::GetMatrix(D3DXHANDLE parameter, D3DXMATRIX* matrix) {
    ParamObject* p = NumericParam(parameter);
    if (!p || !matrix)
        return D3DERR_INVALIDCALL;
    *matrix = D3DXMATRIX();
    // Rows and columns beyond the parameter's shape, or beyond 4, are not written.
    const unsigned rows = (unsigned)p->decl.rows, columns = (unsigned)p->decl.columns;
    for (unsigned r = 0; r < rows && r < 4; ++r)
        for (unsigned c = 0; c < columns && c < 4; ++c)
            matrix->m[r][c] = p->values[r * columns + c];
    return D3D_OK;
}

// Only string parameters accept text. Annotation handles resolve to no parameter, so they are
// refused.
HRESULT EffectObject::SetString(D3DXHANDLE parameter, const char* text) {
    const int p = ParamIndex(parameter);
    if (p < 0 || !text || mParams[p].decl.type != BaseType_String)
        return D3DERR_INVALIDCALL;
    mParams[p].text = text;
    return D3D_OK;
}

// The returned pointers point into the effect's own strings. They stay valid until the string is
// set again or the effect is released.
HRESULT EffectObject::GetString(D3DXHANDLE parameter, const char** text) {
    if (!text)
        return D3DERR_INVALIDCALL;
    if (const Annotation* a = AnnotationOf(parameter)) {
        if (a->type != BaseType_String)
            return D3DERR_INVALIDCALL;
        *text = a->stringValue.c_str();
        return D3D_OK;
    }
    const int p = ParamIndex(parameter);
    if (p < 0 || mParams[p].decl.type != BaseType_String)
        return D3DERR_INVALIDCALL;
    *text = mParams[p].text.c_str();
    return D3D_OK;
}

HRESULT EffectObject::SetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9* texture) {
    const int p = ParamIndex(parameter);
    if (p < 0 || !IsTextureType(mParams[p].decl.type))
        return D3DERR_INVALIDCALL;
    // The new texture gains its reference before the old one is released, so setting the texture a
    // parameter already holds cannot free it in between.
    if (texture)
        texture->AddRef();
    if (mParams[p].texture)
        mParams[p].texture->Release();
    mParams[p].texture = texture;
    return D3D_OK;
}

// The caller gets its own reference to the returned texture and must release it. An empty
// parameter returns null with success.
HRESULT EffectObject::GetTexture(D3DXHANDLE parameter, IDirect3DBaseTexture9** texture) {
    const int p = ParamIndex(parameter);
    if (p < 0 || !texture || !IsTextureType(mParams[p].decl.type))
        return D3DERR_INVALIDCALL;
    *texture = mParams[p].texture;
    if (*texture)
        (*texture)->AddRef();
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Techniques and validation
// ---------------------------------------------------------------------------------------------

HRESULT EffectObject::SetTechnique(D3DXHANDLE technique) {
    // The technique cannot change between Begin and End.
    const int t = TechniqueIndex(technique);
    if (t < 0 || mActiveTechnique >= 0)
        return D3DERR_INVALIDCALL;
    mCurrent = t;
    return D3D_OK;
}

// A technique is valid when none of its passes' shaders needs a higher version than the device
// reports. Only the low 16 bits, major and minor, are compared: ps_3_0 (0x0300) fails on a device
// reporting pixel shader 2.0 (0x0200). Passes without shaders add no condition, and a failing caps
// query makes the technique invalid.
bool EffectObject::TechniqueValid(int technique) {
    D3DCAPS9 caps;
    if (FAILED(mDevice->GetDeviceCaps(&caps)))
        return false;
    for (int p : mTechniques[technique].passes) {
        const PassObject& pass = mPasses[p];
        if (pass.vertexShader >= 0 &&
            (mShaders[pass.vertexShader].record.Version & 0xFFFF) > (caps.VertexShaderVersion & 0xFFFF))
            return false;
        if (pass.pixelShader >= 0 &&
            (mShaders[pass.pixelShader].record.Version & 0xFFFF) > (caps.PixelShaderVersion & 0xFFFF))
            return false;
    }
    return true;
}

HRESULT EffectObject::ValidateTechnique(D3DXHANDLE technique) {
    const int t = TechniqueIndex(technique);
    if (t < 0)
        return D3DERR_INVALIDCALL;
    return TechniqueValid(t) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// Searches from the technique after the given one, or from the first when technique is null.
// S_FALSE with a null handle means no valid technique is left.
HRESULT EffectObject::FindNextValidTechnique(D3DXHANDLE technique, D3DXHANDLE* next) {
    if (!next)
        return D3DERR_INVALIDCALL;
    int start = 0;
    if (technique) {
        const int t = TechniqueIndex(technique);
        if (t < 0)
            return D3DERR_INVALIDCALL;
        start = t + 1;
    }
    for (int t = start; t < (int)mTechniques.size(); ++t)
        if (TechniqueValid(t)) {
            *next = Handle(mTechniques[t].handle);
            return D3D_OK;
        }
    *next = nullptr;
    return S_FALSE;
}

// A parameter counts as used when a pass state reads it or a pass shader reads it as a uniform or
// sampler. It also counts when a sampler that either shader reads names it as its texture. A null
// technique means the current one.
BOOL EffectObject::IsParameterUsed(D3DXHANDLE parameter, D3DXHANDLE technique) {
    const int p = ParamIndex(parameter);
    const int t = technique ? TechniqueIndex(technique) : mCurrent;
    if (p < 0 || t < 0)
        return FALSE;
    for (int pi : mTechniques[t].passes) {
        const PassObject& pass = mPasses[pi];
        for (int sp : pass.stateParams)
            if (sp == p)
                return TRUE;
        for (int s : {pass.vertexShader, pass.pixelShader}) {
            if (s < 0)
                continue;
            for (int up : mShaders[s].uniformParams)
                if (up == p)
                    return TRUE;
            for (int sp : mShaders[s].samplerParams) {
                if (sp == p)
                    return TRUE;
                if (sp >= 0)
                    for (const StateAssignment& a : mParams[sp].decl.samplerStates)
                        if (a.state->kind == StateKind_Texture && a.reference == mParams[p].decl.name)
                            return TRUE;
            }
        }
    }
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Begin, passes, CommitChanges, End
// ---------------------------------------------------------------------------------------------

DWORD EffectObject::StateValue(const StateAssignment& a, int param) const {
    // Turns a state's value into the DWORD the device takes. Literal states use their parsed
    // value. States that read a parameter use its first value: float-format states pass its bits
    // unchanged, and other states convert it by truncation.
    if (param < 0)
        return a.value;
    const ParamObject& p = mParams[param];
    if (p.values.empty())
        return 0;
    const float v = p.values[0];
    if (a.state->format == ValueFormat_Float) {
        DWORD bits = 0;
        memcpy(&bits, &v, 4);
        return bits;
    }
    // Values outside a DWORD's range give 0: 4294967040 is the largest float below 2^32, and
    // negatives are refused. So 2.7 gives 2 and -1 gives 0.
    return (v >= 0 && v < 4294967040.0f) ? (DWORD)v : 0;
}

// Missing components read 0, so a parameter with three values gives a w of 0.
void EffectObject::VectorOf(const StateAssignment& a, int param, float out[4]) const {
    const std::vector<float>& values = param >= 0 ? mParams[param].values : a.vector;
    for (size_t i = 0; i < 4; ++i)
        out[i] = i < values.size() ? values[i] : 0.0f;
}

// Reinterprets StateValue's bits as a float, which yields the stored float for float-format
// states.
float EffectObject::FloatOf(const StateAssignment& a, int param) const {
    const DWORD bits = StateValue(a, param);
    float f = 0;
    memcpy(&f, &bits, 4);
    return f;
}

void EffectObject::ApplyLight(const StateAssignment& a, int param) {
    // The other fields stay as the device has them (a light never set starts from zeros).
    D3DLIGHT9 light;
    if (FAILED(mDevice->GetLight(a.index, &light)))
        light = D3DLIGHT9();
    float v[4];
    VectorOf(a, param, v);
    const float f = FloatOf(a, param);
    // The state's number picks the single field this assignment sets; the light is then written
    // back whole.
    switch ((LightField)a.state->number) {
    case LightField_Type: light.Type = (D3DLIGHTTYPE)StateValue(a, param); break;
    case LightField_Diffuse: light.Diffuse = D3DXCOLOR(v[0], v[1], v[2], v[3]); break;
    case LightField_Specular: light.Specular = D3DXCOLOR(v[0], v[1], v[2], v[3]); break;
    case LightField_Ambient: light.Ambient = D3DXCOLOR(v[0], v[1], v[2], v[3]); break;
    case LightField_Position: light.Position = D3DXVECTOR3(v[0], v[1], v[2]); break;
    case LightField_Direction: light.Direction = D3DXVECTOR3(v[0], v[1], v[2]); break;
    case LightField_Range: light.Range = f; break;
    case LightField_Falloff: light.Falloff = f; break;
    case LightField_Attenuation0: light.Attenuation0 = f; break;
    case LightField_Attenuation1: light.Attenuation1 = f; break;
    case LightField_Attenuation2: light.Attenuation2 = f; break;
    case LightField_Theta: light.Theta = f; break;
    case LightField_Phi: light.Phi = f; break;
    }
    mDevice->SetLight(a.index, &light);
}

// Works like ApplyLight: reads the device's material, changes one field and writes the material
// back, so several Material states in one pass build one material.
void EffectObject::ApplyMaterial(const StateAssignment& a, int param) {
    D3DMATERIAL9 material;
    mDevice->GetMaterial(&material);
    float v[4];
    VectorOf(a, param, v);
    const D3DXCOLOR color(v[0], v[1], v[2], v[3]);
    switch ((MaterialField)a.state->number) {
    case MaterialField_Diffuse: material.Diffuse = color; break;
    case MaterialField_Ambient: material.Ambient = color; break;
    case MaterialField_Specular: material.Specular = color; break;
    case MaterialField_Emissive: material.Emissive = color; break;
    case MaterialField_Power: material.Power = FloatOf(a, param); break;
    }
    mDevice->SetMaterial(&material);
}

// Applies a sampler parameter's state block to one unit. A Texture entry binds the current texture
// of the named parameter, or unbinds the unit when the name is empty or unknown. Sampler entries
// set their literal values, and entries of other kinds are ignored.
void EffectObject::ApplySampler(unsigned unit, int samplerParam) {
    if (samplerParam < 0)
        return;
    for (const StateAssignment& a : mParams[samplerParam].decl.samplerStates) {
        if (a.state->kind == StateKind_Texture) {
            const int t = a.reference.empty() ? -1 : FindParamByName(a.reference);
            mDevice->SetTexture(unit, t >= 0 ? mParams[t].texture : nullptr);
        } else if (a.state->kind == StateKind_Sampler) {
            mDevice->SetSamplerState(unit, (D3DSAMPLERSTATETYPE)a.state->number, a.value);
        }
    }
}

// Sends one pass state to the device. Texture states bind the referenced parameter's texture, or
// nothing. Transforms need a parameter of at least 16 values and are skipped otherwise. Shader
// states are left to BeginPass.
void EffectObject::ApplyState(const StateAssignment& a, int param) {
    const StateInfo& s = *a.state;
    switch (s.kind) {
    case StateKind_Render:
        mDevice->SetRenderState((D3DRENDERSTATETYPE)s.number, StateValue(a, param));
        break;
    case StateKind_TextureStage:
        mDevice->SetTextureStageState(a.index, (D3DTEXTURESTAGESTATETYPE)s.number, StateValue(a, param));
        break;
    case StateKind_Sampler:
        mDevice->SetSamplerState(a.index, (D3DSAMPLERSTATETYPE)s.number, StateValue(a, param));
        break;
    case StateKind_Texture:
        mDevice->SetTexture(a.index, param >= 0 ? mParams[param].texture : nullptr);
        break;
    case StateKind_Transform:
        if (param >= 0 && mParams[param].values.size() >= 16) {
            D3DXMATRIX m(mParams[param].values.data());
            // The transform type is the state's base number plus its index, so an indexed
            // transform state selects one slot of a family.
            mDevice->SetTransform((D3DTRANSFORMSTATETYPE)(s.number + a.index), &m);
        }
        break;
    case StateKind_SamplerObject:
        ApplySampler(a.index, param);
        break;
    case StateKind_Fvf:
        mDevice->SetFVF(a.value);
        break;
    case StateKind_LightEnable:
        mDevice->LightEnable(a.index, StateValue(a, param) != 0);
        break;
    case StateKind_Light:
        ApplyLight(a, param);
        break;
    case StateKind_Material:
        ApplyMaterial(a, param);
        break;
    case StateKind_VertexShader:
    case StateKind_PixelShader:
    case StateKind_Count:
        break;
    }
}

// Builds the shader's whole register file from the current parameter values and uploads it at
// every call. Registers that no parameter feeds are sent as zeros.
void EffectObject::UploadConstants(const ShaderObject& shader) {
    const CompiledShader& c = *shader.compiled;
    if (c.registerCount == 0)
        return;
    std::vector<float> regs((size_t)c.registerCount * 4, 0.0f);
    bool integer = false; // the member is an int or bool in the shader (declared through a macro)
    // byteOffset is in bytes, so offset 20 lands in regs[5], which is y of register 1. Writes past
    // the register file are dropped.
    auto put = [&](size_t byteOffset, float v) {
        const size_t at = byteOffset / 4;
        if (at >= regs.size())
            return;
        if (integer) {
            const int32_t bits = (v >= -2147483520.0f && v <= 2147483520.0f) ? (int32_t)v : 0;
            memcpy(&regs[at], &bits, 4);
        } else {
            regs[at] = v;
        }
    };
    for (size_t i = 0; i < c.uniforms.size(); ++i) {
        const int pi = shader.uniformParams[i];
        if (pi < 0 || mParams[pi].values.empty())
            continue;
        const ShaderUniform& u = c.uniforms[i];
        // bool and int parameters reach the compiler as floats; one it still saw as an integer
        // takes the integer's bits.
        integer = u.type == BaseType_Int || u.type == BaseType_Bool;
        const ParamObject& p = mParams[pi];
        const unsigned rows = (unsigned)p.decl.rows, columns = (unsigned)p.decl.columns;
        const unsigned per = rows * columns;
        // The count of elements written is the smaller of the shader's and the parameter's, each
        // counted as at least 1; a shader array of 4 fed by a parameter of 2 elements gets 2.
        const unsigned elements = std::max(1u, std::min(std::max(1u, u.elements), std::max(1u, p.decl.elements)));
        for (unsigned e = 0; e < elements; ++e) {
            // Element e starts at the uniform's offset plus e array strides, so an offset of 32
            // with a stride of 16 puts element 1 at byte 48.
            const size_t base = u.offset + (size_t)e * u.arrayStride;
            const float* v = p.values.data() + (size_t)e * per;
            if ((size_t)(e + 1) * per > p.values.size())
                break;
            // Scalars and vectors take the element's first values in order, at most as many as the
            // uniform has columns.
            if (u.rows <= 1) {
                for (unsigned k = 0; k < std::min(u.columns, per); ++k)
                    put(base + k * 4, v[k]);
            } else if (u.registersAreColumns) {
                // Register k holds column k of the HLSL matrix.
                for (unsigned k = 0; k < u.columns && k < columns; ++k)
                    for (unsigned j = 0; j < u.rows && j < rows; ++j)
                        put(base + (size_t)k * u.matrixStride + j * 4, v[j * columns + k]);
            } else {
                // Row layout: register k holds row k. With a stride of 16, row 2 column 1 goes to
                // byte base + 32 + 4.
                for (unsigned k = 0; k < u.rows && k < rows; ++k)
                    for (unsigned j = 0; j < u.columns && j < columns; ++j)
                        put(base + (size_t)k * u.matrixStride + j * 4, v[k * columns + j]);
            }
        }
    }
    // registerCount registers go to the stage the shader was compiled for, starting at register 0.
    if (c.stage == ShaderStage_Vertex)
        mDevice->SetVertexShaderConstantF(0, regs.data(), c.registerCount);
    else
        mDevice->SetPixelShaderConstantF(0, regs.data(), c.registerCount);
}

// The pixel shader's samplers are bound to their units before its constants are uploaded. The
// vertex shader gets constants only.
void EffectObject::ApplyShaderInputs(const PassObject& pass) {
    if (pass.pixelShader >= 0) {
        const ShaderObject& ps = mShaders[pass.pixelShader];
        for (size_t i = 0; i < ps.compiled->samplers.size(); ++i)
            ApplySampler(ps.compiled->samplers[i].unit, ps.samplerParams[i]);
        UploadConstants(ps);
    }
    if (pass.vertexShader >= 0)
        UploadConstants(mShaders[pass.vertexShader]);
}

// Runs at Begin, before any pass, and captures each device state the technique's passes may
// change, once per state. Begin's flags skip shader or sampler states. Sampler objects are
// expanded into their texture and sampler states, and the pixel shaders' own samplers are saved as
// well.
void EffectObject::SaveStates(int technique) {
    std::set<std::tuple<int, unsigned, uint32_t>> seen;
    auto save = [&](StateKind kind, unsigned index, uint32_t number) {
        // A key already seen returns early, so a state that several passes set is saved once, with
        // its value from before Begin.
        if (!seen.insert({(int)kind, index, number}).second)
            return;
        const bool shaderState = kind == StateKind_VertexShader || kind == StateKind_PixelShader;
        if ((mBeginFlags & D3DXFX_DONOTSAVESHADERSTATE) && shaderState)
            return;
        if ((mBeginFlags & D3DXFX_DONOTSAVESAMPLERSTATE) && kind == StateKind_Sampler)
            return;
        SavedState s;
        s.kind = kind;
        s.index = index;
        s.number = number;
        switch (kind) {
        case StateKind_Render: mDevice->GetRenderState((D3DRENDERSTATETYPE)number, &s.value); break;
        case StateKind_TextureStage:
            mDevice->GetTextureStageState(index, (D3DTEXTURESTAGESTATETYPE)number, &s.value);
            break;
        case StateKind_Sampler: mDevice->GetSamplerState(index, (D3DSAMPLERSTATETYPE)number, &s.value); break;
        case StateKind_Texture: mDevice->GetTexture(index, &s.texture); break;
        case StateKind_Transform: mDevice->GetTransform((D3DTRANSFORMSTATETYPE)(number + index), &s.matrix); break;
        case StateKind_VertexShader: mDevice->GetVertexShader(&s.vertex); break;
        case StateKind_PixelShader: mDevice->GetPixelShader(&s.pixel); break;
        case StateKind_Fvf: mDevice->GetFVF(&s.value); break;
        case StateKind_LightEnable: {
            BOOL enabled = FALSE;
            s.known = SUCCEEDED(mDevice->GetLightEnable(index, &enabled));
            s.value = enabled ? 1 : 0;
            break;
        }
        case StateKind_Light: s.known = SUCCEEDED(mDevice->GetLight(index, &s.light)); break;
        case StateKind_Material: mDevice->GetMaterial(&s.material); break;
        // Sampler objects carry no value of their own; saveSampler saves what they set.
        case StateKind_SamplerObject:
        case StateKind_Count: return;
        }
        mSaved.push_back(s);
    };
    // Saves the unit's texture for a Texture entry, and the sampler state of every other entry in
    // the block.
    auto saveSampler = [&](unsigned unit, int param) {
        if (param < 0)
            return;
        for (const StateAssignment& a : mParams[param].decl.samplerStates) {
            if (a.state->kind == StateKind_Texture)
                save(StateKind_Texture, unit, 0);
            else
                save(StateKind_Sampler, unit, a.state->number);
        }
    };
    for (int pi : mTechniques[technique].passes) {
        const PassObject& pass = mPasses[pi];
        for (size_t i = 0; i < pass.decl.states.size(); ++i) {
            const StateAssignment& a = pass.decl.states[i];
            if (a.state->kind == StateKind_SamplerObject)
                saveSampler(a.index, pass.stateParams[i]);
            else if (a.state->kind == StateKind_Light || a.state->kind == StateKind_Material)
                save(a.state->kind, a.index, 0); // the whole light or material
            else
                save(a.state->kind, a.index, a.state->number);
        }
        if (pass.pixelShader >= 0) {
            const ShaderObject& ps = mShaders[pass.pixelShader];
            for (size_t i = 0; i < ps.compiled->samplers.size(); ++i)
                saveSampler(ps.compiled->samplers[i].unit, ps.samplerParams[i]);
        }
    }
}

void EffectObject::RestoreStates() {
    // In reverse order, so the first saved value of a state is the one that stays.
    for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it) {
        SavedState& s = *it;
        switch (s.kind) {
        case StateKind_Render: mDevice->SetRenderState((D3DRENDERSTATETYPE)s.number, s.value); break;
        case StateKind_TextureStage:
            mDevice->SetTextureStageState(s.index, (D3DTEXTURESTAGESTATETYPE)s.number, s.value);
            break;
        case StateKind_Sampler: mDevice->SetSamplerState(s.index, (D3DSAMPLERSTATETYPE)s.number, s.value); break;
        case StateKind_Texture: mDevice->SetTexture(s.index, s.texture); break;
        case StateKind_Transform: mDevice->SetTransform((D3DTRANSFORMSTATETYPE)(s.number + s.index), &s.matrix); break;
        case StateKind_VertexShader: mDevice->SetVertexShader(s.vertex); break;
        case StateKind_PixelShader: mDevice->SetPixelShader(s.pixel); break;
        case StateKind_Fvf: mDevice->SetFVF(s.value); break;
        case StateKind_LightEnable:
            if (s.known)
                mDevice->LightEnable(s.index, s.value != 0);
            break;
        case StateKind_Light:
            if (s.known)
                mDevice->SetLight(s.index, &s.light);
            break;
        case StateKind_Material: mDevice->SetMaterial(&s.material); break;
        default: break;
        }
        // Each saved texture or shader holds a reference from the device getter; it is dropped
        // once the value has been set back.
        if (s.texture)
            s.texture->Release();
        if (s.vertex)
            s.vertex->Release();
        if (s.pixel)
            s.pixel->Release();
    }
    mSaved.clear();
}

// Starts the current technique; a nested Begin is refused. Unless D3DXFX_DONOTSAVESTATE is given,
// the states the technique touches are saved for End. passes, when not null, receives the
// technique's pass count.
HRESULT EffectObject::Begin(UINT* passes, DWORD flags) {
    if (mLost)
        return D3DERR_DEVICELOST;
    if (mCurrent < 0 || mActiveTechnique >= 0)
        return D3DERR_INVALIDCALL;
    mActiveTechnique = mCurrent;
    mActivePass = -1;
    mBeginFlags = flags;
    mSaved.clear();
    if (!(flags & D3DXFX_DONOTSAVESTATE))
        SaveStates(mActiveTechnique);
    if (passes)
        *passes = (UINT)mTechniques[mActiveTechnique].passes.size();
    return D3D_OK;
}

// Applies the pass's states in declaration order, then its shaders' samplers and constants from
// the current parameter values. A pass that has begun must end before another begins.
HRESULT EffectObject::BeginPass(UINT pass) {
    if (mActiveTechnique < 0 || mActivePass >= 0 || pass >= mTechniques[mActiveTechnique].passes.size())
        return D3DERR_INVALIDCALL;
    // pass counts within the technique; mActivePass keeps the global index.
    mActivePass = mTechniques[mActiveTechnique].passes[pass];
    const PassObject& p = mPasses[mActivePass];
    for (size_t i = 0; i < p.decl.states.size(); ++i) {
        const StateAssignment& a = p.decl.states[i];
        if (a.state->kind == StateKind_VertexShader)
            mDevice->SetVertexShader(p.vertexShader >= 0 ? mShaders[p.vertexShader].vertex : nullptr);
        else if (a.state->kind == StateKind_PixelShader)
            mDevice->SetPixelShader(p.pixelShader >= 0 ? mShaders[p.pixelShader].pixel : nullptr);
        else
            ApplyState(a, p.stateParams[i]);
    }
    ApplyShaderInputs(p);
    return D3D_OK;
}

// Re-applies every state that reads a parameter, together with all shader inputs. Literal states
// are not sent again, since their values cannot have changed.
HRESULT EffectObject::CommitChanges() {
    if (mActivePass < 0)
        return D3DERR_INVALIDCALL;
    const PassObject& p = mPasses[mActivePass];
    // The states that read parameters, then the shaders' constants and textures.
    for (size_t i = 0; i < p.decl.states.size(); ++i)
        if (p.stateParams[i] >= 0)
            ApplyState(p.decl.states[i], p.stateParams[i]);
    ApplyShaderInputs(p);
    return D3D_OK;
}

// Ends the pass without restoring anything; the states it set stay until End.
HRESULT EffectObject::EndPass() {
    if (mActivePass < 0)
        return D3DERR_INVALIDCALL;
    mActivePass = -1;
    return D3D_OK;
}

// Restores the saved states and closes any open pass, leaving the effect ready for SetTechnique or
// another Begin.
HRESULT EffectObject::End() {
    if (mActiveTechnique < 0)
        return D3DERR_INVALIDCALL;
    RestoreStates();
    mActiveTechnique = -1;
    mActivePass = -1;
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Creation entry points and shader compilation
// ---------------------------------------------------------------------------------------------

HRESULT Fail(const std::string& message, ID3DXBuffer** errors, HRESULT code) {
    // Each creation failure is logged and, when the caller asked for it, also returned as a text
    // buffer that the caller releases.
    LogEffectMessage(message);
    if (errors)
        *errors = MakeTextBuffer(message);
    return code;
}

} // namespace

// Parses source text and builds an effect from it; the flags and the pool are ignored. On success
// the caller owns the new effect's only reference. On failure *effect stays null and errors may
// hold the message.
HRESULT D3DXCreateEffectNamed(IDirect3DDevice9* device, const void* data, UINT length, const char* sourceName,
                              const D3DXMACRO* defines, ID3DXInclude* include, DWORD, void*, ID3DXEffect** effect,
                              ID3DXBuffer** errors) {
    if (errors)
        *errors = nullptr;
    if (!effect)
        return D3DERR_INVALIDCALL;
    *effect = nullptr;
    if (!device || !data)
        return D3DERR_INVALIDCALL;
    // A missing or empty name falls back to "memory", which then appears in error positions.
    const std::string name = sourceName && *sourceName ? sourceName : "memory";
    EffectSource source;
    std::string error;
    if (!ParseEffect(static_cast<const char*>(data), length, name, MakeDefines(defines), MakeIncludeReader(include),
                     source, error))
        return Fail(error, errors, D3DXERR_INVALIDDATA);
    auto* object = new EffectObject(device);
    // Release drops the only reference, so the destructor runs and gives back any device shaders
    // acquired before the failure.
    if (!object->Create(source, name, error)) {
        object->Release();
        return Fail(error, errors, D3DXERR_INVALIDDATA);
    }
    *effect = object;
    return D3D_OK;
}

HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* data, UINT length, const D3DXMACRO* defines,
                         ID3DXInclude* include, DWORD flags, void* pool, ID3DXEffect** effect, ID3DXBuffer** errors) {
    return D3DXCreateEffectNamed(device, data, length, nullptr, defines, include, flags, pool, effect, errors);
}

// Compiles one function of effect-file or plain HLSL text into a buffer built by MakeShaderBuffer.
// The flags are ignored, and no constant table is produced.
HRESULT D3DXCompileShader(const char* text, UINT length, const D3DXMACRO* defines, ID3DXInclude* include,
                          const char* function, const char* profile, DWORD, ID3DXBuffer** shader,
                          ID3DXBuffer** errors, void** constantTable) {
    if (errors)
        *errors = nullptr;
    if (constantTable)
        *constantTable = nullptr;
    if (!shader)
        return D3DERR_INVALIDCALL;
    *shader = nullptr;
    if (!text || !function || !profile)
        return D3DERR_INVALIDCALL;
    ShaderStage stage;
    // The profile's stage is checked before parsing, so an unknown profile fails without reading
    // the text.
    if (!ProfileStage(profile, stage))
        return Fail(std::string("memory(0): error: unknown profile '") + profile + "'", errors, D3DXERR_INVALIDDATA);
    // Effect-file text is accepted: its effect constructs are blanked first.
    EffectSource source;
    std::string error;
    if (!ParseEffect(text, length, "memory", MakeDefines(defines), MakeIncludeReader(include), source, error))
        return Fail(error, errors, D3DXERR_INVALIDDATA);
    auto compiled = CompileShader(source.hlsl, stage, function, profile, SamplerOrder(source), "memory", error);
    if (!compiled)
        return Fail(error, errors, D3DXERR_INVALIDDATA);
    *shader = MakeShaderBuffer(*compiled);
    return D3D_OK;
}

// Lists the vertex inputs that a compiled shader declares, by scanning its GLSL text. With
// semantics null only the count is returned, and a pixel shader gives 0 entries.
HRESULT D3DXGetShaderInputSemantics(const DWORD* function, D3DXSEMANTIC* semantics, UINT* count) {
    const D3DGLSLSHADER* record = ShaderRecord(function);
    if (!record || !count)
        return D3DERR_INVALIDCALL;
    // The inputs are the declarations named "kv_a_<USAGE><index>" (vertex shaders only).
    static const std::pair<const char*, D3DDECLUSAGE> Usages[] = {
        {"POSITION", D3DDECLUSAGE_POSITION}, {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
        {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES}, {"NORMAL", D3DDECLUSAGE_NORMAL},
        {"PSIZE", D3DDECLUSAGE_PSIZE}, {"TEXCOORD", D3DDECLUSAGE_TEXCOORD},
        {"TANGENT", D3DDECLUSAGE_TANGENT}, {"BINORMAL", D3DDECLUSAGE_BINORMAL},
        {"COLOR", D3DDECLUSAGE_COLOR}, {"FOG", D3DDECLUSAGE_FOG}, {"DEPTH", D3DDECLUSAGE_DEPTH}};
    UINT n = 0;
    const char* text = record->Text;
    const char* marker = " in ";
    // Each " in " is a candidate, and the name must follow on the same line. A line such as " in
    // vec4 kv_a_TEXCOORD3;" gives usage TEXCOORD with index 3, while "kv_a_POSITION" has no digits
    // and gives index 0.
    for (const char* p = text; record->Stage == D3DGLSLSTAGE_VERTEX && (p = strstr(p, marker)); p += 4) {
        const char* line = strchr(p, '\n');
        const char* name = strstr(p, "kv_a_");
        if (!name || (line && name > line))
            continue;
        name += 5;
        std::string semantic;
        while (*name && *name != ';' && *name != ' ' && *name != '\n')
            semantic += *name++;
        size_t digits = semantic.size();
        while (digits > 0 && isdigit((unsigned char)semantic[digits - 1]))
            --digits;
        const std::string usage = semantic.substr(0, digits);
        const unsigned index = digits < semantic.size() ? (unsigned)atoi(semantic.c_str() + digits) : 0;
        if (n >= MAXD3DDECLLENGTH)
            break; // callers hold MAXD3DDECLLENGTH entries
        // Usages missing from the table are skipped without being counted.
        for (auto& [text, value] : Usages) {
            if (usage != text)
                continue;
            if (semantics)
                semantics[n] = D3DXSEMANTIC{value, index};
            ++n;
            break;
        }
    }
    *count = n;
    return D3D_OK;
}

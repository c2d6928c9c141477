// Effect files of the tests (tests/platform/effect/data) and their include reader.
#pragma once

#include "platform/gpu/effect/D3dxEffect.h"
#include "platform/gpu/effect/EffectParser.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace EffectTest {

// The table of effect files (tests/platform/effect/data) with what each declares.
struct EffectFile {
    const char* file;
    unsigned techniques;
    unsigned passesOfFirst; // passes of the first technique
    unsigned parameters;    // top-level parameters (static globals are none)
    bool compiles;          // false: its shader code does not compile
};
inline const std::vector<EffectFile>& EffectFiles() {
    static const std::vector<EffectFile> files = {
        {"blur.fx", 1, 1, 3, true},       {"crossfade.fx", 1, 1, 6, true},   {"lwo_surface.fx", 1, 1, 2, true},
        {"q3d_shader.fx", 1, 1, 4, true}, {"lit.fx", 1, 2, 12, true},        {"procedural.fx", 0, 0, 2, true},
        {"include.fx", 1, 1, 2, true},    {"arguments.fx", 2, 1, 1, true},   {"classic.fx", 2, 1, 8, true},
        {"broken_shader.fx", 1, 1, 1, false},
    };
    return files;
}

// Call before the first GL context of a test process (see GlDriverKeepAlive.cpp).
void KeepGlDriverLoaded();
// A hidden size x size SDL window with a GL 4.5 compatibility context (RGBA8); null on failure.
// The results are an SDL_Window* and its SDL_GLContext.
void* CreateGlWindow(int size, void** context);

inline std::string DataPath(const std::string& name) {
    return std::string(KESTRIVANE_TEST_SOURCE_DIR) + "/platform/effect/data/" + name;
}

inline bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

inline std::string LoadData(const std::string& name) {
    std::string text;
    ReadFile(DataPath(name), text);
    return text;
}

inline Kestrivane::Platform::Effect::IncludeReader DataIncludes() {
    return [](const std::string& name, const std::string&, std::string& text) { return ReadFile(DataPath(name), text); };
}

// Reads #include'd files from the test data folder for D3DXCreateEffect.
class DataInclude final : public ID3DXInclude {
public:
    HRESULT Open(D3DXINCLUDE_TYPE, const char* fileName, const void*, const void** data, UINT* bytes) override {
        auto* text = new std::string;
        if (!ReadFile(DataPath(fileName), *text)) {
            delete text;
            return E_FAIL;
        }
        mOpen.push_back(text);
        *data = text->data();
        *bytes = (UINT)text->size();
        return S_OK;
    }
    HRESULT Close(const void* data) override {
        for (size_t i = 0; i < mOpen.size(); ++i)
            if (mOpen[i]->data() == data) {
                delete mOpen[i];
                mOpen.erase(mOpen.begin() + (long)i);
                return S_OK;
            }
        return E_FAIL;
    }
    ~DataInclude() override {
        for (std::string* s : mOpen)
            delete s;
    }

private:
    std::vector<std::string*> mOpen;
};

// D3DXCreateEffectNamed on a data file; null on failure, with the result and the error text.
inline ID3DXEffect* CreateEffectFromData(IDirect3DDevice9* device, const std::string& file, ID3DXInclude* include,
                                         HRESULT* result = nullptr, std::string* errors = nullptr) {
    const std::string text = LoadData(file);
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* buffer = nullptr;
    const HRESULT hr = D3DXCreateEffectNamed(device, text.data(), (UINT)text.size(), file.c_str(), nullptr, include, 0,
                                             nullptr, &effect, &buffer);
    if (result)
        *result = hr;
    if (buffer) {
        if (errors)
            *errors = static_cast<const char*>(buffer->GetBufferPointer());
        buffer->Release();
    }
    return effect;
}

} // namespace EffectTest

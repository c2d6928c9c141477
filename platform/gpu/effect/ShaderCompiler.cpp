// HLSL to GLSL through glslang and SPIRV-Cross, with the process-wide cache.
//
// [SECTION] Semantics and built-ins
// [SECTION] glslang: HLSL to SPIR-V
// [SECTION] SPIRV-Cross: SPIR-V to GLSL, register file, varyings, samplers
// [SECTION] Cache
#include "platform/gpu/effect/ShaderCompiler.h"
#include "platform/gpu/D3d9.h"
#include "platform/os/OsProcess.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

namespace Kestrivane::Platform::Effect {

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Semantics and built-ins
// ---------------------------------------------------------------------------------------------

// Splits "TEXCOORD1" into "TEXCOORD" and 1 (upper case; no digits: index 0). "SV_Position" is
// the Direct3D 10 spelling of POSITION, "SV_Target" of COLOR, "SV_Depth" of DEPTH.
void SplitSemantic(const std::string& text, std::string& usage, unsigned& index) {
    std::string upper;
    for (char c : text)
        upper += (char)toupper((unsigned char)c);
    size_t digits = upper.size();
    while (digits > 0 && isdigit((unsigned char)upper[digits - 1]))
        --digits;
    usage = upper.substr(0, digits);
    index = digits < upper.size() ? (unsigned)strtoul(upper.c_str() + digits, nullptr, 10) : 0;
    if (index > 255)
        index = 255;
    if (usage == "SV_POSITION")
        usage = "POSITION";
    else if (usage == "SV_TARGET")
        usage = "COLOR";
    else if (usage == "SV_DEPTH")
        usage = "DEPTH";
    else if (usage == "VPOS")
        usage = "POSITION";
    else if (usage == "SV_ISFRONTFACE")
        usage = "VFACE";
}

struct Builtin {
    const char* expression; // GLSL of the built-in; "%u" stands for the semantic's index
    unsigned components;
};

// The compatibility built-in that carries a semantic in a direction, or null.
const Builtin* FindBuiltin(ShaderStage stage, bool output, const std::string& usage, unsigned index, bool textureShader) {
    // A texture shader (tx_1_0) reads the texel's position in texture coordinate set 0 and the
    // texel size in set 1, as the fill draws them.
    static const Builtin TexelPosition{"gl_TexCoord[0]", 4}, TexelSize{"gl_TexCoord[1]", 4};
    if (textureShader && !output) {
        if (usage == "POSITION" && index == 0) return &TexelPosition;
        if (usage == "PSIZE" && index == 0) return &TexelSize;
    }
    static const Builtin OutPosition{"gl_Position", 4},
        OutColor0{"gl_FrontColor", 4}, OutColor1{"gl_FrontSecondaryColor", 4},
        TexCoord{"gl_TexCoord[%u]", 4}, Fog{"gl_FogFragCoord", 1}, PointSize{"gl_PointSize", 1},
        InColor0{"gl_Color", 4}, InColor1{"gl_SecondaryColor", 4},
        // Direct3D's pixel position has its centres on integer coordinates, GL's on halves.
        FragCoord{"(gl_FragCoord - vec4(0.5, 0.5, 0.0, 0.0))", 4},
        // The face register: positive for front faces.
        Face{"(gl_FrontFacing ? 1.0 : -1.0)", 1}, FragDepth{"gl_FragDepth", 1};
    if (stage == ShaderStage_Vertex && !output)
        return nullptr; // generic attributes at the device's locations
    if (stage == ShaderStage_Vertex) {
        if (usage == "POSITION" && index == 0) return &OutPosition;
        if (usage == "COLOR") return index == 0 ? &OutColor0 : index == 1 ? &OutColor1 : nullptr;
        if (usage == "TEXCOORD" && index < 8) return &TexCoord;
        if (usage == "FOG") return &Fog;
        if (usage == "PSIZE") return &PointSize;
        return nullptr;
    }
    if (!output) {
        if (usage == "COLOR") return index == 0 ? &InColor0 : index == 1 ? &InColor1 : nullptr;
        if (usage == "TEXCOORD" && index < 8) return &TexCoord;
        if (usage == "FOG") return &Fog;
        if (usage == "POSITION") return &FragCoord;
        if (usage == "VFACE") return &Face;
        return nullptr;
    }
    if (usage == "DEPTH") return &FragDepth;
    return nullptr;
}

// The built-in as the variable's type: "gl_TexCoord[1].xy", "vec4(gl_Normal, 1.0)".
std::string BuiltinAccess(const Builtin& b, unsigned index, unsigned components, bool output) {
    char name[64];
    snprintf(name, sizeof name, b.expression, index);
    std::string base = name;
    if (components == b.components)
        return base;
    if (components < b.components) {
        static const char* const Swizzles[] = {"", ".x", ".xy", ".xyz"};
        return base + Swizzles[components];
    }
    if (output)
        return std::string(); // a wider output than the built-in holds: not mapped
    // Direct3D fills missing input components from (0, 0, 0, 1).
    std::string out = "vec" + std::to_string(components) + "(" + base;
    for (unsigned c = b.components; c < components; ++c)
        out += c == 3 ? ", 1.0" : ", 0.0";
    return out + ")";
}

std::string ToLowerCopy(const std::string& s) {
    std::string out;
    for (char c : s)
        out += (char)tolower((unsigned char)c);
    return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] glslang: HLSL to SPIR-V
// ---------------------------------------------------------------------------------------------

std::once_flag GlslangInit;

// glslang writes "ERROR: file:12: 'x' : undeclared identifier"; we write
// "file(12): error: 'x' : undeclared identifier", one message per line.
std::string ConvertLog(const char* log) {
    std::string out;
    const char* p = log;
    while (p && *p) {
        const char* end = strchr(p, '\n');
        std::string line = end ? std::string(p, end) : std::string(p);
        p = end ? end + 1 : nullptr;
        if (line.empty())
            continue;
        std::string kind = "error";
        std::string body = line;
        if (line.compare(0, 7, "ERROR: ") == 0)
            body = line.substr(7);
        else if (line.compare(0, 9, "WARNING: ") == 0) {
            continue;
        }
        if (body.find("compilation errors.") != std::string::npos || body.find("No code generated") != std::string::npos)
            continue;
        // "name:line: message": the first ":digits:" after the name.
        size_t k = 0;
        bool converted = false;
        while ((k = body.find(':', k)) != std::string::npos) {
            size_t d = k + 1;
            while (d < body.size() && isdigit((unsigned char)body[d]))
                ++d;
            if (d > k + 1 && d < body.size() && body[d] == ':') {
                std::string message = body.substr(d + 1);
                while (!message.empty() && message[0] == ' ')
                    message.erase(0, 1);
                out += body.substr(0, k) + "(" + body.substr(k + 1, d - k - 1) + "): " + kind + ": " + message + "\n";
                converted = true;
                break;
            }
            ++k;
        }
        if (!converted)
            out += kind + ": " + body + "\n";
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

bool HlslToSpirv(const std::string& hlsl, ShaderStage stage, const std::string& entry,
                 const std::string& fileName, std::vector<unsigned>& spirv, std::string& error) {
    std::call_once(GlslangInit, [] { glslang::InitializeProcess(); });
    const EShLanguage language = stage == ShaderStage_Vertex ? EShLangVertex : EShLangFragment;
    glslang::TShader shader(language);
    const char* strings[] = {hlsl.c_str()};
    const int lengths[] = {(int)hlsl.size()};
    const char* names[] = {fileName.c_str()};
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
    shader.setEntryPoint(entry.c_str());
    shader.setSourceEntryPoint(entry.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    // Keeps the semantics of the entry point's parameters as decorations (UserSemantic).
    shader.setEnvTargetHlslFunctionality1();
    shader.setAutoMapLocations(true);
    shader.setAutoMapBindings(true);
    const EShMessages messages = (EShMessages)(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl |
                                               EShMsgHlslDX9Compatible | EShMsgHlslLegalization);
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
        error = ConvertLog(shader.getInfoLog());
        if (error.empty())
            error = fileName + "(0): error: the shader does not compile";
        return false;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        error = ConvertLog(program.getInfoLog());
        if (error.empty())
            error = fileName + "(0): error: the shader does not link";
        return false;
    }
    // glslang links a missing entry point with only a warning (and an empty main).
    if (const char* log = program.getInfoLog(); log && strstr(log, "Entry point not found")) {
        error = fileName + "(0): error: entry point '" + entry + "' not found";
        return false;
    }
    glslang::SpvOptions options;
    options.disableOptimizer = false; // the legalization passes HLSL needs
    options.validate = false;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(language), spirv, &logger, &options);
    if (spirv.empty()) {
        error = fileName + "(0): error: no SPIR-V for entry point '" + entry + "'";
        return false;
    }
    return true;
}

// glslang builds its tables of HLSL's built-in functions (both stages at once) in the first
// compilation of the process, under its own lock: about 60 ms, against well under 1 ms for a
// small shader afterwards. A throw-away compilation in the same environment builds them on a
// thread of its own; a compilation asked for meanwhile waits for that thread (CompileShader joins
// it), that is for what it would otherwise have built itself.
OsWorkAhead& Preparation() {
    static OsWorkAhead preparation;
    return preparation;
}

// Uses no static of its own: at exit, statics made after the preparation go before the thread
// is joined.
void PrepareCompiler() {
    const std::string text = "float4 main(float4 c : COLOR0) : COLOR0 { return c; }";
    std::vector<unsigned> spirv;
    std::string error;
    HlslToSpirv(text, ShaderStage_Pixel, "main", "prepare", spirv, error);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] SPIRV-Cross: SPIR-V to GLSL, register file, varyings, samplers
// ---------------------------------------------------------------------------------------------

struct CrossContext {
    spvc_context context = nullptr;
    std::string lastError;
    CrossContext() {
        spvc_context_create(&context);
        if (context)
            spvc_context_set_error_callback(
                context, [](void* user, const char* text) { static_cast<CrossContext*>(user)->lastError = text; }, this);
    }
    ~CrossContext() {
        if (context)
            spvc_context_destroy(context);
    }
};

BaseType ScalarType(spvc_basetype type) {
    switch (type) {
    case SPVC_BASETYPE_BOOLEAN: return BaseType_Bool;
    case SPVC_BASETYPE_INT32:
    case SPVC_BASETYPE_UINT32: return BaseType_Int;
    case SPVC_BASETYPE_STRUCT: return BaseType_Struct;
    default: return BaseType_Float;
    }
}

bool ReadRegisterFile(spvc_compiler compiler, spvc_variable_id var, spvc_type_id baseTypeId,
                      ShaderStage stage, CompiledShader& out, unsigned& declaredRegisters) {
    spvc_type block = spvc_compiler_get_type_handle(compiler, baseTypeId);
    size_t size = 0;
    spvc_compiler_get_declared_struct_size(compiler, block, &size);
    out.registerName = stage == ShaderStage_Vertex ? "VsConstants" : "PsConstants";
    declaredRegisters = (unsigned)((size + 15) / 16);
    // glslang keeps the whole $Global block in every stage; the stage needs the registers up to
    // the end of the last member it reads (the declaration is cut to that in the text).
    const spvc_buffer_range* ranges = nullptr;
    size_t rangeCount = 0;
    size_t end = 0;
    if (spvc_compiler_get_active_buffer_ranges(compiler, var, &ranges, &rangeCount) == SPVC_SUCCESS)
        for (size_t i = 0; i < rangeCount; ++i)
            end = std::max(end, ranges[i].offset + ranges[i].range);
    out.registerCount = std::max(1u, (unsigned)((end + 15) / 16));
    const unsigned members = spvc_type_get_num_member_types(block);
    for (unsigned m = 0; m < members; ++m) {
        ShaderUniform u;
        const char* name = spvc_compiler_get_member_name(compiler, baseTypeId, m);
        u.name = name ? name : "";
        spvc_type_id memberId = spvc_type_get_member_type(block, m);
        spvc_type member = spvc_compiler_get_type_handle(compiler, memberId);
        unsigned offset = 0;
        spvc_compiler_type_struct_member_offset(compiler, block, m, &offset);
        u.offset = offset;
        u.type = ScalarType(spvc_type_get_basetype(member));
        u.isStruct = u.type == BaseType_Struct;
        if (spvc_type_get_num_array_dimensions(member) > 0) {
            u.elements = spvc_type_get_array_dimension(member, 0);
            unsigned stride = 0;
            spvc_compiler_type_struct_member_array_stride(compiler, block, m, &stride);
            u.arrayStride = stride;
        }
        const unsigned vecsize = spvc_type_get_vector_size(member);
        const unsigned columns = spvc_type_get_columns(member);
        if (columns > 1) {
            // glslang gives an HLSL matrix of R rows and C columns as a SPIR-V matrix of R
            // "columns" of C components. The default HLSL packing (column_major) is decorated
            // RowMajor there, which stores each HLSL column in one register.
            unsigned stride = 0;
            spvc_compiler_type_struct_member_matrix_stride(compiler, block, m, &stride);
            u.matrixStride = stride;
            u.rows = columns;
            u.columns = vecsize;
            u.registersAreColumns = spvc_compiler_has_member_decoration(compiler, baseTypeId, m, SpvDecorationRowMajor);
        } else {
            u.rows = 1;
            u.columns = vecsize;
        }
        out.uniforms.push_back(u);
    }
    spvc_compiler_flatten_buffer_block(compiler, var);
    // A flattened block is declared by its type's name.
    spvc_compiler_set_name(compiler, var, out.registerName.c_str());
    spvc_compiler_set_name(compiler, baseTypeId, out.registerName.c_str());
    return true;
}

struct Mapping {
    std::string variable; // the name given to the variable
    std::string builtin;  // what it stands for; empty: declared as it is
};

bool SpirvToGlsl(const std::vector<unsigned>& spirv, ShaderStage stage, const std::string& entry,
                 bool textureShader, const std::vector<SamplerBinding>& samplerOrder, const std::string& fileName,
                 CompiledShader& out, std::string& error) {
    CrossContext cross;
    if (!cross.context) {
        error = fileName + "(0): error: SPIRV-Cross is not available";
        return false;
    }
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    if (spvc_context_parse_spirv(cross.context, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS ||
        spvc_context_create_compiler(cross.context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                     &compiler) != SPVC_SUCCESS) {
        error = fileName + "(0): error: SPIRV-Cross: " + cross.lastError;
        return false;
    }
    const spvc_entry_point* entries = nullptr;
    size_t entryCount = 0;
    spvc_compiler_get_entry_points(compiler, &entries, &entryCount);
    if (entryCount == 0) {
        error = fileName + "(0): error: entry point '" + entry + "' not found";
        return false;
    }
    spvc_resources resources = nullptr;
    spvc_compiler_create_shader_resources(compiler, &resources);
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;

    // The register file ($Global).
    unsigned declaredRegisters = 0;
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &count);
    for (size_t i = 0; i < count; ++i) {
        if (!out.registerName.empty()) {
            error = fileName + "(0): error: more than one constant buffer in entry point '" + entry + "'";
            return false;
        }
        ReadRegisterFile(compiler, list[i].id, list[i].base_type_id, stage, out, declaredRegisters);
    }

    // The device holds D3DMAX_VS_CONSTANTS / D3DMAX_PS_CONSTANTS registers per stage. The file
    // holds every parameter of the effect (glslang keeps the whole $Global block), so a large one
    // is refused here rather than read past the device's registers.
    const unsigned limit = stage == ShaderStage_Vertex ? D3DMAX_VS_CONSTANTS : D3DMAX_PS_CONSTANTS;
    if (out.registerCount > limit) {
        error = fileName + "(0): error: the parameters of entry point '" + entry + "' need " +
                std::to_string(out.registerCount) + " registers, more than the " + std::to_string(limit) + " of the stage";
        return false;
    }

    // Samplers: units in the order of their declarations, explicit registers first.
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, &list, &count);
    std::vector<bool> usedUnits(64, false);
    std::vector<std::pair<size_t, const spvc_reflected_resource*>> ordered;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = list[i].name ? list[i].name : "";
        size_t order = samplerOrder.size() + i;
        for (size_t k = 0; k < samplerOrder.size(); ++k)
            if (samplerOrder[k].name == name)
                order = k;
        ordered.push_back({order, &list[i]});
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> units(ordered.size(), -1);
    for (size_t i = 0; i < ordered.size(); ++i) {
        if (ordered[i].first < samplerOrder.size()) {
            const int reg = samplerOrder[ordered[i].first].registerIndex;
            if (reg >= 0 && reg < 16 && !usedUnits[reg]) {
                units[i] = reg;
                usedUnits[reg] = true;
            }
        }
    }
    for (size_t i = 0; i < ordered.size(); ++i) {
        if (units[i] < 0) {
            int unit = 0;
            while (unit < 16 && usedUnits[unit])
                ++unit;
            if (unit >= 16) {
                error = fileName + "(0): error: too many samplers in entry point '" + entry + "'";
                return false;
            }
            units[i] = unit;
            usedUnits[unit] = true;
        }
        const spvc_reflected_resource& r = *ordered[i].second;
        ShaderSampler s;
        s.name = r.name ? r.name : "";
        s.unit = (unsigned)units[i];
        spvc_type type = spvc_compiler_get_type_handle(compiler, r.type_id);
        switch (spvc_type_get_image_dimension(type)) {
        case SpvDim1D: s.type = BaseType_Sampler1D; break;
        case SpvDim3D: s.type = BaseType_Sampler3D; break;
        case SpvDimCube: s.type = BaseType_SamplerCube; break;
        default: s.type = BaseType_Sampler2D; break;
        }
        spvc_compiler_unset_decoration(compiler, r.id, SpvDecorationDescriptorSet);
        spvc_compiler_set_decoration(compiler, r.id, SpvDecorationBinding, s.unit);
        out.samplers.push_back(s);
    }

    // Varyings: renamed by semantic, mapped to built-ins where Direct3D 9 has them.
    std::vector<Mapping> mappings;
    for (int direction = 0; direction < 2; ++direction) {
        const bool output = direction == 1;
        spvc_resources_get_resource_list_for_type(
            resources, output ? SPVC_RESOURCE_TYPE_STAGE_OUTPUT : SPVC_RESOURCE_TYPE_STAGE_INPUT, &list, &count);
        for (size_t i = 0; i < count; ++i) {
            const spvc_reflected_resource& r = list[i];
            const char* semantic = spvc_compiler_get_decoration_string(compiler, r.id, SpvDecorationUserSemantic);
            ShaderVarying v;
            v.semantic = semantic && *semantic ? semantic : (r.name ? r.name : "");
            SplitSemantic(v.semantic, v.usage, v.index);
            v.semantic = v.usage + std::to_string(v.index);
            spvc_type type = spvc_compiler_get_type_handle(compiler, r.type_id);
            v.components = spvc_type_get_vector_size(type);
            if (v.components < 1 || v.components > 4 || spvc_type_get_columns(type) > 1 ||
                spvc_type_get_num_array_dimensions(type) > 0) {
                error = fileName + "(0): error: unsupported type of semantic " + v.semantic + " in entry point '" + entry + "'";
                return false;
            }
            (output ? out.outputs : out.inputs).push_back(v);

            Mapping map;
            const bool pixelOut = stage == ShaderStage_Pixel && output;
            const bool vertexIn = stage == ShaderStage_Vertex && !output;
            map.variable = std::string(vertexIn ? "kv_a_" : pixelOut ? "kv_o_" : "kv_v_") + v.semantic;
            spvc_compiler_set_name(compiler, r.id, map.variable.c_str());
            if (const Builtin* b = FindBuiltin(stage, output, v.usage, v.index, textureShader))
                map.builtin = BuiltinAccess(*b, v.index, v.components, output);
            if (map.builtin.empty()) {
                if (vertexIn) {
                    const int location = VertexAttributeLocation(v.usage, v.index);
                    if (location < 0) {
                        error = fileName + "(0): error: vertex input " + v.semantic + " has no attribute";
                        return false;
                    }
                    spvc_compiler_set_decoration(compiler, r.id, SpvDecorationLocation, (unsigned)location);
                } else if (pixelOut) {
                    if (v.usage != "COLOR" || v.index > 3) {
                        error = fileName + "(0): error: unsupported pixel shader output " + v.semantic;
                        return false;
                    }
                    spvc_compiler_set_decoration(compiler, r.id, SpvDecorationLocation, v.index);
                } else {
                    // Linked by name between the stages.
                    spvc_compiler_unset_decoration(compiler, r.id, SpvDecorationLocation);
                }
            }
            mappings.push_back(map);
        }
    }

    spvc_compiler_options options = nullptr;
    spvc_compiler_create_compiler_options(compiler, &options);
    spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_VULKAN_SEMANTICS, SPVC_FALSE);
    spvc_compiler_install_compiler_options(compiler, options);
    const char* source = nullptr;
    if (spvc_compiler_compile(compiler, &source) != SPVC_SUCCESS || !source) {
        error = fileName + "(0): error: SPIRV-Cross: " + cross.lastError;
        return false;
    }

    // Post-processing of the text: the compatibility profile and the built-in mappings (their
    // declarations removed).
    std::string text = source;
    std::string glsl = "#version 450 compatibility\n";
    for (const Mapping& m : mappings)
        if (!m.builtin.empty())
            glsl += "#define " + m.variable + " " + m.builtin + "\n";
    const std::string declaration = "uniform vec4 " + out.registerName + "[" + std::to_string(declaredRegisters) + "];";
    size_t pos = 0;
    bool versionSeen = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!versionSeen && line.compare(0, 8, "#version") == 0) {
            versionSeen = true;
            continue;
        }
        bool drop = false;
        for (const Mapping& m : mappings) {
            if (m.builtin.empty())
                continue;
            const std::string tail = " " + m.variable + ";";
            if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
                (line.find(" in ") != std::string::npos || line.find(" out ") != std::string::npos ||
                 line.compare(0, 3, "in ") == 0 || line.compare(0, 4, "out ") == 0)) {
                drop = true;
                break;
            }
        }
        if (drop)
            continue;
        if (!out.registerName.empty() && line == declaration)
            glsl += "uniform vec4 " + out.registerName + "[" + std::to_string(out.registerCount) + "];\n";
        else
            glsl += line + "\n";
    }
    out.glsl = std::move(glsl);
    return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Cache
// ---------------------------------------------------------------------------------------------

struct CacheKey {
    std::string source;
    int stage;
    std::string entry, profile;
    std::string samplers; // the sampler order changes the units
    bool operator<(const CacheKey& o) const {
        return std::tie(stage, entry, profile, samplers, source) < std::tie(o.stage, o.entry, o.profile, o.samplers, o.source);
    }
};

struct CacheEntry {
    std::shared_ptr<const CompiledShader> shader; // null: the compilation failed
    std::string error;
};

std::map<CacheKey, CacheEntry>& Cache() {
    static std::map<CacheKey, CacheEntry> cache;
    return cache;
}
ShaderCacheStats gStats;
uint64_t gNextKey = 1;

} // namespace

bool ProfileStage(const std::string& profile, ShaderStage& stage) {
    const std::string p = ToLowerCopy(profile);
    if (p.compare(0, 3, "vs_") == 0) {
        stage = ShaderStage_Vertex;
        return true;
    }
    if (p.compare(0, 3, "ps_") == 0 || p.compare(0, 3, "tx_") == 0) {
        stage = ShaderStage_Pixel;
        return true;
    }
    return false;
}

int VertexAttributeLocation(const std::string& usage, unsigned index) {
    // The device's slots (D3DDeclUsageLocation): POSITION 0, BLENDWEIGHT 1, BLENDINDICES 2,
    // NORMAL 3, COLOR0 4, COLOR1 5, TANGENT 6, BINORMAL 7, TEXCOORD0 ... 7 at 8 ... 15.
    if (index == 0) {
        if (usage == "POSITION") return 0;
        if (usage == "BLENDWEIGHT") return 1;
        if (usage == "BLENDINDICES") return 2;
        if (usage == "NORMAL") return 3;
        if (usage == "TANGENT") return 6;
        if (usage == "BINORMAL") return 7;
    }
    if (usage == "COLOR" && index < 2) return 4 + (int)index;
    if (usage == "TEXCOORD" && index < 8) return 8 + (int)index;
    return -1;
}

std::shared_ptr<const CompiledShader> CompileShader(const std::string& hlsl, ShaderStage stage,
                                                    const std::string& entry, const std::string& profile,
                                                    const std::vector<SamplerBinding>& samplers,
                                                    const std::string& fileName, std::string& error) {
    Preparation().Join(); // what the set-up has left, this compilation would do itself
    CacheKey key{hlsl, (int)stage, entry, ToLowerCopy(profile), std::string()};
    for (const SamplerBinding& s : samplers)
        key.samplers += s.name + ":" + std::to_string(s.registerIndex) + ";";
    auto& cache = Cache();
    if (auto it = cache.find(key); it != cache.end()) {
        ++gStats.hits;
        error = it->second.error;
        return it->second.shader;
    }
    ++gStats.compiles;
    CacheEntry entryResult;
    ShaderStage profileStage;
    if (!ProfileStage(profile, profileStage) || profileStage != stage) {
        entryResult.error = fileName + "(0): error: profile '" + profile + "' does not fit the shader";
    } else {
        std::vector<unsigned> spirv;
        auto shader = std::make_shared<CompiledShader>();
        shader->stage = stage;
        shader->entry = entry;
        shader->profile = key.profile;
        if (HlslToSpirv(hlsl, stage, entry, fileName, spirv, entryResult.error) &&
            SpirvToGlsl(spirv, stage, entry, key.profile.compare(0, 3, "tx_") == 0, samplers, fileName, *shader,
                        entryResult.error)) {
            shader->key = gNextKey++;
            entryResult.shader = shader;
        }
    }
    error = entryResult.error;
    cache.emplace(std::move(key), entryResult);
    gStats.entries = (unsigned)cache.size();
    return entryResult.shader;
}

void PrepareCompilerAhead() {
    // Without a thread, the first compilation builds the tables, as it would anyway.
    Preparation().Start(PrepareCompiler);
}

ShaderCacheStats GetShaderCacheStats() {
    gStats.entries = (unsigned)Cache().size();
    return gStats;
}

void ClearShaderCache() {
    Cache().clear();
    gStats = ShaderCacheStats{};
}

} // namespace Kestrivane::Platform::Effect

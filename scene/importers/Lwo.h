// LightWave object conversion: one layer of an LWO2 object becomes a geometry with one fragment
// per surface the layer uses, morph and weight maps from its vertex maps, and one shader per
// surface, loaded from "<object>.<surface>.shader" beside the object or generated as effect text
// that drives the fixed-function pipeline.
//
// Texture stages: a surface channel has a stage when its first texture is an image map. The
// channels are counted in the fixed order TRAN, COLR, BUMP, DIFF, REFL, GLOS, SPEC, LUMI; a
// channel's stage number (and its texture-coordinate set) is its position among the present ones.
// Vertices are position, normal, diffuse colour and as many coordinate pairs as the richest
// surface of the object has stages.
//
// Vertex colours: a surface whose VCOL names a colour map shows that "RGB " or "RGBA" map only
// (with no alpha when the VCOL asks for "RGB "); a surface naming none shows every colour map
// of its points, the last one a point has an entry in winning. The first kind takes its lit
// colour from the vertices, and its points the map has no entry for carry the surface's colour;
// every other vertex no map reaches is white.
#pragma once

#include "core/base/String.h"
#include "platform/gpu/D3d9.h"
#include "platform/gpu/D3dxMath.h"
#include "scene/importers/Lwo2Reader.h"

#include <string>

namespace Kestrivane::Vaskelorn {

class Geom;
class Scene;
class Shader;

class Lwo {
public:
    // The device has eight texture stages; no generated effect names a stage past them.
    static constexpr unsigned MaxTextureStages = 8;
    static constexpr unsigned ChannelCount = 8;
    // Position, normal, diffuse colour (D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE).
    static constexpr unsigned BaseFvf = 0x52;
    static constexpr unsigned TexCoordStart = 28; // bytes before the first coordinate pair
    // Above this many vertices in one layer the indices are 32-bit.
    static constexpr unsigned Max16BitVertices = 65535;

    Lwo() = default;
    ~Lwo();
    // A copy would share (and free twice) the loaded object.
    Lwo(const Lwo&) = delete;
    Lwo& operator=(const Lwo&) = delete;

    // Loads the object file (any object loaded before is freed first). False, with no object,
    // when the file cannot be read.
    bool Open(const char* path);
    // Every fragment of later conversions gets this shader (not counted) and no surface is
    // converted; null goes back to the surfaces' own shaders.
    void SetDefaultShader(Shader* shader) { mpDefaultShader = shader; }

    // A new geometry (one reference for the caller) from the layer whose number is layer, with
    // the surfaces' shaders added to scene (shaders already there by name are shared). The
    // filter, mip-level and mip-filter values and the last flag are accepted and not used;
    // quality chooses uncompressed textures. Null without an object or scene, for a layer that
    // does not exist, when a shader cannot be generated or a buffer cannot be locked. A polygon
    // of k corners gives k - 2 triangles: the fan around its first corner when it is convex,
    // ear clipping in its plane when it is not (PolygonTriangulator).
    Geom* Convert(unsigned layer, Scene* scene, unsigned filter, unsigned mipLevels, unsigned mipFilter, bool quality,
                  bool unused);

    const char* GetFilename() const { return mFileName; }
    // Why the last Open or Convert failed, in words for a log line ("" after a success).
    const std::string& GetFailure() const { return mFailure; }
    const Lightwave::st_lwModel* GetObject() const { return mpObject; }

    // Stage layout of a surface (see the top of this file). Channels are the LightWave ids
    // ("COLR", ...); a channel that is not one of the eight has no stage.
    static unsigned GetNumTextureStages(const Lightwave::st_lwSurface* surface);
    static bool TextureStageExist(const Lightwave::st_lwSurface* surface, unsigned channel);
    static int GetTexStage(const Lightwave::st_lwSurface* surface, unsigned channel);
    static int GetTexCoordIndex(const Lightwave::st_lwSurface* surface, unsigned channel);
    static int GetTexCoordPos(const Lightwave::st_lwSurface* surface, unsigned channel);
    // The coordinate-set count of the vertex format (n << 8) for the surface's stages.
    static unsigned GetTextureFvf(const Lightwave::st_lwSurface* surface);
    // The first texture of the channel's own list; null when the list is empty.
    static Lightwave::st_lwTexture* GetLwTexture(const Lightwave::st_lwSurface* surface, unsigned channel);
    static bool HasTransparency(const Lightwave::st_lwSurface* surface);
    // A transparency of its own (TRAN or additive transparency, value, envelope or image map),
    // reflection left aside.
    static bool IsSeeThrough(const Lightwave::st_lwSurface* surface);
    static bool IsReflective(const Lightwave::st_lwSurface* surface);
    // The texture operation of a texture's opacity type ("MODULATE", ...).
    static const char* GetColorOp(const Lightwave::st_lwTexture* texture);
    // The effect text generated for a surface without a ".shader" file.
    static std::string GenerateEffectText(const Lightwave::st_lwSurface* surface);
    // ImportPath::ValidFilename, the rule the scene importer uses too.
    static std::string GetValidFilename(const char* path);
    // Colour values of vertex maps as bytes: 1 or more 255, above 0 rounded value x 255, else 0.
    static unsigned ColorByte(float value);

    // A surface's stages as the conversion uses them, worked out once per surface instead of
    // once per vertex: each stage's image map, the rotation of its projection and the name of
    // the vertex map it takes its coordinates from (null when it names none).
    struct StageLayout {
        struct Stage {
            const Lightwave::st_lwTexture* texture = nullptr;
            D3DXMATRIX rotation;
            const char* vmapName = nullptr;
        };
        unsigned count = 0;
        Stage stages[MaxTextureStages];
    };
    static StageLayout GetStageLayout(const Lightwave::st_lwSurface* surface);

    // The texture coordinates of the three vertices of a triangle (positions p, normals n) for
    // every channel with a stage, written at each channel's pair of the vertex's coordinates
    // (uv holds MaxTextureStages pairs per vertex).
    static void CalculateTexCoords(const Lightwave::st_lwSurface* surface, const D3DXVECTOR3 p[3],
                                   const D3DXVECTOR3 n[3], float uv[3][MaxTextureStages][2]);
    static void CalculateTexCoords(const StageLayout& layout, const D3DXVECTOR3 p[3], const D3DXVECTOR3 n[3],
                                   float uv[3][MaxTextureStages][2]);
    // A TXUV entry of a vertex: every channel whose image map names the map (ignoring case)
    // takes (u, 1 - v).
    static void CalculateTXUV(const Lightwave::st_lwSurface* surface, const Lightwave::st_lwVMap* map, int entry,
                              float uv[MaxTextureStages][2]);
    static void CalculateTXUV(const StageLayout& layout, const Lightwave::st_lwVMap* map, int entry,
                              float uv[MaxTextureStages][2]);

    // "<object base name>.<surface name>"
    std::string GetShaderName(const Lightwave::st_lwSurface* surface) const;
    // The object's drive and folder, the shader name and ".shader".
    std::string GetShaderFilename(const Lightwave::st_lwSurface* surface) const;
    // The texture's name and extension with its own drive and folder (besideObject false) or
    // the object's (true).
    std::string GetTextureFilename(const char* name, bool besideObject) const;

private:
    Shader* ConvertShader(const Lightwave::st_lwSurface* surface);
    Shader* FindShader(const Lightwave::st_lwSurface* surface);
    IDirect3DTexture9* LoadTexture(const Lightwave::st_lwTexture* texture, bool normalMap);
    const Lightwave::st_lwClip* GetClip(int index) const;

    Core::String mFileName;
    std::string mFailure;
    Lightwave::st_lwModel* mpObject = nullptr; // owned
    bool mQuality = false;
    Shader* mpDefaultShader = nullptr; // not counted
};

} // namespace Kestrivane::Vaskelorn

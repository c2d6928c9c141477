// LightWave LWO2 object files: plain records and the free functions that read and free them.
//
// An LWO2 file is an IFF "FORM" of type "LWO2"; every number is big-endian. Chunks (4-byte id,
// 4-byte size, data padded to even) hold layers (LAYR), points (PNTS), bounding boxes (BBOX),
// polygons (POLS), tag strings (TAGS), polygon tags (PTAG), vertex maps (VMAP, VMAD), image
// clips (CLIP), envelopes (ENVL) and surfaces (SURF). CLIP, ENVL and SURF are made of
// sub-chunks (4-byte id, 2-byte size). The reader loads the whole file, reads the chunks into
// the records below and then finishes the geometry: bounding boxes, polygon normals, the
// polygons of each point, the surface of each polygon, smoothed corner normals and the vertex-map
// references of points and corners.
//
// Records are allocated zero-filled and chained in doubly linked lists (next, prev first);
// st_lwModel owns everything below it and FreeLwObject frees it all. Counts are signed 32-bit.
// Every size, count and index read from the file is checked against the data before it is used.
//
// A large object has hundreds of thousands of points and corners, so the per-point and
// per-corner records hold only what every one of them needs: the lists a point or corner may
// have (its polygons, a corner's per-polygon map references) sit in blocks of their array,
// found through an index of where each one's entries start (LwPointPolygons, LwCornerMapRefs),
// a map's values are found from the entry number (LwVMapValues), and a corner's own normal is
// held only where its polygon's surface smooths (LwCornerNormal). The large arrays are
// import blocks, which a freed object leaves for the next (ImportBlocks.h).
#pragma once

#include <string>

#include <cstddef>

namespace Kestrivane::Lightwave {

// Four-character identifiers as 32-bit numbers, first character in the top byte.
constexpr unsigned LwId(char a, char b, char c, char d)
{
    return unsigned(static_cast<unsigned char>(a)) << 24 | unsigned(static_cast<unsigned char>(b)) << 16 |
           unsigned(static_cast<unsigned char>(c)) << 8 | unsigned(static_cast<unsigned char>(d));
}

constexpr unsigned LwFormHeaderSize = 12;  // "FORM", size, type
constexpr unsigned LwChunkHeaderSize = 8;  // id, 4-byte size
constexpr unsigned LwSubChunkHeaderSize = 6; // id, 2-byte size
constexpr unsigned LwPointSize = 12;       // three big-endian floats
constexpr unsigned LwMaxCornersPerPolygon = 1023; // the low 10 bits of a polygon's first word
constexpr unsigned LwPolygonFlagsMask = 0xFC00;
constexpr float LwDefaultGrey = 200.0f / 255.0f; // 0.78431, LightWave's default surface colour

// The whole-file buffer the reader works on.
struct LwMemFile {
    int position;
    int size;
    unsigned char* data; // owned
    int limit;           // reads stop here: the end of the (sub-)chunk being read
};

// Bytes consumed by the reads of one (sub-)chunk. LwReadError is sticky: once set, every read
// gives 0 or null without touching the data, until a reader sets the count to 0 again.
struct LwReadState {
    int count;
};
constexpr int LwReadError = static_cast<int>(0x80000000u);

struct st_lwVMap;
struct st_lwSurface;

struct st_lwMapRef {
    st_lwVMap* map;
    int index; // entry index within the map
};

struct st_lwPointData {
    float position[3];
    int mapRefCount;
    st_lwMapRef* mapRefs; // VMAP entries of the point, in map order then entry order (in the array's block)
};

struct st_lwPointArray {
    int count;
    int offset; // the count before the last PNTS chunk: the base of the next POLS indices
    st_lwPointData* points;
    // After the post-pass, the points' polygon lists: the polygons that use point i, in polygon
    // order, are polygonBlock[polygonStart[i]] up to polygonBlock[polygonStart[i + 1]]
    // (polygonStart has count + 1 entries). The map references of all points, one point's after
    // the other's, are mapRefBlock. All three live in listBlock, which the array owns.
    int* polygonStart;
    int* polygonBlock;
    st_lwMapRef* mapRefBlock;
    void* listBlock;
};

// A corner's normal is its polygon's unless the polygon's surface smooths: see LwCornerNormal.
struct st_lwCorner {
    int point; // absolute within the layer
};

struct st_lwFaceData {
    st_lwSurface* surface;  // the surface of the tag, after the post-pass (null without tags)
    st_lwCorner* corners;   // points into the face array's corner block
    float normal[3];
    int surfaceTag;         // index into the tag table (from PTAG SURF)
    int partTag;
    int smoothingGroupTag;
    unsigned type;          // the POLS type: "FACE", "CURV", "PTCH", "MBAL", "BONE"...
    unsigned short flags;   // the top six bits of the vertex-count word, in place
    unsigned short cornerCount; // the low ten bits of that word
};

struct st_lwFaceArray {
    int count;
    int offset; // the count before the last POLS chunk: the base of PTAG polygon indices
    int cornerCount;
    int cornerOffset;
    st_lwFaceData* faces;
    st_lwCorner* cornerBlock; // owned: the corners of all polygons, back to back
    // The corners' per-polygon (VMAD) map references, one corner's after the other's: those of
    // corner i are mapRefBlock[mapRefStart[i]] up to mapRefBlock[mapRefStart[i + 1]]. Both are
    // owned and null when no corner has one.
    int* mapRefStart;
    st_lwMapRef* mapRefBlock;
    // The corners' normals, three floats a corner (corner i's at cornerNormals + 3 * i), owned
    // and held only when a polygon's surface smooths; null otherwise, when every corner's normal
    // is its polygon's.
    float* cornerNormals;
};

// The normal of a corner of a polygon of the array: its smoothed normal where the array holds
// the corners' normals, else the polygon's.
inline const float* LwCornerNormal(const st_lwFaceArray* polygons, const st_lwFaceData* face, const st_lwCorner* corner)
{
    if (polygons->cornerNormals == nullptr || corner < polygons->cornerBlock ||
        corner >= polygons->cornerBlock + polygons->cornerCount)
        return face->normal;
    return polygons->cornerNormals + 3 * static_cast<size_t>(corner - polygons->cornerBlock);
}

struct st_lwTagTable {
    int count;
    int offset;
    char** tags; // owned strings
};

struct st_lwVMap {
    st_lwVMap* next;
    st_lwVMap* prev;
    char* name;
    unsigned type; // "TXUV", "RGB ", "RGBA", "WGHT", "MORF", "SPOT"...
    int dimension;
    int count;
    int perPolygon; // 1 for VMAD, 0 for VMAP
    int* points;    // point index per entry
    int* polygons;  // polygon index per entry (VMAD only)
    float* valueBlock; // owned: count x dimension floats, entry after entry
};

// The dimension values of a map's entry (0 <= entry < count).
inline const float* LwVMapValues(const st_lwVMap* map, int entry)
{
    return map->valueBlock + static_cast<size_t>(entry) * static_cast<size_t>(map->dimension);
}

// The polygons that use a point of the array (in polygon order) and their number; null and 0
// for a point that no polygon uses or that the array does not hold.
inline const int* LwPointPolygons(const st_lwPointArray* points, int point, int* count)
{
    *count = 0;
    if (points->polygonStart == nullptr || point < 0 || point >= points->count)
        return nullptr;
    *count = points->polygonStart[point + 1] - points->polygonStart[point];
    return *count > 0 ? points->polygonBlock + points->polygonStart[point] : nullptr;
}

// The per-polygon map references of a corner of the array and their number; null and 0 when it
// has none.
inline const st_lwMapRef* LwCornerMapRefs(const st_lwFaceArray* polygons, const st_lwCorner* corner, int* count)
{
    *count = 0;
    if (polygons->mapRefStart == nullptr || corner < polygons->cornerBlock ||
        corner >= polygons->cornerBlock + polygons->cornerCount)
        return nullptr;
    const ptrdiff_t i = corner - polygons->cornerBlock;
    *count = polygons->mapRefStart[i + 1] - polygons->mapRefStart[i];
    return *count > 0 ? polygons->mapRefBlock + polygons->mapRefStart[i] : nullptr;
}

struct st_lwLayerData {
    st_lwLayerData* next;
    st_lwLayerData* prev;
    char* name;
    int number;
    int parent;
    int flags;
    float pivot[3];
    float bbox[6]; // minimum x, y, z, then maximum x, y, z
    st_lwPointArray points;
    st_lwFaceArray polygons;
    int vmapCount;
    st_lwVMap* vmaps;
};

struct st_lwPluginData {
    st_lwPluginData* next;
    st_lwPluginData* prev;
    char* ordinal; // surface shaders only
    char* name;
    int flags;
    unsigned char* data; // owned
    int dataSize;
};

struct st_lwTexture;

// A surface channel: value, envelope index and texture list.
struct st_lwTextured {
    float value;
    int envelope;
    st_lwTexture* textures;
    int textureCount;
};

struct st_lwValueEnvelope {
    float value;
    int envelope;
};

struct st_lwTextureMapping {
    float size[3];
    int sizeEnvelope;
    float center[3];
    int centerEnvelope;
    float rotation[3]; // heading, pitch, bank, radians
    int rotationEnvelope;
    int falloffType;
    float falloff[3];
    int falloffEnvelope;
    char* referenceObject;
    int coordinateSystem;
};

struct st_lwImageMap {
    int clip;
    int projection; // 0 planar, 1 cylindrical, 2 spherical, 3 cubic, 4 front, 5 UV
    char* vmapName;
    int axis;
    int axisGiven; // 1 when the block has its own AXIS sub-chunk (which may say 0, x)
    int wrapWidthType;
    int wrapHeightType;
    st_lwValueEnvelope wrapWidth;
    st_lwValueEnvelope wrapHeight;
    float antialiasStrength;
    int antialiasFlags;
    int pixelBlending;
    st_lwValueEnvelope sticky;
    st_lwValueEnvelope amplitude;
};

struct st_lwProcedural {
    int axis;
    float value[3];
    int valueCount;
    char* name;
    unsigned char* data; // owned
    int dataSize;
};

struct st_lwGradientKey {
    float value;
    float output[4];
};

struct st_lwGradient {
    char* parameterName;
    char* itemName;
    float start;
    float end;
    int repeat;
    int keyCount;
    st_lwGradientKey* keys;
    int interpolationCount;
    unsigned short* interpolations;
};

struct st_lwTexture {
    st_lwTexture* next;
    st_lwTexture* prev;
    char* ordinal;
    unsigned type;    // "IMAP", "PROC" or "GRAD"
    unsigned channel; // "COLR", "DIFF", ...
    st_lwValueEnvelope opacity;
    int opacityType;  // 0 normal, 1 subtractive, 2 difference, 3 multiply, 4 divide, 5 alpha,
                      // 6 texture displacement, 7 additive
    int enabled;
    int negative;
    int axis;         // 0 x, 1 y, 2 z
    st_lwImageMap imageMap;
    st_lwProcedural procedural;
    st_lwGradient gradient;
    st_lwTextureMapping mapping;
};

struct st_lwSurface {
    st_lwSurface* next;
    st_lwSurface* prev;
    char* name;
    char* sourceName;
    float color[3];
    int colorEnvelope;
    st_lwTexture* colorTextures;
    int colorTextureCount;
    st_lwTextured luminosity;
    st_lwTextured diffuse;
    st_lwTextured specular;
    st_lwTextured glossiness;
    st_lwTextured reflection;
    int reflectionOptions;
    int reflectionClip;
    float reflectionSeamAngle;
    st_lwTextured transparency;
    int transparencyOptions;
    int transparencyClip;
    float transparencySeamAngle;
    st_lwTextured refractionIndex;
    st_lwTextured translucency;
    st_lwTextured bump;
    float smoothingAngle; // radians; 0 = unsmoothed
    int sidedness;
    float alpha;
    int alphaMode;
    st_lwValueEnvelope colorHighlights;
    st_lwValueEnvelope colorFilter;
    st_lwValueEnvelope additiveTransparency;
    st_lwValueEnvelope diffuseSharpness;
    st_lwValueEnvelope glow;
    int lineEnabled;
    int lineFlags;
    st_lwValueEnvelope lineSize;
    // VCOL: the vertex colour map the surface shows, by name (null when it names none), the
    // kind of map it takes ("RGB " or "RGBA"), its intensity and envelope.
    char* vertexColorMap;
    unsigned vertexColorType;
    st_lwValueEnvelope vertexColorIntensity;
    st_lwPluginData* shaders; // sorted by ordinal
    int shaderCount;
};

struct st_lwClip {
    st_lwClip* next;
    st_lwClip* prev;
    int index;
    unsigned kind; // "STIL", "ISEQ", "ANIM", "XREF", "STCC"
    char* name;    // file name (STIL, ANIM, STCC) or the XREF name
    char* prefix;  // ISEQ
    char* suffix;
    int digits;
    int flags;
    int offset;
    int start;
    int end;
    char* server;  // ANIM
    unsigned char* serverData;
    int serverDataSize;
    int reference; // XREF clip index
    int cycleLow;  // STCC
    int cycleHigh;
    float startTime;
    float duration;
    float frameRate;
    st_lwValueEnvelope contrast;
    st_lwValueEnvelope brightness;
    st_lwValueEnvelope saturation;
    st_lwValueEnvelope hue;
    st_lwValueEnvelope gamma;
    int negative;
    st_lwPluginData* imageFilters;
    int imageFilterCount;
    st_lwPluginData* pixelFilters;
    int pixelFilterCount;
};

struct st_lwEnvKey {
    st_lwEnvKey* next;
    st_lwEnvKey* prev;
    float value;
    float time;
    unsigned shape; // "TCB ", "HERM", "BEZI", "BEZ2"
    float tension;
    float continuity;
    float bias;
    float param[4];
};

struct st_lwEnvelope {
    st_lwEnvelope* next;
    st_lwEnvelope* prev;
    int index;
    int type;
    char* name;
    st_lwEnvKey* keys; // sorted by time; equal times keep file order
    int keyCount;
    int preBehavior;
    int postBehavior;
    st_lwPluginData* channels;
    int channelCount;
};

struct st_lwModel {
    st_lwLayerData* layers;
    st_lwEnvelope* envelopes;
    st_lwClip* clips;
    st_lwSurface* surfaces;
    st_lwTagTable tags;
    int layerCount;
    int envelopeCount;
    int clipCount;
    int surfaceCount;
};

// Reads the file at path (through File, so a member of the installed archive is found too).
// Null on any failure: the file cannot be opened, is not a FORM of type LWO2 (LWOB objects
// included), a chunk or sub-chunk is cut short or overruns its size, or an index names nothing.
// On a failure while reading chunks, *failId gets the chunk's id and *failPosition the read
// position when they are given; a file that is not a FORM of a known type gets position 12 (and
// the FORM's type as the id, such as "LWOB"), one shorter than the FORM header position 0, and
// a file that cannot be opened position -1 (File::GetLastFailure says why). Where the object is
// refused for what does not fit together rather than for a chunk that does not read (a FORM that
// claims more bytes than the file holds, a polygon naming a tag past the TAGS list), *failReason
// names it and where, when given.
st_lwModel* LoadLwObject(const char* path, unsigned* failId, int* failPosition, std::string* failReason = nullptr);
// The same over a file image in memory (copied).
st_lwModel* LoadLwObjectFromMemory(const void* data, size_t size, unsigned* failId, int* failPosition,
                                   std::string* failReason = nullptr);
// Frees an object and everything it owns; null is allowed.
void FreeLwObject(st_lwModel* object);

// Freeing operations of the record kinds, used on the failure paths: each frees the record and
// everything it owns (its own lists included), not the records chained after it. The point,
// polygon and tag arrays are members of their owners: those free what the array holds and leave
// it empty. Null is allowed everywhere.
void FreeLwLayer(st_lwLayerData* layer);
void FreeLwSurface(st_lwSurface* surface);
void FreeLwTexture(st_lwTexture* texture);
void FreeLwClip(st_lwClip* clip);
void FreeLwEnvelope(st_lwEnvelope* envelope);
void FreeLwPlugin(st_lwPluginData* plugin);
void FreeLwVMap(st_lwVMap* map);
void FreeLwPointArray(st_lwPointArray* points);
void FreeLwFaceArray(st_lwFaceArray* polygons);
void FreeLwTagTable(st_lwTagTable* tags);

// The texture list of a surface for a channel id ("COLR", "DIFF", ...), or null for a channel
// that surfaces have no list for.
st_lwTexture** LwSurfaceTextures(st_lwSurface* surface, unsigned channel);


// Primitive reads over the whole-file buffer. Each adds the bytes it consumed to state->count,
// or sets LwReadError when the data (up to file->limit) ends first.
unsigned LwReadU1(LwMemFile* file, LwReadState* state);
unsigned LwReadU2(LwMemFile* file, LwReadState* state);
unsigned LwReadU4(LwMemFile* file, LwReadState* state);
int LwReadI2(LwMemFile* file, LwReadState* state);
float LwReadF4(LwMemFile* file, LwReadState* state);
int LwReadVX(LwMemFile* file, LwReadState* state);
char* LwReadS0(LwMemFile* file, LwReadState* state); // null for "", malloc'd otherwise

} // namespace Kestrivane::Lightwave

// LightWave LWO2 object files: reading the chunks into plain records, then finishing the geometry.
//
// Sections: [lists and allocation] [primitive reads] [freeing] [sub-chunk loop] [clips]
// [envelopes] [textures and shaders] [surfaces] [geometry chunks] [post-pass] [loading]
//
// Every read goes through the primitives below, which stop at LwMemFile::limit: the end of the
// chunk or sub-chunk being read, itself never past its enclosing chunk, the form or the file. A
// field that would cross it sets the sticky LwReadError, so a damaged size can make the read
// fail but never makes it look outside its chunk, seek backwards or loop without progress.
#include "scene/importers/Lwo2Reader.h"

#include "core/base/File.h"
#include "core/base/ImportBlocks.h"
#include "scene/importers/DebugTrace.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Kestrivane::Lightwave {

namespace {

// Parses an LWO2 object held whole in memory into linked lists of layers, envelopes, clips and
// surfaces plus one tag table, then derives each layer's bounding box, polygon normals and
// surfaces, per-point polygon lists, smoothed corner normals and vertex-map references.
// LoadLwObject and LoadLwObjectFromMemory copy the bytes into an import block and call ReadObject,
// which walks the FORM's top-level chunks and passes each to ReadChunk. Clip, envelope and surface
// chunks are read through ReadSubChunks; the geometry chunks are read straight from the bytes,
// POLS and VMAP in a counting pass and a storing pass. Every reader shares one Reader: its
// LwMemFile position and limit, and an LwReadState whose byte count each level resets before
// measuring its own reads. PNTS, POLS and TAGS record where their entries begin, so the POLS and
// PTAG chunks after them index relative to the latest such chunk, and the post-pass runs only
// after all chunks are read, taking over the file image as its first list block.
constexpr unsigned Id_FORM = LwId('F', 'O', 'R', 'M');
constexpr unsigned Id_LWO2 = LwId('L', 'W', 'O', '2');
constexpr unsigned Id_LWOB = LwId('L', 'W', 'O', 'B');
constexpr unsigned Id_LAYR = LwId('L', 'A', 'Y', 'R');
constexpr unsigned Id_PNTS = LwId('P', 'N', 'T', 'S');
constexpr unsigned Id_BBOX = LwId('B', 'B', 'O', 'X');
constexpr unsigned Id_POLS = LwId('P', 'O', 'L', 'S');
constexpr unsigned Id_TAGS = LwId('T', 'A', 'G', 'S');
constexpr unsigned Id_PTAG = LwId('P', 'T', 'A', 'G');
constexpr unsigned Id_VMAP = LwId('V', 'M', 'A', 'P');
constexpr unsigned Id_VMAD = LwId('V', 'M', 'A', 'D');
constexpr unsigned Id_CLIP = LwId('C', 'L', 'I', 'P');
constexpr unsigned Id_ENVL = LwId('E', 'N', 'V', 'L');
constexpr unsigned Id_SURF = LwId('S', 'U', 'R', 'F');
constexpr unsigned Id_PART = LwId('P', 'A', 'R', 'T');
constexpr unsigned Id_SMGP = LwId('S', 'M', 'G', 'P');

// [lists and allocation] ------------------------------------------------------------------------

template <typename T>
T* Allocate(size_t count = 1)
{
    // calloc zeroes the memory, so every field of a new record starts at 0 or null until a reader
    // sets it. A count of 0 still asks for one element, so a zero count alone does not produce
    // null.
    return static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
}

// The large arrays (the file image, the points, polygons, corners, map entries and the lists
// built from them) are import blocks, which a freed object leaves for the next
// (core/base/ImportBlocks.h).
void* NewBlock(size_t bytes) { return Core::ImportBlockNew(bytes); }
size_t BlockCapacity(void* data) { return Core::ImportBlockCapacity(data); }
void FreeBlock(void* data) { Core::ImportBlockFree(data); }

// A block of at least bytes holding the first used bytes of data (which it replaces; data may be
// null); null, with data untouched, when there is no memory.
void* GrowBlock(void* data, size_t used, size_t bytes)
{
    // A block that is already big enough is returned as is; its used bytes are already in place,
    // so nothing is copied.
    if (data != nullptr && BlockCapacity(data) >= bytes)
        return data;
    void* grown = NewBlock(bytes);
    if (grown == nullptr)
        return nullptr;
    if (data != nullptr && used > 0)
        std::memcpy(grown, data, used);
    // The old block is released only after its bytes are copied. When the new block cannot be had,
    // the early return leaves data untouched, so the caller's pointer stays valid.
    FreeBlock(data);
    return grown;
}

template <typename T>
T* NewArray(size_t count)
{
    // Unlike Allocate this draws from the import-block pool, and a count of 0 still reserves one
    // element.
    return static_cast<T*>(NewBlock((count == 0 ? 1 : count) * sizeof(T)));
}

template <typename T>
void Append(T** head, T* node)
{
    // The node's own links are cleared first so that no stale link survives. Each append walks the
    // whole list to its tail.
    node->next = nullptr;
    node->prev = nullptr;
    if (*head == nullptr) {
        *head = node;
        return;
    }
    T* tail = *head;
    while (tail->next != nullptr)
        tail = tail->next;
    tail->next = node;
    node->prev = tail;
}

// Inserts node before the first element that sorts after it, so equal keys keep file order.
template <typename T, typename After>
void InsertSorted(T** head, T* node, After after)
{
    node->next = nullptr;
    node->prev = nullptr;
    T* before = nullptr;
    T* at = *head;
    // after(at, node) is true when at must come after node. The scan stops at the first such
    // element and the node goes in front of it. Example: keys 1, 2, 2, 3 and a new 2: both 2s are
    // passed (neither comes after) and the scan stops at 3.
    while (at != nullptr && !after(at, node)) {
        before = at;
        at = at->next;
    }
    node->prev = before;
    node->next = at;
    if (at != nullptr)
        at->prev = node;
    // With no predecessor the node sorts before every element, so it becomes the new head.
    if (before != nullptr)
        before->next = node;
    else
        *head = node;
}

template <typename T, typename FreeOne>
void FreeList(T* head, FreeOne freeOne)
{
    while (head != nullptr) {
        // next is saved before freeOne runs, because freeOne releases the node that holds it.
        T* next = head->next;
        freeOne(head);
        head = next;
    }
}

int OrdinalCompare(const char* a, const char* b)
{
    // A null ordinal compares as the empty string, so it sorts before any non-empty ordinal.
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
}

char* CopyString(const char* text)
{
    // text must not be null; the copy includes the terminating NUL.
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// [primitive reads] -----------------------------------------------------------------------------

// The next n bytes, or null (and the sticky error) when they cross the read limit.
const unsigned char* Take(LwMemFile* file, LwReadState* state, int n)
{
    // Once a read has failed, every later read returns null without moving the position, so a
    // caller can issue a run of reads and check Failed once at the end.
    if (state->count == LwReadError)
        return nullptr;
    // Written as n > limit - position rather than position + n > limit, so a huge n cannot
    // overflow; a negative n or position also fails.
    if (file->data == nullptr || file->position < 0 || n < 0 || n > file->limit - file->position) {
        state->count = LwReadError;
        return nullptr;
    }
    const unsigned char* bytes = file->data + file->position;
    file->position += n;
    // count adds up the bytes read since the caller last reset it; ReadSubChunks, ReadObject and
    // the chunk readers compare it with header sizes and declared sizes.
    state->count += n;
    return bytes;
}

bool Failed(const LwReadState* state) { return state->count == LwReadError; }

// Narrows the read limit to size bytes from the position; returns the previous limit.
int EnterLimit(LwMemFile* file, long long size)
{
    const int previous = file->limit;
    const long long end = static_cast<long long>(file->position) + size;
    // The limit only ever narrows: a size reaching past the enclosing limit leaves it unchanged.
    // Example: limit 100, position 40, size 80 gives an end of 120, so the limit stays 100 and
    // reads stop at the enclosing chunk's end.
    if (end < file->limit)
        file->limit = static_cast<int>(end);
    return previous;
}

// Moves the position to end (never backwards, never past the enclosing limit) and restores the
// previous limit.
void LeaveLimit(LwMemFile* file, long long end, int previousLimit)
{
    // Clamping to the previous limit keeps a padded or oversized sub-chunk end from carrying the
    // position past its parent.
    if (end > previousLimit)
        end = previousLimit;
    // The position only moves forward: bytes the handler left unread are skipped, and a position
    // already at or past end stays.
    if (end > file->position)
        file->position = static_cast<int>(end);
    file->limit = previousLimit;
}

int Remaining(const LwMemFile* file) { return file->limit - file->position; }

unsigned char* ReadBlock(LwMemFile* file, LwReadState* state, int n, int* outSize)
{
    *outSize = 0;
    // A size of 0 or less returns null with outSize 0 and does not set the error, so an empty
    // remainder is not a failure.
    if (n <= 0)
        return nullptr;
    const unsigned char* bytes = Take(file, state, n);
    if (bytes == nullptr)
        return nullptr;
    // The bytes are copied into their own malloc'd buffer because the file image is handed to the
    // post-pass after reading and may be overwritten there.
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(n));
    if (copy == nullptr) {
        state->count = LwReadError;
        return nullptr;
    }
    std::memcpy(copy, bytes, n);
    *outSize = n;
    return copy;
}

// The bytes up to the limit as a data block (plug-in data, server data).
unsigned char* ReadRest(LwMemFile* file, LwReadState* state, int* outSize)
{
    return ReadBlock(file, state, Remaining(file), outSize);
}


inline unsigned ReadU1(LwMemFile* file, LwReadState* state)
{
    const unsigned char* b = Take(file, state, 1);
    // A failed read yields 0 rather than stale bytes.
    return b != nullptr ? b[0] : 0;
}

inline unsigned ReadU2(LwMemFile* file, LwReadState* state)
{
    const unsigned char* b = Take(file, state, 2);
    // Big-endian, as in IFF files: the bytes 0x12 0x34 give 0x1234.
    return b != nullptr ? unsigned(b[0]) << 8 | b[1] : 0;
}

inline unsigned ReadU4(LwMemFile* file, LwReadState* state)
{
    const unsigned char* b = Take(file, state, 4);
    return b != nullptr ? unsigned(b[0]) << 24 | unsigned(b[1]) << 16 | unsigned(b[2]) << 8 | b[3] : 0;
}

inline int ReadI2(LwMemFile* file, LwReadState* state)
{
    // The 16 bits are reinterpreted as signed: 0xFFFE gives -2.
    return static_cast<short>(ReadU2(file, state));
}

inline float ReadF4(LwMemFile* file, LwReadState* state)
{
    // The big-endian bytes are first assembled into a host-order integer, then copied bitwise into
    // the float; memcpy avoids type-punning through a cast pointer.
    const unsigned bits = ReadU4(file, state);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Variable-length index: two bytes below 0xFF00, else 0xFF and a 24-bit index.
inline int ReadVX(LwMemFile* file, LwReadState* state)
{
    if (Failed(state))
        return 0;
    // The first byte is peeked without Take, after checking that it lies before the limit; at the
    // limit the two-byte path runs and sets the error there.
    if (file->position >= 0 && file->position < file->limit && file->data[file->position] == 0xFF) {
        const unsigned char* b = Take(file, state, 4);
        // The 0xFF marker is dropped: FF 01 02 03 gives 0x010203 (66051), while 00 05 takes the
        // two-byte path and gives 5.
        return b != nullptr ? int(b[1]) << 16 | int(b[2]) << 8 | b[3] : 0;
    }
    return static_cast<int>(ReadU2(file, state));
}

// NUL-terminated string padded to even length; null for the empty string.
inline char* ReadS0(LwMemFile* file, LwReadState* state)
{
    if (Failed(state))
        return nullptr;
    // An empty range, with the position at the limit, fails here, since even the empty string
    // takes two bytes.
    if (file->data == nullptr || file->position < 0 || file->position >= file->limit) {
        state->count = LwReadError;
        return nullptr;
    }
    const unsigned char* start = file->data + file->position;
    // The NUL is searched for only up to the limit, so a string with no NUL inside its chunk fails
    // instead of running on.
    const void* nul = std::memchr(start, 0, file->limit - file->position);
    if (nul == nullptr) {
        state->count = LwReadError;
        return nullptr;
    }
    int length = static_cast<int>(static_cast<const unsigned char*>(nul) - start) + 1;
    // The empty string is a NUL plus a pad byte; both are consumed and null is returned, so
    // callers see null both for an empty and for a failed string.
    if (length == 1) {
        Take(file, state, 2);
        return nullptr;
    }
    // length counts the NUL, and an odd length takes the pad byte as well. Example: "abc" with its
    // NUL is 4 bytes and stays 4; "ab" is 3 and becomes 4.
    length += length & 1;
    const unsigned char* bytes = Take(file, state, length);
    if (bytes == nullptr)
        return nullptr;
    // The copy includes the NUL and, when there is one, the pad byte, so it is always terminated.
    char* text = static_cast<char*>(std::malloc(length));
    if (text == nullptr) {
        state->count = LwReadError;
        return nullptr;
    }
    std::memcpy(text, bytes, length);
    return text;
}

// Reads of bytes that a counting walk has already measured out, so no bound is checked: the
// second walk over a POLS or VMAP chunk.
inline unsigned MeasuredU2(const unsigned char* d, int& at)
{
    // Every byte read here must already have been checked against the chunk end by the counting
    // pass; these reads never set the error.
    const unsigned v = unsigned(d[at]) << 8 | d[at + 1];
    at += 2;
    return v;
}

inline int MeasuredVX(const unsigned char* d, int& at)
{
    if (d[at] == 0xFF) {
        const int v = int(d[at + 1]) << 16 | int(d[at + 2]) << 8 | d[at + 3];
        at += 4;
        return v;
    }
    return static_cast<int>(MeasuredU2(d, at));
}

inline float MeasuredF4(const unsigned char* d, int& at)
{
    const unsigned bits = unsigned(d[at]) << 24 | unsigned(d[at + 1]) << 16 | unsigned(d[at + 2]) << 8 | d[at + 3];
    at += 4;
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

} // namespace


// The exported reads; the reader itself calls the inline forms above.
unsigned LwReadU1(LwMemFile* file, LwReadState* state) { return ReadU1(file, state); }
unsigned LwReadU2(LwMemFile* file, LwReadState* state) { return ReadU2(file, state); }
unsigned LwReadU4(LwMemFile* file, LwReadState* state) { return ReadU4(file, state); }
int LwReadI2(LwMemFile* file, LwReadState* state) { return ReadI2(file, state); }
float LwReadF4(LwMemFile* file, LwReadState* state) { return ReadF4(file, state); }
int LwReadVX(LwMemFile* file, LwReadState* state) { return ReadVX(file, state); }
char* LwReadS0(LwMemFile* file, LwReadState* state) { return ReadS0(file, state); }

// [freeing] -------------------------------------------------------------------------------------

void FreeLwPlugin(st_lwPluginData* plugin)
{
    // Null is accepted here and by every other free routine, so a partly built record can be freed
    // on any failure path.
    if (plugin == nullptr)
        return;
    std::free(plugin->ordinal);
    std::free(plugin->name);
    std::free(plugin->data);
    std::free(plugin);
}

void FreeLwTexture(st_lwTexture* texture)
{
    if (texture == nullptr)
        return;
    std::free(texture->ordinal);
    std::free(texture->imageMap.vmapName);
    std::free(texture->procedural.name);
    std::free(texture->procedural.data);
    std::free(texture->gradient.parameterName);
    std::free(texture->gradient.itemName);
    std::free(texture->gradient.keys);
    std::free(texture->gradient.interpolations);
    std::free(texture->mapping.referenceObject);
    std::free(texture);
}

void FreeLwSurface(st_lwSurface* surface)
{
    if (surface == nullptr)
        return;
    std::free(surface->name);
    std::free(surface->sourceName);
    std::free(surface->vertexColorMap);
    // The nine channels other than colour share st_lwTextured; colour keeps its textures in
    // colorTextures, freed on its own just below.
    st_lwTextured* channels[] = {&surface->luminosity, &surface->diffuse, &surface->specular,
                                 &surface->glossiness, &surface->reflection, &surface->transparency,
                                 &surface->refractionIndex, &surface->translucency, &surface->bump};
    FreeList(surface->colorTextures, FreeLwTexture);
    for (st_lwTextured* channel : channels)
        FreeList(channel->textures, FreeLwTexture);
    FreeList(surface->shaders, FreeLwPlugin);
    std::free(surface);
}

void FreeLwClip(st_lwClip* clip)
{
    if (clip == nullptr)
        return;
    std::free(clip->name);
    std::free(clip->prefix);
    std::free(clip->suffix);
    std::free(clip->server);
    std::free(clip->serverData);
    FreeList(clip->imageFilters, FreeLwPlugin);
    FreeList(clip->pixelFilters, FreeLwPlugin);
    std::free(clip);
}

void FreeLwEnvelope(st_lwEnvelope* envelope)
{
    if (envelope == nullptr)
        return;
    std::free(envelope->name);
    FreeList(envelope->keys, [](st_lwEnvKey* key) { std::free(key); });
    FreeList(envelope->channels, FreeLwPlugin);
    std::free(envelope);
}

void FreeLwVMap(st_lwVMap* map)
{
    if (map == nullptr)
        return;
    std::free(map->name);
    // The map's arrays come from NewArray, so they go back through FreeBlock, unlike the malloc'd
    // name.
    FreeBlock(map->points);
    FreeBlock(map->polygons);
    FreeBlock(map->valueBlock);
    std::free(map);
}

void FreeLwPointArray(st_lwPointArray* points)
{
    if (points == nullptr)
        return;
    // After freeing, the whole array is zeroed, so its counts read 0 and its pointers null.
    FreeBlock(points->listBlock);
    FreeBlock(points->points);
    *points = {};
}

void FreeLwFaceArray(st_lwFaceArray* polygons)
{
    if (polygons == nullptr)
        return;
    FreeBlock(polygons->mapRefStart);
    FreeBlock(polygons->mapRefBlock);
    FreeBlock(polygons->cornerNormals);
    FreeBlock(polygons->cornerBlock);
    FreeBlock(polygons->faces);
    *polygons = {};
}

void FreeLwTagTable(st_lwTagTable* tags)
{
    if (tags == nullptr)
        return;
    // The loop stops at count, the number of strings actually stored, which ReadTags raises one
    // string at a time.
    for (int i = 0; i < tags->count && tags->tags != nullptr; ++i)
        std::free(tags->tags[i]);
    std::free(tags->tags);
    *tags = {};
}

void FreeLwLayer(st_lwLayerData* layer)
{
    if (layer == nullptr)
        return;
    std::free(layer->name);
    FreeLwPointArray(&layer->points);
    FreeLwFaceArray(&layer->polygons);
    FreeList(layer->vmaps, FreeLwVMap);
    std::free(layer);
}

void FreeLwObject(st_lwModel* object)
{
    if (object == nullptr)
        return;
    FreeList(object->layers, FreeLwLayer);
    FreeList(object->envelopes, FreeLwEnvelope);
    FreeList(object->clips, FreeLwClip);
    FreeList(object->surfaces, FreeLwSurface);
    FreeLwTagTable(&object->tags);
    std::free(object);
}

namespace {

// The texture list and its count of a surface channel; false for a channel that surfaces keep
// no list for.
bool SurfaceTextureList(st_lwSurface* surface, unsigned channel, st_lwTexture*** list, int** count)
{
    // Colour has its own list and count on the surface; the other nine ids each select one
    // st_lwTextured channel. Any other id, including the 0 of a texture that had no CHAN
    // sub-chunk, returns false.
    st_lwTextured* textured = nullptr;
    switch (channel) {
    case LwId('C', 'O', 'L', 'R'):
        *list = &surface->colorTextures;
        *count = &surface->colorTextureCount;
        return true;
    case LwId('D', 'I', 'F', 'F'): textured = &surface->diffuse; break;
    case LwId('L', 'U', 'M', 'I'): textured = &surface->luminosity; break;
    case LwId('S', 'P', 'E', 'C'): textured = &surface->specular; break;
    case LwId('G', 'L', 'O', 'S'): textured = &surface->glossiness; break;
    case LwId('R', 'E', 'F', 'L'): textured = &surface->reflection; break;
    case LwId('T', 'R', 'A', 'N'): textured = &surface->transparency; break;
    case LwId('R', 'I', 'N', 'D'): textured = &surface->refractionIndex; break;
    case LwId('T', 'R', 'N', 'L'): textured = &surface->translucency; break;
    case LwId('B', 'U', 'M', 'P'): textured = &surface->bump; break;
    default: return false;
    }
    *list = &textured->textures;
    *count = &textured->textureCount;
    return true;
}

} // namespace

st_lwTexture** LwSurfaceTextures(st_lwSurface* surface, unsigned channel)
{
    st_lwTexture** list = nullptr;
    int* count = nullptr;
    // The address of the list head is returned, so a caller can both walk and relink the list;
    // null for a channel that has no list.
    return SurfaceTextureList(surface, channel, &list, &count) ? list : nullptr;
}

namespace {

// [sub-chunk loop] ------------------------------------------------------------------------------

struct Reader {
    // The one file view, with its position and limit, shared by every reader below.
    LwMemFile file;
    LwReadState state;
    // Owns every record read so far; ReadObject frees it whole when the load fails.
    st_lwModel* model;
    st_lwLayerData* layer; // the current layer
    // Whether a LAYR chunk has been read: the first LAYR fills the layer ReadObject created up
    // front, and each later one appends a new layer.
    bool layerSeen;
    std::string failReason; // what does not fit together, when that refuses the object
};

// Reads the sub-chunks from the position up to end, calling handle(id, size) for each with the
// read limit narrowed to the sub-chunk. Unknown ids are left to the handler to ignore. With
// mustEndExactly, a last sub-chunk that runs past end fails the record (clips and envelopes).
template <typename Handle>
bool ReadSubChunks(Reader& r, long long end, bool mustEndExactly, Handle handle)
{
    LwMemFile* file = &r.file;
    while (file->position < end) {
        // count is reset for each sub-chunk so that the header check and the handler's reads are
        // measured on their own.
        r.state.count = 0;
        const unsigned id = ReadU4(file, &r.state);
        const int size = static_cast<int>(ReadU2(file, &r.state));
        // Fewer header bytes than the id and two-byte size means the header crossed the limit, and
        // the record fails rather than reading a partial id.
        if (r.state.count != static_cast<int>(LwSubChunkHeaderSize))
            return false;
        // The handler gets the declared size, but subEnd and the limit include the pad byte.
        // Example: a size of 5 gives padded 6, so the next header is read 6 bytes on.
        const long long padded = size + (size & 1);
        const long long subEnd = file->position + padded;
        // EnterLimit never widens the limit, so a size too large for its parent only lets the
        // handler read to the parent's end.
        const int previousLimit = EnterLimit(file, padded);
        r.state.count = 0;
        // A handler that returns true still fails the record when one of its reads hit the limit.
        const bool ok = handle(id, size) && !Failed(&r.state);
        // The limit is restored before ok is checked, so every path leaves the parent's limit in
        // place.
        LeaveLimit(file, subEnd, previousLimit);
        if (!ok)
            return false;
        // Only clips and envelopes pass mustEndExactly; for every other record an overrunning last
        // sub-chunk is simply cut at the parent's end.
        if (subEnd > end && mustEndExactly)
            return false;
        // A sub-chunk that ends at or after end stops the loop without trying to read another
        // header.
        if (subEnd >= end)
            break;
    }
    return true;
}

void ReadValueEnvelope(Reader& r, st_lwValueEnvelope* out)
{
    // A float and the variable-length index of the envelope that animates it.
    out->value = ReadF4(&r.file, &r.state);
    out->envelope = ReadVX(&r.file, &r.state);
}

st_lwPluginData* ReadPlugin(Reader& r)
{
    // Name, a two-byte flags word, then the raw data to the limit; callers read it with the limit
    // narrowed to the sub-chunk, so the data stops at the sub-chunk's end.
    st_lwPluginData* plugin = Allocate<st_lwPluginData>();
    if (plugin == nullptr)
        return nullptr;
    plugin->name = ReadS0(&r.file, &r.state);
    plugin->flags = static_cast<int>(ReadU2(&r.file, &r.state));
    plugin->data = ReadRest(&r.file, &r.state, &plugin->dataSize);
    // Any failed read frees the partial record; nothing has been linked yet.
    if (Failed(&r.state)) {
        FreeLwPlugin(plugin);
        return nullptr;
    }
    return plugin;
}

// [clips] ---------------------------------------------------------------------------------------

bool ReadClip(Reader& r, long long end)
{
    st_lwClip* clip = Allocate<st_lwClip>();
    if (clip == nullptr)
        return false;
    // Contrast, brightness, saturation and gamma start at 1.0, and hue at 0 from calloc, for clips
    // whose sub-chunks leave them out.
    clip->contrast.value = clip->brightness.value = clip->saturation.value = 1.0f;
    clip->gamma.value = 1.0f;
    LwMemFile* f = &r.file;
    LwReadState* s = &r.state;
    r.state.count = 0;
    // The clip index comes before the first sub-chunk; count is reset so that a failure here is
    // caught before the loop starts.
    clip->index = static_cast<int>(ReadU4(f, s));
    bool first = true;
    const bool ok = !Failed(s) && ReadSubChunks(r, end, true, [&](unsigned id, int) {
        // The first sub-chunk's id gives the kind of image source and is stored in kind even when
        // it is none of the five read here; every later sub-chunk is one of the clip's attributes.
        if (first) {
            first = false;
            clip->kind = id;
            switch (id) {
            case LwId('S', 'T', 'I', 'L'):
                clip->name = ReadS0(f, s);
                break;
            case LwId('I', 'S', 'E', 'Q'):
                clip->digits = static_cast<int>(ReadU1(f, s));
                clip->flags = static_cast<int>(ReadU1(f, s));
                clip->offset = ReadI2(f, s);
                // A two-byte field between offset and start is read and discarded only to keep the
                // position in step.
                ReadU2(f, s);
                clip->start = ReadI2(f, s);
                clip->end = ReadI2(f, s);
                clip->prefix = ReadS0(f, s);
                clip->suffix = ReadS0(f, s);
                break;
            case LwId('A', 'N', 'I', 'M'):
                clip->name = ReadS0(f, s);
                clip->server = ReadS0(f, s);
                // The server data runs to the end of the ANIM sub-chunk.
                clip->serverData = ReadRest(f, s, &clip->serverDataSize);
                break;
            case LwId('X', 'R', 'E', 'F'):
                clip->reference = static_cast<int>(ReadU4(f, s));
                clip->name = ReadS0(f, s);
                break;
            case LwId('S', 'T', 'C', 'C'):
                clip->cycleLow = ReadI2(f, s);
                clip->cycleHigh = ReadI2(f, s);
                clip->name = ReadS0(f, s);
                break;
            default:
                break;
            }
            return true;
        }
        switch (id) {
        case LwId('T', 'I', 'M', 'E'):
            clip->startTime = ReadF4(f, s);
            clip->duration = ReadF4(f, s);
            clip->frameRate = ReadF4(f, s);
            break;
        case LwId('C', 'O', 'N', 'T'): ReadValueEnvelope(r, &clip->contrast); break;
        case LwId('B', 'R', 'I', 'T'): ReadValueEnvelope(r, &clip->brightness); break;
        case LwId('S', 'A', 'T', 'R'): ReadValueEnvelope(r, &clip->saturation); break;
        case LwId('H', 'U', 'E', ' '): ReadValueEnvelope(r, &clip->hue); break;
        case LwId('G', 'A', 'M', 'M'): ReadValueEnvelope(r, &clip->gamma); break;
        case LwId('N', 'E', 'G', 'A'): clip->negative = static_cast<int>(ReadU2(f, s)); break;
        case LwId('I', 'F', 'L', 'T'):
        case LwId('P', 'F', 'L', 'T'): {
            st_lwPluginData* filter = ReadPlugin(r);
            if (filter == nullptr)
                return false;
            // Both filter kinds are read by ReadPlugin and are told apart only by the list they
            // join.
            if (id == LwId('I', 'F', 'L', 'T')) {
                Append(&clip->imageFilters, filter);
                ++clip->imageFilterCount;
            } else {
                Append(&clip->pixelFilters, filter);
                ++clip->pixelFilterCount;
            }
            break;
        }
        default:
            break;
        }
        return true;
    });
    // A failed clip is freed, and since ReadChunk returns false the whole load fails.
    if (!ok) {
        FreeLwClip(clip);
        return false;
    }
    Append(&r.model->clips, clip);
    ++r.model->clipCount;
    return true;
}

// [envelopes] -----------------------------------------------------------------------------------

bool ReadEnvelope(Reader& r, long long end)
{
    st_lwEnvelope* envelope = Allocate<st_lwEnvelope>();
    if (envelope == nullptr)
        return false;
    LwMemFile* f = &r.file;
    LwReadState* s = &r.state;
    r.state.count = 0;
    // The envelope index is a variable-length index, unlike the clip's four-byte one.
    envelope->index = ReadVX(f, s);
    st_lwEnvKey* lastKey = nullptr;
    const bool ok = !Failed(s) && ReadSubChunks(r, end, true, [&](unsigned id, int size) {
        switch (id) {
        case LwId('T', 'Y', 'P', 'E'): envelope->type = static_cast<int>(ReadU2(f, s)); break;
        case LwId('N', 'A', 'M', 'E'):
            // A second NAME replaces the first; the old string is freed first so it does not leak.
            std::free(envelope->name);
            envelope->name = ReadS0(f, s);
            break;
        case LwId('P', 'R', 'E', ' '): envelope->preBehavior = static_cast<int>(ReadU2(f, s)); break;
        case LwId('P', 'O', 'S', 'T'): envelope->postBehavior = static_cast<int>(ReadU2(f, s)); break;
        case LwId('K', 'E', 'Y', ' '): {
            st_lwEnvKey* key = Allocate<st_lwEnvKey>();
            if (key == nullptr)
                return false;
            key->time = ReadF4(f, s);
            key->value = ReadF4(f, s);
            // Keys are kept in time order, and a key whose time equals earlier keys goes after
            // them.
            InsertSorted(&envelope->keys, key, [](const st_lwEnvKey* at, const st_lwEnvKey* k) { return at->time > k->time; });
            ++envelope->keyCount;
            // lastKey follows file order, not list order, so a SPAN always applies to the KEY read
            // just before it.
            lastKey = key;
            break;
        }
        case LwId('S', 'P', 'A', 'N'): {
            // A SPAN with no KEY before it fails the envelope.
            if (lastKey == nullptr)
                return false;
            lastKey->shape = ReadU4(f, s);
            // The shape id takes 4 bytes and the rest gives up to four parameters. Example: size
            // 16 gives (16 - 4) / 4 = 3 parameters; size 2 gives a negative count, clamped to 0.
            int count = (size - 4) / 4;
            count = count < 0 ? 0 : (count > 4 ? 4 : count);
            float params[4] = {};
            for (int i = 0; i < count; ++i)
                params[i] = ReadF4(f, s);
            // TCB keys take the first three parameters as tension, continuity and bias; other
            // shapes keep all four in param, zero where the span gave fewer.
            if (lastKey->shape == LwId('T', 'C', 'B', ' ')) {
                lastKey->tension = params[0];
                lastKey->continuity = params[1];
                lastKey->bias = params[2];
            } else {
                std::memcpy(lastKey->param, params, sizeof(params));
            }
            break;
        }
        case LwId('C', 'H', 'A', 'N'): {
            st_lwPluginData* channel = ReadPlugin(r);
            if (channel == nullptr)
                return false;
            Append(&envelope->channels, channel);
            ++envelope->channelCount;
            break;
        }
        default:
            break;
        }
        return true;
    });
    if (!ok) {
        FreeLwEnvelope(envelope);
        return false;
    }
    Append(&r.model->envelopes, envelope);
    ++r.model->envelopeCount;
    return true;
}

// [textures and shaders] ------------------------------------------------------------------------

bool ReadTextureMapping(Reader& r, st_lwTextureMapping* m, long long end)
{
    LwMemFile* f = &r.file;
    LwReadState* s = &r.state;
    // Three floats followed by the variable-length index of their envelope.
    auto vector3 = [&](float* out, int* envelope) {
        for (int i = 0; i < 3; ++i)
            out[i] = ReadF4(f, s);
        *envelope = ReadVX(f, s);
    };
    // end is the TMAP sub-chunk's end; a sub-chunk running past it is cut there, not failed.
    return ReadSubChunks(r, end, false, [&](unsigned id, int) {
        switch (id) {
        case LwId('C', 'N', 'T', 'R'): vector3(m->center, &m->centerEnvelope); break;
        case LwId('S', 'I', 'Z', 'E'): vector3(m->size, &m->sizeEnvelope); break;
        case LwId('R', 'O', 'T', 'A'): vector3(m->rotation, &m->rotationEnvelope); break;
        case LwId('F', 'A', 'L', 'L'):
            m->falloffType = static_cast<int>(ReadU2(f, s));
            vector3(m->falloff, &m->falloffEnvelope);
            break;
        case LwId('O', 'R', 'E', 'F'):
            std::free(m->referenceObject);
            m->referenceObject = ReadS0(f, s);
            break;
        case LwId('C', 'S', 'Y', 'S'): m->coordinateSystem = static_cast<int>(ReadU2(f, s)); break;
        default: break;
        }
        return true;
    });
}

bool ReadTextureBody(Reader& r, st_lwTexture* t, long long end)
{
    LwMemFile* f = &r.file;
    LwReadState* s = &r.state;
    return ReadSubChunks(r, end, false, [&](unsigned id, int size) {
        // TMAP is read for every texture type; its own sub-chunks are read up to the current
        // limit, which is the end of the TMAP sub-chunk.
        if (id == LwId('T', 'M', 'A', 'P'))
            return ReadTextureMapping(r, &t->mapping, static_cast<long long>(f->limit));
        // t->type chooses which member receives the sub-chunks; any type other than IMAP and PROC
        // reaches the gradient branch, and ReadTexture is only called with IMAP, PROC or GRAD.
        if (t->type == LwId('I', 'M', 'A', 'P')) {
            st_lwImageMap* m = &t->imageMap;
            switch (id) {
            case LwId('P', 'R', 'O', 'J'): m->projection = static_cast<int>(ReadU2(f, s)); break;
            case LwId('A', 'X', 'I', 'S'):
                m->axis = static_cast<int>(ReadU2(f, s));
                m->axisGiven = 1;
                break;
            case LwId('I', 'M', 'A', 'G'): m->clip = ReadVX(f, s); break;
            case LwId('W', 'R', 'A', 'P'):
                m->wrapWidthType = static_cast<int>(ReadU2(f, s));
                m->wrapHeightType = static_cast<int>(ReadU2(f, s));
                break;
            case LwId('W', 'R', 'P', 'W'): ReadValueEnvelope(r, &m->wrapWidth); break;
            case LwId('W', 'R', 'P', 'H'): ReadValueEnvelope(r, &m->wrapHeight); break;
            case LwId('V', 'M', 'A', 'P'):
                std::free(m->vmapName);
                m->vmapName = ReadS0(f, s);
                break;
            case LwId('A', 'A', 'S', 'T'):
                m->antialiasFlags = static_cast<int>(ReadU2(f, s));
                m->antialiasStrength = ReadF4(f, s);
                break;
            case LwId('P', 'I', 'X', 'B'): m->pixelBlending = static_cast<int>(ReadU2(f, s)); break;
            case LwId('S', 'T', 'C', 'K'): ReadValueEnvelope(r, &m->sticky); break;
            case LwId('T', 'A', 'M', 'P'): ReadValueEnvelope(r, &m->amplitude); break;
            default: break;
            }
        } else if (t->type == LwId('P', 'R', 'O', 'C')) {
            st_lwProcedural* p = &t->procedural;
            switch (id) {
            case LwId('A', 'X', 'I', 'S'): p->axis = static_cast<int>(ReadU2(f, s)); break;
            case LwId('V', 'A', 'L', 'U'):
                p->value[0] = ReadF4(f, s);
                p->valueCount = 1;
                // Sizes of at least 8 and at least 12 bytes add a second and a third value.
                // Example: size 12 reads three floats and sets valueCount to 3; size 4 reads one.
                if (size > 7) {
                    p->value[1] = ReadF4(f, s);
                    p->valueCount = 2;
                }
                if (size > 11) {
                    p->value[2] = ReadF4(f, s);
                    p->valueCount = 3;
                }
                break;
            case LwId('F', 'U', 'N', 'C'):
                std::free(p->name);
                std::free(p->data);
                p->name = ReadS0(f, s);
                // The procedural's data is everything after its name up to the FUNC sub-chunk's
                // end.
                p->data = ReadRest(f, s, &p->dataSize);
                break;
            default: break;
            }
        } else {
            st_lwGradient* g = &t->gradient;
            switch (id) {
            case LwId('P', 'N', 'A', 'M'):
                std::free(g->parameterName);
                g->parameterName = ReadS0(f, s);
                break;
            case LwId('I', 'N', 'A', 'M'):
                std::free(g->itemName);
                g->itemName = ReadS0(f, s);
                break;
            case LwId('G', 'R', 'S', 'T'): g->start = ReadF4(f, s); break;
            case LwId('G', 'R', 'E', 'N'): g->end = ReadF4(f, s); break;
            case LwId('G', 'R', 'P', 'T'): g->repeat = static_cast<int>(ReadU2(f, s)); break;
            case LwId('F', 'K', 'E', 'Y'): {
                // Each key takes 20 bytes; a trailing remainder under 20 bytes is left unread and
                // skipped with the sub-chunk.
                const int count = size / 20;
                std::free(g->keys);
                g->keys = Allocate<st_lwGradientKey>(count);
                // keyCount is 0 while the array is replaced, so a failed allocation leaves no
                // count standing over a freed or null array.
                g->keyCount = 0;
                if (g->keys == nullptr)
                    return false;
                for (int i = 0; i < count; ++i) {
                    g->keys[i].value = ReadF4(f, s);
                    for (float& out : g->keys[i].output)
                        out = ReadF4(f, s);
                }
                g->keyCount = count;
                break;
            }
            case LwId('I', 'K', 'E', 'Y'): {
                // Two bytes per interpolation; an odd trailing byte is left unread and skipped
                // with the sub-chunk.
                const int count = size / 2;
                std::free(g->interpolations);
                g->interpolations = Allocate<unsigned short>(count);
                g->interpolationCount = 0;
                if (g->interpolations == nullptr)
                    return false;
                for (int i = 0; i < count; ++i)
                    g->interpolations[i] = static_cast<unsigned short>(ReadU2(f, s));
                g->interpolationCount = count;
                break;
            }
            default: break;
            }
        }
        return true;
    });
}

// A texture block (IMAP, PROC, GRAD): header, then the type's sub-chunks.
bool ReadTexture(Reader& r, st_lwSurface* surface, unsigned type, long long end)
{
    LwMemFile* f = &r.file;
    LwReadState* s = &r.state;
    st_lwTexture* t = Allocate<st_lwTexture>();
    if (t == nullptr)
        return false;
    t->type = type;
    // Opacity 1.0, enabled 1 and a mapping size of 1.0 apply to every axis and channel the block
    // leaves unset.
    t->opacity.value = 1.0f;
    t->enabled = 1;
    t->mapping.size[0] = t->mapping.size[1] = t->mapping.size[2] = 1.0f;
    // LightWave's wrap amounts count repetitions of the image; once is the neutral value.
    t->imageMap.wrapWidth.value = t->imageMap.wrapHeight.value = 1.0f;

    // The header size covers the ordinal and the header sub-chunks, which are read within their
    // own limit before the body.
    const int headerSize = static_cast<int>(ReadU2(f, s));
    const long long headerEnd = static_cast<long long>(f->position) + headerSize;
    const int blockLimit = EnterLimit(f, headerSize);
    t->ordinal = ReadS0(f, s);
    // f->limit here is the header's end, as narrowed just above.
    bool ok = !Failed(s) && ReadSubChunks(r, f->limit, false, [&](unsigned id, int) {
        switch (id) {
        case LwId('C', 'H', 'A', 'N'): t->channel = ReadU4(f, s); break;
        case LwId('O', 'P', 'A', 'C'):
            t->opacityType = static_cast<int>(ReadU2(f, s));
            ReadValueEnvelope(r, &t->opacity);
            break;
        case LwId('E', 'N', 'A', 'B'): t->enabled = static_cast<int>(ReadU2(f, s)); break;
        case LwId('N', 'E', 'G', 'A'): t->negative = static_cast<int>(ReadU2(f, s)); break;
        case LwId('A', 'X', 'I', 'S'): t->axis = static_cast<int>(ReadU2(f, s)); break;
        default: break;
        }
        return true;
    });
    // Leaving the header moves to its declared end, skipping any unread header bytes, and restores
    // the BLOK's limit for the body.
    LeaveLimit(f, headerEnd, blockLimit);
    // The body runs from the header's end to the BLOK's end.
    ok = ok && ReadTextureBody(r, t, end);
    if (!ok) {
        FreeLwTexture(t);
        return false;
    }
    st_lwTexture** list = nullptr;
    int* count = nullptr;
    // The list the texture joins depends on its CHAN sub-chunk; a texture whose channel has no
    // list is dropped without failing the surface.
    if (!SurfaceTextureList(surface, t->channel, &list, &count)) {
        FreeLwTexture(t); // a channel that surfaces have no texture list for
        return true;
    }
    // Textures are ordered by their ordinal strings with strcmp, and equal ordinals keep file
    // order.
    InsertSorted(list, t, [](const st_lwTexture* at, const st_lwTexture* n) { return OrdinalCompare(at->ordinal, n->ordinal) > 0; });
    ++*count;
    return true;
}

bool ReadShader(Reader& r, st_lwSurface* surface, long long end)
{
    LwMemFile* f = &r.file;
    LwReadState* s = &r.state;
    st_lwPluginData* shader = Allocate<st_lwPluginData>();
    if (shader == nullptr)
        return false;
    // The header has the same layout as a texture block's, but only ENAB is kept, in flags.
    const int headerSize = static_cast<int>(ReadU2(f, s));
    const long long headerEnd = static_cast<long long>(f->position) + headerSize;
    const int blockLimit = EnterLimit(f, headerSize);
    shader->ordinal = ReadS0(f, s);
    bool ok = !Failed(s) && ReadSubChunks(r, f->limit, false, [&](unsigned id, int) {
        if (id == LwId('E', 'N', 'A', 'B'))
            shader->flags = static_cast<int>(ReadU2(f, s));
        return true;
    });
    LeaveLimit(f, headerEnd, blockLimit);
    // After the header only FUNC matters: the shader's name and its data to the sub-chunk's end, a
    // later FUNC replacing an earlier one.
    ok = ok && ReadSubChunks(r, end, false, [&](unsigned id, int) {
        if (id == LwId('F', 'U', 'N', 'C')) {
            std::free(shader->name);
            std::free(shader->data);
            shader->name = ReadS0(f, s);
            shader->data = ReadRest(f, s, &shader->dataSize);
        }
        return true;
    });
    if (!ok) {
        FreeLwPlugin(shader);
        return false;
    }
    InsertSorted(&surface->shaders, shader, [](const st_lwPluginData* at, const st_lwPluginData* n) { return OrdinalCompare(at->ordinal, n->ordinal) > 0; });
    ++surface->shaderCount;
    return true;
}

// [surfaces] ------------------------------------------------------------------------------------

st_lwSurface* NewDefaultSurface()
{
    // FinishPoints also uses this for tags that no SURF chunk defines, so read and made-up
    // surfaces start from the same values.
    st_lwSurface* surface = Allocate<st_lwSurface>();
    if (surface == nullptr)
        return nullptr;
    surface->color[0] = surface->color[1] = surface->color[2] = LwDefaultGrey;
    surface->diffuse.value = 1.0f;
    surface->glossiness.value = 0.4f;
    surface->refractionIndex.value = 1.0f;
    surface->bump.value = 1.0f;
    surface->sidedness = 1;
    return surface;
}

bool ReadSurface(Reader& r, long long end)
{
    LwMemFile* f = &r.file;
    LwReadState* s = &r.state;
    st_lwSurface* surface = NewDefaultSurface();
    if (surface == nullptr)
        return false;
    r.state.count = 0;
    // The name and source name come before the sub-chunks; an empty source name reads as null.
    surface->name = ReadS0(f, s);
    surface->sourceName = ReadS0(f, s);
    auto textured = [&](st_lwTextured* channel) {
        channel->value = ReadF4(f, s);
        channel->envelope = ReadVX(f, s);
    };
    const bool ok = !Failed(s) && ReadSubChunks(r, end, false, [&](unsigned id, int size) {
        switch (id) {
        case LwId('C', 'O', 'L', 'R'):
            for (float& c : surface->color)
                c = ReadF4(f, s);
            surface->colorEnvelope = ReadVX(f, s);
            break;
        case LwId('L', 'U', 'M', 'I'): textured(&surface->luminosity); break;
        case LwId('D', 'I', 'F', 'F'): textured(&surface->diffuse); break;
        case LwId('S', 'P', 'E', 'C'): textured(&surface->specular); break;
        case LwId('G', 'L', 'O', 'S'): textured(&surface->glossiness); break;
        case LwId('R', 'E', 'F', 'L'): textured(&surface->reflection); break;
        case LwId('T', 'R', 'A', 'N'): textured(&surface->transparency); break;
        case LwId('T', 'R', 'N', 'L'): textured(&surface->translucency); break;
        case LwId('B', 'U', 'M', 'P'): textured(&surface->bump); break;
        case LwId('R', 'I', 'N', 'D'): textured(&surface->refractionIndex); break;
        case LwId('R', 'F', 'O', 'P'): surface->reflectionOptions = static_cast<int>(ReadU2(f, s)); break;
        case LwId('T', 'R', 'O', 'P'): surface->transparencyOptions = static_cast<int>(ReadU2(f, s)); break;
        case LwId('R', 'I', 'M', 'G'): surface->reflectionClip = ReadVX(f, s); break;
        case LwId('T', 'I', 'M', 'G'): surface->transparencyClip = ReadVX(f, s); break;
        case LwId('R', 'S', 'A', 'N'): surface->reflectionSeamAngle = ReadF4(f, s); break;
        case LwId('S', 'M', 'A', 'N'): surface->smoothingAngle = ReadF4(f, s); break;
        case LwId('S', 'I', 'D', 'E'): surface->sidedness = static_cast<int>(ReadU2(f, s)); break;
        case LwId('A', 'L', 'P', 'H'):
            surface->alphaMode = static_cast<int>(ReadU2(f, s));
            surface->alpha = ReadF4(f, s);
            break;
        case LwId('A', 'V', 'A', 'L'): surface->alpha = ReadF4(f, s); break;
        case LwId('C', 'L', 'R', 'H'): ReadValueEnvelope(r, &surface->colorHighlights); break;
        case LwId('C', 'L', 'R', 'F'): ReadValueEnvelope(r, &surface->colorFilter); break;
        case LwId('A', 'D', 'T', 'R'): ReadValueEnvelope(r, &surface->additiveTransparency); break;
        case LwId('S', 'H', 'R', 'P'): ReadValueEnvelope(r, &surface->diffuseSharpness); break;
        case LwId('G', 'V', 'A', 'L'): ReadValueEnvelope(r, &surface->glow); break;
        case LwId('L', 'I', 'N', 'E'):
            surface->lineEnabled = 1;
            // LINE's fields are read only as far as its size covers: more than 1 byte adds the
            // flags, more than 5 the size value, more than 7 its envelope.
            if (size > 1)
                surface->lineFlags = static_cast<int>(ReadU2(f, s));
            if (size > 5)
                surface->lineSize.value = ReadF4(f, s);
            if (size > 7)
                surface->lineSize.envelope = ReadVX(f, s);
            break;
        case LwId('V', 'C', 'O', 'L'):
            ReadValueEnvelope(r, &surface->vertexColorIntensity);
            surface->vertexColorType = ReadU4(f, s);
            std::free(surface->vertexColorMap); // a later VCOL replaces an earlier one
            surface->vertexColorMap = ReadS0(f, s);
            break;
        case LwId('B', 'L', 'O', 'K'): {
            // The block type is read inside the BLOK sub-chunk, so the current limit, kept as
            // blockEnd, is the block's end.
            const unsigned type = ReadU4(f, s);
            const long long blockEnd = f->limit;
            if (type == LwId('I', 'M', 'A', 'P') || type == LwId('P', 'R', 'O', 'C') || type == LwId('G', 'R', 'A', 'D'))
                return ReadTexture(r, surface, type, blockEnd);
            if (type == LwId('S', 'H', 'D', 'R'))
                return ReadShader(r, surface, blockEnd);
            // Other block types are skipped whole when the sub-chunk is left.
            break;
        }
        default:
            break;
        }
        return true;
    });
    if (!ok) {
        FreeLwSurface(surface);
        return false;
    }
    Append(&r.model->surfaces, surface);
    ++r.model->surfaceCount;
    return true;
}

// [geometry chunks] -----------------------------------------------------------------------------

bool ReadLayer(Reader& r, int size)
{
    // The first LAYR fills the layer ReadObject made up front, so geometry read before it and
    // after it share one layer; every later LAYR appends a layer and makes it current.
    if (r.layerSeen) {
        st_lwLayerData* layer = Allocate<st_lwLayerData>();
        if (layer == nullptr)
            return false;
        Append(&r.model->layers, layer);
        r.layer = layer;
    }
    r.layerSeen = true;
    // layerCount counts LAYR chunks; when there are none, ReadObject sets it to 1 afterwards.
    ++r.model->layerCount;
    st_lwLayerData* layer = r.layer;
    LwMemFile* f = &r.file;
    LwReadState* s = &r.state;
    layer->number = static_cast<int>(ReadU2(f, s));
    layer->flags = static_cast<int>(ReadU2(f, s));
    for (float& p : layer->pivot)
        p = ReadF4(f, s);
    std::free(layer->name);
    layer->name = ReadS0(f, s);
    // s->count holds the bytes already read from this chunk, so the parent index is read only when
    // at least two bytes of the declared size remain.
    if (!Failed(s) && size - s->count >= 2)
        layer->parent = static_cast<int>(ReadU2(f, s));
    return !Failed(s);
}

bool ReadPoints(Reader& r, int size)
{
    st_lwPointArray* array = &r.layer->points;
    // Points are appended to the layer's array; a trailing part of a point, when size is not a
    // multiple of LwPointSize, is left unread.
    const int added = size / static_cast<int>(LwPointSize);
    // Refuses a total point count that would overflow int.
    if (added > INT_MAX - array->count)
        return false;
    // All the new points' bytes are taken at once, so one bounds check covers the loop below.
    const unsigned char* bytes = Take(&r.file, &r.state, added * static_cast<int>(LwPointSize));
    if (bytes == nullptr)
        return false;
    const int total = array->count + added;
    // The array grows to the new total, keeping the earlier points: the current count is the used
    // part that GrowBlock copies.
    st_lwPointData* points = static_cast<st_lwPointData*>(
        GrowBlock(array->points, sizeof(st_lwPointData) * size_t(array->count), sizeof(st_lwPointData) * (total == 0 ? 1 : size_t(total))));
    if (points == nullptr)
        return false;
    // Each new point written whole, zero but for its position (one pass over the array).
    for (int i = 0; i < added; ++i) {
        st_lwPointData point = {};
        for (int c = 0; c < 3; ++c) {
            // Three big-endian floats at the start of each LwPointSize-byte record.
            const unsigned char* b = bytes + i * LwPointSize + c * 4;
            const unsigned bits = unsigned(b[0]) << 24 | unsigned(b[1]) << 16 | unsigned(b[2]) << 8 | b[3];
            std::memcpy(&point.position[c], &bits, 4);
        }
        points[array->count + i] = point;
    }
    array->points = points;
    // offset is where this chunk's points begin, so the corner indices of the POLS chunks that
    // follow are relative to it. Example: 100 points, then a PNTS of 50: offset 100, and a corner
    // index of 3 names point 103.
    array->offset = array->count;
    array->count = total;
    return true;
}

bool ReadBoundingBox(Reader& r)
{
    // The floats fill the layer's box; ComputeBoundingBox keeps any box that is not all zero.
    for (float& v : r.layer->bbox)
        v = ReadF4(&r.file, &r.state);
    return !Failed(&r.state);
}

bool ReadPolygons(Reader& r, int size)
{
    LwMemFile* f = &r.file;
    LwReadState* s = &r.state;
    // The polygon type id is stored in every polygon of the chunk; a chunk shorter than its type
    // fails.
    const unsigned type = ReadU4(f, s);
    if (Failed(s) || size < 4)
        return false;
    // The polygons end at the declared size, before the pad byte (and never past the data).
    const int start = f->position;
    // size - 4 is the polygon data after the type; the pad byte lies outside it, so it is never
    // read as a polygon.
    const int previousLimit = EnterLimit(f, size - 4);
    const int end = f->limit;
    // A declared size beyond the enclosing limit fails here instead of quietly shortening the
    // chunk.
    if (static_cast<long long>(start) + (size - 4) > end)
        return false; // the chunk claims more polygon data than there is

    // First pass: count polygons and corners, straight over the bytes (as ReadU2 and ReadVX
    // would read them: a read that does not fit before the end fails where it starts).
    int polygons = 0;
    long long corners = 0;
    {
        const unsigned char* d = f->data;
        int at = start;
        while (at < end) {
            if (end - at < 2) {
                s->count = LwReadError;
                break;
            }
            // The low bits give the corner count; the flag bits masked off here are kept by the
            // second pass.
            const int n = static_cast<int>((unsigned(d[at]) << 8 | d[at + 1]) & LwMaxCornersPerPolygon);
            at += 2;
            for (int i = 0; i < n; ++i) {
                // The marker byte is peeked only when it lies before end, as ReadVX does.
                const int width = at < end && d[at] == 0xFF ? 4 : 2;
                if (end - at < width) {
                    s->count = LwReadError;
                    break;
                }
                at += width;
            }
            ++polygons;
            corners += n;
            if (Failed(s))
                break;
        }
        // The position ends where counting stopped, and count grows only on success, so the check
        // below catches both a read error and a tail the walk did not consume.
        f->position = at;
        if (!Failed(s))
            s->count += at - start;
    }
    f->limit = previousLimit;
    st_lwFaceArray* array = &r.layer->polygons;
    // Besides a read error, the polygons must end exactly at the data's end, and both totals must
    // fit in int.
    if (Failed(s) || f->position != end || polygons > INT_MAX - array->count || corners > INT_MAX - array->cornerCount)
        return false;

    const int totalFaces = array->count + polygons;
    const int totalCorners = array->cornerCount + static_cast<int>(corners);
    // Both the polygon and the corner arrays grow to hold the earlier and the new entries, the
    // earlier contents copied.
    st_lwFaceData* faces = static_cast<st_lwFaceData*>(GrowBlock(
        array->faces, sizeof(st_lwFaceData) * size_t(array->count), sizeof(st_lwFaceData) * (totalFaces == 0 ? 1 : size_t(totalFaces))));
    if (faces == nullptr)
        return false;
    array->faces = faces;
    st_lwCorner* block = static_cast<st_lwCorner*>(GrowBlock(array->cornerBlock, sizeof(st_lwCorner) * size_t(array->cornerCount),
                                                             sizeof(st_lwCorner) * (totalCorners == 0 ? 1 : size_t(totalCorners))));
    if (block == nullptr)
        return false;
    array->cornerBlock = block;
    // The new polygons and corners are written whole by the second pass.
    // The corner block may have moved: the corners of the earlier polygons follow each other.
    int next = 0;
    // The earlier polygons' corner pointers are rebuilt against the new block, since the corners
    // of successive polygons lie one after another; next ends at the first free corner.
    for (int i = 0; i < array->count; ++i) {
        faces[i].corners = block + next;
        next += faces[i].cornerCount;
    }

    // Second pass: store them, over the bytes the first pass measured out.
    const st_lwPointArray* points = &r.layer->points;
    bool indicesOk = true;
    const unsigned char* d = f->data;
    int at = start;
    for (int p = 0; p < polygons; ++p) {
        st_lwFaceData* face = &faces[array->count + p];
        *face = st_lwFaceData{};
        const unsigned word = MeasuredU2(d, at);
        face->cornerCount = static_cast<unsigned short>(word & LwMaxCornersPerPolygon);
        face->flags = static_cast<unsigned short>(word & LwPolygonFlagsMask);
        face->type = type;
        face->corners = block + next;
        for (int c = 0; c < face->cornerCount; ++c) {
            // Corner indices are relative to the latest PNTS chunk; computing in long long keeps
            // the sum from overflowing.
            const long long point = static_cast<long long>(MeasuredVX(d, at)) + points->offset;
            if (point >= points->count)
                indicesOk = false; // a corner that names no point of the layer
            face->corners[c] = st_lwCorner{};
            // An index past the layer's points is stored as 0, so no corner ever names a point
            // outside the array, and the chunk fails below.
            face->corners[c].point = static_cast<int>(point < points->count ? point : 0);
        }
        next += face->cornerCount;
    }
    f->position = at;
    // Unlike the counting pass, this adds the bytes unconditionally; they were already checked to
    // fit.
    s->count += at - start;
    f->limit = previousLimit;
    if (Failed(s) || !indicesOk) {
        // Keep the array consistent for freeing: the new polygons are dropped.
        return false;
    }
    // offset and cornerOffset mark where this chunk's polygons begin, for the PTAG chunks that
    // follow.
    array->offset = array->count;
    array->cornerOffset = array->cornerCount;
    array->count = totalFaces;
    array->cornerCount = totalCorners;
    return true;
}

bool ReadTags(Reader& r, int size)
{
    const unsigned char* bytes = Take(&r.file, &r.state, size);
    if (bytes == nullptr)
        return false;
    // Each string takes its length and NUL, padded to even; the last may lack its NUL.
    int count = 0;
    // The first pass only counts strings, so the table grows once. Example: "ab", NUL, pad, "xyz",
    // NUL: at goes to 3, padded to 4, then to 8, giving two tags.
    for (int at = 0; at < size;) {
        const void* nul = std::memchr(bytes + at, 0, size - at);
        const int length = nul != nullptr ? static_cast<int>(static_cast<const unsigned char*>(nul) - (bytes + at)) : size - at;
        at += length + 1;
        at += at & 1;
        ++count;
    }
    st_lwTagTable* table = &r.model->tags;
    if (count > INT_MAX - table->count)
        return false;
    // realloc keeps the earlier tags; a total of 0 still asks for one pointer.
    char** tags = static_cast<char**>(std::realloc(table->tags, sizeof(char*) * (table->count + count == 0 ? 1 : table->count + count)));
    if (tags == nullptr)
        return false;
    table->tags = tags;
    // offset is the table index of this chunk's first tag, so the tag indices of later PTAG chunks
    // are relative to it.
    table->offset = table->count;
    for (int at = 0; at < size;) {
        const void* nul = std::memchr(bytes + at, 0, size - at);
        const int length = nul != nullptr ? static_cast<int>(static_cast<const unsigned char*>(nul) - (bytes + at)) : size - at;
        // Each tag gets its own NUL-terminated copy, including a last one that had no NUL in the
        // file.
        char* tag = static_cast<char*>(std::malloc(length + 1));
        if (tag == nullptr)
            return false;
        std::memcpy(tag, bytes + at, length);
        tag[length] = '\0';
        tags[table->count++] = tag;
        at += length + 1;
        at += at & 1;
    }
    return true;
}

bool ReadPolygonTags(Reader& r, int size)
{
    LwMemFile* f = &r.file;
    LwReadState* s = &r.state;
    const unsigned type = ReadU4(f, s);
    if (Failed(s))
        return false;
    // Other tag types are skipped whole; ReadObject moves past the chunk when this returns.
    if (type != Id_SURF && type != Id_PART && type != Id_SMGP)
        return true;
    st_lwFaceArray* polygons = &r.layer->polygons;
    const int tagOffset = r.model->tags.offset;
    // count already includes the four-byte type, so the loop runs while a pair of the shortest,
    // two-byte indices still fits in the declared size.
    while (s->count + 4 <= size) {
        // Polygon indices are relative to the latest POLS chunk, tag indices to the latest TAGS
        // chunk.
        const long long polygon = static_cast<long long>(ReadVX(f, s)) + polygons->offset;
        const int tag = ReadVX(f, s) + tagOffset;
        if (Failed(s))
            return false;
        // A polygon index past the layer's polygons is skipped; the tag's range is checked later,
        // in FinishPoints, and only for surface tags.
        if (polygon >= polygons->count)
            continue; // names no polygon of the layer
        st_lwFaceData* face = &polygons->faces[polygon];
        if (type == Id_SURF)
            face->surfaceTag = tag;
        else if (type == Id_PART)
            face->partTag = tag;
        else
            face->smoothingGroupTag = tag;
    }
    return true;
}

// Fewest values per entry that the converter reads for each map type.
int MinimumDimension(unsigned type)
{
    // An unknown type gives 0, so no dimension makes this reject it.
    switch (type) {
    case LwId('W', 'G', 'H', 'T'): return 1;
    case LwId('T', 'X', 'U', 'V'): return 2;
    case LwId('R', 'G', 'B', ' '):
    case LwId('M', 'O', 'R', 'F'):
    case LwId('S', 'P', 'O', 'T'): return 3;
    case LwId('R', 'G', 'B', 'A'): return 4;
    default: return 0;
    }
}

bool ReadVertexMap(Reader& r, int size, bool perPolygon)
{
    LwMemFile* f = &r.file;
    LwReadState* s = &r.state;
    // The limit is narrowed to the declared size, pad byte excluded, so the entries stop at the
    // data's end.
    const int previousLimit = EnterLimit(f, size);
    const int end = f->limit;
    st_lwVMap* map = Allocate<st_lwVMap>();
    if (map == nullptr)
        return false;
    map->perPolygon = perPolygon ? 1 : 0;
    map->type = ReadU4(f, s);
    map->dimension = static_cast<int>(ReadU2(f, s));
    map->name = ReadS0(f, s);
    if (Failed(s)) {
        f->limit = previousLimit;
        FreeLwVMap(map);
        return false;
    }
    // First pass: count whole entries (a cut-off last entry is dropped).
    const int entriesStart = f->position;
    // Each value is a four-byte float; a dimension of 0 gives entries made of indices only.
    const int valueBytes = map->dimension * 4;
    // Straight over the bytes, as ReadVX and Take would read them.
    int entries = 0;
    {
        const unsigned char* d = f->data;
        int at = entriesStart;
        auto index = [&]() {
            const int width = at < end && d[at] == 0xFF ? 4 : 2;
            if (end - at < width)
                return false;
            at += width;
            return true;
        };
        while (at < end) {
            // VMAD entries carry a polygon index after the point index; an entry cut off by the
            // end stops the counting.
            if (!index() || (perPolygon && !index()) || end - at < valueBytes)
                break;
            at += valueBytes;
            ++entries;
        }
    }
    // count and position are reset so the storing pass is measured from the first entry.
    s->count = 0;
    f->position = entriesStart;

    const st_lwLayerData* layer = r.layer;
    // Written below for every entry kept (count of them), read no further.
    map->points = NewArray<int>(size_t(entries));
    map->polygons = perPolygon ? NewArray<int>(size_t(entries)) : nullptr;
    map->valueBlock = NewArray<float>(static_cast<size_t>(entries) * map->dimension);
    if (map->points == nullptr || (perPolygon && map->polygons == nullptr) || map->valueBlock == nullptr) {
        f->limit = previousLimit;
        FreeLwVMap(map);
        return false;
    }
    // The entries the first pass counted, over the bytes it measured out.
    const unsigned char* d = f->data;
    int at = entriesStart;
    for (int e = 0; e < entries; ++e) {
        const int point = MeasuredVX(d, at);
        const int polygon = perPolygon ? MeasuredVX(d, at) : 0;
        // Values are written into the slot of the next kept entry, so a dropped entry's values are
        // overwritten by the next entry's.
        float* values = map->valueBlock + static_cast<size_t>(map->count) * map->dimension;
        for (int v = 0; v < map->dimension; ++v)
            values[v] = MeasuredF4(d, at);
        // Entries that name no point (or polygon) of the layer are dropped.
        if (point >= layer->points.count || (perPolygon && polygon >= layer->polygons.count))
            continue;
        // Point and polygon indices are used as they stand, with no PNTS or POLS offset added.
        map->points[map->count] = point;
        if (perPolygon)
            map->polygons[map->count] = polygon;
        ++map->count;
    }
    f->position = at;
    s->count += at - entriesStart;
    f->limit = previousLimit;
    if (Failed(s)) {
        FreeLwVMap(map);
        return false;
    }
    // A map with too few values per entry for its type is dropped without failing the load.
    if (map->dimension < MinimumDimension(map->type)) {
        FreeLwVMap(map); // too few values per entry for its type: skipped
        return true;
    }
    Append(&r.layer->vmaps, map);
    ++r.layer->vmapCount;
    return true;
}

// [post-pass] -----------------------------------------------------------------------------------

void ComputeBoundingBox(st_lwLayerData* layer)
{
    // A layer without points keeps its box unchanged.
    if (layer->points.count == 0)
        return;
    // Any nonzero value counts as a box given by BBOX; only an all-zero box is recomputed from the
    // points.
    for (float v : layer->bbox)
        if (v != 0.0f)
            return; // a box from BBOX is kept
    float* box = layer->bbox;
    // The bounds start at plus and minus 1e20 so that the first point sets every one of them.
    box[0] = box[1] = box[2] = 1e20f;
    box[3] = box[4] = box[5] = -1e20f;
    for (int i = 0; i < layer->points.count; ++i)
        for (int c = 0; c < 3; ++c) {
            const float v = layer->points.points[i].position[c];
            if (v < box[c])
                box[c] = v;
            if (v > box[3 + c])
                box[3 + c] = v;
        }
}

void Normalize(float* v)
{
    // A zero-length vector is left as it is rather than divided by 0, so a degenerate polygon
    // keeps a zero normal.
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0f)
        for (int c = 0; c < 3; ++c)
            v[c] /= length;
}

// The post-pass's lists are built after the file image is no longer read. Its pages are already
// in memory, so instead of being freed it becomes the first list block the post-pass needs (its
// bytes are not kept): on a large object that block, the points' polygon lists and map
// references, is about as large as the file, and a fresh one would be touched page by page again.
struct ListStorage {
    void* spare; // the file image, until a list block takes it; freed by the loader otherwise
};

void* TakeListBlock(ListStorage& storage, size_t bytes)
{
    // With 0 used bytes, GrowBlock either reuses the file image when it is big enough or frees it
    // for a new block; either way the image is gone and spare is cleared. On failure spare stays
    // for the loader to free. Only the first call can get the image; later calls allocate fresh
    // blocks.
    void* block = GrowBlock(storage.spare, 0, bytes);
    if (block != nullptr)
        storage.spare = nullptr;
    return block;
}

// Turns per-owner counts into a start index: on entry start[i + 1] holds owner i's count (and
// start[0] is 0), on return start[i] is where owner i's entries begin and start[count] the total.
void CountsToStarts(int* start, int count)
{
    // Example: counts 2, 0, 3 in start[1..3] become the starts 0, 2, 2 and the total 5.
    for (int i = 0; i < count; ++i)
        start[i + 1] += start[i];
}

// After entries were placed with start[i]++ for each of owner i's entries, start[i] holds the
// next owner's start: moves every start back by one owner.
void RestoreStarts(int* start, int count)
{
    // Example: after the fill the starts read 2, 2, 5, 5; shifting them gives 0, 2, 2, 5 again.
    for (int i = count; i > 0; --i)
        start[i] = start[i - 1];
    start[0] = 0;
}

// The points' list block: their map references (in map order, then entry order; the count of
// each point already in its mapRefCount), then the polygon start index, then the polygon lists.
// mapRefs of each point are set to its part of the block and its count to 0 for the fill.
bool AllocatePointLists(ListStorage& storage, st_lwPointArray* array, size_t refs, size_t corners)
{
    const size_t count = size_t(array->count);
    // Layout: refs map references, then count + 1 polygon starts, then one polygon index per
    // corner, since each corner puts its polygon in its point's list once.
    const size_t bytes = refs * sizeof(st_lwMapRef) + (count + 1 + corners) * sizeof(int);
    unsigned char* block = static_cast<unsigned char*>(TakeListBlock(storage, bytes));
    if (block == nullptr)
        return false;
    array->listBlock = block;
    array->mapRefBlock = refs > 0 ? reinterpret_cast<st_lwMapRef*>(block) : nullptr;
    array->polygonStart = reinterpret_cast<int*>(block + refs * sizeof(st_lwMapRef));
    array->polygonBlock = array->polygonStart + count + 1;
    // Only the starts are zeroed; the map references and polygon lists are all written by
    // FinishPoints.
    std::memset(array->polygonStart, 0, (count + 1) * sizeof(int));
    st_lwMapRef* next = array->mapRefBlock;
    for (size_t i = 0; i < count; ++i) {
        st_lwPointData& point = array->points[i];
        if (point.mapRefCount == 0)
            continue;
        // Each point's slice follows the previous point's, sized by the counts FinishPoints
        // gathered; resetting the count lets the fill use it as a cursor.
        point.mapRefs = next;
        next += point.mapRefCount;
        point.mapRefCount = 0;
    }
    return true;
}

// The polygons' normals, surfaces and corner normals and the points' polygon lists and map
// references, in three walks over the polygons (each walk in polygon order, as LightWave's own
// order of these steps would give):
// 1. each polygon's normal (from its first, second and last corner), its surface (the SURF of
//    its tag; a tag that no SURF chunk defines gets LightWave's default surface, appended in
//    polygon order) and the count of polygons at each of its points;
// 2. the points' polygon lists and, when any polygon's surface smooths, the corners' own normals
//    (st_lwFaceArray::cornerNormals), each set to its polygon's;
// 3. only for polygons whose surface smooths (a smoothing angle above 0): each corner's normal
//    becomes the sum of its polygon's normal and those of the polygons at its point with the same
//    smoothing group within the angle, normalised.
// Then each VMAP (not VMAD) entry adds a reference to the point it names.
bool FinishPoints(ListStorage& storage, st_lwModel* model, st_lwLayerData* layer, std::string& failReason)
{
    st_lwPointArray* array = &layer->points;
    st_lwPointData* points = array->points;
    st_lwFaceData* faces = layer->polygons.faces;
    const int faceCount = layer->polygons.count;
    const st_lwTagTable* tags = &model->tags;

    // VMAP entries are counted per point first, to size each point's slice of references; map
    // points are already checked to lie within the layer.
    size_t refs = 0;
    for (st_lwVMap* map = layer->vmaps; map != nullptr; map = map->next)
        if (!map->perPolygon) {
            for (int e = 0; e < map->count; ++e)
                ++points[map->points[e]].mapRefCount;
            refs += size_t(map->count);
        }
    // A layer without points has no corners either (every corner names a point).
    if (array->count > 0 && !AllocatePointLists(storage, array, refs, size_t(layer->polygons.cornerCount)))
        return false;
    int* start = array->polygonStart;

    // byTag maps each tag index to the first surface with that name, looked up once per tag rather
    // than once per polygon.
    st_lwSurface** byTag = nullptr;
    if (tags->count > 0) {
        byTag = Allocate<st_lwSurface*>(tags->count);
        if (byTag == nullptr)
            return false;
        for (int t = 0; t < tags->count; ++t)
            for (st_lwSurface* s = model->surfaces; s != nullptr && byTag[t] == nullptr; s = s->next)
                if (s->name != nullptr && std::strcmp(s->name, tags->tags[t]) == 0)
                    byTag[t] = s;
    }
    bool ok = true;
    for (int i = 0; i < faceCount && ok; ++i) {
        st_lwFaceData* face = &faces[i];
        // The normal is (p1 - p0) × (pn - p0), normalised; polygons with fewer than three corners
        // keep the normal they were stored with.
        if (face->cornerCount >= 3) {
            const float* p0 = points[face->corners[0].point].position;
            const float* p1 = points[face->corners[1].point].position;
            const float* pn = points[face->corners[face->cornerCount - 1].point].position;
            const float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const float b[3] = {pn[0] - p0[0], pn[1] - p0[1], pn[2] - p0[2]};
            face->normal[0] = a[1] * b[2] - a[2] * b[1];
            face->normal[1] = a[2] * b[0] - a[0] * b[2];
            face->normal[2] = a[0] * b[1] - a[1] * b[0];
            Normalize(face->normal);
        }
        // Counts go one slot up, as CountsToStarts expects.
        for (int c = 0; c < face->cornerCount; ++c)
            ++start[face->corners[c].point + 1];
        // Without any tags, no surface is assigned and no surface tag is checked.
        if (byTag == nullptr)
            continue;
        // A surface tag outside the table refuses the object, with a reason naming the polygon,
        // the layer and the tag.
        if (face->surfaceTag < 0 || face->surfaceTag >= tags->count) {
            failReason = "polygon " + std::to_string(i) + " of layer " + std::to_string(layer->number) +
                         " names surface tag " + std::to_string(face->surfaceTag) + ", but the TAGS list holds " +
                         std::to_string(tags->count) + (tags->count == 1 ? " name" : " names");
            ok = false;
            break;
        }
        if (byTag[face->surfaceTag] == nullptr) {
            st_lwSurface* surface = NewDefaultSurface();
            // The new default surface takes the tag's name and is appended to the model, so it is
            // freed with it.
            if (surface == nullptr || (surface->name = CopyString(tags->tags[face->surfaceTag])) == nullptr) {
                FreeLwSurface(surface);
                ok = false;
                break;
            }
            Append(&model->surfaces, surface);
            ++model->surfaceCount;
            byTag[face->surfaceTag] = surface;
        }
        face->surface = byTag[face->surfaceTag];
    }
    std::free(byTag);
    if (!ok)
        return false;

    // The corners' own normals are kept only when some polygon smooths (a layer without points
    // has no corners).
    bool smoothing = false;
    // start is null only for a layer without points, which has no corners to smooth.
    for (int i = 0; i < faceCount && start != nullptr && !smoothing; ++i)
        smoothing = faces[i].surface != nullptr && faces[i].surface->smoothingAngle > 0.0f;
    st_lwFaceArray* polygons = &layer->polygons;
    if (smoothing) {
        polygons->cornerNormals = NewArray<float>(size_t(polygons->cornerCount) * 3);
        if (polygons->cornerNormals == nullptr)
            return false;
    }
    if (start != nullptr) {
        CountsToStarts(start, array->count);
        for (int i = 0; i < faceCount; ++i) {
            st_lwFaceData* face = &faces[i];
            // Corner normals sit three floats per corner, at the corner's index in cornerBlock.
            float* normals = smoothing ? polygons->cornerNormals + 3 * (face->corners - polygons->cornerBlock) : nullptr;
            for (int c = 0; c < face->cornerCount; ++c) {
                // start[point] is used as a cursor: after this loop each start has moved on to the
                // next point's start, which RestoreStarts undoes.
                array->polygonBlock[start[face->corners[c].point]++] = i;
                if (normals != nullptr)
                    std::memcpy(normals + 3 * c, face->normal, sizeof(face->normal));
            }
        }
        RestoreStarts(start, array->count);
    }

    for (int i = 0; i < faceCount && smoothing; ++i) {
        st_lwFaceData* face = &faces[i];
        const float angle = face->surface != nullptr ? face->surface->smoothingAngle : 0.0f;
        // Written as !(angle > 0) so a NaN angle is skipped as well.
        if (!(angle > 0.0f))
            continue;
        for (int c = 0; c < face->cornerCount; ++c) {
            float* normal = polygons->cornerNormals + 3 * (face->corners + c - polygons->cornerBlock);
            const int point = face->corners[c].point;
            for (int k = start[point]; k < start[point + 1]; ++k) {
                const st_lwFaceData* other = &faces[array->polygonBlock[k]];
                // The polygon's own normal is already in the corner normal from the copy above, so
                // it is skipped here; any other polygon must share its smoothing group tag.
                if (other == face || other->smoothingGroupTag != face->smoothingGroupTag)
                    continue;
                float dot = face->normal[0] * other->normal[0] + face->normal[1] * other->normal[1] +
                            face->normal[2] * other->normal[2];
                // Rounding can push the dot product of unit vectors just past 1.
                dot = dot > 1.0f ? 1.0f : (dot < -1.0f ? -1.0f : dot);
                // acos gives radians, so smoothingAngle is compared in radians.
                if (std::acos(dot) > angle)
                    continue;
                for (int a = 0; a < 3; ++a)
                    normal[a] += other->normal[a];
            }
            Normalize(normal);
        }
    }

    // mapRefCount was reset to 0 by AllocatePointLists and counts back up to its total as the
    // slice fills, in map order and then entry order.
    for (st_lwVMap* map = layer->vmaps; map != nullptr; map = map->next)
        if (!map->perPolygon)
            for (int e = 0; e < map->count; ++e) {
                st_lwPointData* point = &points[map->points[e]];
                point->mapRefs[point->mapRefCount++] = {map, e};
            }
    return true;
}

st_lwCorner* CornerOfPoint(st_lwFaceData* face, int point)
{
    for (int c = 0; c < face->cornerCount; ++c)
        if (face->corners[c].point == point)
            return &face->corners[c];
    return nullptr;
}

// Each VMAD entry adds a reference to the corner of the named polygon whose point is the entry's
// (the first such corner); entries whose polygon has no such corner are ignored.
bool ComputeCornerMapRefs(st_lwLayerData* layer)
{
    bool perPolygonMaps = false;
    // The walk is needed only when some VMAD map kept at least one entry.
    for (const st_lwVMap* map = layer->vmaps; map != nullptr && !perPolygonMaps; map = map->next)
        perPolygonMaps = map->perPolygon != 0 && map->count > 0;
    if (!perPolygonMaps)
        return true; // no corner has a reference: the corners need no walk
    st_lwFaceArray* array = &layer->polygons;
    st_lwFaceData* faces = array->faces;
    const int corners = array->cornerCount;
    // One start per corner plus the total, laid out like the points' polygon starts and indexed by
    // the corner's position in cornerBlock.
    int* start = NewArray<int>(size_t(corners) + 1);
    if (start == nullptr)
        return false;
    std::memset(start, 0, (size_t(corners) + 1) * sizeof(int));
    array->mapRefStart = start;
    size_t total = 0;
    for (st_lwVMap* map = layer->vmaps; map != nullptr; map = map->next)
        if (map->perPolygon)
            for (int e = 0; e < map->count; ++e)
                if (const st_lwCorner* corner = CornerOfPoint(&faces[map->polygons[e]], map->points[e])) {
                    // Counts go one slot up, as CountsToStarts expects; an entry whose polygon has
                    // no corner at its point adds nothing.
                    ++start[corner - array->cornerBlock + 1];
                    ++total;
                }
    // When no entry found a corner, the starts are dropped and mapRefStart stays null.
    if (total == 0) {
        FreeBlock(start);
        array->mapRefStart = nullptr;
        return true;
    }
    array->mapRefBlock = NewArray<st_lwMapRef>(total);
    if (array->mapRefBlock == nullptr)
        return false;
    CountsToStarts(start, corners);
    for (st_lwVMap* map = layer->vmaps; map != nullptr; map = map->next)
        if (map->perPolygon)
            for (int e = 0; e < map->count; ++e)
                if (const st_lwCorner* corner = CornerOfPoint(&faces[map->polygons[e]], map->points[e]))
                    array->mapRefBlock[start[corner - array->cornerBlock]++] = {map, e};
    RestoreStarts(start, corners);
    return true;
}

bool FinishLayers(ListStorage& storage, st_lwModel* model, std::string& failReason)
{
    for (st_lwLayerData* layer = model->layers; layer != nullptr; layer = layer->next) {
        // The box is set first; FinishPoints and then ComputeCornerMapRefs run for each layer, and
        // the first failure stops the post-pass.
        ComputeBoundingBox(layer);
        if (!FinishPoints(storage, model, layer, failReason) || !ComputeCornerMapRefs(layer))
            return false;
    }
    return true;
}

// [loading] -------------------------------------------------------------------------------------

bool ReadChunk(Reader& r, unsigned id, int size, long long end)
{
    // Geometry readers get the declared size, record readers the chunk's padded end; unknown
    // chunks return true and ReadObject skips them.
    switch (id) {
    case Id_LAYR: return ReadLayer(r, size);
    case Id_PNTS: return ReadPoints(r, size);
    case Id_BBOX: return ReadBoundingBox(r);
    case Id_POLS: return ReadPolygons(r, size);
    case Id_TAGS: return ReadTags(r, size);
    case Id_PTAG: return ReadPolygonTags(r, size);
    case Id_VMAP: return ReadVertexMap(r, size, false);
    case Id_VMAD: return ReadVertexMap(r, size, true);
    case Id_CLIP: return ReadClip(r, end);
    case Id_ENVL: return ReadEnvelope(r, end);
    case Id_SURF: return ReadSurface(r, end);
    default: return true;
    }
}

st_lwModel* ReadObject(Reader& r, unsigned* failId, int* failPosition, std::string* failReason)
{
    LwMemFile* f = &r.file;
    LwReadState* s = &r.state;
    s->count = 0;
    // The form header is id, size and type; fewer bytes than that is a short file, reported at
    // position 0.
    const unsigned formId = ReadU4(f, s);
    const unsigned formSize = ReadU4(f, s);
    const unsigned formType = ReadU4(f, s);
    if (s->count != static_cast<int>(LwFormHeaderSize)) {
        if (failPosition != nullptr)
            *failPosition = 0;
        return nullptr;
    }
    // Anything but an LWO2 FORM fails; failId gets the form type when the id is FORM, and 0
    // otherwise.
    if (formId != Id_FORM || formType != Id_LWO2) {
        // LWOB objects (LightWave 5) are recognised but not read.
        (void)Id_LWOB;
        if (failId != nullptr)
            *failId = formId == Id_FORM ? formType : 0;
        if (failPosition != nullptr)
            *failPosition = static_cast<int>(LwFormHeaderSize);
        return nullptr;
    }
    // The model starts with one layer, so geometry chunks that come before any LAYR have a layer
    // to fill.
    r.model = Allocate<st_lwModel>();
    r.layer = Allocate<st_lwLayerData>();
    if (r.model == nullptr || r.layer == nullptr) {
        std::free(r.model);
        std::free(r.layer);
        return nullptr;
    }
    Append(&r.model->layers, r.layer);

    // Chunks stop at the form's end, and never pass the data's end.
    const long long formEnd = 8 + static_cast<long long>(formSize);
    // formSize counts the bytes after the FORM id and size, hence the 8; the limit is also clamped
    // to the bytes actually present.
    f->limit = static_cast<int>(formEnd < f->size ? formEnd : f->size);
    bool ok = true;
    unsigned id = 0;
    while (ok && static_cast<long long>(f->position) < formEnd) {
        const int chunkStart = f->position;
        s->count = 0;
        id = ReadU4(f, s);
        const unsigned declared = ReadU4(f, s);
        // A short header, or a size that could not be padded within int, fails the load; when the
        // header starts at or past the data's end, the reason says that the FORM claims more bytes
        // than the file holds.
        if (s->count != static_cast<int>(LwChunkHeaderSize) || declared > static_cast<unsigned>(INT_MAX - 1)) {
            ok = false;
            if (chunkStart >= f->size)
                r.failReason = "its FORM header gives " + std::to_string(formSize) +
                               " bytes after the FORM's id and size, but the file holds " +
                               std::to_string(f->size - 8) + " (its last chunk ends at byte " +
                               std::to_string(chunkStart) + ")";
            if (failId != nullptr)
                *failId = id;
            if (failPosition != nullptr)
                *failPosition = chunkStart;
            break;
        }
        // Chunks are padded to even length; the readers see the declared size, the limit
        // includes the pad byte.
        const int padded = static_cast<int>(declared + (declared & 1));
        // declared is at most INT_MAX - 1, so adding the pad byte stays within int.
        const long long chunkEnd = static_cast<long long>(f->position) + padded;
        const int formLimit = EnterLimit(f, padded);
        // count is reset so each chunk reader measures from its chunk's data start.
        s->count = 0;
        ok = ReadChunk(r, id, static_cast<int>(declared), chunkEnd) && !Failed(s);
        if (!ok) {
            if (failId != nullptr)
                *failId = id;
            if (failPosition != nullptr)
                *failPosition = f->position;
        }
        LeaveLimit(f, chunkEnd, formLimit);
        // Reading stops at the form's end, and also once a chunk claims more bytes than the file
        // holds.
        if (chunkEnd >= formEnd || chunkEnd > f->size)
            break;
    }
    // From here the file image belongs to storage; clearing f->data keeps the loader from freeing
    // it a second time.
    ListStorage storage{f->data};
    f->data = nullptr;
    if (ok) {
        // With no LAYR chunk the object still reports one layer, the one created up front.
        if (!r.layerSeen)
            r.model->layerCount = 1;
        ok = FinishLayers(storage, r.model, r.failReason);
    }
    // Whatever of the image the post-pass did not take over is freed here.
    FreeBlock(storage.spare);
    if (!ok) {
        if (failReason != nullptr)
            *failReason = r.failReason;
        Vaskelorn::DebugTrace("Invalid lightwave object file\n");
        FreeLwObject(r.model);
        return nullptr;
    }
    return r.model;
}

} // namespace

st_lwModel* LoadLwObjectFromMemory(const void* data, size_t size, unsigned* failId, int* failPosition,
                                   std::string* failReason)
{
    // Sizes beyond INT_MAX are refused, since positions and limits are int.
    if (data == nullptr || size > static_cast<size_t>(INT_MAX))
        return nullptr;
    Reader r{};
    r.file.size = static_cast<int>(size);
    r.file.limit = r.file.size;
    // The caller's bytes are copied into an import block, which the post-pass can then take over.
    r.file.data = static_cast<unsigned char*>(NewBlock(size));
    if (r.file.data == nullptr)
        return nullptr;
    std::memcpy(r.file.data, data, size);
    st_lwModel* model = ReadObject(r, failId, failPosition, failReason);
    // ReadObject cleared data once it reached the post-pass; when it returned earlier, the image
    // is still here and is freed now.
    FreeBlock(r.file.data);
    return model;
}

st_lwModel* LoadLwObject(const char* path, unsigned* failId, int* failPosition, std::string* failReason)
{
    Core::File file;
    if (path == nullptr || !file.Open(path, true)) {
        Vaskelorn::DebugTrace("Unable to open lightwave object\n");
        // -1 tells a file that could not be opened apart from a parse failure at position 0.
        if (failPosition != nullptr)
            *failPosition = -1;
        return nullptr;
    }
    const unsigned size = file.GetSize();
    if (size > static_cast<unsigned>(INT_MAX))
        return nullptr;
    Reader r{};
    r.file.data = static_cast<unsigned char*>(NewBlock(size));
    if (r.file.data == nullptr)
        return nullptr;
    // The size is what Read returned, so only the bytes actually read are parsed.
    r.file.size = static_cast<int>(file.Read(r.file.data, size));
    r.file.limit = r.file.size;
    file.Close();
    st_lwModel* model = ReadObject(r, failId, failPosition, failReason);
    FreeBlock(r.file.data);
    return model;
}

} // namespace Kestrivane::Lightwave

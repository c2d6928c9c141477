// Q3D scene files: reading the unpacked records field by field.
//
// Sections: [cursor and record images] [channels and node header] [records] [arrays]
// [SceneData] [code tables]
#include "scene/importers/Q3dFormat.h"

#include "core/base/Compression.h"
#include "core/base/File.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace Kestrivane::Q3D {

namespace {

// [cursor and record images] --------------------------------------------------------------------

// The unpacked content and the read position in it. The content is either in memory already or
// unpacked from its compressed block as the records are read, through a window that holds only
// the bytes not read yet: the records are the one copy of the content that the read leaves.
class Cursor {
public:
    Cursor(const unsigned char* data, size_t size) : mData(data), mFill(data == nullptr ? 0 : size), mEnded(true) {}

    // Over a compressed block: the 12-byte header (magic, packed size, unpacked size) and the
    // zlib stream after it. The header is judged as Core::Compression::Decompress judges it: one
    // that claims more packed bytes than the block holds, or more unpacked bytes than a block
    // may have, is damaged at once; the stream's own checks, and whether it holds more than the
    // header claims, are made as it is unpacked (Finish).
    Cursor(const unsigned char* block, unsigned blockSize)
    {
        mStreamed = true;
        mEnded = true;
        mDamaged = true;
        unsigned packed = 0, unpacked = 0;
        if (!Core::Compression::ReadHeader(block, blockSize, &packed, &unpacked))
            return;
        mDeclared = unpacked;
        mStream.next_in = const_cast<Bytef*>(block + Core::Compression::HeaderSize);
        mStream.avail_in = packed;
        if (inflateInit(&mStream) != Z_OK)
            return;
        mInflating = true;
        mEnded = false;
        mDamaged = false;
    }

    ~Cursor()
    {
        if (mInflating)
            inflateEnd(&mStream);
    }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // Makes up to n bytes from the read position available at Here(); returns how many there
    // are, fewer than n only where the content ends (or its stream is damaged).
    size_t Fetch(unsigned long long n)
    {
        while (mFill - mBegin < n && !mEnded)
            Pull(n);
        const size_t have = mFill - mBegin;
        return n < have ? static_cast<size_t>(n) : have;
    }
    const unsigned char* Here() const { return mData + mBegin; }
    // Steps over n bytes of those the last Fetch made available.
    void Advance(size_t n) { mBegin += n; }
    // Steps over up to n bytes, as far as the content holds them.
    void Skip(unsigned long long n)
    {
        while (n > 0) {
            const size_t got = Fetch(n < WindowStep ? n : WindowStep);
            if (got == 0)
                return;
            Advance(got);
            n -= got;
        }
    }
    // At most the bytes from the read position to the end: exact in memory, from the header's
    // unpacked size for a stream (one that turns out longer is damaged).
    unsigned long long Bound() const
    {
        if (!mStreamed)
            return mFill - mBegin;
        const unsigned long long read = mUnpacked - (mFill - mBegin);
        return read < mDeclared ? mDeclared - read : 0;
    }
    // Unpacks the rest of a stream (its bytes are not needed) so that its checks are made; false
    // when the stream is damaged, cut short or longer than its header claims.
    bool Finish()
    {
        while (!mEnded) {
            mBegin = mFill = 0;
            Pull(WindowStep);
        }
        return !mDamaged;
    }

private:
    static constexpr size_t WindowStep = 64 * 1024;

    // Unpacks more of the stream into the window, which first drops the bytes already read and
    // grows to hold n unread bytes (never more than the header's size allows, plus one byte to
    // see a stream that runs longer).
    void Pull(unsigned long long n)
    {
        const size_t unread = mFill - mBegin;
        if (mBegin > 0) {
            std::memmove(mWindow.get(), mWindow.get() + mBegin, unread);
            mBegin = 0;
            mFill = unread;
        }
        unsigned long long want = n > WindowStep ? n : WindowStep;
        const unsigned long long most = Bound() + 1;
        if (want > most)
            want = most;
        if (mCapacity < want) {
            // Not filled first: only the bytes the stream holds are ever written.
            std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[static_cast<size_t>(want)]);
            if (grown == nullptr) {
                mEnded = true;
                mDamaged = true;
                return;
            }
            if (unread > 0)
                std::memcpy(grown.get(), mWindow.get(), unread);
            mWindow = std::move(grown);
            mCapacity = static_cast<size_t>(want);
        }
        mStream.next_out = mWindow.get() + mFill;
        mStream.avail_out = static_cast<uInt>(mCapacity - mFill);
        const uInt before = mStream.avail_out;
        const int result = inflate(&mStream, Z_NO_FLUSH);
        const size_t produced = before - mStream.avail_out;
        mFill += produced;
        mUnpacked += produced;
        mData = mWindow.get();
        if (result == Z_STREAM_END) {
            mEnded = true;
        } else if (result != Z_OK || (produced == 0 && mStream.avail_in == 0)) {
            // Damaged data, or input that ends before the stream does.
            mEnded = true;
            mDamaged = true;
        }
        if (mUnpacked > mDeclared) {
            mEnded = true;
            mDamaged = true;
        }
    }

    const unsigned char* mData = nullptr;
    size_t mBegin = 0;
    size_t mFill = 0;
    bool mEnded = false;
    bool mStreamed = false;
    bool mDamaged = false;
    bool mInflating = false;
    unsigned long long mDeclared = 0;
    unsigned long long mUnpacked = 0;
    std::unique_ptr<unsigned char[]> mWindow;
    size_t mCapacity = 0;
    z_stream mStream{};
};

// The bytes of one record as far as the data holds them. A field lying wholly inside those bytes
// is taken from the file; one that the data ends before (or inside) keeps its default. The bytes
// stay where they are until the cursor is next asked for more.
class RecordImage {
public:
    RecordImage(Cursor& cursor, unsigned recordSize)
    {
        mPresent = cursor.Fetch(recordSize);
        mData = cursor.Here();
        cursor.Advance(mPresent);
    }

    bool Has(unsigned offset, unsigned width) const { return size_t(offset) + width <= mPresent; }

    void U32(unsigned offset, unsigned* out) const
    {
        if (Has(offset, 4))
            *out = unsigned(mData[offset]) | unsigned(mData[offset + 1]) << 8 |
                   unsigned(mData[offset + 2]) << 16 | unsigned(mData[offset + 3]) << 24;
    }
    void I32(unsigned offset, int* out) const
    {
        unsigned value = static_cast<unsigned>(*out);
        U32(offset, &value);
        *out = static_cast<int>(value);
    }
    void F32(unsigned offset, float* out) const
    {
        unsigned bits = 0;
        if (!Has(offset, 4))
            return;
        U32(offset, &bits);
        std::memcpy(out, &bits, 4);
    }
    void F32s(unsigned offset, float* out, unsigned count) const
    {
        for (unsigned i = 0; i < count; ++i)
            F32(offset + 4 * i, &out[i]);
    }
    // A fixed name field; the copy always ends with a NUL.
    void Name(unsigned offset, char (&out)[NameSize]) const
    {
        if (!Has(offset, NameSize))
            return;
        std::memcpy(out, mData + offset, NameSize - 1);
        out[NameSize - 1] = '\0';
    }
    void Bytes(unsigned offset, char* out, unsigned count) const
    {
        if (Has(offset, count))
            std::memcpy(out, mData + offset, count);
    }

private:
    const unsigned char* mData = nullptr;
    size_t mPresent = 0;
};

// A count of records of recordSize bytes is believable when every record but the last starts
// inside the remaining data (the data may end inside the last one; its missing fields keep
// their defaults). Larger counts come from damaged or hostile files and would allocate without
// bound. This looks ahead over the bytes of the records (CountMayFit does not).
bool CountFits(Cursor& cursor, unsigned count, unsigned recordSize)
{
    if (count == 0)
        return true;
    const unsigned long long before = static_cast<unsigned long long>(count - 1) * recordSize;
    return cursor.Fetch(before + 1) > before;
}

// The same test against the most the remaining data can be: false only for counts that cannot
// fit. For arrays of fixed-size records, which then test each record as they come.
bool CountMayFit(const Cursor& cursor, unsigned count, unsigned recordSize)
{
    return count == 0 || static_cast<unsigned long long>(count - 1) * recordSize < cursor.Bound();
}

// [channels and node header] --------------------------------------------------------------------

void ReadChannel(const RecordImage& image, unsigned offset, FloatChannel* out)
{
    image.U32(offset, &out->keyframeId);
    image.F32(offset + 4, &out->value);
}

void ReadChannel(const RecordImage& image, unsigned offset, VectorChannel* out)
{
    for (unsigned i = 0; i < 3; ++i)
        image.U32(offset + 4 * i, &out->keyframeId[i]);
    image.F32s(offset + 12, out->value, 3);
}

void ReadChannel(const RecordImage& image, unsigned offset, ColorChannel* out)
{
    for (unsigned i = 0; i < 4; ++i)
        image.U32(offset + 4 * i, &out->keyframeId[i]);
    image.F32s(offset + 16, out->value, 4);
}

void ReadNodeHeader(const RecordImage& image, NodeHeader* out)
{
    image.U32(0, &out->kind);
    image.U32(4, &out->id);
    image.U32(8, &out->parentId);
    image.U32(12, &out->targetId);
    ReadChannel(image, 16, &out->position);
    ReadChannel(image, 44, &out->rotation);
    ReadChannel(image, 100, &out->scale);
    image.F32s(124, out->pivotPosition, 3);
    image.F32s(136, out->pivotRotation, 3);
}

// [records] -------------------------------------------------------------------------------------

void ReadHeader(Cursor& cursor, Header* out)
{
    RecordImage image(cursor, HeaderSize);
    image.Bytes(0, out->magic, 4);
    image.U32(4, &out->version);
    image.U32(12, &out->textureCount);
    image.U32(16, &out->keyframeCount);
    image.U32(20, &out->shaderCount);
    image.U32(24, &out->geomCount);
    image.U32(28, &out->meshCount);
    image.U32(32, &out->lightCount);
    image.U32(36, &out->cameraCount);
    image.U32(40, &out->helperCount);
    image.U32(44, &out->boneCount);
    image.U32(48, &out->dataBlockCount);
    image.U32(52, &out->hasFog);
    image.U32(56, &out->hasAmbient);
}

bool ReadRecord(Cursor& cursor, DataBlock* out)
{
    unsigned size = 0;
    {
        RecordImage image(cursor, DataBlockSize);
        image.U32(0, &out->id);
        image.U32(4, &size);
    }
    if (cursor.Fetch(size) < size)
        return false;
    out->data.assign(cursor.Here(), cursor.Here() + size);
    cursor.Advance(size);
    return true;
}

bool ReadRecord(Cursor& cursor, Texture* out)
{
    RecordImage image(cursor, TextureSize);
    image.U32(0, &out->id);
    image.Name(4, out->fileName);
    return true;
}

bool ReadRecord(Cursor& cursor, Key* out)
{
    RecordImage image(cursor, KeySize);
    image.F32(0, &out->time);
    image.U32(4, &out->interpolation);
    image.F32(8, &out->value);
    image.F32(24, &out->tension);
    image.F32(28, &out->continuity);
    image.F32(32, &out->bias);
    image.F32(44, &out->inTangent);
    image.F32(48, &out->outTangent);
    image.F32(52, &out->inHandleValue);
    image.F32(56, &out->outHandleValue);
    image.F32(60, &out->inHandleTime);
    image.F32(64, &out->outHandleTime);
    return true;
}

bool ReadRecord(Cursor& cursor, TextureInfo* out)
{
    RecordImage image(cursor, TextureInfoSize);
    image.U32(0, &out->textureId);
    image.U32(4, &out->textureType);
    image.U32(8, &out->colorOp);
    image.U32(12, &out->colorArg1);
    image.U32(16, &out->colorArg2);
    image.U32(20, &out->alphaOp);
    image.U32(24, &out->alphaArg1);
    image.U32(28, &out->alphaArg2);
    image.U32(32, &out->texCoordIndex);
    image.U32(36, &out->transformCount);
    image.U32(40, &out->environmentTransform);
    return true;
}

bool ReadRecord(Cursor& cursor, Fragment* out)
{
    RecordImage image(cursor, FragmentSize);
    image.U32(0, &out->shaderId);
    image.U32(8, &out->baseVertex);
    image.U32(12, &out->minIndex);
    image.U32(16, &out->vertexCount);
    image.U32(20, &out->startIndex);
    image.U32(24, &out->primitiveCount);
    return true;
}

bool ReadRecord(Cursor& cursor, unsigned* out)
{
    RecordImage image(cursor, 4);
    image.U32(0, out);
    return true;
}

bool ReadRecord(Cursor& cursor, Vertex* out)
{
    // Texture-coordinate pairs in the file are not in role order.
    static constexpr unsigned RoleAtSlot[TexCoordRoles] = {1, 8, 3, 2, 5, 6, 7, 4};
    RecordImage image(cursor, VertexSize);
    image.F32s(0, out->position, 3);
    image.F32s(12, out->normal, 3);
    image.F32s(24, out->color, 4);
    for (unsigned slot = 0; slot < TexCoordRoles; ++slot)
        image.F32s(56 + 8 * slot, out->texCoord[RoleAtSlot[slot] - 1], 2);
    for (unsigned i = 0; i < 4; ++i)
        image.I32(120 + 4 * i, &out->boneIndex[i]);
    image.F32s(136, out->boneWeight, 4);
    return true;
}

bool ReadRecord(Cursor& cursor, Helper* out)
{
    RecordImage image(cursor, HelperSize);
    ReadNodeHeader(image, &out->node);
    return true;
}

bool ReadRecord(Cursor& cursor, Mesh* out)
{
    RecordImage image(cursor, MeshSize);
    ReadNodeHeader(image, &out->node);
    image.U32(152, &out->geomId);
    return true;
}

bool ReadRecord(Cursor& cursor, Bone* out)
{
    RecordImage image(cursor, BoneSize);
    ReadNodeHeader(image, &out->node);
    image.F32s(148, out->restMatrix, 16);
    return true;
}

bool ReadRecord(Cursor& cursor, Camera* out)
{
    RecordImage image(cursor, CameraSize);
    ReadNodeHeader(image, &out->node);
    ReadChannel(image, 148, &out->fov);
    ReadChannel(image, 156, &out->aspect);
    ReadChannel(image, 164, &out->nearPlane);
    ReadChannel(image, 172, &out->farPlane);
    return true;
}

bool ReadRecord(Cursor& cursor, Light* out)
{
    RecordImage image(cursor, LightSize);
    ReadNodeHeader(image, &out->node);
    image.U32(148, &out->lightKind);
    ReadChannel(image, 152, &out->ambientIntensity);
    ReadChannel(image, 160, &out->ambientColor);
    ReadChannel(image, 192, &out->diffuseIntensity);
    ReadChannel(image, 200, &out->diffuseColor);
    ReadChannel(image, 232, &out->specularIntensity);
    ReadChannel(image, 240, &out->specularColor);
    for (unsigned i = 0; i < 3; ++i)
        ReadChannel(image, 272 + 8 * i, &out->attenuation[i]);
    ReadChannel(image, 296, &out->falloff);
    ReadChannel(image, 304, &out->innerCone);
    ReadChannel(image, 312, &out->outerCone);
    ReadChannel(image, 320, &out->range);
    return true;
}

void ReadFog(Cursor& cursor, Fog* out)
{
    RecordImage image(cursor, FogSize);
    ReadChannel(image, 12, &out->farDistance);
    ReadChannel(image, 20, &out->nearDistance);
    ReadChannel(image, 28, &out->intensity);
    ReadChannel(image, 36, &out->color);
}

void ReadAmbient(Cursor& cursor, AmbientLight* out)
{
    RecordImage image(cursor, AmbientLightSize);
    ReadChannel(image, 0, &out->intensity);
    ReadChannel(image, 8, &out->color);
}

// [arrays] --------------------------------------------------------------------------------------

// Records that are one fixed-size image each (no arrays of their own follow them).
template <typename Record>
constexpr bool IsFixedSize = !std::is_same_v<Record, DataBlock> && !std::is_same_v<Record, Keyframe> &&
                             !std::is_same_v<Record, Shader> && !std::is_same_v<Record, GeomExtension> &&
                             !std::is_same_v<Record, Geom>;

template <typename Record, typename Allocator>
bool ReadArray(Cursor& cursor, unsigned count, unsigned recordSize, std::vector<Record, Allocator>* out)
{
    if constexpr (IsFixedSize<Record>) {
        // Record i starts i * recordSize bytes on, so the count fits exactly when every record
        // but the last is whole and the last has at least its first byte: tested record by
        // record, so that the records are read from the data as it comes, without looking
        // ahead over all of them. The storage is only reserved (not filled) before the test.
        if (!CountMayFit(cursor, count, recordSize))
            return false;
        out->reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            const size_t present = cursor.Fetch(recordSize);
            if (present == 0 || (i + 1 < count && present < recordSize))
                return false;
            out->emplace_back();
            if (!ReadRecord(cursor, &out->back()))
                return false;
        }
        return true;
    } else {
        if (!CountFits(cursor, count, recordSize))
            return false;
        out->resize(count);
        for (Record& record : *out)
            if (!ReadRecord(cursor, &record))
                return false;
        return true;
    }
}

bool ReadRecord(Cursor& cursor, Keyframe* out)
{
    unsigned keyCount = 0;
    {
        RecordImage image(cursor, KeyframeSize);
        image.U32(0, &out->id);
        image.U32(4, &out->postBehavior);
        image.U32(8, &out->preBehavior);
        image.U32(16, &keyCount);
    }
    return ReadArray(cursor, keyCount, KeySize, &out->keys);
}

bool ReadRecord(Cursor& cursor, Shader* out)
{
    unsigned textureCount = 0;
    {
        RecordImage image(cursor, ShaderSize);
        image.U32(0, &out->id);
        image.Name(4, out->name);
        image.U32(260, &out->renderPass);
        ReadChannel(image, 264, &out->ambient);
        ReadChannel(image, 296, &out->ambientIntensity);
        ReadChannel(image, 304, &out->diffuse);
        ReadChannel(image, 336, &out->diffuseIntensity);
        ReadChannel(image, 344, &out->specular);
        ReadChannel(image, 376, &out->specularIntensity);
        ReadChannel(image, 384, &out->specularPower);
        ReadChannel(image, 392, &out->emissive);
        ReadChannel(image, 424, &out->emissiveIntensity);
        ReadChannel(image, 432, &out->reflection);
        image.U32(440, &textureCount);
        image.U32(448, &out->cullMode);
        image.U32(456, &out->shadeMode);
        image.U32(476, &out->alphaBlend);
        image.U32(480, &out->blendOp);
        image.U32(484, &out->srcBlend);
        image.U32(488, &out->destBlend);
    }
    return ReadArray(cursor, textureCount, TextureInfoSize, &out->textures);
}

bool ReadRecord(Cursor& cursor, GeomExtension* out)
{
    {
        RecordImage image(cursor, GeomExtensionSize);
        image.U32(4, &out->itemCount);
    }
    // The items carry nothing the engine uses; they are only stepped over.
    if (!CountFits(cursor, out->itemCount, GeomExtensionItemSize))
        return false;
    cursor.Skip(static_cast<unsigned long long>(out->itemCount) * GeomExtensionItemSize);
    return true;
}

bool ReadRecord(Cursor& cursor, Geom* out)
{
    unsigned fragmentCount = 0, boneIdCount = 0, extensionCount = 0, vertexCount = 0, indexCount = 0;
    {
        RecordImage image(cursor, GeomSize);
        image.U32(0, &out->id);
        image.U32(4, &fragmentCount);
        image.U32(16, &boneIdCount);
        image.U32(24, &extensionCount);
        image.U32(32, &vertexCount);
        image.U32(40, &indexCount);
        image.U32(48, &out->castsShadow);
    }
    return ReadArray(cursor, fragmentCount, FragmentSize, &out->fragments) &&
           ReadArray(cursor, boneIdCount, 4, &out->boneIds) &&
           ReadArray(cursor, extensionCount, GeomExtensionSize, &out->extensions) &&
           ReadArray(cursor, indexCount, 4, &out->indices) &&
           ReadArray(cursor, vertexCount, VertexSize, &out->vertices);
}

// Every record of the content in file order, into a cleared scene; false (the scene cleared
// again, its scene.failure named) when a chunk announces more records than the data holds.
bool ReadRecords(Cursor& cursor, SceneData& scene)
{
    ReadHeader(cursor, &scene.header);
    // Each chunk of records in file order; the first that its data cannot hold is named.
    const char* chunk = nullptr;
    unsigned count = 0;
    auto read = [&](auto& records, unsigned announced, unsigned recordSize, const char* name) {
        if (chunk != nullptr)
            return;
        if (!ReadArray(cursor, announced, recordSize, &records)) {
            chunk = name;
            count = announced;
        }
    };
    read(scene.dataBlocks, scene.header.dataBlockCount, DataBlockSize, "data block");
    read(scene.textures, scene.header.textureCount, TextureSize, "texture");
    read(scene.keyframes, scene.header.keyframeCount, KeyframeSize, "keyframe");
    read(scene.shaders, scene.header.shaderCount, ShaderSize, "shader");
    read(scene.geoms, scene.header.geomCount, GeomSize, "geometry");
    read(scene.meshes, scene.header.meshCount, MeshSize, "mesh");
    read(scene.lights, scene.header.lightCount, LightSize, "light");
    read(scene.cameras, scene.header.cameraCount, CameraSize, "camera");
    read(scene.helpers, scene.header.helperCount, HelperSize, "helper");
    read(scene.bones, scene.header.boneCount, BoneSize, "bone");
    if (chunk != nullptr) {
        scene.Clear();
        scene.failure = std::string("the ") + chunk + " chunk (" + std::to_string(count) +
                  " records announced by the header) runs past the end of the data";
        return false;
    }
    scene.hasFog = scene.header.hasFog != 0;
    if (scene.hasFog)
        ReadFog(cursor, &scene.fog);
    scene.hasAmbient = scene.header.hasAmbient != 0;
    if (scene.hasAmbient)
        ReadAmbient(cursor, &scene.ambient);
    return true;
}

template <typename Record>
const Record* FindById(const std::vector<Record>& records, unsigned id)
{
    for (const Record& record : records)
        if (record.id == id)
            return &record;
    return nullptr;
}

template <typename Record>
const NodeHeader* FindNodeIn(const std::vector<Record>& records, unsigned id)
{
    for (const Record& record : records)
        if (record.node.id == id)
            return &record.node;
    return nullptr;
}

} // namespace

// [SceneData] -----------------------------------------------------------------------------------

bool SceneData::Read(const char* fileName)
{
    Clear();
    Core::File file;
    if (fileName == nullptr || !file.Open(fileName, true)) {
        failure = std::string("the file does not open: ") + Core::File::GetLastFailure();
        return false;
    }
    std::vector<unsigned char> block(file.GetSize());
    const unsigned got = block.empty() ? 0 : file.Read(block.data(), static_cast<unsigned>(block.size()));
    file.Close();
    return ReadBlock(block.data(), got);
}

bool SceneData::ReadBlock(const void* block, size_t size)
{
    Clear();
    if (block == nullptr || size < Core::Compression::HeaderSize) {
        failure = "the file is shorter than the 12-byte header of its compressed block";
        return false;
    }
    const char* const damaged = "its compressed block does not unpack (damaged or cut short)";
    if (size > 0xFFFFFFFFu) {
        failure = damaged;
        return false;
    }
    // The records are read as the block unpacks; a damaged block is judged as such whatever
    // its records looked like, as when it is unpacked whole first.
    Cursor cursor(static_cast<const unsigned char*>(block), static_cast<unsigned>(size));
    const bool read = ReadRecords(cursor, *this);
    if (!cursor.Finish()) {
        Clear();
        failure = damaged;
        return false;
    }
    return read;
}

bool SceneData::ReadContent(const unsigned char* data, size_t size)
{
    Clear();
    Cursor cursor(data, size);
    return ReadRecords(cursor, *this);
}

void SceneData::Clear()
{
    *this = SceneData();
}

NodeRef SceneData::FindNode(unsigned id) const
{
    if (const NodeHeader* node = FindNodeIn(meshes, id))
        return {NodeKind_Mesh, node};
    if (const NodeHeader* node = FindNodeIn(lights, id))
        return {NodeKind_Light, node};
    if (const NodeHeader* node = FindNodeIn(cameras, id))
        return {NodeKind_Camera, node};
    if (const NodeHeader* node = FindNodeIn(helpers, id))
        return {NodeKind_Helper, node};
    if (const NodeHeader* node = FindNodeIn(bones, id))
        return {NodeKind_Bone, node};
    return {};
}

const Texture* SceneData::FindTexture(unsigned id) const { return FindById(textures, id); }
const Keyframe* SceneData::FindKeyframe(unsigned id) const { return FindById(keyframes, id); }
const Shader* SceneData::FindShader(unsigned id) const { return FindById(shaders, id); }
const Geom* SceneData::FindGeom(unsigned id) const { return FindById(geoms, id); }

// [code tables] ---------------------------------------------------------------------------------

const char* BlendOpName(unsigned code)
{
    static const char* const Names[] = {"Add", "Subtract", "Min", "Max", "RevSubtract"};
    return code < std::size(Names) ? Names[code] : "Add";
}

const char* BlendFactorName(unsigned code)
{
    static const char* const Names[] = {
        "One", "Zero", "SrcColor", "InvSrcColor", "SrcAlpha", "InvSrcAlpha", "DestAlpha",
        "InvDestAlpha", "DestColor", "InvDestColor", "SrcAlphaSat", "BothSrcAlpha",
        "BothInvSrcAlpha", "BlendFactor", "InvBlendFactor"};
    return code < std::size(Names) ? Names[code] : "One";
}

const char* TextureOpName(unsigned code)
{
    static const char* const Names[] = {
        "SELECTARG1", "SELECTARG2", "MODULATE", "MODULATE2X", "MODULATE4X", "ADD", "ADDSIGNED",
        "ADDSIGNED2X", "ADDSMOOTH", "SUBTRACT", "BLENDDIFFUSEALPHA", "BLENDTEXTUREALPHA",
        "BLENDFACTORALPHA",
        "BLENDTEXTUREALPHA", // 13: the format gives this code the name of code 11
        "BLENDCURRENTALPHA", "PREMODULATE", "MODULATEALPHA_ADDCOLOR", "MODULATECOLOR_ADDALPHA",
        "MODULATEINVALPHA_ADDCOLOR", "MODULATEINVCOLOR_ADDALPHA", "BUMPENVMAP",
        "BUMPENVMAPLUMINANCE", "DOTPRODUCT3", "MULTIPLYADD", "LERP", "DISABLE"};
    static_assert(std::size(Names) == 26);
    return code < std::size(Names) ? Names[code] : "SELECTARG1";
}

const char* TextureArgName(unsigned code)
{
    switch (code) {
    case 1: return "CURRENT";
    case 4: return "SELECTMASK";
    case 8: return "SPECULAR";
    case 16: return "TEMP";
    case 32: return "TEXTURE";
    case 64: return "TFACTOR";
    case 128: return "ALPHAREPLICATE";
    case 256: return "COMPLEMENT";
    default: return "DIFFUSE"; // 2 included, and every combination of the values above
    }
}

} // namespace Kestrivane::Q3D

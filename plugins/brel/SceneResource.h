// Scenes and skies as resources: the data objects that effects receive ("brel.scene",
// "brel.SkyBox", "brel.SkyDome") and the three resources that load them from files.
#pragma once

#include "core/application/Resource.h"
#include "core/base/String.h"
#include "plugins/brel/BrelExport.h"

namespace Kestrivane::Vaskelorn {
class Scene;
class SkyBox;
class SkyDome;
} // namespace Kestrivane::Vaskelorn

namespace Kestrivane::BrelFx {

// An imported scene, owned: deleting the resource data deletes the scene. Any number of effects
// draw it and write their switches, sky and camera settings into it every frame.
class BREL_EXPORT SceneResource {
public:
    explicit SceneResource(Vaskelorn::Scene* scene) : mpScene(scene) {}
    ~SceneResource();
    SceneResource(const SceneResource&) = delete;
    SceneResource& operator=(const SceneResource&) = delete;

    Vaskelorn::Scene* GetScene() const;

private:
    Vaskelorn::Scene* mpScene;
};

// A sky box with its six faces; holds one reference, released when deleted.
class BREL_EXPORT SkyBoxResource {
public:
    explicit SkyBoxResource(Vaskelorn::SkyBox* skyBox) : mpSkyBox(skyBox) {}
    ~SkyBoxResource();
    SkyBoxResource(const SkyBoxResource&) = delete;
    SkyBoxResource& operator=(const SkyBoxResource&) = delete;

    Vaskelorn::SkyBox* GetSkyBox() const { return mpSkyBox; }

private:
    Vaskelorn::SkyBox* mpSkyBox;
};

// A sky dome with its texture; holds one reference, released when deleted.
class BREL_EXPORT SkyDomeResource {
public:
    explicit SkyDomeResource(Vaskelorn::SkyDome* skyDome) : mpSkyDome(skyDome) {}
    ~SkyDomeResource();
    SkyDomeResource(const SkyDomeResource&) = delete;
    SkyDomeResource& operator=(const SkyDomeResource&) = delete;

    Vaskelorn::SkyDome* GetSkyDome() const { return mpSkyDome; }

private:
    Vaskelorn::SkyDome* mpSkyDome;
};

// "brel.loadscene": a LightWave scene (".lws") or a Q3D scene (".q3d"; the extension compared
// ignoring case) from "filename". Textures load with "nummipmaps" levels, compressed unless
// "quality" is non-zero; "MaxRotDiff" is the Q3D importer's limit on the rotation between two
// keys before it inserts keys in between.
//
// When the extension is neither, the file does not open or no scene comes out of it, a log line
// names the file and Import still succeeds: the resource has no data, effects that name it draw
// no scene, and start-up goes on.
class LoadScene : public Core::Resource {
public:
    LoadScene();
    ~LoadScene() override;

    const char* GetDesc() override;
    const char* GetResourceType() override;
    // The SceneResource, or null before a successful Import.
    void* GetResourceData() override;
    bool Import() override;
    // Passed on to the scene (its shaders' effects and the shared shadow quad).
    void OnLostDeviceBegin() override;
    // The scene's OnResetDevice; true without a scene.
    bool OnLostDeviceEnd() override;

private:
    Core::String mFileName;
    int mQuality = 0;
    int mMipLevels = 7;
    float mMaxRotationDifference = 9999.0f;
    SceneResource* mpData = nullptr;
};

// "brel.loadskybox": six images, "left", "right", "up", "down", "front" and "back", as the
// faces of a sky box; "quality" and "nummipmaps" as for "brel.loadscene". When a face does not
// load, a log line names it, the faces loaded before it are released and Import still succeeds
// without data (the scene is then drawn without a sky box).
class LoadSkyBox : public Core::Resource {
public:
    static constexpr unsigned FaceCount = 6;

    LoadSkyBox();
    ~LoadSkyBox() override;

    const char* GetDesc() override;
    const char* GetResourceType() override;
    // The SkyBoxResource, or null before a successful Import.
    void* GetResourceData() override;
    bool Import() override;
    // The shared sky-box cube goes with the device and is rebuilt after the reset.
    void OnLostDeviceBegin() override;
    // Always true: a sky box without its cube draws nothing.
    bool OnLostDeviceEnd() override;

private:
    Core::String mFaces[FaceCount];
    int mQuality = 0;
    int mMipLevels = 7;
    SkyBoxResource* mpData = nullptr;
};

// "brel.loadskydome": one image ("image") on a dome of "radius" built from 3 x 3 degree quads,
// repeated "uvtile" (u around, v up) times; "quality" and "nummipmaps" as for the others.
// When the image does not load, a log line names it and Import still succeeds without data.
class LoadSkyDome : public Core::Resource {
public:
    LoadSkyDome();
    ~LoadSkyDome() override;

    const char* GetDesc() override;
    const char* GetResourceType() override;
    // The SkyDomeResource, or null before a successful Import.
    void* GetResourceData() override;
    bool Import() override;
    // The dome's buffer goes with the device and is built again after the reset.
    void OnLostDeviceBegin() override;
    // Always true.
    bool OnLostDeviceEnd() override;

private:
    Core::String mImage;
    int mQuality = 0;
    int mMipLevels = 7;
    float mRadius = 600.0f;
    float mUvTile[2] = {1.0f, 1.0f}; // u, v
    SkyDomeResource* mpData = nullptr;
};

} // namespace Kestrivane::BrelFx

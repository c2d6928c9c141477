// Scenes and skies for the scene resources' tests and the demo show, written into a folder:
// Q3D and LightWave scenes whose camera has a keyed field of view, the LWO2 objects of the
// LightWave scene, six sky-box faces and a sky-dome image, each marked with its direction.
#pragma once

#include <string>

namespace Kestrivane::SceneFixtures {

// Files written by WriteAll, by name inside the folder.
//   tri.q3d        one triangle (-3,-3,0) (0,3,0) (3,-3,0) in TriangleColour, unlit, and one
//                  camera at (0,0,-5) aimed at it; the field of view is keyed:
//                  FovKeys[0] at 0 s, FovKeys[1] at 2 s (radians)
//   tri.lws        the same set-up as a LightWave scene: tri.lwo at the origin and a camera at
//                  (0,0,-5) whose zoom factor is keyed (ZoomKeys at 0 s and 2 s)
//   tri.lwo        the LWO2 triangle of tri.lws (surface "Red")
//   red.shader     the effect of tri.q3d's shader "red": TriangleColour as the texture factor,
//                  unlit, drawn in the device's fill mode
//   red.tga        the 2 x 2 texture named by tri.q3d's shader record (which red.shader replaces)
//   demo.q3d       the demo's scene: a turning checkered cube over a floor, lit by one light,
//                  its camera zooming in (keyed field of view)
//   checker.tga    the cube's and the floor's texture
//   sky_left.tga ... sky_back.tga
//                  64 x 64 sky-box faces, each of its own colour (SkyFaceColours) with its
//                  initial (L, R, U, D, F, B) in white at the centre and a white bar along its
//                  top edge
//   skydome.tga    256 x 64 sky-dome image: the hue turns with the azimuth, brighter upwards,
//                  with the letters N, E, S, W at the quarter turns
inline constexpr unsigned TriangleColour = 0xFFE02010;
inline constexpr float FovKeys[2] = {0.6f, 1.2f};
inline constexpr float ZoomKeys[2] = {3.2f, 1.6f};
// Left, right, up, down, front, back (ARGB).
inline constexpr unsigned SkyFaceColours[6] = {0xFFC00000, 0xFF00A000, 0xFF0000C0,
                                               0xFFC0C000, 0xFF00B0B0, 0xFFB000B0};
inline constexpr const char* SkyFaceFiles[6] = {"sky_left.tga", "sky_right.tga", "sky_up.tga",
                                                "sky_down.tga", "sky_front.tga", "sky_back.tga"};

// The images are uncompressed 32-bit TGA files stored top row first.
// Writes every file above into folder (which must exist); false when one cannot be written.
bool WriteAll(const std::string& folder);

} // namespace Kestrivane::SceneFixtures

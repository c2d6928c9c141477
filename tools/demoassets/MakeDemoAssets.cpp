// Draws the demo show's images in code and writes them into a folder:
//   MakeDemoAssets <folder>
// gradient.png   256 x 256  a diagonal colour gradient with an alpha ramp
// checker.tga    128 x 128  a checkerboard of two blues
// logo.jpg       256 x 128  the engine's logo: a ring with a halo and a bar on black (it is added)
// glow.png       128 x 128  a soft white disc whose alpha falls off to the edge
// stripes.jpg    256 x 256  horizontal colour stripes
// glowmask.png   128 x 128  the glow's falloff as brightness (an alpha image: white centre, black edge)
// vignette.png   128 x 128  black in the middle, brightening towards the corners (darkens by its inverse)
// wipe.png       128 x 128  a crossfade mask: red rising from the centre outwards, with a ripple
// sky_left.png ... sky_back.png
//                128 x 128  the sky box's faces: a sky whose colour follows only the height above
//                           the horizon of the direction each texel looks along, so the faces
//                           join at their edges (row 0 of a side face is its top)
// skydome.png    256 x 128  a low sun for the sky dome, whose pole (row 0) the demo's camera looks
//                           at: a warm glow around it turning to deep blue further out
#include <IL/il.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Image {
    int width, height;
    std::vector<unsigned char> rgba;
    Image(int w, int h) : width(w), height(h), rgba(size_t(w) * h * 4) {}
    void Set(int x, int y, float r, float g, float b, float a = 1.0f)
    {
        auto clamp = [](float v) { return static_cast<unsigned char>(v <= 0 ? 0 : v >= 1 ? 255 : v * 255.0f + 0.5f); };
        unsigned char* p = &rgba[(size_t(y) * width + x) * 4];
        p[0] = clamp(r);
        p[1] = clamp(g);
        p[2] = clamp(b);
        p[3] = clamp(a);
    }
};

bool Save(const Image& image, const std::string& path, ILenum type)
{
    ILuint id = 0;
    ilGenImages(1, &id);
    ilBindImage(id);
    // Rows are stored top first.
    ilTexImage(image.width, image.height, 1, 4, IL_RGBA, IL_UNSIGNED_BYTE, const_cast<unsigned char*>(image.rgba.data()));
    ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
    ilSetInteger(IL_JPG_QUALITY, 95);
    const bool ok = ilSave(type, path.c_str()) == IL_TRUE;
    ilDeleteImages(1, &id);
    if (!ok)
        std::fprintf(stderr, "MakeDemoAssets: unable to write %s (error 0x%x)\n", path.c_str(), ilGetError());
    return ok;
}

Image Gradient()
{
    Image image(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            image.Set(x, y, x / 255.0f, y / 255.0f, 1.0f - (x + y) / 510.0f, 0.25f + 0.75f * x / 255.0f);
    return image;
}

Image Checker()
{
    Image image(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const bool light = ((x / 16) + (y / 16)) % 2 == 0;
            image.Set(x, y, light ? 0.3f : 0.05f, light ? 0.6f : 0.1f, light ? 1.0f : 0.4f);
        }
    return image;
}

Image Logo()
{
    Image image(256, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            const float dx = x - 64.0f, dy = y - 64.0f;
            const float r = std::sqrt(dx * dx + dy * dy);
            const bool ring = r > 34 && r < 48;
            const bool bar = x > 120 && x < 236 && y > 52 && y < 76;
            const float glow = std::exp(-std::fabs(r - 41.0f) / 6.0f) * 0.3f;
            if (ring)
                image.Set(x, y, 1.0f, 0.55f + 0.3f * dy / 48.0f, 0.1f);
            else if (bar)
                image.Set(x, y, 0.9f, 0.9f - (x - 120) / 232.0f, 0.3f + (x - 120) / 160.0f);
            else
                image.Set(x, y, glow, glow * 0.5f, glow * 0.2f); // black around the halo: the logo is added
        }
    return image;
}

// The glow's brightness at pixel (x, y) of a 128 x 128 image: 1 in the middle, 0 from the
// inscribed circle outwards, falling off with the square of the distance.
float GlowFalloff(int x, int y)
{
    const float dx = (x - 63.5f) / 63.5f, dy = (y - 63.5f) / 63.5f;
    const float falloff = std::fmax(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
    return falloff * falloff;
}

Image Glow()
{
    Image image(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            image.Set(x, y, 1.0f, 1.0f, 1.0f, GlowFalloff(x, y));
    return image;
}

Image Stripes()
{
    Image image(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const float t = y / 256.0f * 6.2831853f * 4.0f;
            image.Set(x, y, 0.5f + 0.5f * std::sin(t), 0.5f + 0.5f * std::sin(t + 2.1f), 0.5f + 0.5f * std::sin(t + 4.2f));
        }
    return image;
}

Image GlowMask()
{
    Image image(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const float v = GlowFalloff(x, y);
            image.Set(x, y, v, v, v);
        }
    return image;
}

Image Vignette()
{
    Image image(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const float dx = (x - 63.5f) / 63.5f, dy = (y - 63.5f) / 63.5f;
            const float v = std::fmin(1.0f, std::fmax(0.0f, (std::sqrt(dx * dx + dy * dy) - 0.5f) * 1.2f));
            image.Set(x, y, v, v, v);
        }
    return image;
}

Image Wipe()
{
    Image image(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const float dx = (x - 63.5f) / 63.5f, dy = (y - 63.5f) / 63.5f;
            const float r = std::sqrt(dx * dx + dy * dy) / std::sqrt(2.0f);
            const float v = r + 0.04f * std::sin(std::atan2(dy, dx) * 6.0f);
            image.Set(x, y, v, v, v);
        }
    return image;
}

// The sky seen at elevation e (radians, -pi/2 below ... pi/2 above): deep blue at the zenith,
// pale and warm at the horizon with a thin bright haze, dusky ground below.
void SkyColour(float e, float rgb[3])
{
    const float zenith[3] = {0.08f, 0.18f, 0.45f}, horizon[3] = {0.85f, 0.72f, 0.62f};
    const float dusk[3] = {0.42f, 0.32f, 0.36f}, ground[3] = {0.07f, 0.06f, 0.09f};
    const float degrees = e * 57.29578f;
    const float haze = 0.18f * std::exp(-std::fabs(degrees) / 2.5f);
    for (int k = 0; k < 3; ++k) {
        float c;
        if (degrees >= 0) {
            const float t = std::sqrt(std::fmin(1.0f, degrees / 90.0f));
            c = horizon[k] + (zenith[k] - horizon[k]) * t;
        } else {
            const float t = std::sqrt(std::fmin(1.0f, -degrees / 25.0f));
            c = dusk[k] + (ground[k] - dusk[k]) * t;
        }
        rgb[k] = c + haze;
    }
}

// Face 0 left, 1 right, 2 up, 3 down, 4 front, 5 back. A texel's direction in the face's own
// frame is (a, b, 1) with a, b in -1 ... 1 through the texel centre; for a side face b is the
// height (up at row 0), for the top and bottom faces the direction's height is 1 or -1 over a
// distance of |(a, b)| across.
Image SkyFace(int face)
{
    constexpr int size = 128;
    Image image(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float a = (x + 0.5f) / size * 2.0f - 1.0f, b = 1.0f - (y + 0.5f) / size * 2.0f;
            float e;
            if (face == 2 || face == 3)
                e = (face == 2 ? 1.0f : -1.0f) * std::atan2(1.0f, std::sqrt(a * a + b * b));
            else
                e = std::atan2(b, std::sqrt(a * a + 1.0f));
            float rgb[3];
            SkyColour(e, rgb);
            image.Set(x, y, rgb[0], rgb[1], rgb[2]);
        }
    return image;
}

// The dome's v runs in equal steps of the angle from its pole (row 0) to the opposite pole, u
// around it, so every column is the same and the sky joins where u wraps. The demo's scene puts
// the pole straight ahead: a sun low over the floor, its glow fading into the sky around it.
Image SkyDome()
{
    const float glow[3] = {1.0f, 0.72f, 0.4f}, haze[3] = {0.8f, 0.55f, 0.5f}, sky[3] = {0.1f, 0.18f, 0.42f};
    Image image(256, 128);
    for (int y = 0; y < 128; ++y) {
        const float degrees = (y + 0.5f) / 128.0f * 180.0f;
        const float core = std::exp(-degrees / 1.5f), halo = std::exp(-degrees / 6.0f);
        const float t = std::fmin(1.0f, degrees / 35.0f), blue = t * t * (3.0f - 2.0f * t);
        float rgb[3];
        for (int k = 0; k < 3; ++k)
            rgb[k] = haze[k] + (sky[k] - haze[k]) * blue + glow[k] * halo * 0.7f + core;
        for (int x = 0; x < 256; ++x)
            image.Set(x, y, rgb[0], rgb[1], rgb[2]);
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: MakeDemoAssets <folder>\n");
        return 2;
    }
    ilInit();
    ilEnable(IL_FILE_OVERWRITE);
    ilEnable(IL_ORIGIN_SET);
    ilOriginFunc(IL_ORIGIN_UPPER_LEFT);
    const std::string folder = std::string(argv[1]) + "/";
    bool ok = Save(Gradient(), folder + "gradient.png", IL_PNG);
    ok &= Save(Checker(), folder + "checker.tga", IL_TGA);
    ok &= Save(Logo(), folder + "logo.jpg", IL_JPG);
    ok &= Save(Glow(), folder + "glow.png", IL_PNG);
    ok &= Save(Stripes(), folder + "stripes.jpg", IL_JPG);
    ok &= Save(GlowMask(), folder + "glowmask.png", IL_PNG);
    ok &= Save(Vignette(), folder + "vignette.png", IL_PNG);
    ok &= Save(Wipe(), folder + "wipe.png", IL_PNG);
    const char* const faces[6] = {"left", "right", "up", "down", "front", "back"};
    for (int face = 0; face < 6; ++face)
        ok &= Save(SkyFace(face), folder + "sky_" + faces[face] + ".png", IL_PNG);
    ok &= Save(SkyDome(), folder + "skydome.png", IL_PNG);
    return ok ? 0 : 1;
}

// Builders of small LWS scene texts (format version 3: no item ids after the creating keywords)
// for the scene importer's tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace LwsFixture {

inline std::string Number(double v)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.9g", v);
    return text;
}

struct Key {
    double value = 0.0;
    double time = 0.0;
    int span = 0;
    double p[6] = {};
};

inline std::string Envelope(const std::vector<Key>& keys, int pre = 1, int post = 1)
{
    std::string text = "{ Envelope\n  " + std::to_string(keys.size()) + "\n";
    for (const Key& k : keys) {
        text += "  Key " + Number(k.value) + " " + Number(k.time) + " " + std::to_string(k.span);
        for (double p : k.p)
            text += " " + Number(p);
        text += "\n";
    }
    return text + "  Behaviors " + std::to_string(pre) + " " + std::to_string(post) + "\n}\n";
}

// A motion of constant channels (one key each at time 0), in the order x, y, z, heading,
// pitch, bank, scale x, y, z; fewer values give fewer channels.
inline std::string Motion(const char* keyword, const std::vector<double>& values)
{
    std::string text = std::string(keyword) + "\nNumChannels " + std::to_string(values.size()) + "\n";
    for (size_t i = 0; i < values.size(); ++i)
        text += "Channel " + std::to_string(i) + "\n" + Envelope({Key{values[i], 0.0, 0, {}}});
    return text;
}

// The same with channel i animated by the given keys.
inline std::string MotionWith(const char* keyword, std::vector<double> values, size_t animated,
                              const std::vector<Key>& keys, int pre = 1, int post = 1)
{
    std::string text = std::string(keyword) + "\nNumChannels " + std::to_string(values.size()) + "\n";
    for (size_t i = 0; i < values.size(); ++i)
        text += "Channel " + std::to_string(i) + "\n" +
                (i == animated ? Envelope(keys, pre, post) : Envelope({Key{values[i], 0.0, 0, {}}}));
    return text;
}

inline const std::vector<double> Rest = {0, 0, 0, 0, 0, 0, 1, 1, 1};

inline std::string Head() { return "LWSC\n3\n\n"; }

// Item blocks end with a blank line; scene-level lines (parents, targets, light settings)
// follow in "after".
inline std::string NullBlock(const std::string& name, const std::vector<double>& motion = Rest, const std::string& after = "")
{
    return "AddNullObject " + name + "\nShowObject 6 2\n" + Motion("ObjectMotion", motion) + "\n" + after;
}

inline std::string ObjectBlock(const std::string& file, int layer = 1, const std::vector<double>& motion = Rest,
                          const std::string& after = "")
{
    return "LoadObjectLayer " + std::to_string(layer) + " " + file + "\nShowObject 6 2\n" +
           Motion("ObjectMotion", motion) + "\n" + after;
}

inline std::string LightBlock(const std::string& name, int type, const std::string& after = "",
                         const std::vector<double>& motion = Rest)
{
    return "AddLight\nLightName " + name + "\nShowLight 0 5\n" + Motion("LightMotion", motion) + "\nLightType " +
           std::to_string(type) + "\n" + after;
}

inline std::string CameraBlock(const std::string& name, const std::string& after = "",
                          const std::vector<double>& motion = {0, 0, 0, 0, 0, 0})
{
    return "AddCamera\nCameraName " + name + "\nShowCamera 1 2\n" + Motion("CameraMotion", motion) + "\n" + after;
}

struct BoneSpec {
    std::string name = "Bone";
    double restPosition[3] = {0, 0, 0};
    double restDirection[3] = {0, 0, 0}; // heading, pitch, bank, degrees
    double restLength = 1.0;
    double strength = 1.0;
    int scaleStrength = 0;
    std::string weightMap;
    int weightMapOnly = 0;
};

inline std::string BoneBlock(const BoneSpec& b, const std::string& after = "")
{
    std::string text = "AddBone\nBoneName " + b.name + "\nShowBone 1 -1\nBoneActive 1\nBoneRestPosition " +
                       Number(b.restPosition[0]) + " " + Number(b.restPosition[1]) + " " + Number(b.restPosition[2]) +
                       "\nBoneRestDirection " + Number(b.restDirection[0]) + " " + Number(b.restDirection[1]) + " " +
                       Number(b.restDirection[2]) + "\nBoneRestLength " + Number(b.restLength) + "\nBoneStrength " +
                       Number(b.strength) + "\nScaleBoneStrength " + std::to_string(b.scaleStrength) + "\n";
    if (!b.weightMap.empty())
        text += "BoneWeightMapName " + b.weightMap + "\nBoneWeightMapOnly " + std::to_string(b.weightMapOnly) + "\n";
    return text + Motion("BoneMotion", Rest) + "\n" + after;
}

// Item ids: type in the top four bits, index below; a bone's position in its object's list
// in bits 16 to 23.
inline std::string Id(unsigned type, unsigned index, unsigned bone = 0)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", (type << 28) | (bone << 16) | index);
    return text;
}

} // namespace LwsFixture

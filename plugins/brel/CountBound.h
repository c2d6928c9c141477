// Bounds of the counts a script gives that become draw calls or allocations.
#pragma once

namespace Kestrivane::Core {
class Plugin;
}

namespace Kestrivane::BrelFx {

// A count that may be cut: a hostile or mistyped script must not hang the player with millions
// of draws per frame or a huge allocation. The bound replaces the script's value everywhere the
// count is used (steps and spacings included), so the picture keeps its shape with fewer draws.
// The first cut of each property of an effect is logged:
//   Effect brel.renderblurimage: "KernelWidth" 100 is more than 64; 64 is used
// and no further line for that property of that effect. A property of several counts has one
// bound per component, and its line names the component:
//   Effect brel.rendergrid: "SubDivide" rows 600 is more than 512; 512 is used
class CountBound {
public:
    // value, or bound when value is greater (the first time logged as above, naming effect's id,
    // the property and, when given, the component). Values at or below the bound, negative ones
    // included, are given back as they are.
    int Apply(Core::Plugin& effect, const char* property, int value, int bound, const char* component = nullptr);

private:
    bool mReported = false;
};

} // namespace Kestrivane::BrelFx

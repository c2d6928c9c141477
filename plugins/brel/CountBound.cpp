#include "plugins/brel/CountBound.h"

#include "core/application/Plugin.h"
#include "core/base/Log.h"

namespace Kestrivane::BrelFx {

int CountBound::Apply(Core::Plugin& effect, const char* property, int value, int bound, const char* component)
{
    if (value <= bound)
        return value;
    if (!mReported) {
        mReported = true;
        const char* id = effect.GetId() != nullptr ? effect.GetId() : effect.GetDesc();
        Core::Log::Output("Effect %s: \"%s\"%s%s %d is more than %d; %d is used\n", id, property, component != nullptr ? " " : "",
                          component != nullptr ? component : "", value, bound, bound);
    }
    return bound;
}

} // namespace Kestrivane::BrelFx

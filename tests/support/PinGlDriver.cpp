// Keeps the OpenGL driver's libraries mapped until the process exits. SDL unloads them when the
// last GL window goes, and Mesa's per-process allocations, whose only references sit in the
// driver's own data, then look leaked to LeakSanitizer ("<unknown module>"). Linked into every
// test binary of the sanitizer build; loading a library that is absent does nothing.
#include <dlfcn.h>

namespace {

__attribute__((constructor)) void PinGlDriver()
{
    static const char* const libraries[] = {
        "libEGL.so.1",   "libEGL_mesa.so.0", "libGL.so.1",         "libGLX.so.0",    "libGLX_mesa.so.0",
        "libglapi.so.0", "libgbm.so.1",      "libGLdispatch.so.0", "libOpenGL.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
    };
    for (const char* library : libraries)
        dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

} // namespace

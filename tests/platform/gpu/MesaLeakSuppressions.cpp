// Linked into every test binary that opens an OpenGL context. Mesa's EGL driver keeps a few
// allocations of its display until the process ends, and unloads itself at exit, so the leak
// checker would report them from an unknown module. Keep the driver mapped (its frames stay
// named) and let the leak checker pass over what it allocates.
#include <dlfcn.h>

#include <initializer_list>

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libEGL_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libgallium\n"
           "leak:libLLVM\n"
           "leak:libglapi.so\n"
           "leak:kms_swrast_dri.so\n";
}

namespace {

struct KeepMesaMapped {
    KeepMesaMapped()
    {
        for (const char* library : {"libEGL_mesa.so.0", "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                    "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so"})
            dlopen(library, RTLD_NOW | RTLD_NODELETE);
    }
} gKeepMesaMapped;

} // namespace

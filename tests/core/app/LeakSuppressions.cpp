// The leak checker's exceptions for the application tests. fontconfig builds its configuration
// and font list once per process (the font stand-in's first face lookup) and frees them only in
// FcFini, which nothing may call while another part of the process could still look up a face;
// Mesa's EGL driver keeps a few allocations of its display until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libEGL_mesa.so\n"
           "leak:swrast_dri.so\n"
           "leak:libgallium\n"
           "leak:libLLVM\n"
           "leak:libglapi.so\n"
           "leak:kms_swrast_dri.so\n";
}

// Keeps the GL driver loaded for the rest of the test process: Mesa's driver is unloaded when
// the last GL context goes, and the memory it keeps for the process then looks leaked to
// LeakSanitizer (its frames show as "<unknown module>"). One hidden window with a context,
// made by the first GL test of the process and never destroyed, holds it until the end.
#include "tests/platform/effect/EffectTestFiles.h"

#include <SDL2/SDL.h>

namespace EffectTest {

void KeepGlDriverLoaded() {
    static bool done = false;
    if (done)
        return;
    done = true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_Window* window = SDL_CreateWindow("keep", 0, 0, 4, 4, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window)
        SDL_GL_CreateContext(window);
}

} // namespace EffectTest

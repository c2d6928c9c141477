// Keeps the GL driver loaded for the rest of the test process: Mesa's driver is unloaded when
// the last GL context goes, and the memory it keeps for the process then looks leaked to
// LeakSanitizer (its frames show as "<unknown module>"). One hidden window with a context,
// made by the first GL test of the process and never destroyed, holds it until the end.
#include "tests/platform/effect/EffectTestFiles.h"

#include <SDL2/SDL.h>

namespace EffectTest {

void* CreateGlWindow(int size, void** context) {
    *context = nullptr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_Window* window = SDL_CreateWindow("effect", 0, 0, size, size, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window)
        *context = SDL_GL_CreateContext(window);
    return window;
}

void KeepGlDriverLoaded() {
    static bool done = false;
    if (done)
        return;
    done = true;
    void* context = nullptr;
    CreateGlWindow(4, &context);
}

} // namespace EffectTest

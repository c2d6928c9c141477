// What Brel.fx shows to other plug-in libraries: the classes marked BREL_EXPORT keep their
// symbols and type information visible to every library that links Brel.fx (Zarvo.fx calls
// SceneResource::GetScene), however the library's own symbols are built.
#pragma once

#define BREL_EXPORT __attribute__((visibility("default")))

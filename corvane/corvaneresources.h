#pragma once
#include "corvane_global.h"

namespace CorvaneResources {
// Registers the library's Qt resource trees (shaders, ICC profiles). Safe to call
// more than once; the library's start-up calls it, tests that read resources too.
CORVANE_EXPORT void registerAll();
}

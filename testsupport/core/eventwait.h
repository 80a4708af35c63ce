#pragma once
#include <functional>

namespace vltest {
// Processes the GUI thread's events until done() holds; false after ms.
bool waitUntil(const std::function<bool()>& done, int ms = 20000);
}

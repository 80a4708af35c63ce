// Pravik: tells an installer through its exit code whether this machine's
// OpenGL driver offers version 3.3, which the rest of the system renders with.
#include "glversion.h"
#include "platform/probeplatform.h"

#include <string>

namespace {
const char* const kCaption = "OpenGL Requirement Not Met";
const char* const kText = "Your computer does not meet the minimum requirement of this program.\n"
                          "Installation will now exit.";

// The process exit code: 0 when the requirement is met, -1 otherwise.
int g_result = 0;
}

int main()
{
    pravik::platform::ProbeWindow window;
    if (!window.open())
        return -1;

    std::string version;
    // No version text means no usable context at all, which cannot meet the
    // requirement either.
    const bool haveVersion = window.readVersion(&version);
    if (!haveVersion || !pravik::meetsGlVersion(version.c_str(), 3, 3)) {
        g_result = -1;
        window.showMessage(kCaption, kText);
    }
    return g_result;
}

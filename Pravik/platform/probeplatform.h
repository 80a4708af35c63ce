#pragma once
#include <memory>
#include <string>

// What the probe needs of the windowing system: a window with a legacy OpenGL
// context to read the version text from, and a modal message for the user.
// On Windows this is a window class, WGL and MessageBoxA; here it is X11 and GLX.
namespace pravik::platform {

class ProbeWindow
{
public:
    ProbeWindow();
    ~ProbeWindow();
    ProbeWindow(const ProbeWindow&) = delete;
    ProbeWindow& operator=(const ProbeWindow&) = delete;

    // The counterpart of registering the window class: false when the display
    // cannot be reached, in which case nothing else can be done.
    bool open();

    // Creates the visible 640x480 window "openglversioncheck" with a legacy
    // context, makes it current and copies GL_VERSION. False when no context
    // could be made current (there is then no version text).
    bool readVersion(std::string* version);

    // Tells the user, on standard error and in a small dialog that blocks
    // until it is closed. The dialog is left out when PRAVIK_NO_DIALOG is set,
    // so unattended runs (tests, scripted installs) never hang on it.
    void showMessage(const char* caption, const char* text);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}

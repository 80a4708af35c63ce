// A module whose initialiser leaves a marker file: discovery must never run it.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void leaveMarker()
{
    if (const char* path = std::getenv("HALV_MARKER_FILE")) {
        if (FILE* f = std::fopen(path, "w")) {
            std::fputs("loaded\n", f);
            std::fclose(f);
        }
    }
}

extern "C" __attribute__((visibility("default"))) void MarkerMain(short, void*, long*, short* result)
{
    *result = 0;
}

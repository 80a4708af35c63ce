/*
 * Keeps the registered run as a bare pointer, which it never deletes.
 */
#include "filterrun.h"

FilterRun* FilterRun::s_registered = nullptr;

FilterRun* FilterRun::active()
{
    return s_registered;
}

void FilterRun::setActive(FilterRun* run)
{
    s_registered = run;
}

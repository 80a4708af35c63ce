/*
 * Starts the core library on folders below a temporary directory that lasts as long as this
 * object.
 */
#include "quicktestsetup.h"
#include "corvane.h"

void vltest::QuickTestSetup::applicationAvailable()
{
    Corvane::init(m_dirs.path() + "/user", m_dirs.path() + "/app", m_dirs.path() + "/tgrc/");
}

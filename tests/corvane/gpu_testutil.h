#pragma once
// Old spellings of the shared test support, kept only until the branches that
// started before it moved into testsupport/ have landed. New tests include the
// testsupport headers and use vltest:: directly.
#include "glfixture.h"
#include "messagelog.h"
#include "testimages.h"
#include "testpaths.h"

namespace gputest {
using CacheResetTest = vltest::GlResourceTest;
using vltest::MessageLog;
using vltest::maxAbsDiff;
using vltest::positionCoded16UC3;
using vltest::randomMat;
using vltest::writeFile;
}

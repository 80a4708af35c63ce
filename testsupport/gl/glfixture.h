#pragma once
#include "gl/glcontext.h"
#include <gtest/gtest.h>

namespace vltest {

// Base fixture of GL tests: the shared context is current in every test.
class GlTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    QOpenGLFunctions_3_3_Core* gl() const { return GlContext::instance()->gl(); }
    QOpenGLContext* context() const { return GlContext::instance()->context(); }
};

// A GL test with the library's resources (shaders, profiles) registered and the
// GPU cache and framebuffer pool at their load-time limits, emptied before and
// after each test, so no test sees another's images.
class GlResourceTest : public GlTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    static void resetGpuCache();
};

}

/*
 * Makes the shared context current before each test and, for resource tests, empties the library's
 * GPU cache on both sides. Limits are set again at every reset, so a test may change them.
 */
#include "gl/glfixture.h"
#include "corvane/corvaneresources.h"
#include "corvane/glcache.h"

namespace vltest {

void GlTest::SetUpTestSuite() { GlContext::instance(); }

void GlTest::SetUp()
{
    QString error;
    GlContext* c = GlContext::instance(&error);
    ASSERT_NE(c, nullptr) << "No OpenGL 3.3 core context: " << error.toStdString();
    ASSERT_TRUE(c->makeCurrent());
}

void GlResourceTest::SetUp()
{
    GlTest::SetUp();
    CorvaneResources::registerAll();
    resetGpuCache();
}

void GlResourceTest::TearDown() { resetGpuCache(); }

void GlResourceTest::resetGpuCache()
{
    GLCache::setMax(16, 32, 1536000);
    GLCache::clearAll();
}

}

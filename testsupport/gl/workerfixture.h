#pragma once
#include "corvane/corvane.h"
#include "gl/glfixture.h"
#include "corvane/tebaseworker.h"

namespace vltest {

// GL tests of processing workers: the effect and node classes registered once,
// and every worker a test left behind deleted after it.
class WorkerGlTest : public GlResourceTest
{
protected:
    static void SetUpTestSuite()
    {
        GlResourceTest::SetUpTestSuite();
        Corvane::registerEffectTypes();
    }
    void TearDown() override
    {
        TEBaseWorker::clear();
        GlResourceTest::TearDown();
    }
};

}

#include "effecttestsupport.h"
#include "corvane/tsfbo.h"
#include <gtest/gtest.h>
#include <memory>

// The hand-over's bookkeeping needs no GL: unregistered views, empty images
// and the order of several hand-overs.
namespace {

TEST(TDrawTextureBase, RegistryAndEmptyImages)
{
    const TSFbo empty;
    uint uid = 0;
    {
        RecordingReceiver view;
        uid = view.uid();
        EXPECT_NE(uid, 0u);
        EXPECT_TRUE(TDrawTextureBase::previewConnected(uid));
        EXPECT_FALSE(TDrawTextureBase::previewConnected(uid + 100000));
        EXPECT_FALSE(TDrawTextureBase::drawToTGLImageView(empty, uid + 100000, 1.0f));

        EXPECT_TRUE(TDrawTextureBase::drawToTGLImageView(empty, uid, 0.25f));
        EXPECT_TRUE(TDrawTextureBase::drawToTGLImageView(empty, uid, 2.0f));
        // Queued: nothing arrives before the receiver's thread runs its events.
        EXPECT_TRUE(view.calls.isEmpty());
        QCoreApplication::processEvents();
        ASSERT_EQ(view.calls.size(), 2);
        EXPECT_EQ(view.calls[0].textureId, 0u);
        EXPECT_EQ(view.calls[0].size, QSize(0, 0));
        EXPECT_FLOAT_EQ(view.calls[0].scale, 0.25f);
        EXPECT_FLOAT_EQ(view.calls[1].scale, 2.0f);
    }
    EXPECT_FALSE(TDrawTextureBase::previewConnected(uid));
    EXPECT_FALSE(TDrawTextureBase::drawToTGLImageView(empty, uid, 1.0f));
}

}

// What the models refuse, each with its message: weights of another network,
// sizes the poolings cannot halve, use before set-up, missing files.
#include "core/messagelog.h"
#include "seldrintest/modeltest.h"
#include "seldrin/nn/tglstyletransfer.h"
#include "seldrin/nn/tglunet2x.h"
#include "seldrin/nn/tglunet4Xdwt.h"
#include "seldrin/nn/tglunet4x.h"
#include "seldrin/nn/tglunet4xfast.h"
#include "seldrin/nn/tglunetfull.h"
#include "seldrin/nn/tglunet5pool_2p3scale.h"
#include "seldrin/nn/tglunet5pool_2p3scale_fast.h"
#include "seldrin/nn/tglunet5pool_2pcenter_3scale.h"
#include "seldrin/nn/tglunet6pool.h"
#include "seldrin/nn/tglunet6pool_2p3scale.h"
#include "seldrin/nn/tglunet6pool_2p.h"
#include "seldrin/nn/tglunet6pool_p.h"
#include <functional>

using modeltest::ModelTest;

// Runs models on weights, sizes or call orders they must reject and checks that each one fails
// with the expected message. Archives and images are prepared once, then a table pairs a callable
// with a fragment of the message, and one loop runs the cases. A callable builds its own model, so
// no state passes from one case to the next. Where it calls both setup and inference, it returns
// true only if both succeed, and the message tells which check stopped it.
TEST_F(ModelTest, ModelsRefuseWhatTheyCannotRun)
{
    const QString unet4x = modeltest::writeArchive(path("u4x.npz"), modeltest::unet4xLayers(1));
    const QString fast = modeltest::writeArchive(path("fast.npz"), modeltest::fastLayers(2));
    // Each pair is one layer with a kernel and a bias, so 24 pairs give 48 tensors, just what the
    // full-size network asks for.
    const std::vector<std::pair<int, int>> uniform(24, {16, 16});
    const QString fullSize = modeltest::writeArchive(path("full.npz"), modeltest::layersOf(uniform, 5));
    // Kernels of 16 outputs at every even index: heads too wide for the
    // three-scale networks, whose stages pass results through one layer.
    const QString wide = modeltest::writeArchive(path("wide.npz"), modeltest::layersOf(std::vector<std::pair<int, int>>(36, {16, 16}), 6));
    // Two layers give four tensors, below each minimum the table tests it against.
    const QString few = modeltest::writeArchive(path("few.npz"), modeltest::layersOf({{3, 16}, {16, 16}}, 3));
    const modeltest::StyleWeights styleWeights = modeltest::styleWeights(4);
    const QString style = path("style.npz");
    // This archive has to be valid: the case with the 258 x 258 image must get through setup and
    // fail in inference.
    ASSERT_TRUE(styleWeights.archive.write(style));
    // 32 can be halved five times, so the size is no reason for a refusal where this image is
    // used.
    const TSFbo image32 = seldrintest::upload(modeltest::photo(32, 32), GL_RGBA16F);
    // 258 is even but leaves 2 when divided by 4, so it passes a test for one halving and fails at
    // the second.
    const TSFbo image258 = seldrintest::upload(cv::Mat(258, 258, CV_32FC4, cv::Scalar(0.2, 0.5, 0.7, 1)), GL_RGBA16F);

    // Each case returns true when the model did what was asked.
    struct Case
    {
        const char* what;
        // Captures by reference are fine because the table is used up before the locals above go
        // out of scope.
        std::function<bool()> run;
        // Only a part of the text, so that sizes and names printed around it need not be repeated
        // here.
        const char* message;
    };
    // The refused sizes reach an odd number too early: 100 gives 50, 25; 40 gives 20, 10, 5; 48
    // gives 24, 12, 6, 3, one short of five halvings; 96 gives 48, 24, 12, 6, 3, one short of six.
    // One bad side is enough, as in 100 x 64.
    const Case cases[] = {
        {"another model's archive in the four-pool U-Net",
         [&] {
             TGLUNet4X net;
             return net.setup(fast, QSize(32, 32)) && !net.inference(image32).isEmpty();
         },
         "Skip tensor capacity("},
        {"another model's archive in the wavelet U-Net",
         [&] {
             // The wavelet network reports the mismatch with the text of
             // unpool_compress_conv_conv, which has no numbers; the case above expects that of
             // unpool_conv_conv, which prints the sizes.
             TGLUNet4Xdwt net;
             return net.setup(unet4x, QSize(32, 32)) && !net.inference(image32).isEmpty();
         },
         "Skip tensor capacity != skip layer+input layer"},
        {"a set-up size of 100",
         [&] { return TGLUNet4X().setup(unet4x, QSize(100, 100)); }, ") in pooling layer"},
        {"a set-up size of 100 x 64 in the fast U-Net",
         [&] { return TGLUNet4Xfast().setup(fast, QSize(100, 64)); }, ") in pooling layer"},
        {"too few weight tensors", [&] { return TGLUNet4X().setup(few, QSize(32, 32)); }, "needs 46 weight tensors"},
        {"too few weight tensors for style transfer", [&] { return TGLStyleTransfer().setup(few); },
         "needs 42 weight tensors"},
        {"a style input of 258 x 258",
         [&] {
             TGLStyleTransfer net;
             return net.setup(style) && !net.inference(image258).isEmpty();
         },
         "sides must be divisible by 4"},
        {"another model's archive in style transfer", [&] { return TGLStyleTransfer().setup(fast); },
         "expects a convolution kernel at weight tensor 9"},
        {"inference before set-up", [&] { return !TGLUNet4X().inference(image32).isEmpty(); },
         "inference before a successful setup"},
        {"inference after a failed set-up",
         [&] {
             // The result of setup is ignored on purpose: a caller who does so must still get an
             // empty image and a message, not a run on half-prepared state.
             TGLUNet4Xdwt net;
             net.setup(unet4x, QSize(40, 40));
             return !net.inference(image32).isEmpty();
         },
         "inference before a successful setup"},
        {"style inference before set-up", [&] { return !TGLStyleTransfer().inference(image32).isEmpty(); },
         "inference before a successful setup"},
        {"the full-size archive in the twice-enlarging U-Net",
         [&] {
             // The archive's 48 tensors satisfy the minimum of 44, so the count does not stop it;
             // the layers that don't fit the skip do.
             TGLUNet2X net;
             return net.setup(fullSize, QSize(32, 32)) && !net.inference(image32).isEmpty();
         },
         "Skip tensor capacity("},
        {"too few weight tensors for the twice-enlarging U-Net",
         [&] { return TGLUNet2X().setup(few, QSize(32, 32)); }, "needs 44 weight tensors"},
        {"a set-up size of 40 x 32 in the twice-enlarging U-Net",
         [&] { return TGLUNet2X().setup(unet4x, QSize(40, 32)); }, ") in pooling layer"},
        {"the four-pool archive in the full-size U-Net", [&] { return TGLUNetFull().setup(unet4x, QSize(32, 32)); },
         "needs 48 weight tensors"},
        {"a set-up size of 48 in the full-size U-Net (five halvings)",
         [&] { return TGLUNetFull().setup(fullSize, QSize(48, 48)); }, ") in pooling layer"},
        {"full-size inference before set-up", [&] { return !TGLUNetFull().inference(image32).isEmpty(); },
         "inference before a successful setup"},
        {"the four-pool archive in the six-pool U-Net", [&] { return TGLUNet6Pool().setup(unet4x, QSize(64, 64)); },
         "needs 59 weight tensors"},
        {"the four-pool archive in the six-pool U-Net with a parameter",
         [&] { return TGLUNet6Pool_p().setup(unet4x, QSize(64, 64), 1); }, "needs 62 weight tensors"},
        {"a set-up size of 96 in the six-pool three-scale U-Net",
         [&] { return TGLUNet6Pool_2p3scale().setup(wide, QSize(96, 96), 0, 0); }, ") in pooling layer"},
        {"a head of 16 outputs in the six-pool three-scale U-Net",
         [&] { return TGLUNet6Pool_2p3scale().setup(wide, QSize(64, 64), 0, 0); },
         "expects a head of at most four outputs at weight tensor 52"},
        {"a set-up size of 48 x 32 in the conditioned U-Net",
         [&] { return TGLUNet6Pool_2p().setup(wide, QSize(48, 32), 0, 0); }, ") in pooling layer"},
        {"conditioned inference before set-up",
         [&] { return !TGLUNet5Pool_2pcenter_3scale().inference(image32).isEmpty(); },
         "inference before a successful setup"},
        {"three scales from the four-pool archive",
         [&] { return TGLUNet5Pool_2p3scale().setup(unet4x, QSize(32, 32), 0, 0, 3); }, "needs 72 weight tensors"},
        {"a head of 16 outputs in the fast three-scale U-Net",
         [&] { return TGLUNet5Pool_2p3scale_fast().setup(wide, QSize(32, 32), 0, 0, 2); },
         "expects a head of at most four outputs at weight tensor 54"},
        {"a missing weight file", [&] { return TGLUNet4Xfast().setup(path("missing.npz"), QSize(32, 32)); },
         "Failed to set weights"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new log for each case, so that a message from an earlier one cannot satisfy the check;
        // several cases expect the same text.
        vltest::MessageLog log;
        // EXPECT rather than ASSERT lets the remaining cases run after a failure.
        EXPECT_FALSE(c.run());
        EXPECT_TRUE(log.contains(c.message)) << log.messages().join('\n').toStdString();
    }
}

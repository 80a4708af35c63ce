// Lens corrections used from two threads at once: instances come and go, the
// shared database is created and destroyed between rounds.
#include "imageio/lensfuntestsupport.h"
#include <thread>

using namespace lenstest;

using LensfunThreads = LensfunTest;

TEST_F(LensfunThreads, InstancesOnTwoThreadsShareTheDatabaseSafely)
{
    const cv::Mat pixels = texture16(96, 64, 3, 4);
    const TSMat canon = withExif(pixels, canonAt24mm(), false);
    const TSMat nikon = withExif(pixels, {{"Exif.Image.Make", "NIKON CORPORATION"},
                                          {"Exif.Image.Model", "NIKON Z 6"},
                                          {"Exif.Photo.LensMake", "Nikon"},
                                          {"Exif.Photo.LensModel", "NIKKOR Z 70-200mm f/2.8 VR S"},
                                          {"Exif.Photo.FocalLength", "70/1"},
                                          {"Exif.Photo.FNumber", "4/1"}},
                                 false);
    for (int round = 0; round < 3; ++round) {
        // Both threads add to this counter, so it is atomic. The workers only count, and the
        // expectations are made on the main thread after the joins.
        std::atomic<int> failures{0};
        auto work = [&](const TSMat& image) {
            for (int i = 0; i < 4; ++i) {
                TLensfun lf;
                TLensfun second;
                if (lf.setup(image) != 0 || second.setup(image) != 0 || lf.lensList().isEmpty())
                    ++failures;
                // The copy goes straight to automatic mode with no setup call of its own, while
                // the instance it was made from is still alive.
                TLensfun copy(lf);
                if (copy.proc(image, true).mat().size() != pixels.size())
                    ++failures;
                if (second.proc(image, false, 2.0f, 1.0f, -1.0f, -0.2f, 0.1f).mat().size() != pixels.size())
                    ++failures;
            }
        };
        std::thread a(work, canon);
        std::thread b(work, nikon);
        a.join();
        b.join();
        EXPECT_EQ(failures.load(), 0) << "round " << round;
        // All instances are locals of the worker, so once both threads are joined the count must
        // be back at 0 and the shared database gone. Checking earlier would race with the
        // destructors. The next round then has to create the database again, with both threads
        // competing to do so.
        EXPECT_EQ(TLensfun::instanceCount(), 0);
        EXPECT_FALSE(TLensfun::hasDatabase());
    }
}

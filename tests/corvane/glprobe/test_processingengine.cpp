/*
 * Checks how the processing engine chooses between the CPU and GPU roads. The first test feeds a
 * table of renderer, setting and environment strings to decide(). The second calls configure()
 * against the real environment variable and QSettings, then reads back the published road,
 * description, renderer and log. Its steps build on one another: a stronger source is added at
 * each stage while the weaker one stays in place, so their order matters.
 */
#include "core/messagelog.h"
#include "corvane/tprocessingengine.h"
#include <QtCore/QSettings>
#include <gtest/gtest.h>

namespace {

using Engine = TProcessingEngine;

// Rows are filled by position, so the field order must match the initialisers below. An empty
// string stands for a source that asks for nothing.
struct RoadCase
{
    const char* renderer;
    const char* setting;
    const char* environment;
    Engine::Road road;
};

// The renderer decides unless the setting or, above it, the environment asks
// for a road; anything but "cpu" or "gpu" asks for nothing.
TEST(ProcessingEngine, RoadFromRendererSettingAndEnvironment)
{
    const char* llvm = "llvmpipe (LLVM 15.0.6, 256 bits)";
    const char* nvidia = "NVIDIA GeForce RTX 3070/PCIe/SSE2";
    const std::vector<RoadCase> cases = {
        {llvm, "", "", Engine::Cpu},
        {"softpipe", "", "", Engine::Cpu},
        {"Mesa DRI swrast", "", "", Engine::Cpu},
        {"LLVMPIPE", "", "", Engine::Cpu},
        {nvidia, "", "", Engine::Gpu},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "", "", Engine::Gpu},
        {"AMD Radeon RX 580 (radeonsi, polaris10, LLVM 15.0.6, DRM 3.49)", "", "", Engine::Gpu},
        {"", "", "", Engine::Gpu},
        // A name that merely contains the letters is no software rasteriser.
        {"Fooswrastbar", "", "", Engine::Gpu},
        {llvm, "gpu", "", Engine::Gpu},
        {llvm, "auto", "", Engine::Cpu},
        {nvidia, "cpu", "", Engine::Cpu},
        {nvidia, " CPU ", "", Engine::Cpu},
        {nvidia, "fast", "", Engine::Gpu},
        {llvm, "cpu", "gpu", Engine::Gpu},
        {nvidia, "gpu", "cpu", Engine::Cpu},
        {llvm, "gpu", "auto", Engine::Gpu},
        {llvm, "", "bogus", Engine::Cpu},
    };
    for (const RoadCase& c : cases) {
        EXPECT_EQ(Engine::decide(c.renderer, c.setting, c.environment), c.road)
            << c.renderer << " / " << c.setting << " / " << c.environment;
    }
}

// configure() reads the setting and the environment, publishes the road and
// its words, and logs it with the renderer's name only when it changes.
TEST(ProcessingEngine, ConfigureLogsOnceAndPublishes)
{
    const QByteArray savedEnv = qgetenv(Engine::environmentVariable());
    // Both sources have to be gone before the first call, or a value left on the machine would
    // outrank the renderer.
    qunsetenv(Engine::environmentVariable());
    QSettings().remove(Engine::settingsKey());
    vltest::MessageLog log;

    EXPECT_EQ(Engine::configure("llvmpipe (LLVM 15.0.6, 256 bits)"), Engine::Cpu);
    EXPECT_TRUE(Engine::cpuRoad());
    EXPECT_EQ(Engine::description(), "CPU (software renderer: llvmpipe (LLVM 15.0.6, 256 bits))");
    // Same renderer and same sources: the outcome is unchanged, so the count below must stay at 1.
    Engine::configure("llvmpipe (LLVM 15.0.6, 256 bits)");
    EXPECT_EQ(log.count("Image processing engine: CPU (software renderer: llvmpipe (LLVM 15.0.6, 256 bits))"), 1);

    QSettings().setValue(Engine::settingsKey(), "gpu");
    EXPECT_EQ(Engine::configure("llvmpipe"), Engine::Gpu);
    EXPECT_FALSE(Engine::cpuRoad());
    EXPECT_EQ(Engine::description(), "GPU (asked by the setting Processing/engine: llvmpipe)");

    // The setting still says gpu at this point, so a CPU result shows that the environment
    // outranks it.
    qputenv(Engine::environmentVariable(), "cpu");
    EXPECT_EQ(Engine::configure("NVIDIA GeForce"), Engine::Cpu);
    EXPECT_EQ(Engine::description(), "CPU (asked by VL_PROCESSING_ENGINE: NVIDIA GeForce)");
    EXPECT_EQ(Engine::renderer(), "NVIDIA GeForce");
    // Four calls gave three different outcomes, and the repeated one added no line.
    EXPECT_EQ(log.count("Image processing engine:"), 3);

    QSettings().remove(Engine::settingsKey());
    // A null array means the variable was unset, an empty one that it was set to nothing; the two
    // are restored differently.
    if (savedEnv.isNull())
        qunsetenv(Engine::environmentVariable());
    else
        qputenv(Engine::environmentVariable(), savedEnv);
}

}

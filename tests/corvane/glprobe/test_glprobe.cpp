/*
 * Checks how the graphics probe turns renderer strings and memory queries into a memory estimate
 * and a framebuffer side limit. Constructing a Probe on a FakeHardware does all the work; the
 * tests then compare its members, which hold clamped values, with its info map, which also keeps
 * some raw ones. The first two tests cover estimates that need no allocation test. The
 * AllocationSearch tests cover the search for the largest usable side and its result in QSettings,
 * which a later probe with the same renderer reads instead of searching again.
 */
#include "fakehardware.h"
#include "corvane/tuid.h"
#include <QtCore/QSettings>

namespace {

using Probe = TImpServerThreadOpenGLInfo;

struct VendorCase
{
    const char* what;
    std::function<void(FakeHardware&)> setup;
    int availableKB;   // after the final clamp
    int vramTotalKB;
    int fboSizeLimit;  // after the final clamp
    // Kept apart from fboSizeLimit because the final clamp hides differences: raw sides of 0, 2765
    // and 2804 all end up as 3000.
    int rawSide;       // "T_fboSizeLimit", before the clamp
    int maxPointSize;
};

// Vendor estimates without the allocation test.
TEST(GraphicsProbe, VendorEstimates)
{
    // The final clamps hold available memory to 1,048,576..6,291,456 KB and the side to
    // 3000..8000. The side is worked out before the memory is clamped, which is why rows that
    // share 1,048,576 KB have different raw sides.
    const std::vector<VendorCase> cases = {
        {"NVIDIA with its memory query",
         [](FakeHardware& h) {
             h.renderer = "NVIDIA GeForce RTX 3070/PCIe/SSE2";
             h.vendor = "NVIDIA Corporation";
             h.hasNvx = true;
             h.nvx[0] = 8388608;
             h.nvx[1] = 8192000;
             h.nvx[2] = 7000000;
         },
         6291456, 8388608, 8000, 8000, 64},
        {"NVIDIA with too little memory for any side",
         [](FakeHardware& h) {
             h.renderer = "GeForce";
             h.vendor = "nvidia";
             h.hasNvx = true;
             // Total and dedicated stay 0, so this small current figure is the whole estimate. The
             // raw side becomes 0, and only the final clamp lifts it to 3000.
             h.nvx[2] = 300000;
         },
         1048576, 0, 3000, 0, 64},
        {"AMD with the association and the free-memory query",
         [](FakeHardware& h) {
             h.renderer = "AMD Radeon RX 580";
             h.vendor = "ATI Technologies Inc.";
             h.hasAmdAssociation = true;
             // Given in MB and reported in KB: 8192 * 1024 = 8,388,608.
             h.amdRamMB = 8192;
             h.hasAti = true;
             h.ati[0] = 7000000;
             h.ati[2] = 3000000;
         },
         4194304, 8388608, 7146, 7146, 255},
        {"AMD without either query",
         [](FakeHardware& h) {
             h.renderer = "Radeon";
             h.vendor = "ATI Technologies Inc.";
             // Above the 255 that the other AMD rows get from a range ending at 64, so the larger
             // reported value is kept.
             h.pointRange[1] = 8192.0f;
         },
         1048576, 1024, 3000, 2804, 8192},
        {"A, T, I in any case in the renderer count as AMD",
         [](FakeHardware& h) { h.renderer = "Generic CreAtIve GPU"; },
         1048576, 1024, 3000, 2804, 255},
        {"model number 4600 on 16 GB",
         [](FakeHardware& h) { h.renderer = "Intel(R) HD Graphics 4600"; h.vendor = "Intel"; },
         1048576, 1536000, 3135, 3135, 64},
        {"model number 630",
         [](FakeHardware& h) { h.renderer = "Intel(R) HD Graphics 630"; h.vendor = "Intel"; },
         1228800, 1536000, 3466, 3466, 64},
        {"model number 520",
         [](FakeHardware& h) { h.renderer = "Intel(R) HD Graphics 520"; h.vendor = "Intel"; },
         1228800, 1536000, 3466, 3466, 64},
        {"model number 3000",
         [](FakeHardware& h) { h.renderer = "Intel(R) HD Graphics 3000"; h.vendor = "Intel"; },
         1048576, 1536000, 3000, 2765, 64},
        {"iris in any case, whatever the digits",
         [](FakeHardware& h) { h.renderer = "Intel(R) IRIS(TM) Graphics 4600"; h.vendor = "Intel"; },
         1536000, 1536000, 3910, 3910, 64},
        {"no identification strings",
         [](FakeHardware&) {},
         1228800, 1536000, 3466, 3466, 64},
        {"the software renderer",
         [](FakeHardware& h) { h.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)"; h.vendor = "Mesa"; },
         1228800, 1536000, 3466, 3466, 64},
    };
    for (const VendorCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHardware hw;
        c.setup(hw);
        Probe p(&hw);
        // These rows must be settled by the estimate alone; a recorded side would mean that the
        // allocation search had run.
        EXPECT_TRUE(hw.sidesTried.empty());
        EXPECT_EQ(p.m_vramAvailableKB, c.availableKB);
        EXPECT_EQ(p.m_vramTotalKB, c.vramTotalKB);
        EXPECT_EQ(p.m_fboSizeLimit, c.fboSizeLimit);
        EXPECT_EQ(p.m_gpuInfo.value("T_fboSizeLimit").toInt(), c.rawSide);
        EXPECT_EQ(p.m_maxPointSize, c.maxPointSize);
        EXPECT_EQ(p.m_gpuInfo.value("T_vramAvailableKB").toInt(), c.availableKB);
        EXPECT_EQ(p.m_gpuInfo.value("T_vramTotalKB").toInt(), c.vramTotalKB);
        EXPECT_EQ(p.m_gpuInfo.value("T_CPU_RAM").toInt(), 16777216);
        EXPECT_EQ(p.m_gpuInfo.value("GL_RENDERER").toString(), hw.renderer);
        EXPECT_EQ(p.m_gpuInfo.value("GL_VENDOR").toString(), hw.vendor);
        EXPECT_EQ(p.m_bufferMaxNum, 32);
        EXPECT_FALSE(p.m_gpuInfo.contains("AMD_ALLOCATION_TEST:"));
    }
}

TEST(GraphicsProbe, LimitsAndVendorKeys)
{
    FakeHardware hw;
    hw.renderer = "NVIDIA Quadro";
    hw.hasNvx = true;
    hw.nvx[0] = 4000000;
    hw.nvx[1] = 4100000;
    hw.nvx[2] = 1000000;
    hw.pointRange[1] = 0.5f;
    Probe p(&hw);
    // The usable dimension is capped at 8000, while the map keeps the 16384 that the hardware
    // reported.
    EXPECT_EQ(p.m_glMaxTextureDim, 8000);
    EXPECT_EQ(p.m_gpuInfo.value("T_m_glmaxTextureDim").toInt(), 16384);
    // A range ending at 0.5 is raised to 1, so the point size never becomes 0; the map again keeps
    // the raw figure.
    EXPECT_EQ(p.m_maxPointSize, 1);
    EXPECT_FLOAT_EQ(p.m_gpuInfo.value("GL_POINT_SIZE_RANGE_1").toFloat(), 0.5f);
    EXPECT_EQ(p.m_gpuInfo.value("GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX").toInt(), 4100000);
    // max(current, max(total, dedicated) / 2)
    EXPECT_EQ(p.m_vramAvailableKB, 2050000);

    FakeHardware amd;
    amd.renderer = "AMD";
    amd.hasAti = true;
    amd.ati[0] = 100;
    amd.ati[2] = 900000;
    // A quarter of this is 500,000, less than the 900,000 reported free, so the 819,200 minimum
    // decides. The final clamp then lifts the estimate to 1,048,576, but the raw side of 2804
    // still reflects the smaller figure.
    amd.cpuRam = 2000000;
    Probe q(&amd);
    EXPECT_EQ(q.m_gpuInfo.value("TEXTURE_FREE_MEMORY_ATI[2]").toInt(), 900000);
    // The free auxiliary memory is held to a quarter of RAM, then to at least 819,200.
    EXPECT_EQ(q.m_vramAvailableKB, 1048576);
    EXPECT_EQ(q.m_gpuInfo.value("T_fboSizeLimit").toInt(), 2804);
}

using AllocationSearch = ProbeSettingsTest;

TEST_F(AllocationSearch, SearchTableAndStoredResult)
{
    struct Case
    {
        const char* what;
        int passUpTo;
        std::vector<int> sides;
        int result;
    };
    // The search starts at 3400 and grows the side by a factor of 1.2, capped at 8000. A failure
    // returns to the last side that passed and lowers the factor to 1.1, then to 1.05; a third
    // failure ends the search, midway between the last pass and the last failure. With 7000 as the
    // limit, 7050 fails, 6462 passes, 7108 fails, 6785 passes and 7124 fails, giving 6954. If even
    // 3400 fails it still serves as the lower end, giving 3485.
    const std::vector<Case> cases = {
        {"every side passes", 100000, {3400, 4080, 4896, 5875, 7050, 8000}, 8000},
        {"passes up to 7000", 7000, {3400, 4080, 4896, 5875, 7050, 6462, 7108, 6785, 7124}, 6954},
        {"fails everywhere", 0, {3400, 3740, 3569}, 3485},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one renderer name and so one settings key; without this, the second case
        // would read the first one's 8000 and skip its search.
        QSettings().clear();
        FakeHardware hw;
        hw.renderer = "NVIDIA without the memory query";
        hw.passUpTo = c.passUpTo;
        Probe p(&hw);
        EXPECT_EQ(hw.sidesTried, c.sides);
        EXPECT_EQ(p.m_gpuInfo.value("AMD_ALLOCATION_TEST:").toInt(), c.result);
        EXPECT_EQ(p.m_gpuInfo.value("T_fboSizeLimit").toInt(), c.result);
        // Twelve buffers of side * side pixels at 8 bytes each, in KB: a side of 8000 gives
        // 6,000,000.
        const int available = int(float(c.result) * float(c.result) * 8.0f * 12.0f / 1024.0f);
        EXPECT_EQ(p.m_vramAvailableKB, std::clamp(available, 1048576, 6291456));
        EXPECT_EQ(QSettings().value(Probe::allocTestSettingsKey(hw.renderer)).toInt(), c.result);

        // The stored side is used on the next probe without a test.
        FakeHardware again;
        // passUpTo stays 0 here, so a search that ran by mistake would leave recorded sides and
        // end at 3485.
        again.renderer = hw.renderer;
        Probe second(&again);
        EXPECT_TRUE(again.sidesTried.empty());
        EXPECT_EQ(second.m_fboSizeLimit, c.result);
        EXPECT_FALSE(second.m_gpuInfo.contains("AMD_ALLOCATION_TEST:"));
    }
    FakeHardware all;
    all.renderer = "NVIDIA without the memory query";
    all.passUpTo = 100000;
    QSettings().clear();
    EXPECT_EQ(Probe(&all).m_vramAvailableKB, 6000000);
}

TEST_F(AllocationSearch, StoredValuesOutsideTheRangeAreRetested)
{
    struct Case
    {
        int stored;
        bool used;
    };
    // Both ends of the accepted range, 3400 and 8000, count as valid; one step outside either end
    // starts a new search.
    for (const Case& c : {Case{3399, false}, Case{8001, false}, Case{3400, true}, Case{8000, true}}) {
        SCOPED_TRACE(c.stored);
        FakeHardware hw;
        hw.renderer = "NVIDIA/with/slashes";
        hw.passUpTo = 5000;
        // Each round overwrites the same key, including any result the previous search stored, so
        // no clear is needed between rounds.
        QSettings().setValue(Probe::allocTestSettingsKey(hw.renderer), c.stored);
        Probe p(&hw);
        EXPECT_EQ(hw.sidesTried.empty(), c.used);
        if (c.used) {
            EXPECT_EQ(p.m_gpuInfo.value("T_fboSizeLimit").toInt(), c.stored);
        }
    }
    // Slashes in the renderer name are settings groups below "GPU".
    QSettings s;
    s.beginGroup("GPU");
    EXPECT_TRUE(s.childGroups().contains("NVIDIA"));
    // The key also hashes the time limit and the buffer count, so a result stored under other test
    // settings is not picked up.
    EXPECT_EQ(Probe::allocTestSettingsKey("R"), QString("GPU/R_%1").arg(TUid::hash(0.3333f, 12u)));
}

// A software renderer's framebuffers come out of system RAM: sides whose twelve
// buffers exceed a quarter of the free memory fail without being allocated.
TEST_F(AllocationSearch, SoftwareRendererStaysWithinAQuarterOfFreeRam)
{
    FakeHardware hw;
    hw.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
    hw.vendor = "Mesa";
    hw.cpuRam = 4000; // estimate below the threshold: the allocation test decides
    hw.availableRam = qint64(16) << 30;
    hw.passUpTo = 100000;
    Probe p(&hw);
    const qint64 spare = hw.availableRam / 4;
    for (int side : hw.sidesTried) {
        const qint64 need = 12LL * qint64(side * 4.0 / 3.0) * qint64(side * 0.75) * 8;
        EXPECT_LE(need, spare) << side;
    }
    // A quarter of 16 GiB covers twelve buffers up to a side of about 6688. The search also
    // reaches 7050, 7108 and 6785, but these are refused before allocTest is called and so are not
    // recorded. The result is midway between 6462 and 6785, which is 6623.
    EXPECT_EQ(hw.sidesTried, (std::vector<int>{3400, 4080, 4896, 5875, 6462}));
    EXPECT_EQ(p.m_gpuInfo.value("AMD_ALLOCATION_TEST:").toInt(), 6623);

    // Without a figure for free memory the test runs as it would on hardware.
    QSettings().clear();
    FakeHardware unknown = FakeHardware();
    unknown.renderer = hw.renderer;
    unknown.cpuRam = 4000;
    unknown.passUpTo = 100000;
    Probe q(&unknown);
    // availableRam is still -1 here, so no side is refused beforehand and the search climbs to the
    // cap.
    EXPECT_EQ(unknown.sidesTried.back(), 8000);

    EXPECT_TRUE(Probe::isSoftwareRenderer("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_TRUE(Probe::isSoftwareRenderer("Software Rasterizer"));
    EXPECT_FALSE(Probe::isSoftwareRenderer("NVIDIA GeForce RTX 3070/PCIe/SSE2"));
}

}

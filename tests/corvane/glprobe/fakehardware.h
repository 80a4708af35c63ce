/*
 * Lets a TImpServerThreadOpenGLInfo probe run without a GPU or a GL context. A test fills in the
 * public fields first, then passes the object to the probe's constructor, which reads them through
 * the overridden queries; a vendor query whose flag is off returns false and leaves its outputs
 * untouched. allocTest logs the sides it is asked for, so the search order can be checked as well
 * as the result. The fixture keeps stored results out of the user's real settings.
 */
#pragma once
#include "corvane/timpserverthreadopenglinfo.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

// Graphics hardware described by figures: renderer strings, vendor memory
// queries and an allocation test that passes up to a given side.
class FakeHardware : public TImpServerThreadOpenGLInfo::Hardware
{
public:
    QString renderer;
    QString vendor;
    QString version = "4.5 (Core Profile) Fake";
    float pointRange[2] = {1.0f, 64.0f};
    int maxTexture = 16384;
    bool hasNvx = false;
    int nvx[3] = {0, 0, 0}; // total, dedicated, current
    bool hasAti = false;
    int ati[4] = {0, 0, 0, 0};
    bool hasAmdAssociation = false;
    uint amdRamMB = 0;
    int cpuRam = 16777216;
    // A negative value means there is no figure for free memory.
    qint64 availableRam = -1;
    int passUpTo = 0; // sides up to this pass the allocation test
    std::vector<int> sidesTried;

    QString glString(uint name) override
    {
        return name == GL_RENDERER ? renderer : name == GL_VENDOR ? vendor : version;
    }
    void pointSizeRange(float range[2]) override
    {
        range[0] = pointRange[0];
        range[1] = pointRange[1];
    }
    int maxTextureSize() override { return maxTexture; }
    bool nvxMemoryKB(int* total, int* dedicated, int* current) override
    {
        if (!hasNvx)
            return false;
        *total = nvx[0];
        *dedicated = nvx[1];
        *current = nvx[2];
        return true;
    }
    bool atiTextureFreeMemoryKB(int values[4]) override
    {
        if (!hasAti)
            return false;
        for (int i = 0; i < 4; ++i)
            values[i] = ati[i];
        return true;
    }
    bool amdGpuRamMB(uint* ramMB, uint* gpuCount) override
    {
        if (!hasAmdAssociation)
            return false;
        *ramMB = amdRamMB;
        *gpuCount = 1;
        return true;
    }
    int cpuRamKB() override { return cpuRam; }
    qint64 availableRamBytes() override { return availableRam; }
    int allocTest(float maxSeconds, int side) override
    {
        EXPECT_NEAR(maxSeconds, 0.3333f, 1e-6f);
        sidesTried.push_back(side);
        // 12 is a pass and 5 a failure; with passUpTo left at 0 every positive side fails.
        return side <= passUpTo ? 12 : 5;
    }
};

// The application's settings, native format, in a folder of the test's own.
class ProbeSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QCoreApplication::setOrganizationName("Velmora Labs Test");
        QCoreApplication::setApplicationName("Velmora Lumetra Test");
        // setPath affects only QSettings objects built after it, so it has to come before the
        // first QSettings() below.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QSettings().clear();
    }
    QTemporaryDir m_dir;
};

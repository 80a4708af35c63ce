// The CPU road's vector kernels are one body each, built for four lanes,
// eight (AVX2) and sixteen (AVX-512), and chosen by OpenCV's detection. Every
// form must give the same bits: this program runs itself once per setting of
// OPENCV_CPU_DISABLE and compares a digest of the finishing stages, the
// one-pass finish with and without the suppression, the detail and luma
// passes, the local Laplacian filter and the deblur (the nine-fetch filter)
// on images of odd sizes.
#include "Brevio/breviochain.h"
#include "Brevio/breviocpu.h"
#include "core/testimages.h"
#include "seldrin/cpufinishing.h"
#include "seldrin/llfproc/llfcpu.h"
#include "seldrin/sharpencpu.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// FNV-1a over the images' bytes, row by row.
class Digest
{
public:
    void add(const cv::Mat& m)
    {
        ASSERT_FALSE(m.empty());
        add(&m.rows, sizeof m.rows);
        add(&m.cols, sizeof m.cols);
        const int type = m.type();
        add(&type, sizeof type);
        for (int y = 0; y < m.rows; ++y)
            add(m.ptr(y), m.cols * m.elemSize());
    }
    uint64_t value() const { return m_h; }

private:
    void add(const void* p, size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i)
            m_h = (m_h ^ b[i]) * 1099511628211ull;
    }
    uint64_t m_h = 1469598103934665603ull;
};

// The lanes of the form OpenCV's detection picks here (CpuVector::widest).
int lanesHere()
{
    return cv::checkHardwareSupport(CV_CPU_AVX512_SKX) ? 16 : cv::checkHardwareSupport(CV_CPU_AVX2) ? 8 : 4;
}

// A crop of a photograph at size, its rows and columns picked by plain
// integer steps: OpenCV's own resizing and filters take vector paths that
// OPENCV_CPU_DISABLE changes too, so none of them makes the inputs.
cv::Mat crop16(const char* photo, cv::Size size)
{
    const cv::Mat m = vltest::loadPhoto(photo, 3, CV_16U, 257.0);
    cv::Mat out(size, CV_16UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            out.at<cv::Vec3w>(y, x) = m.at<cv::Vec3w>(y * m.rows / size.height, x * m.cols / size.width);
    return out;
}

// A 3 x 3 mean of a luma, edges clamped, in plain float arithmetic.
cv::Mat mean3(const cv::Mat& y)
{
    cv::Mat out(y.size(), CV_32F);
    for (int r = 0; r < y.rows; ++r)
        for (int c = 0; c < y.cols; ++c) {
            float sum = 0.0f;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    sum += y.at<float>(std::clamp(r + j, 0, y.rows - 1), std::clamp(c + i, 0, y.cols - 1));
            out.at<float>(r, c) = sum / 9.0f;
        }
    return out;
}

void digestAll(Digest& d)
{
    const cv::Size sizes[] = {{1, 1}, {7, 3}, {19, 5}, {37, 53}, {301, 77}, {1002, 18}};
    QVariantMap sliders{{"temperature", 0.3f}, {"tint", -0.2f},     {"saturation", 0.25f}, {"brightness", 0.15f},
                        {"contrast", 0.2f},    {"shadow", 0.3f},    {"highlight", -0.25f}, {"black", 0.1f},
                        {"white", -0.1f},      {"denoise", 0.4f},   {"hlSat", 0.5f},       {"sdSat", 0.4f},
                        {"midPoint", 0.2f},    {"filmgrain_strength", 0.6f}, {"opacity", 0.8f},
                        {"detailSmall", 0.4f}, {"dboostSmall", 0.3f}, {"detailMedium", 0.3f},
                        {"dboostMedium", 0.2f}, {"detailLarge", 0.2f}, {"dboostLarge", 0.1f}};
    const BrevioChain::Settings s = BrevioChain::settings(sliders, true, true);
    const BrevioChain::Suppression suppression = BrevioChain::suppression(s.tone.denoise, 0.5f, 1800);
    std::vector<float> curve(128);
    for (int i = 0; i < 128; ++i)
        curve[size_t(i)] = 0.5f + 0.5f * std::tanh(float(i) / 40.0f) * 0.8f;
    for (const cv::Size& size : sizes) {
        const cv::Mat in16 = crop16("astronaut.png", size), before = crop16("coffee.png", size);
        cv::Mat inF(size, CV_32FC3);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < 3 * size.width; ++x)
                inF.ptr<float>(y)[x] = float(in16.ptr<ushort>(y)[x]) * (1.2f / 65535.0f) - 0.1f;
        for (const int depth : {CV_16U, CV_32F}) {
            d.add(CpuFinishing::simulateLightRoom(in16, 0.09f, -0.04f, 0.3f, 0.2f, 0.15f, 0.4f, -0.3f, 0.1f, 0.2f,
                                                  depth));
            d.add(CpuFinishing::dualTone(inF, 0.1f, 0.5f, 0.6f, 0.3f, 0.2f, 0.7f, depth));
            d.add(CpuFinishing::simpleGrain(in16, 2.0f, 0.5f, 0.5f, false, 1.0f, depth));
            d.add(CpuFinishing::simpleGrain(inF, 0.3f, 0.5f, 0.5f, true, 0.5f, depth));
        }
        const cv::Mat rgbF = BrevioCpu::toFloat(in16);
        d.add(BrevioCpu::finish(rgbF, in16, nullptr, s, 0.5f, before));
        d.add(BrevioCpu::finish(in16, in16, &suppression, s, 0.5f, before));
        const cv::Mat y = BrevioCpu::luma(rgbF);
        d.add(y);
        const cv::Mat y2 = mean3(y);
        d.add(BrevioCpu::rgbFromLuma(rgbF, y2, 1.1f, true));
        d.add(BrevioCpu::withLuma(y2, rgbF));
        // Three smoothed lumas at 8 bits as the bands.
        cv::Mat bands[3];
        cv::Mat smoothed = y;
        for (cv::Mat& band : bands) {
            smoothed = mean3(smoothed);
            band.create(size, CV_8U);
            for (int r = 0; r < size.height; ++r)
                for (int c = 0; c < size.width; ++c)
                    band.at<uchar>(r, c) = uchar(std::lround(std::clamp(smoothed.at<float>(r, c), 0.0f, 1.0f) * 255.0f));
        }
        d.add(BrevioCpu::detail(y, bands[0], bands[1], bands[2], s.detail));
        d.add(LLFCpu::procContrast(y, curve, 8, 3, 1.0f, 0.1f, 0.2f, -0.1f));
        d.add(SharpenCpu::deblur(y, 1.3f, 0.04f, 1.0f, 2));
    }
}

}

// The digest of this process's form, when the test below asks for it.
TEST(KernelFormsChild, PrintsTheDigestOfThisForm)
{
    if (!qEnvironmentVariableIsSet("VL_KERNEL_FORMS_CHILD"))
        GTEST_SKIP() << "run by KernelForms.EveryFormGivesTheSameBits";
    Digest d;
    digestAll(d);
    std::printf("kernel form: %d lanes, digest %016llx\n", lanesHere(), static_cast<unsigned long long>(d.value()));
}

TEST(KernelForms, EveryFormGivesTheSameBits)
{
    if (qEnvironmentVariableIsSet("VL_KERNEL_FORMS_CHILD"))
        GTEST_SKIP();
    // The widest form, then without AVX-512, then without AVX.
    const QString settings[] = {QString(), QStringLiteral("AVX512-SKX"), QStringLiteral("AVX512-SKX,AVX2,FMA3,AVX")};
    QVector<int> lanes;
    QStringList digests;
    for (const QString& disabled : settings) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VL_KERNEL_FORMS_CHILD"), QStringLiteral("1"));
        if (disabled.isEmpty())
            env.remove(QStringLiteral("OPENCV_CPU_DISABLE"));
        else
            env.insert(QStringLiteral("OPENCV_CPU_DISABLE"), disabled);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=KernelFormsChild.PrintsTheDigestOfThisForm")});
        ASSERT_TRUE(child.waitForFinished(300000)) << "OPENCV_CPU_DISABLE=" << disabled.toStdString();
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("kernel form: (\\d+) lanes, digest ([0-9a-f]{16})")).match(out);
        ASSERT_TRUE(m.hasMatch()) << out.toStdString();
        std::printf("OPENCV_CPU_DISABLE=%-26s %s\n", qPrintable(disabled), qPrintable(m.captured(0)));
        lanes.append(m.captured(1).toInt());
        digests.append(m.captured(2));
    }
    // Each setting reaches the detection: the forms narrow as the sets go.
    EXPECT_EQ(lanes[0], lanesHere());
    EXPECT_EQ(lanes[1], cv::checkHardwareSupport(CV_CPU_AVX2) ? 8 : 4);
    EXPECT_EQ(lanes[2], 4);
    EXPECT_EQ(digests[1], digests[0]) << "eight lanes against the widest form";
    EXPECT_EQ(digests[2], digests[0]) << "four lanes against the widest form";
}

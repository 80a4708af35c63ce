#pragma once
// Small helpers shared by the GPU test programs.
#include "corvaneresources.h"
#include "glcache.h"
#include "glfixture.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtGlobal>
#include <opencv2/core.hpp>

namespace gputest {

// A GL test with the library's shaders registered and the GPU cache and pool
// at their load-time limits, emptied before and after each test.
class CacheResetTest : public vltest::GlTest
{
protected:
    void SetUp() override
    {
        vltest::GlTest::SetUp();
        CorvaneResources::registerAll();
        reset();
    }
    void TearDown() override { reset(); }
    static void reset()
    {
        GLCache::setMax(16, 32, 1536000);
        GLCache::clearAll();
    }
};

// Collects Qt messages while alive (and still lets nothing through to stderr).
class MessageLog
{
public:
    MessageLog()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageLog::handler);
    }
    ~MessageLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    int count(const QString& text) const
    {
        int n = 0;
        for (const QString& l : lines)
            n += l.contains(text) ? 1 : 0;
        return n;
    }
    QStringList lines;

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg)
    {
        if (s_current)
            s_current->lines << msg;
    }
    static inline MessageLog* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
};

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

// Largest absolute difference over all channels of two same-shaped matrices.
inline double maxAbsDiff(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return 1e30;
    if (a.channels() <= 4)
        return cv::norm(a, b, cv::NORM_INF);
    return cv::norm(a.reshape(1), b.reshape(1), cv::NORM_INF);
}

inline cv::Mat randomMat(int rows, int cols, int type, uint64 seed = 1234)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(seed);
    const int depth = CV_MAT_DEPTH(type);
    if (depth == CV_8U)
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    else if (depth == CV_16U)
        rng.fill(m, cv::RNG::UNIFORM, 0, 65536);
    else
        rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
    return m;
}

// A 16-bit three-channel image whose values follow the pixel position, so a
// tile written to the wrong place shows; cheap to make at full size.
inline cv::Mat positionCoded16UC3(int rows, int cols)
{
    cv::Mat out(rows, cols, CV_16UC3);
    for (int y = 0; y < rows; ++y) {
        ushort* p = out.ptr<ushort>(y);
        for (int x = 0; x < cols; ++x, p += 3) {
            const uint v = uint(x) * 7u + uint(y) * 131u;
            p[0] = ushort(v);
            p[1] = ushort(v + 4099u);
            p[2] = ushort(v + 8198u);
        }
    }
    return out;
}

}

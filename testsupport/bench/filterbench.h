#pragma once
// What the filter host's benchmarks share (header only: the programs that
// include it link the filter host): the photograph in the working space, a
// filter of the tests' module set up to run, and the two colour conversions a
// filter run must do as their peers do them.
#include "corvane/corvaneresources.h"
#include "Halvetor/halvetor.h"
#include "Halvetor/hostplatform/dlplatformdata.h"
#include "corvane/imageio/colormanagementsystem.h"
#include "corvane/imageio/workspace.h"
#include "Halvetor/pspluginfo.h"
#include "core/testimages.h"
#include <lcms2.h>
#include <chrono>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace vlbench {

inline double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The working space set to ProPhoto and a 6000x4000 16-bit RGB photograph.
inline cv::Mat filterPhoto()
{
    CorvaneResources::registerAll();
    Workspace::setWorkingColorProfile(":/corvane/imageio/iccs/ProPhoto.icc");
    cv::Mat photo = vltest::loadPhoto("astronaut.png", 3);
    cv::resize(photo, photo, cv::Size(6000, 4000), 0, 0, cv::INTER_LINEAR);
    photo.convertTo(photo, CV_16U, 257);
    return photo;
}

// Registers an entry routine of the tests' filter module (at modulePath) as a
// 16-bit RGB filter of that name and makes it the host's filter.
inline void useTestFilter(Halvetor& host, const char* entryRoutine, const char* name, const char* modulePath)
{
    PSPluginInfo filter;
    filter.entryRoutineName = entryRoutine;
    filter.name = name;
    filter.category = "Velmora Labs";
    filter.imageModeMask = 0x1000;
    filter.filePath = modulePath;
    filter.platformData = std::make_shared<DlPlatformData>();
    psPluginList().append(filter);
    host.setVendor("Velmora Labs");
    host.setPlugin(name);
}

// Little CMS's cmsDoTransform from the working space to the host's 16-bit
// sRGB and back, over rows in parallel as the host does them.
class HostConversions
{
public:
    HostConversions()
    {
        const cmsUInt32Number flags = ColorManagementSystem::transformFlags(TYPE_RGB_16, TYPE_RGB_16);
        m_working = cmsOpenProfileFromMem(Workspace::m_workingICCData.constData(),
                                          cmsUInt32Number(Workspace::m_workingICCData.size()));
        m_srgb = cmsCreate_sRGBProfile();
        m_to = cmsCreateTransform(m_working, TYPE_RGB_16, m_srgb, TYPE_RGB_16, INTENT_ABSOLUTE_COLORIMETRIC, flags);
        m_back = cmsCreateTransform(m_srgb, TYPE_RGB_16, m_working, TYPE_RGB_16, INTENT_ABSOLUTE_COLORIMETRIC, flags);
    }
    ~HostConversions()
    {
        cmsDeleteTransform(m_to);
        cmsDeleteTransform(m_back);
        cmsCloseProfile(m_working);
        cmsCloseProfile(m_srgb);
    }
    HostConversions(const HostConversions&) = delete;
    HostConversions& operator=(const HostConversions&) = delete;

    // The 16-bit RGB photograph to sRGB (into host16) and back (into out),
    // both of its size and type.
    void run(const cv::Mat& photo, cv::Mat& host16, cv::Mat& out) const
    {
        transformRows(m_to, photo, host16);
        transformRows(m_back, host16, out);
    }

private:
    static void transformRows(cmsHTRANSFORM t, const cv::Mat& from, cv::Mat& into)
    {
        cv::parallel_for_(cv::Range(0, from.rows), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y)
                cmsDoTransform(t, from.ptr(y), into.ptr(y), cmsUInt32Number(from.cols));
        });
    }

    cmsHPROFILE m_working = nullptr, m_srgb = nullptr;
    cmsHTRANSFORM m_to = nullptr, m_back = nullptr;
};

// A host set up to run one filter of the tests' module on the photograph,
// beside its peer's conversions and their buffers.
struct FilterRun
{
    FilterRun(const char* entryRoutine, const char* name, const char* modulePath)
        : photo(filterPhoto()), input(photo), host16(photo.size(), CV_16UC3), out(photo.size(), CV_16UC3)
    {
        useTestFilter(host, entryRoutine, name, modulePath);
        host.setInput(input);
    }
    void runPeerConversions() { peer.run(photo, host16, out); }

    cv::Mat photo;
    TSMat input;
    Halvetor host;
    HostConversions peer;
    cv::Mat host16, out;
};

}

#pragma once
#include "filterrun.h"
#include "pirecords.h"
#include "pssuites.h"
#include <QImage>
#include <QString>
#include <map>
#include <memory>
#include <string>

class QProgressDialog;

// The pixel block of one filter run: interleaved samples owned by the caller.
struct PSPIImageData
{
    void* data = nullptr;
    int32_t imageType = 0; // 0 RGB 8-bit, 1 RGB 16-bit, 2 grey 8-bit, 3 grey 16-bit
    int32_t rowBytes = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Which rectangle of the FilterRecord.
enum class FilterArea { In, Out, Mask };
// The rectangle the filter asks for: the 32-bit one when the filter uses 32-bit
// coordinates and set it (any value non-zero), else the 16-bit one.
PIVRect effectiveRect(const FilterRecord* record, FilterArea area);
inline bool isEmptyRect(const PIVRect& r)
{
    return r.bottom <= r.top || r.right <= r.left;
}

// The host side of one filter run: fills the FilterRecord, serves the
// filter's advanceState requests by moving pixels between the block and the
// filter's buffers, serves its host procedures and suites, and copies the
// processed image back. One handler, the active one, exists while a filter
// runs; every host procedure a filter calls reaches the run through it, as
// the registered FilterRun.
// Thread rule: the thread of the run (the GUI thread) only.
class PSPIProxyHandler : public FilterRun
{
public:
    // Filter buffers (inData, outData) larger than this are refused with -108.
    static constexpr int64_t kMaxFilterBufferBytes = int64_t(1) << 30;

    PSPIProxyHandler();
    virtual ~PSPIProxyHandler();
    PSPIProxyHandler(const PSPIProxyHandler&) = delete;
    PSPIProxyHandler& operator=(const PSPIProxyHandler&) = delete;

    static PSPIProxyHandler* active();

    // Raises PIError (-108) when memory for the saved image or the error text is missing.
    virtual bool setupFilterRecord(FilterRecord* record, PSPIImageData* block, void* window);
    PIOSErr displayPixels(const PSPixelMap* source, const PIVRect* srcRect, int32_t dstRow, int32_t dstCol,
                          void* platformContext) override;
    virtual void cleanUpFilterRecord(FilterRecord* record);
    PIOSErr colorServices(ColorServicesInfo* info) override;
    void progress(int32_t done, int32_t total) override;
    const void* acquirePISuiteForName(const char* name, int32_t version) override;
    virtual void initializeFilterRecord();
    virtual void setUpCallbacks();
    virtual double currentTime();
    virtual void runEventLoop(double seconds);

    PIOSErr advanceState() override;
    void setUpSizes();
    bool transferProcessedImage(PSPIImageData* block);
    bool setPixelMemoryForChannel(int16_t channelType, const PIVRect& rect,
                                  const PixelMemoryDesc* destination) override;
    bool convertColor(ColorServicesInfo* info);
    void releasePISuiteWithName(const char* name, int32_t version) override;
    // An interleaved copy of a planar RGB pixel map (free it with std::free), or null.
    uint8_t* createDePlanedImageIfNecessary(int32_t* rowLength, const PSPixelMap* source, const PIVRect* rect);
    static QString stringFromPascal(const uint8_t* text);

    // The buffer suite handed out by name.
    PIPtr bufferNew(uint32_t* requestedSize, uint32_t minimumSize) override;
    void bufferDispose(PIPtr* buffer) override;
    uint32_t bufferGetSize(PIPtr buffer) override;
    uint32_t bufferGetSpace() override;

    bool abortRequested() const override;
    PSSuites& suites() { return m_suites; }
    const FilterRecord* filterRecord() const override { return m_filterRecord; }
    const HandleProcs& handleProcs() const override { return m_suites.handleProcs; }
    const PSBufferSuite1& bufferSuite() const { return m_bufferSuite; }
    size_t acquiredSuiteCount() const { return m_acquiredSuites.size(); }
    // What the run has moved between the image and the filter's buffers.
    uint64_t bytesMoved() const { return m_bytesMoved; }
    // The last preview a filter drew.
    const QImage& lastPreview() const { return m_lastPreview; }

protected:
    FilterRecord* m_filterRecord = nullptr;
    PSPIImageData* m_imageData = nullptr;

private:
    void storeLastOutArea();
    void clearFilterBuffers();
    PIOSErr serveInArea(int64_t rate, int channels, int channelSize);
    PIOSErr serveOutArea(int channelSize, int channels);

    PSBufferSuite1 m_bufferSuite;
    int64_t m_bufferSpace = 0;
    std::map<std::string, std::unique_ptr<MyPSSuites>> m_acquiredSuites;
    bool m_abort = false;
    uint8_t* m_savedOutData = nullptr;
    PIVRect m_lastOutRect = {0, 0, 0, 0};
    int32_t m_lastOutLoPlane = 0;
    int32_t m_lastOutHiPlane = 0;
    int64_t m_lastOutRowBytes = 0;
    std::unique_ptr<QProgressDialog> m_progressDialog;
    PSSuites m_suites;
    uint64_t m_bytesMoved = 0;
    QImage m_lastPreview;
};

// A 16-bit answer raised inside a run (caught by the run driver).
struct PIError
{
    int16_t code;
};

// Creates the active handler (replacing one left over), registered as the
// FilterRun, and disposes it.
void InitializeProxyHandler();
void DisposeProxyHandler();
// The handler of this platform, made by the platform layer (hostplatform/).
std::unique_ptr<PSPIProxyHandler> createPlatformProxyHandler();

// Sizes of the image modes; other modes are reported and get 1 and 3.
int channelSizeForImageMode(int mode);
int numOfChannelsForImageMode(int mode);
// Bytes of one buffer row: columns × planes × channel size, rounded up to 4.
int64_t rowLength(int32_t loPlane, int32_t hiPlane, int64_t columns, int channelSize);

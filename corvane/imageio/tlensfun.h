#pragma once
#include "corvane_global.h"
#include "imageio/lensgrid.h"
#include "tsmat.h"
#include <QtCore/QPair>
#include <QtCore/QStringList>
#include <lensfun.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Exiv2 {
class ExifData;
}

// What setup() read from the photograph's Exif and maker-note data.
struct CORVANE_EXPORT ExifBaseInfo
{
    std::string cameraMake;
    std::string cameraModel;
    std::string lensMake;
    std::string lensModel;
    // The lens as the camera maker's note names it, printed by Exiv2.
    std::string makerNoteLens;
    float focalLength = 0.0f;
    float fNumber = 0.0f;
};

// The options the automatic correction hands to lensfun's modifier.
struct CORVANE_EXPORT LensOpt
{
    int modifyFlags = 0;
    bool reverse = false;
    std::string cameraMaker;
    std::string cameraModel;
    std::string lensModel;
    // 0 lets lensfun pick the scale that leaves no empty border.
    float scale = 0.0f;
    float cropFactor = 0.0f;
    float focalLength = 0.0f;
    float aperture = 0.0f;
    float distance = 1.0f;
    // Points into the shared database, which lives while any TLensfun does.
    const lfLens* lens = nullptr;
    lfLensType type = LF_RECTILINEAR;

    // The same arguments for a lens grid of the modifier made from them.
    LensGrid::Setup gridSetup() const;
};

// Matches a camera-raw photograph's body and lens in the lensfun database and
// corrects distortion, transverse chromatic aberration and vignetting, either
// for the matched lens or for a lens made from five slider values.
//
// Thread rule: one instance may be used from any thread, one call at a time
// per instance (setup and proc lock it). The lensfun database is shared by
// every instance in the process and is only touched under one process-wide
// lock: lensfun's searches write scores into it and its name lookups use a
// static buffer.
class CORVANE_EXPORT TLensfun
{
public:
    TLensfun();
    // The copy has its own lock and result lists and counts as an instance of
    // its own, so the database outlives it too.
    TLensfun(const TLensfun& other);
    TLensfun& operator=(const TLensfun&) = delete;
    ~TLensfun();

    // Matches the camera and lens of the image's "metaData": 0 when both were
    // found, 1 otherwise (no metadata, no database, no camera or no lens).
    int setup(const TSMat& image);
    // "maker / model" of each camera and lens the last setup found.
    QStringList cameraList() const;
    // The argument is ignored: there is one lens list per setup.
    QStringList lensList(const QString& camera = QString()) const;
    // The options the last successful setup left for the automatic correction.
    LensOpt lensOpt() const;
    // What the last setup read from the image (maker-note lens name included).
    ExifBaseInfo exifInfo() const;

    // Corrects a 16-bit image: autoMode with the matched lens (3 channels),
    // otherwise from the five values (3 or 4 channels; alpha follows green).
    // A camera-raw image is first cut to its Exif crop size when that trims
    // less than 1 % off each side. The result has a new uid, scale 1, the
    // input's name and properties and no raw flag.
    TSMat proc(const TSMat& image, bool autoMode, float distortion = 0.0f, float caR = 0.0f,
               float caB = 0.0f, float vignettingA = 0.0f, float vignettingM = 0.0f);

    // Live instances and whether the shared database exists (for diagnostics).
    static int instanceCount();
    static bool hasDatabase();

private:
    static void loadLensDatabase();
    void setupExifBaseInfo(const Exiv2::ExifData& exif);
    std::string selectMakerNoteKey(const Exiv2::ExifData& exif) const;
    int findCameras();
    int findLenses(const Exiv2::ExifData& exif);
    void setCameraList();
    void setLensList();
    void setLensOpt(int flags, bool reverse, const std::string& cameraMaker, const std::string& cameraModel,
                    const std::string& lensModel, float scale, float cropFactor, float focalLength,
                    float aperture, float distance, const lfLens* lens, lfLensType type);
    QPair<int, int> cropSpecialRawImage(const TSMat& image) const;
    // The corrected image, or an empty one when there was nothing to do or
    // lensfun failed.
    cv::Mat procAuto(const cv::Mat& image);
    cv::Mat procManual(const cv::Mat& image, float distortion, float caR, float caB, float vignettingA,
                       float vignettingM);
    // lensfun's vignetting gain of every pixel (empty: none) for the settings
    // the key names, computed when the key differs from the last call's.
    cv::Mat cachedGain(const std::string& key, const lfModifier& modifier, cv::Size size);
    static void replaceString(std::string& text, const std::string& from, const std::string& to);
    static bool checkExistingTag(const Exiv2::ExifData& exif, const std::string& key);
    static int getIntTagValue(const Exiv2::ExifData& exif, const std::string& key);

    static lfDatabase* s_ldb_p;
    static int m_db_error;
    static int s_count;

    std::vector<const lfCamera*> m_cameras;
    const lfCamera* m_camera = nullptr;
    std::vector<const lfLens*> m_lenses;
    const lfLens* m_lens = nullptr;
    std::string m_makeKey;
    std::string m_modelKey;
    std::string m_lensMakeKey;
    std::string m_lensModelKey;
    std::string m_focalLengthKey;
    std::string m_fNumberKey;
    ExifBaseInfo m_exifInfo;
    QStringList m_cameraList;
    QStringList m_lensList;
    LensOpt m_options;
    // The vignetting gains of the last call (two bytes a pixel) and what they
    // were computed for: a call with the same lens, vignetting values and image
    // size reuses them.
    std::string m_gainKey;
    cv::Mat m_gain;
    std::unique_ptr<std::mutex> m_mutex;
};

// Fills rows of the coordinate maps the correction remaps with, one CV_32FC2
// map of image size per channel: lensfun's subpixel source coordinates of red,
// green and blue, and with a fourth map (alpha) green's again. A row lensfun
// leaves unchanged gets the identity. Each body writes only its own rows; the
// modifier is shared read-only.
class CORVANE_EXPORT ParellelAutoCombinedCorrectionRemap3Chs : public cv::ParallelLoopBody
{
public:
    ParellelAutoCombinedCorrectionRemap3Chs(std::vector<cv::Mat>& maps, const lfModifier& modifier);
    void operator()(const cv::Range& rows) const override;

protected:
    std::vector<cv::Mat>& m_maps;
    const lfModifier& m_modifier;
};

class CORVANE_EXPORT ParellelAutoCombinedCorrectionRemap4Chs : public ParellelAutoCombinedCorrectionRemap3Chs
{
public:
    using ParellelAutoCombinedCorrectionRemap3Chs::ParellelAutoCombinedCorrectionRemap3Chs;
};

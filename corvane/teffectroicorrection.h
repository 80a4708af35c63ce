#pragma once
#include "corvane_global.h"
#include "tsmat.h"
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <memory>
#include <opencv2/core.hpp>

class TLensfun;

// The correction stage the region workers run on their whole input before any
// effect stage: the lens step (automatic for a matched camera-raw photograph,
// else from the lens sliders), then the perspective step. The result is kept in
// the RAM cache under "_RCORR_<worker uid>", stamped with a key made of the
// input's uid and the eight correction parameters, so the stage runs again only
// when one of them changes. One instance per worker, owned by it.
// Threads: the processing thread of its worker (the lens corrector locks itself).
class CORVANE_EXPORT TEffectROICorrection
{
public:
    // ownerClass names the worker class in the log lines of the raw step.
    TEffectROICorrection(const QString& ownerClass, uint workerUid);
    ~TEffectROICorrection();
    TEffectROICorrection(const TEffectROICorrection&) = delete;
    TEffectROICorrection& operator=(const TEffectROICorrection&) = delete;

    // The eight parameters the stage reads, in the order of its key.
    static const QStringList& parameterKeys();
    // The key of a corrected image: the parameters above hashed onto the input's uid.
    static uint stageUid(const TSMat& input, const QVariantMap& params);

    // The whole stage with its cache entry. An empty input comes back unchanged.
    TSMat preProcess(const TSMat& input, const QVariantMap& params);
    const QString& cacheKey() const { return m_cacheKey; }

    // The lens step of a camera-raw image: automatic correction when the
    // parameter "autoCorrection" is on and camera and lens are matched, else the
    // sliders. Always cut to the raw crop; the result keeps name and properties
    // and loses the raw flag.
    TSMat rawProcessing(const TSMat& input, const QVariantMap& params);
    // The lens step of any other image: the sliders, or the input itself when
    // all of them are (nearly) zero.
    TSMat nonRawProcessing(const TSMat& input, const QVariantMap& params) const;
    // Keystone correction from "pvertical" and "phorizontal"; the input itself
    // when both are (nearly) zero. Keeps the input's name and properties.
    static TSMat perspectiveDistort(const TSMat& input, const QVariantMap& params);
    // Moves two corners of the quadrilateral src (top-left, top-right,
    // bottom-right, bottom-left) outward into dst: mode 0 widens the top edge
    // for x > 0 and the bottom edge otherwise, mode 1 the left edge for x > 0
    // and the right edge otherwise, each end by |x| times the edge's length.
    static void getNewPointsPerspective(const cv::Point2f* src, cv::Point2f* dst, float x, int mode);
    // Matches camera and lens of a raw image; true when both were found.
    bool updateLens(const TSMat& image);

    QStringList cameraList() const { return m_cameraList; }
    QStringList lensList() const { return m_lensList; }

private:
    void setCameraList(const QStringList& list);
    void setLensList(const QStringList& list);

    QString m_ownerClass;
    QStringList m_cameraList;
    QStringList m_lensList;
    std::unique_ptr<TLensfun> m_lensfun;
    QString m_cacheKey;
};

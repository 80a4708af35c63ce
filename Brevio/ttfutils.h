#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <opencv2/core.hpp>
#include <opencv2/dnn/version.hpp>
#include <memory>
#include <string>

namespace cv {
namespace dnn {
CV__DNN_INLINE_NS_BEGIN
class Net;
CV__DNN_INLINE_NS_END
}
}

// Runs one neural network: opens a password-protected model archive, loads
// the frozen TensorFlow graph inside it and runs it on images. The graph is
// imported and run by OpenCV's dnn module, which plays the part of graph and
// session; tensors are 4-D float blobs. The graph's contract is TensorFlow's
// NHWC with the channels reversed against the image (tensor channel 0 is the
// image's third channel); dnn works in NCHW, so plane 0 of a blob is the
// image's third channel.
// Threads: one runner is used by one thread at a time (the processing thread);
// dnn computes on OpenCV's pool inside proc.
class TtfUtils
{
public:
    TtfUtils();
    ~TtfUtils();
    TtfUtils(const TtfUtils&) = delete;
    TtfUtils& operator=(const TtfUtils&) = delete;

    // Unloads the runner. Its network is kept aside for a later set-up from
    // the same archive (by this or another runner; the last two are kept).
    void clear();
    // Loads the model archive at path (suffix ".tz", any case); true when the
    // runner is loaded afterwards. Every failure is a warning and leaves the
    // runner unloaded, so a later call may try again. A network this process
    // already made from an archive of the same bytes is taken up again
    // (see clear) instead of being read, parsed and made anew.
    bool setup(const QString& path);
    // The network of a frozen graph's bytes, every layer made, and the name
    // of the layer whose output is its result; null (with a warning) when the
    // graph cannot be run.
    static std::unique_ptr<cv::dnn::Net> readGraph(const QByteArray& graph, std::string& output);
    bool isLoaded() const { return bool(m_session); }
    void setRange(float low, float high);

    // The network's output for a three-channel 8-bit, 16-bit or float image,
    // as a CV_16UC3 image of the output's size; empty when the run fails.
    cv::Mat proc(const cv::Mat& image);

    // A [1, 3, rows, cols] CV_32F blob of a three-channel 8-bit or float image:
    // plane 2 - c holds channel c x scale + offset (8-bit values first divided
    // by 255). Other types give an empty blob and a debug message.
    static cv::Mat mat2tensor(const cv::Mat& image, float scale, float offset, int type = CV_32F);
    // The CV_16UC3 image of a [1, 3, rows, cols] blob: channel c is
    // (plane 2 - c + offset) x scale x 65535, clamped to 0..65535 and truncated;
    // NaN becomes 0. A blob of another shape gives an empty image.
    static cv::Mat tensor2mat(const cv::Mat& tensor, float scale, float offset);

    // Largest model entry read from an archive.
    static const qint64 MAX_MODEL_BYTES = 512ll * 1024 * 1024;

private:
    // Graph and session in one: the imported network, null while unloaded.
    std::unique_ptr<cv::dnn::Net> m_session;
    // The archive the network came from, recognised by its size and the
    // SHA-256 of its bytes; no copy of them is kept.
    qint64 m_archiveSize = 0;
    QByteArray m_archiveDigest;
    // The layer whose output is the network's result.
    std::string m_outputName;
    float m_range[2] = {0.f, 0.f};
};

#include "ttfutils.h"
#include "tzarchive.h"
#include <QtCore/QCryptographicHash>
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <list>
#include <mutex>

namespace {
const char* INPUT_NAME = "netInput";
const char* OUTPUT_NAME = "netOutput";

QString exceptionText(const cv::Exception& e)
{
    return QString::fromStdString(e.err.empty() ? std::string(e.what()) : e.err);
}

// Networks made from model archives, kept for the next set-up from an archive
// of the same bytes: switching back to a model then costs reading its file
// instead of decrypting, parsing and making every layer again. An archive is
// recognised by its size and the SHA-256 of its bytes. A runner takes its
// network out and puts it back when it lets it go, so no two runners ever
// share one (a network computes in buffers of its own).
class NetworkStore
{
public:
    static NetworkStore& instance()
    {
        // Never destroyed: runners may let their networks go while the process ends.
        static NetworkStore* store = new NetworkStore;
        return *store;
    }

    bool take(qint64 size, const QByteArray& digest, std::unique_ptr<cv::dnn::Net>& net, std::string& output)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (it->size != size || it->digest != digest)
                continue;
            net = std::move(it->net);
            output = std::move(it->output);
            m_kept.erase(it);
            return true;
        }
        return false;
    }

    void put(qint64 size, const QByteArray& digest, std::unique_ptr<cv::dnn::Net> net, const std::string& output)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_kept.push_front(Kept{size, digest, std::move(net), output});
        while (m_kept.size() > kKept)
            m_kept.pop_back();
    }

private:
    struct Kept
    {
        qint64 size;
        QByteArray digest;
        std::unique_ptr<cv::dnn::Net> net;
        std::string output;
    };
    static constexpr size_t kKept = 2;
    std::mutex m_lock;
    std::list<Kept> m_kept;
};
}

namespace {
// The blob of a three-channel 8-bit, 16-bit or float image: plane 2 - c holds
// channel c / full scale x scale + offset. One pass over rows on OpenCV's
// pool, written straight into the blob: the network's own layers run in
// parallel, so a conversion on the calling thread would cost as much as they do.
template <typename T>
void fillBlob(const cv::Mat& image, double fullScale, float scale, float offset, cv::Mat& blob)
{
    // In double, so full scale maps to exactly 1 and the offset adds exactly.
    const double k = double(scale) / fullScale;
    const double shift = offset;
    const int cols = image.cols;
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const T* src = image.ptr<T>(y);
            float* planes[3] = {blob.ptr<float>(0, 2, y), blob.ptr<float>(0, 1, y), blob.ptr<float>(0, 0, y)};
            for (int x = 0; x < cols; ++x)
                for (int c = 0; c < 3; ++c)
                    planes[c][x] = float(double(src[3 * x + c]) * k + shift);
        }
    });
}

cv::Mat imageToBlob(const cv::Mat& image, float scale, float offset)
{
    const int shape[4] = {1, 3, image.rows, image.cols};
    cv::Mat blob(4, shape, CV_32F);
    switch (image.depth()) {
    case CV_8U:
        fillBlob<uchar>(image, 255.0, scale, offset, blob);
        break;
    case CV_16U:
        fillBlob<ushort>(image, 65535.0, scale, offset, blob);
        break;
    default:
        fillBlob<float>(image, 1.0, scale, offset, blob);
        break;
    }
    return blob;
}
} // namespace

TtfUtils::TtfUtils() = default;

TtfUtils::~TtfUtils()
{
    clear();
}

void TtfUtils::clear()
{
    if (m_session)
        NetworkStore::instance().put(m_archiveSize, m_archiveDigest, std::move(m_session), m_outputName);
    m_session.reset();
    m_archiveSize = 0;
    m_archiveDigest.clear();
    m_outputName.clear();
}

void TtfUtils::setRange(float low, float high)
{
    m_range[0] = low;
    m_range[1] = high;
}

bool TtfUtils::setup(const QString& path)
{
    clear();
    if (!path.right(3).toLower().endsWith(QLatin1String(".tz"))) {
        qWarning() << "[Error] tensorflow model file is wrong. It is not zipped file. -" << path;
        return false;
    }
    // The archive's bytes tell whether a network made before may be taken up
    // again; an unreadable or oversized file is left to the reader to report.
    QByteArray archive;
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.size() <= MAX_MODEL_BYTES)
            archive = file.readAll();
    }
    const QByteArray digest =
        archive.isEmpty() ? QByteArray() : QCryptographicHash::hash(archive, QCryptographicHash::Sha256);
    if (!archive.isEmpty() && NetworkStore::instance().take(archive.size(), digest, m_session, m_outputName)) {
        m_archiveSize = archive.size();
        m_archiveDigest = digest;
        return true;
    }
    // The entry is read whole and checked (size cap, inflated size, CRC), so
    // a wrong password fails even when its check byte happens to match. The
    // bytes read above are walked in memory; a file that gave none is left to
    // the file reader, which tells why.
    const TzArchive::ReadResult entry
        = archive.isEmpty() ? TzArchive::readFirstEntry(path, TzArchive::modelPassword(), MAX_MODEL_BYTES)
                            : TzArchive::readFirstEntry(archive, TzArchive::modelPassword(), MAX_MODEL_BYTES);
    switch (entry.step) {
    case TzArchive::Done:
        break;
    case TzArchive::OpenArchive:
        qWarning() << "[Error] Tensorflow model zipped file can not be open:" << path;
        return false;
    case TzArchive::FirstEntry:
        qWarning() << "[Error] zipfile in unzGoToFirstFile:" << entry.code;
        return false;
    case TzArchive::EntryInfo:
        qWarning() << "[Error] zipfile in unzGetCurrentFileInfo:" << entry.code;
        return false;
    case TzArchive::OpenEntry:
        qWarning() << "[Error] zipfile in unzOpenCurrentFilePassword:" << entry.code << entry.reason;
        return false;
    case TzArchive::ReadEntry:
        qWarning() << "[Error] unzReadCurrentFile readsize:" << entry.code << entry.reason;
        return false;
    }

    std::string output;
    std::unique_ptr<cv::dnn::Net> net = readGraph(entry.data, output);
    if (!net)
        return false;
    m_session = std::move(net);
    m_archiveSize = archive.size();
    m_archiveDigest = digest;
    m_outputName = output;
    return true;
}

std::unique_ptr<cv::dnn::Net> TtfUtils::readGraph(const QByteArray& graph, std::string& output)
{
    auto net = std::make_unique<cv::dnn::Net>();
    try {
        *net = cv::dnn::readNetFromTensorflow(graph.constData(), size_t(graph.size()));
    } catch (const cv::Exception& e) {
        qWarning() << "[Error] graph_def.ParseFromArray" << exceptionText(e);
        return nullptr;
    } catch (const std::exception& e) {
        // The importer's protobuf reports a damaged graph with its own
        // exception (a failed CHECK), which must not end the program.
        qWarning() << "[Error] graph_def.ParseFromArray" << e.what();
        return nullptr;
    }
    if (net->empty()) {
        qWarning() << "[Error] graph_def.ParseFromArray";
        return nullptr;
    }
    // The importer accepts operations it has no layer for and fails only when
    // the layer is made; making every layer now refuses such a graph here.
    try {
        for (const auto& name : net->getLayerNames())
            net->getLayer(name);
    } catch (const cv::Exception& e) {
        qWarning() << "ERROR!!!! create session failed: " << exceptionText(e) << "\n";
        return nullptr;
    } catch (const std::exception& e) {
        qWarning() << "ERROR!!!! create session failed: " << e.what() << "\n";
        return nullptr;
    }
    // The importer drops Identity nodes, so "netOutput" may not exist as a
    // layer; the one unconnected output is then the network's result.
    if (net->getLayerId(OUTPUT_NAME) >= 0) {
        output = OUTPUT_NAME;
    } else {
        const std::vector<std::string> outputs = net->getUnconnectedOutLayersNames();
        if (outputs.size() != 1) {
            qWarning() << "ERROR!!!! create session failed: " << "no layer" << OUTPUT_NAME << "and"
                       << int(outputs.size()) << "unconnected outputs" << "\n";
            return nullptr;
        }
        output = outputs.front();
    }
    // No graph TensorFlow writes has a node without a name; the engine, asked
    // for the output of "", would hand back whichever layer it made last.
    if (output.empty()) {
        qWarning() << "ERROR!!!! create session failed: " << "the result layer has no name" << "\n";
        return nullptr;
    }
    return net;
}

cv::Mat TtfUtils::proc(const cv::Mat& image)
{
    if (!m_session) {
        qWarning() << "ERROR!!! proc failed" << "no model loaded";
        return cv::Mat();
    }
    if (image.empty() || image.channels() != 3) {
        qWarning() << "ERROR!!! proc failed" << "the image needs three channels";
        return cv::Mat();
    }
    const int depth = image.depth();
    if (depth != CV_8U && depth != CV_16U && depth != CV_32F) {
        qWarning() << "ERROR!!! proc failed" << "the image needs 8-bit, 16-bit or float samples";
        return cv::Mat();
    }
    const bool signedRange = m_range[0] == -1.f && m_range[1] == 1.f;
    const float inScale = signedRange ? 2.f : 1.f;
    const float inOffset = signedRange ? -1.f : 0.f;
    const float outScale = signedRange ? 0.5f : 1.f;
    const float outOffset = signedRange ? 1.f : 0.f;
    cv::Mat result;
    try {
        // Straight from the image's own depth (8-bit / 255, 16-bit / 65535, float
        // as it is), without a float copy of the whole image first.
        m_session->setInput(imageToBlob(image, inScale, inOffset), INPUT_NAME);
        result = m_session->forward(m_outputName);
    } catch (const cv::Exception& e) {
        qWarning() << "ERROR!!! proc failed" << exceptionText(e);
        return cv::Mat();
    }
    cv::Mat out = tensor2mat(result, outScale, outOffset);
    if (out.empty())
        qWarning() << "ERROR!!! proc failed" << "the output is not one three-channel image";
    return out;
}


cv::Mat TtfUtils::mat2tensor(const cv::Mat& image, float scale, float offset, int type)
{
    const int depth = image.depth();
    if (type != CV_32F || image.channels() != 3 || (depth != CV_8U && depth != CV_32F)) {
        qDebug() << "ERROR!!!! - need to add the type support";
        return cv::Mat();
    }
    return imageToBlob(image, scale, offset);
}

cv::Mat TtfUtils::tensor2mat(const cv::Mat& tensor, float scale, float offset)
{
    if (tensor.dims != 4 || tensor.depth() != CV_32F || tensor.size[0] < 1 || tensor.size[1] != 3)
        return cv::Mat();
    const int rows = tensor.size[2];
    const int cols = tensor.size[3];
    cv::Mat out(rows, cols, CV_16UC3);
    const float k = scale * 65535.f;
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const float* planes[3] = {tensor.ptr<float>(0, 2, y), tensor.ptr<float>(0, 1, y),
                                      tensor.ptr<float>(0, 0, y)};
            ushort* dst = out.ptr<ushort>(y);
            for (int x = 0; x < cols; ++x)
                for (int c = 0; c < 3; ++c) {
                    const float v = (planes[c][x] + offset) * k;
                    // Written so that NaN fails the first test and becomes 0.
                    dst[3 * x + c] = !(v > 0.f) ? 0 : v >= 65535.f ? 65535 : ushort(v);
                }
        }
    });
    return out;
}

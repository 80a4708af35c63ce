/*
 * Runs denoising networks on the GPU and converts their weights from text. inference picks a
 * weight file and a network by type. The denoise_ methods differ in plan and Frame and share
 * runDenoiser, which takes the channels to half-size Haar bands, runs the network on them,
 * combines its output with those bands and transforms back. skellan_32L16R follows its own path
 * through YUV and two inverse transforms, giving an image four times as wide and high. Both get
 * their weights as one texture from loadMatrix, which reads the binary layout that CNN_txt2bin
 * writes.
 */
#include "nn/tgldenoisenet.h"
#include "corvane/corvane.h"
#include "corvane/debugoutput.h"
#include "corvane/glcache.h"
#include "corvane/glimfilters/glops.h"
#include "corvane/glprog.h"
#include "corvane/imageio/tatomicfile.h"
#include "nn/denoiseplan_p.h"
#include "nn/tdwt2d.h"
#include "nn/tglweights.h"
#include "corvane/tsmat.h"
#include "corvane/tuid.h"
#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QtEndian>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Four little-endian 32-bit integers: rows, columns, type code and a last one that loadMatrix does
// not check.
constexpr int kMatrixHeader = 16;
// Four 32-bit floats, so 16 bytes a texel; the size sums in loadMatrix rely on that.
constexpr int kTexelType = CV_32FC4; // type code 29

}

// How a denoiser's bands are made and turned back into colour.
struct TGLDenoiseNet::Frame
{
    // 2x - 1 going in and 0.5x + 0.5 coming out: 0.25 becomes -0.5 and returns as 0.25.
    bool mapped;       // the channels of a -1..1 copy (RGBA16F), the result mapped back
    // Data in -1..1 need a float format here, as GL_R16 holds only 0..1.
    uint copyFormat;   // the grey copy of each channel
    bool oneToOne;     // the transforms' value range
    bool add;          // input bands plus (minus) the network output
    // Applied on the way in and again on the way out, so the result keeps the input's channel
    // order.
    bool reversed;     // the channels fed 2, 1, 0
    bool development;  // reports and debug images
};

TGLDenoiseNet::TGLDenoiseNet() = default;

TGLDenoiseNet::TGLDenoiseNet(const TGLDenoiseNet&) = default;

TGLDenoiseNet::TGLDenoiseNet(TGLDenoiseNet&&) = default;

TGLDenoiseNet::~TGLDenoiseNet() = default;

// Loads nothing and always succeeds; the weights are read by path during inference.
bool TGLDenoiseNet::setup(QString)
{
    return true;
}

TSFbo TGLDenoiseNet::inference(const TSFbo& input, int type, bool yield)
{
    const QString folder = Corvane::tgrcFolder();
    // Types 1 and 2 run the same network with different weights, type 3 reads a Qt resource
    // instead of the folder, and an unlisted type gives the null image.
    switch (type) {
    case 0:
        return denoise_32L12R(folder + QStringLiteral("/deNoiseWeight_test.bin"), input, yield);
    case 1:
        return denoise_32L16R(folder + QStringLiteral("/deNoiseWeight_3216normal.bin"), input, yield);
    case 2:
        return denoise_32L16R(folder + QStringLiteral("/deNoiseWeight_3216high.bin"), input, yield);
    case 3:
        return denoise_24L08R(QStringLiteral(":/implibs/seldrin/shaders/deNoiseWeight_2408.bin"), input, yield);
    case 4:
        return skellan_32L16R(folder + QStringLiteral("/deNoiseWeight_3216SR.bin"), input, yield);
    default:
        return TSFbo();
    }
}

TSFbo TGLDenoiseNet::loadMatrix(const QString& path, const DenoisePlan& plan, bool cached)
{
    // The whole check is made once, when the file is read: a cached matrix
    // passed it, but may belong to a smaller network's file of the same path.
    auto fits = [&](const TSFbo& w) { return w.height() >= plan.rows && w.width() >= plan.texels; };
    // Stored as the texture's uid when it is cached; a cached image with another uid is passed
    // over and the file is read again.
    const uint h = TUid::hash(path, 0);
    if (cached) {
        const TSFbo w = GLCache::get(path, 0);
        if (!w.isEmpty() && w.uid() == h && fits(w))
            return w;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "ERROR!!!" << plan.name << "Can not load CNN weight file" << path;
        return TSFbo();
    }
    uchar header[kMatrixHeader];
    if (file.read(reinterpret_cast<char*>(header), kMatrixHeader) != kMatrixHeader) {
        qDebug() << "ERROR!!!" << plan.name << "the weight matrix file has no header:" << path;
        return TSFbo();
    }
    const qint32 rows = qFromLittleEndian<qint32>(header), cols = qFromLittleEndian<qint32>(header + 4);
    const qint32 type = qFromLittleEndian<qint32>(header + 8);
    const int maxSide = TGLWEIGHTS::maxTextureSide();
    // The header must agree with the file's length to the byte: 100 x 200 texels need 16 + 320000
    // = 320016. The side limits are tested before the matrix is allocated, so a wrong header
    // cannot ask for a huge one, and the product is taken in 64 bits.
    if (type != kTexelType || rows < plan.rows || cols < plan.texels || rows > maxSide || cols > maxSide
        || file.size() != kMatrixHeader + qint64(rows) * cols * 16) {
        qDebug() << "ERROR!!!" << plan.name
                 << QStringLiteral("the weight matrix file (%1 x %2, type %3, %4 bytes) is not one of at least %5 rows of "
                                   "%6 float texels: %7")
                        .arg(rows).arg(cols).arg(type).arg(file.size()).arg(plan.rows).arg(plan.texels).arg(path);
        return TSFbo();
    }
    // A newly created cv::Mat has no gaps between rows, so one read fills it. The floats are taken
    // in the machine's own byte order; only the header is converted.
    cv::Mat m(rows, cols, kTexelType);
    const qint64 body = qint64(rows) * cols * 16;
    if (file.read(reinterpret_cast<char*>(m.data), body) != body) {
        qDebug() << "ERROR!!!" << plan.name << "the weight matrix file is truncated:" << path;
        return TSFbo();
    }
    file.close();
    // Uploaded as half floats, so the texture holds the file's 32-bit values at reduced precision.
    TSFbo weights(m, GL_RGBA16F, true);
    if (weights.isEmpty()) {
        qDebug() << "ERROR!!!" << plan.name << "the weight matrix cannot be uploaded:" << path;
        return TSFbo();
    }
    if (cached) {
        // Set before caching, because the lookup above accepts just this uid.
        weights.setUid(h);
        GLCache::set(path, weights);
    }
    return weights;
}

TSFbo TGLDenoiseNet::runDenoiser(const DenoisePlan& plan, const Frame& frame, const QString& path,
                                 const TSFbo& input, bool yield)
{
    if (input.isEmpty()) {
        qDebug() << "ERROR!!!" << plan.name << "no input image";
        return TSFbo();
    }
    const int channels = input.channels();
    if (channels != 3 && channels != 1) {
        qDebug() << "ERROR!!!" << "Error: Neural Nets input doesn't have 3 or 1 channels.";
        return TSFbo();
    }
    // Compares addresses, not contents: a copy of a plan, such as the one denoise_32L12R_debug
    // makes, does not match, and its file is read on every call.
    const bool cached = &plan == &DenoisePlans::k32L12R || &plan == &DenoisePlans::k32L16R;
    const TSFbo W = loadMatrix(path, plan, cached);
    if (W.isEmpty())
        return TSFbo();

    TSFbo source = input;
    if (frame.mapped) {
        GLProg::yield(0, 0);
        source = GLOps::convertTo(input, 2.0f, -1.0f, GL_RGBA16F);
    }
    if (frame.development) {
        qDebug() << "Working tensor 0: " << input.size() << "format" << Qt::hex << input.internalFormat();
        source.imshow(QStringLiteral("%1_input").arg(QLatin1String(plan.name)), false);
    }
    // The same rounding as in dwt2d, so a band image fills a layer exactly: 101 x 60 gives 51 x
    // 30.
    const QSize half((input.width() + 1) / 2, (input.height() + 1) / 2);
    ESTensorFbo working(half, 0, 0, 3);
    for (int i = 0; i < 3; ++i) {
        // A one-channel input feeds channel 0 three times; reversed turns i = 0, 1, 2 into 2, 1,
        // 0.
        const int k = channels == 1 ? 0 : frame.reversed ? 2 - i : i;
        // Each call appends a layer, so the order of this loop fixes which channel lies in which
        // layer.
        fboToTensorLayer(TDWT2D::dwt2d(source.copyChannel(k, frame.copyFormat), frame.oneToOne), working);
    }
    ESTensorFbo stack(half, 0, 0, plan.stackLayers);
    // The network has to leave its three band images in texture layers 0 to 2, as
    // subtractTensorLayer below reads raw layers.
    runLayers(plan, working, stack, W, yield, frame.development);

    TSFbo rebuilt[3];
    // Layer k returns to the channel it came from. oneToOne has to match the forward transform, or
    // the detail bands would be scaled wrongly.
    for (int k = 0; k < 3; ++k)
        rebuilt[frame.reversed ? 2 - k : k] =
            TDWT2D::idwt2d(subtractTensorLayer(working, stack, k, frame.add), frame.oneToOne);
    // A mapped result is still in -1..1 here and needs floats; otherwise the merge already takes
    // the input's format.
    const TSFbo merged(rebuilt[0], rebuilt[1], rebuilt[2], TSFbo(), frame.mapped ? GL_RGBA16F : input.internalFormat());
    const TSFbo result = frame.mapped ? GLOps::convertTo(merged, 0.5f, 0.5f, input.internalFormat()) : merged;
    if (frame.development) {
        qDebug() << "Out demension: " << result.size();
        result.imshow(QStringLiteral("%1_output").arg(QLatin1String(plan.name)), false);
    }
    return result;
}

TSFbo TGLDenoiseNet::denoise_32L12R(QString path, const TSFbo& input, bool yield)
{
    // Plain 0..1 data with offset detail bands; the network output is subtracted from the input
    // bands.
    const Frame f{false, GL_R16, false, false, false, false};
    return runDenoiser(DenoisePlans::k32L12R, f, path, input, yield);
}

TSFbo TGLDenoiseNet::denoise_32L16R(QString path, const TSFbo& input, bool yield)
{
    // Data in -1..1, so the channel copies are floats, and the network output is added to the
    // bands.
    const Frame f{true, GL_RGBA16F, true, true, false, false};
    return runDenoiser(DenoisePlans::k32L16R, f, path, input, yield);
}

TSFbo TGLDenoiseNet::denoise_24L12R(QString path, const TSFbo& input, bool yield)
{
    // The one-to-one transforms without the mapping: the channel copies stay in 0..1.
    const Frame f{false, GL_R16, true, true, false, false};
    return runDenoiser(DenoisePlans::k24L12R, f, path, input, yield);
}

TSFbo TGLDenoiseNet::denoise_24L08R(QString path, const TSFbo& input, bool yield)
{
    const Frame f{false, GL_R16, true, true, false, false};
    return runDenoiser(DenoisePlans::k24L08R, f, path, input, yield);
}

TSFbo TGLDenoiseNet::denoise_32L12R_debug(QString path, const TSFbo& input, bool yield)
{
    // A copy, since setting development on the shared plan would change every other call that uses
    // it.
    DenoisePlan plan = DenoisePlans::k32L12R;
    plan.development = true;
    const Frame f{false, GL_R16, true, false, false, true};
    return runDenoiser(plan, f, path, input, yield);
}

TSFbo TGLDenoiseNet::denoise_32L16R_debug(QString path, const TSFbo& input, bool yield)
{
    // Passes the shared plan, so the cached matrix applies; unlike denoise_32L16R it feeds
    // unmapped channels, in reverse order.
    const Frame f{false, GL_R16, true, true, true, true};
    return runDenoiser(DenoisePlans::k32L16R, f, path, input, yield);
}

TSFbo TGLDenoiseNet::skellan_32L16R(QString path, const TSFbo& input, bool yield)
{
    const DenoisePlan& plan = DenoisePlans::kSkellan32L16R;
    if (input.isEmpty()) {
        qDebug() << "ERROR!!!" << plan.name << "no input image";
        return TSFbo();
    }
    // Not cached, so the file is read and uploaded on every call.
    const TSFbo W = loadMatrix(path, plan, false);
    if (W.isEmpty())
        return TSFbo();
    qDebug() << "Skellan input size: " << input.size();

    const TSFbo m = GLOps::convertTo(input, 2.0f, -1.0f, GL_RGBA16F);
    // Made to size first, because RGB2YUV draws into an existing image and silently does nothing
    // for an empty one.
    TSFbo yuv(m.size(), m.internalFormat());
    TDWT2D::RGB2YUV(m, yuv);
    // Full input size and one layer, since this network gets the YUV image itself and not its
    // bands.
    ESTensorFbo working(input.size(), 0, 0, 1);
    fboToTensorLayer(yuv, working);
    if (!DebugOutput::folder().isEmpty()) {
        // The network's input as seen from 0..1: YUV in -1..1 scaled by 255 (clipped).
        cv::Mat rgb = tensorLayerToFbo(working, 0).dataToMat(CV_32FC3, true), bytes;
        rgb.convertTo(bytes, CV_8UC3, 255.0);
        TSMat(bytes).imshow(QStringLiteral("skellan_input"), false);
    }
    qDebug() << "Working tensor info: " << working.size() << working.usedLayers();

    ESTensorFbo stack(input.size(), 0, 0, plan.stackLayers);
    qDebug() << "Tensor info: " << stack.size() << stack.capacity();
    runLayers(plan, working, stack, W, yield, false);
    qDebug() << "End stacklayer info: " << stack.startLayer() << stack.usedLayers();

    const TSFbo in0 = tensorLayerToFbo(working, 0);
    // Ring position j is converted to a texture layer, so the output is found wherever the stack's
    // start layer lies.
    auto layer = [&](int j) {
        const TSFbo l = tensorLayerToFbo(stack, stack.textureLayer(j));
        qDebug().nospace() << "Stack tensor " << j << ": " << l.size();
        return l;
    };
    // Each layer read here is a four-band image. The input's Y is added to the average band of
    // layer 0, so the network supplies only a correction to it; the inverse is twice the input's
    // size.
    const TSFbo Y2 = TDWT2D::idwt2d(residue(layer(0), in0, 0), true);
    const TSFbo D1 = TDWT2D::idwt2d(layer(1), true), D2 = TDWT2D::idwt2d(layer(2), true),
                D3 = TDWT2D::idwt2d(layer(3), true);
    // The four doubled images serve as average and detail bands of a second inverse: 100 x 80 goes
    // to 200 x 160, then to 400 x 320.
    const TSFbo Y4 = TDWT2D::idwt2d(TSFbo(Y2, D1, D2, D3, GL_RGBA16F), true);

    const TSFbo U2 = TDWT2D::idwt2d(residue(layer(4), in0, 1), true);
    // Scale and offset 0 give a zero image of U2's size. In the one-to-one range a zero band means
    // no detail, so U and V are doubled the second time from their averages alone.
    const TSFbo Z = GLOps::convertTo(U2, QVector4D(0, 0, 0, 0), QVector4D(0, 0, 0, 0), GL_RGBA16F);
    const TSFbo U4 = TDWT2D::idwt2d(TSFbo(U2, Z, Z, Z, GL_RGBA16F), true);
    const TSFbo V2 = TDWT2D::idwt2d(residue(layer(5), in0, 2), true);
    const TSFbo V4 = TDWT2D::idwt2d(TSFbo(V2, Z, Z, Z, GL_RGBA16F), true);

    const TSFbo merged(Y4, U4, V4, TSFbo(), GL_RGBA16F);
    TSFbo rgb(merged.size(), merged.internalFormat());
    if (!merged.isEmpty())
        TDWT2D::YUV2RGB(merged, rgb);
    qDebug() << "Out RGB: " << rgb.size();
    const TSFbo result = GLOps::convertTo(rgb, 0.5f, 0.5f, input.internalFormat());
    qDebug() << "out in: " << result.size() << input.size();
    return result;
}

TSFbo TGLDenoiseNet::median(const TSFbo& a, const TSFbo& b, const TSFbo& c, const TSFbo& d)
{
    if (a.isEmpty() || b.isEmpty() || c.isEmpty() || d.isEmpty()) {
        qDebug() << "ERROR!!!" << "median needs four images";
        return TSFbo();
    }
    // Four layers, because tensorLayerMedian reads texture layers 0 to 3; the first image sets the
    // size.
    ESTensorFbo t(a.size(), 0, 0, 4);
    for (const TSFbo* f : {&a, &b, &c, &d})
        fboToTensorLayer(*f, t);
    return tensorLayerMedian(t);
}

namespace {

float stoldField(const std::string& field)
{
    // The messages are the converter's own, the same whatever the C++ library says.
    try {
        // stold takes the leading number and ignores what follows it, while an empty field, as in
        // "1,,2", throws. CNN_txt2bin lets the exception pass, and no file has been written by
        // then.
        return float(std::stold(field));
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stold argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stold argument out of range");
    }
}

}

void TGLDenoiseNet::CNN_txt2bin(std::string textPath, std::string matrixPath, QVector2D size)
{
    const int rows = int(size.x()), cols = int(size.y());
    if (rows < 1 || cols < 1) {
        qDebug() << "ERROR!!!" << "CNN_txt2bin: no matrix of" << rows << "x" << cols << "texels";
        return;
    }
    // Zeroed first, so short lines and missing rows leave zeros; a text that cannot be opened
    // still yields a matrix file.
    cv::Mat m(rows, cols, kTexelType, cv::Scalar::all(0));
    std::ifstream text(textPath);
    if (!text)
        qDebug() << "ERROR!!!" << "CNN_txt2bin: can not open" << QString::fromStdString(textPath)
                 << "- every texel is 0";
    std::string line;
    for (int r = 0; std::getline(text, line); ++r) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; std::getline(fields, field, ','); ++i) {
            // Converted before the range test, so a bad field outside the matrix throws as well.
            const float v = stoldField(field);
            // Four fields make a texel: field 9 goes to column 9 / 4 = 2, channel 9 % 4 = 1.
            // Surplus lines and fields are dropped.
            if (r < rows && i / 4 < cols)
                m.at<cv::Vec4f>(r, i / 4)[i % 4] = v;
        }
    }

    const qint64 body = qint64(m.total() * m.elemSize());
    QByteArray file(kMatrixHeader + body, Qt::Uninitialized);
    const qint32 head[4] = {rows, cols, kTexelType, 4};
    for (int i = 0; i < 4; ++i)
        qToLittleEndian(head[i], file.data() + 4 * i);
    std::memcpy(file.data() + kMatrixHeader, m.data, size_t(body));
    TAtomicFile out(QString::fromStdString(matrixPath));
    // The tests run from left to right, so commit is reached only after the whole buffer was
    // written.
    if (!out.isValid() || !out.write(file.constData(), size_t(file.size())) || !out.commit())
        qDebug() << "ERROR!!!" << "CNN_txt2bin: can not write" << QString::fromStdString(matrixPath);
}

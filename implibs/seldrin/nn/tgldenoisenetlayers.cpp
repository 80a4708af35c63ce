// The layer sequences of the denoising networks: one runner over each
// network's plan. The stack tensor is a ring: a window step moves its start by
// one group instead of copying the groups that stay, so every step costs two
// convolutions however deep the network is.
#include "corvane/glprog.h"
#include "nn/denoiseplan_p.h"
#include "nn/tgldenoisenet.h"
#include <QtCore/QDebug>
#include <algorithm>

namespace DenoisePlans {
//                                     in  stem dense G   B   W    S   T  win headElu out rows  texels yields
const DenoisePlan k32L12R{"denoise_32L12R", 12, 12, 4, 12, 48, 96, 24, 12, 23, true, 12, 1739, 108, {26, 65, 176, 238}};
const DenoisePlan k32L16R{"denoise_32L16R", 12, 64, 1, 16, 64, 128, 32, 16, 26, false, 12, 2538, 144, {147, 246, -1, -1}};
const DenoisePlan k24L12R{"denoise_24L12R", 12, 48, 1, 12, 48, 96, 24, 12, 18, true, 12, 1426, 108, {62, 173, 235, -1}};
const DenoisePlan k24L08R{"denoise_24L08R", 12, 32, 1, 8, 32, 64, 24, 12, 18, true, 12, 970, 72, {42, 117, 159, -1}};
const DenoisePlan kSkellan32L16R{"skellan_32L16R", 3, 64, 1, 16, 64, 128, 32, 16, 26, true, 24, 2550, 144, {147, 246, -1, -1}};
}

namespace {

// The red, green, blue and alpha of one texel of every used layer (in ring
// order), for the development reports.
QString sampleOf(const ESTensorFbo& t, int x, int y)
{
    QStringList values;
    for (int l = 0; l < t.usedLayers(); ++l) {
        const cv::Mat m = t.tensorLayerToFbo(t.textureLayer(l)).dataToMat(CV_32FC4, true);
        const cv::Vec4f v = m.at<cv::Vec4f>(std::min(y, m.rows - 1), std::min(x, m.cols - 1));
        values << QStringLiteral("(%1 %2 %3 %4)").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
    }
    return values.join(QLatin1Char(' '));
}

void report(const char* label, const ESTensorFbo& t)
{
    qDebug().noquote() << label << t.size() << "start" << t.startLayer() << "used" << t.usedLayers() << "of"
                       << t.capacity() << sampleOf(t, t.width() / 2, t.height() / 2);
}

}

ESTensorFbo TGLDenoiseNet::denoiseLayer(const ESTensorFbo& in, ESTensorFbo& out, const TSFbo& W,
                                        const QVector4D& shape, int firstRow, bool elu, bool append)
{
    return conv2DLayer(in, out, W, shape, firstRow, elu, append);
}

void TGLDenoiseNet::runLayers(const DenoisePlan& p, const ESTensorFbo& working, ESTensorFbo& stack, const TSFbo& W,
                              bool yield, bool reportTensors)
{
    ESTensorFbo temp(working.size(), 0, 0, p.tempLayers);
    int row = 0;
    int stackChannels = 0;
    // One convolution at the next free rows; returns its first row.
    auto conv = [&](const ESTensorFbo& in, ESTensorFbo& out, int k, int nIn, int nOut, bool elu, bool append) {
        const int first = row;
        denoiseLayer(in, out, W, QVector4D(k, k, nIn, nOut), first, elu, append);
        row += nOut + 1;
        return first;
    };
    auto yieldAfter = [&](int first) {
        if (yield && std::find(p.yieldRows.begin(), p.yieldRows.end(), first) != p.yieldRows.end())
            GLProg::yieldLoop();
    };

    if (yield)
        GLProg::yieldLoopBegin();
    yieldAfter(conv(working, stack, 3, p.inputChannels, p.stemWidth, !p.development, false));
    stackChannels = p.stemWidth;
    if (reportTensors)
        report("Pre stack: ", stack);

    for (int i = 0; i < p.denseSteps; ++i) {
        int first;
        if (p.development) {
            first = conv(stack, stack, 3, stackChannels, p.growth, true, true);
        } else {
            first = conv(stack, temp, 3, stackChannels, p.growth, true, false);
            copyTensor(temp, stack);
        }
        stackChannels += p.growth;
        yieldAfter(first);
    }
    while (stackChannels < p.window) {
        yieldAfter(conv(stack, temp, 1, stackChannels, p.bottleneck, true, false));
        yieldAfter(conv(temp, stack, 3, p.bottleneck, p.growth, true, true));
        stackChannels += p.growth;
    }
    if (reportTensors) {
        report("Stack tensor 15: ", stack);
        report("Temp tensor 1: ", temp);
        qDebug() << "Weight location: " << row << "of" << W.height() << "rows";
    }

    const int groupLayers = p.growth / 4;
    for (int i = 0; i < p.windowSteps; ++i) {
        conv(stack, temp, 1, stackChannels, p.bottleneck, true, false);
        stack.setStartLayer((stack.startLayer() + groupLayers) % stack.capacity());
        stack.setUsedLayers(stack.usedLayers() - groupLayers);
        if (yield)
            GLProg::yieldLoop();
        conv(temp, stack, 3, p.bottleneck, p.growth, true, true);
    }

    conv(stack, temp, 1, stackChannels, p.bottleneck, p.headElu, false);
    conv(temp, stack, 3, p.bottleneck, p.outputWidth, p.development, false);
    if (yield)
        GLProg::yieldLoopEnd();
    if (reportTensors)
        report("Stack tensor 0: ", stack);
}

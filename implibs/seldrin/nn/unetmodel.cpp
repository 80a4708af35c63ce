/*
 * Checks the weights and the working size before making a model's tensors, then frames each
 * inference between an image mapped into a tensor and a result mapped back. allocate belongs to
 * set-up; ready, inputLayer and then output or mapBack surround the model's own layers. A failed
 * check or layer is logged and comes back as false or a null image.
 */
#include "nn/unetmodel_p.h"
#include "corvane/glimfilters/glops.h"
#include "corvane/glprog.h"
#include <QtCore/QDebug>

namespace UNetModel {

bool allocate(TGLConvNet& net, const char* model, const QSize& size, int tensorsRead,
              const std::vector<TensorPlan>& plan, const std::vector<int>& heads)
{
    const TGLWEIGHTS* w = net.weightsObject();
    if (!w || w->tensorCount < tensorsRead) {
        qDebug() << "ERROR!!!" << model << "needs" << tensorsRead << "weight tensors, the weights hold"
                 << (w ? w->tensorCount : 0);
        return false;
    }
    if (size.width() < 1 || size.height() < 1) {
        qDebug() << "ERROR!!!" << model << "cannot work at the size" << size;
        return false;
    }
    QSize s = size;
    for (const TensorPlan& p : plan) {
        const QSize next = s * qreal(p.scale);
        // Rounding would hide an odd side: 25 halves to 12.5, rounded to 13, and 13 * 2 = 26
        // differs from 25, so the size is refused.
        if (p.scale < 1 && s != next * 2) {
            qDebug() << "ERROR!!!" << model << "InputSize(" << s << ")!=2*OutputSize(" << next << ") in pooling layer";
            return false;
        }
        s = next;
        if (p.kernel >= w->tensorShapes.size() || w->tensorShapes[p.kernel].size() != 4) {
            qDebug() << "ERROR!!!" << model << "expects a convolution kernel at weight tensor" << p.kernel;
            return false;
        }
    }
    for (const int k : heads) {
        // An index past the table gives an empty shape, which the test below refuses.
        const QList<int>& shape = k < w->tensorShapes.size() ? w->tensorShapes[k] : QList<int>();
        if (shape.size() != 4 || shape[3] > 4) {
            qDebug() << "ERROR!!!" << model << "expects a head of at most four outputs at weight tensor" << k;
            return false;
        }
    }
    s = size;
    // Tensors are gathered here and handed over only after the last one succeeded, so a failure
    // midway leaves the plan's targets as they were.
    QList<ESTensorFbo> made;
    for (const TensorPlan& p : plan) {
        s = s * qreal(p.scale);
        ESTensorFbo t = net.allocateTensor(s, p.kernel, p.input, p.extra);
        if (!t.hasTexture()) {
            qDebug() << "ERROR!!!" << model << "could not make a tensor of" << s << "with" << t.capacity() << "layers";
            return false;
        }
        made.append(t);
    }
    int i = 0;
    for (const TensorPlan& p : plan)
        *p.tensor = made[i++];
    return true;
}

bool ready(const TGLConvNet& net, const ESTensorFbo& input, const TSFbo& image, const char* model)
{
    if (!net.weightsObject() || !input.hasTexture()) {
        qDebug() << "ERROR!!!" << model << "inference before a successful setup";
        return false;
    }
    if (image.isEmpty() || image.width() < 1 || image.height() < 1) {
        qDebug() << "ERROR!!!" << model << "inference of an empty image";
        return false;
    }
    return true;
}

TSFbo inputLayer(const TSFbo& image, ESTensorFbo& tensor, bool alphaZero)
{
    // Scale 2 and offset -1 send 0 to -1, 0.5 to 0 and 1 to 1.
    const TSFbo x = alphaZero ? GLOps::convertTo(image, QVector4D(2, 2, 2, 0), QVector4D(-1, -1, -1, 0), GL_RGBA16F)
                              : GLOps::convertTo(image, 2.0f, -1.0f, GL_RGBA16F);
    tensor.fboToTensorLayer(x);
    return x;
}

TSFbo output(bool ok, const TSFbo& base, const TSFbo& head, const TSFbo& input, const char* model)
{
    // The sum is drawn only when ok holds; otherwise mapBack gets a null image it does not read.
    return mapBack(ok, ok ? GLOps::mulAdd(base, head, 1, 1, 0, GL_RGBA16F) : TSFbo(), input, model);
}

TSFbo mapBack(bool ok, const TSFbo& result, const TSFbo& input, const char* model)
{
    TSFbo out;
    if (ok)
        out = GLOps::convertTo(result, 0.5f, 0.5f, input.internalFormat());
    else
        qDebug() << "ERROR!!!" << model << "a layer failed; the inference gives no image";
    // Reached on failure too, so the yield loop ends either way.
    GLProg::yieldLoopEnd();
    return out;
}

}

#pragma once
#include "corvane_global.h"
#include "glprog.h"
#include <memory>
#include <QtCore/QMap>
#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtCore/QVector>
#include <QtGui/QTransform>
#include <QtGui/QVector4D>

class TSFbo;

struct GLImFilterTexture
{
    int textureId = 0;
    QString target; // "1D", "2D", "3D" or "2D_ARRAY"
    int filter = GL_LINEAR;
    int wrap = GL_CLAMP_TO_EDGE;
};

struct GLImFilterUniforms
{
    QMap<QString, GLImFilterTexture> textures;
    QMap<QString, float> floats;
    QMap<QString, int> ints;
    QMap<QString, QSizeF> sizes;
    QMap<QString, QPointF> points;
    QMap<QString, QTransform> transforms;
    QMap<QString, QVector4D> vec4s;
    QMap<QString, QVector<float>> floatArrays;
    QMap<QString, int> locations;
};

// A program that keeps its uniform values and input textures by name, so a
// pass is described once and run with one call; values stay between runs.
class CORVANE_EXPORT GLImFilter : public GLProg
{
public:
    GLImFilter(const QString& frag = QStringLiteral(":/corvane/glshaders/copy.frag"),
               const QString& vert = QStringLiteral(":/corvane/glshaders/default.vert"));
    GLImFilter(const GLImFilter&) = delete;
    GLImFilter& operator=(const GLImFilter&) = delete;
    ~GLImFilter() override;

    void setUniformValue(const QString& name, float v);
    void setUniformValue(const QString& name, int v);
    void setUniformValue(const QString& name, const QSizeF& v);
    void setUniformValue(const QString& name, const QPointF& v);
    void setUniformValue(const QString& name, const QTransform& v);
    void setUniformValue(const QString& name, const QVector4D& v);
    void setUniformValueArray(const QString& name, const QVector<float>& values);
    void setTexture(const QString& name, int textureId, const QString& target, int filter, int wrap);

    TSFbo render(const QSize& size, uint format, float scale);
    TSFbo filter(const TSFbo& in0, const TSFbo& in1, const TSFbo& in2, const TSFbo& in3);
    void proc(const TSFbo& in, TSFbo& out);
    void proc(const TSFbo& first, const TSFbo& second, TSFbo& out);
    void proc(const TSFbo& first, const TSFbo& second, const TSFbo& third, TSFbo& out);
    void proc(float opacity, const TSFbo& in, TSFbo& out);
    void proc(float opacity, const TSFbo& first, const TSFbo& second, TSFbo& out);

private:
    void drawStored(TSFbo& out);
    void setupUniforms();
    int setTextureUniforms();
    int location(const QString& name);
    void storeInput(const QString& name, const TSFbo& image, int wrap);
    void drawInto(const TSFbo& first, TSFbo& out);

    std::unique_ptr<GLImFilterUniforms> m_uniforms;
};

// The fixed four-tap low-pass used for factor-2 decimation.
class CORVANE_EXPORT GLLowpassFast : public GLProg
{
public:
    GLLowpassFast();
    ~GLLowpassFast() override;

    // Wide Gaussian-like low-pass, blurred at a reduced pyramid level.
    static TSFbo filter(const TSFbo& in, float sigma);
    // Decimation by 2^power with four-tap averages.
    TSFbo log2Dec(const TSFbo& in, int power);
};

#pragma once
// All trained weights of one network packed into one RGBA16F texture, with the
// table that tells the layers where each weight tensor starts. Built from a
// numpy archive (.npz, which also writes the file pair beside it) or from the
// file pair: the network file (.bin, table, Qt data stream) and the weight
// matrix file (_b.bin, the float texels). Any fault of either source is logged
// with "ERROR!!!" and leaves the texture empty.
// Threads: the processing thread (its context current); one inference at a time.
#include "seldrin/nn/numpyarchive.h"
#include "seldrin/seldrin_global.h"
#include "corvane/tsfbo.h"
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QVector2D>
#include <opencv2/core.hpp>

// The table and texels of packed weights, on the CPU.
struct SELDRIN_EXPORT WeightTable
{
    QString name = QStringLiteral("Not initialized");
    QList<QString> tensorNames;
    QList<QList<int>> tensorShapes;
    // First texel of each tensor: x = row, y = column. Tensors that are not
    // packed (0, 3, 5+ dimensions) get the cursor, so the lists stay parallel.
    QList<QVector2D> startPositions;
    int tensorCount = 0;
    int currentTensor = 0;
    int textureSide = 0;
    cv::Mat texels; // textureSide x textureSide, CV_32FC4

    // Packs an archive; false with the reason when a member cannot be packed or
    // the texture would be wider than maxSide.
    static bool pack(const QString& path, const NumpyArchive& archive, int maxSide, WeightTable& out,
                     QString& error);
    // Reads and packs an archive in one go, each member's values read once
    // where they lie; false with npz_load's or pack's reason.
    static bool loadArchive(const QString& path, int maxSide, WeightTable& out, QString& error);
    // The pair's file names for a network file path (x.bin -> x_b.bin) and for an archive.
    static QString matrixPath(const QString& binPath);
    static QString networkPath(const QString& npzPath);
    // Writes both files (each replaced atomically); false when one cannot be written.
    bool writePair(const QString& binPath, QString& error) const;
    // Reads both files, checking them against each other and their lengths.
    static bool readPair(const QString& binPath, int maxSide, WeightTable& out, QString& error);
};

class SELDRIN_EXPORT TGLWEIGHTS : public WeightTable
{
public:
    explicit TGLWEIGHTS(QString path);
    ~TGLWEIGHTS();
    TGLWEIGHTS(const TGLWEIGHTS&) = delete;
    TGLWEIGHTS& operator=(const TGLWEIGHTS&) = delete;

    void print() const;
    // GL_MAX_TEXTURE_SIZE of the current context (16384 without one).
    static int maxTextureSide();

    TSFbo weightTexture;

private:
    void fromArchive(const QString& path);
    void fromPair(const QString& path);
    void upload();
    void refuse(const QString& message, const QString& path);
};

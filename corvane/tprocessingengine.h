#pragma once
#include "corvane_global.h"
#include <QtCore/QString>

// Where the heavy image stages run. A software rasteriser (Mesa's llvmpipe,
// softpipe, swrast) runs every GPU pass on the CPU through full-size textures
// in memory, far slower than CPU code that keeps its tiles in cache; there the
// stages that have a CPU implementation take it. A real GPU keeps the GPU
// stages. The decision is made once per probe of the processing context, in
// this one place; stages only ask cpuRoad().
//
// The settings key "Processing/engine" ("auto", "cpu" or "gpu") overrides the
// renderer's verdict, and the environment variable VL_PROCESSING_ENGINE (same
// values) overrides the setting, so both roads can be run on one machine.
// Threads: configure() on the processing thread; the rest anywhere.
class CORVANE_EXPORT TProcessingEngine
{
public:
    enum Road { Gpu = 0, Cpu = 1 };

    // The renderers that rasterise in software: llvmpipe, softpipe, swrast.
    static bool isSoftwareRasteriser(const QString& renderer);
    // The decision from its three inputs; a request other than "cpu" or
    // "gpu" (empty, "auto", unknown) leaves it to the renderer, the
    // environment's before the setting's.
    static Road decide(const QString& renderer, const QString& settingValue, const QString& environmentValue);

    // Decides for the processing context's renderer from the settings and the
    // environment, and logs the road with the renderer's name whenever the
    // outcome differs from the last one logged (once per start in practice).
    static Road configure(const QString& renderer);

    static Road road();
    // The renderer of the last configure().
    static QString renderer();
    static bool cpuRoad() { return road() == Cpu; }
    // The road in words for the graphics information, e.g. "CPU (software
    // renderer llvmpipe)".
    static QString description();

    static QString settingsKey() { return QStringLiteral("Processing/engine"); }
    static const char* environmentVariable() { return "VL_PROCESSING_ENGINE"; }
};

#include "gl/glcontext.h"
#include "gl/guiapp.h"
#include "core/testpaths.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    // Every benchmark works on pictures made from the shared photographs; without
    // them there is nothing meaningful to time.
    if (!QFileInfo(vltest::photo(QStringLiteral("astronaut.png"))).isFile()) {
        std::fprintf(stderr, "%s: the shared test photographs are not in %s; set VL_PHOTOS_DIR to their folder\n",
                     argc > 0 ? argv[0] : "benchmark", qPrintable(vltest::photosDir()));
        return 2;
    }
    // GL benchmarks need a GUI application on an X display, with the program's
    // surface format; CPU ones do not.
    std::unique_ptr<QCoreApplication> app;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        app.reset(new QCoreApplication(argc, argv));
    } else {
        vltest::prepareGuiApplication();
        app.reset(new QGuiApplication(argc, argv));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The shared context must go before the application object does.
    vltest::GlContext::shutdown();
    return 0;
}

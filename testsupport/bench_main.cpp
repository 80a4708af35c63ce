#include "glcontext.h"
#include <QCoreApplication>
#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <memory>

int main(int argc, char** argv)
{
    // GL benchmarks need a GUI application on an X display; CPU ones do not.
    std::unique_ptr<QCoreApplication> app;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        app.reset(new QCoreApplication(argc, argv));
    else
        app.reset(new QGuiApplication(argc, argv));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The shared context must go before the application object does.
    vltest::GlContext::shutdown();
    return 0;
}

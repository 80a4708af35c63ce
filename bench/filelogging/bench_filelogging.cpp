// Log lines per second through the program's file logging (the logger and its
// rolling file appender with the main file's format) beside spdlog's rotating
// file sink, from one and from four threads. Both write every line out as it
// comes (spdlog flushes on every level), as a log must for a crash to keep it.
#include "bench/benchreport.h"
#include "corvane/platform/logger.h"
#include "corvane/platform/rollingfileappender.h"
#include <QtCore/QElapsedTimer>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kLinesPerRun = 20000;

const char* const kMainFormat =
    "%{time}{yyyy-MM-ddTHH:mm:ss.zzz} [%{type:-7}] <%{function} line #: %{line}> Thread ID: %{threadid} %{message}\n";
// The same fields in spdlog's pattern language.
const char* const kSpdlogPattern = "%Y-%m-%dT%H:%M:%S.%e [%-7l] <%! line #: %#> Thread ID: %t %v";

const char* const kFunction = "void TEffectWorker::processProcReq(const QString&, const QVariantMap&)";

// Runs body(threadIndex, lines) on n threads that start together; the wall time.
template <typename Body>
double runThreads(int n, Body body)
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (!go.load()) {
            }
            body(t, kLinesPerRun / n);
        });
    while (ready.load() < n) {
    }
    QElapsedTimer timer;
    timer.start();
    go = true;
    for (auto& th : threads)
        th.join();
    return timer.nsecsElapsed() * 1e-9;
}

void BM_FileLogging(benchmark::State& state)
{
    const int threads = int(state.range(0));
    QTemporaryDir dir;
    RollingFileAppender ours(dir.filePath(QStringLiteral("bench-Main.vmlog")));
    ours.setDetailsLevel(0);
    ours.setFormat(QString::fromLatin1(kMainFormat));
    ours.setLogFilesLimit(30);
    ours.setDatePattern(RollingFileAppender::MonthlyRollover);
    Logger* logger = cuteLoggerInstance();
    logger->registerAppender(&ours);

    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        dir.filePath(QStringLiteral("bench-spdlog.log")).toStdString(), size_t(1) << 30, 30);
    auto peer = std::make_shared<spdlog::logger>("bench", sink);
    peer->set_pattern(kSpdlogPattern);
    peer->set_level(spdlog::level::trace);
    peer->flush_on(spdlog::level::trace);

    const QString message = QStringLiteral("worker finished block 17 of 96 in 12.5 ms, 3 requests waiting");
    const std::string peerMessage = message.toStdString();
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        const double a = runThreads(threads, [&](int, int lines) {
            for (int i = 0; i < lines; ++i)
                logger->write(Logger::Debug, __FILE__, __LINE__, kFunction, "default", message);
        });
        const double b = runThreads(threads, [&](int, int lines) {
            for (int i = 0; i < lines; ++i)
                peer->log(spdlog::source_loc{__FILE__, __LINE__, kFunction}, spdlog::level::debug, peerMessage);
        });
        oursSeconds += a;
        peerSeconds += b;
        state.SetIterationTime(a + b);
    }
    logger->removeAppender(&ours);
    const double runs = double(state.iterations());
    state.counters["ours_lines_per_s"] = kLinesPerRun * runs / oursSeconds;
    state.counters["peer_lines_per_s"] = kLinesPerRun * runs / peerSeconds;
    vlbench::reportPair(state, "file logging, " + std::to_string(threads) + " writing threads",
                        "spdlog rotating_file_sink_mt", oursSeconds, peerSeconds);
}

}

BENCHMARK(BM_FileLogging)->Arg(1)->Arg(4)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

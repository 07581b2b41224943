// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// What the board host costs: a reading's round trip to it beside the same call in this
// process, the whole tick with the round trip, and the host's resident memory, all over the
// simulated board in bin/; and what a library that floods the channel costs a run.

#include "support/ScriptedPrompts.h"

#include "board/AnalogIO.h"
#include "board/DriverThroughHost.h"
#include "board/LoadedDriver.h"
#include "window/frmPpal.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::filesystem::path BinDir = LP_BENCH_BIN_DIR;

class Times {
public:
    template <typename F> void time(benchmark::State& state, F&& work) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        seconds_.push_back(s);
    }
    void report(benchmark::State& state) {
        state.counters["median_us"] = percentile(50) * 1e6;
        state.counters["p99_us"] = percentile(99) * 1e6;
    }

private:
    double percentile(double p) {
        if (seconds_.empty())
            return 0.0;
        const auto rank = static_cast<std::size_t>(p / 100.0 * double(seconds_.size() - 1));
        std::nth_element(seconds_.begin(), seconds_.begin() + long(rank), seconds_.end());
        return seconds_[rank];
    }
    std::vector<double> seconds_;
};

// VmRSS of a process, in MB.
double residentMb(std::int64_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

std::unique_ptr<DriverThroughHost> startedHost(benchmark::State& state) {
    QString error;
    int status = 0;
    auto driver = DriverThroughHost::start(BinDir, error, status);
    if (!driver)
        state.SkipWithError(error.toStdString().c_str());
    return driver;
}

// The reading as it was made before the host: the library called in this process.
void BM_ReadingInProcess(benchmark::State& state) {
    QString error;
    const auto driver = LoadedDriver::load(BinDir, error);
    if (!driver) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    Times times;
    float volts = 0.0f;
    for (auto _ : state)
        times.time(state, [&] { benchmark::DoNotOptimize(driver->dqVIn(0, 0, 0, volts, 0)); });
    times.report(state);
}
BENCHMARK(BM_ReadingInProcess)->Iterations(20'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The tick's reading through the host, as the window takes it: asked, then the event loop
// until the answer comes. The host's resident memory after it, with the simulated board.
void BM_ReadingThroughHost(benchmark::State& state) {
    const auto driver = startedHost(state);
    if (!driver)
        return;
    quint64 answered = 0;
    driver->listen([&answered](const DriverApi::Told& told) { answered = told.reading; });
    quint64 asked = 0;
    Times times;
    for (auto _ : state) {
        times.time(state, [&] {
            driver->askVIn(0, 0, 0, 0, ++asked);
            while (answered != asked)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        });
    }
    driver->listen({});
    times.report(state);
    if (driver->process() != nullptr)
        state.counters["host_rss_mb"] = residentMb(driver->process()->processId());
}
BENCHMARK(BM_ReadingThroughHost)
    ->Iterations(20'000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A start-up call's round trip: sent, and its answer waited for.
void BM_CallThroughHost(benchmark::State& state) {
    const auto driver = startedHost(state);
    if (!driver)
        return;
    Times times;
    float volts = 0.0f;
    for (auto _ : state)
        times.time(state, [&] { benchmark::DoNotOptimize(driver->dqVIn(0, 0, 0, volts, 0)); });
    times.report(state);
}
BENCHMARK(BM_CallThroughHost)->Iterations(20'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The whole tick with the round trip, at filter "10" (8192), on a table longer than the
// filter: from the timer's tick to the reading in its column, as BM_Tick measures it in this
// process.
void BM_TickThroughHost(benchmark::State& state) {
    const auto driver = startedHost(state);
    if (!driver)
        return;
    AnalogIO analogIO(*driver);
    ScriptedPrompts prompts;
    std::int64_t now = 0;
    frmPpal window(*driver, analogIO, prompts, [&now] { return now; });
    if (!window.Form_Load()) {
        state.SkipWithError("the window did not load through the host");
        return;
    }
    window.show();
    QCoreApplication::processEvents();
    window.cmbFlt->setCurrentIndex(10);
    window.cmdStartConvert_Click();
    const auto tick = [&] {
        const float before = window.SampleCount;
        now += 100'000'000;
        window.tmrConvert_Timer();
        while (window.SampleCount == before && window.isRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    while (window.SampleCount < float(window.FilterWindow + 200))
        tick();
    Times times;
    for (auto _ : state) {
        times.time(state, tick);
        // The repaint the reading asked for, outside the tick as BM_TickAndRepaint has it.
        QCoreApplication::processEvents();
    }
    times.report(state);
    if (!window.isRunning())
        state.SkipWithError("the run stopped");
}
BENCHMARK(BM_TickThroughHost)->Iterations(10'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

#ifdef LP_BENCH_MISBEHAVING_DIR
namespace {

// Under a storm of reports from the misbehaving board of the host tests: how long a Stop
// waits for its turn of the event loop, and how many readings of the run were kept. A run at
// 100 ms on the real clock, the storm from its fifth reading on, Stop posted to the window
// from another thread StopAfterMs after the Start, as a click comes.
constexpr int StopAfterMs = 1500;

int linesOf(const QString& file) {
    std::ifstream in(file.toStdString());
    return int(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

void BM_StopUnderStorm(benchmark::State& state, const char* fault) {
    const QString calls = QDir::temp().filePath(
        QStringLiteral("lp-bench-storm-%1-%2").arg(QCoreApplication::applicationPid()).arg(fault));
    double worstStopMs = 0;
    double kept = 0;
    double begunTotal = 0;
    for (auto _ : state) {
        QFile::remove(calls);
        qputenv("BOARD_FAULT", fault);
        qputenv("BOARD_FAULT_AT", "5");
        qputenv("BOARD_CALLS", calls.toLocal8Bit());
        QString error;
        int status = 0;
        auto driver = DriverThroughHost::start(LP_BENCH_MISBEHAVING_DIR, error, status);
        if (!driver) {
            state.SkipWithError(error.toStdString().c_str());
            break;
        }
        AnalogIO analogIO(*driver);
        ScriptedPrompts prompts;
        frmPpal window(*driver, analogIO, prompts);
        if (!window.Form_Load()) {
            state.SkipWithError("the window did not load through the host");
            break;
        }
        window.cmbFlt->setCurrentIndex(0);
        window.cmdStartConvert_Click();
        std::chrono::steady_clock::time_point posted;
        std::chrono::steady_clock::time_point handled;
        bool stopped = false;
        std::thread clicker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(StopAfterMs));
            posted = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(
                &window,
                [&] {
                    handled = std::chrono::steady_clock::now();
                    if (window.isRunning())
                        window.cmdStartConvert_Click();
                    stopped = true;
                },
                Qt::QueuedConnection);
        });
        while (!stopped)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        clicker.join();
        const int begun = linesOf(calls);
        worstStopMs = std::max(worstStopMs,
                               std::chrono::duration<double, std::milli>(handled - posted).count());
        kept += window.SampleCount;
        begunTotal += begun;
        driver.reset();
        QCoreApplication::processEvents();
    }
    QFile::remove(calls);
    for (const char* name : {"BOARD_FAULT", "BOARD_FAULT_AT", "BOARD_CALLS"})
        qunsetenv(name);
    state.counters["stop_ms_worst"] = worstStopMs;
    state.counters["readings_kept"] = kept / double(state.iterations());
    // Begun by the library: at most one more than kept, the one inside it at Stop.
    state.counters["readings_begun"] = begunTotal / double(state.iterations());
}
BENCHMARK_CAPTURE(BM_StopUnderStorm, two_threads, "storm-threads")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StopUnderStorm, frames_onto_the_channel, "storm-fd3")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StopUnderStorm, loop_inside_a_reading, "storm-loop")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
#endif

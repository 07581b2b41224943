// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// Where the recorder spends its time: the tick, the moving average, the scroll redraw, the
// export and a whole run, over the real window and the moving fake board.

#include "WindowRig.h"

#include "board/ReportQueue.h"
#include "window/ClipboardText.h"
#include "window/PlotCanvas.h"
#include "window/SampleTable.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int FullTable = SampleTable::MaxSamples; // 32,767 samples
constexpr int BeforeLastTick = FullTable - 1;      // the table the last tick of a run finds
constexpr int Flood = 100'000;                     // distinct reports from one reading

// Per-iteration times of one benchmark, for medians rather than means: a tick that a page
// fault or a preemption delays once says little about the tick.
class Stopwatch {
public:
    explicit Stopwatch(std::size_t expected) { seconds_.reserve(expected); }

    template <typename F> void time(benchmark::State& state, F&& work) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const auto t1 = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(s);
        seconds_.push_back(s);
    }

    double percentile(double p) {
        if (seconds_.empty())
            return 0.0;
        const auto rank = static_cast<std::size_t>(p / 100.0 * double(seconds_.size() - 1));
        std::nth_element(seconds_.begin(), seconds_.begin() + long(rank), seconds_.end());
        return seconds_[rank];
    }

    void report(benchmark::State& state) {
        state.counters["median_us"] = percentile(50) * 1e6;
        state.counters["p99_us"] = percentile(99) * 1e6;
    }

private:
    std::vector<double> seconds_;
};

// Median tick time by filter window, for the yielding average's ratio in the same run.
std::map<int, double>& tickMedians() {
    static std::map<int, double> medians;
    return medians;
}

// A run of 32,766 samples, stopped or still running, with the view on its newest samples so
// that the next tick's segment is really drawn.
void recordBeforeLastTick(WindowRig& rig) {
    frmPpal& w = rig.window();
    rig.start();
    rig.recordUntil(BeforeLastTick);
    const int newest = w.SampleInterval * BeforeLastTick;
    w.scrollEjeX->setValue(newest - 300'000);
}

// The average in its yielding form: the sum in double precision, the event loop
// handled after every addition.
float yieldingAverage(const SampleTable& samples, int16_t inicio, int16_t final) {
    if (inicio < 0 || final < inicio)
        return samples.at(SampleTable::Reading, final);
    double sum = 0.0;
    for (int i = inicio; i <= final; ++i) {
        sum += samples.at(SampleTable::Reading, i);
        QCoreApplication::processEvents();
    }
    return static_cast<float>(sum / (final - inicio + 1));
}

long residentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

long heapInUseBytes() {
    const struct mallinfo2 info = mallinfo2();
    return long(info.uordblks + info.hblkhd);
}

// A whole run of 32,767 ticks at the widest filter, driven as fast as the window can take
// them. It comes first so that the resident memory it adds is not hidden by memory that
// earlier benchmarks freed.
void BM_FullRun(benchmark::State& state) {
    WindowRig rig(int(state.range(0)));
    frmPpal& w = rig.window();
    static bool firstInProcess = true;
    bool first = true;
    for (auto _ : state) {
        const long rss0 = residentBytes();
        const long heap0 = heapInUseBytes();
        rig.start();
        rig.recordUntil(FullTable);
        rig.stop();
        if (first) {
            // Later runs reuse the first one's memory: only a fresh window shows what a run adds.
            if (firstInProcess)
                state.counters["rss_added_kB"] = double(residentBytes() - rss0) / 1024.0;
            state.counters["heap_added_kB"] = double(heapInUseBytes() - heap0) / 1024.0;
            first = false;
            firstInProcess = false;
        }
    }
    if (w.SampleCount != float(FullTable) || !rig.prompts().messages.isEmpty())
        state.SkipWithError("the run did not end with a full table and no message");
}
BENCHMARK(BM_FullRun)
    ->ArgName("FilterWindow")
    ->Arg(8192)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// Times the tick that brings the table to 32,767 samples, over and over: each iteration puts
// the table and the pen back as they were, outside the measured time. With `repaint`, the
// events the tick causes (the canvas, the read-out and what they overlap) are handled inside
// the measured time, as the live program handles them between two readings. Returns the median.
double timeLastTick(benchmark::State& state, WindowRig& rig, bool repaint) {
    frmPpal& w = rig.window();
    recordBeforeLastTick(rig);
    if (repaint)
        QCoreApplication::processEvents();
    const SampleTable before = w.Samples;
    const QPointF pen = w.picGraf->penPosition();
    rig.advance();
    Stopwatch watch(std::size_t(state.max_iterations));
    for (auto _ : state) {
        // Same-size copies reuse the table's storage, so nothing is allocated here.
        w.Samples = before;
        w.SampleCount = float(BeforeLastTick);
        w.picGraf->pset(pen, w.picGraf->foreColor());
        if (repaint)
            QCoreApplication::processEvents();
        watch.time(state, [&] {
            w.tmrConvert_Timer();
            if (repaint)
                QCoreApplication::processEvents();
        });
        if (w.SampleCount != float(FullTable)) {
            state.SkipWithError("the tick did not take exactly one reading");
            break;
        }
    }
    watch.report(state);
    return watch.percentile(50);
}

// The whole tick: the reading, the average, the read-out, the chart segment and the table's
// growth, on a table that already holds 32,766 samples.
void BM_Tick(benchmark::State& state) {
    const int filterWindow = int(state.range(0));
    WindowRig rig(filterWindow);
    tickMedians()[filterWindow] = timeLastTick(state, rig, false);
}
BENCHMARK(BM_Tick)
    ->ArgName("FilterWindow")
    ->Arg(0)
    ->Arg(64)
    ->Arg(8192)
    ->Iterations(20'000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The tick and the repaint it causes.
void BM_TickAndRepaint(benchmark::State& state) {
    WindowRig rig(int(state.range(0)));
    timeLastTick(state, rig, true);
}
BENCHMARK(BM_TickAndRepaint)
    ->ArgName("FilterWindow")
    ->Arg(8192)
    ->Iterations(5'000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The average alone, as the tick computes it.
void BM_Average(benchmark::State& state) {
    const int filterWindow = int(state.range(0));
    WindowRig rig(filterWindow);
    frmPpal& w = rig.window();
    recordBeforeLastTick(rig);
    rig.stop();
    const auto inicio = static_cast<int16_t>(BeforeLastTick - filterWindow);
    const auto final = static_cast<int16_t>(BeforeLastTick);
    for (auto _ : state)
        benchmark::DoNotOptimize(w.Promedia(inicio, final));
}
BENCHMARK(BM_Average)
    ->ArgName("FilterWindow")
    ->Arg(0)
    ->Arg(64)
    ->Arg(8192)
    ->Unit(benchmark::kMicrosecond);

// The same average yielding to the event loop after each addition, with the window shown and
// the run stopped (a tick inside a yield would change the table being summed). times_tick is
// how many whole ticks at the same filter window take as long as this one average.
void BM_YieldingAverage(benchmark::State& state) {
    const int filterWindow = int(state.range(0));
    WindowRig rig(filterWindow);
    frmPpal& w = rig.window();
    recordBeforeLastTick(rig);
    rig.stop();
    QCoreApplication::processEvents();
    const auto inicio = static_cast<int16_t>(BeforeLastTick - filterWindow);
    const auto final = static_cast<int16_t>(BeforeLastTick);
    Stopwatch watch(1024);
    for (auto _ : state)
        watch.time(state,
                   [&] { benchmark::DoNotOptimize(yieldingAverage(w.Samples, inicio, final)); });
    watch.report(state);
    if (const auto tick = tickMedians().find(filterWindow);
        tick != tickMedians().end() && tick->second > 0.0)
        state.counters["times_tick"] = watch.percentile(50) / tick->second;
}
BENCHMARK(BM_YieldingAverage)
    ->ArgName("FilterWindow")
    ->Arg(0)
    ->Arg(64)
    ->Arg(8192)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Scrolling the time axis: erase, baseline, and every fifth sample from the origin, with the
// view at the start of the run.
void BM_ScrollRedraw(benchmark::State& state) {
    const int samples = int(state.range(0));
    WindowRig rig(64);
    frmPpal& w = rig.window();
    rig.recordRun(samples);
    for (auto _ : state)
        w.scrollEjeX_Change();
}
BENCHMARK(BM_ScrollRedraw)
    ->ArgName("samples")
    ->Arg(0)
    ->Arg(1000)
    ->Arg(FullTable)
    ->Unit(benchmark::kMicrosecond);

// The clipboard text of a run. per_sample staying flat across sizes is the linearity.
void BM_ExportText(benchmark::State& state) {
    const int samples = int(state.range(0));
    WindowRig rig(64);
    frmPpal& w = rig.window();
    rig.recordRun(samples);
    for (auto _ : state) {
        QString text = ClipboardText::build(w.Samples);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetComplexityN(samples);
    state.counters["per_sample"] = benchmark::Counter(
        samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExportText)
    ->ArgName("samples")
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(FullTable)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// Copy as the button does it: the text and the clipboard.
void BM_CopyClick(benchmark::State& state) {
    const int samples = int(state.range(0));
    WindowRig rig(64);
    frmPpal& w = rig.window();
    rig.recordRun(samples);
    for (auto _ : state)
        w.cmdCopy_Click();
}
BENCHMARK(BM_CopyClick)->ArgName("samples")->Arg(FullTable)->Unit(benchmark::kMillisecond);

// A driver that floods the window: 100,000 distinct reports from one reading. The store alone,
// as LoadedDriver's handler fills it and the driver takes it to tell the window.
std::vector<std::string> floodLines() {
    std::vector<std::string> lines;
    lines.reserve(Flood);
    for (int i = 0; i < Flood; ++i)
        lines.push_back("dqw32: dqVIn: error 7: reading channel 0 of /dev/comedi0: flood " +
                        std::to_string(i));
    return lines;
}

void BM_ReportFloodStore(benchmark::State& state) {
    const std::vector<std::string> lines = floodLines();
    for (auto _ : state) {
        ReportQueue queue;
        for (const std::string& line : lines)
            queue.add(line.c_str());
        ReportLines taken = queue.take();
        benchmark::DoNotOptimize(taken);
    }
}
BENCHMARK(BM_ReportFloodStore)->Unit(benchmark::kMillisecond);

// The whole of it in the window: the fake library makes each report (and writes it to its own
// stand-in for stderr), the tick's reading tells them, and the box that says them is opened
// once the tick has returned (the scripted box records its text).
void BM_ReportFloodTick(benchmark::State& state) {
    const std::vector<std::string> lines = floodLines();
    WindowRig rig(64);
    frmPpal& w = rig.window();
    rig.start();
    for (auto _ : state) {
        for (const std::string& line : lines)
            rig.board().reportFault(line);
        rig.tick();
        while (w.tmrMessages->isActive())
            QCoreApplication::processEvents();
    }
    if (!w.isRunning() || rig.prompts().messages.size() != qsizetype(state.iterations()))
        state.SkipWithError("the flood stopped the run or did not make one box");
}
BENCHMARK(BM_ReportFloodTick)->Unit(benchmark::kMillisecond);

} // namespace

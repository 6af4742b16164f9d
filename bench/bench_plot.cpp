// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The plot view under a live feed and with a full history, offscreen:
//   1. live: 8 lines fed at 1,000 text lines a second (8 samples a line) through
//      PlotView::add_samples on the GUI thread, in batches every 10 ms as the receive thread
//      hands over chunks; redraws a second, the longest stall of the GUI loop, the process's
//      CPU time as % of one core. Beside it the same feed into a hidden view (what collecting
//      alone costs) and an idle loop (what the loop and the meter cost).
//      The same live feed once more with every line already holding its million points.
//   2. history: one million points in each of the 8 lines; the time of one replot while
//      following (the newest points in view), with the whole history in view and QCustomPlot's
//      adaptive sampling (the view's setting), and the same with it off.
//
//   3. paused: one hour of a line's batches at 1,000 chunks a second (one sample each) fed into
//      a paused view; the points and timing records then held, beside the batches fed (one
//      record a batch is what an unbounded pause would keep).
//
//   bench_plot [seconds of live feed, default 5]
#include "plot_view.h"
#include "program_fixture.h"
#include "qcustomplot_lib.h"
#include "stall_meter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int kLines = 8;
constexpr int kLinesPerSecond = 1000;

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<plot::Line> eight_lines() {
    static const char* colors[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728",
                                   "#9467bd", "#8c564b", "#e377c2", "#7f7f7f"};
    std::vector<plot::Line> lines;
    for (int i = 0; i < kLines; ++i) {
        plot::Line l;
        l.name = QStringLiteral("ch%1").arg(i);
        l.color = QString::fromLatin1(colors[i]);
        lines.push_back(l);
    }
    return lines;
}

// The values of text line n: a sine per line, each at its own frequency, plus a little noise.
void text_line(quint64 n, std::vector<plot::Sample>& out) {
    for (int i = 0; i < kLines; ++i) {
        const double t = double(n) / kLinesPerSecond;
        const double noise = double((n * 2654435761ULL + quint64(i) * 40503ULL) % 1000) / 1000.0 - 0.5;
        out.push_back(plot::Sample{i, 100.0 * i + 40.0 * std::sin(t * (1.0 + i)) + noise});
    }
}

struct Live {
    double redraws_per_s = 0;
    qint64 max_stall_ms = 0;
    double cpu_percent = 0;
    quint64 lines_fed = 0;
};

// Fills every line of view up to its point limit, as after a long run.
void fill_history(PlotView& view) {
    std::vector<plot::Sample> batch;
    const quint64 chunk = 10000;
    for (quint64 n = 0; n < quint64(view.point_limit()) + chunk; n += chunk) {
        batch.clear();
        for (quint64 k = n; k < n + chunk; ++k)
            text_line(k, batch);
        view.add_samples(batch);
        view.redraw_tick();
    }
}

// feed: whether samples are fed at all; shown: whether the view is on screen; full: whether
// every line holds its million points before the feed starts.
Live live(int seconds, bool feed, bool shown, bool full = false) {
    PlotView view;
    view.resize(900, 500);
    view.set_lines(eight_lines());
    if (full) fill_history(view);
    if (shown) view.show();
    // A real loop that sleeps when idle, as the program's does: a loop that polls would show
    // as CPU time of its own.
    const auto run_loop = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    run_loop(300);

    Live r;
    QElapsedTimer clock;
    QTimer feeder;
    feeder.setInterval(10);
    std::vector<plot::Sample> batch;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // As many text lines as are due by now, so a late timer does not slow the feed.
        const quint64 due = quint64(clock.elapsed()) * kLinesPerSecond / 1000;
        batch.clear();
        for (; r.lines_fed < due; ++r.lines_fed)
            text_line(r.lines_fed, batch);
        view.add_samples(batch);
    });
    const quint64 redraws_before = view.redraw_count();
    const double cpu_before = cpu_seconds();
    StallMeter meter(5);
    clock.start();
    if (feed) feeder.start();
    run_loop(seconds * 1000);
    feeder.stop();
    const double wall = clock.elapsed() / 1000.0;
    r.cpu_percent = 100.0 * (cpu_seconds() - cpu_before) / wall;
    r.redraws_per_s = double(view.redraw_count() - redraws_before) / wall;
    r.max_stall_ms = meter.longest_stall();
    return r;
}

// Mean time of one immediate replot, in milliseconds.
double replot_ms(QCustomPlot* plot, int repeats) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < repeats; ++i)
        plot->replot(QCustomPlot::rpImmediateRefresh);
    return double(t.nsecsElapsed()) / 1e6 / repeats;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int seconds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    QApplication app(argc, argv);
    QTemporaryDir dir;
    fixture::start_program(dir.path());

    std::printf("plot view, offscreen, %d lines fed at %d text lines a second (%d samples a second) in\n"
                "10 ms batches through PlotView::add_samples on the GUI thread, %d s a run; redraw timer "
                "%d ms\n",
                kLines, kLinesPerSecond, kLines * kLinesPerSecond, seconds, PlotView::redraw_interval_ms);
    std::printf("%-34s %12s %14s %14s %12s\n", "run", "redraws/s", "max stall ms", "CPU % of core",
                "lines fed");
    const struct {
        const char* label;
        bool feed;
        bool shown;
        bool full;
    } runs[] = {{"live feed, view shown", true, true, false},
                {"peer: same feed, view hidden", true, false, false},
                {"peer: no feed, view shown (idle)", false, true, false},
                {"live feed, 1M points a line held", true, true, true}};
    for (const auto& run : runs) {
        const Live r = live(seconds, run.feed, run.shown, run.full);
        std::printf("%-34s %12.1f %14lld %14.1f %12llu\n", run.label, r.redraws_per_s, r.max_stall_ms,
                    r.cpu_percent, static_cast<unsigned long long>(r.lines_fed));
        std::fflush(stdout);
    }

    // A full history: the limit's worth of points in every line.
    PlotView view;
    view.resize(900, 500);
    view.set_lines(eight_lines());
    view.show();
    const qsizetype per_line = view.point_limit();
    QElapsedTimer fill;
    fill.start();
    fill_history(view);
    const quint64 chunk = 10000;
    const double fill_s = fill.elapsed() / 1000.0;
    QCoreApplication::processEvents();
    long held = 0;
    for (int i = 0; i < kLines; ++i)
        held += long(view.graph(i)->data()->size());
    std::printf("\nhistory: %ld points held (%lld a line, limit %lld, %llu fed a line), filled in %.2f s\n",
                held, static_cast<long long>(view.graph(0)->data()->size()), static_cast<long long>(per_line),
                static_cast<unsigned long long>(quint64(per_line) + chunk), fill_s);
    QCustomPlot* plot = view.plot();
    view.auto_scale();
    const double followed = replot_ms(plot, 10);
    // The whole history in view, as after zooming out by hand.
    plot->xAxis->setRange(view.graph(0)->data()->constBegin()->key,
                          (view.graph(0)->data()->constEnd() - 1)->key);
    const double whole = replot_ms(plot, 5);
    for (int i = 0; i < kLines; ++i)
        view.graph(i)->setAdaptiveSampling(false);
    const double unsampled = replot_ms(plot, 2);
    std::printf("%-44s %12s\n", "one replot, 8 lines of 1M points held", "ms");
    std::printf("%-44s %12.1f\n", "following: the newest 10,000 a line in view", followed);
    std::printf("%-44s %12.1f\n", "all 1M a line in view, adaptive sampling on", whole);
    std::printf("%-44s %12.1f\n", "peer: all in view, adaptive sampling off", unsampled);

    // An hour paused at 1,000 chunks a second on one line.
    PlotView paused;
    paused.set_lines({eight_lines()[0]});
    paused.set_paused(true);
    const quint64 batches = 3600ull * 1000;
    std::vector<plot::Sample> one(1);
    QElapsedTimer feed;
    feed.start();
    for (quint64 n = 0; n < batches; ++n) {
        one[0] = plot::Sample{0, double(n % 1000)};
        paused.add_samples(one);
    }
    const double feed_s = feed.elapsed() / 1000.0;
    std::printf("\npaused: %llu batches of one sample fed in %.2f s (%.2f us a batch), point limit %lld\n",
                static_cast<unsigned long long>(batches), feed_s, feed_s * 1e6 / double(batches),
                static_cast<long long>(paused.point_limit()));
    std::printf("%-44s %12lld\n", "points held", static_cast<long long>(paused.point_count(0)));
    std::printf("%-44s %12lld\n", "timing records held", static_cast<long long>(paused.timing_runs(0)));
    std::printf("%-44s %12llu\n", "peer: one record a batch (unbounded)",
                static_cast<unsigned long long>(batches));
    fixture::stop_program();
    return 0;
}

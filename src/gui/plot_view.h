// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The live plot of the values taken from received data: one graph per line definition,
// drawn by QCustomPlot on a timer, never per sample.
#pragma once

#include "plot_line.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <vector>

class QComboBox;
class QCustomPlot;
class QCPGraph;
class QPushButton;

class PlotView : public QWidget {
    Q_OBJECT
public:
    // What the x axis counts: each line's own sample number (0 = its first sample since the
    // last clear) or seconds since the first sample of any line.
    enum class Axis { Sample, Seconds };

    explicit PlotView(QWidget* parent = nullptr);
    ~PlotView() override;
    // Room for the controls and a readable plot beside the receive view.
    QSize sizeHint() const override { return {460, 360}; }

    // Names, colours and visibility of the lines. A line that takes the same values as before
    // (source, its fields, zoom and offset) keeps its points, also when renamed, recoloured or
    // moved; a changed or new line starts empty.
    void set_lines(const std::vector<plot::Line>& lines);
    // Appends each sample to its line (samples for a line that does not exist are ignored).
    // Cheap: the samples wait for the next redraw tick.
    void add_samples(const std::vector<plot::Sample>& samples);
    // Drops every point; the clock and the sample numbers start again.
    void clear();

    // Paused: samples are still collected, but the picture holds until resumed.
    void set_paused(bool on);
    bool paused() const { return m_paused; }
    void set_axis(Axis axis);
    Axis axis() const { return m_axis; }
    // Follows new data again: the x axis shows the newest points of the shown lines (the last
    // 10,000 samples or 30 seconds at most), the y axis what they span.
    void auto_scale();
    // Whether the axes follow new data (false once the user zoomed or dragged).
    bool following() const { return m_follow; }
    // Shows or hides one line's graph, as a click on its legend entry does.
    void set_line_visible(int line, bool visible);

    // Points held per line at most; beyond it the oldest are dropped.
    void set_point_limit(qsizetype n);
    qsizetype point_limit() const { return m_limit; }
    // Points held for a line: shown and waiting for the next redraw.
    qsizetype point_count(int line) const;
    // Timing records held for a line, at most one per batch of its held points: bounded by
    // the points held, also while paused.
    qsizetype timing_runs(int line) const;

    // Writes the shown data (the shown lines, the points in the x range on screen) as CSV:
    // a header, then one row per x, x first, one column per line, empty where a line has no
    // point at that x. Returns an empty text, or why it could not write.
    QString export_csv(const QString& path) const;
    // The picture as PNG at the view's size. Returns an empty text, or why it failed.
    QString export_png(const QString& path);

    // "name: n points; ..." for every line: the view's accessible description.
    QString points_text() const;
    // Replots done since construction (every one, also those the user's drag causes).
    quint64 redraw_count() const { return m_redraws; }
    QCustomPlot* plot() const { return m_plot; }
    QCPGraph* graph(int line) const;

    // Controls above the plot.
    QPushButton* pause_btn = nullptr;
    QPushButton* auto_btn = nullptr;
    QComboBox* axis_box = nullptr;
    QPushButton* csv_btn = nullptr;
    QPushButton* png_btn = nullptr;

    // How often the picture is redrawn at most while data arrive.
    static constexpr int redraw_interval_ms = 33;
    static constexpr qsizetype default_point_limit = 1000000;

public Q_SLOTS:
    // One turn of the redraw timer: moves waiting samples into the graphs, drops the oldest
    // beyond the limit, fits the axes when following and queues one replot. Public so that a
    // caller can force a turn.
    void redraw_tick();

Q_SIGNALS:
    // The user showed or hid a line through its legend entry.
    void line_visibility_changed(int line, bool visible);
    void redrawn();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A run of one line's samples that arrived together: sample number first is at time t0,
    // each next one step later.
    struct Run {
        quint64 first = 0;
        double t0 = 0;
        double step = 0;
    };
    struct LineData {
        QCPGraph* graph = nullptr;
        QVector<double> waiting_values;
        QVector<double> waiting_keys;
        quint64 next_number = 0; // samples ever added since the clear
        // Sample number of the graph's first point. The waiting points are the last ones
        // before next_number; while paused the oldest of them may be dropped, so they need
        // not follow the graph's points without a gap.
        quint64 shown_first = 0;
        double last_time = 0;
        std::deque<Run> runs;
    };

    void style_line(int i, const plot::Line& line);
    void flush(LineData& d);
    void trim(LineData& d);
    void drop_unheld_runs(LineData& d);
    double time_of(const LineData& d, quint64 number) const;
    quint64 first_held_number(const LineData& d) const;
    void fit();
    void set_range(bool x, double lo, double hi);
    void update_description();
    void update_axis_label();
    void export_csv_clicked();
    void export_png_clicked();

    QCustomPlot* m_plot = nullptr;
    std::vector<LineData> m_lines;
    std::vector<plot::Line> m_defs;
    QTimer m_timer;
    QElapsedTimer m_clock; // started at the first sample after a clear
    Axis m_axis = Axis::Sample;
    qsizetype m_limit = default_point_limit;
    bool m_paused = false;
    bool m_follow = true;
    bool m_setting_range = false;
    bool m_waiting = false;       // samples not yet in the graphs
    bool m_replot_wanted = false; // data changed while the view was hidden
    QString m_description;
    quint64 m_redraws = 0;
};

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot_view.h"

#include "base.h"
#include "language.h"

#include "qcustomplot_lib.h"
#include <QComboBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Samples of one line that arrive together are spread evenly over the time since the line's
// previous ones (the receive thread hands over chunks, not single values), but over no more
// than this: after a silence the burst is drawn where it arrived.
constexpr double max_spread_s = 0.1;
// While following, the x axis shows the newest points only, this many samples or seconds: a
// replot then passes over these and not over a line's whole history (a million points a line
// take tens of milliseconds to draw even decimated). Zooming out shows the rest.
constexpr double follow_samples = 10000;
constexpr double follow_seconds = 30;

QByteArray csv_field(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text.toUtf8();
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

// Whether two definitions give the same values: what the source reads and how it is scaled.
// Name, colour and visibility only say how the values are shown.
bool same_values(const plot::Line& a, const plot::Line& b) {
    if (a.source != b.source || a.zoom != b.zoom || a.offset != b.offset) return false;
    switch (a.source) {
    case plot::Source::Byte:
        return true;
    case plot::Source::TextField:
        return a.key == b.key && (!a.key.isEmpty() || a.column == b.column);
    case plot::Source::Frame:
        return a.start == b.start && a.frame_size == b.frame_size && a.value_at == b.value_at &&
               a.type == b.type && a.big_endian == b.big_endian;
    }
    return false;
}

// The shortest text that reads back as the same double.
void append_number(QByteArray& out, double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    out.append(text, ec == std::errc() ? end - text : 0);
}

} // namespace

PlotView::PlotView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PlotView"));
    setAccessibleName(language::tr("Plot name"));
    pause_btn = new QPushButton(language::tr("Plot pause"));
    pause_btn->setCheckable(true);
    auto_btn = new QPushButton(language::tr("Plot auto scale"));
    axis_box = new QComboBox();
    axis_box->addItem(language::tr("Plot axis sample"));
    axis_box->addItem(language::tr("Plot axis time"));
    csv_btn = new QPushButton(language::tr("Plot export CSV"));
    png_btn = new QPushButton(language::tr("Plot export PNG"));

    m_plot = new QCustomPlot();
    m_plot->setToolTip(language::tr("Plot tip"));
    m_plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // A drag redraws at the mouse's pace: plain lines keep it smooth with a million points.
    m_plot->setNoAntialiasingOnDrag(true);
    m_plot->setPlottingHint(QCP::phFastPolylines, true);
    // Lines redrawn 30 times a second beside a receive flood: plain lines cost a fraction of
    // smoothed ones on the GUI thread, which the receive view shares.
    m_plot->setNotAntialiasedElements(QCP::aePlottables);
    m_plot->legend->setVisible(true);
    m_plot->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    m_plot->yAxis->setLabel(language::tr("Plot value"));
    m_plot->setMinimumSize(240, 160);
    update_axis_label();

    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(4, 4, 4, 0);
    bar->addWidget(pause_btn);
    bar->addWidget(auto_btn);
    bar->addWidget(axis_box);
    bar->addStretch(1);
    bar->addWidget(csv_btn);
    bar->addWidget(png_btn);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(bar);
    layout->addWidget(m_plot, 1);

    m_timer.setInterval(redraw_interval_ms);
    connect(&m_timer, &QTimer::timeout, this, &PlotView::redraw_tick);
    connect(m_plot, &QCustomPlot::afterReplot, this, [this] {
        ++m_redraws;
        Q_EMIT redrawn();
    });
    // A range that changes while we are not setting it is the user's wheel or drag: the
    // axes stop following until Auto-scale.
    const auto by_user = [this] {
        if (!m_setting_range) m_follow = false;
    };
    connect(m_plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, by_user);
    connect(m_plot->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, by_user);
    connect(m_plot, &QCustomPlot::legendClick, this,
            [this](QCPLegend*, QCPAbstractLegendItem* item, QMouseEvent*) {
                auto* entry = qobject_cast<QCPPlottableLegendItem*>(item);
                if (!entry) return;
                for (std::size_t i = 0; i < m_lines.size(); ++i) {
                    if (m_lines[i].graph != entry->plottable()) continue;
                    const bool show = !m_lines[i].graph->visible();
                    set_line_visible(int(i), show);
                    Q_EMIT line_visibility_changed(int(i), show);
                    return;
                }
            });
    connect(pause_btn, &QPushButton::toggled, this, &PlotView::set_paused);
    connect(auto_btn, &QPushButton::clicked, this, &PlotView::auto_scale);
    connect(axis_box, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int i) { set_axis(i == 1 ? Axis::Seconds : Axis::Sample); });
    connect(csv_btn, &QPushButton::clicked, this, &PlotView::export_csv_clicked);
    connect(png_btn, &QPushButton::clicked, this, &PlotView::export_png_clicked);
    update_description();
}

PlotView::~PlotView() = default;

QCPGraph* PlotView::graph(int line) const {
    return line >= 0 && std::size_t(line) < m_lines.size() ? m_lines[std::size_t(line)].graph : nullptr;
}

void PlotView::style_line(int i, const plot::Line& line) {
    QCPGraph* g = m_lines[std::size_t(i)].graph;
    g->setName(line.name);
    const QColor color(line.color);
    g->setPen(QPen(color.isValid() ? color : QColor(Qt::blue)));
    g->setVisible(line.visible);
    if (QCPPlottableLegendItem* entry = m_plot->legend->itemWithPlottable(g))
        entry->setTextColor(line.visible ? QColor(Qt::black) : QColor(Qt::gray));
}

void PlotView::set_lines(const std::vector<plot::Line>& lines) {
    // A line keeps its points only where it still takes the same values: the one at its old
    // place, else the first old one not yet taken. Every other line starts empty, so no point
    // is shown or exported under a definition that did not give it.
    std::vector<LineData> old = std::move(m_lines);
    std::vector<QSharedPointer<QCPGraphDataContainer>> old_points;
    for (const LineData& d : old)
        old_points.push_back(d.graph->data());
    std::vector<int> match(lines.size(), -1);
    std::vector<bool> taken(old.size(), false);
    for (std::size_t j = 0; j < lines.size(); ++j) {
        if (j < old.size() && same_values(m_defs[j], lines[j])) {
            match[j] = int(j);
            taken[j] = true;
        }
    }
    for (std::size_t j = 0; j < lines.size(); ++j) {
        for (std::size_t i = 0; i < old.size() && match[j] < 0; ++i) {
            if (taken[i] || !same_values(m_defs[i], lines[j])) continue;
            match[j] = int(i);
            taken[i] = true;
        }
    }
    // The graphs themselves stay by place (their legend order follows the lines); the points
    // move with their line.
    std::vector<QCPGraph*> graphs;
    for (const LineData& d : old)
        graphs.push_back(d.graph);
    while (graphs.size() > lines.size()) {
        m_plot->removeGraph(graphs.back());
        graphs.pop_back();
    }
    while (graphs.size() < lines.size()) {
        graphs.push_back(m_plot->addGraph());
        graphs.back()->setAdaptiveSampling(true);
    }
    m_lines.clear();
    m_lines.resize(lines.size());
    for (std::size_t j = 0; j < lines.size(); ++j) {
        LineData& d = m_lines[j];
        if (match[j] >= 0) {
            d = std::move(old[std::size_t(match[j])]);
            graphs[j]->setData(old_points[std::size_t(match[j])]);
        } else {
            graphs[j]->setData(QSharedPointer<QCPGraphDataContainer>::create());
        }
        d.graph = graphs[j];
    }
    m_defs = lines;
    for (std::size_t i = 0; i < lines.size(); ++i)
        style_line(int(i), lines[i]);
    update_description();
    if (m_follow) fit();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void PlotView::add_samples(const std::vector<plot::Sample>& samples) {
    if (samples.empty() || m_lines.empty()) return;
    // Seconds count from the first sample after a clear, which is at 0 exactly.
    double now = 0;
    if (m_clock.isValid())
        now = double(m_clock.nsecsElapsed()) / 1e9;
    else
        m_clock.start();
    // How many samples each line gets in this batch, to spread them over the time since the
    // line's previous batch.
    std::vector<int> count(m_lines.size(), 0);
    for (const plot::Sample& s : samples)
        if (s.line >= 0 && std::size_t(s.line) < m_lines.size()) ++count[std::size_t(s.line)];
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (count[i] == 0) continue;
        LineData& d = m_lines[i];
        const double start = std::max(d.last_time, now - max_spread_s);
        const double step = (now - start) / count[i];
        d.runs.push_back(Run{d.next_number, start + step, step});
        d.last_time = now;
    }
    for (const plot::Sample& s : samples) {
        if (s.line < 0 || std::size_t(s.line) >= m_lines.size()) continue;
        LineData& d = m_lines[std::size_t(s.line)];
        const Run& run = d.runs.back();
        const quint64 number = d.next_number++;
        d.waiting_keys.append(m_axis == Axis::Sample ? double(number)
                                                     : run.t0 + run.step * double(number - run.first));
        d.waiting_values.append(s.value);
    }
    // While paused nothing is drawn: what waits is bounded like what is shown.
    for (LineData& d : m_lines) {
        if (d.waiting_keys.size() > m_limit + m_limit / 2) {
            const qsizetype drop = d.waiting_keys.size() - m_limit;
            d.waiting_keys.remove(0, drop);
            d.waiting_values.remove(0, drop);
            drop_unheld_runs(d);
        }
    }
    m_waiting = true;
    if (!m_timer.isActive()) m_timer.start();
}

void PlotView::clear() {
    for (LineData& d : m_lines) {
        d.graph->data()->clear();
        d.waiting_keys.clear();
        d.waiting_values.clear();
        d.next_number = 0;
        d.shown_first = 0;
        d.last_time = 0;
        d.runs.clear();
    }
    m_clock.invalidate();
    m_waiting = false;
    update_description();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void PlotView::flush(LineData& d) {
    if (d.waiting_keys.isEmpty()) return;
    QVector<QCPGraphData> points(d.waiting_keys.size());
    for (qsizetype i = 0; i < points.size(); ++i) {
        points[i] = QCPGraphData(d.waiting_keys[i], d.waiting_values[i]);
    }
    d.graph->data()->add(points, true);
    d.waiting_keys.clear();
    d.waiting_values.clear();
    // Counted back from the newest, before the trim drops the runs of what it removes: after
    // a pause the waiting points need not follow the graph's, but then they are at least the
    // limit and the trim removes every older point.
    d.shown_first = d.next_number - quint64(d.graph->data()->size());
    trim(d);
}

void PlotView::trim(LineData& d) {
    const auto data = d.graph->data();
    const qsizetype excess = data->size() - m_limit;
    if (excess > 0) {
        // Keys only grow along a line, so everything before the first kept key goes.
        const int before = data->size();
        data->removeBefore(data->at(int(excess))->key);
        d.shown_first += quint64(before - data->size());
    }
    const quint64 first = first_held_number(d);
    while (d.runs.size() > 1 && d.runs[1].first <= first)
        d.runs.pop_front();
}

void PlotView::drop_unheld_runs(LineData& d) {
    // Held are the graph's points and the waiting ones; while paused the oldest waiting ones
    // go, which leaves a gap after the graph's points whose runs are of no more use. Without
    // this a paused view would keep one run per batch until resumed.
    const quint64 waiting_from = d.next_number - quint64(d.waiting_keys.size());
    const quint64 shown = quint64(d.graph->data()->size());
    const quint64 shown_to = d.shown_first + shown;
    std::deque<Run> kept;
    for (std::size_t i = 0; i < d.runs.size(); ++i) {
        const quint64 from = d.runs[i].first;
        const quint64 to = i + 1 < d.runs.size() ? d.runs[i + 1].first : d.next_number;
        const bool holds_shown = shown > 0 && from < shown_to && to > d.shown_first;
        const bool holds_waiting = from < d.next_number && to > waiting_from;
        if (holds_shown || holds_waiting) kept.push_back(d.runs[i]);
    }
    d.runs = std::move(kept);
}

qsizetype PlotView::timing_runs(int line) const {
    if (line < 0 || std::size_t(line) >= m_lines.size()) return 0;
    return qsizetype(m_lines[std::size_t(line)].runs.size());
}

quint64 PlotView::first_held_number(const LineData& d) const {
    if (!d.graph->data()->isEmpty()) return d.shown_first;
    return d.next_number - quint64(d.waiting_keys.size());
}

double PlotView::time_of(const LineData& d, quint64 number) const {
    if (d.runs.empty()) return 0;
    auto it = std::upper_bound(d.runs.begin(), d.runs.end(), number,
                               [](quint64 n, const Run& r) { return n < r.first; });
    if (it != d.runs.begin()) --it;
    return it->t0 + it->step * (double(number) - double(it->first));
}

void PlotView::set_point_limit(qsizetype n) {
    m_limit = std::max<qsizetype>(1, n);
    for (LineData& d : m_lines)
        trim(d);
}

qsizetype PlotView::point_count(int line) const {
    if (line < 0 || std::size_t(line) >= m_lines.size()) return 0;
    const LineData& d = m_lines[std::size_t(line)];
    return std::min<qsizetype>(m_limit, d.graph->data()->size() + d.waiting_keys.size());
}

void PlotView::redraw_tick() {
    if (!m_waiting) {
        m_timer.stop();
        return;
    }
    if (m_paused) {
        update_description();
        m_timer.stop();
        return;
    }
    // Zoomed by hand onto older data, the picture changes only when new points land in view or
    // points in view are dropped; otherwise the replot (of a possibly long history) is saved.
    const QCPRange shown = m_plot->xAxis->range();
    bool in_view = m_follow || m_replot_wanted;
    for (LineData& d : m_lines) {
        if (!d.waiting_keys.isEmpty() && d.waiting_keys.first() <= shown.upper) in_view = true;
        flush(d);
        if (!d.graph->data()->isEmpty() && d.graph->data()->constBegin()->key > shown.lower) in_view = true;
    }
    m_waiting = false;
    update_description();
    if (!isVisible()) {
        m_replot_wanted = true;
        return;
    }
    if (!in_view) return;
    if (m_follow) fit();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void PlotView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_replot_wanted) return;
    m_replot_wanted = false;
    if (m_follow) fit();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void PlotView::set_paused(bool on) {
    m_paused = on;
    if (pause_btn->isChecked() != on) {
        const QSignalBlocker quiet(pause_btn);
        pause_btn->setChecked(on);
    }
    pause_btn->setText(language::tr(on ? "Plot resume" : "Plot pause"));
    if (!on && m_waiting && !m_timer.isActive()) m_timer.start();
}

void PlotView::set_range(bool x, double lo, double hi) {
    m_setting_range = true;
    (x ? m_plot->xAxis : m_plot->yAxis)->setRange(lo, hi);
    m_setting_range = false;
}

void PlotView::fit() {
    // x: the newest points of the shown lines, up to the follow span back from the newest.
    bool any = false;
    double x_lo = 0, x_hi = 0;
    for (const LineData& d : m_lines) {
        const auto data = d.graph->data();
        if (!d.graph->visible() || data->isEmpty()) continue;
        const double first = data->constBegin()->key;
        const double last = (data->constEnd() - 1)->key;
        x_lo = any ? std::min(x_lo, first) : first;
        x_hi = any ? std::max(x_hi, last) : last;
        any = true;
    }
    if (!any) return;
    x_lo = std::max(x_lo, x_hi - (m_axis == Axis::Sample ? follow_samples - 1 : follow_seconds));
    if (x_hi <= x_lo) {
        x_lo -= 1;
        x_hi += 1;
    }
    // y: what those points span.
    bool found_any = false;
    double y_lo = 0, y_hi = 0;
    for (const LineData& d : m_lines) {
        if (!d.graph->visible()) continue;
        bool found = false;
        const QCPRange r = d.graph->data()->valueRange(found, QCP::sdBoth, QCPRange(x_lo, x_hi));
        if (!found) continue;
        y_lo = found_any ? std::min(y_lo, r.lower) : r.lower;
        y_hi = found_any ? std::max(y_hi, r.upper) : r.upper;
        found_any = true;
    }
    set_range(true, x_lo, x_hi);
    if (!found_any) return;
    // The plot refuses a range wider than QCPRange::maxRange (it would keep the old one and
    // leave new points off the axis): values beyond stand at the edge, the others stay in view.
    const double edge = QCPRange::maxRange * 0.45;
    y_lo = std::clamp(y_lo, -edge, edge);
    y_hi = std::clamp(y_hi, -edge, edge);
    const double span = y_hi - y_lo;
    const double pad = span > QCPRange::minRange * 1e6 ? span * 0.05 : std::max(1.0, std::abs(y_hi) * 0.05);
    set_range(false, y_lo - pad, y_hi + pad);
}

void PlotView::auto_scale() {
    m_follow = true;
    fit();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void PlotView::set_line_visible(int line, bool visible) {
    if (line < 0 || std::size_t(line) >= m_lines.size()) return;
    m_defs[std::size_t(line)].visible = visible;
    style_line(line, m_defs[std::size_t(line)]);
    if (m_follow) fit();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void PlotView::set_axis(Axis axis) {
    if (axis == m_axis) return;
    m_axis = axis;
    if (axis_box->currentIndex() != int(axis == Axis::Seconds)) {
        const QSignalBlocker quiet(axis_box);
        axis_box->setCurrentIndex(int(axis == Axis::Seconds));
    }
    // Both counts only grow along a line, so the keys stay sorted when rewritten in place.
    const auto key_of = [this](const LineData& d, quint64 number) {
        return m_axis == Axis::Sample ? double(number) : time_of(d, number);
    };
    for (LineData& d : m_lines) {
        quint64 number = d.shown_first;
        const auto data = d.graph->data();
        for (auto it = data->begin(); it != data->end(); ++it)
            it->key = key_of(d, number++);
        number = d.next_number - quint64(d.waiting_keys.size());
        for (double& key : d.waiting_keys)
            key = key_of(d, number++);
    }
    update_axis_label();
    auto_scale();
}

void PlotView::update_axis_label() {
    m_plot->xAxis->setLabel(language::tr(m_axis == Axis::Sample ? "Plot axis sample" : "Plot axis time"));
}

QString PlotView::points_text() const {
    QStringList parts;
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        parts << language::tr("Plot points").arg(m_defs[i].name).arg(point_count(int(i)));
    return parts.join(QStringLiteral("; "));
}

void PlotView::update_description() {
    const QString text = points_text();
    if (text == m_description) return;
    m_description = text;
    setAccessibleDescription(text);
}

QString PlotView::export_csv(const QString& path) const {
#ifdef Q_OS_WIN
    const QByteArray eol = "\r\n";
#else
    const QByteArray eol = "\n";
#endif
    const QCPRange shown = m_plot->xAxis->range();
    struct Cursor {
        QCPGraphDataContainer::const_iterator at, end;
    };
    std::vector<Cursor> cursors;
    QByteArray out = csv_field(m_plot->xAxis->label());
    for (const LineData& d : m_lines) {
        if (!d.graph->visible()) continue;
        const auto data = d.graph->data();
        auto from = std::lower_bound(data->constBegin(), data->constEnd(), shown.lower,
                                     [](const QCPGraphData& p, double k) { return p.key < k; });
        auto to = std::upper_bound(from, data->constEnd(), shown.upper,
                                   [](double k, const QCPGraphData& p) { return k < p.key; });
        cursors.push_back({from, to});
        out += ',' + csv_field(d.graph->name());
    }
    out += eol;
    const bool whole = m_axis == Axis::Sample;
    // One row per x: the lines are merged by key, a line that has no point there leaves its
    // cell empty, and a line with two points at one x takes two rows.
    for (;;) {
        bool any = false;
        double x = 0;
        for (const Cursor& c : cursors) {
            if (c.at == c.end) continue;
            x = any ? std::min(x, c.at->key) : c.at->key;
            any = true;
        }
        if (!any) break;
        out += whole ? QByteArray::number(qint64(x)) : QByteArray::number(x, 'f', 6);
        for (Cursor& c : cursors) {
            out += ',';
            if (c.at != c.end && c.at->key == x) {
                append_number(out, c.at->value);
                ++c.at;
            }
        }
        out += eol;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit())
        return language::tr("Plot export failed").arg(path, file.errorString());
    return {};
}

QString PlotView::export_png(const QString& path) {
    if (!m_plot->savePng(path, m_plot->width(), m_plot->height()))
        return language::tr("Plot export failed").arg(path, language::tr("Plot PNG failed"));
    return {};
}

void PlotView::export_csv_clicked() {
    const QString path = dialogs::save_file_name(this, language::tr("Plot export CSV"), QString(),
                                                 language::tr("Plot CSV files"));
    if (path.isEmpty()) return;
    const QString failure = export_csv(path);
    if (!failure.isEmpty()) QMessageBox::warning(this, language::tr("Tips"), failure);
}

void PlotView::export_png_clicked() {
    const QString path = dialogs::save_file_name(this, language::tr("Plot export PNG"), QString(),
                                                 language::tr("Plot PNG files"));
    if (path.isEmpty()) return;
    const QString failure = export_png(path);
    if (!failure.isEmpty()) QMessageBox::warning(this, language::tr("Tips"), failure);
}

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The plot view on its own, offscreen: where samples land, pause, the point limit, the
// legend, following and zoom, the axis, line changes and the exports.
#include "gui_helpers.h"
#include "plot_view.h"
#include "program_fixture.h"
#include "qcustomplot_lib.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

plot::Line line(const QString& name, const QString& color = QStringLiteral("#1f77b4"), bool visible = true) {
    plot::Line l;
    l.name = name;
    l.color = color;
    l.visible = visible;
    return l;
}

std::vector<plot::Sample> samples(std::initializer_list<std::pair<int, double>> list) {
    std::vector<plot::Sample> out;
    for (const auto& [l, v] : list)
        out.push_back(plot::Sample{l, v});
    return out;
}

using Points = QList<QPair<double, double>>;

Points points_of(const PlotView& view, int line) {
    Points out;
    const auto data = view.graph(line)->data();
    for (auto it = data->constBegin(); it != data->constEnd(); ++it)
        out.append({it->key, it->value});
    return out;
}

QImage picture(PlotView& view) {
    return view.plot()->toPixmap().toImage();
}

} // namespace

class TestPlotView : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<PlotView> view;

    // A view shown at a fixed size, drawn once.
    void show_view() {
        view->resize(600, 400);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

private Q_SLOTS:
    void initTestCase() { fixture::start_program(dir.path()); }
    void init() { view = std::make_unique<PlotView>(); }
    void cleanup() {
        view.reset();
        fixture::finish_tasks();
    }

    // Each line counts its own samples; a sample for a line that does not exist is dropped.
    void samples_land_in_their_lines() {
        view->set_lines({line(QStringLiteral("a")), line(QStringLiteral("b")), line(QStringLiteral("c"))});
        view->add_samples(samples({{0, 1}, {1, 10}, {0, 2}, {7, 99}, {2, 100}, {0, 3}, {1, 20}, {-1, 5}}));
        view->redraw_tick();
        QCOMPARE(points_of(*view, 0), (Points{{0, 1}, {1, 2}, {2, 3}}));
        QCOMPARE(points_of(*view, 1), (Points{{0, 10}, {1, 20}}));
        QCOMPARE(points_of(*view, 2), (Points{{0, 100}}));
        QCOMPARE(view->points_text(), QStringLiteral("a: 3 points; b: 2 points; c: 1 points"));
        QCOMPARE(view->accessibleDescription(), view->points_text());
    }

    // Seconds count from the first sample; a line's samples that arrive together are spread
    // over the time since its previous ones, ending at their arrival. Switching the axis
    // rewrites the held points, and back again gives the sample numbers.
    void time_axis() {
        view->set_lines({line(QStringLiteral("a"))});
        view->axis_box->setCurrentIndex(1);
        QCOMPARE(view->axis(), PlotView::Axis::Seconds);
        QElapsedTimer since_first;
        view->add_samples(samples({{0, 1}}));
        since_first.start();
        QTRY_VERIFY(since_first.elapsed() >= 60);
        view->add_samples(samples({{0, 2}, {0, 3}, {0, 4}}));
        const double upper = since_first.elapsed() / 1000.0 + 0.01;
        view->redraw_tick();
        const Points p = points_of(*view, 0);
        QCOMPARE(p.size(), 4);
        QCOMPARE(p[0].first, 0.0);
        QVERIFY2(p[3].first >= 0.06 && p[3].first <= upper, qPrintable(QString::number(p[3].first)));
        QVERIFY(p[1].first > p[0].first && p[2].first > p[1].first && p[3].first > p[2].first);
        // Evenly spread over at most the last 0.1 s before their arrival.
        QVERIFY(p[1].first >= p[3].first - 0.1);
        QVERIFY(qAbs((p[2].first - p[1].first) - (p[3].first - p[2].first)) < 1e-9);
        view->axis_box->setCurrentIndex(0);
        QCOMPARE(points_of(*view, 0), (Points{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
        view->set_axis(PlotView::Axis::Seconds);
        QCOMPARE(points_of(*view, 0), p);
    }

    // Paused, the samples are still held but the picture does not change, whatever the timer
    // does; after Resume they are drawn.
    void pause_holds_the_picture() {
        show_view();
        view->set_lines({line(QStringLiteral("a")), line(QStringLiteral("b"), QStringLiteral("#d62728"))});
        view->add_samples(samples({{0, 1}, {1, 5}, {0, 2}, {1, 4}}));
        QTRY_COMPARE(view->graph(0)->data()->size(), 2);
        QTRY_VERIFY(view->redraw_count() > 0);
        QCoreApplication::processEvents();
        const QImage before = picture(*view);
        const quint64 redraws = view->redraw_count();

        view->pause_btn->click();
        QVERIFY(view->paused());
        QCOMPARE(view->pause_btn->text(), QStringLiteral("Resume"));
        view->add_samples(samples({{0, 9}, {1, -3}, {0, 8}}));
        view->redraw_tick();
        view->redraw_tick();
        QCoreApplication::processEvents();
        QCOMPARE(view->redraw_count(), redraws);
        QCOMPARE(view->graph(0)->data()->size(), 2);
        QCOMPARE(picture(*view), before);
        // Held all the same, and said so.
        QCOMPARE(view->point_count(0), 4);
        QCOMPARE(view->accessibleDescription(), QStringLiteral("a: 4 points; b: 3 points"));

        view->pause_btn->click();
        QVERIFY(!view->paused());
        QCOMPARE(view->pause_btn->text(), QStringLiteral("Pause"));
        QTRY_COMPARE(view->graph(0)->data()->size(), 4);
        QTRY_VERIFY(view->redraw_count() > redraws);
        QCOMPARE(points_of(*view, 1), (Points{{0, 5}, {1, 4}, {2, -3}}));
        QVERIFY(picture(*view) != before);
    }

    // Beyond the limit the oldest points go, also when they piled up while paused.
    void point_limit_drops_the_oldest_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("batch");
        QTest::addColumn<bool>("paused");
        QTest::newRow("one batch") << 5 << 8 << 8 << false;
        QTest::newRow("batches of 3") << 5 << 20 << 3 << false;
        QTest::newRow("piled up while paused") << 4 << 30 << 1 << true;
    }
    void point_limit_drops_the_oldest() {
        QFETCH(int, limit);
        QFETCH(int, count);
        QFETCH(int, batch);
        QFETCH(bool, paused);
        view->set_lines({line(QStringLiteral("a"))});
        view->set_point_limit(limit);
        view->set_paused(paused);
        for (int at = 0; at < count; at += batch) {
            std::vector<plot::Sample> s;
            for (int i = at; i < std::min(count, at + batch); ++i)
                s.push_back({0, double(i) * 10});
            view->add_samples(s);
            view->redraw_tick();
        }
        QCOMPARE(view->point_count(0), qsizetype(limit));
        view->set_paused(false);
        view->redraw_tick();
        Points want;
        for (int i = count - limit; i < count; ++i)
            want.append({double(i), double(i) * 10});
        QCOMPARE(points_of(*view, 0), want);
    }

    // A click on a legend entry hides its line and a second one shows it again; while the axes
    // follow, they fit the shown lines only.
    void legend_click_shows_and_hides() {
        show_view();
        view->set_lines(
            {line(QStringLiteral("small")), line(QStringLiteral("large"), QStringLiteral("#d62728"))});
        view->add_samples(samples({{0, 1}, {1, 1000}, {0, 10}, {1, 2000}}));
        QTRY_VERIFY(view->redraw_count() > 0);
        QTRY_VERIFY(view->plot()->yAxis->range().upper > 2000);
        QSignalSpy changed(view.get(), &PlotView::line_visibility_changed);
        QCPPlottableLegendItem* entry = view->plot()->legend->itemWithPlottable(view->graph(1));
        QVERIFY(entry);
        const QPoint at = entry->rect().center();
        QTest::mouseClick(view->plot(), Qt::LeftButton, {}, at);
        QVERIFY(!view->graph(1)->visible());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), 1);
        QCOMPARE(changed.at(0).at(1).toBool(), false);
        QVERIFY(view->plot()->yAxis->range().upper < 100);
        QTest::mouseClick(view->plot(), Qt::LeftButton, {}, at);
        QVERIFY(view->graph(1)->visible());
        QCOMPARE(changed.at(1).at(1).toBool(), true);
        QVERIFY(view->plot()->yAxis->range().upper > 2000);
    }

    // The axes follow the newest data until the user zooms; Auto-scale fits and follows again.
    void zoom_stops_following_until_auto_scale() {
        show_view();
        view->set_lines({line(QStringLiteral("a"))});
        view->add_samples(samples({{0, 1}, {0, 2}, {0, 3}}));
        QTRY_COMPARE(view->plot()->xAxis->range().upper, 2.0);
        QVERIFY(view->following());
        const QPointF at = view->plot()->axisRect()->rect().center();
        QWheelEvent wheel(at, view->plot()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->plot(), &wheel);
        QVERIFY(!view->following());
        const QCPRange zoomed = view->plot()->xAxis->range();
        QVERIFY(zoomed.size() < 2.0);
        view->add_samples(samples({{0, 4}, {0, 50}}));
        QTRY_COMPARE(view->graph(0)->data()->size(), 5);
        QCOMPARE(view->plot()->xAxis->range(), zoomed);

        view->auto_btn->click();
        QVERIFY(view->following());
        QCOMPARE(view->plot()->xAxis->range().upper, 4.0);
        QVERIFY(view->plot()->yAxis->range().upper >= 50);
        view->add_samples(samples({{0, 7}}));
        QTRY_COMPARE(view->plot()->xAxis->range().upper, 5.0);
    }

    // Following, the x axis shows the newest 10,000 samples of a longer history and the y axis
    // what they span; zoomed by hand onto old data, new data far right of it cause no replot.
    void following_shows_the_newest() {
        show_view();
        view->set_lines({line(QStringLiteral("a"))});
        std::vector<plot::Sample> s;
        for (int i = 0; i < 12000; ++i)
            s.push_back({0, double(i)});
        view->add_samples(s);
        QTRY_COMPARE(view->plot()->xAxis->range().upper, 11999.0);
        QCOMPARE(view->plot()->xAxis->range().lower, 2000.0);
        QVERIFY(view->plot()->yAxis->range().lower > 1000);
        QCOMPARE(view->point_count(0), 12000);

        view->plot()->xAxis->setRange(100, 200);
        QVERIFY(!view->following());
        QTRY_VERIFY(view->redraw_count() > 0);
        QCoreApplication::processEvents();
        const quint64 redraws = view->redraw_count();
        view->add_samples(samples({{0, 1}, {0, 2}}));
        view->redraw_tick();
        QCoreApplication::processEvents();
        QCOMPARE(view->redraw_count(), redraws);
        QCOMPARE(view->graph(0)->data()->size(), 12002);
    }

    // set_lines keeps the points of the lines that stay and takes their new names, colours
    // and visibility; clear() starts every line again at sample 0.
    void set_lines_keep_points() {
        view->set_lines({line(QStringLiteral("a")), line(QStringLiteral("b")), line(QStringLiteral("c"))});
        view->add_samples(samples({{0, 1}, {1, 2}, {2, 3}, {0, 4}}));
        view->redraw_tick();
        view->set_lines({line(QStringLiteral("A"), QStringLiteral("#ff0000")),
                         line(QStringLiteral("B"), QStringLiteral("#00ff00"), false)});
        QCOMPARE(view->plot()->graphCount(), 2);
        QCOMPARE(view->graph(0)->name(), QStringLiteral("A"));
        QCOMPARE(view->graph(0)->pen().color(), QColor(QStringLiteral("#ff0000")));
        QVERIFY(!view->graph(1)->visible());
        QCOMPARE(points_of(*view, 0), (Points{{0, 1}, {1, 4}}));
        QCOMPARE(points_of(*view, 1), (Points{{0, 2}}));
        view->set_lines({line(QStringLiteral("A")), line(QStringLiteral("B")), line(QStringLiteral("C"))});
        QCOMPARE(view->point_count(2), 0);
        view->add_samples(samples({{2, 8}, {0, 5}}));
        view->redraw_tick();
        QCOMPARE(points_of(*view, 2), (Points{{0, 8}}));
        QCOMPARE(points_of(*view, 0), (Points{{0, 1}, {1, 4}, {2, 5}}));
        QCOMPARE(view->accessibleDescription(), QStringLiteral("A: 3 points; B: 1 points; C: 1 points"));

        view->clear();
        QCOMPARE(view->point_count(0), 0);
        view->add_samples(samples({{0, 6}}));
        view->redraw_tick();
        QCOMPARE(points_of(*view, 0), (Points{{0, 6}}));
    }

    // A line whose definition changed, or a new one, starts empty; a line that takes the same
    // values keeps its points, also renamed, recoloured or moved. What is shown and exported
    // is only what each line's own definition gave.
    void set_lines_empties_changed_lines() {
        plot::Line col0 = line(QStringLiteral("c0"));
        col0.source = plot::Source::TextField;
        plot::Line col1 = col0;
        col1.name = QStringLiteral("c1");
        col1.column = 1;
        plot::Line bytes = line(QStringLiteral("raw"));
        view->set_lines({col0, col1, bytes});
        view->add_samples(samples({{0, 1}, {1, 2}, {2, 3}, {0, 4}, {1, 5}}));
        view->redraw_tick();

        plot::Line renamed = col1;
        renamed.name = QStringLiteral("second");
        renamed.color = QStringLiteral("#ff0000");
        plot::Line u16 = line(QStringLiteral("u16le"));
        u16.source = plot::Source::Frame;
        u16.start = QByteArray::fromHex("aa55");
        u16.frame_size = 4;
        u16.value_at = 2;
        u16.type = plot::ValueType::U16;
        plot::Line zoomed = col0;
        zoomed.zoom = 2;
        view->set_lines({renamed, u16, zoomed, bytes});
        QCOMPARE(points_of(*view, 0), (Points{{0, 2}, {1, 5}}));
        QCOMPARE(points_of(*view, 1), Points{});
        QCOMPARE(points_of(*view, 2), Points{});
        QCOMPARE(points_of(*view, 3), (Points{{0, 3}}));
        QCOMPARE(view->graph(0)->name(), QStringLiteral("second"));
        QCOMPARE(view->graph(0)->pen().color(), QColor(QStringLiteral("#ff0000")));
        QCOMPARE(view->points_text(),
                 QStringLiteral("second: 2 points; u16le: 0 points; c0: 0 points; raw: 1 points"));
        view->plot()->xAxis->setRange(-1, 10);
        const QString path = dir.filePath(QStringLiteral("changed.csv"));
        QCOMPARE(view->export_csv(path), QString());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()),
                 QStringLiteral("Sample number,second,u16le,c0,raw\n0,2,,,3\n1,5,,,\n"));

        // A new line counts from 0 beside the lines that kept theirs; waiting points move too.
        view->add_samples(samples({{2, 7}, {0, 6}}));
        view->set_lines({zoomed, renamed});
        view->redraw_tick();
        QCOMPARE(points_of(*view, 0), (Points{{0, 7}}));
        QCOMPARE(points_of(*view, 1), (Points{{0, 2}, {1, 5}, {2, 6}}));
    }

    // Paused, the view holds what the point limit allows and the timing of those points only,
    // however many batches arrive; resumed, the newest points show with their sample numbers
    // and times in order.
    void pause_holds_bounded_records() {
        view->set_lines({line(QStringLiteral("a")), line(QStringLiteral("b"))});
        view->set_point_limit(50);
        for (int i = 0; i < 30; ++i)
            view->add_samples(samples({{0, double(i)}}));
        view->redraw_tick();
        view->set_paused(true);
        for (int i = 30; i < 5030; ++i) {
            view->add_samples(samples({{0, double(i)}, {1, double(i)}}));
            view->redraw_tick();
        }
        QCOMPARE(view->point_count(0), 50);
        QVERIFY2(view->timing_runs(0) <= 50 + 75 + 1, qPrintable(QString::number(view->timing_runs(0))));
        QVERIFY2(view->timing_runs(1) <= 75 + 1, qPrintable(QString::number(view->timing_runs(1))));
        // The axis rewritten while paused keeps the keys of the shown and the waiting points
        // in order.
        view->set_axis(PlotView::Axis::Seconds);
        view->set_paused(false);
        view->redraw_tick();
        Points p = points_of(*view, 0);
        QCOMPARE(p.size(), 50);
        for (qsizetype i = 1; i < p.size(); ++i)
            QVERIFY2(p[i].first >= p[i - 1].first,
                     qPrintable(QStringLiteral("%1 at %2").arg(p[i].first).arg(i)));
        view->set_axis(PlotView::Axis::Sample);
        p = points_of(*view, 0);
        for (qsizetype i = 0; i < p.size(); ++i)
            QCOMPARE(p[i], qMakePair(double(4980 + i), double(4980 + i)));
        QVERIFY2(view->timing_runs(0) <= 50, qPrintable(QString::number(view->timing_runs(0))));
    }

    // Auto-scale fits the values in view also after values beyond what the plot can span:
    // those stand at the edge, and the others stay on the axis.
    void auto_scale_after_huge_values_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::newRow("one huge value") << QList<double>{1, 2, 3, 1e300, 100};
        QTest::newRow("huge of both signs") << QList<double>{1, -1.7e308, 1.7e308, 5};
        QTest::newRow("largest and smallest") << QList<double>{-1e250, 1e250, 10};
    }
    void auto_scale_after_huge_values() {
        QFETCH(QList<double>, values);
        show_view();
        view->set_lines({line(QStringLiteral("a"))});
        for (double v : values) {
            view->add_samples(samples({{0, v}}));
            view->redraw_tick();
        }
        view->auto_btn->click();
        const QCPRange x = view->plot()->xAxis->range();
        const QCPRange y = view->plot()->yAxis->range();
        QCOMPARE(x.upper, double(values.size() - 1));
        for (double v : values)
            if (std::abs(v) < 1e200)
                QVERIFY2(y.contains(v),
                         qPrintable(QStringLiteral("%1 outside %2 .. %3").arg(v).arg(y.lower).arg(y.upper)));
    }

    // Values are exported as the shortest text that reads back as the same double.
    void csv_numbers_read_back() {
        const QList<double> values = {
            123456.789012, double(303068.71875f), 1.7976931348623157e308, -0.1, 5e-324, 1.0 / 3, 1e21, -0.0};
        view->set_lines({line(QStringLiteral("a"))});
        for (double v : values)
            view->add_samples(samples({{0, v}}));
        view->redraw_tick();
        view->plot()->xAxis->setRange(-1, 100);
        const QString path = dir.filePath(QStringLiteral("numbers.csv"));
        QCOMPARE(view->export_csv(path), QString());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = f.readAll().trimmed().split('\n');
        QCOMPARE(rows.size(), values.size() + 1);
        for (qsizetype i = 0; i < values.size(); ++i) {
            const QByteArray cell = rows[i + 1].split(',').at(1).trimmed();
            const double back = std::strtod(cell.constData(), nullptr);
            QVERIFY2(std::memcmp(&back, &values[i], sizeof back) == 0, cell.constData());
        }
        QCOMPARE(rows[1].trimmed(), QByteArray("0,123456.789012"));
        QCOMPARE(rows[2].trimmed(), QByteArray("1,303068.71875"));
        QCOMPARE(rows[3].trimmed(), QByteArray("2,1.7976931348623157e+308"));
        QCOMPARE(rows[4].trimmed(), QByteArray("3,-0.1"));
    }

    // Export CSV... writes the shown lines and the x range on screen: x first, one column per
    // line, empty where a line has no point; a name with a comma is quoted.
    void csv_export_data() {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QString>("want");
        QTest::newRow("all") << -1.0 << 10.0
                             << QStringLiteral("Sample number,a,\"b,c\"\n0,1,10\n1,2.5,20\n2,-3,\n");
        QTest::newRow("zoomed") << 0.5 << 1.5 << QStringLiteral("Sample number,a,\"b,c\"\n1,2.5,20\n");
    }
    void csv_export() {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QString, want);
        view->set_lines({line(QStringLiteral("a")), line(QStringLiteral("b,c")),
                         line(QStringLiteral("hidden"), QStringLiteral("#000000"), false)});
        view->add_samples(samples({{0, 1}, {1, 10}, {2, 7}, {0, 2.5}, {0, -3}, {1, 20}}));
        view->redraw_tick();
        view->plot()->xAxis->setRange(from, to);
        const QString path = dir.filePath(QStringLiteral("shown.csv"));
        answer_file_dialog(path);
        view->csv_btn->click();
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), want);
    }

    // Export PNG... saves the picture at the plot's size; a place that cannot be written is
    // told in a message box.
    void png_export_and_refusal() {
        show_view();
        view->set_lines({line(QStringLiteral("a"))});
        view->add_samples(samples({{0, 1}, {0, 3}, {0, 2}}));
        QTRY_VERIFY(view->redraw_count() > 0);
        const QString path = dir.filePath(QStringLiteral("plot.png"));
        answer_file_dialog(path);
        view->png_btn->click();
        const QImage saved(path);
        QVERIFY(!saved.isNull());
        QCOMPARE(saved.size(), view->plot()->size());

        QString told;
        answer_message_box(&told);
        answer_file_dialog(dir.filePath(QStringLiteral("no/such/folder/shown.csv")));
        view->csv_btn->click();
        QVERIFY2(told.startsWith(QStringLiteral("Could not write")), qPrintable(told));
    }
};

QTEST_MAIN(TestPlotView)
#include "test_plot_view.moc"

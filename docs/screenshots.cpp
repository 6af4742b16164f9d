// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the README's pictures of the receive view from the real window, offscreen:
//   build/korvel/korvel_screenshots <output folder>
// hex-with-text.png: hex lines beside their characters; find-highlight.png: the find bar open
// over a log with a highlight rule and device colours; plot.png: the live plot beside the
// receive view.
#include "config.h"
#include "content_widget.h"
#include "find_bar.h"
#include "language.h"
#include "main_window.h"
#include "plot_view.h"
#include "program_fixture.h"
#include "side_bar.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdio>

namespace {

void feed(ContentWidget* view, const QByteArray& bytes) {
    ansyc::Task t = view->update_text(bytes, int(bytes.size()));
    while (!t->done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    view->flush_view();
}

bool shoot(QWidget* w, const QString& file) {
    QCoreApplication::processEvents();
    const bool ok = w->grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/images");
    QDir().mkpath(out);
    QTemporaryDir dir;
    fixture::start_program(dir.path());
    config::set(config::key::language, "English");
    language::choose_from_config();
    bool ok = true;
    {
        config::set(config::key::hex_dump, true);
        MainWindow w;
        w.resize(1000, 700);
        w.show();
        w.side_bar->show_hex->setChecked(true);
        QByteArray data = "AT+GMR\r\nAT version:2.2.0.0(b097cdf - ESP32 - Jun 17 2021)\r\nOK\r\n";
        for (int i = 0; i < 48; ++i)
            data += char(i * 37 + 11);
        feed(w.content_widget, data.left(40));
        feed(w.content_widget, data.mid(40));
        ok = shoot(&w, out + QStringLiteral("/hex-with-text.png")) && ok;
        config::set(config::key::hex_dump, false);
    }
    {
        config::set(config::key::ansi_colors, true);
        config::set(
            config::key::highlight_rules,
            config::Json::parse(R"([{"pattern":"ERROR","color":"#ff3030","regex":false,"case":true},)"
                                R"({"pattern":"temp=\\d+","color":"#3080ff","regex":true,"case":true}])"));
        MainWindow w;
        w.resize(1000, 700);
        w.show();
        QByteArray log;
        for (int i = 0; i < 14; ++i) {
            const bool error = i % 5 == 3;
            log += error ? "\x1b[0;31mE (" : "\x1b[0;32mI (";
            log += QByteArray::number(1200 + i * 250);
            log += error ? ") sensor: ERROR bus timeout, retrying\x1b[0m\r\n"
                         : ") sensor: temp=" + QByteArray::number(21 + i % 4) + " humidity=40\x1b[0m\r\n";
        }
        feed(w.content_widget, log);
        w.find_bar->open();
        w.find_bar->field->setText(QStringLiteral("sensor"));
        w.find_bar->find_next();
        w.find_bar->find_next();
        QTest::qWait(400); // the count is brought up to date by a timer
        ok = shoot(&w, out + QStringLiteral("/find-highlight.png")) && ok;
    }
    {
        // A board printing three readings a line, ten lines a second, for a minute.
        config::set(config::key::ansi_colors, false);
        config::set(config::key::highlight_rules, config::Json::array());
        MainWindow w;
        w.show();
        w.set_plot_shown(true);
        // Offscreen's screen is smaller than a desktop's: the size is set, not grown.
        w.resize(1400, 720);
        std::vector<plot::Line> lines(3);
        const char* names[] = {"temp", "humidity", "volt x10"};
        const char* colors[] = {"#d62728", "#1f77b4", "#2ca02c"};
        for (int i = 0; i < 3; ++i) {
            lines[std::size_t(i)].name = QString::fromLatin1(names[i]);
            lines[std::size_t(i)].color = QString::fromLatin1(colors[i]);
        }
        lines[2].zoom = 10;
        w.plot_widget->set_lines(lines);
        QByteArray text;
        std::vector<plot::Sample> samples;
        for (int n = 0; n < 600; ++n) {
            const double t = n / 10.0;
            const double temp = 24 + 3 * std::sin(t / 9) + 0.2 * std::sin(t * 3.1);
            const double humidity = 41 + 6 * std::cos(t / 14) + 0.5 * std::sin(t * 1.7);
            const double volt = 33 + 2 * std::sin(t / 4) * std::exp(-t / 60);
            samples.push_back({0, temp});
            samples.push_back({1, humidity});
            samples.push_back({2, volt});
            if (n >= 570)
                text += QStringLiteral("temp=%1 humidity=%2 volt=%3\r\n")
                            .arg(temp, 0, 'f', 2)
                            .arg(humidity, 0, 'f', 1)
                            .arg(volt / 10, 0, 'f', 3)
                            .toLatin1();
        }
        w.plot_widget->add_samples(samples);
        w.plot_widget->redraw_tick();
        feed(w.content_widget, text);
        QTest::qWait(200); // the queued replot and the layout after the window grew
        ok = shoot(&w, out + QStringLiteral("/plot.png")) && ok;
    }
    fixture::stop_program();
    return ok ? 0 : 1;
}

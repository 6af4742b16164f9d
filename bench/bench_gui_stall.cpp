// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The longest stall of the GUI loop (StallMeter, 5 ms turns) for what used to freeze the
// window, offscreen, in the real window:
//   1. a backtracking expression, (a+)+b, against a receive view full of lines it almost
//      matches (the default 100 KB buffer limit's worth, 43 characters a line): typed into the
//      search bar, and set as a highlight rule. Beside them: a quick expression searched over
//      the same view, an idle loop, and the time the engine takes for the slow expression per
//      line (what matching the whole view without a bound would hold the loop for).
//   2. the standard send box: a 5 MB paste (refused beyond the box's bound), a paste at the
//      bound (one run without spaces, the hardest text to lay out), a Hex Send switch that ends
//      at the bound. Beside them: a plain text field taking a 1 MB paste of text lines, what
//      the box did before it had a bound.
//
//   bench_gui_stall [lines in the view, default 2400]
#include "config.h"
#include "content_widget.h"
#include "find_bar.h"
#include "highlight_rules.h"
#include "main_window.h"
#include "program_fixture.h"
#include "stall_meter.h"
#include "stand_send_widget.h"
#include "tab_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <cstdio>
#include <functional>

namespace {

const QString slow_pattern = QStringLiteral("(a+)+b");

// The longest stall while `action` runs and the loop turns for settle_ms afterwards.
qint64 stall_of(const std::function<void()>& action, int settle_ms = 400) {
    StallMeter meter;
    QTest::qWait(20);
    action();
    QTest::qWait(settle_ms);
    return meter.longest_stall();
}

void row(const char* label, qint64 ms, const QString& note = {}) {
    std::printf("%-58s %10lld  %s\n", label, static_cast<long long>(ms), qPrintable(note));
    std::fflush(stdout);
}

// The stall of `action`, then the note, which may describe what the action left.
void measure(const char* label, const std::function<void()>& action,
             const std::function<QString()>& note = {}) {
    const qint64 ms = stall_of(action);
    row(label, ms, note ? note() : QString());
}

QByteArray almost_matching_lines(int lines) {
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += QByteArray(40, 'a') + "!b\n";
    return text;
}

void fill_view(MainWindow& w, const QByteArray& text) {
    w.content_widget->clear_view();
    ansyc::Task t = w.content_widget->update_text(text, int(text.size()));
    if (!QTest::qWaitFor([&] { return t->done(); }, 60000)) std::printf("the view did not take the text\n");
    w.content_widget->flush_view();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int lines = argc > 1 ? std::max(10, QByteArray(argv[1]).toInt()) : 2400;
    QApplication app(argc, argv);
    QTemporaryDir dir;
    fixture::start_program(dir.path());
    config::set(config::key::recv_buffer_max_bytes, 0);

    auto w = std::make_unique<MainWindow>();
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) std::printf("the window was not exposed\n");
    const QByteArray text = almost_matching_lines(lines);

    std::printf("longest GUI stall, ms (the loop sampled every 5 ms), offscreen\n");
    std::printf("\n1. %s against a view of %d lines of 40 'a' then \"!b\" (%lld bytes)\n",
                qPrintable(slow_pattern), lines, static_cast<long long>(text.size()));
    measure("peer: idle loop", [] {});
    fill_view(*w, text);
    FindBar* find = w->find_bar;
    find->open();
    find->regex_box->setChecked(true);
    measure(
        "peer: search bar, quick expression !b", [&] { find->field->setText(QStringLiteral("!b")); },
        [&] { return find->count_label->text(); });
    find->field->clear();
    measure(
        "search bar, slow expression", [&] { find->field->setText(slow_pattern); },
        [&] { return find->count_label->text(); });
    find->close_bar();

    config::set(
        config::key::highlight_rules,
        config::Json::parse(R"([{"pattern": "(a+)+b", "color": "#ff0000", "regex": true, "case": false}])"));
    measure(
        "highlight rule, slow expression, applied to the view",
        [&] { w->content_widget->apply_highlight_rules(); },
        [&] {
            const RuleHighlighter* h = w->content_widget->highlighter();
            return h ? QStringLiteral("%1 rule(s) turned off").arg(h->too_slow().size())
                     : QStringLiteral("no rule");
        });
    config::set(config::key::highlight_rules, config::Json::array());
    w->content_widget->apply_highlight_rules();

    // What matching without a bound costs: the engine's time per line, measured on a few.
    {
        QRegularExpression re(slow_pattern);
        re.optimize();
        const QString line = QString(40, QLatin1Char('a')) + QStringLiteral("!b");
        const int probe = 20;
        QElapsedTimer took;
        took.start();
        for (int i = 0; i < probe; ++i) {
            auto it = re.globalMatch(line);
            while (it.hasNext())
                it.next();
        }
        const double per_line = double(took.elapsed()) / probe;
        row("peer: unbounded matching of the view (per line x lines)", qint64(per_line * lines),
            QStringLiteral("%1 ms a line").arg(per_line, 0, 'f', 1));
    }

    std::printf("\n2. the standard send box (bound %lld characters)\n",
                static_cast<long long>(StandSendWidget::max_input_chars));
    StandSendWidget* stand = w->tab_widget->stand_widget;
    const auto close_boxes = [&] {
        for (QMessageBox* box : stand->findChildren<QMessageBox*>())
            box->accept();
        QTest::qWait(20);
    };
    const QString five_mb(5 << 20, QLatin1Char('a'));
    QApplication::clipboard()->setText(five_mb);
    stand->input->clear();
    measure(
        "5 MB paste", [&] { stand->input->paste(); },
        [&] {
            return stand->findChild<QMessageBox*>() ? QStringLiteral("refused with a hint")
                                                    : QStringLiteral("taken");
        });
    close_boxes();
    QApplication::clipboard()->setText(QString(StandSendWidget::max_input_chars, QLatin1Char('a')));
    stand->input->clear();
    measure(
        "paste at the bound", [&] { stand->input->paste(); },
        [&] { return QStringLiteral("%1 characters in the box").arg(stand->input->toPlainText().size()); });
    stand->input->setPlainText(QString(StandSendWidget::max_input_chars / 3, QLatin1Char('a')));
    stand->hex_send->setChecked(false);
    measure(
        "Hex Send switch on, the hex text at the bound", [&] { stand->hex_send->click(); },
        [&] { return QStringLiteral("%1 characters in the box").arg(stand->input->toPlainText().size()); });
    measure("Hex Send switch off again", [&] { stand->hex_send->click(); });
    close_boxes();
    {
        QTextEdit plain;
        plain.resize(600, 120);
        plain.show();
        QString lines_text;
        while (lines_text.size() < (1 << 20))
            lines_text +=
                QStringLiteral("temperature 23.5 humidity 41 pressure 1013 status ok 0123456789abcdef\n");
        QApplication::clipboard()->setText(lines_text);
        measure("peer: a plain text field taking a 1 MB paste of text lines", [&] { plain.paste(); });
    }
    w.reset();
    fixture::stop_program();
    return 0;
}

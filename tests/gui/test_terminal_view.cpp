// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal display mode in the real window on a pseudo-terminal device: what the device
// sends drawn on the screen, keys as the bytes an xterm sends, answers to the device's queries,
// copy and paste, the log file's bytes across mode switches, and the settings.
#include "ansyc.h"
#include "auto_save.h"
#include "com.h"
#include "config.h"
#include "content_widget.h"
#include "find_bar.h"
#include "main_window.h"
#include "program_fixture.h"
#include "setting_widget.h"
#include "side_bar.h"
#include "terminal_view.h"
#include "window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(Qt::Key)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {
// A screen row's characters, blanks at its end dropped.
QString row_text(term::Terminal& t, int row) {
    return QString::fromStdString(t.text(row));
}
} // namespace

class TestTerminalView : public QObject, public WindowOnDevice {
    Q_OBJECT
    QTemporaryDir dir;

    TerminalView* screen() { return w->terminal_view; }
    term::Terminal& term() { return w->terminal_view->terminal(); }
    // The terminal mode switched on with the side bar's box, as a user does, and the port open.
    void terminal_on_and_open() {
        bar()->terminal->click();
        QVERIFY(w->content_widget->terminal_on());
        QCOMPARE(w->receive_stack->currentWidget(), static_cast<QWidget*>(screen()));
        open_port();
    }
    void focus_screen() {
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        screen()->setFocus();
        QTRY_VERIFY(screen()->hasFocus());
    }

private Q_SLOTS:
    void initTestCase() {
        fixture::start_program(dir.path());
        // A restart from the settings dialog would start this test program again.
        restart::replace_process = [](const QList<QByteArray>&) {
            qFatal("the settings dialog restarted the program");
            return true;
        };
    }
    void init() { make_window(); }
    void cleanup() {
        QGuiApplication::clipboard()->clear();
        drop_window();
        config::set(config::key::encoding_format, QStringLiteral("utf-8"));
    }

    // What the device sends is drawn cell by cell: colours and attributes, cursor addressing,
    // "\r" overwriting, the title in the header line; text in gbk is decoded first.
    void device_output_drawn_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("text");
        QTest::newRow("overwrite") << "utf-8" << QByteArray("xxxxx\rab\r\n") << 0 << "abxxx";
        QTest::newRow("addressing") << "utf-8" << QByteArray("\x1b[3;4Hhere") << 2 << "   here";
        QTest::newRow("utf-8 split nowhere") << "utf-8" << QByteArray("caf\xc3\xa9") << 0 << "café";
        QTest::newRow("gbk") << "gbk" << QByteArray("\xc4\xe3\xba\xc3!") << 0 << "你好!";
    }
    void device_output_drawn() {
        QFETCH(QString, encoding);
        QFETCH(QByteArray, bytes);
        QFETCH(int, row);
        QFETCH(QString, text);
        config::set(config::key::encoding_format, encoding);
        terminal_on_and_open();
        dev->send(bytes);
        QTRY_COMPARE(row_text(term(), row), text);
    }

    void styles_title_and_bell() {
        terminal_on_and_open();
        dev->send("\x1b]2;board console\x07\x1b[1;31mred\x1b[0m \x1b[38;2;1;2;3mrgb\x1b[0m\x07");
        QTRY_COMPARE(row_text(term(), 0), QStringLiteral("red rgb"));
        const term::Line line = term().line(0);
        QCOMPARE(line.cells[0].style.fg, (term::Color{term::Color::Indexed, 1}));
        QVERIFY(line.cells[0].style.flags & term::Bold);
        QCOMPARE(line.cells[4].style.fg, (term::Color{term::Color::Rgb, 0, 1, 2, 3}));
        // The title goes to the header line, never to the window's title.
        auto* header = screen()->findChild<QLabel*>(QStringLiteral("terminal_header"));
        QVERIFY(header);
        QTRY_VERIFY(header->text().contains(QStringLiteral("board console")));
        QVERIFY(!w->windowTitle().contains(QStringLiteral("board console")));
        // The screen is as large as the widget: at least 20 x 5, the size in the header too.
        QVERIFY(term().cols() >= 20 && term().rows() >= 5);
        QCOMPARE(term().cols(), int(screen()->viewport()->width() / screen()->cell_size().width()));
        QVERIFY(header->text().contains(QStringLiteral("%1×%2").arg(term().cols()).arg(term().rows())));
    }

    // Only the rows that changed are painted again: a character written on one row (the
    // cursor moving to it) repaints that row and the one the cursor left, not the screen.
    void only_changed_rows_repainted() {
        terminal_on_and_open();
        dev->send("\x1b[2J\x1b[1;1Hfirst\r\nsecond");
        QTRY_COMPARE(row_text(term(), 1), QStringLiteral("second"));
        screen()->refresh();
        QTest::qWait(50); // the paint of the whole screen goes first
        struct Spy : QObject {
            QRegion painted;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
                return false;
            }
        } spy;
        screen()->viewport()->installEventFilter(&spy);
        dev->send("\x1b[4;3Hx");
        QTRY_COMPARE(row_text(term(), 3), QStringLiteral("  x"));
        QTRY_VERIFY(!spy.painted.isEmpty());
        const int row_h = int(screen()->cell_size().height());
        QVERIFY2(spy.painted.rectCount() <= 2, qPrintable(QString::number(spy.painted.rectCount())));
        int height = 0;
        for (const QRect& r : spy.painted)
            height += r.height();
        QVERIFY2(height <= 2 * row_h, qPrintable(QString::number(height)));
        QVERIFY(!spy.painted.intersects(QRect(0, 0, 10, row_h))); // the first row untouched
        screen()->viewport()->removeEventFilter(&spy);
    }

    // Even at a long chunk gap, reads return at the first byte: an echo is drawn at once.
    void echo_drawn_at_the_first_byte() {
        dev->set_echo(true);
        com().timeout = 8.0;
        terminal_on_and_open();
        focus_screen();
        QTest::keyClick(screen(), Qt::Key_A);
        QTRY_COMPARE_WITH_TIMEOUT(row_text(term(), 0), QStringLiteral("a"), 3000);
        QTest::keyClick(screen(), Qt::Key_B);
        QTRY_COMPARE_WITH_TIMEOUT(row_text(term(), 0), QStringLiteral("ab"), 3000);
        // Off again, the gap applies as before.
        bar()->terminal->click();
        QVERIFY(!com().recv_thread->first_byte_reads);
    }

    // Keys go to the port as xterm sends them; a few stay Korvel's and send nothing.
    void keys_sent_as_bytes_data() {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("mods");
        QTest::addColumn<QString>("backspace");
        QTest::addColumn<QString>("enter");
        QTest::addColumn<QByteArray>("sent");
        const Qt::KeyboardModifiers none = Qt::NoModifier;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const Qt::KeyboardModifiers cs = Qt::ControlModifier | Qt::ShiftModifier;
        QTest::newRow("up") << Qt::Key_Up << none << "del"
                            << "cr" << QByteArray("\x1b[A");
        QTest::newRow("ctrl+left") << Qt::Key_Left << ctrl << "del"
                                   << "cr" << QByteArray("\x1b[1;5D");
        QTest::newRow("home") << Qt::Key_Home << none << "del"
                              << "cr" << QByteArray("\x1b[H");
        QTest::newRow("page down") << Qt::Key_PageDown << none << "del"
                                   << "cr" << QByteArray("\x1b[6~");
        QTest::newRow("delete") << Qt::Key_Delete << none << "del"
                                << "cr" << QByteArray("\x1b[3~");
        QTest::newRow("insert") << Qt::Key_Insert << none << "del"
                                << "cr" << QByteArray("\x1b[2~");
        QTest::newRow("F1") << Qt::Key_F1 << none << "del"
                            << "cr" << QByteArray("\x1bOP");
        QTest::newRow("F12") << Qt::Key_F12 << none << "del"
                             << "cr" << QByteArray("\x1b[24~");
        QTest::newRow("ctrl+c") << Qt::Key_C << ctrl << "del"
                                << "cr" << QByteArray("\x03");
        QTest::newRow("ctrl+f, not find") << Qt::Key_F << ctrl << "del"
                                          << "cr" << QByteArray("\x06");
        QTest::newRow("ctrl+@") << Qt::Key_At << ctrl << "del"
                                << "cr" << QByteArray("\x00", 1);
        QTest::newRow("ctrl+space") << Qt::Key_Space << ctrl << "del"
                                    << "cr" << QByteArray("\x00", 1);
        QTest::newRow("ctrl+[") << Qt::Key_BracketLeft << ctrl << "del"
                                << "cr" << QByteArray("\x1b");
        QTest::newRow("ctrl+\\") << Qt::Key_Backslash << ctrl << "del"
                                 << "cr" << QByteArray("\x1c");
        QTest::newRow("ctrl+]") << Qt::Key_BracketRight << ctrl << "del"
                                << "cr" << QByteArray("\x1d");
        QTest::newRow("ctrl+m") << Qt::Key_M << ctrl << "del"
                                << "cr" << QByteArray("\x0d");
        QTest::newRow("tab") << Qt::Key_Tab << none << "del"
                             << "cr" << QByteArray("\t");
        QTest::newRow("shift+tab") << Qt::Key_Backtab << Qt::KeyboardModifiers(Qt::ShiftModifier) << "del"
                                   << "cr" << QByteArray("\x1b[Z");
        QTest::newRow("alt+x") << Qt::Key_X << Qt::KeyboardModifiers(Qt::AltModifier) << "del"
                               << "cr" << QByteArray("\x1bx");
        QTest::newRow("escape") << Qt::Key_Escape << none << "del"
                                << "cr" << QByteArray("\x1b");
        QTest::newRow("backspace del") << Qt::Key_Backspace << none << "del"
                                       << "cr" << QByteArray("\x7f");
        QTest::newRow("backspace bs") << Qt::Key_Backspace << none << "bs"
                                      << "cr" << QByteArray("\x08");
        QTest::newRow("enter cr") << Qt::Key_Return << none << "del"
                                  << "cr" << QByteArray("\r");
        QTest::newRow("enter lf") << Qt::Key_Return << none << "del"
                                  << "lf" << QByteArray("\n");
        QTest::newRow("enter crlf") << Qt::Key_Return << none << "del"
                                    << "crlf" << QByteArray("\r\n");
        // Korvel's own: the focus leaves, the selection is copied, the find bar opens.
        QTest::newRow("ctrl+tab leaves") << Qt::Key_Tab << ctrl << "del"
                                         << "cr" << QByteArray();
        QTest::newRow("ctrl+shift+tab leaves") << Qt::Key_Backtab << cs << "del"
                                               << "cr" << QByteArray();
        QTest::newRow("ctrl+shift+c copies") << Qt::Key_C << cs << "del"
                                             << "cr" << QByteArray();
        QTest::newRow("ctrl+shift+f finds") << Qt::Key_F << cs << "del"
                                            << "cr" << QByteArray();
        QTest::newRow("shift+page up scrolls")
            << Qt::Key_PageUp << Qt::KeyboardModifiers(Qt::ShiftModifier) << "del"
            << "cr" << QByteArray();
    }
    void keys_sent_as_bytes() {
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, mods);
        QFETCH(QString, backspace);
        QFETCH(QString, enter);
        QFETCH(QByteArray, sent);
        config::set(config::key::terminal_backspace, backspace);
        config::set(config::key::terminal_enter, enter);
        screen()->load_settings();
        terminal_on_and_open();
        focus_screen();
        dev->clear_received();
        QTest::keyClick(screen(), key, mods);
        const QByteArray tag("\x01\x01");
        if (sent.isEmpty()) {
            // Nothing went out: the next key's bytes are all the device gets.
            QTest::keyClick(screen(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(screen(), Qt::Key_A, Qt::ControlModifier);
            QTRY_COMPARE(dev->received(), tag);
            const QString row = QTest::currentDataTag();
            if (row.contains(QStringLiteral("leaves"))) QTRY_VERIFY(!screen()->hasFocus());
            if (row.contains(QStringLiteral("finds"))) QTRY_VERIFY(w->find_bar->isVisible());
            if (row.contains(QStringLiteral("copies"))) QVERIFY(!w->find_bar->isVisible());
        } else {
            QTRY_COMPARE(dev->received(), sent);
            QVERIFY(!w->find_bar->isVisible());
        }
        config::set(config::key::terminal_backspace, QStringLiteral("del"));
        config::set(config::key::terminal_enter, QStringLiteral("cr"));
    }

    // The terminal's answers to the device's queries are written to the port.
    void answers_reach_the_device() {
        terminal_on_and_open();
        dev->send("\x1b[3;5H\x1b[6n");
        QTRY_COMPARE(dev->received(), QByteArray("\x1b[3;5R"));
        dev->clear_received();
        dev->send("\x1b[c");
        QTRY_VERIFY(dev->received().endsWith('c'));
        QVERIFY2(dev->received().startsWith("\x1b[?"), dev->received().toHex(' ').constData());
    }

    // A selection made with the mouse is copied by Ctrl+Shift+C (nothing sent); Ctrl+Shift+V
    // pastes it, in bracketed-paste markers once the device asked for them.
    void copy_and_paste() {
        terminal_on_and_open();
        focus_screen();
        dev->send("hello world\r\n");
        QTRY_COMPARE(row_text(term(), 0), QStringLiteral("hello world"));
        screen()->refresh();
        const QSizeF cell = screen()->cell_size();
        const auto at = [&](int col) {
            return QPoint(int((col + 0.5) * cell.width()), int(cell.height() / 2));
        };
        QWidget* port = screen()->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, at(0));
        QMouseEvent move(QEvent::MouseMove, at(4), port->mapToGlobal(at(4)), Qt::LeftButton, Qt::LeftButton,
                         {});
        QApplication::sendEvent(port, &move);
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(4));
        QCOMPARE(screen()->selected_text(), QStringLiteral("hello"));
        dev->clear_received();
        QTest::keyClick(screen(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
        QTest::keyClick(screen(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(dev->received(), QByteArray("hello"));
        dev->clear_received();
        dev->send("\x1b[?2004h");
        QTRY_VERIFY(term().bracketed_paste());
        QGuiApplication::clipboard()->setText(QStringLiteral("a\nb"));
        QTest::keyClick(screen(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        const QByteArray bracketed("\x1b[200~a\rb\x1b[201~");
        QTRY_COMPARE(dev->received(), bracketed);
    }

    // "Send terminal size" types the size for the shell on the device; Clear empties the screen.
    void send_size_and_clear() {
        config::set(config::key::terminal_enter, QStringLiteral("crlf"));
        screen()->load_settings();
        terminal_on_and_open();
        QMenu menu;
        w->content_widget->fill_view_menu(&menu);
        QAction* size = menu.findChild<QAction*>(QStringLiteral("send_terminal_size"));
        QVERIFY(size && size->isEnabled());
        dev->clear_received();
        size->trigger();
        const QByteArray typed =
            QStringLiteral("stty rows %1 cols %2\r\n").arg(term().rows()).arg(term().cols()).toLatin1();
        QTRY_COMPARE(dev->received(), typed);
        config::set(config::key::terminal_enter, QStringLiteral("cr"));

        dev->send("line\r\n");
        QTRY_COMPARE(row_text(term(), 0), QStringLiteral("line"));
        bar()->clear_recv_btn->click();
        QTRY_COMPARE(row_text(term(), 0), QString());
        QCOMPARE(term().cursor().row, 0);
    }

    // The find bar searches the scrollback and the screen; a match scrolled back comes into sight.
    void find_in_scrollback() {
        terminal_on_and_open();
        QByteArray lines;
        for (int i = 0; i < 200; ++i)
            lines += "line " + QByteArray::number(i) + (i == 3 ? " needle" : "") + "\r\n";
        dev->send(lines);
        QTRY_COMPARE(row_text(term(), term().rows() - 2), QStringLiteral("line 199"));
        QTest::keyClick(screen(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(w->find_bar->isVisible());
        w->find_bar->field->setText(QStringLiteral("needle"));
        QCOMPARE(w->find_bar->match_count(), 1);
        w->find_bar->find_next();
        QCOMPARE(w->find_bar->current_index(), 1);
        QVERIFY(screen()->scrolled_back() > 0);
        w->find_bar->field->setText(QStringLiteral("line 1"));
        QCOMPARE(w->find_bar->match_count(), 111); // 1, 10-19, 100-199
    }

    // The log file gets the bytes exactly as they came, whichever mode shows them, and the mode
    // switched back and forth under a flood loses none: every byte value, split UTF-8 and
    // undecodable bytes included.
    void log_file_gets_every_byte_across_switches() {
        const QString file = dir.filePath(QStringLiteral("terminal-log.bin"));
        QFile::remove(file);
        w->content_widget->auto_save.arm(file);
        open_port();
        QByteArray sent;
        QRandomGenerator rng(28);
        for (int i = 0; i < 256; ++i)
            sent += char(i);
        while (sent.size() < (1 << 20)) {
            const quint32 pick = rng.bounded(4);
            if (pick == 0)
                sent += "\xe4\xbd\xa0\xe5\xa5\xbd"; // split anywhere by the chunks
            else if (pick == 1)
                sent += "\x1b[1;3" + QByteArray::number(rng.bounded(8)) + "m";
            else if (pick == 2)
                sent += "text line\r\n";
            else
                sent += char(rng.bounded(256));
        }
        int chunks = 0;
        connect(com().recv_thread, &SerialReceiveThread::received, w.get(), [&] {
            if (++chunks % 5 == 0) bar()->terminal->click();
        });
        for (qsizetype at = 0; at < sent.size(); at += 4096)
            dev->send(sent.mid(at, 4096));
        QTRY_COMPARE_WITH_TIMEOUT(com().recv_cnt.load(), qint64(sent.size()), 60000);
        QVERIFY2(chunks >= 20, qPrintable(QString::number(chunks)));
        QTRY_VERIFY(!w->content_widget->update_text_pending());
        bar()->com_open_btn->click(); // Close: the file is finished
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray saved = f.readAll();
        QCOMPARE(saved.size(), sent.size());
        QVERIFY(saved == sent);
    }

    // A character split across a switch: its first bytes, held by the view's decoder, reach
    // the file before the bytes that follow in the terminal mode, and the other way round.
    void split_character_at_a_switch() {
        const QString file = dir.filePath(QStringLiteral("split-log.bin"));
        QFile::remove(file);
        w->content_widget->auto_save.arm(file);
        const auto chunk = [this](const QByteArray& bytes) {
            ansyc::Task t = w->content_widget->update_text(bytes, int(bytes.size()));
            QTRY_VERIFY(t->done());
        };
        chunk("ab\xe4\xbd");
        bar()->terminal->click();
        chunk("\xa0cd\xe5\xa5");
        bar()->terminal->click();
        chunk("\xbd\xe5\xa5\xbd");
        QVERIFY(w->content_widget->view_text().endsWith(QStringLiteral("\u00bd好")));
        w->content_widget->update_file(QString(), true);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("ab\xe4\xbd\xa0cd\xe5\xa5\xbd\xe5\xa5\xbd"));
    }

    // The settings: the dialog stores them only away from their defaults, the screen follows
    // them, and the mode is remembered for the next window.
    void settings_round_trip() {
        // OK restarts the program when the font differs from the stored one.
        const auto make_dialog = [this] {
            auto d = std::make_unique<SettingWidget>(w.get());
            config::set(config::key::font, d->font_name->currentText());
            config::set(config::key::theme, d->theme->currentText());
            return d;
        };
        auto dialog = make_dialog();
        dialog->terminal_scrollback->setValue(500);
        dialog->terminal_backspace->setCurrentIndex(1);
        dialog->terminal_enter->setCurrentIndex(2);
        dialog->local_echo->setChecked(true);
        dialog->ok_btn->click();
        const QByteArray line = config::dump(config::cfg());
        QVERIFY2(line.endsWith(", \"terminal_scrollback\": 500, \"terminal_backspace\": \"bs\", "
                               "\"terminal_enter\": \"crlf\", \"local_echo\": true}"),
                 line.constData());
        screen()->load_settings();
        terminal_on_and_open();
        focus_screen();
        // Local echo: the typed key on the screen too, and out to the device as set.
        QTest::keyClick(screen(), Qt::Key_Backspace);
        QTest::keyClick(screen(), Qt::Key_Z);
        QTest::keyClick(screen(), Qt::Key_Return);
        QTRY_COMPARE(dev->received(), QByteArray("\x08z\r\n"));
        // Text an input method composed goes out as typed, UTF-8 here.
        QInputMethodEvent composed;
        composed.setCommitString(QStringLiteral("好"));
        QApplication::sendEvent(screen(), &composed);
        QTRY_COMPARE(dev->received(), QByteArray("\x08z\r\n\xe5\xa5\xbd"));
        QTRY_COMPARE(row_text(term(), 0), QStringLiteral("z"));
        QCOMPARE(term().cursor().row, 1);
        QVERIFY(config::dump(config::cfg()).contains("\"terminal_mode\": true"));

        // Back to the defaults: no key of the terminal left in the file.
        dialog = make_dialog();
        dialog->terminal_scrollback->setValue(10000);
        dialog->terminal_backspace->setCurrentIndex(0);
        dialog->terminal_enter->setCurrentIndex(0);
        dialog->local_echo->setChecked(false);
        dialog->ok_btn->click();
        QVERIFY(config::dump(config::cfg()).contains("\"terminal_mode\": true"));
        // The next window starts in the terminal mode.
        drop_window();
        const config::Json kept = config::cfg();
        dev = std::make_unique<PtyDevice>();
        w = std::make_unique<MainWindow>();
        w->show();
        log = std::make_unique<LogCapture>();
        QVERIFY(w->content_widget->terminal_on());
        QVERIFY(bar()->terminal->isChecked());
        QCOMPARE(w->receive_stack->currentWidget(), static_cast<QWidget*>(screen()));
        QVERIFY(!bar()->show_hex->isEnabled() && !bar()->timestamp->isEnabled() &&
                !bar()->shell->isEnabled());
        bar()->terminal->click();
        QVERIFY(bar()->show_hex->isEnabled() && bar()->shell->isEnabled());
        QVERIFY(!config::dump(config::cfg()).contains("terminal"));
        QVERIFY(!config::dump(config::cfg()).contains("local_echo"));
        QVERIFY(kept.contains("terminal_mode"));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestTerminalView test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_terminal_view.moc"

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The receiving terminal: side bar, receive view and auto-save over a pseudo-terminal device.
#include "ansyc.h"
#include "auto_save.h"
#include "com.h"
#include "config.h"
#include "content_widget.h"
#include "gui_helpers.h"
#include "language.h"
#include "log_capture.h"
#include "logger.h"
#include "main_window.h"
#include "path.h"
#include "plot_lines_widget.h"
#include "plot_view.h"
#include "program_fixture.h"
#include "pty_device.h"
#include "qcustomplot_lib.h"
#include "side_bar.h"
#include "stand_send_widget.h"
#include "tab_widget.h"
#include "tary.h"
#include "window_child.h"
#include "window_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The display options back at their defaults, for the tests that follow.
void reset_display_options() {
    for (const auto key : {config::key::hex_dump, config::key::stamp_lines, config::key::line_endings,
                           config::key::show_controls})
        config::set(key, false);
    config::set(config::key::stamp_format, qint64(config::stamp_date_time));
}
} // namespace

class TestReceive : public QObject, public WindowOnDevice {
    Q_OBJECT
    QTemporaryDir dir;

    ContentWidget* view() { return w->content_widget; }
    QStringList errors() const { return log->errors(); }
    QByteArray read_file(const QString& name) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Feeds one chunk straight into the view, as the receive thread's signal does.
    void chunk(const QByteArray& bytes) {
        ansyc::Task t = view()->update_text(bytes, int(bytes.size()));
        QTRY_VERIFY(t->done());
    }

    // A chooser that counts how often a file was asked for and never answers one.
    int dialogs_asked = 0;
    void count_file_dialogs() {
        dialogs_asked = 0;
        dialogs::save_file_name = [this](QWidget*, const QString&, const QString&, const QString&) {
            ++dialogs_asked;
            return QString();
        };
    }
    // Where a pattern's file goes for the test's device, made on its own here.
    QString pattern_file(const QString& pattern, const QDateTime& now) {
        return log_files::expand(pattern, dev->path(), now, dir.path());
    }

private Q_SLOTS:
    void initTestCase() { fixture::start_program(dir.path()); }
    void init() { make_window(); }
    // Tasks of this window must not resume into the next one.
    void cleanup() { drop_window(); }

    void open_receive_close() {
        open_port();
        for (QWidget* s :
             {(QWidget*)bar()->com_select, (QWidget*)bar()->baud_select, (QWidget*)bar()->databit_select,
              (QWidget*)bar()->stopbit_select, (QWidget*)bar()->checkbit_select})
            QVERIFY(!s->isEnabled());
        QVERIFY(bar()->dtr->isEnabled());
        QCOMPARE(com().baudrate, 9600);
        dev->send("hello ");
        dev->send("world", 100);
        QTRY_COMPARE(view()->view_text(), QStringLiteral("hello world"));
        QCOMPARE(com().recv_cnt.load(), 11);
        bar()->com_open_btn->click();
        QTRY_VERIFY(!com().is_open());
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        QVERIFY(bar()->baud_select->isEnabled());
    }

    void line_settings_reach_the_port_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<double>("stopsize");
        QTest::addColumn<char>("letter");
        QTest::newRow("space 1.5") << ":desc"
                                   << "1.5"
                                   << "Space" << 1.5 << 'S';
        QTest::newRow("none 2") << ":USB-SERIAL CH340 "
                                << "2"
                                << "None" << 2.0 << 'N';
        QTest::newRow("odd 1 bare") << ""
                                    << "1"
                                    << "Odd" << 1.0 << 'O';
    }
    void line_settings_reach_the_port() {
        QFETCH(QString, entry);
        QFETCH(QString, stop);
        QFETCH(QString, parity);
        QFETCH(double, stopsize);
        QFETCH(char, letter);
        bar()->com_select->setEditText(dev->path() + entry);
        bar()->stopbit_select->setCurrentText(stop);
        bar()->checkbit_select->setCurrentText(parity);
        bar()->baud_select->setCurrentText(QStringLiteral("115200"));
        bar()->com_open_btn->click();
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Close"));
        QCOMPARE(QString::fromStdString(com().port), dev->path());
        QCOMPARE(com().stopsize, stopsize);
        QCOMPARE(com().parity, letter);
        QCOMPARE(com().baudrate, 115200);
    }

    // A typed path is taken whole when it names a file, colons and all (every
    // /dev/serial/by-path name holds some); list entries are cut at their first colon.
    void device_of_port_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("device");
        const QString by_path = dir.filePath(QStringLiteral("pci-0000:00:14.0-usb-0:1:1.0-port0"));
        QFile f(by_path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QTest::newRow("existing file with colons") << by_path << by_path;
        QTest::newRow("list entry") << QStringLiteral("/dev/ttyUSB0:USB-SERIAL CH340 ")
                                    << QStringLiteral("/dev/ttyUSB0");
        QTest::newRow("missing path with colons")
            << QStringLiteral("/dev/serial/by-path/korvel-none:1.0-port0")
            << QStringLiteral("/dev/serial/by-path/korvel-none");
        QTest::newRow("no colon") << QStringLiteral("/dev/korvel-none") << QStringLiteral("/dev/korvel-none");
    }
    void device_of_port_text() {
        QFETCH(QString, text);
        QFETCH(QString, device);
        QCOMPARE(SideBar::device_of(text), device);
    }

    // The same through the Open button: a by-path style link to the device opens it.
    void typed_path_with_colons_opens() {
        const QString link = dir.filePath(QStringLiteral("pci-0000:00:14.0-usb-0:1:1.2-port0"));
        QFile::remove(link);
        QVERIFY(QFile::link(dev->path(), link));
        bar()->com_select->setEditText(link);
        bar()->com_open_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(bar()->com_open_btn->text(), QStringLiteral("Close"), 15000);
        QCOMPARE(QString::fromStdString(com().port), link);
        dev->send("by path");
        QTRY_COMPARE(view()->view_text(), QStringLiteral("by path"));
    }

    void open_failure_is_shown_and_logged() {
        QString shown;
        answer_message_box(&shown);
        bar()->com_select->setEditText(QStringLiteral("/dev/no-such-port:desc"));
        bar()->com_open_btn->click();
        QTRY_VERIFY(!shown.isEmpty());
        QVERIFY(!com().is_open());
        QVERIFY(!shown.contains(QLatin1Char(':')));
        QVERIFY(shown.contains(QStringLiteral("/dev/no-such-port")));
        QCOMPARE(errors().size(), 1);
        QVERIFY(errors()[0].contains(QStringLiteral("[side_bar ")));
        QCOMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
    }

    // An open refused for lack of permission ends with the group to join; other failures
    // do not. Root opens any node, but a sysfs attribute without a store refuses writing to
    // everyone with EACCES, which stands in for a device of another group.
    void open_refused_names_the_group() {
        QString refused_node;
        for (const char* p :
             {"/sys/class/tty/tty0/dev", "/sys/kernel/mm/transparent_hugepage/hpage_pmd_size"}) {
            const int fd = ::open(p, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            else if (errno == EACCES) {
                refused_node = QString::fromLatin1(p);
                break;
            }
        }
        if (refused_node.isEmpty()) QSKIP("no node here refuses an open with EACCES");
        struct stat st {};
        QCOMPARE(::stat(refused_node.toLocal8Bit().constData(), &st), 0);
        const ::group* g = ::getgrgid(st.st_gid);
        QVERIFY(g);
        QString shown;
        answer_message_box(&shown);
        bar()->com_select->setEditText(refused_node);
        bar()->com_open_btn->click();
        QTRY_VERIFY(!shown.isEmpty());
        QVERIFY(!com().is_open());
        QVERIFY2(shown.contains(QStringLiteral("Permission denied")), qPrintable(shown));
        const QString command =
            QStringLiteral("sudo usermod -aG %1 $USER").arg(QString::fromLocal8Bit(g->gr_name));
        QVERIFY2(shown.contains(command), qPrintable(shown));
        QVERIFY2(shown.indexOf(QStringLiteral("Permission denied")) < shown.indexOf(command),
                 qPrintable(shown));
        shown.clear();
        answer_message_box(&shown);
        bar()->com_select->setEditText(QStringLiteral("/dev/korvel-none"));
        bar()->com_open_btn->click();
        QTRY_VERIFY(!shown.isEmpty());
        QVERIFY2(!shown.contains(QStringLiteral("usermod")), qPrintable(shown));
    }

    void unplug_closes_the_port_and_tells_the_user() {
        open_port();
        QString shown;
        answer_message_box(&shown);
        dev->send("x");
        QTRY_COMPARE(view()->view_text(), QStringLiteral("x"));
        dev->disappear();
        QTRY_VERIFY(!shown.isEmpty());
        QTRY_VERIFY(!com().is_open());
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        QVERIFY(w->tray->err_msg);
        QVERIFY(!errors().filter(QStringLiteral("[com ")).isEmpty());
    }

    void unplug_while_hidden_shows_only_the_notification() {
        open_port();
        w->hide();
        dev->disappear();
        QTRY_VERIFY(w->tray->err_msg);
        QTRY_VERIFY(!com().is_open());
        // The port is closed inside the close task; wait for the task itself to end.
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        QVERIFY(!QApplication::activeModalWidget());
    }

    void hex_and_timestamp_display() {
        bar()->show_hex->setChecked(true);
        chunk(QByteArray("\x00\x41\xff", 3));
        QCOMPARE(view()->view_text(), QStringLiteral("00 41 FF "));
        bar()->show_hex->setChecked(false);
        bar()->timestamp->setChecked(true);
        chunk("ab");
        chunk("cd");
        static const QRegularExpression re(QStringLiteral(
            "^00 41 FF \\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}: ab\\n\\d{4}-[^\\n]*: cd$"));
        QVERIFY2(re.match(view()->view_text()).hasMatch(), qPrintable(view()->view_text()));
    }

    void buffer_limit_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("counted");
        QTest::newRow("100K, 100 chunks") << 102400 << 100 << 1 << 0;
        QTest::newRow("100K, 150 chunks") << 102400 << 150 << 51 << 50 * 1024;
        QTest::newRow("100K, 201 chunks") << 102400 << 201 << 2 << 1024;
        QTest::newRow("no limit") << 0 << 150 << 150 << 150 * 1024;
        QTest::newRow("negative: no limit, as Settings shows it") << -1 << 150 << 150 << 150 * 1024;
    }
    void buffer_limit() {
        QFETCH(int, limit);
        QFETCH(int, chunks);
        QFETCH(int, shown);
        QFETCH(int, counted);
        config::set(config::key::recv_buffer_max_bytes, limit);
        for (int i = 0; i < chunks; ++i)
            view()->update_text(QByteArray(1024, 'a'), 1024);
        QTRY_COMPARE(view()->view_text().size(), shown * 1024);
        QCOMPARE(view()->bytes_cnt, qint64(counted));
    }

    // Scrollback: at the limit the oldest whole lines go instead of the whole view, so the view
    // keeps near the limit (a tenth below it at most), never above it, and ends with the newest
    // text.
    void scrollback_drops_the_oldest_lines() {
        config::set(config::key::recv_buffer_max_bytes, 1000);
        display_options({"scrollback_trim"}); // through the view's menu, as a user does
        QByteArray all;
        bool full = false;
        for (int i = 0; i < 400; ++i) {
            const QByteArray line = "line " + QByteArray::number(i) + "\n";
            all += line;
            chunk(line);
            view()->flush_view();
            const QString text = view()->view_text();
            QVERIFY2(text.size() <= 1000, qPrintable(QString::number(text.size())));
            if (text.size() >= 990) full = true;
            // A tenth goes at a time, in whole lines.
            if (full) QVERIFY2(text.size() > 900 - 2 * line.size(), qPrintable(QString::number(text.size())));
        }
        const QString text = view()->view_text();
        QVERIFY(text.startsWith(QStringLiteral("line ")));
        QVERIFY(QString::fromLatin1(all).endsWith(text));
    }

    // Scrollback while the user reads further up: as the oldest lines go, the same line stays at
    // the top of the view (wrapped lines above it included) until it goes itself.
    void scrollback_keeps_the_line_read_at_the_top() {
        config::set(config::key::recv_buffer_max_bytes, 20000);
        display_options({"scrollback_trim"});
        int n = 0;
        const auto feed = [&](int lines) {
            QByteArray text;
            for (int i = 0; i < lines; ++i, ++n)
                // Every tenth line long enough to wrap.
                text += "line " + QByteArray::number(n) + (n % 10 ? "" : QByteArray(400, 'w')) + "\n";
            chunk(text);
            view()->flush_view();
        };
        feed(400);
        QScrollBar* bar = view()->verticalScrollBar();
        const auto top_line = [this] { return view()->cursorForPosition(QPoint(2, 2)).block().text(); };
        bar->setValue(bar->maximum() / 2);
        const QString reading = top_line();
        QVERIFY(reading.startsWith(QStringLiteral("line ")));
        const QString first_before = view()->document()->firstBlock().text();
        for (int round = 0; round < 3; ++round) {
            feed(40);
            QCOMPARE(top_line(), reading);
            QVERIFY(bar->value() < bar->maximum());
        }
        // Lines went above it meanwhile.
        QVERIFY(view()->document()->firstBlock().text() != first_before);
    }

    // Scrollback under a flood: far more than the limit comes before the view is painted. Only
    // the newest whole lines are laid out, still in the colour the device set long before them.
    void scrollback_lays_out_only_the_newest_lines_of_a_flood() {
        config::set(config::key::recv_buffer_max_bytes, 1000);
        display_options({"scrollback_trim"});
        view()->set_ansi_colors(true);
        QByteArray plain;
        QByteArray flood = "\x1b[31m";
        for (int i = 0; i < 600; ++i) {
            const QByteArray line = "line " + QByteArray::number(i) + "\n";
            plain += line;
            flood += line;
        }
        chunk(flood);
        const QString text = view()->view_text();
        QVERIFY2(text.size() <= 1000 && text.size() > 900, qPrintable(QString::number(text.size())));
        QVERIFY(text.startsWith(QStringLiteral("line ")));
        QVERIFY(QString::fromLatin1(plain).endsWith(text));
        const QTextBlock first = view()->document()->firstBlock();
        QCOMPARE(first.begin().fragment().charFormat().foreground().color(), QColor(0xcd, 0, 0));
        view()->set_ansi_colors(false);
    }

    // A flood is laid out a part a turn; a colour that starts in one part and ends in the next
    // stays where the device set it.
    void a_long_flood_is_painted_in_parts_in_its_colours() {
        config::set(config::key::recv_buffer_max_bytes, 0);
        view()->set_ansi_colors(true);
        const QByteArray line = QByteArray(99, 'a') + '\n';
        const auto lines = [&](int n) { return line.repeated(n); };
        chunk(lines(2000) + "\x1b[31m" + lines(1000) + "\x1b[0m" + lines(1000));
        QTextDocument* doc = view()->document();
        QTRY_COMPARE(doc->characterCount() - 1, 400000);
        const auto colour_at = [&](int position) {
            QTextCursor c(doc);
            c.setPosition(position + 1);
            return c.charFormat().foreground().color();
        };
        const QColor red(0xcd, 0, 0);
        QVERIFY(colour_at(199990) != red);
        QCOMPARE(colour_at(200000), red);
        QCOMPARE(colour_at(280000), red); // past the first part
        QCOMPARE(colour_at(299990), red);
        QVERIFY(colour_at(300010) != red);
        view()->set_ansi_colors(false);
    }

    // What is valid around a bad byte is decoded; only the bytes that are not valid show one
    // character per byte, and the chunk is logged once, whole. The file gets what came.
    void decoding_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("logged");
        QTest::newRow("e acute") << "utf-8" << QList<QByteArray>{"\xc3\xa9"} << QStringLiteral("é")
                                 << QString();
        QTest::newRow("split") << "utf-8" << QList<QByteArray>{"\xe4\xb8", "\xad!"} << QStringLiteral("中!")
                               << QString();
        QTest::newRow("gbk split") << "gbk" << QList<QByteArray>{"\xd6", "\xd0"} << QStringLiteral("中")
                                   << QString();
        QTest::newRow("invalid") << "utf-8" << QList<QByteArray>{"a'\xff"} << QString::fromLatin1("a'\xff")
                                 << QStringLiteral("b\"a'\\xff\"");
        QTest::newRow("one bad byte among Chinese")
            << "utf-8" << QList<QByteArray>{QStringLiteral("温度 23°C ").toUtf8() + "\xff ok\n"}
            << QStringLiteral("温度 23°C \u00ff ok\n")
            << QStringLiteral("'utf-8' codec can't decode byte 0xff in position 13: invalid byte: b'");
        QTest::newRow("held, then a bad byte")
            << "utf-8" << QList<QByteArray>{"ok \xe4\xb8", "\xff\xe4\xb8\xad"}
            << QStringLiteral("ok \u00e4\u00b8\u00ff中")
            << QStringLiteral("'utf-8' codec can't decode byte 0xe4 in position 0: invalid sequence");
        QTest::newRow("gbk bad byte among Chinese")
            << "gbk" << QList<QByteArray>{"\xce\xc2\xb6\xc8\x81 ok"} << QStringLiteral("温度\u0081 ok")
            << QStringLiteral("'gbk' codec can't decode byte 0x81 in position 4");
        QTest::newRow("ascii high") << "ascii" << QList<QByteArray>{"\x80"} << QString::fromLatin1("\x80")
                                    << QStringLiteral("b'\\x80'");
    }
    void decoding() {
        QFETCH(QString, encoding);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, shown);
        QFETCH(QString, logged);
        config::set(config::key::encoding_format, encoding);
        const QString file = dir.filePath(QStringLiteral("decoding.txt"));
        QFile::remove(file);
        view()->save_file_path = file;
        for (const QByteArray& c : chunks)
            chunk(c);
        QCOMPARE(view()->view_text(), shown);
        QCOMPARE(errors().size(), logged.isEmpty() ? 0 : 1);
        if (!logged.isEmpty())
            QVERIFY2(errors()[0].contains(QStringLiteral("[content_widget ")) && errors()[0].contains(logged),
                     qPrintable(errors()[0]));
        view()->update_file(QString(), true);
        QCOMPARE(read_file(file), chunks.join());
    }

    void gap_field_sets_the_read_timeout_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("after");
        QTest::addColumn<double>("timeout");
        QTest::newRow("empty") << ""
                               << "10" << 0.01;
        QTest::newRow("100") << "100"
                             << "100" << 0.1;
        QTest::newRow("0") << "0"
                           << "0" << 0.0;
    }
    void gap_field_sets_the_read_timeout() {
        QFETCH(QString, field);
        QFETCH(QString, after);
        QFETCH(double, timeout);
        bar()->timestamp_edit->setText(QStringLiteral("50"));
        QCOMPARE(com().timeout.load(), 0.01); // box off: edits change nothing
        bar()->timestamp_edit->setText(field);
        bar()->timestamp->click();
        QCOMPARE(bar()->timestamp_edit->text(), after);
        QCOMPARE(com().timeout.load(), timeout);
        bar()->timestamp_edit->setText(QStringLiteral("250"));
        QCOMPARE(com().timeout.load(), 0.25);
        bar()->timestamp->click();
        QVERIFY(bar()->timestamp_edit->text().isEmpty());
        QCOMPARE(com().timeout.load(), 0.01);
        // The field takes no sign: a negative gap has no meaning.
        QTest::keyClicks(bar()->timestamp_edit, QStringLiteral("-5"));
        QCOMPARE(bar()->timestamp_edit->text(), QStringLiteral("5"));
    }

    // What the view showed while auto-save was armed is exactly what the file holds.
    void auto_save_states() {
        const QString file = dir.filePath(QStringLiteral("auto.txt"));
        QFile::remove(file);
        answer_file_dialog(file);
        bar()->autosave->click();
        QTRY_COMPARE(view()->save_file_path.value_or(QString()), file);
        QVERIFY(!QFile::exists(file)); // armed: opened by the first chunk
        chunk(QByteArray(1000, 'a'));
        QCOMPARE(read_file(file), QByteArray());
        chunk(QByteArray(23, 'b')); // one short of 1024
        QCOMPARE(read_file(file).size(), 0);
        chunk("c");
        QCOMPARE(read_file(file), QByteArray(1000, 'a') + QByteArray(23, 'b') + "c");
        chunk("tail");
        // Switching off finishes the file before the box tells the user it is saved.
        QString shown;
        answer_message_box(&shown);
        bar()->autosave->click();
        QTRY_COMPARE(shown, file);
        QVERIFY(!view()->save_file_path);
        QVERIFY(!view()->save_file);
        chunk("after"); // not saved: auto-save is off
        QCOMPARE(read_file(file), QByteArray(1000, 'a') + QByteArray(23, 'b') + "ctail");
    }

    void auto_save_appends_and_shutdown_flushes() {
        const QString file = dir.filePath(QStringLiteral("append.txt"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("old\n");
        }
        view()->save_file_path = file;
        bar()->timestamp->setChecked(true);
        chunk("new");
        w->release();
        w->release(); // a second call leaves the same file
        const QByteArray text = read_file(file);
        QVERIFY2(text.startsWith("old\n\n") && text.endsWith(": new"), text.constData());
        QCOMPARE(QString::fromUtf8(text.mid(4)), view()->view_text());
    }

    void auto_save_switched_off_before_data_creates_nothing() {
        const QString file = dir.filePath(QStringLiteral("never.txt"));
        answer_file_dialog(file);
        bar()->autosave->click();
        QTRY_VERIFY(view()->save_file_path.has_value());
        bar()->autosave->click();
        QVERIFY(!view()->save_file_path);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!QFile::exists(file));
        answer_file_dialog(QString());
        bar()->autosave->click();
        QTRY_VERIFY(!bar()->autosave->isChecked());
        QVERIFY(!view()->save_file_path);
    }

    // A chunk the file's encoding cannot hold goes in as the bytes that came, and nothing
    // pending beside it is lost; the log gets one line, not one per character.
    void auto_save_in_an_encoding_that_cannot_hold_the_text() {
        const QString file = dir.filePath(QStringLiteral("ascii.txt"));
        QFile::remove(file);
        config::set(config::key::encoding_format, "ascii");
        view()->save_file_path = file;
        chunk("before ");
        chunk("\xe9\xe8\xe7");
        config::set(config::key::encoding_format, "utf-8");
        chunk("caf\xc3\xa9"); // decodes, but the file was opened for ascii
        chunk(" after");
        view()->update_file(QString(), true);
        QCOMPARE(read_file(file), QByteArray("before \xe9\xe8\xe7"
                                             "caf\xc3\xa9 after"));
        QVERIFY(!w->tray->err_msg);
        QVERIFY2(errors().size() <= 3, qPrintable(errors().join(QLatin1Char('\n'))));
    }

    // Re-arming while the earlier file is still open: the earlier file gets what is pending
    // and is closed, and the new one gets what follows.
    void auto_save_rearmed_to_a_new_file_data() {
        QTest::addColumn<bool>("through_shell");
        QTest::newRow("off and on") << false;
        QTest::newRow("shell mode between") << true;
    }
    void auto_save_rearmed_to_a_new_file() {
        QFETCH(bool, through_shell);
        const QString first = dir.filePath(QStringLiteral("first.txt"));
        const QString second = dir.filePath(QStringLiteral("second.txt"));
        QFile::remove(first);
        QFile::remove(second);
        answer_file_dialog(first);
        bar()->autosave->click();
        QTRY_VERIFY(view()->save_file_path.has_value());
        chunk("one ");
        if (through_shell) {
            bar()->shell->click(); // the box goes off, the writer stays armed
            QVERIFY(!bar()->autosave->isChecked());
            chunk("two ");
            bar()->shell->click();
        } else {
            answer_message_box(nullptr);
            bar()->autosave->click();
            QTRY_VERIFY(!view()->save_file_path);
        }
        answer_file_dialog(second);
        bar()->autosave->click();
        QTRY_COMPARE(view()->save_file_path.value_or(QString()), second);
        QCOMPARE(read_file(first), QByteArray(through_shell ? "one two " : "one "));
        chunk("three");
        view()->update_file(QString(), true);
        QCOMPARE(read_file(second), QByteArray("three"));
        QCOMPARE(read_file(first), QByteArray(through_shell ? "one two " : "one "));
    }

    // The success box only comes once every byte is in the file, and never after a failure.
    void auto_save_off_and_close_finish_the_file() {
        const QString file = dir.filePath(QStringLiteral("finish.txt"));
        QFile::remove(file);
        answer_file_dialog(file);
        bar()->autosave->click();
        QTRY_VERIFY(view()->save_file_path.has_value());
        open_port();
        dev->send("before close");
        QTRY_COMPARE(view()->view_text(), QStringLiteral("before close"));
        bar()->com_open_btn->click();
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        QCOMPARE(read_file(file), QByteArray("before close"));
        QVERIFY(!view()->save_file);
        open_port();
        dev->send(" and after");
        QTRY_COMPARE(view()->view_text(), QStringLiteral("before close and after"));
        QByteArray at_box;
        answer_modal([&](QWidget* w) {
            at_box = read_file(file);
            static_cast<QDialog*>(w)->reject();
        });
        bar()->autosave->click();
        QTRY_COMPARE(at_box, QByteArray("before close and after"));
    }
    void auto_save_failure_is_not_reported_as_success() {
        if (!QFileInfo::exists(QStringLiteral("/dev/full"))) QSKIP("no /dev/full on this system");
        view()->save_file_path = QStringLiteral("/dev/full");
        bar()->autosave->setChecked(true);
        chunk("lost");
        QString title;
        answer_modal([&title](QWidget* w) {
            title = w->windowTitle();
            static_cast<QDialog*>(w)->reject();
        });
        bar()->autosave->click();
        QTRY_VERIFY(!title.isEmpty());
        QCOMPARE(title, language::tr("Tips"));
        QVERIFY(w->tray->err_msg);
    }

    // With a name pattern, ticking Auto Save arms the file it names, in the folder auto-save
    // uses, without a dialog; the writer rotates at the configured size.
    void auto_save_from_a_pattern_asks_nothing() {
        config::set(config::key::autosave_path, dir.path());
        config::set(config::key::autosave_pattern, QStringLiteral("ticked/{port}-{date}.txt"));
        config::set(config::key::autosave_rotate_bytes, qint64(4));
        count_file_dialogs();
        const QDateTime before = QDateTime::currentDateTime();
        bar()->com_select->setEditText(dev->path());
        bar()->autosave->click();
        const QString file = view()->save_file_path.value_or(QString());
        QVERIFY2(file == pattern_file(QStringLiteral("ticked/{port}-{date}.txt"), before) ||
                     file == pattern_file(QStringLiteral("ticked/{port}-{date}.txt"),
                                          QDateTime::currentDateTime()),
                 qPrintable(file));
        QVERIFY(bar()->autosave->isChecked());
        QCOMPARE(dialogs_asked, 0);
        chunk("abcdef");
        view()->update_file(QString(), true);
        QCOMPARE(read_file(file), QByteArray("abcd"));
        QCOMPARE(read_file(log_files::numbered(file, 1)), QByteArray("ef"));
    }

    // With "save when a port opens", every open arms the pattern's file (the default pattern
    // when none is set) before the first chunk, without a dialog, and ticks the box; a file
    // chosen in the dialog before the open goes on instead.
    void saving_starts_when_a_port_opens_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("chosen_before");
        QTest::newRow("default pattern") << "" << false;
        QTest::newRow("own pattern") << "open-{port}.txt" << false;
        QTest::newRow("file chosen before") << "never-{port}.txt" << true;
    }
    void saving_starts_when_a_port_opens() {
        QFETCH(QString, pattern);
        QFETCH(bool, chosen_before);
        config::set(config::key::autosave_path, dir.path());
        config::set(config::key::autosave_pattern, pattern);
        config::set(config::key::autosave_on_open, true);
        const QString chosen = dir.filePath(QStringLiteral("chosen.txt"));
        QFile::remove(chosen);
        if (chosen_before) {
            answer_file_dialog(chosen);
            config::set(config::key::autosave_pattern, QString());
            bar()->autosave->click();
            QTRY_COMPARE(view()->save_file_path.value_or(QString()), chosen);
            config::set(config::key::autosave_pattern, pattern);
        }
        count_file_dialogs();
        const QString used = pattern.isEmpty() ? QString::fromLatin1(log_files::default_pattern) : pattern;
        const QDateTime before = QDateTime::currentDateTime();
        QFile::remove(pattern_file(used, before));
        // Waiting before the open: the first chunk comes at once and must be in the file.
        dev->send("first");
        open_port();
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY(bar()->autosave->isChecked());
        const QString file = view()->save_file_path.value_or(QString());
        if (chosen_before)
            QCOMPARE(file, chosen);
        else
            QVERIFY2(file == pattern_file(used, before) || file == pattern_file(used, after),
                     qPrintable(file));
        QTRY_COMPARE_WITH_TIMEOUT(read_file(file), QByteArray("first"), 5000);
        QCOMPARE(dialogs_asked, 0);
        bar()->com_open_btn->click();
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        // The next open starts saving again: into the same file when the name holds no time.
        dev->send(" second");
        open_port();
        if (pattern.isEmpty()) return;
        QCOMPARE(view()->save_file_path.value_or(QString()), file);
        QTRY_COMPARE_WITH_TIMEOUT(read_file(file), QByteArray("first second"), 5000);
        QCOMPARE(dialogs_asked, 0);
    }

    // An open that fails leaves auto-save as it was before: off, and no file.
    void saving_on_open_is_undone_when_the_open_fails() {
        config::set(config::key::autosave_path, dir.path());
        config::set(config::key::autosave_on_open, true);
        config::set(config::key::autosave_pattern, QStringLiteral("failed-{port}.txt"));
        bar()->com_select->setEditText(dir.filePath(QStringLiteral("no-such-device")));
        QString shown;
        answer_message_box(&shown);
        bar()->com_open_btn->click();
        QTRY_VERIFY(!shown.isEmpty());
        QVERIFY(!com().is_open());
        QVERIFY(!bar()->autosave->isChecked());
        QVERIFY(!view()->save_file_path);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("failed-no-such-device.txt"))));
    }

    // With the options at their defaults, opening a port arms nothing.
    void opening_a_port_arms_nothing_by_default() {
        count_file_dialogs();
        open_port();
        QVERIFY(!bar()->autosave->isChecked());
        QVERIFY(!view()->save_file_path);
        QCOMPARE(dialogs_asked, 0);
    }

    // Text that arrives slowly reaches the file within a second, not only every 1024 characters.
    void auto_save_writes_within_a_second() {
        const QString file = dir.filePath(QStringLiteral("slow.txt"));
        QFile::remove(file);
        view()->save_file_path = file;
        chunk("tick");
        QCOMPARE(read_file(file), QByteArray());
        QTRY_COMPARE_WITH_TIMEOUT(read_file(file), QByteArray("tick"), 1500);
    }

    // A program killed while a slow device talks leaves all but its last second in the file.
    void auto_save_survives_a_kill() {
        const QString file = dir.filePath(QStringLiteral("killed.txt"));
        QFile::remove(file);
        QProcess child;
        child.setProcessEnvironment(window_child::environment(dev->path(), file));
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(window_child::ready_file(file)), 20000);
        // 21 bytes every 50 ms: 840 bytes in 2 s, 420 a second, fewer than one 1024-character
        // piece of the writer.
        QByteArray sent;
        for (int i = 0; i < 40; ++i) {
            const QByteArray piece = QByteArray::number(100000 + i) + QByteArray("-abcdefghijklm\n");
            dev->send(piece, 50);
            sent += piece;
        }
        QVERIFY(dev->wait_sent(20000));
        QTest::qWait(100); // the child reads within one read time-out
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished());
        const QByteArray saved = read_file(file);
        QVERIFY2(sent.startsWith(saved), saved.constData());
        QVERIFY2(sent.size() - saved.size() <= 420,
                 qPrintable(
                     QStringLiteral("%1 of %2 bytes lost").arg(sent.size() - saved.size()).arg(sent.size())));
    }

    // Bytes held for a split character are not held forever, and never glue onto the first
    // chunk after the port was opened again.
    void held_bytes_are_shown_and_saved() {
        const QString file = dir.filePath(QStringLiteral("held.txt"));
        QFile::remove(file);
        view()->save_file_path = file;
        open_port();
        dev->send("a\xc3");
        QTRY_VERIFY(com().recv_cnt.load() == 2);
        QTRY_VERIFY(!view()->update_text_pending());
        bar()->com_open_btn->click();
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        QCOMPARE(view()->view_text(), QStringLiteral("a\u00c3"));
        // Shown one character per byte and saved as the bytes that came, like any byte that does
        // not decode.
        QCOMPARE(read_file(file), QByteArray("a\xc3"));
        open_port();
        dev->send("\xa9z");
        QTRY_COMPARE(view()->view_text().size(), 4);
        QVERIFY(!view()->view_text().contains(QChar(0xe9)));
        // Clear, an encoding change and the program's end let held bytes out too.
        chunk("b\xc3");
        bar()->clear_recv_btn->click();
        config::set(config::key::encoding_format, "gbk");
        chunk("c\xc3");
        config::set(config::key::encoding_format, "utf-8");
        chunk("d");
        chunk("e\xc3");
        w->release();
        QCOMPARE(read_file(file), QByteArray("a\xc3\xa9zb\xc3"
                                             "c\xc3"
                                             "de\xc3"));
    }

    // The right-click menu's display options, ticked as a user does.
    void display_options(std::initializer_list<const char*> names, qint64 stamp_format = 0) {
        std::unique_ptr<QMenu> menu(view()->create_context_menu());
        for (const char* name : names) {
            QAction* a = menu->findChild<QAction*>(QString::fromLatin1(name));
            QVERIFY2(a, name);
            a->trigger();
        }
        if (stamp_format)
            menu->findChild<QAction*>(QStringLiteral("stamp_format_%1").arg(stamp_format))->trigger();
    }

    // Hex lines beside their characters: an incomplete line shows at once and is completed in
    // place; the file gets every line once, whole; offsets count from the open and from Clear.
    void hex_dump_through_the_view() {
        const auto reset = qScopeGuard(reset_display_options);
        display_options({"hex_dump"});
        QVERIFY(config::get(config::key::hex_dump));
        const QString file = dir.filePath(QStringLiteral("dump.txt"));
        QFile::remove(file);
        view()->save_file_path = file;
        bar()->show_hex->setChecked(true);
        open_port();
        const QString pad5 = QString(36, ' '), pad3 = QString(42, ' ');
        const QString line0 =
            QStringLiteral("00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|");
        dev->send("ABCDE");
        QTRY_COMPARE(view()->view_text(),
                     QStringLiteral("00000000  41 42 43 44 45") + pad5 + QStringLiteral("|ABCDE|"));
        dev->send("FGHIJKLMNOP\x01\n\x7f");
        const QString two = line0 + QStringLiteral("\n00000010  01 0a 7f") + pad3 + QStringLiteral("|...|");
        QTRY_COMPARE(view()->view_text(), two);
        QCOMPARE(view()->document()->blockCount(), 2);
        bar()->com_open_btn->click();
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        QCOMPARE(read_file(file), (two + QLatin1Char('\n')).toUtf8());
        open_port();
        dev->send("Z");
        QTRY_COMPARE(view()->view_text(),
                     two + QStringLiteral("\n00000000  5a") + QString(48, ' ') + QStringLiteral("|Z|"));
        bar()->clear_recv_btn->click();
        chunk("Y");
        QCOMPARE(view()->view_text(),
                 QStringLiteral("00000000  59") + QString(48, ' ') + QStringLiteral("|Y|"));
        // Back to the plain hex: the incomplete line ends where it is.
        config::set(config::key::hex_dump, false);
        view()->load_display_options();
        chunk("X");
        QVERIFY2(view()->view_text().endsWith(QStringLiteral("|Y|\n58 ")), qPrintable(view()->view_text()));
    }

    // Auto Save switched off while a hex line is still incomplete: the file gets that line too.
    void hex_dump_line_reaches_the_file_when_auto_save_ends() {
        const auto reset = qScopeGuard(reset_display_options);
        display_options({"hex_dump"});
        bar()->show_hex->setChecked(true);
        const QString file = dir.filePath(QStringLiteral("dump-off.txt"));
        QFile::remove(file);
        answer_file_dialog(file);
        bar()->autosave->click();
        QTRY_COMPARE(view()->save_file_path.value_or(QString()), file);
        chunk("ABCDE");
        QString shown;
        answer_message_box(&shown);
        bar()->autosave->click();
        QTRY_COMPARE(shown, file);
        QCOMPARE(read_file(file),
                 QByteArray("00000000  41 42 43 44 45") + QByteArray(36, ' ') + QByteArray("|ABCDE|\n"));
    }

    // The device lost and back while a hex line is incomplete: the line ends before the
    // marks, which stay whole, and what comes after them starts a line of its own; the
    // file gets the same, the earlier line once.
    void device_marks_end_an_incomplete_hex_line() {
        const auto reset = qScopeGuard(reset_display_options);
        display_options({"hex_dump"});
        bar()->show_hex->setChecked(true);
        const QString file = dir.filePath(QStringLiteral("dump-marks.txt"));
        QFile::remove(file);
        view()->save_file_path = file;
        chunk("ABCDE");
        view()->flush_view();
        Q_EMIT bar()->device_lost();
        Q_EMIT bar()->device_back();
        chunk("FG");
        view()->flush_view();
        const QString text = view()->view_text();
        const QRegularExpression re(
            QStringLiteral("^00000000  41 42 43 44 45 +\\|ABCDE\\|\n\n--- device lost [-0-9 :.]+ ---\n\n"
                           "--- device back [-0-9 :.]+ ---\n00000005  46 47 +\\|FG\\|$"));
        QVERIFY2(re.match(text).hasMatch(), qPrintable(text));
        view()->update_file(QString(), true);
        QCOMPARE(QString::fromUtf8(read_file(file)), view()->view_text());
    }

    // After the marks, received text starts a line of its own: stamped at its start, in the
    // default colours; the marks are never in the device's colours.
    void device_marks_reset_line_stamps_and_colours() {
        const auto reset = qScopeGuard(reset_display_options);
        display_options({"stamp_lines"}, config::stamp_since_open);
        bar()->timestamp->setChecked(true);
        view()->set_ansi_colors(true);
        const auto off = qScopeGuard([this] { view()->set_ansi_colors(false); });
        chunk("\x1b[31mred");
        Q_EMIT bar()->device_lost();
        Q_EMIT bar()->device_back();
        chunk("plain\n");
        view()->flush_view();
        const QString text = view()->view_text();
        const QRegularExpression re(QStringLiteral(
            "^\\d+\\.\\d{3}: red\n--- device lost [-0-9 :.]+ ---\n\n--- device back [-0-9 :.]+ ---\n"
            "\\d+\\.\\d{3}: plain\n$"));
        QVERIFY2(re.match(text).hasMatch(), qPrintable(text));
        const QColor red(0xcd, 0, 0);
        for (QTextBlock b = view()->document()->firstBlock(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                const bool is_red = f.charFormat().foreground().color() == red &&
                                    f.charFormat().hasProperty(QTextFormat::ForegroundBrush);
                QVERIFY2(is_red == f.text().contains(QStringLiteral("red")), qPrintable(f.text()));
            }
    }

    void line_stamps_and_endings_through_the_view_data() {
        QTest::addColumn<bool>("endings");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("saved");
        QTest::newRow("endings off") << false << QStringLiteral("^S:ab\nS:cd\nef\n$")
                                     << QStringLiteral("^S:ab\r\nS:cd\ref\n$");
        QTest::newRow("endings on") << true << QStringLiteral("^S:ab\nS:cd\nS:ef\n$")
                                    << QStringLiteral("^S:ab\nS:cd\nS:ef\n$");
    }
    // A stamp at each line's start, never inside a line cut across chunks; with line endings,
    // CR, LF and CR LF (cut between chunks too) are one break in the view, its text and the file.
    void line_stamps_and_endings_through_the_view() {
        QFETCH(bool, endings);
        QFETCH(QString, shown);
        QFETCH(QString, saved);
        const auto reset = qScopeGuard(reset_display_options);
        if (endings)
            display_options({"stamp_lines", "line_endings"}, config::stamp_since_open);
        else
            display_options({"stamp_lines"}, config::stamp_since_open);
        const QString file = dir.filePath(QStringLiteral("stamps.txt"));
        QFile::remove(file);
        view()->save_file_path = file;
        bar()->timestamp->setChecked(true);
        for (const QByteArray c : {"a", "b\r", "\nc", "d\r", "ef\n"}) {
            chunk(c);
            view()->flush_view();
        }
        const QString stamp = QStringLiteral("\\d+\\.\\d{3}: ");
        const QRegularExpression view_re(QString(shown).replace(QStringLiteral("S:"), stamp));
        QVERIFY2(view_re.match(view()->view_text()).hasMatch(), qPrintable(view()->view_text()));
        QCOMPARE(view()->document()->blockCount(), 4);
        view()->update_file(QString(), true);
        const QRegularExpression file_re(QString(saved).replace(QStringLiteral("S:"), stamp));
        QVERIFY2(file_re.match(QString::fromUtf8(read_file(file))).hasMatch(), read_file(file).constData());
    }

    void chunk_stamps_in_the_chosen_format_data() {
        QTest::addColumn<qint64>("format");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("time of day") << qint64(config::stamp_time_of_day)
                                     << QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d{3}");
        QTest::newRow("since open") << qint64(config::stamp_since_open) << QStringLiteral("\\d+\\.\\d{3}");
        QTest::newRow("since previous")
            << qint64(config::stamp_since_previous) << QStringLiteral("\\+\\d+\\.\\d{3}");
    }
    // Without stamps at line starts, each chunk still gets its stamp, in the chosen form.
    void chunk_stamps_in_the_chosen_format() {
        QFETCH(qint64, format);
        QFETCH(QString, stamp);
        const auto reset = qScopeGuard(reset_display_options);
        display_options({}, format);
        QCOMPARE(config::get(config::key::stamp_format), format);
        bar()->timestamp->setChecked(true);
        chunk("ab");
        chunk("c\nd");
        const QRegularExpression re(
            QStringLiteral("^\\nS: ab\\nS: c\\nd$").replace(QStringLiteral("S"), stamp));
        QVERIFY2(re.match(view()->view_text()).hasMatch(), qPrintable(view()->view_text()));
    }

    // Control characters as symbols in the view only; the file and the line breaks stay.
    void control_symbols_in_the_view_only() {
        const auto reset = qScopeGuard(reset_display_options);
        display_options({"show_controls"});
        const QString file = dir.filePath(QStringLiteral("controls.txt"));
        QFile::remove(file);
        view()->save_file_path = file;
        chunk(QByteArray("a\x1b[1m\tb\r\nc\x7f\x00", 12));
        QCOMPARE(view()->view_text(), QStringLiteral("a\u241b[1m\u2409b\nc\u2421\u2400"));
        view()->update_file(QString(), true);
        QCOMPARE(read_file(file), QByteArray("a\x1b[1m\tb\r\nc\x7f\x00", 12));
    }

    // Control symbols and colours both on: the colour codes are read first (one cut between
    // chunks), the control characters they leave show as symbols, an unfinished code given
    // back at the close too; the file keeps everything as received.
    void control_symbols_with_colours() {
        const auto reset = qScopeGuard(reset_display_options);
        display_options({"show_controls"});
        view()->set_ansi_colors(true);
        const auto off = qScopeGuard([this] { view()->set_ansi_colors(false); });
        const QString file = dir.filePath(QStringLiteral("controls-colours.txt"));
        QFile::remove(file);
        view()->save_file_path = file;
        const QByteArray raw = "a\x1b[0;32mgreen\x1b[0m\tb\x07\r\n\x1b[3";
        chunk(raw.left(4));
        chunk(raw.mid(4, 18));
        chunk(raw.mid(22));
        view()->port_closed();
        QCOMPARE(view()->view_text(), QStringLiteral("agreen\u2409b\u2407\n\u241b[3"));
        bool green = false;
        for (auto it = view()->document()->firstBlock().begin(); !it.atEnd(); ++it)
            if (it.fragment().text().startsWith(QStringLiteral("green")))
                green = it.fragment().charFormat().foreground().color() == QColor(0, 0xcd, 0);
        QVERIFY(green);
        w->release();
        QCOMPARE(read_file(file), raw);
    }

    // Colour codes from the device, one cut inside a sequence: coloured in the view with the
    // option on, shown as decoded with it off; a sequence held when the port closes is shown
    // as text; the file keeps the codes as received either way.
    void ansi_colours_data() {
        QTest::addColumn<bool>("on");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }
    void ansi_colours() {
        QFETCH(bool, on);
        const QString file = dir.filePath(QStringLiteral("ansi.txt"));
        QFile::remove(file);
        view()->save_file_path = file;
        {
            std::unique_ptr<QMenu> menu(view()->create_context_menu());
            QAction* entry = nullptr;
            for (QAction* a : menu->actions())
                if (a->text() == QStringLiteral("ANSI colours")) entry = a;
            QVERIFY(entry && entry->isCheckable() && !entry->isChecked());
            if (on) entry->trigger();
        }
        QCOMPARE(config::get(config::key::ansi_colors), on);
        const QByteArray raw = "I \x1b[0;31mERR\x1b[0m ok\x1b[1";
        chunk(raw.left(9));
        chunk(raw.mid(9));
        chunk("m!\x1b[3");
        view()->port_closed();
        const QString received = QString::fromLatin1(raw + "m!\x1b[3");
        QCOMPARE(view()->view_text(), on ? QStringLiteral("I ERR ok!\x1b[3") : received);
        QColor red;
        bool bold = false, any_colour = false;
        for (auto it = view()->document()->firstBlock().begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            any_colour = any_colour || f.charFormat().hasProperty(QTextFormat::ForegroundBrush);
            if (f.text().startsWith(QStringLiteral("ERR"))) red = f.charFormat().foreground().color();
            if (f.text().startsWith(QStringLiteral("!"))) bold = f.charFormat().fontWeight() == QFont::Bold;
        }
        QCOMPARE(any_colour, on);
        if (on) {
            QCOMPARE(red, QColor(0xcd, 0, 0));
            QVERIFY(bold);
        }
        w->release();
        QCOMPARE(read_file(file), received.toLatin1());
    }

    // The view shows what arrived: at its end, one break for a CR LF however it was cut,
    // and Save Data writes the view's text as it is.
    void received_text_goes_to_the_end() {
        chunk("line1\n");
        view()->flush_view();
        QTextCursor c = view()->textCursor();
        c.setPosition(1);
        c.setPosition(3, QTextCursor::KeepAnchor);
        view()->setTextCursor(c);
        chunk("line2\n");
        view()->flush_view();
        QCOMPARE(view()->view_text(), QStringLiteral("line1\nline2\n"));
    }
    // The view follows new text only while the user is at its end: scrolling up to read or a
    // selection made to copy stays as the user left it, and following starts again at the end.
    void view_follows_only_at_its_end() {
        QByteArray lines;
        for (int i = 0; i < 200; ++i)
            lines += "line " + QByteArray::number(i) + "\n";
        chunk(lines);
        view()->flush_view();
        QScrollBar* bar = view()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(0);
        chunk("more\n");
        view()->flush_view();
        QCOMPARE(bar->value(), 0);
        QTextCursor c = view()->textCursor();
        c.setPosition(0);
        c.setPosition(4, QTextCursor::KeepAnchor);
        view()->setTextCursor(c);
        bar->setValue(bar->maximum());
        chunk("again\n");
        view()->flush_view();
        // At the end the view follows again, the selection made to copy kept.
        QCOMPARE(view()->textCursor().selectedText(), QStringLiteral("line"));
        QCOMPARE(bar->value(), bar->maximum());
        c.clearSelection();
        view()->setTextCursor(c);
        bar->setValue(bar->maximum());
        chunk(lines);
        view()->flush_view();
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(view()->view_text().endsWith(QStringLiteral("line 199\n")));
    }

    // Outside shell mode the view only shows text: typed keys change nothing and Tab moves on
    // to the next control. In shell mode Tab goes to the device like any key.
    void view_is_read_only_outside_shell_mode() {
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w.get())) QSKIP("the platform does not activate windows");
        chunk("abc");
        view()->setFocus();
        QTRY_VERIFY(view()->hasFocus());
        QTest::keyClick(view(), Qt::Key_X);
        QTest::keyClick(view(), Qt::Key_Tab);
        QCOMPARE(view()->view_text(), QStringLiteral("abc"));
        QVERIFY(!view()->hasFocus());
        bar()->shell->click();
        QSignalSpy keys(view(), &ContentWidget::textEnding);
        view()->setFocus();
        QTest::keyClick(view(), Qt::Key_Tab);
        QVERIFY(view()->hasFocus());
        QCOMPARE(keys.size(), 1);
        QCOMPARE(keys.at(0).at(0).toString(), QStringLiteral("\t"));
        bar()->shell->click();
        QVERIFY(view()->isReadOnly());
    }

    // Ctrl+Return sends the standard text wherever the focus is, and the Send button says so.
    void ctrl_return_sends_the_standard_text() {
        open_port();
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w.get())) QSKIP("the platform does not activate windows");
        StandSendWidget* stand = w->tab_widget->stand_widget;
        stand->input->setPlainText(QStringLiteral("hello"));
        stand->input->setFocus();
        QTest::keyClick(stand->input, Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE(dev->received(), QByteArray("hello"));
        QCOMPARE(stand->input->toPlainText(), QStringLiteral("hello"));
        view()->setFocus();
        QTest::keyClick(view(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
        QTRY_COMPARE(dev->received(), QByteArray("hellohello"));
        QVERIFY(stand->send_btn->toolTip().contains(QStringLiteral("Ctrl+Return")));
    }

    void line_breaks_across_chunks_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<int>("lines");
        QTest::newRow("cr | lf") << QList<QByteArray>{"abc\r", "\ndef"} << 2;
        QTest::newRow("crlf") << QList<QByteArray>{"abc\r\ndef"} << 2;
        QTest::newRow("cr | cr lf") << QList<QByteArray>{"abc\r", "\r\ndef"} << 3;
        QTest::newRow("lf | lf") << QList<QByteArray>{"abc\n", "\ndef"} << 3;
    }
    void line_breaks_across_chunks() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(int, lines);
        for (const QByteArray& c : chunks) {
            chunk(c);
            view()->flush_view(); // each chunk painted on its own, as at 9600 baud
        }
        QCOMPARE(view()->document()->blockCount(), lines);
    }
    void save_data_keeps_the_text() {
        const QString text = QStringLiteral("a\u00a0b\u2028c\u2029d\ne");
        chunk(text.toUtf8());
        QCOMPARE(view()->view_text(), text);
        const QString file = dir.filePath(QStringLiteral("exact.txt"));
        answer_file_dialog(file);
        QString shown;
        QTimer::singleShot(0, [&shown] { answer_message_box(&shown, QStringLiteral("OK")); });
        bar()->save_btn->click();
        QTRY_COMPARE(shown, file);
        QCOMPARE(read_file(file), text.toUtf8());
    }

    // A device that never sends a line break: the view lays the text out in display lines of
    // bounded length, while the file and Save Data keep it exactly.
    void long_line_without_breaks() {
        config::set(config::key::recv_buffer_max_bytes, 0);
        const QString file = dir.filePath(QStringLiteral("long.txt"));
        QFile::remove(file);
        view()->save_file_path = file;
        QByteArray all;
        for (int i = 0; i < 200; ++i) {
            const QByteArray piece = QByteArray(1000, char('a' + i % 26));
            all += piece;
            chunk(piece);
        }
        view()->update_file(QString(), true);
        view()->flush_view();
        QVERIFY(view()->document()->blockCount() > 1);
        for (QTextBlock b = view()->document()->begin(); b.isValid(); b = b.next())
            QVERIFY(b.length() - 1 <= ContentWidget::soft_line_chars);
        QCOMPARE(view()->view_text(), QString::fromLatin1(all));
        QCOMPARE(read_file(file), all);
    }

    // A binary device in text mode: the first failing chunk is logged whole, then at most a
    // line a second counts the rest.
    void undecodable_flood_logs_little() {
        for (int i = 0; i < 200; ++i)
            chunk(QByteArray(1000, '\xff'));
        QVERIFY2(errors().size() <= 3, qPrintable(QString::number(errors().size())));
        QVERIFY(errors().first().contains(QStringLiteral("b'\\xff")));
    }

    void shell_mode_sends_keys_data() {
        QTest::addColumn<QString>("newline");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("crlf") << "\\r\\n" << QByteArray("a\r\n");
        QTest::newRow("lf") << "\\n" << QByteArray("a\n");
        QTest::newRow("cr") << "\\r" << QByteArray("a\r");
    }
    void shell_mode_sends_keys() {
        QFETCH(QString, newline);
        QFETCH(QByteArray, wire);
        open_port();
        bar()->timestamp_edit->setText(QStringLiteral("20"));
        bar()->shell->click();
        bar()->shell->click();
        bar()->shell->click(); // connected once, however often it is switched
        QVERIFY(w->tab_widget->isHidden());
        for (QCheckBox* b : {bar()->show_hex, bar()->timestamp, bar()->autosave}) {
            QVERIFY(!b->isEnabled());
            QVERIFY(!b->isChecked());
        }
        QVERIFY(bar()->newline->isVisibleTo(bar()));
        bar()->newline->setCurrentText(newline);
        QTest::keyClick(view(), Qt::Key_A);
        QTest::keyClick(view(), Qt::Key_Return);
        QTest::keyClick(view(), Qt::Key_Shift); // no text, nothing sent
        // Keys go out on the worker pool: the GUI loop must go on turning meanwhile.
        QTRY_VERIFY(dev->received().size() >= wire.size());
        QTest::qWait(100);
        QCOMPARE(dev->received(), wire);
        bar()->shell->click();
        QVERIFY(!w->tab_widget->isHidden());
        QVERIFY(bar()->timestamp->isEnabled() && !bar()->timestamp->isChecked());
        QCOMPARE(bar()->timestamp_edit->text(), QStringLiteral("20"));
        QTest::keyClick(view(), Qt::Key_B);
        QTest::qWait(100);
        QCOMPARE(dev->received(), wire);
    }

    void clear_recv_keeps_the_limit_count() {
        chunk("12345");
        com().recv_cnt = 99;
        bar()->clear_recv_btn->click();
        QCOMPARE(view()->view_text(), QString());
        QCOMPARE(com().recv_cnt.load(), 0);
        QCOMPARE(view()->bytes_cnt, qint64(5));
    }

    void custom_baud_rates() {
        QCOMPARE(bar()->baud_select->currentText(), QStringLiteral("9600"));
        answer_int_dialog(2400);
        bar()->baud_select->setCurrentIndex(0);
        bar()->baud_select_handler(0);
        QCOMPARE(bar()->baud_select->count(), 5);
        QCOMPARE(bar()->baud_select->itemText(4), QStringLiteral("2400"));
        QCOMPARE(bar()->baud_select->currentText(), QStringLiteral("2400"));
        QCOMPARE(config::get(config::key::com_baud), QStringLiteral("9600"));
        answer_int_dialog(9600);
        bar()->baud_select->setCurrentIndex(0);
        bar()->baud_select_handler(0);
        QCOMPARE(bar()->baud_select->count(), 5);
        QCOMPARE(bar()->baud_select->currentText(), QStringLiteral("9600"));
        answer_int_dialog(0, false);
        bar()->baud_select->setCurrentIndex(0);
        bar()->baud_select_handler(0);
        QCOMPARE(bar()->baud_select->currentText(), QStringLiteral("9600"));
        bar()->baud_select->setCurrentIndex(3);
        bar()->baud_select_handler(3);
        QCOMPARE(config::get(config::key::com_baud), QStringLiteral("115200"));
    }

    // A stored rate outside the list starts on Custom; opening then asks for the rate.
    void opening_on_custom_asks_for_the_rate() {
        w.reset();
        config::set(config::key::com_baud, "250000");
        w = std::make_unique<MainWindow>();
        w->show();
        QCOMPARE(bar()->baud_select->currentText(), QStringLiteral("Custom"));
        bar()->com_select->setEditText(dev->path());
        answer_int_dialog(0, false);
        bar()->com_open_btn->click();
        QTest::qWait(300);
        QVERIFY(!com().is_open());
        answer_int_dialog(250000);
        bar()->com_open_btn->click();
        QTRY_VERIFY(com().is_open());
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Close"));
        QCOMPARE(com().baudrate, 250000);
    }

    // Not named save_data: QTest would take a slot of that name for the data of "save" and
    // never run it.
    void save_data_button() {
        bool asked = false;
        answer_modal(
            [&asked](QWidget* d) {
                asked = true;
                static_cast<QDialog*>(d)->reject();
            },
            500);
        bar()->save_btn->click();
        QTest::qWait(700);
        QVERIFY(!asked); // empty view: no dialog
        chunk("line 1\nline 2");
        const QString file = dir.filePath(QStringLiteral("saved.txt"));
        answer_file_dialog(file);
        QString shown;
        QTimer::singleShot(0, [&shown] {
            // The success box follows the file dialog.
            QTimer::singleShot(300, [&shown] { answer_message_box(&shown, QStringLiteral("OK")); });
        });
        bar()->save_btn->click();
        QTRY_COMPARE(shown, file);
        QTRY_VERIFY(bar()->save_btn->isEnabled());
        QCOMPARE(read_file(file), QByteArray("line 1\nline 2"));
        QCOMPARE(config::get(config::key::data_save_path), dir.path());
        // Text the encoding cannot hold: the failure is shown, not the success box, and the
        // file keeps what it had.
        chunk("\xc3\xa9");
        config::set(config::key::encoding_format, "ascii");
        shown.clear();
        answer_message_box(&shown);
        bar()->save_btn->click();
        QTRY_VERIFY(!shown.isEmpty());
        config::set(config::key::encoding_format, "utf-8");
        QVERIFY2(shown != file && shown.contains(QStringLiteral("ascii")), qPrintable(shown));
        QTRY_VERIFY(bar()->save_btn->isEnabled());
        QCOMPARE(read_file(file), QByteArray("line 1\nline 2"));
    }

    void double_click_hides_behind_a_port_tab() {
        TabWidget* tabs = w->tab_widget;
        tabs->setCurrentIndex(1);
        QTest::mouseDClick(bar(), Qt::LeftButton);
        QVERIFY(bar()->isHidden());
        QCOMPARE(tabs->tabText(0), QStringLiteral("Port Select"));
        QCOMPARE(tabs->index, 2);
        QCOMPARE(tabs->currentIndex(), 2);
        tabs->setCurrentIndex(0);
        QVERIFY(!bar()->isHidden());
        QCOMPARE(tabs->tabText(0), QStringLiteral("Standard"));
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->index, 0);
        // In shell mode the tab panel is hidden, so the side bar stays.
        bar()->shell->click();
        QTest::mouseDClick(bar(), Qt::LeftButton);
        QVERIFY(!bar()->isHidden());
        bar()->shell->click();
    }

    // Opening the list searches the ports on the worker pool and lists what it found; the
    // device chosen from the list is the one that opens.
    void port_list_is_filled_when_opened() {
        port_source::available = [path = dev->path()] {
            return QList<port_source::Port>{{QStringLiteral("/dev/korvel-none"), QStringLiteral("Gone (x)")},
                                            {path, QStringLiteral("Pseudo-terminal (pts)")}};
        };
        auto restore = qScopeGuard([] { port_source::available = port_source::system_ports; });
        bar()->com_select->showPopup();
        QTRY_COMPARE(bar()->com_select->count(), 2);
        QCOMPARE(bar()->com_select->itemText(0), QStringLiteral("/dev/korvel-none:Gone "));
        QCOMPARE(bar()->com_select->itemText(1), dev->path() + QStringLiteral(":Pseudo-terminal "));
        bar()->com_select->hidePopup();
        bar()->com_select->setCurrentIndex(1);
        // Were another device taken, its open failure's box is answered here and the test fails.
        QString refused;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&refused] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                refused = box->text();
                box->reject();
            }
        });
        answer.start(50);
        bar()->com_open_btn->click();
        QTRY_VERIFY(com().is_open() || !refused.isEmpty());
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Close"));
        QCOMPARE(QString::fromStdString(com().port), dev->path());
        dev->send("listed");
        QTRY_COMPARE(view()->view_text(), QStringLiteral("listed"));
    }
    // Received text lines reach the plot through the line panel's definitions, lines cut across
    // chunks included, and only while the plot shows: a hidden plot takes nothing.
    void received_lines_reach_the_plot() {
        PlotLinesWidget* panel = w->tab_widget->plot_lines_widget;
        PlotView* plot = w->plot_widget;
        plot::Line temp;
        temp.name = QStringLiteral("temp");
        temp.source = plot::Source::TextField;
        temp.key = QStringLiteral("t");
        plot::Line volt = temp;
        volt.name = QStringLiteral("volt");
        volt.key.clear();
        volt.column = 1;
        volt.zoom = 10;
        volt.offset = 1;
        panel->set_lines({temp, volt});
        open_port();

        dev->send("t=1.5,2\n");
        QTRY_COMPARE(view()->view_text(), QStringLiteral("t=1.5,2\n"));
        QCOMPARE(plot->point_count(0), 0);

        panel->show_plot->click();
        QTRY_VERIFY(plot->isVisible());
        dev->send("t=2.5,3\nt=3");
        dev->send(".5,4\r\n", 100);
        const auto values = [&](int line) {
            QList<double> v;
            for (auto it = plot->graph(line)->data()->constBegin();
                 it != plot->graph(line)->data()->constEnd(); ++it)
                v << it->value;
            return v;
        };
        // The view moves waiting samples into its graphs on its redraw timer.
        QTRY_COMPARE(values(0), (QList<double>{2.5, 3.5}));
        QTRY_COMPARE(values(1), (QList<double>{31, 41}));

        panel->show_plot->click();
        QTRY_VERIFY(!plot->isVisible());
        dev->send("t=9,9\n");
        QTRY_VERIFY(view()->view_text().endsWith(QStringLiteral("t=9,9\n")));
        QCOMPARE(plot->point_count(0), 2);
    }
};

int main(int argc, char** argv) {
    // The child of auto_save_survives_a_kill: a window whose auto-save is armed, reading the port.
    if (const auto child = window_child::run_child(argc, argv)) return *child;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestReceive test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_receive.moc"

// The receiving terminal: side bar, receive view and auto-save over a pseudo-terminal device.
#include "ansyc.h"
#include "com.h"
#include "config.h"
#include "content_widget.h"
#include "gui_helpers.h"
#include "language.h"
#include "log_capture.h"
#include "logger.h"
#include "main_window.h"
#include "path.h"
#include "program_fixture.h"
#include "pty_device.h"
#include "side_bar.h"
#include "tab_widget.h"
#include "tary.h"
#include "window_child.h"
#include "window_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <csignal>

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

    void decoding_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("error_lines");
        QTest::newRow("e acute") << "utf-8" << QList<QByteArray>{"\xc3\xa9"} << QStringLiteral("é") << 0;
        QTest::newRow("split") << "utf-8" << QList<QByteArray>{"\xe4\xb8", "\xad!"} << QStringLiteral("中!")
                               << 0;
        QTest::newRow("gbk split") << "gbk" << QList<QByteArray>{"\xd6", "\xd0"} << QStringLiteral("中") << 0;
        QTest::newRow("invalid") << "utf-8" << QList<QByteArray>{"a'\xff"} << QString::fromLatin1("a'\xff")
                                 << 1;
        QTest::newRow("ascii high") << "ascii" << QList<QByteArray>{"\x80"} << QString::fromLatin1("\x80")
                                    << 1;
    }
    void decoding() {
        QFETCH(QString, encoding);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, shown);
        QFETCH(int, error_lines);
        config::set(config::key::encoding_format, encoding);
        for (const QByteArray& c : chunks)
            chunk(c);
        QCOMPARE(view()->view_text(), shown);
        QCOMPARE(errors().size(), error_lines);
        if (error_lines)
            QVERIFY2(errors()[0].contains(QStringLiteral("[content_widget ")) &&
                         errors()[0].contains(QStringLiteral(": b")),
                     qPrintable(errors()[0]));
        if (encoding == QStringLiteral("utf-8") && error_lines)
            QVERIFY(errors()[0].endsWith(QStringLiteral("b\"a'\\xff\"")));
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
        // Shown one character per byte and saved as shown, like any chunk that does not decode.
        QCOMPARE(read_file(file), QStringLiteral("a\u00c3").toUtf8());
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
        QCOMPARE(read_file(file), QStringLiteral("a\u00c3\u00a9zb\u00c3c\u00c3de\u00c3").toUtf8());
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
            std::unique_ptr<QMenu> menu(view()->make_context_menu());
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

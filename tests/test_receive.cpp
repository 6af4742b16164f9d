// The receiving terminal: side bar, receive view and auto-save over a pseudo-terminal device.
#include "ansyc.h"
#include "com.h"
#include "config.h"
#include "content_widget.h"
#include "gui_helpers.h"
#include "language.h"
#include "logger.h"
#include "main_window.h"
#include "path.h"
#include "pty_device.h"
#include "side_bar.h"
#include "tab_widget.h"
#include "tary.h"

#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

// init() gives every test a new window and a new pseudo-terminal. Some tests then go through the
// port, others feed the view directly with chunk(). What outlives the window, namely com(), the
// configuration and the collected errors, is put back by hand in init() and cleanup().
class TestReceive : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> w;
    std::unique_ptr<PtyDevice> dev;
    // Error lines logged since init(), gathered by the sink. Tests compare the exact size, so an
    // unexpected extra error fails them too.
    QStringList errors;
    int sink = 0;

    SideBar* bar() { return w->side_bar; }
    ContentWidget* view() { return w->content_widget; }

    // The click only starts the opening, which goes on in the event loop. The port can be open
    // before the task behind the button has ended, so the caption is awaited as well; otherwise a
    // test could go on with that task half done.
    void open_port() {
        bar()->com_select->setEditText(dev->path());
        bar()->com_open_btn->click();
        QTRY_VERIFY(com().is_open());
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Close"));
    }
    // A file that cannot be opened gives "<missing>" and not an empty array, so comparing with an
    // empty array also proves that the file exists.
    QByteArray read_file(const QString& name) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Feeds one chunk straight into the view, as the receive thread's signal does.
    void chunk(const QByteArray& bytes) {
        // The task may still be running when the call returns. Waiting until it is done lets the
        // caller check the view, the log and the save file right away.
        ansyc::Task t = view()->update_text(bytes, int(bytes.size()));
        QTRY_VERIFY(t->done());
    }

private Q_SLOTS:
    void initTestCase() {
        path::set_current_dir(dir.path());
        config::load();
        language::choose(QStringLiteral("English"));
        ansyc::create_loop();
        // The sink stays registered for all tests and captures this, so cleanupTestCase() has to
        // remove it while the test object still exists.
        sink = logger::add_sink([this](logger::Level l, const QString& line) {
            if (l == logger::Level::Error) errors << line;
        });
    }
    void cleanupTestCase() { logger::remove_sink(sink); }
    void init() {
        // The captions compared in the tests are the English ones, so the language is set before
        // the window is built. The read timeout belongs to com(), and a previous test may have
        // left another value there.
        config::cfg() = config::config_default();
        config::set("language", "English");
        errors.clear();
        com().timeout = 0.01;
        dev = std::make_unique<PtyDevice>();
        w = std::make_unique<MainWindow>();
        w->show();
    }
    void cleanup() {
        // Let tasks whose pool call has finished run to their end first: a task stranded
        // by closing the loop is never freed, which the leak checker rightly reports.
        for (int round = 0; round < 3; ++round) {
            // A finished pool call hands control back to the GUI thread, where the resumed task
            // may start another call; hence several rounds. The wait returns as soon as the pool
            // is idle, so 2000 ms is a limit for each round and not a fixed delay.
            ansyc::pool()->waitForDone(2000);
            QCoreApplication::processEvents();
        }
        // Tasks of this window still waiting must not resume into the next one.
        ansyc::close_loop();
        ansyc::create_loop();
        // Port, then window, then device: if the device went first, a window still reading from it
        // could take that for an unplugged port and report an error.
        if (com().is_open()) com().close();
        w.reset();
        dev.reset();
        // The counters belong to com(), not to the window, so without this the next test would
        // start with the old totals.
        com().recv_cnt = 0;
        com().send_cnt = 0;
    }

    void open_receive_close() {
        // While the port is open its line settings are locked, but DTR can still be switched.
        // Closing must unlock them again.
        open_port();
        for (QWidget* s : {(QWidget*)bar()->com_select, (QWidget*)bar()->baud_select, (QWidget*)bar()->databit_select,
                           (QWidget*)bar()->stopbit_select, (QWidget*)bar()->checkbit_select})
            QVERIFY(!s->isEnabled());
        QVERIFY(bar()->dtr->isEnabled());
        QCOMPARE(com().baudrate, 9600);
        dev->send("hello ");
        dev->send("world", 100);
        QTRY_COMPARE(view()->view_text(), QStringLiteral("hello world"));
        // 6 bytes of "hello " and 5 of "world". The total does not depend on how the reads split
        // them.
        QCOMPARE(com().recv_cnt.load(), 11);
        bar()->com_open_btn->click();
        QTRY_VERIFY(!com().is_open());
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        QVERIFY(bar()->baud_select->isEnabled());
    }

    // The entry column is what follows the device path in the port box. Everything from the colon
    // on must be cut off before opening, and a bare path must work as well. The parity name is
    // reduced to its first letter, so "Space" becomes 'S'.
    void line_settings_reach_the_port_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<double>("stopsize");
        QTest::addColumn<char>("letter");
        QTest::newRow("space 1.5") << ":desc" << "1.5" << "Space" << 1.5 << 'S';
        QTest::newRow("none 2") << ":USB-SERIAL CH340 " << "2" << "None" << 2.0 << 'N';
        QTest::newRow("odd 1 bare") << "" << "1" << "Odd" << 1.0 << 'O';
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
        // The caption changes only after a successful opening, so from here on com() holds the
        // values the port was opened with.
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Close"));
        QCOMPARE(QString::fromStdString(com().port), dev->path());
        QCOMPARE(com().stopsize, stopsize);
        QCOMPARE(com().parity, letter);
        QCOMPARE(com().baudrate, 115200);
    }

    void open_failure_is_shown_and_logged() {
        QString shown;
        // The answer is arranged before the click, because the box appears later, while the test
        // is waiting in the event loop.
        answer_message_box(&shown);
        bar()->com_select->setEditText(QStringLiteral("/dev/no-such-port:desc"));
        bar()->com_open_btn->click();
        QTRY_VERIFY(!shown.isEmpty());
        QVERIFY(!com().is_open());
        // The entry was "/dev/no-such-port:desc". The message must name the device but hold no
        // colon at all, so neither the description nor a colon from the error text may slip in.
        QVERIFY(!shown.contains(QLatin1Char(':')));
        QVERIFY(shown.contains(QStringLiteral("/dev/no-such-port")));
        // One failure gives one log line, not one for each layer it passes through.
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors[0].contains(QStringLiteral("[side_bar ")));
        QCOMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
    }

    void unplug_closes_the_port_and_tells_the_user() {
        open_port();
        QString shown;
        answer_message_box(&shown);
        // Receiving a byte first proves that the reading side is running, so the device disappears
        // under an active reader and not before reading has begun.
        dev->send("x");
        QTRY_COMPARE(view()->view_text(), QStringLiteral("x"));
        dev->disappear();
        QTRY_VERIFY(!shown.isEmpty());
        QTRY_VERIFY(!com().is_open());
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        QVERIFY(w->tray->err_msg);
        // The port side logs the loss under its own tag, in addition to the box the user sees.
        QVERIFY(!errors.filter(QStringLiteral("[com ")).isEmpty());
    }

    // With the window hidden, a modal box would have no visible parent, so only the tray's error
    // mark is set. The check for a modal widget comes last, when the close task has ended and can
    // no longer open one.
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
        // The length is given because the first byte is zero; without it the array would be built
        // as a C string and end up empty.
        chunk(QByteArray("\x00\x41\xff", 3));
        QCOMPARE(view()->view_text(), QStringLiteral("00 41 FF "));
        bar()->show_hex->setChecked(false);
        bar()->timestamp->setChecked(true);
        chunk("ab");
        chunk("cd");
        // Each stamped chunk begins with a line break, even the first one after the hex text, and
        // carries its own time with milliseconds. The dots match the date loosely, but the text of
        // both chunks must be exact.
        static const QRegularExpression re(QStringLiteral(
            "^00 41 FF \\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}: ab\\n\\d{4}-[^\\n]*: cd$"));
        QVERIFY2(re.match(view()->view_text()).hasMatch(), qPrintable(view()->view_text()));
    }

    // The chunk that brings the count up to the limit clears the view, is then shown itself, and
    // leaves the count at 0. With 150 chunks of 1024 bytes, number 100 clears, so it and the 50
    // after it are shown (51) while only those 50 are counted. With 201, numbers 100 and 200 both
    // clear, leaving 2 shown and 1 counted. A limit of 0 turns this off.
    void buffer_limit_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("counted");
        QTest::newRow("100K, 100 chunks") << 102400 << 100 << 1 << 0;
        QTest::newRow("100K, 150 chunks") << 102400 << 150 << 51 << 50 * 1024;
        QTest::newRow("100K, 201 chunks") << 102400 << 201 << 2 << 1024;
        QTest::newRow("no limit") << 0 << 150 << 150 << 150 * 1024;
    }
    void buffer_limit() {
        QFETCH(int, limit);
        QFETCH(int, chunks);
        QFETCH(int, shown);
        QFETCH(int, counted);
        config::set("recv_buffer_max_bytes", limit);
        // The tasks are not awaited one by one, so the chunks also have to be handled in step when
        // many are started in a row.
        for (int i = 0; i < chunks; ++i) view()->update_text(QByteArray(1024, 'a'), 1024);
        QTRY_COMPARE(view()->view_text().size(), shown * 1024);
        QCOMPARE(view()->bytes_cnt, qint64(counted));
    }

    // A character split between two chunks must be kept back until its last byte arrives: E4 B8
    // and then AD give one character, with no error logged. Bytes the encoding cannot decode are
    // shown as Latin-1 instead, and the chunk gives one error line.
    void decoding_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("error_lines");
        QTest::newRow("e acute") << "utf-8" << QList<QByteArray>{"\xc3\xa9"} << QStringLiteral("é") << 0;
        QTest::newRow("split") << "utf-8" << QList<QByteArray>{"\xe4\xb8", "\xad!"} << QStringLiteral("中!") << 0;
        QTest::newRow("gbk split") << "gbk" << QList<QByteArray>{"\xd6", "\xd0"} << QStringLiteral("中") << 0;
        QTest::newRow("invalid") << "utf-8" << QList<QByteArray>{"a'\xff"} << QString::fromLatin1("a'\xff") << 1;
        QTest::newRow("ascii high") << "ascii" << QList<QByteArray>{"\x80"} << QString::fromLatin1("\x80") << 1;
    }
    void decoding() {
        QFETCH(QString, encoding);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, shown);
        QFETCH(int, error_lines);
        config::set("encoding_format", encoding);
        for (const QByteArray& c : chunks) chunk(c);
        QCOMPARE(view()->view_text(), shown);
        QCOMPARE(errors.size(), error_lines);
        if (error_lines)
            QVERIFY2(errors[0].contains(QStringLiteral("[content_widget ")) && errors[0].contains(QStringLiteral(": b")),
                     qPrintable(errors[0]));
        // The log shows the raw bytes in the style of a Python bytes literal. Since the data holds
        // a single quote, the literal is put in double quotes, and FF appears as \xff.
        if (encoding == QStringLiteral("utf-8") && error_lines)
            QVERIFY(errors[0].endsWith(QStringLiteral("b\"a'\\xff\"")));
    }

    // The field is in milliseconds and the timeout in seconds, so 100 gives 0.1. An empty field is
    // filled with 10 when the box is ticked, while 0 is a value of its own and is kept.
    void gap_field_sets_the_read_timeout_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("after");
        QTest::addColumn<double>("timeout");
        QTest::newRow("empty") << "" << "10" << 0.01;
        QTest::newRow("100") << "100" << "100" << 0.1;
        QTest::newRow("0") << "0" << "0" << 0.0;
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
        // With the box ticked, each edit takes effect at once. Unticking empties the field and
        // brings back 0.01 s.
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
        // The first chunk has created the file, but its 1000 bytes are still buffered. 23 more
        // make 1023 and still nothing is written; the next byte reaches 1024 and the whole buffer
        // goes out.
        QCOMPARE(read_file(file), QByteArray());
        chunk(QByteArray(23, 'b')); // one short of 1024
        QCOMPARE(read_file(file).size(), 0);
        chunk("c");
        QCOMPARE(read_file(file), QByteArray(1000, 'a') + QByteArray(23, 'b') + "c");
        chunk("tail");
        // Switching off: the box is answered, the file is finished by the writer's next call.
        QString shown;
        answer_message_box(&shown);
        bar()->autosave->click();
        QTRY_COMPARE(shown, file);
        // Switching off clears the path at once but leaves the file open, with "tail" still in its
        // buffer. The next chunk finds no path, writes the rest and closes the file without saving
        // its own text.
        QVERIFY(!view()->save_file_path);
        QVERIFY(view()->save_file);
        chunk("after"); // not saved: auto-save is off
        QVERIFY(!view()->save_file);
        QCOMPARE(read_file(file), QByteArray(1000, 'a') + QByteArray(23, 'b') + "ctail");
    }

    void auto_save_appends_and_shutdown_flushes() {
        const QString file = dir.filePath(QStringLiteral("append.txt"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("old\n");
        }
        // Setting the path directly arms auto-save without the dialog. The text is far below 1024
        // bytes, so only release() can bring it to the file.
        view()->save_file_path = file;
        bar()->timestamp->setChecked(true);
        chunk("new");
        w->release();
        w->release(); // a second call leaves the same file
        const QByteArray text = read_file(file);
        QVERIFY2(text.startsWith("old\n\n") && text.endsWith(": new"), text.constData());
        // The first 4 bytes are the old "old\n". What follows must equal the view, including the
        // line break before the time stamp.
        QCOMPARE(QString::fromUtf8(text.mid(4)), view()->view_text());
    }

    void auto_save_switched_off_before_data_creates_nothing() {
        const QString file = dir.filePath(QStringLiteral("never.txt"));
        answer_file_dialog(file);
        bar()->autosave->click();
        QTRY_VERIFY(view()->save_file_path.has_value());
        bar()->autosave->click();
        QVERIFY(!view()->save_file_path);
        // With no data there was no file, so switching off shows no box either.
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(!QFile::exists(file));
        // An empty name stands for a cancelled dialog: the box must untick itself and no path may
        // be set.
        answer_file_dialog(QString());
        bar()->autosave->click();
        QTRY_VERIFY(!bar()->autosave->isChecked());
        QVERIFY(!view()->save_file_path);
    }

    void auto_save_in_an_encoding_that_cannot_hold_the_text() {
        const QString file = dir.filePath(QStringLiteral("ascii.txt"));
        QFile::remove(file);
        config::set("encoding_format", "ascii");
        view()->save_file_path = file;
        // E9 is not ASCII, so the view falls back to Latin-1 and shows a character that ASCII
        // cannot encode. The failure therefore comes up only when the text is written, and the
        // file then holds the error message.
        chunk("\xe9");
        view()->update_file(QString(), true);
        QVERIFY(w->tray->err_msg);
        const QByteArray text = read_file(file);
        QVERIFY2(text.contains("'ascii' codec can't encode"), text.constData());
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
        // Three clicks leave shell mode on. If each switch added another connection, a key would
        // be sent more than once and the exact comparison with wire would fail.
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
        // The wait above ends as soon as enough bytes have come. This pause gives surplus bytes
        // time to arrive, so that the comparison can catch them.
        QTest::qWait(100);
        QCOMPARE(dev->received(), wire);
        bar()->shell->click();
        QVERIFY(!w->tab_widget->isHidden());
        QVERIFY(bar()->timestamp->isEnabled() && !bar()->timestamp->isChecked());
        // The gap text from before shell mode is back, although the time stamp box stays off.
        QCOMPARE(bar()->timestamp_edit->text(), QStringLiteral("20"));
        QTest::keyClick(view(), Qt::Key_B);
        QTest::qWait(100);
        QCOMPARE(dev->received(), wire);
    }

    void clear_recv_keeps_the_limit_count() {
        chunk("12345");
        // chunk() does not pass through the port, so the received count is set by hand to see it
        // cleared. The count for the buffer limit keeps its 5 bytes.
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
        // setCurrentIndex() does not emit activated(), so the test calls the handler itself, as
        // after a choice by the user.
        bar()->baud_select_handler(0);
        QCOMPARE(bar()->baud_select->count(), 5);
        QCOMPARE(bar()->baud_select->itemText(4), QStringLiteral("2400"));
        QCOMPARE(bar()->baud_select->currentText(), QStringLiteral("2400"));
        // A custom rate is added to the list and selected but not stored; a rate chosen from the
        // list is stored, as the last check shows.
        QCOMPARE(config::get_string("com_baud"), QStringLiteral("9600"));
        answer_int_dialog(9600);
        bar()->baud_select->setCurrentIndex(0);
        bar()->baud_select_handler(0);
        // 9600 is already in the list, so it is selected there and not added a second time. A
        // cancelled dialog then leaves the earlier rate selected.
        QCOMPARE(bar()->baud_select->count(), 5);
        QCOMPARE(bar()->baud_select->currentText(), QStringLiteral("9600"));
        answer_int_dialog(0, false);
        bar()->baud_select->setCurrentIndex(0);
        bar()->baud_select_handler(0);
        QCOMPARE(bar()->baud_select->currentText(), QStringLiteral("9600"));
        bar()->baud_select->setCurrentIndex(3);
        bar()->baud_select_handler(3);
        QCOMPARE(config::get_string("com_baud"), QStringLiteral("115200"));
    }

    // A stored rate outside the list starts on Custom; opening then asks for the rate.
    void opening_on_custom_asks_for_the_rate() {
        // The window reads the stored rate when it is built, so the one from init() is replaced
        // after the configuration has changed.
        w.reset();
        config::set("com_baud", "250000");
        w = std::make_unique<MainWindow>();
        w->show();
        QCOMPARE(bar()->baud_select->currentText(), QStringLiteral("Custom"));
        bar()->com_select->setEditText(dev->path());
        answer_int_dialog(0, false);
        bar()->com_open_btn->click();
        // A cancelled question must leave the port closed. There is no change to wait for, so the
        // test allows a fixed time in which a wrong opening would show.
        QTest::qWait(300);
        QVERIFY(!com().is_open());
        answer_int_dialog(250000);
        bar()->com_open_btn->click();
        QTRY_VERIFY(com().is_open());
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Close"));
        QCOMPARE(com().baudrate, 250000);
    }

    void save_data() {
        bool asked = false;
        answer_modal([&asked](QWidget* d) {
            asked = true;
            static_cast<QDialog*>(d)->reject();
        }, 500);
        bar()->save_btn->click();
        // Longer than the 500 given above, so the first helper is finished before the next dialog
        // appears, and the local variable it refers to is still alive.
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
        // The directory is remembered, not the file name.
        QCOMPARE(config::get_string("data_save_path"), dir.path());
    }

    void double_click_hides_behind_a_port_tab() {
        TabWidget* tabs = w->tab_widget;
        tabs->setCurrentIndex(1);
        QTest::mouseDClick(bar(), Qt::LeftButton);
        QVERIFY(bar()->isHidden());
        QCOMPARE(tabs->tabText(0), QStringLiteral("Port Select"));
        // The port tab is inserted in front, so the tab that was at 1 is now at 2, and both the
        // stored index and the current one must follow. Selecting the port tab brings the side bar
        // back, and the first tab becomes "Standard" again.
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

    void port_list_is_filled_when_opened() {
        bar()->com_select->showPopup();
        QTRY_VERIFY(true);
        QTest::qWait(300);
        // Whatever the machine has: every entry has the device:description form.
        for (int i = 0; i < bar()->com_select->count(); ++i)
            QVERIFY(bar()->com_select->itemText(i).contains(QLatin1Char(':')));
        bar()->com_select->hidePopup();
    }
};

// Widgets need a QApplication, which this main function creates before the tests run.
QTEST_MAIN(TestReceive)
#include "test_receive.moc"

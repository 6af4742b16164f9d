// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The standard and the multiple send panels, driven as the user drives them, with a
// pseudo-terminal device on the other end of the port recording every byte.
#include "ansyc.h"
#include "com.h"
#include "config.h"
#include "errors.h"
#include "failure_of.h"
#include "language.h"
#include "log_capture.h"
#include "multiple_send_widget.h"
#include "path.h"
#include "port_writer.h"
#include "program_fixture.h"
#include "pty_device.h"
#include "rows_text.h"
#include "stalled_device.h"
#include "stand_send_widget.h"
#include "util.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QIntValidator>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Upper bound in milliseconds for waits on something expected to happen. The waits return as soon
// as their condition holds, so a passing run does not spend it; a loaded machine gets room.
constexpr int long_wait = 15000;

// Milliseconds until cond holds, polling the event loop finely; -1 on time-out.
qint64 wait_until(const QElapsedTimer& clock, const std::function<bool()>& cond, int timeout_ms = long_wait) {
    // A clock of its own: the time-out counts from this call, while the result is read from the
    // caller's clock. Calls made one after another on the same clock can therefore be subtracted
    // from each other, as the interval walk test does.
    QElapsedTimer waited;
    waited.start();
    while (!cond()) {
        // The condition is looked at before the time-out, so one that already holds succeeds even
        // with a time-out of 0.
        if (waited.elapsed() > timeout_ms) return -1;
        // The event loop has to run here: the panels' timers fire and their tasks go on in it. A
        // plain sleep would hold up the very thing being waited for.
        QTest::qWait(2);
    }
    return clock.elapsed();
}

// Lines of `lines` that contain `part`.
qsizetype count_of(const QStringList& lines, const QString& part) {
    // Counts lines, not occurrences: a line holding the part twice counts once.
    return std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); });
}

// JSON text written with apostrophes, which the fixtures never hold otherwise.
QByteArray dq(const char* text) {
    // Turns {'uid': 'x'} into {"uid": "x"}, which spares the fixtures a backslash before each
    // quote. Each apostrophe is replaced, so a record with one inside a value cannot be written
    // this way.
    return QByteArray(text).replace('\'', '"');
}

// The text goes in before the tick: a change of a row's text sets or clears its tick by itself, as
// multi_typing_ticks_a_row_and_deleting_unticks_it shows. The other way round, a row wanted
// unticked would end up ticked.
void fill(SingleSendWidget* row, const QString& text, bool ticked) {
    row->input->setText(text);
    row->send->setChecked(ticked);
}

// One line for a whole row, in the order label, tick, hex, text, remark, new line. "0|1|0|abc||0"
// is the row labelled 0, ticked, not hex, holding abc, with no remark and no new line.
QString summary(const SingleSendWidget* row) {
    return QStringList{row->send_btn->text(),
                       row->send->isChecked() ? QStringLiteral("1") : QStringLiteral("0"),
                       row->hex_send->isChecked() ? QStringLiteral("1") : QStringLiteral("0"),
                       row->input->text(),
                       row->tip->text(),
                       row->send_newline->isChecked() ? QStringLiteral("1") : QStringLiteral("0")}
        .join(QLatin1Char('|'));
}

// Arrival times of what the device reads, taken on its own thread as each chunk comes in.
class Arrivals {
public:
    // The clock starts before the responder is set, so the earliest chunk already has a valid
    // time. The responder keeps a pointer to this object, which must therefore live for as long as
    // chunks can still come in.
    explicit Arrivals(PtyDevice* dev) {
        m_clock.start();
        dev->set_responder([this](const QByteArray& chunk) {
            // The responder runs on the device's thread and time_of on the test's; both touch the
            // list.
            QMutexLocker lock(&m_mutex);
            m_total += chunk.size();
            // Stores the running total after the chunk rather than the chunk's own size, which is
            // what lets time_of find a byte by its position.
            m_at << std::pair{m_clock.elapsed(), m_total};
            return QByteArray();
        });
    }
    // When the byte at `index` (from 0) arrived; -1: not yet.
    qint64 time_of(qsizetype index) {
        QMutexLocker lock(&m_mutex);
        // The earliest entry whose total exceeds the index holds the byte. Chunks of 3 and 2 bytes
        // give the totals 3 and 5: byte 2 is in the first, and byte 3 in the second, since 3 > 3
        // fails. Bytes of one chunk share one time.
        for (const auto& [ms, total] : m_at)
            if (total > index) return ms;
        return -1;
    }

private:
    // Guards m_total and m_at.
    QMutex m_mutex;
    QElapsedTimer m_clock;
    qsizetype m_total = 0;
    QList<std::pair<qint64, qsizetype>> m_at; // time, bytes so far
};

} // namespace

// Each test gets default settings, a new pseudo-terminal device, an open port and an empty log
// from init(), and builds the panels it needs itself. A send goes from a button, timer or handler
// call through a task and a write on the worker pool to com(), and out at the device, where wire()
// reads it back. Tasks and timers need the GUI loop, so the tests wait with calls that keep it
// running. Settings that a panel takes over when built must be stored before its constructor runs.
class TestSendPanels : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // The far end of the port. A new one for each test, so what it has received starts empty.
    std::unique_ptr<PtyDevice> dev;
    // Created last in init(), so that counts of log lines hold nothing from the set-up.
    std::unique_ptr<LogCapture> log;

    // com() is the one port object that the panels write to as well. The path is set at each
    // opening because each device has its own.
    void open_port() {
        com().port = dev->path().toStdString();
        com().open();
    }
    // Everything received since the device was made or last cleared. Comparing it whole also
    // catches bytes that should not have been sent.
    QByteArray wire() const { return dev->received(); }
    // Waits for n bytes on the wire while the GUI loop goes on running the panels' tasks.
    bool arrived(qsizetype n, int timeout_ms = long_wait) const {
        // Holds as soon as n bytes are there and does not look for more, so the callers compare
        // wire() afterwards to catch wrong or extra bytes.
        return QTest::qWaitFor([&] { return dev->received().size() >= n; }, timeout_ms);
    }
    // Waits until the port has filled the stalled device's pseudo-terminal and a write waits
    // for room: no write has ended for a while.
    bool stalled() const {
        // No count can equal -1, so the first look never passes for "unchanged"; it takes at least
        // two looks.
        qint64 last = -1;
        return QTest::qWaitFor(
            [&] {
                const qint64 now = com().send_cnt;
                // An unchanged count alone would also fit a port to which nothing was sent yet.
                // Unread bytes at the device show that sending has begun and that the device is
                // not taking them.
                const bool same = dev->unread() > 0 && now == last;
                last = now;
                // Spaces two looks by at least 250 ms and keeps the event loop going meanwhile, so
                // that the timed sending under test goes on ticking.
                QTest::qWait(250);
                return same;
            },
            long_wait);
    }
    // Lines that say a tick passed because the previous send was still under way.
    qsizetype skipped(const QString& unit) const {
        return count_of(log->infos(unit), QStringLiteral("timed send skipped"));
    }
    // Runs a task handler call to its end.
    static bool finish(const ansyc::Task& t) {
        // A task that ended with an error is done as well; tests that care look at error()
        // afterwards.
        return QTest::qWaitFor([&] { return t->done(); }, long_wait);
    }

private Q_SLOTS:
    void initTestCase() {
        // Checked before the program is started on the directory. A failure here makes Qt Test
        // skip the tests instead of running them on an unusable path.
        QVERIFY(dir.isValid());
        fixture::start_program(dir.path());
    }

    void init() {
        // Settings live in one object for the whole process. Without the reset, a text, encoding
        // or pause stored by one test would show up in the next one's panels.
        config::cfg() = config::config_default();
        dev = std::make_unique<PtyDevice>();
        open_port();
        // The counter belongs to the process-wide port and would carry over from the previous
        // test.
        com().send_cnt = 0;
        log = std::make_unique<LogCapture>();
    }

    void cleanup() {
        // A test may end, or fail halfway, with the device still not reading. Reading again lets a
        // write that waits for room come to its end, so that closing the port and finishing the
        // tasks do not hang on it.
        dev->set_reading(true);
        if (com().is_open()) com().close();
        // Tasks queued by the last ticks end against the closed port before the next test.
        fixture::finish_tasks();
        // The log goes after the tasks, so that what they still write lands in this test's
        // capture. The device goes after the port on it was closed.
        log.reset();
        dev.reset();
    }

    // ---- standard send panel -------------------------------------------------------------

    void stand_starts_from_the_stored_text_and_flag() {
        // Stored before the panel is built, since its constructor reads them. The text comes back
        // as it is: with Hex Send on, "31 32" is shown unchanged and not converted again.
        config::set(config::key::stand_send_text, "31 32");
        config::set(config::key::stand_send_hex, true);
        StandSendWidget w(nullptr);
        QCOMPARE(w.input->toPlainText(), QStringLiteral("31 32"));
        QVERIFY(w.hex_send->isChecked());
        QVERIFY(!w.send_newline->isChecked());
        QVERIFY(!w.loop_send->isChecked());
        QVERIFY(w.loop_send_time->text().isEmpty());
        QVERIFY(!w.timer->isActive());
        // Four characters bound the period at 9999 ms. The validator still lets a lone "-" or "-5"
        // through as typed text, which is why the unusable periods have a test of their own.
        QCOMPARE(w.loop_send_time->maxLength(), 4);
        QVERIFY(qobject_cast<const QIntValidator*>(w.loop_send_time->validator()));
        QCOMPARE(w.send_btn->text(), QStringLiteral("Send"));
    }

    void stand_bytes_on_the_wire_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<bool>("newline");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        // The text cannot be written in the chosen encoding: it goes out as UTF-8 and one error
        // line gives the reason.
        QTest::addColumn<bool>("falls_back");

        QTest::newRow("utf-8 text") << "utf-8" << false << false << QStringLiteral("h\u00e9llo \u20ac")
                                    << QByteArray("h\xc3\xa9llo \xe2\x82\xac") << false;
        // The expected bytes are split before the A because a hex escape takes in as many hex
        // digits as follow, and A is one: joined, it would read \xc4A.
        QTest::newRow("gbk text") << "gbk" << false << false << QStringLiteral("\u4e2d\u6587A")
                                  << QByteArray("\xd6\xd0\xce\xc4"
                                                "A")
                                  << false;
        QTest::newRow("ascii text") << "ascii" << false << false << "AT+GMR" << QByteArray("AT+GMR") << false;
        QTest::newRow("ascii cannot hold it: utf-8")
            << "ascii" << false << false << QStringLiteral("\u00e9!") << QByteArray("\xc3\xa9!") << true;
        QTest::newRow("line breaks stay as typed")
            << "utf-8" << false << false << "a\nb" << QByteArray("a\nb") << false;
        QTest::newRow("text with CR LF") << "utf-8" << false << true << "AT" << QByteArray("AT\r\n") << false;
        // The line ending is added as bytes after the parsed digits: 31 32 33 gives 123, then CR
        // LF, 5 bytes in all.
        QTest::newRow("hex with CR LF")
            << "utf-8" << true << true << "31 32 33" << QByteArray("123\r\n") << false;
        // Spaces may stand anywhere between the pairs, more than one at a time, and upper and
        // lower case digits mix.
        QTest::newRow("hex, spaces ignored")
            << "utf-8" << true << false << "de ad  BEef" << QByteArray("\xde\xad\xbe\xef") << false;
    }
    void stand_bytes_on_the_wire() {
        QFETCH(QString, encoding);
        QFETCH(bool, hex);
        QFETCH(bool, newline);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QFETCH(bool, falls_back);

        config::set(config::key::encoding_format, encoding);
        StandSendWidget w(nullptr);
        w.hex_send->setChecked(hex);
        w.send_newline->setChecked(newline);
        w.input->setPlainText(text);
        // Starts the counter off zero to show that a send adds to it and does not overwrite it:
        // "AT" with CR LF makes 7 into 11.
        com().send_cnt = 7;

        QVERIFY(finish(w.send_btn_handler()));
        // The task ends when the write does, but the device reads on its own thread and may be
        // behind, so the bytes are waited for separately.
        QVERIFY(arrived(expected.size()));
        QCOMPARE(wire(), expected);
        QCOMPARE(qint64(com().send_cnt), 7 + expected.size());
        // What is stored is the text as typed, without the line ending and whatever encoding it
        // was sent in.
        QCOMPARE(config::get(config::key::stand_send_text), text);

        const QStringList errors = log->errors(QStringLiteral("stand_send_widget"));
        if (falls_back) {
            // The reason is taken from the failing function itself, so the test does not repeat
            // its wording and follows a change of it.
            const QString why = failure_of([&] { util::encode(text, encoding); });
            QVERIFY(!why.isEmpty());
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors[0].startsWith(QStringLiteral("[ERROR] ")), qPrintable(errors[0]));
            // The line ends with the reason, a colon and the text concerned, after the bracketed
            // part that the log puts in front.
            QVERIFY2(errors[0].endsWith(QStringLiteral("] ") + why + QStringLiteral(": ") + text),
                     qPrintable(errors[0]));
        } else {
            QCOMPARE(errors, QStringList());
        }
    }

    // The panel has no text line of its own: a box titled Tips says why nothing was sent.
    void stand_bad_hex_is_refused_in_a_box_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("odd number of digits") << "31 3";
        QTest::newRow("not a hex digit") << "31 3G";
        QTest::newRow("text in hex mode") << "hello";
    }
    void stand_bad_hex_is_refused_in_a_box() {
        QFETCH(QString, text);
        // Parses the same text directly to learn the message that the box has to show.
        const QString why = failure_of([&] { util::hexstr_to_bytes(text); });
        QVERIFY(!why.isEmpty());
        StandSendWidget w(nullptr);
        w.hex_send->setChecked(true);
        w.input->setPlainText(text);
        // Twice, as timed sending would: one box, still saying why.
        for (int i = 0; i < 2; ++i) {
            const ansyc::Task t = w.send_btn_handler();
            QVERIFY(finish(t));
            // The refusal is dealt with inside the handler: the task ends normally and does not
            // carry the parse error out.
            QVERIFY(!t->error());
        }
        const QList<QMessageBox*> boxes = w.findChildren<QMessageBox*>();
        // The second refusal has to reuse the box or replace it. Timed sending would otherwise
        // stack up one box a tick.
        QCOMPARE(boxes.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(boxes[0]->isVisible(), long_wait);
        QCOMPARE(boxes[0]->windowTitle(), language::tr("Tips"));
        QCOMPARE(boxes[0]->text(), why);
        // The refused text is stored all the same, so that it is there to be corrected at the next
        // start.
        QCOMPARE(config::get(config::key::stand_send_text), text);
        QCOMPARE(log->errors(QStringLiteral("ansyc")), QStringList());
        // One box, but a log line for each of the two attempts.
        QCOMPARE(log->errors(QStringLiteral("stand_send_widget")).size(), 2);
        boxes[0]->accept();

        // Whatever the refused sends might have written would arrive before this.
        w.input->setPlainText(QStringLiteral("6f 6b"));
        // 6f 6b is "ok". Finding exactly these two bytes on the wire, and a count of 2, proves
        // that the refused sends wrote nothing, with no need for a fixed wait.
        w.send_btn->click();
        QVERIFY(arrived(2));
        QCOMPARE(wire(), QByteArray("ok"));
        QCOMPARE(qint64(com().send_cnt), 2);
    }

    // What the box showed is what the next run sends: the text and the state of Hex Send are
    // stored together at each send and each switch of the box.
    void stand_text_and_hex_state_come_back_together_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("hex_at_send");
        // Whether Hex Send is clicked after the send, which converts the text in the box and
        // stores the new text and state together.
        QTest::addColumn<bool>("switch_after");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("sent_after_restart");
        // After the click the box shows the hex form of hello. The next start has to show that
        // with Hex Send still ticked, and sending it then gives the five bytes of hello again. Had
        // only one of the two been stored, the next run would send the digits as text.
        QTest::newRow("hello sent, then Hex Send ticked")
            << "hello" << false << true << "68 65 6c 6c 6f" << QByteArray("hello");
        QTest::newRow("abc sent, then Hex Send ticked")
            << "abc" << false << true << "61 62 63" << QByteArray("abc");
        QTest::newRow("hex sent, then Hex Send unticked")
            << "41 42" << true << true << "AB" << QByteArray("AB");
        QTest::newRow("Hex Send ticked on an empty box, then hex sent")
            << "31 32" << true << false << "31 32" << QByteArray("12");
    }
    // A remembered one-line text of 1 MB took minutes to lay out at start; it now shows in
    // about a second (bench_startup has the figures). The bound only tells a linear layout from
    // that one on a loaded machine.
    void stand_long_remembered_line_shows_at_start() {
        // 1048576 characters with no break, the worst case for line layout.
        const QString text(1 << 20, QLatin1Char('a'));
        config::set(config::key::stand_send_text, text);
        auto reset = qScopeGuard([] { config::set(config::key::stand_send_text, QString()); });
        QElapsedTimer took;
        // The time covers building, showing and painting: grab() forces the painting, which might
        // otherwise happen after the clock is read.
        took.start();
        StandSendWidget w(nullptr);
        w.resize(600, 200);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        (void)w.grab();
        QVERIFY2(took.elapsed() < 20000, qPrintable(QStringLiteral("%1 ms").arg(took.elapsed())));
        QCOMPARE(w.input->toPlainText(), text);
    }

    void stand_text_and_hex_state_come_back_together() {
        QFETCH(QString, typed);
        QFETCH(bool, hex_at_send);
        QFETCH(bool, switch_after);
        QFETCH(QString, shown);
        QFETCH(QByteArray, sent_after_restart);
        {
            // The block ends the first panel before the second is built, as the end of a run
            // would.
            StandSendWidget w(nullptr);
            w.input->clear();
            if (hex_at_send) w.hex_send->click(); // on the empty box: the box changes only
            w.input->setPlainText(typed);
            QVERIFY(finish(w.send_btn_handler()));
            if (switch_after) w.hex_send->click();
            QCOMPARE(w.input->toPlainText(), shown);
            QVERIFY(!w.findChild<QMessageBox*>());
        }
        // What the first send put on the wire. It depends on the state at the send, not on the
        // switch that may follow.
        const QByteArray first = hex_at_send ? util::hexstr_to_bytes(typed) : typed.toUtf8();
        QVERIFY(arrived(first.size()));
        QCOMPARE(wire(), first);
        // Empties the record, so that the later comparison sees the second panel's bytes alone.
        dev->clear_received();

        // Through the file, as at the next start.
        QVERIFY(config::update());
        // The settings in memory go back to the defaults before loading; what the second panel
        // shows can then have come from the file alone.
        config::cfg() = config::config_default();
        config::load();
        StandSendWidget again(nullptr);
        QCOMPARE(again.input->toPlainText(), shown);
        // The click inverts the state, so the box is ticked when exactly one of the two flags is
        // set: sent as text and then switched gives ticked, sent as hex and then switched gives
        // unticked.
        QCOMPARE(again.hex_send->isChecked(), hex_at_send != switch_after);
        QVERIFY(finish(again.send_btn_handler()));
        QVERIFY(arrived(sent_after_restart.size()));
        QCOMPARE(wire(), sent_after_restart);
        QVERIFY(!again.findChild<QMessageBox*>());
    }

    void stand_empty_input_sends_and_stores_nothing() {
        StandSendWidget w(nullptr);
        w.input->clear();
        // With a new line ticked, an empty box could still send a bare CR LF. It has to send
        // nothing.
        w.send_newline->setChecked(true);
        // Set after the panel was built, so the box stays empty while the stored text differs; an
        // empty send that stored its text would be seen.
        config::set(config::key::stand_send_text, "previous");
        QVERIFY(finish(w.send_btn_handler()));
        QCOMPARE(config::get(config::key::stand_send_text), QStringLiteral("previous"));
        QCOMPARE(qint64(com().send_cnt), 0);

        w.input->setPlainText(QStringLiteral("x"));
        w.send_btn->click();
        // Three bytes: x, CR and LF. The exact comparison also shows that the empty send before
        // left nothing on the wire.
        QVERIFY(arrived(3));
        QCOMPARE(wire(), QByteArray("x\r\n"));
    }

    void stand_write_on_a_closed_port_is_logged() {
        com().close();
        StandSendWidget w(nullptr);
        w.input->setPlainText(QStringLiteral("abc"));
        const ansyc::Task t = w.send_btn_handler();
        QVERIFY(finish(t));
        // A failed write is reported in the panel's own log lines and does not come out of the
        // task as an error. The text is stored nevertheless, and nothing is counted.
        QVERIFY(!t->error());
        const QStringList errors = log->errors(QStringLiteral("stand_send_widget"));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].endsWith(QStringLiteral("] ") + PortNotOpenError().message()),
                 qPrintable(errors[0]));
        QCOMPARE(log->errors(QStringLiteral("ansyc")), QStringList());
        QCOMPARE(qint64(com().send_cnt), 0);
        QCOMPARE(config::get(config::key::stand_send_text), QStringLiteral("abc"));
    }

    // Both writes are under way at once on the pool; each must reach the wire in one piece.
    void stand_two_sends_in_flight_never_interleave() {
        // Far more than the pseudo-terminal holds, so each write has to go out in many pieces and
        // a second one has plenty of chances to get in between.
        const qsizetype n = 200000;
        const QString a(n, QLatin1Char('a'));
        const QString b(n, QLatin1Char('b'));
        StandSendWidget w(nullptr);
        w.input->setPlainText(a);
        const ansyc::Task first = w.send_btn_handler();
        // The first body has taken its text and waits for its write once it has started.
        QVERIFY(QTest::qWaitFor([&] { return first->started(); }, long_wait));
        w.input->setPlainText(b);
        const ansyc::Task second = w.send_btn_handler();
        QVERIFY(finish(first));
        QVERIFY(finish(second));
        // Twice the usual time-out, for 400000 bytes.
        QVERIFY(arrived(2 * n, 30000));
        const QByteArray got = wire();
        QCOMPARE(got.size(), 2 * n);
        const QByteArray ab = a.toLatin1() + b.toLatin1();
        const QByteArray ba = b.toLatin1() + a.toLatin1();
        // Either order is accepted, since the test is about wholeness and not about which write
        // goes first. One foreign byte inside a run makes both comparisons fail.
        QVERIFY2(got == ab || got == ba, "the two writes were mixed on the wire");
        QCOMPARE(qint64(com().send_cnt), 2 * n);
    }

    void stand_hex_switch_converts_both_ways_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hex");
        QTest::newRow("utf-8 AB") << "utf-8"
                                  << "AB"
                                  << "41 42";
        // One character, two bytes: the hex form shows the bytes of the chosen encoding, not
        // character codes.
        QTest::newRow("utf-8 accent") << "utf-8" << QStringLiteral("\u00e9") << "c3 a9";
        QTest::newRow("gbk") << "gbk" << QStringLiteral("\u4e2d\u6587") << "d6 d0 ce c4";
    }
    void stand_hex_switch_converts_both_ways() {
        QFETCH(QString, encoding);
        QFETCH(QString, text);
        QFETCH(QString, hex);
        config::set(config::key::encoding_format, encoding);
        StandSendWidget w(nullptr);
        w.input->setPlainText(text);
        // A click, as the user does it: the box changes, the text is converted and the new state
        // is stored at once, without a send. The second click has to bring back the very text that
        // was there.
        w.hex_send->click();
        QVERIFY(w.hex_send->isChecked());
        QCOMPARE(w.input->toPlainText(), hex);
        QCOMPARE(config::get(config::key::stand_send_hex), true);
        w.hex_send->click();
        QVERIFY(!w.hex_send->isChecked());
        QCOMPARE(w.input->toPlainText(), text);
        QCOMPARE(config::get(config::key::stand_send_hex), false);
        QCOMPARE(log->errors(QStringLiteral("stand_send_widget")), QStringList());
    }

    void stand_hex_switch_with_empty_input_changes_the_box_only() {
        {
            StandSendWidget w(nullptr);
            w.input->clear();
            w.hex_send->click();
            QVERIFY(w.hex_send->isChecked());
            QVERIFY(w.input->toPlainText().isEmpty());
            // With nothing to convert, the new state is not stored either, so the next panel
            // starts unticked. It gets stored with the next send, as the last row of
            // stand_text_and_hex_state_come_back_together expects.
            QCOMPARE(config::get(config::key::stand_send_hex), false);
        }
        StandSendWidget again(nullptr);
        QVERIFY(!again.hex_send->isChecked());
    }

    void stand_failed_conversion_keeps_input_and_box_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<bool>("hex_before");
        QTest::addColumn<QString>("text");
        // The three rows fail at different steps: reading the digits, encoding the text, and
        // decoding the bytes. "ff" is well-formed hex, but no UTF-8 text holds that byte.
        QTest::newRow("hex text does not parse") << "utf-8" << true << "zz";
        QTest::newRow("text not in the encoding") << "ascii" << false << QStringLiteral("\u00e9");
        QTest::newRow("bytes do not decode") << "utf-8" << true << "ff";
    }
    void stand_failed_conversion_keeps_input_and_box() {
        QFETCH(QString, encoding);
        QFETCH(bool, hex_before);
        QFETCH(QString, text);
        config::set(config::key::encoding_format, encoding);
        // Stored first, so that the panel starts in the wanted state without a click, which would
        // itself convert.
        config::set(config::key::stand_send_hex, hex_before);
        StandSendWidget w(nullptr);
        QCOMPARE(w.hex_send->isChecked(), hex_before);
        w.input->setPlainText(text);

        w.hex_send->click();

        QCOMPARE(w.input->toPlainText(), text);
        // The click has already turned the box by the time the conversion fails, so the panel has
        // to turn it back. A box left turned would no longer match the text beside it.
        QCOMPARE(w.hex_send->isChecked(), hex_before);
        QCOMPARE(config::get(config::key::stand_send_hex), hex_before);
        // Runs the conversion that the click asked for, under the same encoding setting, to get
        // the message expected in both the log and the box.
        const QString why = failure_of([&] {
            if (hex_before)
                util::hexstr_to_str(text);
            else
                util::str_to_hexstr(text);
        });
        QVERIFY(!why.isEmpty());
        const QStringList errors = log->errors(QStringLiteral("stand_send_widget"));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].endsWith(QStringLiteral("] ") + why), qPrintable(errors[0]));
        // The user is told why the box did not switch.
        auto* box = w.findChild<QMessageBox*>();
        QVERIFY(box);
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), long_wait);
        QCOMPARE(box->windowTitle(), language::tr("Tips"));
        QCOMPARE(box->text(), why);
        box->accept();
    }

    // Laying out megabytes in the send box held the window for seconds (a 5 MB paste, a Hex
    // Send switch with 5 MB in the box). The box takes at most max_input_chars, pasted or
    // converted; beyond it the paste or the switch is refused with a hint to send from a file,
    // and the box keeps what it held.
    void stand_large_text_is_refused_with_a_hint_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<qsizetype>("chars");
        QTest::addColumn<bool>("refused");
        const qsizetype max = StandSendWidget::max_input_chars;
        QTest::newRow("5 MB paste") << "paste" << qsizetype(5 << 20) << true;
        // The box already holds "keep", so max - 4 characters fill it exactly to the bound and max
        // - 3 make it one too many.
        QTest::newRow("paste up to the bound") << "paste" << max - 4 << false;
        QTest::newRow("paste one past the bound") << "paste" << max - 3 << true;
        // The pasted text replaces the four selected characters, so a full max fits. A check that
        // added the lengths without taking off the selection would refuse it.
        QTest::newRow("paste over a selection") << "paste over all" << max << false;
        // Hex takes 3n - 1 characters for n: 30000 become 89999, which is refused, and 20000
        // become 59999, which is accepted. The text before the switch fits in both cases; it is
        // the result that counts.
        QTest::newRow("hex switch that would pass the bound") << "hex" << qsizetype(30000) << true;
        QTest::newRow("hex switch within the bound") << "hex" << qsizetype(20000) << false;
    }
    void stand_large_text_is_refused_with_a_hint() {
        QFETCH(QString, action);
        QFETCH(qsizetype, chars);
        QFETCH(bool, refused);
        config::set(config::key::encoding_format, QStringLiteral("utf-8"));
        config::set(config::key::stand_send_hex, false);
        StandSendWidget w(nullptr);
        const QString big(chars, QLatin1Char('a'));
        const QString before = action == QLatin1String("hex") ? big : QStringLiteral("keep");
        w.input->setPlainText(before);
        // The paste is to be added after "keep" and not replace anything; for the other action
        // everything is selected instead.
        w.input->moveCursor(QTextCursor::End);
        if (action == QLatin1String("paste over all")) w.input->selectAll();
        QElapsedTimer took;
        took.start();
        if (action == QLatin1String("hex")) {
            w.hex_send->click();
        } else {
            QApplication::clipboard()->setText(big);
            w.input->paste();
        }
        // Read before anything else, so the figure covers just the paste or the switch.
        const qint64 ms = took.elapsed();
        auto* box = w.findChild<QMessageBox*>();
        if (!refused) {
            QVERIFY(!box);
            if (action == QLatin1String("hex")) {
                QVERIFY(w.hex_send->isChecked());
                // Two digits for each character and a space between neighbours: 3 * 20000 - 1 =
                // 59999.
                QCOMPARE(w.input->toPlainText().size(), 3 * chars - 1);
            } else {
                QCOMPARE(w.input->toPlainText().size(), action == QLatin1String("paste") ? chars + 4 : chars);
            }
            return;
        }
        // Refusing has to come before the layout. Laying out the text and then taking it back
        // would also leave the right content, but too late.
        QVERIFY2(ms < 2000, qPrintable(QStringLiteral("refusing took %1 ms").arg(ms)));
        QCOMPARE(w.input->toPlainText(), before);
        QVERIFY(!w.hex_send->isChecked());
        QVERIFY(!config::get(config::key::stand_send_hex));
        QVERIFY(box);
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), long_wait);
        QCOMPARE(box->windowTitle(), language::tr("Tips"));
        // The hint names the bound in plain digits and speaks of File, where large data can be
        // sent from.
        QVERIFY2(box->text().contains(QString::number(StandSendWidget::max_input_chars)),
                 qPrintable(box->text()));
        QVERIFY2(box->text().contains(QStringLiteral("File")), qPrintable(box->text()));
        box->accept();
    }

    void stand_timed_send_repeats_then_ends_when_the_port_closes() {
        StandSendWidget w(nullptr);
        w.input->setPlainText(QStringLiteral("T"));
        w.loop_send->click();
        // Ticking the box with an empty field fills in a period of 100 ms. The multiple send panel
        // fills in 1000.
        QCOMPARE(w.loop_send_time->text(), QStringLiteral("100"));
        QVERIFY(w.timer->isActive());
        QCOMPARE(w.timer->interval(), 100);
        QVERIFY(arrived(3));
        QVERIFY(wire().startsWith("TTT"));

        // Edits made during timed sending go out from the next tick on.
        w.input->setPlainText(QStringLiteral("U"));
        // The text is read from the box at each tick and not kept from the start of timed sending.
        QVERIFY(QTest::qWaitFor([&] { return wire().contains('U'); }, long_wait));

        // With the port closed, the panel ends timed sending by itself: the box is unticked, the
        // timer stopped and the period emptied. Closing the panel keeps the period instead.
        com().close();
        QTRY_VERIFY_WITH_TIMEOUT(!w.loop_send->isChecked(), long_wait);
        QVERIFY(!w.timer->isActive());
        QVERIFY(w.loop_send_time->text().isEmpty());
    }

    void stand_unusable_period_never_starts_the_timer_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("zero") << "0";
        QTest::newRow("lone minus") << "-";
        QTest::newRow("negative") << "-5";
    }
    void stand_unusable_period_never_starts_the_timer() {
        QFETCH(QString, typed);
        StandSendWidget w(nullptr);
        w.input->setPlainText(QStringLiteral("x"));
        // Typed key by key, so the text passes the field's validator, which setText() would go
        // around. The check after it makes sure the field really holds the bad period before the
        // box is clicked.
        QTest::keyClicks(w.loop_send_time, typed);
        QCOMPARE(w.loop_send_time->text(), typed);
        w.loop_send->click();
        // The click is undone at once and the text left for the user to correct. A zero would
        // otherwise start a timer that fires whenever the event loop is idle.
        QVERIFY(!w.loop_send->isChecked());
        QVERIFY(!w.timer->isActive());
        QCOMPARE(w.loop_send_time->text(), typed);
    }

    void stand_period_edits_while_running() {
        StandSendWidget w(nullptr);
        w.input->setPlainText(QStringLiteral("x"));
        QTest::keyClicks(w.loop_send_time, QStringLiteral("250"));
        w.loop_send->click();
        QVERIFY(w.timer->isActive());
        QCOMPARE(w.timer->interval(), 250);

        w.loop_send_time->setText(QStringLiteral("40"));
        QVERIFY(w.timer->isActive());
        QVERIFY(w.loop_send->isChecked());
        // A running timer takes over a new period at once, without the box being clicked again.
        QCOMPARE(w.timer->interval(), 40);

        // What an edit passes through on the way to another number counts too: an unusable text
        // stops the timer and unticks the box, and a usable one typed later does not start it
        // again.
        w.loop_send_time->setText(QStringLiteral("-"));
        QVERIFY(!w.timer->isActive());
        QVERIFY(!w.loop_send->isChecked());

        w.loop_send_time->setText(QStringLiteral("300"));
        QVERIFY(!w.timer->isActive()); // typing a period alone starts nothing
        w.loop_send->click();
        QVERIFY(w.timer->isActive());
        w.loop_send_time->clear();
        QVERIFY(!w.timer->isActive());
        QVERIFY(!w.loop_send->isChecked());

        // Unticking by hand stops it and empties the field.
        QTest::keyClicks(w.loop_send_time, QStringLiteral("0"));
        QVERIFY(!w.loop_send->isChecked());
        w.loop_send_time->setText(QStringLiteral("500"));
        w.loop_send->click();
        QVERIFY(w.timer->isActive());
        w.loop_send->click();
        QVERIFY(!w.timer->isActive());
        QVERIFY(w.loop_send_time->text().isEmpty());
    }

    void stand_clear_send_resets_counter_and_text_while_the_timer_runs() {
        StandSendWidget w(nullptr);
        w.input->setPlainText(QStringLiteral("x"));
        w.loop_send->click();
        QVERIFY(arrived(1));
        w.clear_send_btn->click();
        QVERIFY(w.input->toPlainText().isEmpty());
        QCOMPARE(config::get(config::key::stand_send_text), QString());
        QVERIFY(com().send_cnt <= 1); // at most a send already under way when Clear Send came
        QVERIFY(w.timer->isActive());
        QVERIFY(w.loop_send->isChecked());
        // Long enough for a send that was under way at the click to arrive. The 350 ms after it
        // cover about three ticks of the 100 ms period; each finds an empty box and sends nothing.
        QTest::qWait(250);
        const qsizetype settled = wire().size();
        QTest::qWait(350);
        QCOMPARE(wire().size(), settled);
        QVERIFY(com().send_cnt <= 1);
        // Ends timed sending, which Clear Send has left running.
        w.close();
    }

    void stand_close_ends_timed_sending_and_keeps_the_period() {
        StandSendWidget w(nullptr);
        w.input->setPlainText(QStringLiteral("x"));
        QTest::keyClicks(w.loop_send_time, QStringLiteral("500"));
        w.loop_send->click();
        QVERIFY(w.timer->isActive());
        w.close();
        QVERIFY(!w.timer->isActive());
        QVERIFY(!w.loop_send->isChecked());
        // Unlike unticking by hand or losing the port, closing the panel leaves the period in the
        // field.
        QCOMPARE(w.loop_send_time->text(), QStringLiteral("500"));
    }

    // A device that stops reading while timed sending runs: one write waits for it, the ticks
    // meanwhile pass (logged once, not piled up as further writes), and once Timing Send is
    // switched off the waiting write gives up: the device then gets only what the driver
    // had taken before.
    void stand_timed_send_against_a_stalled_device() {
        // Switched off before the first send, so that nothing drains and the pseudo-terminal fills
        // from the start.
        dev->set_reading(false);
        StandSendWidget w(nullptr);
        w.input->setPlainText(QString(1024, QLatin1Char('k')));
        QTest::keyClicks(w.loop_send_time, QStringLiteral("10"));
        w.loop_send->click();
        QVERIFY(w.timer->isActive());
        // The pseudo-terminal fills up; from then on ticks find the last write still waiting.
        QVERIFY(stalled());
        const qsizetype skips = skipped(QStringLiteral("stand_send_widget"));
        QVERIFY(skips >= 1);
        // Dozens of further ticks: no further line.
        QTest::qWait(500);
        // About fifty ticks at 10 ms, and still the same count: the skip is logged when it begins
        // and not again for each tick of the same wait.
        QCOMPARE(skipped(QStringLiteral("stand_send_widget")), skips);

        w.loop_send->click();
        QVERIFY(!w.timer->isActive());
        // Exactly one cancelled write: had the ticks queued writes of their own, there would be
        // more.
        QTRY_COMPARE_WITH_TIMEOUT(
            count_of(log->errors(QStringLiteral("stand_send_widget")), WriteCancelledError().message()), 1,
            long_wait);
        // Counts what the driver accepted, including the part of the cancelled write that went in.
        // Once the device reads again it has to get just that many bytes, and the 300 ms show that
        // no more follow.
        const qint64 counted = com().send_cnt;
        dev->set_reading(true);
        QVERIFY(arrived(counted));
        QTest::qWait(300);
        QCOMPARE(wire().size(), counted);
        QCOMPARE(qint64(com().send_cnt), counted);

        // The panel sends again as usual.
        w.input->setPlainText(QStringLiteral("after"));
        // Giving up the waiting write must not leave the panel or the port stuck: five more bytes
        // go out as usual.
        QVERIFY(finish(w.send_btn_handler()));
        QVERIFY(arrived(counted + 5));
        QVERIFY(wire().endsWith("after"));
    }

    // ---- sending that fits protocols -----------------------------------------------------

    // The line ending of the settings is what a new line appends, in both panels; the check
    // follows the whole frame. The boxes keep their labels.
    void frames_on_the_wire_data() {
        QTest::addColumn<QString>("panel"); // stand, row (its own button) or selected
        QTest::addColumn<qint64>("ending");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<bool>("newline");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("check");
        QTest::addColumn<bool>("low_first");
        QTest::addColumn<QByteArray>("expected");
        // A Modbus request without its check. Its CRC-16 is 0xCDC5, so it goes out as c5 cd with
        // the low byte first and as cd c5 with the high byte first.
        const QByteArray modbus = QByteArray::fromHex("01030000000a");
        for (const char* panel : {"stand", "row", "selected"}) {
            // Puts the panel into the row's name, since the same cases run for all three ways of
            // sending, and fills the panel column in one place.
            auto row = [&](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(
                           QStringLiteral("%1: %2").arg(QLatin1String(panel), QLatin1String(name))))
                       << QString::fromLatin1(panel);
            };
            row("CR LF") << qint64(config::send_ending_crlf) << false << true << "AT"
                         << "" << false << QByteArray("AT\r\n");
            row("CR") << qint64(config::send_ending_cr) << false << true << "AT"
                      << "" << false << QByteArray("AT\r");
            row("LF") << qint64(config::send_ending_lf) << false << true << "AT"
                      << "" << false << QByteArray("AT\n");
            // The new line box is ticked, but the setting says no ending, so only AT goes out.
            row("none") << qint64(config::send_ending_none) << false << true << "AT"
                        << "" << false << QByteArray("AT");
            row("Modbus, low byte first")
                << qint64(config::send_ending_none) << true << false << "01 03 00 00 00 0A"
                << "CRC_16_MODBUS" << true << modbus + QByteArray::fromHex("c5cd");
            // The opposite case: an ending is set, but the new line box is not ticked, so none is
            // added and the check follows the data directly.
            row("Modbus, high byte first")
                << qint64(config::send_ending_crlf) << true << false << "01 03 00 00 00 0A"
                << "CRC_16_MODBUS" << false << modbus + QByteArray::fromHex("cdc5");
            // 0x41 + 0x54 + 0x0D = 0xA2: the sum covers the ending before it.
            row("text, CR, sum") << qint64(config::send_ending_cr) << false << true << "AT"
                                 << "CheckSum" << false << QByteArray("AT\r\xa2");
        }
    }
    void frames_on_the_wire() {
        QFETCH(QString, panel);
        QFETCH(qint64, ending);
        QFETCH(bool, hex);
        QFETCH(bool, newline);
        QFETCH(QString, text);
        QFETCH(QString, check);
        QFETCH(bool, low_first);
        QFETCH(QByteArray, expected);
        config::set(config::key::send_line_ending, ending);
        config::set(config::key::send_check, check);
        config::set(config::key::send_check_low_first, low_first);
        if (panel == QLatin1String("stand")) {
            StandSendWidget w(nullptr);
            QCOMPARE(w.send_newline->text(), language::tr("Send New Line"));
            w.hex_send->setChecked(hex);
            w.send_newline->setChecked(newline);
            w.input->setPlainText(text);
            QVERIFY(finish(w.send_btn_handler()));
        } else {
            MultipleSendWidget w(nullptr);
            SingleSendWidget* row = w.singles->widgets[1];
            QCOMPARE(row->send_newline->text(), QStringLiteral("\\r\\n"));
            fill(row, text, true);
            row->hex_send->setChecked(hex);
            row->send_newline->setChecked(newline);
            if (panel == QLatin1String("row"))
                row->send_btn->click();
            else
                QVERIFY(finish(w.send_btn_handler()));
            // A row's button gives no task to wait for, so its send is awaited by the bytes that
            // arrive.
            QVERIFY(arrived(expected.size()));
            // The stored row keeps its box as it was.
            w.singles->save();
            // The setting picks the ending at the send. It must not change what is stored for the
            // row's own box.
            QCOMPARE(config::get(config::key::multiple_send)[1]["newline"].get<bool>(), newline);
        }
        QVERIFY(arrived(expected.size()));
        // Compared as spaced hex, so that a failure prints readable bytes.
        QCOMPARE(wire().toHex(' '), expected.toHex(' '));
        QCOMPARE(qint64(com().send_cnt), expected.size());
    }

    // With a pause set, the bytes arrive one character (or one line) at a time, spaced by it.
    void paced_sends_data() {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<qint64>("char_ms");
        QTest::addColumn<qint64>("line_ms");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QList<int>>("paused"); // byte positions a pause comes before
        QTest::addColumn<int>("pause");
        // Six bytes with a pause before each but the first: the CR LF is paced like the text.
        QTest::newRow("stand: characters") << "stand" << qint64(80) << qint64(0) << "abcd"
                                           << QByteArray("abcd\r\n") << QList<int>{1, 2, 3, 4, 5} << 80;
        // The only pause comes after the first line end, before byte 2. None is taken after the
        // last line, as nothing follows it.
        QTest::newRow("stand: lines") << "stand" << qint64(0) << qint64(200) << "a\nbc"
                                      << QByteArray("a\nbc\r\n") << QList<int>{2} << 200;
        QTest::newRow("row: characters") << "row" << qint64(80) << qint64(0) << "xyz" << QByteArray("xyz\r\n")
                                         << QList<int>{1, 2, 3, 4} << 80;
        // Two rows of 5 bytes each. The pause falls before byte 5, where the second row starts:
        // line pauses apply across rows as well.
        QTest::newRow("selected: lines") << "selected" << qint64(0) << qint64(200) << "xyz"
                                         << QByteArray("xyz\r\nxyz\r\n") << QList<int>{5} << 200;
    }
    void paced_sends() {
        QFETCH(QString, panel);
        QFETCH(qint64, char_ms);
        QFETCH(qint64, line_ms);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        QFETCH(QList<int>, paused);
        QFETCH(int, pause);
        config::set(config::key::char_delay_ms, char_ms);
        config::set(config::key::line_delay_ms, line_ms);
        // Set before anything is sent and declared before the panels, so it outlives them.
        Arrivals arrivals(dev.get());
        StandSendWidget stand(nullptr);
        MultipleSendWidget multi(nullptr);
        QElapsedTimer clock;
        clock.start();
        if (panel == QLatin1String("stand")) {
            stand.send_newline->setChecked(true);
            stand.input->setPlainText(text);
            stand.send_btn->click();
        } else {
            // Two rows hold the text. Send Selected has both ticked; for the row's own button they
            // stay unticked, and only row 0 may go out.
            for (int i : {0, 2}) {
                fill(multi.singles->widgets[i], text, panel == QLatin1String("selected"));
                multi.singles->widgets[i]->send_newline->setChecked(true);
            }
            if (panel == QLatin1String("row"))
                multi.singles->widgets[0]->send_btn->click();
            else
                multi.send_btn->click();
        }
        // The click came back before the pauses were over: they are not taken on the GUI thread.
        QVERIFY2(clock.elapsed() < pause * paused.size(), qPrintable(QString::number(clock.elapsed())));
        QVERIFY(arrived(expected.size()));
        QCOMPARE(wire(), expected);
        for (int at : paused) {
            const qint64 gap = arrivals.time_of(at) - arrivals.time_of(at - 1);
            // At least 60 % of the pause, 48 ms of 80 or 120 of 200: the times are taken on
            // arrival, and a late reading of the earlier byte shortens the measured gap.
            QVERIFY2(gap >= pause * 6 / 10,
                     qPrintable(QStringLiteral("before byte %1: %2 ms").arg(at).arg(gap)));
        }
        // Where no pause is due the bytes came in one write.
        if (char_ms == 0) QCOMPARE(arrivals.time_of(1), arrivals.time_of(0));
        // The last byte can arrive before the writer has noticed its end. Both are idle before the
        // panels go.
        QVERIFY(QTest::qWaitFor([&] { return !stand.writer->busy() && !multi.writer->busy(); }, long_wait));
    }

    // Closing the port ends a slow send at once; a new Send replaces it. The Close is the
    // user's own stop: logged at info, neither an error nor a failure shown.
    void paced_send_stops_at_close_data() {
        QTest::addColumn<QString>("panel");
        QTest::newRow("stand") << "stand";
        QTest::newRow("row") << "row";
        QTest::newRow("selected") << "selected";
    }
    void paced_send_stops_at_close() {
        QFETCH(QString, panel);
        // 40 characters at 100 ms take about 4 s, so the close after the third byte comes in the
        // middle of the send.
        config::set(config::key::char_delay_ms, 100);
        StandSendWidget stand(nullptr);
        MultipleSendWidget multi(nullptr);
        QSignalSpy stand_failures(&stand, &StandSendWidget::failure);
        QSignalSpy multi_failures(&multi, &MultipleSendWidget::failure);
        const QString slow(40, QLatin1Char('a'));
        const QString unit = panel == QLatin1String("stand") ? QStringLiteral("stand_send_widget")
                                                             : QStringLiteral("multiple_send_widget");
        if (panel == QLatin1String("stand")) {
            stand.input->setPlainText(slow);
            stand.send_btn->click();
        } else {
            fill(multi.singles->widgets[0], slow, true);
            if (panel == QLatin1String("row"))
                multi.singles->widgets[0]->send_btn->click();
            else
                multi.send_btn->click();
        }
        QVERIFY(arrived(3));
        com().close();
        const qsizetype at_close = wire().size();
        // 2 s is less than the 3.7 s or so that the remaining characters would take: the writer
        // can be idle in time only if the close ended the pauses.
        QVERIFY(QTest::qWaitFor([&] { return !stand.writer->busy() && !multi.writer->busy(); }, 2000));
        // One more byte is allowed for, which may have been written when the port closed and read
        // by the device only after the count was taken.
        QVERIFY2(wire().size() <= at_close + 1, qPrintable(QString::number(wire().size())));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return count_of(log->infos(unit), QStringLiteral("send stopped: the port was closed")) == 1;
            },
            long_wait));
        // Delivers signals that are still queued, so that a failure reported late is seen by the
        // checks below.
        QCoreApplication::processEvents();
        QVERIFY2(log->errors().isEmpty(), qPrintable(log->errors().join(QLatin1Char('\n'))));
        QCOMPARE(stand_failures.size() + multi_failures.size(), 0);
    }
    void paced_send_is_replaced_by_a_new_send_data() {
        QTest::addColumn<QString>("panel");
        QTest::newRow("stand") << "stand";
        QTest::newRow("selected") << "selected";
    }
    void paced_send_is_replaced_by_a_new_send() {
        QFETCH(QString, panel);
        // 40 characters at 60 ms, about 2.4 s, so the first send is still under way when the
        // second one is pressed.
        config::set(config::key::char_delay_ms, 60);
        const QString slow(40, QLatin1Char('a'));
        StandSendWidget stand(nullptr);
        MultipleSendWidget multi(nullptr);
        SingleSendWidget* row = multi.singles->widgets[0];
        const bool is_stand = panel == QLatin1String("stand");
        if (is_stand) {
            stand.input->setPlainText(slow);
            stand.send_btn->click();
        } else {
            fill(row, slow, true);
            multi.send_btn->click();
        }
        QVERIFY(arrived(2));
        if (is_stand) {
            stand.input->setPlainText(QStringLiteral("XY"));
            stand.send_btn->click();
        } else {
            row->input->setText(QStringLiteral("XY"));
            multi.send_btn->click();
        }
        QVERIFY(QTest::qWaitFor([&] { return wire().endsWith("XY"); }, long_wait));
        PortWriter* writer = is_stand ? stand.writer : multi.writer;
        QVERIFY(QTest::qWaitFor([&] { return !writer->busy(); }, long_wait));
        const QByteArray sent = wire();
        // Fewer than 40 a's show that the slow send was cut short. The first X standing second
        // from the end shows that the new text came once, after the old send had stopped, with no
        // a behind it.
        QVERIFY2(sent.count('a') < slow.size() && sent.indexOf('X') == sent.size() - 2, sent.constData());
    }

    // Up walks back through the texts sent, Down forward to the text being typed.
    void history_walk_and_edges() {
        StandSendWidget w(nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (const char* text : {"one", "two", "two"}) {
            w.input->setPlainText(QString::fromLatin1(text));
            QVERIFY(finish(w.send_btn_handler()));
        }
        // The same text sent twice in a row is stored once.
        QVERIFY(config::get(config::key::send_history) == config::Json({"one", "two"}));
        w.input->setPlainText(QStringLiteral("draft"));
        // Presses one key and returns what the box then shows.
        auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
            QTest::keyClick(w.input, k, mods);
            return w.input->toPlainText();
        };
        QCOMPARE(key(Qt::Key_Up), QStringLiteral("two"));
        QCOMPARE(key(Qt::Key_Up), QStringLiteral("one"));
        QCOMPARE(key(Qt::Key_Up), QStringLiteral("one")); // the oldest stays
        QCOMPARE(key(Qt::Key_Down), QStringLiteral("two"));
        // Going past the newest entry brings back the unsent draft, which the first Up had put
        // aside.
        QCOMPARE(key(Qt::Key_Down), QStringLiteral("draft"));
        QCOMPARE(key(Qt::Key_Down), QStringLiteral("draft"));
        // With a modifier the keys are the editor's.
        QCOMPARE(key(Qt::Key_Up, Qt::ShiftModifier), QStringLiteral("draft"));
        // In a text of several lines Up first moves the cursor to the first line.
        w.input->setPlainText(QStringLiteral("l1\nl2"));
        w.input->moveCursor(QTextCursor::End);
        QCOMPARE(key(Qt::Key_Up), QStringLiteral("l1\nl2"));
        // The first Up stayed within the text and moved from the second line to the first. Only
        // from there does the next one walk into the history.
        QCOMPARE(w.input->textCursor().blockNumber(), 0);
        QCOMPARE(key(Qt::Key_Up), QStringLiteral("two"));
        QCOMPARE(key(Qt::Key_Down), QStringLiteral("l1\nl2"));
        // The history comes back in the next run, and only the newest 50 are kept.
        config::Json stored = config::Json::array();
        // A full history, t0 to t49. One more send drops t0 at the front and adds the new text at
        // the back, so 50 remain and the first is t1.
        for (int i = 0; i < 50; ++i)
            stored.push_back("t" + std::to_string(i));
        config::set(config::key::send_history, stored);
        StandSendWidget next(nullptr);
        next.show();
        QVERIFY(QTest::qWaitForWindowExposed(&next));
        QTest::keyClick(next.input, Qt::Key_Up);
        QCOMPARE(next.input->toPlainText(), QStringLiteral("t49"));
        next.input->setPlainText(QStringLiteral("new"));
        QVERIFY(finish(next.send_btn_handler()));
        const config::Json& kept = config::get(config::key::send_history);
        QCOMPARE(kept.size(), std::size_t(50));
        QCOMPARE(kept.front().get<std::string>(), std::string("t1"));
        QCOMPARE(kept.back().get<std::string>(), std::string("new"));
    }

    // ---- multiple send panel -------------------------------------------------------------

    void multi_first_start_has_four_empty_rows() {
        MultipleSendWidget w(nullptr);
        QCOMPARE(w.singles->widgets.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(summary(w.singles->widgets[i]), QStringLiteral("%1|0|0|||0").arg(i));
            QCOMPARE(w.singles->widgets[i]->objectName(), QStringLiteral("SingleSendWidget"));
            QCOMPARE(w.singles->widgets[i]->parentWidget(), w.singles);
        }
        // Nothing is stored yet, so each of the four positions is missing its record and gives one
        // line.
        QCOMPARE(log->infos(QStringLiteral("multiple_send_widget")).size(), 4);
        QCOMPARE(w.singles->objectName(), QStringLiteral("SinglesWidget"));
        QCOMPARE(w.area->objectName(), QStringLiteral("area"));
        QCOMPARE(w.area->widget(), w.singles);
        // Four rows and, after them, the button that adds a row.
        QCOMPARE(w.singles->main_layout->count(), 5);
        QCOMPARE(w.singles->main_layout->itemAt(4)->widget(), w.singles->add_btn);
        QCOMPARE(w.send_index, 0);
        QVERIFY(!w.timer_send->isActive());
        QVERIFY(!w.timer_interval->isActive());
        QCOMPARE(w.send_btn->text(), QStringLiteral("Send Selected"));
    }

    void multi_typing_ticks_a_row_and_deleting_unticks_it() {
        MultipleSendWidget w(nullptr);
        SingleSendWidget* row = w.singles->widgets[1];
        QTest::keyClicks(row->input, QStringLiteral("AT"));
        QVERIFY(row->send->isChecked());
        QTest::keyClick(row->input, Qt::Key_Backspace);
        // One character is left after the first Backspace; the tick goes only when the row is
        // empty.
        QVERIFY(row->send->isChecked());
        QTest::keyClick(row->input, Qt::Key_Backspace);
        QVERIFY(!row->send->isChecked());
        row->input->setText(QStringLiteral("by the program"));
        // Text set by the program ticks the row as typing does, which is why fill() sets the tick
        // last.
        QVERIFY(row->send->isChecked());
        QVERIFY(!w.singles->widgets[0]->send->isChecked());
    }

    void multi_send_selected_writes_ticked_rows_in_order() {
        MultipleSendWidget w(nullptr);
        auto& rows = w.singles->widgets;
        fill(rows[0], QStringLiteral("first"), true);
        fill(rows[1], QStringLiteral("second"), false);
        fill(rows[2], QStringLiteral("33 34"), true);
        rows[2]->hex_send->setChecked(true);
        rows[2]->send_newline->setChecked(true);
        rows[3]->send->setChecked(true); // ticked but empty: nothing to send
        QVERIFY(finish(w.send_btn_handler()));
        // Row 1 is unticked and passed over. Row 2 parses 33 34 to "34" and adds its CR LF, so 9
        // bytes go out in the order of the rows.
        const QByteArray expected("first34\r\n");
        QVERIFY(arrived(expected.size()));
        QCOMPARE(wire(), expected);
        QCOMPARE(qint64(com().send_cnt), expected.size());
        QCOMPARE(log->errors(QStringLiteral("multiple_send_widget")), QStringList());
    }

    void multi_row_text_not_in_the_encoding_goes_out_as_utf8() {
        config::set(config::key::encoding_format, "ascii");
        MultipleSendWidget w(nullptr);
        SingleSendWidget* row = w.singles->widgets[0];
        row->input->setText(QStringLiteral("\u00e9"));
        row->send_btn->click();
        QVERIFY(arrived(2));
        QCOMPARE(wire(), QByteArray("\xc3\xa9"));
        const QString why =
            failure_of([] { util::encode(QStringLiteral("\u00e9"), QStringLiteral("ascii")); });
        // As in the standard panel, the text goes out as UTF-8 and a single line gives the reason
        // and the text.
        const QStringList errors = log->errors(QStringLiteral("multiple_send_widget"));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].endsWith(QStringLiteral("] ") + why + QStringLiteral(": \u00e9")),
                 qPrintable(errors[0]));
    }

    // Rows 0, 1 and 3 of five ticked: an interval after each ticked row, row 2 passed over at
    // once, and one more interval after row 3 before the walk finds only unticked rows.
    void multi_interval_walk_order_and_pauses() {
        const int interval = 250;
        MultipleSendWidget w(nullptr);
        auto& rows = w.singles->widgets;
        w.singles->add_widget();
        QCOMPARE(rows.size(), 5);
        for (int i = 0; i < 5; ++i)
            fill(rows[i], QStringLiteral("R%1").arg(i), i == 0 || i == 1 || i == 3);
        w.send_interval_ms->setText(QString::number(interval));
        // Writing an interval into the field ticks its box, so Send Selected now walks the rows
        // one by one instead of sending them in one go.
        QVERIFY(w.send_interval->isChecked());
        // Counts the intervals that ran out, whatever their length on a slow machine.
        QSignalSpy intervals(w.timer_interval, &QTimer::timeout);

        QElapsedTimer clock;
        clock.start();
        w.send_btn->click();
        // The four times are read from one clock, so their differences are the pauses as seen at
        // the device.
        const qint64 t0 = wait_until(clock, [&] { return wire() == "R0"; });
        const qint64 t1 = wait_until(clock, [&] { return wire() == "R0R1"; });
        const qint64 t3 = wait_until(clock, [&] { return wire() == "R0R1R3"; });
        // The index stands one past the last of the five rows once the walk is over.
        const qint64 end = wait_until(clock, [&] { return w.send_index == 5; });
        QVERIFY(t0 >= 0 && t1 >= 0 && t3 >= 0 && end >= 0);
        QVERIFY(!w.timer_interval->isActive());
        QCOMPARE(wire(), QByteArray("R0R1R3"));
        // One interval each after rows 0, 1 and 3. The unticked rows 2 and 4 take none.
        QCOMPARE(intervals.count(), 3);

        const qint64 lo = interval * 6 / 10;
        QVERIFY2(t1 - t0 >= lo, qPrintable(QString::number(t1 - t0)));
        QVERIFY2(t3 - t1 >= lo, qPrintable(QString::number(t3 - t1)));
        // Had row 2 cost an interval of its own, the gap would be about 500 ms; the limit is 400.
        QVERIFY2(t3 - t1 < interval * 16 / 10, qPrintable(QString::number(t3 - t1)));
        QVERIFY2(end - t3 >= lo, qPrintable(QString::number(end - t3)));
        QTest::qWait(interval * 2);
        QCOMPARE(wire(), QByteArray("R0R1R3"));
    }

    void multi_hex_row_with_odd_digits_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("own button") << "button";
        QTest::newRow("send selected") << "selected";
        QTest::newRow("interval walk") << "walk";
    }
    void multi_hex_row_with_odd_digits() {
        QFETCH(QString, how);
        MultipleSendWidget w(nullptr);
        auto& rows = w.singles->widgets;
        // Three digits do not make whole bytes, so this row is refused. Row 1 has to go out all
        // the same, whichever way the sending was started.
        fill(rows[0], QStringLiteral("313"), true);
        rows[0]->hex_send->setChecked(true);
        rows[0]->tip->setText(QStringLiteral("my remark"));
        fill(rows[1], QStringLiteral("ok"), true);
        const QString why = failure_of([] { util::hexstr_to_bytes(QStringLiteral("313")); });

        if (how == QLatin1String("button")) {
            rows[0]->send_btn->click();
            rows[1]->send_btn->click();
        } else {
            if (how == QLatin1String("walk")) w.send_interval_ms->setText(QStringLiteral("50"));
            QVERIFY(finish(w.send_btn_handler()));
        }
        QVERIFY(arrived(2));
        // For the walk this waits until it has passed the four rows. For the other two ways the
        // condition holds at once.
        QVERIFY(
            QTest::qWaitFor([&] { return w.send_index == 4 || how != QLatin1String("walk"); }, long_wait));
        QCOMPARE(wire(), QByteArray("ok"));
        // The reason takes the place of the user's remark, and the row is unticked so that it is
        // not tried again. Its text stays for correction.
        QCOMPARE(rows[0]->tip->text(), why);
        QVERIFY(!rows[0]->send->isChecked());
        QCOMPARE(rows[0]->input->text(), QStringLiteral("313"));
        QVERIFY(rows[1]->send->isChecked());
    }

    void multi_clear_all_with_six_rows() {
        MultipleSendWidget w(nullptr);
        auto& rows = w.singles->widgets;
        w.singles->add_btn->click();
        w.singles->add_btn->click();
        QCOMPARE(rows.size(), 6);
        QCOMPARE(rows[4]->send_btn->text(), QStringLiteral("4"));
        QCOMPARE(rows[5]->send_btn->text(), QStringLiteral("5"));
        // Adding a row stores the new number at once, without a save.
        QCOMPARE(config::get(config::key::multiple_send_nums), 6);
        for (auto* row : rows) {
            fill(row, QStringLiteral("R"), true);
            row->tip->setText(QStringLiteral("t"));
            row->send_newline->setChecked(true);
        }
        rows[3]->hex_send->setChecked(true);
        rows[3]->input->setText(QStringLiteral("52"));
        // These become null when the rows are deleted, so they show whether the rows are really
        // gone or just out of the list.
        QPointer<SingleSendWidget> extra4 = rows[4], extra5 = rows[5];
        w.singles->save();
        QCOMPARE(config::get(config::key::multiple_send).size(), 6u);

        // A walk waiting for its interval and timed sending both running.
        w.send_interval_ms->setText(QStringLiteral("400"));
        w.send_btn->click();
        QVERIFY(arrived(3));
        // The first row is out and the walk is waiting, so Clear has a pending step to cancel.
        QTRY_VERIFY_WITH_TIMEOUT(w.timer_interval->isActive(), long_wait);
        // So long a period that no tick comes during the test; the timer merely has to be running.
        QTest::keyClicks(w.loop_send_time, QStringLiteral("5000"));
        w.loop_send->click();
        QVERIFY(w.timer_send->isActive());

        w.clear_btn->click();

        QCOMPARE(rows.size(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(summary(rows[i]), QStringLiteral("%1|0|0|||0").arg(i));
        // Checked with no event loop run since the click: the two rows have to be deleted by then,
        // not merely scheduled for it.
        QVERIFY(extra4.isNull());
        QVERIFY(extra5.isNull());
        QCOMPARE(w.singles->main_layout->count(), 5);
        QVERIFY(!w.timer_send->isActive());
        QVERIFY(!w.timer_interval->isActive());
        QVERIFY(!w.loop_send->isChecked());
        QVERIFY(w.loop_send_time->text().isEmpty());
        QVERIFY(!w.send_interval->isChecked());
        QVERIFY(w.send_interval_ms->text().isEmpty());
        QCOMPARE(config::get(config::key::multiple_send_nums), 4);
        // Clearing stores the standard four as the number of rows and an empty list of records,
        // not four blank records.
        QCOMPARE(config::dump(config::get(config::key::multiple_send)), QByteArray("[]"));

        // Longer than the 400 ms interval, so a walk that survived would have sent its second row
        // by now.
        QTest::qWait(600);
        QCOMPARE(wire(), QByteArray("R\r\n")); // the walk did not go on

        w.singles->add_btn->click();
        QCOMPARE(rows.size(), 5);
        // The numbering goes on from the rows there are now, not from the six there were, and the
        // new row is placed before the add button.
        QCOMPARE(rows[4]->send_btn->text(), QStringLiteral("4"));
        QCOMPARE(w.singles->main_layout->itemAt(4)->widget(), rows[4]);
        QCOMPARE(w.singles->main_layout->itemAt(5)->widget(), w.singles->add_btn);
        QCOMPARE(config::get(config::key::multiple_send_nums), 5);
    }

    void multi_clear_selected_empties_ticked_rows_only() {
        MultipleSendWidget w(nullptr);
        auto& rows = w.singles->widgets;
        fill(rows[0], QStringLiteral("a"), true);
        rows[0]->tip->setText(QStringLiteral("t0"));
        rows[0]->hex_send->setChecked(true);
        rows[0]->send_newline->setChecked(true);
        fill(rows[1], QStringLiteral("b"), false);
        rows[1]->tip->setText(QStringLiteral("t1"));
        rows[1]->send_newline->setChecked(true);
        w.clear_check_btn->click();
        // The ticked row loses its text, remark and all three flags. The unticked one keeps its
        // own, the new line flag included.
        QCOMPARE(summary(rows[0]), QStringLiteral("0|0|0|||0"));
        QCOMPARE(summary(rows[1]), QStringLiteral("1|0|0|b|t1|1"));
    }

    void multi_rows_survive_save_and_rebuild() {
        {
            MultipleSendWidget w(nullptr);
            auto& rows = w.singles->widgets;
            // Quotes, an apostrophe and a # in both text fields: the characters that a stored form
            // could change on the way.
            fill(rows[0], QStringLiteral("it's \"x\" #1"), true);
            rows[0]->tip->setText(QStringLiteral("a'b\"c#d"));
            rows[0]->send_newline->setChecked(true);
            // A row with text but no tick. Loading must not react to its text as typing would, or
            // it would come back ticked.
            fill(rows[1], QStringLiteral("41 42"), false);
            rows[1]->hex_send->setChecked(true);
            w.singles->save();
        }
        QCOMPARE(config::get(config::key::multiple_send_nums), 4);
        const config::Json& stored = config::get(config::key::multiple_send);
        QCOMPARE(stored.size(), 4u);
        QCOMPARE(config::dump(stored[0]), rows_text::typed_row);
        QCOMPARE(
            config::dump(stored[3]),
            dq("{'uid': '3', 'send': false, 'hex_send': false, 'input': '', 'tip': '', 'newline': false, "
               "'verbatim': true}"));

        // Through the file, as at the next start.
        QVERIFY(config::update());
        config::cfg() = config::config_default();
        config::load();
        // Drops the lines of the first panel, so the check at the end is about the rebuild alone.
        log->clear();
        MultipleSendWidget again(nullptr);
        auto& rows = again.singles->widgets;
        QCOMPARE(rows.size(), 4);
        QCOMPARE(summary(rows[0]), QStringLiteral("0|1|0|it's \"x\" #1|a'b\"c#d|1"));
        // Loading runs no reaction: a stored unticked row with content stays unticked.
        QCOMPARE(summary(rows[1]), QStringLiteral("1|0|1|41 42||0"));
        QCOMPARE(log->infos(QStringLiteral("multiple_send_widget")), QStringList());
    }

    // Rows written before their texts were stored as typed: every "#" reads as a double quote,
    // as it always did; saved again, they keep what they showed.
    void multi_earlier_form_rows_load_as_before_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("saved");
        // With no "verbatim" member each # reads as a double quote: it#s #1 shows as it"s "1, and
        // the remark #t# as "t".
        QTest::newRow("earlier form") << dq("{'uid': '0', 'send': true, 'hex_send': false, 'input': 'it#s "
                                            "#1', 'tip': '#t#', 'newline': false}")
                                      << "0|1|0|it\"s \"1|\"t\"|0" << rows_text::earlier_saved;
        // A "verbatim" of false is read like a missing one.
        QTest::newRow("verbatim false")
            << dq("{'uid': '0', 'send': false, 'hex_send': false, 'input': '#', 'tip': '', 'newline': false, "
                  "'verbatim': false}")
            << "0|0|0|\"||0" << rows_text::verbatim_false_saved;
        // With it set to true the # stays a #. The stored uid is the label of the row's button,
        // here 7, though the row stands at position 0.
        QTest::newRow("verbatim") << rows_text::verbatim_row << "7|0|1|#'\"|it's|1"
                                  << rows_text::verbatim_row;
    }
    void multi_earlier_form_rows_load_as_before() {
        QFETCH(QByteArray, record);
        QFETCH(QString, shown);
        QFETCH(QByteArray, saved);
        config::set(config::key::multiple_send,
                    config::Json::array({config::Json::parse(record.constData())}));
        config::set(config::key::multiple_send_nums, 1);
        MultipleSendWidget w(nullptr);
        QCOMPARE(summary(w.singles->widgets[0]), shown);
        w.singles->save();
        // Saved again, the row holds the text as it was shown and is marked as stored verbatim, so
        // the next load does not replace anything a second time.
        QCOMPARE(config::dump(config::get(config::key::multiple_send)[0]), saved);
        QCOMPARE(log->infos(QStringLiteral("multiple_send_widget")), QStringList());
    }

    void multi_builds_only_the_stored_number_of_rows() {
        config::Json records = config::Json::array();
        for (const char* uid : {"a", "b", "c", "d"})
            records.push_back({{"uid", uid},
                               {"send", false},
                               {"hex_send", false},
                               {"input", uid},
                               {"tip", ""},
                               {"newline", false}});
        config::set(config::key::multiple_send, records);
        // Four records, but a number of two: the number decides how many rows are built, and the
        // records beyond it are left alone without a log line.
        config::set(config::key::multiple_send_nums, 2);
        MultipleSendWidget w(nullptr);
        QCOMPARE(w.singles->widgets.size(), 2);
        QCOMPARE(summary(w.singles->widgets[0]), QStringLiteral("a|0|0|a||0"));
        QCOMPARE(summary(w.singles->widgets[1]), QStringLiteral("b|0|0|b||0"));
        QCOMPARE(log->infos(QStringLiteral("multiple_send_widget")), QStringList());
        w.singles->save();
        QCOMPARE(config::get(config::key::multiple_send_nums), 2);
        // Saving writes the rows that exist, so the records c and d are gone from then on.
        QCOMPARE(config::get(config::key::multiple_send).size(), 2u);
        QCOMPARE(config::get(config::key::multiple_send)[1]["uid"].get<std::string>(), std::string("b"));
    }

    void multi_malformed_records_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("nums");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("info_lines");
        // Only "input" is missing: that one is empty and gives one line, while the others keep
        // their stored values.
        QTest::newRow("member missing")
            << dq("[{'uid': 'x', 'send': true, 'hex_send': true, 'tip': 't', 'newline': true}]") << 1
            << QStringList{"x|1|1||t|1"} << 1;
        // Five members of the wrong type give five lines. Each falls back to its default, the uid
        // to the row's position; "newline" is well-formed and stays.
        QTest::newRow("members of other types")
            << dq("[{'uid': 5, 'send': 'yes', 'hex_send': 1, 'input': ['a'], 'tip': null, 'newline': true}]")
            << 1 << QStringList{"0|0|0|||1"} << 5;
        // Six lines, one for each missing member.
        QTest::newRow("empty object") << QByteArray("[{}]") << 1 << QStringList{"0|0|0|||0"} << 6;
        // A record that is no object gives one line as a whole, not one for each member, and the
        // good record after it still loads.
        QTest::newRow("record not an object") << dq("[17, {'uid': 'ok', 'send': true, 'hex_send': false, "
                                                    "'input': 'i#', 'tip': '', 'newline': false}]")
                                              << 2 << QStringList{"0|0|0|||0", "ok|1|0|i\"||0"} << 1;
        QTest::newRow("not an array, with a missing position")
            << dq("{'uid': 'x'}") << 2 << QStringList{"0|0|0|||0", "1|0|0|||0"} << 3;
    }
    void multi_malformed_records() {
        QFETCH(QByteArray, stored);
        QFETCH(int, nums);
        QFETCH(QStringList, rows);
        QFETCH(int, info_lines);
        // A value of another type, stored as a hand-edited file could hold it.
        config::cfg()[config::key::multiple_send.name] = config::Json::parse(stored.constData());
        config::set(config::key::multiple_send_nums, nums);
        MultipleSendWidget w(nullptr);
        QStringList built;
        for (const auto* row : w.singles->widgets)
            built << summary(row);
        QCOMPARE(built, rows);
        QCOMPARE(log->infos(QStringLiteral("multiple_send_widget")).size(), info_lines);
        QCOMPARE(log->errors(QStringLiteral("multiple_send_widget")), QStringList());

        // What was built saves as well-formed records again.
        w.singles->save();
        const config::Json& saved = config::get(config::key::multiple_send);
        QCOMPARE(int(saved.size()), nums);
        for (const auto& r : saved) {
            QStringList keys;
            for (auto it = r.begin(); it != r.end(); ++it)
                keys << QString::fromStdString(it.key());
            // Compared as lists, so the order in which the members are written counts as well as
            // their presence.
            QCOMPARE(keys, (QStringList{"uid", "send", "hex_send", "input", "tip", "newline", "verbatim"}));
            QVERIFY(r["uid"].is_string() && r["input"].is_string() && r["tip"].is_string());
            QVERIFY(r["send"].is_boolean() && r["hex_send"].is_boolean() && r["newline"].is_boolean());
        }
    }

    void multi_closed_port_sends_nothing_and_a_walk_ends_at_once() {
        com().close();
        MultipleSendWidget w(nullptr);
        auto& rows = w.singles->widgets;
        fill(rows[0], QStringLiteral("abc"), true);
        fill(rows[1], QStringLiteral("def"), true);
        rows[0]->send_btn->click();
        QCOMPARE(qint64(com().send_cnt), 0);

        w.send_interval_ms->setText(QStringLiteral("100"));
        QVERIFY(finish(w.send_btn_handler()));
        QTest::qWait(50);
        // The walk stops at its first row: the index has not moved and no interval was started.
        QCOMPARE(w.send_index, 0);
        QVERIFY(!w.timer_interval->isActive());
        // This panel passes over a closed port without a log line, whereas the standard panel logs
        // one error.
        QCOMPARE(log->errors(QStringLiteral("multiple_send_widget")), QStringList());
        QCOMPARE(log->errors(QStringLiteral("ansyc")), QStringList());

        open_port();
        rows[1]->send_btn->click();
        QVERIFY(arrived(3));
        // Nothing asked for while the port was closed was kept for later: "def" is all that
        // arrives.
        QCOMPARE(wire(), QByteArray("def"));
    }

    void multi_row_button_write_failure_is_logged() {
        MultipleSendWidget w(nullptr);
        SingleSendWidget* row = w.singles->widgets[0];
        fill(row, QStringLiteral("abc"), true);
        dev->disappear();
        // The port object still counts as open although the device is gone. That brings the write
        // itself to fail, a different path from a port that is not open, and the message has to
        // differ too.
        QVERIFY(com().is_open());
        row->send_btn->click();
        // The write runs on the worker pool; its failure comes back to the GUI loop.
        QTRY_COMPARE_WITH_TIMEOUT(log->errors(QStringLiteral("multiple_send_widget")).size(), 1, long_wait);
        const QStringList errors = log->errors(QStringLiteral("multiple_send_widget"));
        QVERIFY2(!errors[0].contains(PortNotOpenError().message()), qPrintable(errors[0]));
        QCOMPARE(qint64(com().send_cnt), 0);
        // A failed write leaves the row as it was, with no reason in its remark, unlike text that
        // cannot be sent at all.
        QCOMPARE(summary(row), QStringLiteral("0|1|0|abc||0"));
    }

    void multi_timed_sending_restarts_the_walk_and_ends_when_the_port_closes() {
        MultipleSendWidget w(nullptr);
        auto& rows = w.singles->widgets;
        fill(rows[0], QStringLiteral("A"), true);
        fill(rows[1], QStringLiteral("B"), true);
        w.loop_send->click();
        QCOMPARE(w.loop_send_time->text(), QStringLiteral("1000"));
        QVERIFY(w.timer_send->isActive());
        QCOMPARE(w.timer_send->interval(), 1000);
        w.loop_send_time->setText(QStringLiteral("300"));
        QVERIFY(w.timer_send->isActive());
        QCOMPARE(w.timer_send->interval(), 300);
        // Two rows at 50 ms take about 100 ms, well within the 300 ms period, so each tick starts
        // a new pass from row 0. Six bytes are three passes.
        w.send_interval_ms->setText(QStringLiteral("50"));
        QVERIFY(arrived(6));
        QVERIFY2(wire().startsWith("ABABAB"), wire().constData());

        com().close();
        QTRY_VERIFY_WITH_TIMEOUT(!w.loop_send->isChecked(), long_wait);
        QVERIFY(!w.timer_send->isActive());
        QVERIFY(w.loop_send_time->text().isEmpty());
    }

    // A timed pass that takes longer than the period: each tick finds it still walking and
    // leaves it alone, so every ticked row goes out, in order.
    void multi_timed_pass_longer_than_its_period_is_not_restarted() {
        MultipleSendWidget w(nullptr);
        auto& rows = w.singles->widgets;
        w.singles->add_widget();
        w.singles->add_widget();
        QCOMPARE(rows.size(), 6);
        for (int i = 0; i < 6; ++i)
            fill(rows[i], QStringLiteral("R%1").arg(i), true);
        // Six rows at 60 ms take about 360 ms, more than twice the period of 150. If a tick
        // started the walk again from row 0, the last rows would never be reached.
        w.send_interval_ms->setText(QStringLiteral("60"));
        w.loop_send_time->setText(QStringLiteral("150"));
        w.loop_send->click();
        QVERIFY(w.timer_send->isActive());
        QVERIFY(QTest::qWaitFor([&] { return wire().contains("R5"); }, long_wait));
        // All six in order at the start. Later passes may follow behind them.
        QVERIFY2(wire().startsWith("R0R1R2R3R4R5"), wire().constData());
        QVERIFY(count_of(log->infos(QStringLiteral("multiple_send_widget")),
                         QStringLiteral("timed send skipped")) >= 1);
        w.loop_send->click();
        QVERIFY(!w.timer_send->isActive());
    }

    // The multiple send panel against a device that stops reading: ticks do not pile up
    // passes, and switching Timing Send off ends the pass and its waiting write.
    void multi_timed_send_against_a_stalled_device() {
        dev->set_reading(false);
        MultipleSendWidget w(nullptr);
        auto& rows = w.singles->widgets;
        // Both rows are large, so that the passes fill the pseudo-terminal quickly.
        fill(rows[0], QString(1000, QLatin1Char('a')), true);
        fill(rows[1], QString(1000, QLatin1Char('b')), true);
        w.loop_send_time->setText(QStringLiteral("20"));
        w.loop_send->click();
        QVERIFY(stalled());
        const qsizetype skips = skipped(QStringLiteral("multiple_send_widget"));
        QVERIFY(skips >= 1);
        QTest::qWait(500);
        QCOMPARE(skipped(QStringLiteral("multiple_send_widget")), skips);

        w.loop_send->click();
        // One cancelled write: the pass ends with it and does not go on to its next row.
        QTRY_COMPARE_WITH_TIMEOUT(
            count_of(log->errors(QStringLiteral("multiple_send_widget")), WriteCancelledError().message()), 1,
            long_wait);
        const qint64 counted = com().send_cnt;
        dev->set_reading(true);
        QVERIFY(arrived(counted));
        QTest::qWait(300);
        QCOMPARE(wire().size(), counted);
        QCOMPARE(qint64(com().send_cnt), counted);
    }

    // Row buttons pressed while the device does not read: each press returns at once (the
    // write runs on the pool), and the rows go out in the order pressed once it reads.
    void multi_row_buttons_never_block_and_keep_their_order() {
        dev->set_reading(false);
        // Should the press block the GUI thread, the device reads again after a while, so
        // that the test ends with a failure instead of hanging.
        Unstall unstall(dev.get(), 4);
        MultipleSendWidget w(nullptr);
        auto& rows = w.singles->widgets;
        const QString big(30000, QLatin1Char('a')); // more than the pseudo-terminal holds
        fill(rows[0], big, true);
        fill(rows[1], QStringLiteral("B"), true);
        QElapsedTimer clock;
        clock.start();
        rows[0]->send_btn->click();
        rows[0]->send_btn->click();
        rows[1]->send_btn->click();
        // Read before the device is switched on again, so the time covers the three presses while
        // nothing could be written to the end.
        const qint64 pressing = clock.elapsed();
        QVERIFY2(pressing < 1000, qPrintable(QString::number(pressing)));
        dev->set_reading(true);
        // The same row pressed twice goes out twice: presses are neither merged nor replaced by
        // later ones. 60001 bytes in all.
        const QByteArray expected = big.toLatin1() + big.toLatin1() + "B";
        QVERIFY(arrived(expected.size()));
        QCOMPARE(wire(), expected);
        QCOMPARE(qint64(com().send_cnt), expected.size());
    }

    void multi_interval_box_and_field_go_together() {
        MultipleSendWidget w(nullptr);
        w.send_interval->click();
        QVERIFY(w.send_interval->isChecked());
        QCOMPARE(w.send_interval_ms->text(), QStringLiteral("100"));
        w.send_interval->click();
        // Box and field follow each other both ways: ticking fills in 100, unticking empties the
        // field, and typing a usable number ticks the box.
        QVERIFY(!w.send_interval->isChecked());
        QVERIFY(w.send_interval_ms->text().isEmpty());
        QTest::keyClicks(w.send_interval_ms, QStringLiteral("30"));
        QVERIFY(w.send_interval->isChecked());

        // Emptying the field ends a walk that waits for its interval.
        auto& rows = w.singles->widgets;
        fill(rows[0], QStringLiteral("A"), true);
        fill(rows[2], QStringLiteral("C"), true);
        // An interval long enough to clear the field while the walk is still waiting.
        w.send_interval_ms->setText(QStringLiteral("2000"));
        w.send_btn->click();
        QVERIFY(arrived(1));
        QTRY_VERIFY_WITH_TIMEOUT(w.timer_interval->isActive(), long_wait);
        w.send_interval_ms->clear();
        QVERIFY(!w.timer_interval->isActive());
        QVERIFY(!w.send_interval->isChecked());
        // Row C would go out at once if clearing the interval let the walk continue without pauses
        // instead of ending it.
        QTest::qWait(300);
        QCOMPARE(wire(), QByteArray("A"));
    }

    void multi_unusable_period_never_starts_a_timer_data() {
        QTest::addColumn<bool>("interval_field");
        QTest::addColumn<QString>("typed");
        // The same three bad texts for both fields, since each has its own box and its own timer.
        for (bool interval : {false, true}) {
            const char* which = interval ? "interval" : "period";
            QTest::addRow("%s zero", which) << interval << "0";
            QTest::addRow("%s lone minus", which) << interval << "-";
            QTest::addRow("%s negative", which) << interval << "-5";
        }
    }
    void multi_unusable_period_never_starts_a_timer() {
        QFETCH(bool, interval_field);
        QFETCH(QString, typed);
        MultipleSendWidget w(nullptr);
        fill(w.singles->widgets[0], QStringLiteral("A"), true);
        fill(w.singles->widgets[1], QStringLiteral("B"), true);
        QLineEdit* field = interval_field ? w.send_interval_ms : w.loop_send_time;
        QCheckBox* box = interval_field ? w.send_interval : w.loop_send;
        QTest::keyClicks(field, typed);
        QCOMPARE(field->text(), typed);
        // A usable number would have ticked the interval box by itself (see
        // multi_interval_box_and_field_go_together); an unusable one must not.
        QVERIFY(!box->isChecked());
        box->click();
        QVERIFY(!box->isChecked());
        QCOMPARE(field->text(), typed);
        QVERIFY(!w.timer_send->isActive());
        QVERIFY(!w.timer_interval->isActive());
        if (interval_field) {
            // Without a usable interval Send Selected sends the ticked rows straight away.
            QVERIFY(finish(w.send_btn_handler()));
            QVERIFY(arrived(2));
            // Both ticked rows in a single pass, as with an empty interval field.
            QCOMPARE(wire(), QByteArray("AB"));
            QVERIFY(!w.timer_interval->isActive());
        }
    }
};

// Supplies main(): creates the application object that the widgets need and runs the private slots
// as tests. The moc output is included after it because a class with Q_OBJECT is declared in a
// source file and not in a header.
QTEST_MAIN(TestSendPanels)
#include "test_send_panels.moc"

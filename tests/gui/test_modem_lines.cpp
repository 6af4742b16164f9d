// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Modem lines of the open port: DTR and RTS boxes acting at once or at the next open, opening
// without touching the lines, Break of the length from Settings, and the status lines in the
// status bar. A pseudo-terminal has no modem lines, so a played device stands behind the port's
// modem-line calls (ModemCalls) while the data still flows through the pseudo-terminal; the last
// tests use the pseudo-terminal as it is.
#include "bottom_bar.h"
#include "com.h"
#include "config.h"
#include "program_fixture.h"
#include "setting_widget.h"
#include "side_bar.h"
#include "window_fixture.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

Q_DECLARE_METATYPE(ModemStatus)

namespace {

// A device with modem lines: records every call the port makes on them and answers with the
// status lines the test sets.
class FakeModem : public ModemCalls {
public:
    struct Call {
        char what;    // 'D' DTR, 'R' RTS, 'B' break
        qint64 value; // line state (0/1), or break length in ms
        bool operator==(const Call&) const = default;
    };
    void set_line(ModemLine line, bool on) override {
        std::lock_guard g(m_lock);
        m_calls.push_back({line == ModemLine::Dtr ? 'D' : 'R', on ? 1 : 0});
    }
    void send_break(std::chrono::milliseconds length) override {
        std::lock_guard g(m_lock);
        m_calls.push_back({'B', qint64(length.count())});
    }
    std::optional<ModemStatus> status() override {
        std::lock_guard g(m_lock);
        return m_status;
    }
    void set_status(std::optional<ModemStatus> s) {
        std::lock_guard g(m_lock);
        m_status = s;
    }
    std::vector<Call> calls() {
        std::lock_guard g(m_lock);
        return m_calls;
    }
    void clear() {
        std::lock_guard g(m_lock);
        m_calls.clear();
    }

private:
    std::mutex m_lock;
    std::vector<Call> m_calls;
    std::optional<ModemStatus> m_status = ModemStatus{};
};

using Calls = std::vector<FakeModem::Call>;

QString dump(const Calls& calls) {
    QStringList out;
    for (const FakeModem::Call& c : calls)
        out << QStringLiteral("%1%2").arg(QLatin1Char(c.what)).arg(c.value);
    return out.join(QLatin1Char(' '));
}

} // namespace

class TestModemLines : public QObject, public WindowOnDevice {
    Q_OBJECT
    QTemporaryDir dir;
    FakeModem fake;

    BottomBar* status() { return w->bottom_bar; }
    // Waits until every task of the window has ended, so that a call that should not come had
    // its chance to.
    void settle() { fixture::finish_tasks(5000); }
    QStringList shown_lines() {
        QStringList out;
        for (QLabel* l : {status()->cts, status()->dsr, status()->dcd, status()->ri})
            out << l->text();
        return out;
    }

private Q_SLOTS:
    void initTestCase() { fixture::start_program(dir.path()); }
    void init() {
        make_window();
        fake.clear();
        fake.set_status(ModemStatus{});
        com().modem_calls = &fake;
    }
    void cleanup() {
        drop_window();
        com().modem_calls = nullptr;
        com().dtr = com().rts = com().keep_lines = false;
    }

    // With live_lines on, a box sets its line on the open port at once, both ways; with it off
    // the box waits for the next open, as it always did.
    void box_sets_line_data() {
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("dtr_box"); // else RTS
        QTest::newRow("live DTR") << true << true;
        QTest::newRow("live RTS") << true << false;
        QTest::newRow("at next open DTR") << false << true;
        QTest::newRow("at next open RTS") << false << false;
    }
    void box_sets_line() {
        QFETCH(bool, live);
        QFETCH(bool, dtr_box);
        config::set(config::key::live_lines, live);
        open_port();
        settle();
        fake.clear();
        QCheckBox* box = dtr_box ? bar()->dtr : bar()->rts;
        const char line = dtr_box ? 'D' : 'R';
        box->click();
        if (live) {
            QTRY_COMPARE_WITH_TIMEOUT(fake.calls(), (Calls{{line, 1}}), 10000);
            box->click();
            QTRY_COMPARE_WITH_TIMEOUT(fake.calls(), (Calls{{line, 1}, {line, 0}}), 10000);
            box->click();
            QTRY_COMPARE_WITH_TIMEOUT(fake.calls().size(), size_t(3), 10000);
            settle();
            QVERIFY2(fake.calls().back() == (FakeModem::Call{line, 1}), qPrintable(dump(fake.calls())));
        } else {
            settle();
            QVERIFY2(fake.calls().empty(), qPrintable(dump(fake.calls())));
        }
        // The next open applies the boxes in either case.
        bar()->com_open_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(bar()->com_open_btn->text(), QStringLiteral("Open"), 15000);
        fake.clear();
        open_port();
        const Calls at_open{{'D', dtr_box ? 1 : 0}, {'R', dtr_box ? 0 : 1}};
        QCOMPARE(fake.calls(), at_open);
    }

    // Two quick clicks on a live box end with the line as the box ended, whichever pool thread
    // applies last.
    void quick_clicks_end_as_the_box() {
        config::set(config::key::live_lines, true);
        open_port();
        settle();
        for (int i = 0; i < 9; ++i)
            bar()->dtr->click();
        settle();
        QVERIFY(bar()->dtr->isChecked());
        QVERIFY(!fake.calls().empty());
        QVERIFY2(fake.calls().back() == (FakeModem::Call{'D', 1}), qPrintable(dump(fake.calls())));
    }

    // keep_lines_on_open: the open sets neither line, and the close will not drop DTR (HUPCL
    // cleared on the device); off, the open sets both boxes' states and HUPCL stays.
    void open_keeps_lines_data() {
        QTest::addColumn<bool>("keep");
        QTest::addColumn<bool>("dtr");
        QTest::addColumn<bool>("rts");
        QTest::newRow("keep, boxes on") << true << true << true;
        QTest::newRow("keep, boxes off") << true << false << false;
        QTest::newRow("set, DTR on") << false << true << false;
        QTest::newRow("set, RTS on") << false << false << true;
    }
    void open_keeps_lines() {
        QFETCH(bool, keep);
        QFETCH(bool, dtr);
        QFETCH(bool, rts);
        config::set(config::key::keep_lines_on_open, keep);
        bar()->dtr->setChecked(dtr);
        bar()->rts->setChecked(rts);
        // The termios of a tty belong to the device: another handle on it sets and sees them.
        // HUPCL on before the open, as a fresh serial device has it.
        const int fd = ::open(dev->path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        const auto close_fd = qScopeGuard([fd] { ::close(fd); });
        struct termios2 tio {};
        QCOMPARE(::ioctl(fd, TCGETS2, &tio), 0);
        tio.c_cflag |= HUPCL;
        QCOMPARE(::ioctl(fd, TCSETS2, &tio), 0);
        open_port();
        const Calls expected = keep ? Calls{} : Calls{{'D', dtr ? 1 : 0}, {'R', rts ? 1 : 0}};
        QVERIFY2(fake.calls() == expected, qPrintable(dump(fake.calls())));
        QCOMPARE(::ioctl(fd, TCGETS2, &tio), 0);
        QCOMPARE(bool(tio.c_cflag & HUPCL), !keep);
    }

    // Break holds the line for the length set in Settings; the button works only while the
    // port is open.
    void break_of_chosen_length_data() {
        QTest::addColumn<int>("ms");
        QTest::newRow("default 250 ms") << 250;
        QTest::newRow("1 ms") << 1;
        QTest::newRow("1.5 s") << 1500;
    }
    void break_of_chosen_length() {
        QFETCH(int, ms);
        if (ms != 250) config::set(config::key::break_ms, qint64(ms));
        QCOMPARE(config::get(config::key::break_ms), qint64(ms));
        QVERIFY(!bar()->break_btn->isEnabled());
        open_port();
        QVERIFY(bar()->break_btn->isEnabled());
        fake.clear();
        bar()->break_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(fake.calls(), (Calls{{'B', ms}}), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(bar()->break_btn->isEnabled(), 10000);
        bar()->com_open_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(bar()->com_open_btn->text(), QStringLiteral("Open"), 15000);
        QVERIFY(!bar()->break_btn->isEnabled());
    }

    // The status bar follows the device's status lines while the port is open and shows none
    // once it is closed.
    void status_lines_follow_device_data() {
        QTest::addColumn<ModemStatus>("lines");
        QTest::addColumn<QStringList>("shown");
        const QString on = QStringLiteral(" \u25CF"), off = QStringLiteral(" \u25CB");
        QTest::newRow("all off") << ModemStatus{}
                                 << QStringList{QStringLiteral("CTS") + off, QStringLiteral("DSR") + off,
                                                QStringLiteral("DCD") + off, QStringLiteral("RI") + off};
        QTest::newRow("CTS and DCD") << ModemStatus{true, false, true, false}
                                     << QStringList{QStringLiteral("CTS") + on, QStringLiteral("DSR") + off,
                                                    QStringLiteral("DCD") + on, QStringLiteral("RI") + off};
        QTest::newRow("DSR and RI") << ModemStatus{false, true, false, true}
                                    << QStringList{QStringLiteral("CTS") + off, QStringLiteral("DSR") + on,
                                                   QStringLiteral("DCD") + off, QStringLiteral("RI") + on};
    }
    void status_lines_follow_device() {
        QFETCH(ModemStatus, lines);
        QFETCH(QStringList, shown);
        QVERIFY(status()->modem_lines->isHidden());
        // Start from the opposite of every line, so that each label must change.
        fake.set_status(ModemStatus{!lines.cts, !lines.dsr, !lines.dcd, !lines.ri});
        open_port();
        QTRY_VERIFY_WITH_TIMEOUT(status()->modem_lines->isVisible(), 10000);
        fake.set_status(lines);
        QTRY_COMPARE_WITH_TIMEOUT(shown_lines(), shown, 10000);
        bar()->com_open_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(status()->modem_lines->isHidden(), 10000);
    }

    // The Settings dialog shows the three settings and OK stores them.
    void settings_rows() {
        // Its own dialog, without the window: OK must not restart anything here.
        auto stub = std::make_unique<SettingWidget>(nullptr);
        SettingWidget* dialog = stub.get();
        const auto keep_process = restart::replace_process;
        restart::replace_process = [](const QList<QByteArray>&) { return true; };
        const auto restore = qScopeGuard([keep_process] { restart::replace_process = keep_process; });
        QVERIFY(!dialog->live_lines->isChecked());
        QVERIFY(!dialog->keep_lines->isChecked());
        QCOMPARE(dialog->break_ms->value(), 250);
        QCOMPARE(dialog->layout->itemAtPosition(6, 3)->widget(), dialog->live_lines);
        QCOMPARE(dialog->layout->itemAtPosition(7, 3)->widget(), dialog->keep_lines);
        QCOMPARE(dialog->layout->itemAtPosition(8, 4)->widget(), dialog->break_ms);
        dialog->live_lines->setChecked(true);
        dialog->keep_lines->setChecked(true);
        dialog->break_ms->setValue(40);
        dialog->ok_btn_handler();
        QCOMPARE(config::get(config::key::live_lines), true);
        QCOMPARE(config::get(config::key::keep_lines_on_open), true);
        QCOMPARE(config::get(config::key::break_ms), qint64(40));
    }

    // The pseudo-terminal as it is: no modem lines (ENOTTY). The open works, the status bar
    // shows no lines, and live lines and Break report nothing.
    void device_without_modem_lines() {
        com().modem_calls = nullptr;
        config::set(config::key::live_lines, true);
        QSignalSpy failures(bar(), &SideBar::failure);
        bar()->dtr->setChecked(true);
        open_port();
        QVERIFY(!com().modem_status().has_value());
        status()->modem_update();
        QVERIFY(status()->modem_lines->isHidden());
        bar()->rts->click();
        config::set(config::key::break_ms, qint64(20));
        bar()->break_btn->click();
        settle();
        QTRY_VERIFY_WITH_TIMEOUT(bar()->break_btn->isEnabled(), 10000);
        status()->modem_update();
        QVERIFY(status()->modem_lines->isHidden());
        QCOMPARE(failures.count(), 0);
        QVERIFY2(log->errors().isEmpty(), qPrintable(log->errors().join(QLatin1Char('\n'))));
        // Data still flows.
        com().write("ok");
        QVERIFY(dev->wait_received(2));
    }
};

QTEST_MAIN(TestModemLines)
#include "test_modem_lines.moc"

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Timed sending without a panel: the period a field names, switching on and off, and what a
// tick does when the port is closed or the previous send is still on its way.
#include "timed_send.h"

#include <QSignalSpy>
#include <QTest>

#include <optional>

namespace {

constexpr int long_wait = 10000;

// A TimedSend whose gates the test sets.
struct Fixture {
    bool open = true;
    bool busy = false;
    TimedSend timed{250, [this] { return open; }, [this] { return busy; }};
    QSignalSpy sends{&timed, &TimedSend::send};
    QSignalSpy skips{&timed, &TimedSend::skipped};
    QSignalSpy gone{&timed, &TimedSend::port_gone};
    QSignalSpy stops{&timed, &TimedSend::stopped};
    QSignalSpy ticks{timed.timer(), &QTimer::timeout};

    // Lets `n` more ticks pass.
    bool wait_ticks(qsizetype n) {
        const qsizetype until = ticks.size() + n;
        return QTest::qWaitFor([&] { return ticks.size() >= until; }, long_wait);
    }
};

} // namespace

class TestTimedSend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void period_of_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("ms"); // 0: no period
        QTest::newRow("one") << "1" << 1;
        QTest::newRow("hundred") << "100" << 100;
        QTest::newRow("four digits") << "9999" << 9999;
        QTest::newRow("leading zero") << "050" << 50;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("minus alone") << "-" << 0;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("negative") << "-5" << 0;
        QTest::newRow("letters") << "abc" << 0;
        QTest::newRow("digits then letter") << "12a" << 0;
        QTest::newRow("fraction") << "1.5" << 0;
        QTest::newRow("beyond int") << "2147483648" << 0;
    }
    void period_of() {
        QFETCH(QString, text);
        QFETCH(int, ms);
        const std::optional<int> period = TimedSend::period_of(text);
        QCOMPARE(period.value_or(0), ms);
    }

    void switching_on_and_off_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("shown"); // the field's text once on
        QTest::addColumn<int>("interval");  // 0: does not run
        QTest::newRow("empty field takes the default") << ""
                                                       << "250" << 250;
        QTest::newRow("period typed") << "40"
                                      << "40" << 40;
        QTest::newRow("minus") << "-"
                               << "-" << 0;
        QTest::newRow("zero") << "0"
                              << "0" << 0;
        QTest::newRow("negative") << "-7"
                                  << "-7" << 0;
    }
    void switching_on_and_off() {
        QFETCH(QString, field);
        QFETCH(QString, shown);
        QFETCH(int, interval);
        Fixture f;
        QCOMPARE(f.timed.switch_to(true, field), shown);
        QCOMPARE(f.timed.active(), interval > 0);
        if (interval) QCOMPARE(f.timed.timer()->interval(), interval);
        QCOMPARE(f.stops.size(), 0);

        // Off: the field empties; a running timer stops and says so, an idle one does not.
        QCOMPARE(f.timed.switch_to(false, shown), QString());
        QVERIFY(!f.timed.active());
        QCOMPARE(f.stops.size(), interval > 0 ? 1 : 0);
    }

    void stop_tells_only_when_it_was_on() {
        Fixture f;
        f.timed.stop(false);
        QCOMPARE(f.stops.size(), 0);
        // The box still ticked counts as on, even with no timer running.
        f.timed.stop(true);
        QCOMPARE(f.stops.size(), 1);
        f.timed.switch_to(true, QStringLiteral("100"));
        f.timed.stop(false);
        QVERIFY(!f.timed.active());
        QCOMPARE(f.stops.size(), 2);
    }

    void period_edits() {
        Fixture f;
        // Off: a period is accepted but starts nothing.
        QVERIFY(f.timed.period_edited(QStringLiteral("300"), false));
        QVERIFY(!f.timed.active());
        f.timed.switch_to(true, QStringLiteral("300"));
        QVERIFY(f.timed.period_edited(QStringLiteral("40"), true));
        QVERIFY(f.timed.active());
        QCOMPARE(f.timed.timer()->interval(), 40);
        // A text that names no period is refused; stopping is the caller's.
        for (const char* text : {"", "-", "0"})
            QVERIFY(!f.timed.period_edited(QString::fromLatin1(text), true));
        QCOMPARE(f.timed.timer()->interval(), 40);
    }

    void ticks_send_one_at_a_time() {
        Fixture f;
        f.timed.switch_to(true, QStringLiteral("5"));
        QTRY_COMPARE_WITH_TIMEOUT(f.sends.size(), 1, long_wait);
        QVERIFY(f.timed.tick_pending());
        // The send has not started: the ticks pass, told once.
        QVERIFY(f.wait_ticks(5));
        QCOMPARE(f.sends.size(), 1);
        QCOMPARE(f.skips.size(), 1);

        f.timed.tick_started();
        QTRY_COMPARE_WITH_TIMEOUT(f.sends.size(), 2, long_wait);
        f.timed.tick_started();
        // Busy (a write still on its way): no send, and a new spell of skips, told once again.
        f.busy = true;
        QVERIFY(f.wait_ticks(5));
        QCOMPARE(f.sends.size(), 2);
        QCOMPARE(f.skips.size(), 2);

        f.busy = false;
        QTRY_COMPARE_WITH_TIMEOUT(f.sends.size(), 3, long_wait);
        QCOMPARE(f.gone.size(), 0);
        f.timed.stop(true);
        QVERIFY(!f.timed.active());
    }

    void a_closed_port_sends_nothing() {
        Fixture f;
        f.open = false;
        f.timed.switch_to(true, QStringLiteral("5"));
        QTRY_VERIFY_WITH_TIMEOUT(f.gone.size() >= 1, long_wait);
        QCOMPARE(f.sends.size(), 0);
        QCOMPARE(f.skips.size(), 0);
        // Ending it is the panel's: it stops, and no tick follows.
        f.timed.stop(true);
        QCOMPARE(f.stops.size(), 1);
        QVERIFY(!f.timed.active());
    }
};

QTEST_GUILESS_MAIN(TestTimedSend)
#include "test_timed_send.moc"

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The status bar's rates and line errors, from readings and a clock the test plays: what a
// second of counts gives, and what a driver's error counts give and log.
#include "config.h"
#include "language.h"
#include "log_capture.h"
#include "port_stats.h"

#include <QTest>
#include <cmath>
#include <limits>

// Plays a script of counter readings into PortStats through two callbacks, one for the reading and
// one for the clock in milliseconds, so no port and no real time are involved. Each test changes
// the variables those callbacks capture and then calls tick(), which is when PortStats takes them
// in; the order is always values first, tick second. The rate rows check the figures left after
// the last tick. The error test follows one port through an open, a close and a second open, and
// compares the counts with the captured log.
struct Step {
    qint64 ms;
    qint64 received;
    qint64 sent;
};
Q_DECLARE_METATYPE(QList<Step>)

class TestPortStats : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The log and rate texts are compared literally, so the language is fixed first.
    void initTestCase() {
        config::set(config::key::language, "English");
        language::choose_from_config();
    }

    void rate_text_data() {
        QTest::addColumn<double>("bps");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << 0.0 << "0 B/s";
        // A rate that is not a number shows as idle instead of reaching the user as "nan".
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0 B/s";
        // Plain bytes are rounded to a whole number, and KB starts at 1024, not at 1000.
        QTest::newRow("bytes") << 1023.4 << "1023 B/s";
        QTest::newRow("one KB") << 1024.0 << "1.0 KB/s";
        // 1200 / 1024 is about 1.17, shown with one decimal as 1.2.
        QTest::newRow("1200") << 1200.0 << "1.2 KB/s";
        QTest::newRow("one MB") << 1048576.0 << "1.0 MB/s";
        QTest::newRow("3 GB") << 3.0 * 1024 * 1048576 << "3.0 GB/s";
    }
    void rate_text() {
        QFETCH(double, bps);
        QFETCH(QString, text);
        QCOMPARE(PortStats::rate_text(bps), text);
    }

    // Each tick divides what the counters grew by the time since the last tick.
    void rates_over_the_last_second_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<double>("received");
        QTest::addColumn<double>("sent");
        QTest::newRow("first tick starts the clock") << QList<Step>{{0, 500, 70}} << 0.0 << 0.0;
        // (1300 - 100) / 1 s = 1200 and (510 - 10) / 1 s = 500. The counts present at the first
        // tick are a baseline and not traffic.
        QTest::newRow("a second of both") << QList<Step>{{0, 100, 10}, {1000, 1300, 510}} << 1200.0 << 500.0;
        QTest::newRow("only the last second counts")
            << QList<Step>{{0, 0, 0}, {1000, 9000, 0}, {2000, 9100, 0}} << 100.0 << 0.0;
        // The real interval is used: 3000 bytes in 1.5 s are 2000 a second, not 3000.
        QTest::newRow("a late tick") << QList<Step>{{0, 0, 0}, {1500, 3000, 1500}} << 2000.0 << 1000.0;
        // A fall from 5000 to 100 means the counter started over, so the 100 itself is the growth
        // and the rate never goes negative.
        QTest::newRow("counter set back to 0")
            << QList<Step>{{0, 0, 0}, {1000, 5000, 0}, {2000, 100, 0}} << 100.0 << 0.0;
        // With no time between two ticks there is nothing to divide by, so the rate of the tick
        // before, 1000, stays.
        QTest::newRow("no time passed")
            << QList<Step>{{0, 0, 0}, {1000, 1000, 0}, {1000, 5000, 0}} << 1000.0 << 0.0;
        QTest::newRow("idle") << QList<Step>{{0, 0, 0}, {1000, 4000, 0}, {2000, 4000, 0}} << 0.0 << 0.0;
    }
    void rates_over_the_last_second() {
        QFETCH(QList<Step>, steps);
        QFETCH(double, received);
        QFETCH(double, sent);
        Step now{};
        PortStats stats(
            [&now] {
                // No error counts are given, so these rows exercise the rates alone.
                return PortStats::Reading{now.received, now.sent, std::nullopt, 0, {}};
            },
            [&now] { return now.ms; });
        for (const Step& s : steps) {
            // Both callbacks read now by reference, so it must be replaced before tick().
            now = s;
            stats.tick();
        }
        QCOMPARE(stats.received_per_second(), received);
        QCOMPARE(stats.sent_per_second(), sent);
    }

    // Counts grow within an open and start again at the next; every growth is one log line
    // that names the counts that grew, by how much and in all.
    void line_errors_grow_and_are_logged() {
        LogCapture log;
        PortStats::Reading r;
        qint64 ms = 0;
        PortStats stats([&r] { return r; }, [&ms] { return ms; });
        // Each call moves the clock on by a second. session tells one open of the port from the
        // next, and an empty e stands for a port that reports no counts.
        const auto tick = [&](const std::optional<LineErrors>& e, std::uint64_t session) {
            r.errors = e;
            r.session = session;
            r.device = QStringLiteral("/dev/ttyUSB0");
            ms += 1000;
            stats.tick();
        };
        tick(LineErrors{}, 1);
        QVERIFY(!stats.errors().any());
        tick(LineErrors{.overrun = 2, .framing = 1}, 1);
        QCOMPARE(stats.growth(), (LineErrors{.overrun = 2, .framing = 1}));
        // Overrun stays at 2 and so is missing from the growth, while framing goes from 1 to 4 and
        // grows by 3.
        tick(LineErrors{.overrun = 2, .framing = 4, .parity = 1, .brk = 7}, 1);
        QCOMPARE(stats.growth(), (LineErrors{.framing = 3, .parity = 1, .brk = 7}));
        // Counts that are 0 are left out of the text, here the buffer overrun.
        QCOMPARE(PortStats::errors_text(stats.errors()),
                 QStringLiteral("overrun 2, framing 4, parity 1, break 7"));
        // Closed: the counts of that open stay to be seen.
        tick(std::nullopt, 1);
        QCOMPARE(stats.errors(), (LineErrors{.overrun = 2, .framing = 4, .parity = 1, .brk = 7}));
        // The next open counts from 0 again.
        tick(LineErrors{.buffer_overrun = 1}, 2);
        // The overrun, framing, parity and break counts of session 1 are gone, not added to.
        QCOMPARE(stats.errors(), (LineErrors{.buffer_overrun = 1}));
        QCOMPARE(PortStats::errors_text(stats.errors()), QStringLiteral("buffer overrun 1"));
        const QStringList lines = log.errors(QStringLiteral("port_stats"));
        // Of the five ticks just the second, third and fifth brought growth. The one with all
        // counts at 0 and the one after closing log nothing.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].endsWith(QStringLiteral("line errors on /dev/ttyUSB0: overrun +2 (2 since the port "
                                                  "opened), framing +1 (1 since the port opened)")),
                 qPrintable(lines[0]));
        QVERIFY2(
            lines[1].contains(QStringLiteral("framing +3 (4 since the port opened), parity +1 (1 since the "
                                             "port opened), break +7 (7 since the port opened)")),
            qPrintable(lines[1]));
        QVERIFY2(lines[2].contains(QStringLiteral("buffer overrun +1 (1 since")), qPrintable(lines[2]));
        // Counts captured lines of every kind, so nothing else was logged beside the three errors.
        QCOMPARE(log.lines().size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestPortStats)
#include "test_port_stats.moc"

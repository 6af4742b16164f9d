// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The sender against a real receiver: lrzsz's rx on the far end of a
// pseudo-terminal line, in both block sizes and both check kinds.
#include "test_data.h"
#include "xmodem.h"
#include "xmodem_peer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Runs a sending XMODEM object over a pseudo-terminal against an rx child process and judges the
// result from both ends. The transfer test writes a source file, starts rx in the same temporary
// directory, sends, waits for rx to exit, and only then checks the sender's counters, its messages
// and the file rx left behind. A second test makes rx give up before the first block. Both rely on
// the program path that initTestCase stores.
class TestXmodemRx : public QObject {
    Q_OBJECT

    QString m_rx;

private Q_SLOTS:
    void initTestCase() {
        m_rx = xpeer::find_program({QStringLiteral("rx"), QStringLiteral("lrx")});
        // Skipping here skips the whole class, so the tests can use m_rx without checking it for
        // empty.
        if (m_rx.isEmpty()) QSKIP("lrzsz's rx is not installed");
    }

    void transfer_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("crc");
        QTest::addColumn<int>("size");
        // 28 rows in all. The sizes straddle the 128-byte boundary, and the largest makes 2400
        // short or 300 long blocks, so the one-byte block number wraps in both modes.
        for (const char* mode : {"xmodem", "xmodem1k"})
            for (bool crc : {true, false})
                for (int size : {0, 1, 127, 128, 129, 1000, 300 * 1024})
                    QTest::addRow("%s %s %d", mode, crc ? "crc" : "checksum", size)
                        << QString::fromLatin1(mode) << crc << size;
    }

    void transfer() {
        QFETCH(QString, mode);
        QFETCH(bool, crc);
        QFETCH(int, size);
        const int packet = mode == QLatin1String("xmodem1k") ? 1024 : 128;

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray data = pattern(size, quint32(size) * 31u + (crc ? 7u : 0u));
        QFile src(dir.filePath(QStringLiteral("source.bin")));
        QVERIFY(src.open(QIODevice::WriteOnly));
        QCOMPARE(src.write(data), qint64(size));
        // Flushes the data and lets the same QFile be opened again for reading below.
        src.close();

        xpeer::Pty pty;
        QVERIFY(pty.open());
        QStringList argv{m_rx, QStringLiteral("-X"), QStringLiteral("-b")};
        if (crc) argv << QStringLiteral("-c");
        argv << QStringLiteral("received.bin");
        const QString log = dir.filePath(QStringLiteral("rx.log"));
        // The relative output name lands in the temporary directory because rx runs there.
        // Declared after the directory and the pty, the child is destroyed before them.
        xpeer::Child rx(xpeer::spawn(argv, pty.slave, dir.path(), log));
        QVERIFY(rx.pid > 0);

        xpeer::Line line(pty.master, true);
        XMODEM x(line.getc_fn(), line.putc_fn());
        x.mode = mode;
        QStringList lines;
        // A direct connection appends each message during the emit, so the list is complete when
        // send returns, without an event loop.
        connect(
            &x, &XMODEM::message, this, [&](const QString& m) { lines << m; }, Qt::DirectConnection);
        QVERIFY(src.open(QIODevice::ReadOnly));
        // rx answers the EOT only after a second of waiting for a repeated one.
        const bool ok = x.send(&src, size, 16, 2.0);
        const int status = rx.wait(15000);
        const auto rx_log = [&] {
            QFile f(log);
            f.open(QIODevice::ReadOnly);
            return QString::fromLocal8Bit(f.readAll());
        };

        // Rounds up: 129 bytes in 128-byte packets give 256 / 128 = 2 blocks, and an empty file
        // gives 127 / 128 = 0.
        const int blocks = (size + packet - 1) / packet;
        QCOMPARE(x.block_all.load(), blocks);
        QCOMPARE(x.block_cnt.load(), blocks);
        const QStringList head{QStringLiteral("Begin start sequence, packet_size=%1\n").arg(packet),
                               crc ? QStringLiteral("16-bit CRC requested (CRC).\n")
                                   : QStringLiteral("standard checksum requested (NAK).\n"),
                               QStringLiteral("send: at EOF\n"),
                               QStringLiteral("sending EOT, awaiting ACK\n")};
        // Exact comparison, here and for the rest of the list: one extra message, such as a
        // reported retry, fails the row.
        QCOMPARE(lines.mid(0, 4), head);
        if (ok) {
            QCOMPARE(lines.mid(4), QStringList{QStringLiteral("Transmission successful (ACK received).\n")});
        } else {
            // rx discards its terminal's output on exit; its last ACK may go
            // with it. Every block was acknowledged; the file and rx's own
            // verdict decide.
            QCOMPARE(lines.mid(4), QStringList{QStringLiteral("send error: timeout, aborting.\n")});
        }
        QVERIFY2(status == 0, qPrintable(rx_log()));

        QFile out(dir.filePath(QStringLiteral("received.bin")));
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray got = out.readAll();
        // XMODEM carries no file length, so the last block arrives filled up: 129 bytes in short
        // blocks come out as 256, the last 127 of them 0x1A. Comparing the data first also ensures
        // that the fill length below is not negative.
        QCOMPARE(got.left(size), data);
        QVERIFY(got.size() - size < packet || size == 0);
        QCOMPARE(got.mid(size), QByteArray(got.size() - size, '\x1A'));
        if (size == 0) QVERIFY(got.isEmpty());
    }

    // rx cancels at once when it cannot create its output file.
    void receiver_cancels_at_start() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        xpeer::Pty pty;
        QVERIFY(pty.open());
        xpeer::Child rx(xpeer::spawn({m_rx, QStringLiteral("-X"), QStringLiteral("no-such-dir/received.bin")},
                                     pty.slave, dir.path()));
        QVERIFY(rx.pid > 0);
        xpeer::Line line(pty.master, true);
        XMODEM x(line.getc_fn(), line.putc_fn());
        QStringList lines;
        connect(
            &x, &XMODEM::message, this, [&](const QString& m) { lines << m; }, Qt::DirectConnection);
        // Not empty, so there is a block that could go out if the cancel were missed.
        QByteArray data(1000, 'x');
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        const bool ok = x.send(&buf, data.size(), 16, 2.0, true);
        rx.wait(15000);
        QVERIFY(!ok);
        // The extra parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE(lines,
                 (QStringList{QStringLiteral("Begin start sequence, packet_size=128\n"),
                              QStringLiteral("cancellation at start sequence.\n"),
                              QStringLiteral("Transmission canceled: received 2xCAN at start-sequence\n")}));
        // Neither a block nor a CAN in reply may have been written.
        QCOMPARE(line.bytes_written, 0);
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestXmodemRx)
#include "test_xmodem_rx.moc"

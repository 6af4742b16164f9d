// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// YMODEM batch send: against lrzsz's rb as a real receiver on a pseudo-terminal,
// and against scripted receivers for the framing and every failure path.
#include "errors.h"
#include "test_data.h"
#include "xmodem.h"
#include "xmodem_peer.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

const QByteArray ACKs(1, XMODEM::ACK);
const QByteArray NAKs(1, XMODEM::NAK);
const QByteArray CANs(1, XMODEM::CAN);
const QByteArray EOTs(1, XMODEM::EOT);
const QByteArray Cs(1, XMODEM::CRC);
const QByteArray SILENCE; // the whole wait passes without a byte

// Bitwise CRC-16/XMODEM, apart from the sender's table.
quint16 ref_crc(const QByteArray& data) {
    quint16 crc = 0;
    for (char ch : data) {
        crc ^= quint16(quint8(ch)) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

// One write of the sender, checked and named: "H:<name>:<size>" for block 0 of a
// file, "END" for the empty block 0, "D<seq>/<size>" for a data block, "EOT",
// "CAN"; "BAD" for a block whose frame or CRC is wrong.
QString token(const QByteArray& w) {
    if (w == EOTs) return QStringLiteral("EOT");
    if (w == CANs) return QStringLiteral("CAN");
    if (w.size() != 133 && w.size() != 1029) return QStringLiteral("BAD");
    const int packet = w.size() - 5;
    if (quint8(w[0]) != (packet == 128 ? 0x01 : 0x02) || quint8(w[1]) + quint8(w[2]) != 255)
        return QStringLiteral("BAD");
    const QByteArray d = w.mid(3, packet);
    const quint16 c = ref_crc(d);
    if (quint8(w[3 + packet]) != (c >> 8) || quint8(w[4 + packet]) != (c & 0xFF))
        return QStringLiteral("BAD");
    if (quint8(w[1]) != 0) return QStringLiteral("D%1/%2").arg(quint8(w[1])).arg(packet);
    if (d == QByteArray(packet, '\0')) return QStringLiteral("END");
    const qsizetype nul = d.indexOf('\0');
    const QByteArray size = d.mid(nul + 1, d.indexOf('\0', nul + 1) - nul - 1);
    return QStringLiteral("H:%1:%2").arg(QString::fromUtf8(d.left(nul)), QString::fromLatin1(size));
}

struct Sent {
    QStringList tokens;
    QList<QByteArray> writes;
    QStringList lines;
};

// A receiver that follows the protocol and takes everything: "C" to start, ACK
// and "C" after block 0, ACK after each data block, ACK and "C" after an EOT,
// ACK after the empty block 0.
void ack_everything(XMODEM& x, Sent& s, std::deque<QByteArray>& answers) {
    answers.push_back(Cs);
    x.getc = [&answers](qsizetype, double) {
        if (answers.empty()) return QByteArray();
        const QByteArray c = answers.front();
        answers.pop_front();
        return c;
    };
    x.putc = [&](const QByteArray& w) {
        s.writes << QByteArray(w.constData(), w.size());
        const QString t = token(w);
        s.tokens << t;
        if (t.startsWith(QLatin1String("H:")) || t == QLatin1String("EOT")) {
            answers.push_back(ACKs);
            answers.push_back(Cs);
        } else if (t.startsWith(QLatin1Char('D')) || t == QLatin1String("END")) {
            answers.push_back(ACKs);
        }
    };
}

// The receiver's answers given up front, one per wait of the sender; a silent
// answer lasts as long as the sender's whole wait (slices included).
void scripted(XMODEM& x, Sent& s, std::deque<QByteArray>& answers, double wait) {
    auto silent_for = std::make_shared<double>(0);
    x.getc = [&answers, silent_for, wait](qsizetype, double timeout) {
        if (answers.empty()) return QByteArray();
        const QByteArray c = answers.front();
        if (!c.isEmpty()) {
            answers.pop_front();
            return c;
        }
        *silent_for += timeout;
        if (*silent_for >= wait - 1e-9) {
            answers.pop_front();
            *silent_for = 0;
        }
        return QByteArray();
    };
    x.putc = [&s](const QByteArray& w) {
        s.writes << QByteArray(w.constData(), w.size());
        s.tokens << token(w);
    };
}

QStringList parse_tokens(const QString& text) {
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

const QString BEGIN = QStringLiteral("Begin start sequence, packet_size=1024\n");
const QString CRC_REQ = QStringLiteral("16-bit CRC requested (CRC).\n");
const QString AT_EOF = QStringLiteral("send: at EOF\n");
const QString SENDING_EOT = QStringLiteral("sending EOT, awaiting ACK\n");
const QString END_BATCH = QStringLiteral("sending empty block 0, ending the batch\n");
const QString SUCCESS = QStringLiteral("Transmission successful (ACK received).\n");
const QString SUCCESS_UNACKED =
    QStringLiteral("Transmission successful (no ACK for the end of the batch).\n");
const QString TIMEOUT = QStringLiteral("send error: timeout, aborting.\n");
const QString RECV_CAN = QStringLiteral("received CAN\n");
QString header_line(const QString& name, qint64 size) {
    return QStringLiteral("sending block 0: %1, %2 bytes\n").arg(name).arg(size);
}
QString again(int block) {
    return QStringLiteral("send error: no answer for block %1, sending it again\n").arg(block);
}
const QString EOT_AGAIN = QStringLiteral("send error: no answer for EOT, sending it again\n");
QString rejected(const QString& shown, int block) {
    return QStringLiteral("error! recv %1!\nsend error: expected ACK; got %1 for block %2\n")
        .arg(shown)
        .arg(block);
}

} // namespace

class TestYmodem : public QObject {
    Q_OBJECT
    QString m_rb;

private Q_SLOTS:
    void initTestCase() { m_rb = xpeer::find_program({QStringLiteral("rb"), QStringLiteral("lrb")}); }

    // Files of every shape, sent as one batch to rb: each arrives under its name
    // at its exact size.
    void batch_to_rb_data() {
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("several files")
            << QList<int>{1000, 0, 1, 3072, 1024 + 896, 2048 + 897, 100 * 1024 + 5};
        QTest::newRow("one byte") << QList<int>{1};
        QTest::newRow("an empty file") << QList<int>{0};
    }
    void batch_to_rb() {
        QFETCH(QList<int>, sizes);
        if (m_rb.isEmpty()) QSKIP("lrzsz's rb is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("in")));

        QList<QByteArray> data;
        QStringList names;
        std::vector<std::unique_ptr<QBuffer>> streams;
        QList<XMODEM::BatchFile> files;
        data.reserve(sizes.size()); // the buffers hold on to the arrays
        for (int i = 0; i < sizes.size(); ++i) {
            data << pattern(sizes[i], quint32(i * 17 + sizes[i]));
            names << QStringLiteral("file-%1 of %2.bin").arg(i).arg(sizes[i]);
            streams.push_back(std::make_unique<QBuffer>(&data[i]));
            streams.back()->open(QIODevice::ReadOnly);
            files << XMODEM::BatchFile{names[i], streams.back().get(), sizes[i]};
        }

        xpeer::Pty pty;
        QVERIFY(pty.open());
        const QString log = dir.filePath(QStringLiteral("rb.log"));
        xpeer::Child rb(
            xpeer::spawn({m_rb, QStringLiteral("-b")}, pty.slave, dir.filePath(QStringLiteral("in")), log));
        QVERIFY(rb.pid > 0);
        xpeer::Line line(pty.master, true);
        XMODEM x(line.getc_fn(), line.putc_fn());
        x.mode = QStringLiteral("ymodem");
        QStringList lines;
        connect(
            &x, &XMODEM::message, this, [&](const QString& m) { lines << m; }, Qt::DirectConnection);
        int blocks = 0;
        connect(
            &x, &XMODEM::block, this, [&] { ++blocks; }, Qt::DirectConnection);

        // rb empties its input just after each "C" it sends: on a loaded machine it can throw
        // away the start of the block that answers it, and then waits 10 s before asking again.
        // The sender's wait has to outlast that, as the program's default of 60 s does.
        const bool ok = x.send_batch(files, 16, 15.0);
        const int status = rb.wait(60000);
        const auto rb_log = [&] {
            QFile f(log);
            f.open(QIODevice::ReadOnly);
            return QString::fromLocal8Bit(f.readAll()).right(300) + lines.join(QString());
        };
        QVERIFY2(ok, qPrintable(rb_log()));
        QVERIFY2(status == 0, qPrintable(rb_log()));

        qint64 all = 0;
        for (int s : sizes)
            all += XMODEM::ymodem_blocks(s);
        QCOMPARE(x.block_all.load(), all);
        QCOMPARE(x.block_cnt.load(), all);
        QCOMPARE(blocks, all);
        QCOMPARE(lines.first(), BEGIN);
        // rb discards its pending output as it exits, at times with its last ACK.
        QVERIFY2(lines.last() == SUCCESS || lines.last() == SUCCESS_UNACKED, qPrintable(lines.last()));
        // The only errors allowed: repeats of a block whose start rb discarded (see above).
        for (const QString& l : lines)
            QVERIFY2(!l.contains(QLatin1String("error")) || l.startsWith(QLatin1String("error! recv ")) ||
                         l.startsWith(QLatin1String("send error: expected ACK; got ")),
                     qPrintable(lines.join(QString())));

        QDir in(dir.filePath(QStringLiteral("in")));
        QStringList expected = names;
        expected.sort();
        QCOMPARE(in.entryList(QDir::Files, QDir::Name), expected);
        for (int i = 0; i < sizes.size(); ++i) {
            QFile f(in.filePath(names[i]));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), data[i]);
        }
    }

    // A block lost on the way to rb (the relay drops the first copy of one write): the
    // sender's wait runs out well before rb's own 10 s, the block goes again and the
    // batch arrives whole.
    void lost_write_to_rb_data() {
        QTest::addColumn<QString>("dropped");
        QTest::newRow("a data block") << QStringLiteral("D2/1024");
        QTest::newRow("an EOT") << QStringLiteral("EOT");
    }
    void lost_write_to_rb() {
        QFETCH(QString, dropped);
        if (m_rb.isEmpty()) QSKIP("lrzsz's rb is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("in")));
        const QList<QByteArray> data{pattern(2500, 7), pattern(3000, 8)};
        const QStringList names{QStringLiteral("a.bin"), QStringLiteral("b.bin")};
        QBuffer a(const_cast<QByteArray*>(&data[0])), b(const_cast<QByteArray*>(&data[1]));
        a.open(QIODevice::ReadOnly);
        b.open(QIODevice::ReadOnly);

        xpeer::Pty pty;
        QVERIFY(pty.open());
        const QString log = dir.filePath(QStringLiteral("rb.log"));
        xpeer::Child rb(
            xpeer::spawn({m_rb, QStringLiteral("-b")}, pty.slave, dir.filePath(QStringLiteral("in")), log));
        QVERIFY(rb.pid > 0);
        xpeer::Line line(pty.master, true);
        // The relay: the first write of the chosen kind never reaches rb.
        int drops = 0;
        XMODEM x(line.getc_fn(), [&](const QByteArray& w) {
            if (drops == 0 && token(w) == dropped) {
                ++drops;
                return;
            }
            line.putc(w);
        });
        x.mode = QStringLiteral("ymodem");
        QStringList lines;
        connect(
            &x, &XMODEM::message, this, [&](const QString& m) { lines << m; }, Qt::DirectConnection);

        const bool ok =
            x.send_batch({{names[0], &a, data[0].size()}, {names[1], &b, data[1].size()}}, 16, 3.0);
        const int status = rb.wait(60000);
        const auto rb_log = [&] {
            QFile f(log);
            f.open(QIODevice::ReadOnly);
            return QString::fromLocal8Bit(f.readAll()).right(300) + lines.join(QString());
        };
        QCOMPARE(drops, 1);
        QVERIFY2(ok, qPrintable(rb_log()));
        QVERIFY2(status == 0, qPrintable(rb_log()));
        QVERIFY2(lines.join(QString()).contains(QLatin1String(" sending it again\n")), qPrintable(rb_log()));
        const QDir in(dir.filePath(QStringLiteral("in")));
        QCOMPARE(in.entryList(QDir::Files, QDir::Name), names);
        for (int i = 0; i < 2; ++i) {
            QFile f(in.filePath(names[i]));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), data[i]);
        }
    }

    // rb refuses a file it cannot write (here: a folder of that name is in the way)
    // and cancels: the sender says so and adds no CAN of its own.
    void rb_cancels() {
        if (m_rb.isEmpty()) QSKIP("lrzsz's rb is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("a.bin")));
        xpeer::Pty pty;
        QVERIFY(pty.open());
        xpeer::Child rb(xpeer::spawn({m_rb, QStringLiteral("-b")}, pty.slave, dir.path()));
        QVERIFY(rb.pid > 0);
        xpeer::Line line(pty.master, true);
        XMODEM x(line.getc_fn(), line.putc_fn());
        x.mode = QStringLiteral("ymodem");
        QStringList lines;
        connect(
            &x, &XMODEM::message, this, [&](const QString& m) { lines << m; }, Qt::DirectConnection);
        QByteArray data = pattern(5000, 3);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        const bool ok = x.send_batch({{QStringLiteral("a.bin"), &buf, data.size()}}, 3, 5.0);
        QVERIFY(rb.wait(20000) != 0);
        QVERIFY(!ok);
        QVERIFY2(lines.last().startsWith(QLatin1String("Transmission canceled: received 2xCAN")),
                 qPrintable(lines.join(QString())));
        QCOMPARE(line.bytes_written % 133, 0); // blocks only: no CAN of the sender's
    }

    // The blocks of one batch as a willing receiver sees them: sizes, sequence
    // numbers, block 0 fields, and data that joins up to each file exactly.
    void framing_data() {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QString>("tokens");
        QTest::newRow("empty file") << QList<int>{0} << QStringLiteral("H:f0:0 EOT END");
        QTest::newRow("1 byte: one short block") << QList<int>{1} << QStringLiteral("H:f0:1 D1/128 EOT END");
        QTest::newRow("896: seven short blocks")
            << QList<int>{896}
            << QStringLiteral("H:f0:896 D1/128 D2/128 D3/128 D4/128 D5/128 D6/128 D7/128 EOT END");
        QTest::newRow("897: one long block") << QList<int>{897} << QStringLiteral("H:f0:897 D1/1024 EOT END");
        QTest::newRow("2048: no tail")
            << QList<int>{2048} << QStringLiteral("H:f0:2048 D1/1024 D2/1024 EOT END");
        QTest::newRow("1025 then 0 then 130")
            << QList<int>{1025, 0, 130}
            << QStringLiteral("H:f0:1025 D1/1024 D2/128 EOT H:f1:0 EOT H:f2:130 D1/128 D2/128 EOT END");
        QTest::newRow("no files") << QList<int>{} << QStringLiteral("END");
    }
    void framing() {
        QFETCH(QList<int>, sizes);
        QFETCH(QString, tokens);
        XMODEM x({}, {});
        x.mode = QStringLiteral("ymodem");
        Sent s;
        std::deque<QByteArray> answers;
        ack_everything(x, s, answers);
        connect(
            &x, &XMODEM::message, this, [&](const QString& m) { s.lines << m; }, Qt::DirectConnection);
        QList<QByteArray> data;
        std::vector<std::unique_ptr<QBuffer>> streams;
        QList<XMODEM::BatchFile> files;
        qint64 all = 0;
        data.reserve(sizes.size()); // the buffers hold on to the arrays
        for (int i = 0; i < sizes.size(); ++i) {
            // One byte more in the stream than announced: only the size goes out.
            data << pattern(sizes[i] + 1, quint32(i + 1));
            streams.push_back(std::make_unique<QBuffer>(&data[i]));
            streams.back()->open(QIODevice::ReadOnly);
            files << XMODEM::BatchFile{QStringLiteral("f%1").arg(i), streams.back().get(), sizes[i]};
            all += XMODEM::ymodem_blocks(sizes[i]);
        }

        QVERIFY(x.send_batch(files, 16, 0.2));

        QCOMPARE(s.tokens, parse_tokens(tokens));
        QCOMPARE(x.block_all.load(), all);
        QCOMPARE(x.block_cnt.load(), all);
        // The data fields of each file: its bytes, then only fill bytes.
        int file = -1;
        QByteArray joined;
        const auto check_file = [&] {
            if (file < 0) return;
            QCOMPARE(joined.left(sizes[file]), data[file].left(sizes[file]));
            QCOMPARE(joined.mid(sizes[file]), QByteArray(joined.size() - sizes[file], '\x1A'));
        };
        for (int i = 0; i < s.writes.size(); ++i) {
            if (s.tokens[i].startsWith(QLatin1String("H:")) || s.tokens[i] == QLatin1String("END")) {
                check_file();
                if (QTest::currentTestFailed()) return;
                ++file;
                joined.clear();
            } else if (s.tokens[i].startsWith(QLatin1Char('D'))) {
                joined += s.writes[i].mid(3, s.writes[i].size() - 5);
            }
        }
        QCOMPARE(s.lines.first(), BEGIN);
        QCOMPARE(s.lines.last(), SUCCESS);
    }

    void block_zero_fields() {
        const QByteArray h = XMODEM::ymodem_header(QStringLiteral("data.bin"), 123456);
        QCOMPARE(h.size(), 128);
        QCOMPARE(h.left(16), QByteArray("data.bin\0"
                                        "123456\0",
                                        16));
        QCOMPARE(h.mid(16), QByteArray(112, '\0'));
        QCOMPARE(XMODEM::ymodem_header({}, 0), QByteArray(128, '\0'));
        // A name that leaves no room in 128 bytes takes a 1024-byte block 0.
        const QString longname(130, QLatin1Char('n'));
        const QByteArray l = XMODEM::ymodem_header(longname, 7);
        QCOMPARE(l.size(), 1024);
        QCOMPARE(l.left(133), longname.toUtf8() + QByteArray("\0"
                                                             "7\0",
                                                             3));
        // Names travel as UTF-8.
        QVERIFY(XMODEM::ymodem_header(QStringLiteral("ä.bin"), 1)
                    .startsWith("\xc3\xa4.bin\0"
                                "1"));
    }

    void wrong_mode_or_nameless_file_is_refused() {
        XMODEM x({}, {});
        Sent s;
        std::deque<QByteArray> answers;
        ack_everything(x, s, answers);
        QByteArray data("abc");
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, x.send_batch({{QStringLiteral("a"), &buf, 3}}));
        x.mode = QStringLiteral("ymodem");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, x.send_batch({{QString(), &buf, 3}}));
        QVERIFY(s.writes.isEmpty());
        QVERIFY(x.send_end.load());
    }

    void stream_read_failure_stops_the_receiver() {
        XMODEM x({}, {});
        x.mode = QStringLiteral("ymodem");
        Sent s;
        std::deque<QByteArray> answers;
        ack_everything(x, s, answers);
        QFile closed(QStringLiteral("/nonexistent"));
        QVERIFY_THROWS_EXCEPTION(FileError, x.send_batch({{QStringLiteral("a"), &closed, 300}}, 16, 0.2));
        QCOMPARE(s.tokens, parse_tokens(QStringLiteral("H:a:300 CAN CAN CAN CAN")));
    }

    // Failure paths and a receiver that restarts: one file of 200 bytes (two short
    // blocks), retry 2, a wait of 0.2 s. `answers` holds one entry per wait of the
    // sender: "C", "A" (ACK), "N" (NAK), "X" (CAN), "E" (EOT), "-" (silence).
    void receiver_behaviour_data() {
        QTest::addColumn<QString>("answers");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("writes");
        QTest::addColumn<QStringList>("lines"); // after the begin line

        const QString nak = QStringLiteral("b'\\x15'");
        const QString c = QStringLiteral("b'C'");
        const QString no_start = QStringLiteral("send error: expected NAK, CRC, EOT or CAN; got None\n");
        const QString h = header_line(QStringLiteral("a.bin"), 200);
        const QStringList ok_tail{AT_EOF, SENDING_EOT, SENDING_EOT, END_BATCH, SUCCESS};

        QTest::newRow("the whole exchange, EOT answered NAK then ACK")
            << "C A C A A N A C A" << true << "H:a.bin:200 D1/128 D2/128 EOT EOT END"
            << (QStringList{CRC_REQ, h} + ok_tail);
        QTest::newRow("no answer at all")
            << "- - -" << false << "CAN CAN CAN CAN"
            << QStringList{no_start, no_start, no_start,
                           QStringLiteral("send error: error_count reached 2, aborting.\n")};
        // A block, block 0 or EOT left unanswered goes again, up to retry times.
        QTest::newRow("no answer after block 0")
            << "C - - -" << false << "H:a.bin:200 H:a.bin:200 H:a.bin:200 CAN CAN CAN CAN"
            << QStringList{CRC_REQ, h, again(0), again(0), TIMEOUT};
        QTest::newRow("no answer after a data block")
            << "C A C A - - -" << false << "H:a.bin:200 D1/128 D2/128 D2/128 D2/128 CAN CAN CAN CAN"
            << QStringList{CRC_REQ, h, again(2), again(2), TIMEOUT};
        QTest::newRow("block 0 lost once")
            << "C - A C A A N A C A" << true << "H:a.bin:200 H:a.bin:200 D1/128 D2/128 EOT EOT END"
            << (QStringList{CRC_REQ, h, again(0)} + ok_tail);
        QTest::newRow("a data block lost once")
            << "C A C - A A N A C A" << true << "H:a.bin:200 D1/128 D1/128 D2/128 EOT EOT END"
            << (QStringList{CRC_REQ, h, again(1)} + ok_tail);
        QTest::newRow("a data block lost, then NAKs: one count")
            << "C A C - N N" << false << "H:a.bin:200 D1/128 D1/128 D1/128 CAN CAN CAN CAN"
            << QStringList{CRC_REQ,          h,
                           again(1),         rejected(nak, 1),
                           rejected(nak, 1), QStringLiteral("send error: NAK received 3 times, aborting.\n")};
        QTest::newRow("an EOT lost once")
            << "C A C A A - N A C A" << true << "H:a.bin:200 D1/128 D2/128 EOT EOT EOT END"
            << QStringList{CRC_REQ,     h,           AT_EOF,    SENDING_EOT, EOT_AGAIN,
                           SENDING_EOT, SENDING_EOT, END_BATCH, SUCCESS};
        QTest::newRow("EOT never answered")
            << "C A C A A - - -" << false << "H:a.bin:200 D1/128 D2/128 EOT EOT EOT CAN CAN CAN CAN"
            << QStringList{CRC_REQ,     h,         AT_EOF,      SENDING_EOT, EOT_AGAIN,
                           SENDING_EOT, EOT_AGAIN, SENDING_EOT, TIMEOUT};
        QTest::newRow("NAK storm on a block aborts")
            << "C A C N N N" << false << "H:a.bin:200 D1/128 D1/128 D1/128 CAN CAN CAN CAN"
            << QStringList{CRC_REQ,          h,
                           rejected(nak, 1), rejected(nak, 1),
                           rejected(nak, 1), QStringLiteral("send error: NAK received 3 times, aborting.\n")};
        QTest::newRow("NAKs up to retry pass")
            << "C A C N N A A N A C A" << true << "H:a.bin:200 D1/128 D1/128 D1/128 D2/128 EOT EOT END"
            << (QStringList{CRC_REQ, h, rejected(nak, 1), rejected(nak, 1)} + ok_tail);
        QTest::newRow("EOT never acknowledged")
            << "C A C A A N N N N" << false << "H:a.bin:200 D1/128 D2/128 EOT EOT EOT EOT CAN CAN CAN CAN"
            << QStringList{CRC_REQ,
                           h,
                           AT_EOF,
                           SENDING_EOT,
                           SENDING_EOT,
                           QStringLiteral("send error: expected ACK; got b'\\x15'\n"),
                           SENDING_EOT,
                           QStringLiteral("send error: expected ACK; got b'\\x15'\n"),
                           SENDING_EOT,
                           QStringLiteral("send error: expected ACK; got b'\\x15'\n"),
                           QStringLiteral("EOT was not ACKd, aborting transfer\n")};
        QTest::newRow("CAN CAN at start")
            << "X X" << false << ""
            << QStringList{RECV_CAN, QStringLiteral("cancellation at start sequence.\n"), RECV_CAN,
                           QStringLiteral("Transmission canceled: received 2xCAN at start-sequence\n")};
        QTest::newRow("CAN CAN after block 0")
            << "C X X" << false << "H:a.bin:200"
            << QStringList{CRC_REQ, h, RECV_CAN,
                           QStringLiteral("Transmission canceled: received 2xCAN at block 0\n")};
        QTest::newRow("CAN CAN after a data block")
            << "C A C A X X" << false << "H:a.bin:200 D1/128 D2/128"
            << QStringList{CRC_REQ, h, RECV_CAN,
                           QStringLiteral("Transmission canceled: received 2xCAN at block 2\n")};
        QTest::newRow("CAN CAN after the EOT")
            << "C A C A A X X" << false << "H:a.bin:200 D1/128 D2/128 EOT"
            << QStringList{CRC_REQ,  h,
                           AT_EOF,   SENDING_EOT,
                           RECV_CAN, QStringLiteral("Transmission canceled: received 2xCAN at EOT\n")};
        QTest::newRow("a lone CAN is noise")
            << "C A C X A A A C A" << true << "H:a.bin:200 D1/128 D2/128 EOT END"
            << QStringList{CRC_REQ, h, RECV_CAN, AT_EOF, SENDING_EOT, END_BATCH, SUCCESS};
        QTest::newRow("restart: C again for block 0")
            << "C C A C A A A C A" << true << "H:a.bin:200 H:a.bin:200 D1/128 D2/128 EOT END"
            << QStringList{CRC_REQ, h, rejected(c, 0), AT_EOF, SENDING_EOT, END_BATCH, SUCCESS};
        QTest::newRow("restart mid-transfer: C for a data block, until retry is used up")
            << "C A C A C C C" << false << "H:a.bin:200 D1/128 D2/128 D2/128 D2/128 CAN CAN CAN CAN"
            << QStringList{CRC_REQ,        h,
                           rejected(c, 2), rejected(c, 2),
                           rejected(c, 2), QStringLiteral("send error: NAK received 3 times, aborting.\n")};
        QTest::newRow("restart after EOT: C instead of its ACK")
            << "C A C A A C A" << true << "H:a.bin:200 D1/128 D2/128 EOT END"
            << QStringList{CRC_REQ, h, AT_EOF, SENDING_EOT, END_BATCH, SUCCESS};
        QTest::newRow("silence before the data")
            << "C A - - -" << false << "H:a.bin:200 CAN CAN CAN CAN"
            << QStringList{CRC_REQ,  h,
                           no_start, no_start,
                           no_start, QStringLiteral("send error: error_count reached 2, aborting.\n")};
        QTest::newRow("EOT before the data: the receiver gives up")
            << "C A E" << false << "H:a.bin:200"
            << QStringList{CRC_REQ, h,
                           QStringLiteral("Transmission canceled: received EOT at start-sequence\n")};
        // rb may be gone before its last ACK is out: every file had its EOT acknowledged.
        QTest::newRow("no ACK for the empty block 0")
            << "C A C A A A C -" << true << "H:a.bin:200 D1/128 D2/128 EOT END"
            << QStringList{CRC_REQ, h, AT_EOF, SENDING_EOT, END_BATCH, SUCCESS_UNACKED};
        QTest::newRow("NAK for the empty block 0")
            << "C A C A A A C N A" << true << "H:a.bin:200 D1/128 D2/128 EOT END END"
            << QStringList{CRC_REQ, h, AT_EOF, SENDING_EOT, END_BATCH, rejected(nak, 0), SUCCESS};
    }
    void receiver_behaviour() {
        QFETCH(QString, answers);
        QFETCH(bool, result);
        QFETCH(QString, writes);
        QFETCH(QStringList, lines);

        XMODEM x({}, {});
        x.mode = QStringLiteral("ymodem");
        Sent s;
        std::deque<QByteArray> script;
        for (const QString& a : parse_tokens(answers)) {
            const char ch = a.at(0).toLatin1();
            script.push_back(ch == 'C'   ? Cs
                             : ch == 'A' ? ACKs
                             : ch == 'N' ? NAKs
                             : ch == 'X' ? CANs
                             : ch == 'E' ? EOTs
                                         : SILENCE);
        }
        scripted(x, s, script, 0.2);
        connect(
            &x, &XMODEM::message, this, [&](const QString& m) { s.lines << m; }, Qt::DirectConnection);
        QByteArray data = pattern(200, 9);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);

        QCOMPARE(x.send_batch({{QStringLiteral("a.bin"), &buf, 200}}, 2, 0.2), result);

        QCOMPARE(s.tokens, parse_tokens(writes));
        QCOMPARE(s.lines.join(QString()), (QStringList{BEGIN} + lines).join(QString()));
        QVERIFY(!x.send_end.load()); // its caller switches it back on
    }

    // A cancel in the end-of-file handshake: the receiver discards its input after
    // its answers there (rb as it takes the EOT), so the four CAN go once more a
    // moment later. Anywhere else they go once.
    void cancel_repeats_in_the_end_of_file_handshake_data() {
        QTest::addColumn<bool>("at_eof");
        QTest::newRow("mid-file: once") << false;
        QTest::newRow("waiting for the EOT's answer: again after the discard") << true;
    }
    void cancel_repeats_in_the_end_of_file_handshake() {
        QFETCH(bool, at_eof);
        XMODEM x({}, {});
        x.mode = QStringLiteral("ymodem");
        std::mutex m;
        std::deque<QByteArray> answers{Cs};
        QStringList tokens;
        QList<qint64> at; // when each write came, in ms
        QElapsedTimer clock;
        clock.start();
        x.getc = [&](qsizetype, double) {
            QThread::msleep(1);
            std::lock_guard<std::mutex> lock(m);
            if (answers.empty()) return QByteArray();
            const QByteArray c = answers.front();
            answers.pop_front();
            return c;
        };
        // Takes every block; an EOT gets no answer (the receiver is busy closing its file).
        x.putc = [&](const QByteArray& w) {
            std::lock_guard<std::mutex> lock(m);
            const QString t = token(w);
            tokens << t;
            at << clock.elapsed();
            if (t.startsWith(QLatin1String("H:"))) {
                answers.push_back(ACKs);
                answers.push_back(Cs);
            } else if (t.startsWith(QLatin1Char('D'))) {
                answers.push_back(ACKs);
            }
        };
        QByteArray data = pattern(at_eof ? 300 : 500 * 1024, 5);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        x.begin();
        std::thread sender([&] {
            x.send_batch({{QStringLiteral("f.bin"), &buf, data.size()}}, 16, 5.0);
            x.send_end.store(true);
        });
        const auto written = [&](const QString& t) {
            std::lock_guard<std::mutex> lock(m);
            return tokens.contains(t);
        };
        if (at_eof)
            QTRY_VERIFY_WITH_TIMEOUT(written(QStringLiteral("EOT")), 20000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(x.block_cnt.load() >= 3, 20000);
        x.cancel();
        sender.join();
        std::lock_guard<std::mutex> lock(m);
        const qsizetype first_can = tokens.indexOf(QStringLiteral("CAN"));
        QVERIFY(first_can > 0);
        QCOMPARE(tokens.mid(first_can), QStringList(at_eof ? 8 : 4, QStringLiteral("CAN")));
        if (at_eof) {
            QCOMPARE(tokens.at(first_can - 1), QStringLiteral("EOT"));
            // The second four come after a pause that outlasts the receiver's discard.
            QVERIFY2(at[first_can + 4] - at[first_can + 3] >= XMODEM::cancel_repeat_ms - 20,
                     qPrintable(QString::number(at[first_can + 4] - at[first_can + 3])));
        }
    }

    // The same with rb: the relay holds the file's EOT back until the cancel's
    // CAN come, and delivers them together, as a line would that was still carrying the
    // EOT when Cancel was pressed. rb takes the EOT, asks for the next file and discards
    // its input, CAN included; only the repeated CAN make it give up.
    void cancel_at_the_end_of_file_reaches_rb() {
        if (m_rb.isEmpty()) QSKIP("lrzsz's rb is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        xpeer::Pty pty;
        QVERIFY(pty.open());
        xpeer::Child rb(xpeer::spawn({m_rb, QStringLiteral("-b")}, pty.slave, dir.path()));
        QVERIFY(rb.pid > 0);
        xpeer::Line line(pty.master, true);
        std::mutex m;
        int eots = 0;
        QByteArray held;
        std::atomic<bool> holding{false};
        XMODEM x(line.getc_fn(), [&](const QByteArray& w) {
            std::lock_guard<std::mutex> lock(m);
            if (w == EOTs && ++eots == 1) {
                held = w;
                holding = true;
                return;
            }
            if (!held.isEmpty()) {
                held += w;
                if (held.count(XMODEM::CAN) < 4) return;
                line.putc(std::exchange(held, QByteArray()));
                return;
            }
            line.putc(w);
        });
        x.mode = QStringLiteral("ymodem");
        QByteArray data = pattern(3000, 4);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        x.begin();
        std::thread sender([&] {
            x.send_batch({{QStringLiteral("a.bin"), &buf, data.size()}}, 16, 5.0);
            x.send_end.store(true);
        });
        QTRY_VERIFY_WITH_TIMEOUT(holding.load(), 20000);
        x.cancel();
        sender.join();
        // rb waits 10 s for a block 0 it will never get before it asks again: an exit well
        // before that is the CAN's doing.
        QVERIFY(rb.wait(5000) > 0);
    }

    // cancel() from another thread stops the batch as it stops an XMODEM send:
    // no further block, then four CAN once the caller has switched send_end on.
    void cancel_during_a_batch() {
        XMODEM x({}, {});
        x.mode = QStringLiteral("ymodem");
        Sent s;
        std::deque<QByteArray> answers;
        std::mutex m;
        ack_everything(x, s, answers);
        const auto getc = x.getc;
        const auto putc = x.putc;
        // A slow receiver, so that the cancel comes mid-file.
        x.getc = [&, getc](qsizetype n, double t) {
            QThread::msleep(2);
            std::lock_guard<std::mutex> lock(m);
            return getc(n, t);
        };
        x.putc = [&, putc](const QByteArray& w) {
            std::lock_guard<std::mutex> lock(m);
            putc(w);
        };
        QByteArray data = pattern(2000 * 128, 5);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        bool result = false;
        std::thread sender([&] {
            result = x.send_batch({{QStringLiteral("big.bin"), &buf, data.size()}}, 16, 0.5);
            x.send_end.store(true);
        });
        QTRY_VERIFY_WITH_TIMEOUT(x.block_cnt.load() >= 3, 20000);
        x.cancel();
        sender.join();
        QVERIFY(result);
        std::lock_guard<std::mutex> lock(m);
        QVERIFY(s.tokens.size() >= 5);
        QCOMPARE(s.tokens.mid(s.tokens.size() - 4), parse_tokens(QStringLiteral("CAN CAN CAN CAN")));
        QVERIFY(!s.tokens.contains(QStringLiteral("EOT")));
        QVERIFY(x.block_cnt.load() < x.block_all.load());
    }
};

QTEST_GUILESS_MAIN(TestYmodem)
#include "test_ymodem.moc"

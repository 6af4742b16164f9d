// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Receiving files: lrzsz's sx and sb as real senders on a pseudo-terminal, and a
// scripted sender for the failure paths and for hostile YMODEM headers.
#include "file_receive.h"
#include "language.h"
#include "test_data.h"
#include "xmodem.h"
#include "xmodem_peer.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

namespace {

// One-byte arrays rather than chars, so that scripts and expected answers can be put together with
// + in the order they cross the line.
const QByteArray EOTs(1, XMODEM::EOT);
const QByteArray CANs(1, XMODEM::CAN);
const QByteArray ACKs(1, XMODEM::ACK);
const QByteArray NAKs(1, XMODEM::NAK);
const QByteArray Cs(1, XMODEM::CRC);

// One block as a sender makes it: header, data padded to the block size, check.
QByteArray block(int seq, const QByteArray& data, int size = 128, bool crc = true) {
    // Short data is filled up with 0x1A, the XMODEM padding byte. The check is computed over the
    // padded payload and leaves out the three header bytes, as the receiver will compute it.
    QByteArray payload = data;
    payload.resize(size, '\x1A');
    return XMODEM::_make_send_header(size, seq) + payload +
           XMODEM::_make_send_checksum(crc ? XMODEM::Check::Crc : XMODEM::Check::Checksum, payload);
}

QByteArray bad_crc(QByteArray blk) {
    // XOR with a nonzero value always changes the byte, so the check is sure to be wrong while
    // header and data stay intact.
    blk[blk.size() - 1] = char(blk.at(blk.size() - 1) ^ 0x55);
    return blk;
}

// YMODEM header: name, NUL, size in decimal; an empty name ends the batch.
QByteArray header(const QByteArray& name, qint64 size) {
    QByteArray d = name;
    // For "f.bin" and 300 this gives the name, a NUL, "300" and a space, 10 bytes in all. An empty
    // name adds nothing, which leaves a block of zeros only.
    if (!name.isEmpty()) d += '\0' + QByteArray::number(size) + ' ';
    // A long name needs the larger block: 400 characters with a one-digit size make 403 bytes. The
    // array is filled with zeros here, so block() finds it at full size and adds no 0x1A.
    const int block_size = d.size() <= 128 ? 128 : 1024;
    d.resize(block_size, '\0');
    return block(0, d, block_size);
}

// The sender's side in memory: each write of the receiver lets the next chunk of the
// script through (an empty chunk: the sender stays silent), so the answers are exact
// and a time-out costs no real time.
class ScriptedSender {
public:
    // Replaces the receiver's I/O functions and waits. The lambdas capture this object, so the
    // receiver must not run once the sender is gone; the tests declare the sender after the
    // receiver and call receive() while both exist.
    ScriptedSender(FileReceive& r, const QList<QByteArray>& script) : m_script(script.begin(), script.end()) {
        // Returns at once with up to n bytes, and with an empty array when nothing is pending,
        // which the receiver takes as a time-out. Bytes beyond n stay queued, so a block can be
        // read in several parts.
        r.getc = [this](qsizetype n, double) {
            QMutexLocker lock(&m_mutex);
            const QByteArray out = m_pending.left(n);
            m_pending.remove(0, out.size());
            return out;
        };
        // One call releases one chunk, however many bytes it writes. The first prompt therefore
        // lets the first chunk through, and once the script is used up writes are only recorded
        // and the sender is silent.
        r.putc = [this](const QByteArray& d) {
            QMutexLocker lock(&m_mutex);
            written += d;
            if (!m_script.empty()) {
                m_pending += m_script.front();
                m_script.pop_front();
            }
        };
        r.start_wait = 0.01;
        r.timeout = 0.01;
        r.byte_timeout = 0.01;
        r.wait_slice = 0.01;
        // receive() blocks and no event loop runs, so the connection must be direct for the
        // messages to be recorded as they are emitted, in order.
        QObject::connect(
            &r, &FileReceive::message, &r, [this](const QString& m) { messages << m; }, Qt::DirectConnection);
    }
    QByteArray written;
    QStringList messages;

private:
    // Held by both callbacks while they touch the script, the pending bytes and the record of
    // writes.
    QMutex m_mutex;
    std::deque<QByteArray> m_script;
    QByteArray m_pending;
};

QStringList entries(const QString& dir) {
    // Hidden and system entries are included so that a leftover temporary file shows up even under
    // a dot name. Sorting by name gives a fixed order to compare.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

QByteArray contents(const QString& path) {
    QFile f(path);
    // The marker text keeps an unreadable file from passing as an empty one, which some tests
    // expect.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot open>");
}

QByteArray times(const QByteArray& b, int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += b;
    return out;
}

} // namespace

// The same receive() is driven in two ways. Tests with the lrzsz programs run a child process on a
// pseudo-terminal and check that both ends finish well; the others use ScriptedSender, where every
// answer byte can be compared. Nearly all of them then list the target folder, so that a stray or
// partial file is noticed.
class TestFileReceive : public QObject {
    Q_OBJECT

    QString m_sx;
    // Both paths are looked up once in initTestCase(). An empty one makes the test that needs it
    // skip instead of fail.
    QString m_sb;

private Q_SLOTS:
    void initTestCase() {
        // The tests compare message texts literally, so the language has to be fixed before the
        // first one runs.
        language::choose(QStringLiteral("English"));
        m_sx = xpeer::find_program({QStringLiteral("sx"), QStringLiteral("lsx")});
        m_sb = xpeer::find_program({QStringLiteral("sb"), QStringLiteral("lsb")});
    }

    // The receiver against sx: 128- and 1024-byte blocks, CRC or checksum as asked.
    void from_sx_data() {
        QTest::addColumn<bool>("one_k");
        QTest::addColumn<bool>("checksum");
        QTest::addColumn<int>("size");
        for (bool one_k : {false, true})
            for (bool checksum : {false, true})
                for (int size : {1, 128, 1000, 1024, 70 * 1024 + 3})
                    QTest::addRow("%s %s %d", one_k ? "1k" : "128", checksum ? "checksum" : "crc", size)
                        << one_k << checksum << size;
    }

    void from_sx() {
        if (m_sx.isEmpty()) QSKIP("lrzsz's sx is not installed");
        QFETCH(bool, one_k);
        QFETCH(bool, checksum);
        QFETCH(int, size);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
        const QString out = dir.filePath(QStringLiteral("out"));
        const QByteArray data = pattern(size, quint32(size) + (one_k ? 3u : 0u));
        QFile src(dir.filePath(QStringLiteral("source.bin")));
        QVERIFY(src.open(QIODevice::WriteOnly));
        QCOMPARE(src.write(data), qint64(size));
        // Closed before the child starts, so that sx finds all the data on disk.
        src.close();

        xpeer::Pty pty;
        QVERIFY(pty.open());
        QStringList argv{m_sx};
        if (one_k) argv << QStringLiteral("-k");
        argv << QStringLiteral("source.bin");
        const QString log = dir.filePath(QStringLiteral("sx.log"));
        // The child runs in dir, which is why the bare name source.bin is enough. Its log is added
        // to the failure text below.
        xpeer::Child sx(xpeer::spawn(argv, pty.slave, dir.path(), log));
        QVERIFY(sx.pid > 0);

        xpeer::Line line(pty.master, false);
        FileReceive r(line.getc_fn(), line.putc_fn());
        r.folder = out;
        r.checksum = checksum;
        QStringList lines;
        // Collected directly while receive() blocks, so that a failure can show how far the
        // transfer got.
        connect(
            &r, &FileReceive::message, this, [&](const QString& m) { lines << m; }, Qt::DirectConnection);
        const bool ok = r.receive();
        // Waits for the child before the first check, because a failing check leaves the function
        // at once.
        const int status = sx.wait(30000);
        QVERIFY2(ok, qPrintable(lines.join(QString()) + contents(log)));
        QCOMPARE(status, 0);
        QCOMPARE(r.saved.size(), 1);
        // XMODEM carries no file name, so the receiver has to make one up.
        QVERIFY(QFileInfo(r.saved.first()).fileName().startsWith(QLatin1String("xmodem-")));
        QCOMPARE(entries(out), QStringList{QFileInfo(r.saved.first()).fileName()});
        // XMODEM has no size: the padding of the last block stays.
        const int packet = one_k ? 1024 : 128;
        const QByteArray got = contents(r.saved.first());
        QCOMPARE(got.left(size), data);
        // Less than one block of padding may follow: 1000 bytes in 128-byte blocks fill 8 blocks,
        // 1024 bytes, and leave 24. The comparison above already proved that at least size bytes
        // arrived.
        QVERIFY2(got.size() - size < packet, qPrintable(QString::number(got.size())));
        QCOMPARE(got.mid(size), QByteArray(got.size() - size, '\x1A'));
    }

    // A batch from sb: exact sizes, an empty file, an exact multiple of 1024, and a name
    // already in the folder that is kept while the new file gets "-1".
    void from_sb() {
        if (m_sb.isEmpty()) QSKIP("lrzsz's sb is not installed");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QDir d(dir.path());
        QVERIFY(d.mkdir(QStringLiteral("src")) && d.mkdir(QStringLiteral("out")));
        const QString out = dir.filePath(QStringLiteral("out"));
        // The order counts: the names go to sb in this order and r.saved is compared by position.
        // The first name is the one that collides.
        const QList<QPair<QString, QByteArray>> files{
            {QStringLiteral("text.txt"), pattern(1000, 1)},
            {QStringLiteral("empty.bin"), QByteArray()},
            {QStringLiteral("exact.bin"), pattern(4096, 2)},
            {QStringLiteral("big.bin"), pattern(100 * 1024 + 17, 3)},
        };
        QStringList argv{m_sb};
        for (const auto& [name, data] : files) {
            QFile f(dir.filePath(QStringLiteral("src/") + name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(data), data.size());
            argv << name;
        }
        // Placed in the target folder before the transfer, so that the first file of the batch
        // meets a name already taken.
        QFile old(out + QStringLiteral("/text.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("already here");
        old.close();

        xpeer::Pty pty;
        QVERIFY(pty.open());
        const QString log = dir.filePath(QStringLiteral("sb.log"));
        xpeer::Child sb(xpeer::spawn(argv, pty.slave, dir.filePath(QStringLiteral("src")), log));
        QVERIFY(sb.pid > 0);
        xpeer::Line line(pty.master, false);
        FileReceive r(line.getc_fn(), line.putc_fn());
        r.protocol = FileReceive::Protocol::Ymodem;
        r.folder = out;
        QStringList lines;
        connect(
            &r, &FileReceive::message, this, [&](const QString& m) { lines << m; }, Qt::DirectConnection);
        const bool ok = r.receive();
        const int status = sb.wait(30000);
        QVERIFY2(ok, qPrintable(lines.join(QString()) + contents(log)));
        QCOMPARE(status, 0);
        // The new name must appear in r.saved too, as callers find the file through that list.
        QCOMPARE(r.saved,
                 (QStringList{out + QStringLiteral("/text-1.txt"), out + QStringLiteral("/empty.bin"),
                              out + QStringLiteral("/exact.bin"), out + QStringLiteral("/big.bin")}));
        QCOMPARE(contents(out + QStringLiteral("/text.txt")), QByteArray("already here"));
        QCOMPARE(contents(r.saved[0]), files[0].second);
        for (int i = 1; i < files.size(); ++i)
            QCOMPARE(contents(r.saved[i]), files[i].second);
        // Four received files and the old one; a fifth new entry would be a leftover.
        QCOMPARE(entries(out).size(), 5);
        QVERIFY(lines.contains(QStringLiteral("text.txt already exists; saving as text-1.txt\n")));
    }

    // Failure paths and recoveries against a scripted sender: what the receiver answers,
    // what ends up in the folder (never a partial file, never a temporary one left
    // behind) and the line that says why.
    void scripted_data() {
        // In each row, script holds the chunks released one per write, and answers holds all that
        // the receiver must write. To follow a row, pair the first answer with the first chunk,
        // the second with the second, and so on.
        QTest::addColumn<bool>("ymodem");
        QTest::addColumn<bool>("checksum");
        QTest::addColumn<QList<QByteArray>>("script");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("answers");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("line");
        const QByteArray a = pattern(128, 11), b = pattern(128, 12), k = pattern(1024, 13);
        const QByteArray cans(8, XMODEM::CAN);
        // The C releases the damaged block, NAK the good one, ACK the EOT, and the last ACK ends
        // the transfer.
        QTest::newRow("bad crc then good")
            << false << false << QList<QByteArray>{bad_crc(block(1, a)), block(1, a), EOTs} << true
            << Cs + NAKs + ACKs + ACKs << a << "Block 1 damaged or incomplete; asked again (NAK)\n";
        // The third header byte is the block number's complement, 0xFE for block 1. Setting it to
        // 0x01 breaks the pair while the data and its CRC stay right.
        QTest::newRow("bad complement")
            << false << false << QList<QByteArray>{block(1, a).replace(2, 1, "\x01"), block(1, a), EOTs}
            << true << Cs + NAKs + ACKs + ACKs << a << "Block 1 damaged or incomplete; asked again (NAK)\n";
        // A full block here is 3 + 128 + 2 = 133 bytes. The receiver gets 60 and must drop them,
        // or they would be taken as part of the repeat.
        QTest::newRow("short block") << false << false
                                     << QList<QByteArray>{block(1, a).left(60), block(1, a), EOTs} << true
                                     << Cs + NAKs + ACKs + ACKs << a
                                     << "Block 1 damaged or incomplete; asked again (NAK)\n";
        // The repeat is acknowledged, since a sender that missed the first ACK would otherwise
        // never go on, but the file holds the data once.
        QTest::newRow("duplicate block")
            << false << false << QList<QByteArray>{block(1, a), block(1, a), block(2, b), EOTs} << true
            << Cs + ACKs + ACKs + ACKs + ACKs << a + b << "Block 1 came again; acknowledged and dropped\n";
        // Block 3 is refused and its data not stored; the receiver still expects block 2.
        QTest::newRow("wrong sequence")
            << false << false << QList<QByteArray>{block(1, a), block(3, b), block(2, b), EOTs} << true
            << Cs + ACKs + NAKs + ACKs + ACKs << a + b
            << "Block 3 out of order (expected 2); asked again (NAK)\n";
        // The block size is taken from each header, so it may change within a file: 1024 + 128
        // bytes are saved.
        QTest::newRow("1k and 128 blocks mixed")
            << false << false << QList<QByteArray>{block(1, k, 1024), block(2, a), EOTs} << true
            << Cs + ACKs + ACKs + ACKs << k + a << "Receive complete: 1 file(s) saved\n";
        // The opening prompt is NAK rather than C, which asks the sender for the one-byte
        // checksum.
        QTest::newRow("checksum when told")
            << false << true << QList<QByteArray>{block(1, a, 128, false), EOTs} << true << NAKs + ACKs + ACKs
            << a << "Receive complete: 1 file(s) saved\n";
        // The three empty chunks use up the three C prompts, so the block comes only in answer to
        // the NAK that follows.
        QTest::newRow("checksum after unanswered C")
            << false << false
            << QList<QByteArray>{QByteArray(), QByteArray(), QByteArray(), block(1, a, 128, false), EOTs}
            << true << Cs + Cs + Cs + NAKs + ACKs + ACKs << a
            << "No answer to \"C\": asking for checksum mode (NAK)\n";
        // Two CANs in a row end the transfer. The receiver writes nothing after them, and block 1
        // is discarded although it was acknowledged.
        QTest::newRow("sender CAN mid-transfer")
            << false << false << QList<QByteArray>{block(1, a), CANs + CANs} << false << Cs + ACKs
            << QByteArray() << "Receive failed: the sender canceled the transfer\n";
        // A single CAN followed by a block header is skipped, and the block behind it is read as
        // usual.
        QTest::newRow("one CAN is noise")
            << false << false << QList<QByteArray>{block(1, a), CANs + block(2, b), EOTs} << true
            << Cs + ACKs + ACKs + ACKs << a + b << "Receive complete: 1 file(s) saved\n";
        // retry is 3 in scripted(), hence three NAKs before the receiver gives up and sends its
        // eight CANs.
        QTest::newRow("silence after a block")
            << false << false << QList<QByteArray>{block(1, a)} << false << Cs + ACKs + times(NAKs, 3) + cans
            << QByteArray() << "Receive failed: no answer from the sender after 3 tries\n";
        // Even with no sender the prompts are bounded: three C, one NAK, then the CANs.
        QTest::newRow("silence from the start")
            << false << false << QList<QByteArray>{} << false << Cs + Cs + Cs + NAKs + cans << QByteArray()
            << "Receive failed: no answer from the sender after 3 tries\n";
        // After block 0 the receiver writes ACK and C separately. The empty chunk answers the ACK,
        // so that block 1 waits for the C.
        QTest::newRow("ymodem CAN mid-file")
            << true << false
            << QList<QByteArray>{header("f.bin", 300), QByteArray(), block(1, a), block(2, b), CANs + CANs}
            << false << Cs + ACKs + Cs + ACKs + ACKs << QByteArray()
            << "Receive failed: the sender canceled the transfer\n";
        // Of the 256 bytes received 130 are kept: all of a and 2 of b. The first EOT gets a NAK
        // and only the repeated one an ACK; then a new C asks for the next header, and the empty
        // one ends the batch.
        QTest::newRow("ymodem size cuts the padding")
            << true << false
            << QList<QByteArray>{header("f.bin", 130), QByteArray(), block(1, a), block(2, b), EOTs, EOTs,
                                 QByteArray(),         header({}, 0)}
            << true << Cs + ACKs + Cs + ACKs + ACKs + NAKs + ACKs + Cs + ACKs << a + b.left(2)
            << "/f.bin (130 bytes)\n";
        // The second header takes the place of the usual empty chunk, and block 1 queues up behind
        // it. The repeat is answered with ACK and C again, which use up the two empty chunks.
        QTest::newRow("ymodem header repeated")
            << true << false << QList<QByteArray>{header("f.bin", 3),
                                                  header("f.bin", 3),
                                                  block(1, a),
                                                  QByteArray(),
                                                  QByteArray(),
                                                  EOTs,
                                                  EOTs,
                                                  QByteArray(),
                                                  header({}, 0)}
            << true << Cs + ACKs + Cs + ACKs + Cs + ACKs + NAKs + ACKs + Cs + ACKs << a.left(3)
            << "Block 0 came again; acknowledged and dropped\n";
    }

    void scripted() {
        QFETCH(bool, ymodem);
        QFETCH(bool, checksum);
        QFETCH(QList<QByteArray>, script);
        QFETCH(bool, ok);
        QFETCH(QByteArray, answers);
        QFETCH(QByteArray, file);
        QFETCH(QString, line);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The functions may be null here because ScriptedSender installs its own before receive()
        // is called.
        FileReceive r(nullptr, nullptr);
        ScriptedSender s(r, script);
        r.folder = dir.path();
        r.protocol = ymodem ? FileReceive::Protocol::Ymodem : FileReceive::Protocol::Xmodem;
        r.checksum = checksum;
        // The rows with silence count their prompts by this value; changing it changes their
        // expected answers.
        r.retry = 3;
        QCOMPARE(r.receive(), ok);
        // Compared as hex because control bytes would be unreadable in a failure report.
        QCOMPARE(s.written.toHex(' '), answers.toHex(' '));
        // Searched for in the joined text, so a row may give just the end of a line and leave out
        // the temporary folder's path.
        QVERIFY2(s.messages.join(QString()).contains(line), qPrintable(s.messages.join(QString())));
        if (ok) {
            QCOMPARE(r.saved.size(), 1);
            QCOMPARE(entries(dir.path()), QStringList{QFileInfo(r.saved.first()).fileName()});
            const QByteArray got = contents(r.saved.first());
            // XMODEM keeps the padding of the last block.
            QCOMPARE(got.left(file.size()), file);
            QCOMPARE(got.mid(file.size()), QByteArray(got.size() - file.size(), '\x1A'));
            // YMODEM knows the size, so not even padding may follow the expected data.
            if (ymodem) QCOMPARE(got.size(), file.size());
        } else {
            QVERIFY(r.saved.isEmpty());
            // The blocks acknowledged before the failure must leave nothing behind, under a final
            // name or a temporary one.
            QCOMPARE(entries(dir.path()), QStringList{});
        }
    }

    // A YMODEM file that ends (EOT) before the size its block 0 announced: what came is
    // saved, but the line says how much of it, and the batch's last line counts such files.
    void short_file_is_reported_data() {
        QTest::addColumn<QList<QByteArray>>("script");
        QTest::addColumn<QList<QByteArray>>("files"); // what each saved file holds
        QTest::addColumn<QStringList>("saved_lines");
        QTest::addColumn<QString>("last_line");
        // False as soon as one file of the batch is incomplete, even though everything that came
        // is kept and listed in r.saved.
        QTest::addColumn<bool>("ok");
        const QByteArray a = pattern(128, 21), b = pattern(128, 22);
        QTest::newRow("one file, one block of three")
            << QList<QByteArray>{header("f.bin", 300), QByteArray(), block(1, a), EOTs, EOTs,
                                 QByteArray(),         header({}, 0)}
            << QList<QByteArray>{a}
            << QStringList{QStringLiteral(
                   "f.bin, incomplete: 128 of 300 bytes (the sender ended the file early)\n")}
            << QStringLiteral("Receive ended: 1 file(s) saved, 1 of them incomplete\n") << false;
        // EOT comes straight after the header, so an empty file is saved and reported as 0 of 5
        // bytes.
        QTest::newRow("no data at all")
            << QList<QByteArray>{header("f.bin", 5), QByteArray(), EOTs, EOTs, QByteArray(), header({}, 0)}
            << QList<QByteArray>{QByteArray()}
            << QStringList{QStringLiteral(
                   "f.bin, incomplete: 0 of 5 bytes (the sender ended the file early)\n")}
            << QStringLiteral("Receive ended: 1 file(s) saved, 1 of them incomplete\n") << false;
        // One short file does not affect the others: f.bin is reported as whole, and the last line
        // counts 1 incomplete out of 2.
        QTest::newRow("the second of two short")
            << QList<QByteArray>{header("f.bin", 3),   QByteArray(), block(1, a), EOTs, EOTs, QByteArray(),
                                 header("g.bin", 200), QByteArray(), block(1, b), EOTs, EOTs, QByteArray(),
                                 header({}, 0)}
            << QList<QByteArray>{a.left(3), b}
            << QStringList{QStringLiteral("f.bin (3 bytes)\n"),
                           QStringLiteral(
                               "g.bin, incomplete: 128 of 200 bytes (the sender ended the file early)\n")}
            << QStringLiteral("Receive ended: 2 file(s) saved, 1 of them incomplete\n") << false;
        // The counterpart at the boundary: exactly 128 of 128 bytes is complete, and receive()
        // returns true.
        QTest::newRow("whole: no such line")
            << QList<QByteArray>{header("f.bin", 128), QByteArray(), block(1, a), EOTs, EOTs,
                                 QByteArray(),         header({}, 0)}
            << QList<QByteArray>{a} << QStringList{QStringLiteral("f.bin (128 bytes)\n")}
            << QStringLiteral("Receive complete: 1 file(s) saved\n") << true;
    }
    void short_file_is_reported() {
        QFETCH(QList<QByteArray>, script);
        QFETCH(QList<QByteArray>, files);
        QFETCH(QStringList, saved_lines);
        QFETCH(QString, last_line);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FileReceive r(nullptr, nullptr);
        ScriptedSender s(r, script);
        r.folder = dir.path();
        r.protocol = FileReceive::Protocol::Ymodem;
        QCOMPARE(r.receive(), ok);
        QCOMPARE(r.saved.size(), files.size());
        QStringList saved;
        // Other messages come in between, so only the lines about saved files are picked out, to
        // be matched with r.saved by position.
        for (const QString& m : s.messages)
            if (m.startsWith(QLatin1String("Saved "))) saved << m;
        QCOMPARE(saved.size(), files.size());
        for (int i = 0; i < files.size(); ++i) {
            QCOMPARE(contents(r.saved[i]), files[i]);
            QCOMPARE(saved[i],
                     QStringLiteral("Saved %1/").arg(QDir(dir.path()).absolutePath()) + saved_lines[i]);
        }
        QCOMPARE(s.messages.last(), last_line);
    }

    // A cancel from the user during a transfer: the sender is told with CAN, the partial
    // file goes and the line says so.
    void user_cancel() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FileReceive r(nullptr, nullptr);
        ScriptedSender s(r, {block(1, pattern(128, 1)), block(2, pattern(128, 2)), EOTs});
        r.folder = dir.path();
        // The direct connection makes cancel() run inside receive(), as soon as the first block is
        // reported. A queued one would not be delivered while receive() blocks.
        connect(
            &r, &FileReceive::block, this, [&] { r.cancel(); }, Qt::DirectConnection);
        QVERIFY(!r.receive());
        // C brings block 1 and the ACK releases block 2, but the receiver answers with eight CANs
        // instead of a second ACK.
        QCOMPARE(s.written.toHex(' '), (Cs + ACKs + QByteArray(8, XMODEM::CAN)).toHex(' '));
        QVERIFY(s.messages.contains(QStringLiteral("Receive canceled\n")));
        QVERIFY(s.messages.last().startsWith(QLatin1String("The partial file was removed")));
        QCOMPARE(entries(dir.path()), QStringList{});
    }

    // Names in a YMODEM header come from outside: only the last component is taken, and
    // what cannot be a name in the folder is replaced, with a line that says so.
    void hostile_names_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("saved"); // empty: a generated ymodem-<time>.bin
        QTest::newRow("parent") << QByteArray("../evil") << QStringLiteral("evil");
        QTest::newRow("absolute") << QByteArray("/etc/x") << QStringLiteral("x");
        QTest::newRow("sub folder") << QByteArray("a/b") << QStringLiteral("b");
        // The backslash separates folders on every platform here, so the result does not depend on
        // where the test runs.
        QTest::newRow("backslash") << QByteArray("..\\..\\win.ini") << QStringLiteral("win.ini");
        // Nothing usable is left of this name, nor of the next two: the last component is "..",
        // "." or empty. A generated name takes its place.
        QTest::newRow("dot dot") << QByteArray("..") << QString();
        QTest::newRow("dot") << QByteArray("dir/.") << QString();
        QTest::newRow("trailing slash") << QByteArray("dir/") << QString();
        // ESC and CR each become an underscore, while the printable "[2J" between them stays.
        QTest::newRow("control characters") << QByteArray("a\x1b[2Jb\r") << QStringLiteral("a_[2Jb_");
        QTest::newRow("reserved on windows") << QByteArray("c:x?.txt") << QStringLiteral("c_x_.txt");
        // Cut from 400 to 200 characters. The name is also too long for a 128-byte header, so
        // block 0 comes as 1024 bytes.
        QTest::newRow("long") << QByteArray(400, 'n') << QString(200, QLatin1Char('n'));
        // The device name is recognized in any letter case and in spite of the extension; the
        // underscore in front makes it an ordinary name.
        QTest::newRow("windows device") << QByteArray("Con.txt") << QStringLiteral("_Con.txt");
        // Shows that the limit counts UTF-8 bytes: 60 characters are 240 bytes and are cut to 50,
        // which are 200. Counted in QString units the name would be only 120 long and stay whole.
        QTest::newRow("long, 4-byte characters")
            << QByteArray("\xF0\x9F\x98\x80").repeated(60)
            << QString::fromUtf8(QByteArray("\xF0\x9F\x98\x80").repeated(50));
    }

    void hostile_names() {
        QFETCH(QByteArray, sent);
        QFETCH(QString, saved);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The target lies one level down, so that a file written through "../" would land in dir,
        // where the listing below would show it.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
        const QString out = dir.filePath(QStringLiteral("out"));
        FileReceive r(nullptr, nullptr);
        const QByteArray data = pattern(5, 9);
        ScriptedSender s(
            r, {header(sent, 5), QByteArray(), block(1, data), EOTs, EOTs, QByteArray(), header({}, 0)});
        r.folder = out;
        r.protocol = FileReceive::Protocol::Ymodem;
        QVERIFY2(r.receive(), qPrintable(s.messages.join(QString())));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("out")});
        QCOMPARE(r.saved.size(), 1);
        const QString name = QFileInfo(r.saved.first()).fileName();
        if (saved.isEmpty())
            QVERIFY2(name.startsWith(QLatin1String("ymodem-")) && name.endsWith(QLatin1String(".bin")),
                     qPrintable(name));
        else
            QCOMPARE(name, saved);
        // The name on disk must be the one reported in r.saved, and the only one there.
        QCOMPARE(entries(out), QStringList{name});
        QCOMPARE(contents(r.saved.first()), data);
        QVERIFY2(s.messages.join(QString()).contains(QStringLiteral("saving it as %1\n").arg(name)),
                 qPrintable(s.messages.join(QString())));
    }

    // A folder that is not there is refused before a byte goes to the sender.
    void missing_folder() {
        QTemporaryDir dir;
        FileReceive r(nullptr, nullptr);
        // The script is empty, but every write is still recorded, so even a single prompt would be
        // noticed.
        ScriptedSender s(r, {});
        r.folder = dir.filePath(QStringLiteral("gone"));
        QVERIFY(!r.receive());
        QVERIFY(s.written.isEmpty());
        // The message gives the folder as it was set, so that the user can see which path is
        // wrong.
        QCOMPARE(s.messages.last(),
                 QStringLiteral("Receive failed: the folder \"%1\" does not exist\n").arg(r.folder));
    }
};

QTEST_GUILESS_MAIN(TestFileReceive)
#include "test_file_receive.moc"

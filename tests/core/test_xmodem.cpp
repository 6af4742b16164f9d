// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// XMODEM sender against a scripted receiver: the receiver's answers are a
// list given up front, and every write of the sender is kept for inspection.
#include "com.h"
#include "errors.h"
#include "pty_device.h"
#include "xmodem.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QMap>
#include <QMutex>
#include <QTest>

#include <chrono>
#include <deque>
#include <stdexcept>
#include <thread>

namespace {

const QByteArray ACKs(1, '\x06');
const QByteArray NAKs(1, '\x15');
const QByteArray CANs(1, '\x18');
const QByteArray EOTs(1, '\x04');
const QByteArray Cs(1, 'C');
const QByteArray SILENCE;            // the wait ends without a byte
using Reads = QMap<int, QByteArray>; // read number -> the byte that read gives

// Bitwise CRC-16/XMODEM, kept apart from the sender's table-driven one so a
// wrong table cannot hide behind itself.
quint16 ref_crc(const QByteArray& data) {
    quint16 crc = 0;
    for (char ch : data) {
        crc ^= quint16(quint8(ch)) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

QByteArray pattern(qsizetype n) {
    QByteArray b(n, Qt::Uninitialized);
    // Not a multiple of 256 so that the same byte does not recur in every block.
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char((i * 7 + i / 251) & 0xFF);
    return b;
}

QByteArray times(const QByteArray& b, int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += b;
    return out;
}

struct Step {
    QByteArray bytes; // empty: no byte within the time-out
    int delay_ms = 0; // how long the receiver takes to answer
};

// The receiver's side of one transfer. A step of the script answers one wait of
// the sender: the sender reads in slices, and a silent step lasts until the
// slices it has seen add up to `wait` seconds (the time-out given to send()).
class ScriptedReceiver {
public:
    explicit ScriptedReceiver(XMODEM& x) : m_x(x) {
        x.getc = [this](qsizetype size, double timeout) { return getc(size, timeout); };
        x.putc = [this](const QByteArray& data) { putc(data); };
        QObject::connect(
            &x, &XMODEM::message, &x,
            [this](const QString& m) {
                QMutexLocker lock(&m_mutex);
                messages << m;
            },
            Qt::DirectConnection);
        QObject::connect(
            &x, &XMODEM::block, &x,
            [this] {
                QMutexLocker lock(&m_mutex);
                ++blocks;
                block_cnt_seen << m_x.block_cnt.load();
            },
            Qt::DirectConnection);
    }

    // Each byte of `bytes` is one answer.
    void answer(const QByteArray& bytes, int delay_ms = 0) {
        for (char c : bytes)
            script.push_back({QByteArray(1, c), delay_ms});
    }
    void silence(int n = 1) {
        for (int i = 0; i < n; ++i)
            script.push_back({SILENCE, 0});
    }

    QByteArray getc(qsizetype size, double timeout) {
        if (getc_throws) throw SerialError(QStringLiteral("device gone"));
        Step s;
        bool have = false;
        {
            QMutexLocker lock(&m_mutex);
            ++getc_calls;
            timeouts << timeout;
            sizes << size;
            if (!script.empty()) {
                s = script.front();
                have = true;
                silent_for = s.bytes.isEmpty() ? silent_for + timeout : 0;
                if (!s.bytes.isEmpty() || silent_for >= wait - 1e-9) {
                    script.pop_front();
                    silent_for = 0;
                }
            }
        }
        if (!have) s = fallback;
        if (s.bytes.isEmpty()) {
            if (real_time) {
                // Ends early once the test gives up, so that a sender that does not
                // stop as it should cannot hold the test for its whole time-out.
                QElapsedTimer t;
                t.start();
                while (!abandon && t.elapsed() < qint64(timeout * 1000))
                    QThread::msleep(2);
            }
            return {};
        }
        if (s.delay_ms) QThread::msleep(ulong(s.delay_ms));
        return s.bytes;
    }

    void putc(const QByteArray& data) {
        QMutexLocker lock(&m_mutex);
        if (putc_throws_at >= 0 && writes.size() == putc_throws_at) throw PortNotOpenError();
        writes << QByteArray(data.constData(), data.size()); // a deep copy: the sender may reuse its buffer
        send_end_at_write << m_x.send_end.load();
        if (getc_throws_after_writes >= 0 && writes.size() >= getc_throws_after_writes) getc_throws = true;
    }

    QStringList messages_copy() {
        QMutexLocker lock(&m_mutex);
        return messages;
    }

    std::deque<Step> script;
    Step fallback{SILENCE, 0}; // once the script is used up
    bool real_time = false;    // a silent answer really waits its time-out
    double wait = 0.2;         // how long a silent step of the script lasts
    std::atomic<bool> abandon{false};
    int putc_throws_at = -1; // index of the write that fails
    int getc_throws_after_writes = -1;
    std::atomic<bool> getc_throws{false};

    QList<QByteArray> writes;
    QList<bool> send_end_at_write;
    QStringList messages;
    QList<double> timeouts;
    QList<qsizetype> sizes;
    QList<qint64> block_cnt_seen;
    int getc_calls = 0;
    int blocks = 0;

private:
    XMODEM& m_x;
    QMutex m_mutex;
    double silent_for = 0;
};

XMODEM* make_sender(const QString& mode = QStringLiteral("xmodem")) {
    auto* x = new XMODEM({}, {});
    x->mode = mode;
    return x;
}

// Splits the written bytes into blocks and checks each one's frame; gives the
// data fields in order. Anything after the blocks is returned in `rest`.
QList<QByteArray> parse_blocks(const QList<QByteArray>& writes, int packet_size, bool crc, QList<int>* seqs,
                               QList<QByteArray>* rest) {
    QList<QByteArray> data;
    const int len = 3 + packet_size + (crc ? 2 : 1);
    int i = 0;
    for (; i < writes.size(); ++i) {
        const QByteArray& w = writes[i];
        if (w.size() != len) break;
        if (quint8(w[0]) != (packet_size == 128 ? 0x01 : 0x02)) {
            qWarning("block %d: bad start byte %02x", i, quint8(w[0]));
            return {};
        }
        if (quint8(w[1]) + quint8(w[2]) != 255) {
            qWarning("block %d: sequence %d with complement %d", i, quint8(w[1]), quint8(w[2]));
            return {};
        }
        const QByteArray d = w.mid(3, packet_size);
        if (crc) {
            const quint16 c = ref_crc(d);
            if (quint8(w[len - 2]) != (c >> 8) || quint8(w[len - 1]) != (c & 0xFF)) {
                qWarning("block %d: bad CRC", i);
                return {};
            }
        } else {
            quint8 sum = 0;
            for (char ch : d)
                sum = quint8(sum + quint8(ch));
            if (quint8(w[len - 1]) != sum) {
                qWarning("block %d: bad checksum", i);
                return {};
            }
        }
        if (seqs) *seqs << quint8(w[1]);
        data << d;
    }
    if (rest) *rest = writes.mid(i);
    return data;
}

const QString BEGIN128 = QStringLiteral("Begin start sequence, packet_size=128\n");
const QString BEGIN1K = QStringLiteral("Begin start sequence, packet_size=1024\n");
const QString CRC_REQ = QStringLiteral("16-bit CRC requested (CRC).\n");
const QString NAK_REQ = QStringLiteral("standard checksum requested (NAK).\n");
const QString AT_EOF = QStringLiteral("send: at EOF\n");
const QString SENDING_EOT = QStringLiteral("sending EOT, awaiting ACK\n");
const QString SUCCESS = QStringLiteral("Transmission successful (ACK received).\n");
const QString TIMEOUT = QStringLiteral("send error: timeout, aborting.\n");
const QString NO_START = QStringLiteral("send error: expected NAK, CRC, EOT or CAN; got None\n");
const QString RECV_CAN = QStringLiteral("received CAN\n");
const QString CAN_AT_START = QStringLiteral("cancellation at start sequence.\n");

QStringList repeat(const QStringList& lines, int n) {
    QStringList out;
    for (int i = 0; i < n; ++i)
        out += lines;
    return out;
}

// Delivers at most `chunk` bytes per read, as a pipe or socket may.
class TrickleDevice : public QIODevice {
public:
    TrickleDevice(QByteArray data, qint64 chunk) : m_data(std::move(data)), m_chunk(chunk) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool fail = false;

protected:
    qint64 readData(char* data, qint64 maxlen) override {
        if (fail) return -1;
        const qint64 n = qMin(qMin(maxlen, m_chunk), qint64(m_data.size()) - m_pos);
        memcpy(data, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_chunk;
    qint64 m_pos = 0;
};

} // namespace

class TestXmodem : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fresh_instance_defaults() {
        XMODEM x({}, {});
        QCOMPARE(x.mode, QStringLiteral("xmodem"));
        QCOMPARE(quint8(x.pad), quint8(0x1A));
        QVERIFY(x.send_end.load());
        QVERIFY(!x.breakoff.load());
        QCOMPARE(x.block_cnt.load(), 0);
        QCOMPARE(x.block_all.load(), 1);
    }

    void checksums_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("sum");
        QTest::newRow("wraps modulo 256") << QByteArray::fromHex("0102ff") << 0 << 0x02;
        QTest::newRow("empty gives the start") << QByteArray() << 0x7f << 0x7f;
        QTest::newRow("start value carried") << QByteArray::fromHex("80") << 0x80 << 0x00;
        QTest::newRow("high bytes unsigned") << QByteArray::fromHex("fefe") << 0 << 0xfc;
    }
    void checksums() {
        QFETCH(QByteArray, data);
        QFETCH(int, start);
        QFETCH(int, sum);
        QCOMPARE(int(XMODEM::calc_checksum(data, quint8(start))), sum);
    }

    void crc_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("crc");
        QTest::newRow("check value") << QByteArray("123456789") << 0x31C3;
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("high bytes") << QByteArray::fromHex("ff00ff80")
                                    << int(ref_crc(QByteArray::fromHex("ff00ff80")));
        QTest::newRow("a whole block") << pattern(1024) << int(ref_crc(pattern(1024)));
    }
    void crc() {
        QFETCH(QByteArray, data);
        QFETCH(int, crc);
        QCOMPARE(int(XMODEM::calc_crc(data)), crc);
    }

    void crc_start_value_chains() {
        const QByteArray a("12345"), b("6789");
        QCOMPARE(XMODEM::calc_crc(b, XMODEM::calc_crc(a)), quint16(0x31C3));
    }

    void crctable_entries() {
        QCOMPARE(XMODEM::crctable[0], quint16(0x0000));
        QCOMPARE(XMODEM::crctable[1], quint16(0x1021));
        QCOMPARE(XMODEM::crctable[128], quint16(0x9188));
        QCOMPARE(XMODEM::crctable[255], quint16(0x1EF0));
    }

    void send_header_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("seq");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("first 128") << 128 << 1 << QByteArray::fromHex("0101fe");
        QTest::newRow("first 1024") << 1024 << 1 << QByteArray::fromHex("0201fe");
        QTest::newRow("seq 255") << 128 << 255 << QByteArray::fromHex("01ff00");
        QTest::newRow("seq 0 after wrap") << 1024 << 0 << QByteArray::fromHex("0200ff");
    }
    void send_header() {
        QFETCH(int, size);
        QFETCH(int, seq);
        QFETCH(QByteArray, header);
        QCOMPARE(XMODEM::_make_send_header(size, seq), header);
    }

    void send_header_rejects_other_sizes_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("0") << 0;
        QTest::newRow("129") << 129;
        QTest::newRow("512") << 512;
        QTest::newRow("2048") << 2048;
    }
    void send_header_rejects_other_sizes() {
        QFETCH(int, size);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, XMODEM::_make_send_header(size, 1));
    }

    void send_checksum_bytes() {
        QCOMPARE(XMODEM::_make_send_checksum(XMODEM::Check::Crc, "123456789"), QByteArray::fromHex("31c3"));
        QCOMPARE(XMODEM::_make_send_checksum(XMODEM::Check::Checksum, QByteArray::fromHex("0102ff")),
                 QByteArray::fromHex("02"));
    }

    // The worked example: 300 bytes, 128-byte blocks, CRC.
    void example_300_bytes_crc() {
        std::unique_ptr<XMODEM> x(make_sender());
        ScriptedReceiver r(*x);
        r.answer(Cs + ACKs + ACKs + ACKs + ACKs);
        QByteArray data = pattern(300);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);

        QVERIFY(x->send(&buf, data.size(), 16, 0.2));

        QCOMPARE(r.messages, (QStringList{BEGIN128, CRC_REQ, AT_EOF, SENDING_EOT, SUCCESS}));
        QCOMPARE(r.writes.size(), 4);
        for (int i = 0; i < 3; ++i) {
            const QByteArray& w = r.writes[i];
            QCOMPARE(w.size(), 133);
            QCOMPARE(quint8(w[0]), quint8(0x01));
            QCOMPARE(quint8(w[1]), quint8(i + 1));
            QCOMPARE(quint8(w[2]), quint8(254 - i));
            const quint16 c = ref_crc(w.mid(3, 128));
            QCOMPARE(quint8(w[131]), quint8(c >> 8));
            QCOMPARE(quint8(w[132]), quint8(c & 0xFF));
        }
        QCOMPARE(r.writes[0].mid(3, 128), data.left(128));
        QCOMPARE(r.writes[1].mid(3, 128), data.mid(128, 128));
        QCOMPARE(r.writes[2].mid(3, 44), data.mid(256));
        QCOMPARE(r.writes[2].mid(47, 84), QByteArray(84, '\x1A'));
        QCOMPARE(r.writes[3], EOTs);
        QCOMPARE(x->block_all.load(), 3);
        QCOMPARE(x->block_cnt.load(), 3);
        QCOMPARE(r.blocks, 3);
        // block() comes after the count has moved, so a handler reading it sees 1/3, 2/3, 3/3.
        QCOMPARE(r.block_cnt_seen, (QList<qint64>{1, 2, 3}));
        // Every wait is for one byte; an answer that is there at once ends it in
        // its first slice, a tenth of a second of the caller's 0.2.
        QCOMPARE(r.sizes, QList<qsizetype>(5, 1));
        QCOMPARE(r.timeouts, QList<double>(5, 0.1));
    }

    // The other worked example: 1024-byte blocks with a 1-byte checksum.
    void example_1000_bytes_1k_nak() {
        std::unique_ptr<XMODEM> x(make_sender(QStringLiteral("xmodem1k")));
        ScriptedReceiver r(*x);
        r.answer(NAKs + ACKs + ACKs);
        QByteArray data = pattern(1000);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);

        QVERIFY(x->send(&buf, data.size(), 16, 0.2));

        QCOMPARE(r.messages, (QStringList{BEGIN1K, NAK_REQ, AT_EOF, SENDING_EOT, SUCCESS}));
        QCOMPARE(r.writes.size(), 2);
        const QByteArray& w = r.writes[0];
        QCOMPARE(w.size(), 1028);
        QCOMPARE(w.left(3), QByteArray::fromHex("0201fe"));
        QCOMPARE(w.mid(3, 1000), data);
        QCOMPARE(w.mid(1003, 24), QByteArray(24, '\x1A'));
        quint8 sum = 0;
        for (char ch : w.mid(3, 1024))
            sum = quint8(sum + quint8(ch));
        QCOMPARE(quint8(w[1027]), sum);
        QCOMPARE(r.writes[1], EOTs);
        QCOMPARE(x->block_all.load(), 1);
        QCOMPARE(x->block_cnt.load(), 1);
    }

    // Framing across sizes, modes and check kinds: the data fields put
    // together give the stream followed by fill bytes only.
    void framing_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("blocks");
        QTest::newRow("0 bytes") << "xmodem" << Cs << 0 << 0;
        QTest::newRow("1 byte crc") << "xmodem" << Cs << 1 << 1;
        QTest::newRow("127 checksum") << "xmodem" << NAKs << 127 << 1;
        QTest::newRow("128 exactly, no fill") << "xmodem" << Cs << 128 << 1;
        QTest::newRow("129 checksum") << "xmodem" << NAKs << 129 << 2;
        QTest::newRow("1k 1 byte") << "xmodem1k" << Cs << 1 << 1;
        QTest::newRow("1k 1024 exactly") << "xmodem1k" << NAKs << 1024 << 1;
        QTest::newRow("1k 1025 crc") << "xmodem1k" << Cs << 1025 << 2;
        QTest::newRow("1k 5000 checksum") << "xmodem1k" << NAKs << 5000 << 5;
    }
    void framing() {
        QFETCH(QString, mode);
        QFETCH(QByteArray, start);
        QFETCH(int, size);
        QFETCH(int, blocks);
        std::unique_ptr<XMODEM> x(make_sender(mode));
        ScriptedReceiver r(*x);
        r.answer(start + times(ACKs, blocks + 1));
        QByteArray data = pattern(size);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);

        QVERIFY(x->send(&buf, size, 16, 0.2));

        const int ps = mode == QLatin1String("xmodem1k") ? 1024 : 128;
        QList<QByteArray> rest;
        const QList<QByteArray> fields = parse_blocks(r.writes, ps, start == Cs, nullptr, &rest);
        QCOMPARE(fields.size(), blocks);
        QCOMPARE(rest, QList<QByteArray>{EOTs});
        const QByteArray joined = fields.join();
        QCOMPARE(joined.left(size), data);
        QCOMPARE(joined.mid(size), QByteArray(joined.size() - size, '\x1A'));
        QCOMPARE(x->block_all.load(), blocks);
        QCOMPARE(x->block_cnt.load(), blocks);
        QVERIFY(r.messages.endsWith(SUCCESS));
    }

    void fill_byte_follows_pad() {
        std::unique_ptr<XMODEM> x(make_sender());
        x->pad = '\0';
        ScriptedReceiver r(*x);
        r.answer(Cs + ACKs + ACKs);
        QByteArray data("abc");
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        QVERIFY(x->send(&buf, 3, 16, 0.2));
        QCOMPARE(r.writes[0].mid(6, 125), QByteArray(125, '\0'));
    }

    // A stream that hands out fewer bytes per read still fills whole blocks.
    void short_reads_fill_whole_blocks() {
        std::unique_ptr<XMODEM> x(make_sender());
        ScriptedReceiver r(*x);
        r.answer(Cs + times(ACKs, 4));
        const QByteArray data = pattern(300);
        TrickleDevice dev(data, 50);
        QVERIFY(x->send(&dev, data.size(), 16, 0.2));
        const QList<QByteArray> fields = parse_blocks(r.writes, 128, true, nullptr, nullptr);
        QCOMPARE(fields.size(), 3);
        QCOMPARE(fields.join().left(300), data);
    }

    // A read failure does not pass a truncated file off as complete.
    void stream_read_failure_stops_the_receiver() {
        std::unique_ptr<XMODEM> x(make_sender());
        ScriptedReceiver r(*x);
        r.answer(Cs + ACKs);
        TrickleDevice dev(pattern(300), 128);
        dev.fail = true;
        QVERIFY_THROWS_EXCEPTION(FileError, x->send(&dev, 300, 16, 0.2));
        QCOMPARE(r.writes, QList<QByteArray>(4, CANs));
        QVERIFY(!r.messages.contains(SENDING_EOT));
    }

    void sequence_wraps_after_255() {
        std::unique_ptr<XMODEM> x(make_sender());
        ScriptedReceiver r(*x);
        r.answer(NAKs);
        r.fallback = {ACKs, 0};
        QByteArray data = pattern(257 * 128);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);

        QVERIFY(x->send(&buf, data.size(), 16, 0.2));

        QList<int> seqs;
        QList<QByteArray> rest;
        const QList<QByteArray> fields = parse_blocks(r.writes, 128, false, &seqs, &rest);
        QCOMPARE(fields.size(), 257);
        QCOMPARE(fields.join(), data);
        for (int i = 0; i < 255; ++i)
            QCOMPARE(seqs[i], i + 1);
        QCOMPARE(seqs[255], 0);
        QCOMPARE(seqs[256], 1);
        QCOMPARE(x->block_cnt.load(), 257);
        QCOMPARE(x->block_all.load(), 257);
    }

    // Start sequence outcomes: what the receiver sends before the first block.
    void start_sequence_data() {
        QTest::addColumn<QList<QByteArray>>("answers"); // one entry per wait; empty = silence
        QTest::addColumn<int>("retry");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("lines"); // after the begin line
        QTest::addColumn<int>("cans");          // CAN written (no blocks expected before them)
        QTest::addColumn<bool>("blocks_sent");

        const QString err_A = QStringLiteral("send error: expected NAK, CRC, EOT or CAN; got b'A'\n");
        const QString two_can = QStringLiteral("Transmission canceled: received 2xCAN at start-sequence\n");
        const QString eot = QStringLiteral("Transmission canceled: received EOT at start-sequence\n");
        auto reached = [](int n) {
            return QStringLiteral("send error: error_count reached %1, aborting.\n").arg(n);
        };

        QTest::newRow("silence, retry 16") << QList<QByteArray>() << 16 << false << false
                                           << (repeat({NO_START}, 17) << reached(16)) << 4 << false;
        QTest::newRow("silence, retry 0")
            << QList<QByteArray>() << 0 << false << false << QStringList{NO_START, reached(0)} << 4 << false;
        QTest::newRow("16 silences then C, retry 16")
            << (QList<QByteArray>(16, SILENCE) << Cs) << 16 << false << true
            << (repeat({NO_START}, 16) << CRC_REQ << AT_EOF << SENDING_EOT << SUCCESS) << 0 << true;
        QTest::newRow("CAN, stray byte, CAN")
            << QList<QByteArray>{CANs, "A", CANs} << 16 << false << false
            << QStringList{RECV_CAN, CAN_AT_START, err_A, RECV_CAN, two_can} << 0 << false;
        QTest::newRow("CAN, silence, CAN")
            << QList<QByteArray>{CANs, SILENCE, CANs} << 16 << false << false
            << QStringList{RECV_CAN, CAN_AT_START, NO_START, RECV_CAN, two_can} << 0 << false;
        QTest::newRow("two CAN quiet") << QList<QByteArray>{CANs, CANs} << 16 << true << false
                                       << QStringList{CAN_AT_START, two_can} << 0 << false;
        QTest::newRow("one CAN then C goes on")
            << QList<QByteArray>{CANs, Cs} << 16 << false << true
            << QStringList{RECV_CAN, CAN_AT_START, CRC_REQ, AT_EOF, SENDING_EOT, SUCCESS} << 0 << true;
        QTest::newRow("one CAN counts an error, retry 0")
            << QList<QByteArray>{CANs} << 0 << false << false
            << QStringList{RECV_CAN, CAN_AT_START, reached(0)} << 4 << false;
        QTest::newRow("EOT at start")
            << QList<QByteArray>{EOTs} << 16 << false << false << QStringList{eot} << 0 << false;
        QTest::newRow("stray bytes then NAK")
            << QList<QByteArray>{"A", "A", NAKs} << 2 << false << true
            << QStringList{err_A, err_A, NAK_REQ, AT_EOF, SENDING_EOT, SUCCESS} << 0 << true;
        QTest::newRow("stray byte shown in byte notation")
            << QList<QByteArray>{QByteArray(1, '\xff'), QByteArray(1, '\''), NAKs} << 2 << false << true
            << QStringList{QStringLiteral("send error: expected NAK, CRC, EOT or CAN; got b'\\xff'\n"),
                           QStringLiteral("send error: expected NAK, CRC, EOT or CAN; got b\"'\"\n"),
                           NAK_REQ,
                           AT_EOF,
                           SENDING_EOT,
                           SUCCESS}
            << 0 << true;
    }
    void start_sequence() {
        QFETCH(QList<QByteArray>, answers);
        QFETCH(int, retry);
        QFETCH(bool, quiet);
        QFETCH(bool, result);
        QFETCH(QStringList, lines);
        QFETCH(int, cans);
        QFETCH(bool, blocks_sent);

        std::unique_ptr<XMODEM> x(make_sender());
        ScriptedReceiver r(*x);
        for (const QByteArray& a : answers)
            r.script.push_back({a, 0});
        if (result) r.answer(ACKs + ACKs);
        QByteArray data = pattern(100);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);

        QCOMPARE(x->send(&buf, data.size(), retry, 0.2, quiet), result);

        QCOMPARE(r.messages, QStringList{BEGIN128} + lines);
        if (blocks_sent) {
            QCOMPARE(r.writes.size(), 2);
            QCOMPARE(r.writes[1], EOTs);
        } else {
            QCOMPARE(r.writes, QList<QByteArray>(cans, CANs));
        }
        QVERIFY(!x->send_end.load()); // its caller switches it back on
    }

    // The start wait is given the caller's time-out every time, and silence
    // there costs retry + 1 waits.
    void start_silence_waits_with_timeout() {
        std::unique_ptr<XMODEM> x(make_sender());
        ScriptedReceiver r(*x);
        r.real_time = true;
        QByteArray data = pattern(10);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        QElapsedTimer t;
        t.start();
        QVERIFY(!x->send(&buf, data.size(), 3, 0.05));
        QCOMPARE(r.getc_calls, 4);
        QCOMPARE(r.timeouts, QList<double>(4, 0.05));
        QVERIFY(t.elapsed() >= 4 * 50 - 10);
        QCOMPARE(r.writes, QList<QByteArray>(4, CANs));
    }

    // Rejected blocks: a block is retried until the error count passes retry.
    void rejected_blocks_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("retry");
        QTest::addColumn<QList<QByteArray>>("answers"); // after the start byte, one per attempt
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("block_writes");
        QTest::addColumn<QStringList>("tail"); // lines after the start line

        auto rejected = [](const QString& shown, int block, int n) {
            QStringList l;
            for (int i = 0; i < n; ++i)
                l << QStringLiteral("error! recv %1!\n").arg(shown)
                  << QStringLiteral("send error: expected ACK; got %1 for block %2\n").arg(shown).arg(block);
            return l;
        };
        const QString nak = QStringLiteral("b'\\x15'");
        const QString nak_abort17 = QStringLiteral("send error: NAK received 17 times, aborting.\n");

        QTest::newRow("16 NAK then ACK passes")
            << "xmodem" << 16 << (QList<QByteArray>(16, NAKs) << ACKs) << true << 17
            << (rejected(nak, 1, 16) << AT_EOF << SENDING_EOT << SUCCESS);
        QTest::newRow("17 NAK aborts") << "xmodem" << 16 << QList<QByteArray>(17, NAKs) << false << 17
                                       << (rejected(nak, 1, 17) << nak_abort17);
        QTest::newRow("17 NAK aborts in 1k") << "xmodem1k" << 16 << QList<QByteArray>(17, NAKs) << false << 17
                                             << (rejected(nak, 1, 17) << nak_abort17);
        QTest::newRow("retry 0, one NAK aborts")
            << "xmodem" << 0 << QList<QByteArray>{NAKs} << false << 1
            << (rejected(nak, 1, 1) << QStringLiteral("send error: NAK received 1 times, aborting.\n"));
        QTest::newRow("CAN after a block is a rejection")
            << "xmodem" << 16 << QList<QByteArray>{CANs, ACKs} << true << 2
            << (rejected(QStringLiteral("b'\\x18'"), 1, 1) << AT_EOF << SENDING_EOT << SUCCESS);
        QTest::newRow("the count starts anew for every block")
            << "xmodem" << 16 << (QList<QByteArray>(16, NAKs) << ACKs << QList<QByteArray>(16, NAKs) << ACKs)
            << true << 34
            << (rejected(nak, 1, 16) << rejected(nak, 2, 16) << AT_EOF << SENDING_EOT << SUCCESS);
        QTest::newRow("timeout after a block aborts at once")
            << "xmodem" << 16 << QList<QByteArray>{SILENCE} << false << 1 << QStringList{TIMEOUT};
        QTest::newRow("timeout after a NAK aborts at once")
            << "xmodem" << 16 << QList<QByteArray>{NAKs, SILENCE} << false << 2
            << (rejected(nak, 1, 1) << TIMEOUT);
    }
    void rejected_blocks() {
        QFETCH(QString, mode);
        QFETCH(int, retry);
        QFETCH(QList<QByteArray>, answers);
        QFETCH(bool, result);
        QFETCH(int, block_writes);
        QFETCH(QStringList, tail);

        std::unique_ptr<XMODEM> x(make_sender(mode));
        ScriptedReceiver r(*x);
        r.answer(Cs);
        for (const QByteArray& a : answers)
            r.script.push_back({a, 0});
        if (result) r.answer(ACKs); // the EOT
        const int ps = mode == QLatin1String("xmodem1k") ? 1024 : 128;
        const int nblocks = block_writes > 17 ? 2 : 1;
        QByteArray data = pattern(ps * nblocks);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);

        QCOMPARE(x->send(&buf, data.size(), retry, 0.2), result);

        QCOMPARE(r.messages,
                 (QStringList{mode == QLatin1String("xmodem1k") ? BEGIN1K : BEGIN128, CRC_REQ} + tail));
        QList<QByteArray> rest;
        const QList<QByteArray> fields = parse_blocks(r.writes, ps, true, nullptr, &rest);
        QCOMPARE(fields.size(), block_writes);
        // A retried block goes out byte for byte as the first time.
        for (int i = 1; i < fields.size() && nblocks == 1; ++i)
            QCOMPARE(r.writes[i], r.writes[0]);
        QCOMPARE(rest, result ? QList<QByteArray>{EOTs} : QList<QByteArray>(4, CANs));
        QCOMPARE(x->block_cnt.load(), result ? nblocks : 0);
    }

    void callback_reports_progress() {
        std::unique_ptr<XMODEM> x(make_sender());
        ScriptedReceiver r(*x);
        r.answer(Cs + NAKs + ACKs + ACKs + ACKs);
        QByteArray data = pattern(200);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        QList<QList<int>> calls;
        QVERIFY(x->send(&buf, data.size(), 16, 0.2, false, [&](int read, int acked, int errors) {
            calls << QList<int>{read, acked, errors};
        }));
        QCOMPARE(calls, (QList<QList<int>>{{1, 0, 1}, {1, 1, 1}, {2, 2, 0}}));
    }

    // The end of the transfer: EOT and its answers.
    void eot_data() {
        QTest::addColumn<QList<QByteArray>>("answers");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("tail"); // lines after "send: at EOF"
        QTest::addColumn<int>("eots");
        QTest::addColumn<int>("cans");

        const QString got_nak = QStringLiteral("send error: expected ACK; got b'\\x15'\n");
        QTest::newRow("ACK at once") << QList<QByteArray>{ACKs} << true << QStringList{SENDING_EOT, SUCCESS}
                                     << 1 << 0;
        QTest::newRow("16 NAK then ACK")
            << (QList<QByteArray>(16, NAKs) << ACKs) << true
            << (repeat({SENDING_EOT, got_nak}, 16) << SENDING_EOT << SUCCESS) << 17 << 0;
        QTest::newRow("17 NAK aborts")
            << QList<QByteArray>(17, NAKs) << false
            << (repeat({SENDING_EOT, got_nak}, 17) << QStringLiteral("EOT was not ACKd, aborting transfer\n"))
            << 17 << 4;
        QTest::newRow("silence aborts at once")
            << QList<QByteArray>{SILENCE} << false << QStringList{SENDING_EOT, TIMEOUT} << 1 << 4;
        QTest::newRow("NAK then silence")
            << QList<QByteArray>{NAKs, SILENCE} << false
            << QStringList{SENDING_EOT, got_nak, SENDING_EOT, TIMEOUT} << 2 << 4;
    }
    void eot() {
        QFETCH(QList<QByteArray>, answers);
        QFETCH(bool, result);
        QFETCH(QStringList, tail);
        QFETCH(int, eots);
        QFETCH(int, cans);

        std::unique_ptr<XMODEM> x(make_sender());
        ScriptedReceiver r(*x);
        // The block before needs 16 attempts: the EOT phase must not inherit them.
        r.answer(Cs);
        for (int i = 0; i < 16; ++i)
            r.answer(NAKs);
        r.answer(ACKs);
        for (const QByteArray& a : answers)
            r.script.push_back({a, 0});
        QByteArray data = pattern(5);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);

        QCOMPARE(x->send(&buf, data.size(), 16, 0.2), result);

        const int i = r.messages.indexOf(AT_EOF);
        QVERIFY(i > 0);
        QCOMPARE(r.messages.mid(i + 1), tail);
        QCOMPARE(r.writes.mid(17), QList<QByteArray>(eots, EOTs) + QList<QByteArray>(cans, CANs));
    }

    // cancel() from another thread while a transfer runs: the transfer ends at the
    // end of the slice of the wait under way, whatever the time-out, and the CAN go
    // out only once its caller has switched send_end back on.
    void cancel_during_transfer_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("phase"); // 0: start sequence, 1: blocks, 2: silent wait after a block
        QTest::addColumn<double>("timeout");
        QTest::newRow("blocks") << "xmodem" << 1 << 0.2;
        QTest::newRow("blocks 1k") << "xmodem1k" << 1 << 0.2;
        QTest::newRow("start sequence") << "xmodem" << 0 << 0.2;
        QTest::newRow("start sequence, 15 s") << "xmodem" << 0 << 15.0;
        QTest::newRow("start sequence, 99 s") << "xmodem" << 0 << 99.0;
        QTest::newRow("silent after a block, 15 s") << "xmodem" << 2 << 15.0;
        QTest::newRow("silent after a block 1k, 15 s") << "xmodem1k" << 2 << 15.0;
    }
    void cancel_during_transfer() {
        QFETCH(QString, mode);
        QFETCH(int, phase);
        QFETCH(double, timeout);

        std::unique_ptr<XMODEM> x(make_sender(mode));
        ScriptedReceiver r(*x);
        r.real_time = true;
        if (phase == 1) {
            r.answer(Cs);
            r.fallback = {ACKs, 5}; // a slow receiver that accepts everything
        } else if (phase == 2) {
            r.answer(Cs);
            r.answer(ACKs);
            r.fallback = {SILENCE, 0};
        } // phase 0: silence from the start
        QByteArray data = pattern(2000 * 128);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);

        using clock = std::chrono::steady_clock;
        bool result = false;
        clock::time_point ended;
        std::thread sender([&] {
            result = x->send(&buf, data.size(), 16, timeout);
            ended = clock::now();
            x->send_end.store(true); // as the caller does after send() returns
        });
        // A sender that keeps waiting is released after a few seconds (the test
        // then fails on the time it took) rather than after its whole time-out.
        std::atomic<bool> over{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 400 && !over; ++i)
                QThread::msleep(10);
            r.abandon = true;
        });
        QThread::msleep(phase == 2 ? 50 : 100);
        const clock::time_point cancelled = clock::now();
        x->cancel(); // returns once the transfer is over and the CAN are out
        sender.join();
        over = true;
        watchdog.join();

        const qint64 cancel_to_end_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(ended - cancelled).count();
        // At most one slice (0.1 s) and the wait under way; generous for a loaded machine.
        const qint64 bound_ms = timeout < 1 ? qint64(timeout * 1000) + 300 : 2000;
        QVERIFY2(cancel_to_end_ms <= bound_ms, qPrintable(QString::number(cancel_to_end_ms)));
        const QStringList msgs = r.messages_copy();
        QVERIFY(!msgs.contains(SUCCESS));
        QVERIFY(!msgs.contains(SENDING_EOT));
        QVERIFY(!msgs.contains(TIMEOUT));
        QCOMPARE(msgs.last(), QStringLiteral("Transmission canceled!"));
        QVERIFY(!r.writes.contains(EOTs));
        // The last four writes are cancel's, written after send_end came back on.
        QVERIFY(r.writes.size() >= 4);
        QCOMPARE(r.writes.mid(r.writes.size() - 4), QList<QByteArray>(4, CANs));
        QCOMPARE(r.send_end_at_write.mid(r.send_end_at_write.size() - 4), QList<bool>(4, true));
        for (int i = 0; i < r.send_end_at_write.size() - 4; ++i)
            QVERIFY(!r.send_end_at_write[i]);
        // Stopped by cancel counts as done.
        QVERIFY(result);

        if (phase == 1) {
            const qint64 blocks = x->block_cnt.load();
            QVERIFY(blocks > 0);
            QVERIFY(blocks < 2000);
            // Every block written was acknowledged: no half-sent block is left behind.
            QCOMPARE(r.writes.size() - 4, blocks);
            QCOMPARE(msgs.size(), 3); // begin, CRC, canceled
        } else if (phase == 0) {
            QCOMPARE(r.writes.size(), 4);
            // A wait of 0.2 s may have ended with its line before the cancel came;
            // a long one is cut short without one.
            QVERIFY(msgs.count(NO_START) <= (timeout < 1 ? 1 : 0));
            QCOMPARE(msgs.size(), 2 + msgs.count(NO_START));
        } else {
            // The silent wait after the second block is cut short: neither its
            // time-out line nor the sender's own CAN, only cancel's.
            QCOMPARE(msgs, (QStringList{mode == QLatin1String("xmodem1k") ? BEGIN1K : BEGIN128, CRC_REQ,
                                        QStringLiteral("Transmission canceled!")}));
            QCOMPARE(r.writes.size(), 2 + 4);
            QCOMPARE(x->block_cnt.load(), 1);
        }
    }

    // A wait is read in slices of at most 0.1 s that add up to the time-out; a
    // time-out of 0 stands for the port's own read time-out when the sender knows it.
    void waits_are_read_in_slices_data() {
        QTest::addColumn<double>("timeout");
        QTest::addColumn<double>("port_timeout"); // negative: not known to the sender
        QTest::addColumn<int>("slices");
        QTest::addColumn<double>("slice");
        QTest::newRow("15 s") << 15.0 << -1.0 << 150 << 0.1;
        QTest::newRow("99 s") << 99.0 << -1.0 << 990 << 0.1;
        QTest::newRow("0.25 s") << 0.25 << -1.0 << 3 << 0.25 / 3;
        QTest::newRow("0.05 s") << 0.05 << -1.0 << 1 << 0.05;
        QTest::newRow("0, port reads 2 s") << 0.0 << 2.0 << 20 << 0.1;
        QTest::newRow("0, port reads 10 ms") << 0.0 << 0.01 << 1 << 0.01;
        QTest::newRow("0, port unknown") << 0.0 << -1.0 << 1 << 0.0;
    }
    void waits_are_read_in_slices() {
        QFETCH(double, timeout);
        QFETCH(double, port_timeout);
        QFETCH(int, slices);
        QFETCH(double, slice);

        std::unique_ptr<XMODEM> x(make_sender());
        ScriptedReceiver r(*x);
        if (port_timeout >= 0) x->port_timeout = [port_timeout] { return port_timeout; };
        QByteArray data = pattern(10);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        // retry 0: one silent start wait, then the abort.
        QVERIFY(!x->send(&buf, data.size(), 0, timeout));
        QCOMPARE(r.messages, (QStringList{BEGIN128, NO_START,
                                          QStringLiteral("send error: error_count reached 0, aborting.\n")}));
        QCOMPARE(r.getc_calls, slices);
        for (double t : r.timeouts)
            QVERIFY2(qAbs(t - slice) < 1e-9, qPrintable(QString::number(t)));
        QCOMPARE(r.writes, QList<QByteArray>(4, CANs));
    }

    // cancel() is looked at between the slices of a wait. Cut short, the wait ends
    // the transfer without a line or a byte; the slice that ends it still counts:
    // a byte it brought is acted on, and when it used up the time-out, that time-out
    // is acted on as before.
    void cancel_between_slices_data() {
        QTest::addColumn<int>("cancel_at"); // the read during which cancel comes
        QTest::addColumn<Reads>("bytes");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("lines"); // after the begin line
        QTest::addColumn<QList<QByteArray>>("writes");
        QTest::addColumn<qint64>("acked");

        // 15 s: 150 reads per wait. Read 1 gives the C; the block's wait is reads 2 to
        // 151, the EOT's reads 3 to 152 (after an ACK in read 2).
        QByteArray block = XMODEM::_make_send_header(128, 1) + pattern(10) + QByteArray(118, '\x1A');
        block += XMODEM::_make_send_checksum(XMODEM::Check::Crc, block.mid(3));
        const QList<QByteArray> cans(4, CANs);
        const Reads c{{1, Cs}};
        const Reads c_ack{{1, Cs}, {2, ACKs}};

        QTest::newRow("start, first read")
            << 1 << Reads{} << true << QStringList{} << QList<QByteArray>{} << qint64(0);
        QTest::newRow("start, last read of the wait")
            << 150 << Reads{} << true << QStringList{NO_START} << QList<QByteArray>{} << qint64(0);
        QTest::newRow("start, the C in the same read")
            << 5 << Reads{{5, Cs}} << true << QStringList{CRC_REQ} << QList<QByteArray>{} << qint64(0);
        QTest::newRow("block, tenth read")
            << 11 << c << true << QStringList{CRC_REQ} << QList<QByteArray>{block} << qint64(0);
        QTest::newRow("block, the ACK in the same read")
            << 11 << Reads{{1, Cs}, {11, ACKs}} << true << QStringList{CRC_REQ} << QList<QByteArray>{block}
            << qint64(1);
        QTest::newRow("block, last read of the wait") << 151 << c << false << QStringList{CRC_REQ, TIMEOUT}
                                                      << (QList<QByteArray>{block} + cans) << qint64(0);
        QTest::newRow("EOT, first read") << 3 << c_ack << true << QStringList{CRC_REQ, AT_EOF, SENDING_EOT}
                                         << QList<QByteArray>{block, EOTs} << qint64(1);
        QTest::newRow("EOT, last read of the wait")
            << 152 << c_ack << false << QStringList{CRC_REQ, AT_EOF, SENDING_EOT, TIMEOUT}
            << (QList<QByteArray>{block, EOTs} + cans) << qint64(1);
    }
    void cancel_between_slices() {
        QFETCH(int, cancel_at);
        QFETCH(Reads, bytes);
        QFETCH(bool, result);
        QFETCH(QStringList, lines);
        QFETCH(QList<QByteArray>, writes);
        QFETCH(qint64, acked);

        std::unique_ptr<XMODEM> x(make_sender());
        QStringList messages;
        connect(
            x.get(), &XMODEM::message, this, [&](const QString& m) { messages << m; }, Qt::DirectConnection);
        QList<QByteArray> written;
        int reads = 0;
        x->getc = [&](qsizetype, double) {
            ++reads;
            if (reads == cancel_at) x->breakoff = true; // as cancel() does from its thread
            return bytes.value(reads);
        };
        x->putc = [&](const QByteArray& b) { written << QByteArray(b.constData(), b.size()); };
        QByteArray data = pattern(10);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);

        QCOMPARE(x->send(&buf, data.size(), 16, 15), result);
        QCOMPARE(messages, QStringList{BEGIN128} + lines);
        QCOMPARE(written, writes);
        QCOMPARE(reads, cancel_at);
        QCOMPARE(x->block_cnt.load(), acked);
    }

    void cancel_when_idle() {
        std::unique_ptr<XMODEM> x(make_sender());
        ScriptedReceiver r(*x);
        QElapsedTimer t;
        t.start();
        x->cancel();
        QVERIFY(t.elapsed() < 100);
        QCOMPARE(r.writes, QList<QByteArray>(4, CANs));
        QCOMPARE(r.messages, QStringList{QStringLiteral("Transmission canceled!")});
        QVERIFY(x->breakoff.load());

        // The next transfer starts afresh.
        r.writes.clear();
        r.messages.clear();
        r.answer(Cs + ACKs + ACKs);
        QByteArray data = pattern(10);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        QVERIFY(x->send(&buf, data.size(), 16, 0.2));
        QVERIFY(!x->breakoff.load());
        QVERIFY(r.messages.endsWith(SUCCESS));
    }

    // Port failures reach the caller of send() and leave send_end off.
    void port_failure_propagates_data() {
        QTest::addColumn<int>("putc_throws_at");
        QTest::addColumn<int>("getc_throws_after_writes");
        QTest::addColumn<QString>("last_line");
        QTest::newRow("getc in start sequence") << -1 << 0 << BEGIN128;
        QTest::newRow("putc of the first block") << 0 << -1 << CRC_REQ;
        QTest::newRow("getc after the second block") << -1 << 2 << CRC_REQ;
        QTest::newRow("putc of the EOT") << 3 << -1 << SENDING_EOT;
        QTest::newRow("putc of the abort") << 1 << -1 << TIMEOUT;
    }
    void port_failure_propagates() {
        QFETCH(int, putc_throws_at);
        QFETCH(int, getc_throws_after_writes);
        QFETCH(QString, last_line);

        std::unique_ptr<XMODEM> x(make_sender());
        ScriptedReceiver r(*x);
        r.putc_throws_at = putc_throws_at;
        r.getc_throws_after_writes = getc_throws_after_writes;
        if (getc_throws_after_writes == 0) r.getc_throws = true;
        if (last_line == TIMEOUT)
            r.answer(Cs); // then silence after the block
        else
            r.answer(Cs + times(ACKs, 5));
        QByteArray data = pattern(300);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);

        bool threw = false;
        try {
            x->send(&buf, data.size(), 16, 0.2);
        } catch (const KorvelError&) {
            threw = true;
        }
        QVERIFY(threw);
        QVERIFY(!x->send_end.load());
        QCOMPARE(r.messages.last(), last_line);
        QVERIFY(!r.messages.contains(SUCCESS));
    }

    void cancel_with_closed_port_throws_before_its_line() {
        std::unique_ptr<XMODEM> x(make_sender());
        ScriptedReceiver r(*x);
        r.putc_throws_at = 0;
        QVERIFY_THROWS_EXCEPTION(PortNotOpenError, x->cancel());
        QVERIFY(r.messages.isEmpty());
    }

    void unknown_mode_is_refused() {
        std::unique_ptr<XMODEM> x(make_sender(QStringLiteral("ymodem")));
        ScriptedReceiver r(*x);
        r.answer(Cs);
        QByteArray data = pattern(10);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, x->send(&buf, data.size(), 16, 0.2));
        QVERIFY(r.writes.isEmpty());
    }

    // The shared instance over the program's port, with a small receiver on
    // the device side that asks for CRC and acknowledges every whole block.
    void shared_instance_over_a_port() {
        PtyDevice dev;
        com().port = dev.path().toStdString();
        com().open();
        com().recv_thread->stop(); // the sender must be the port's only reader
        QByteArray pending;
        dev.set_responder([&pending](const QByteArray& chunk) {
            pending += chunk;
            QByteArray answers;
            for (;;) {
                if (pending.startsWith('\x04')) {
                    pending.remove(0, 1);
                    answers += '\x06';
                } else if (pending.size() >= 133) {
                    pending.remove(0, 133);
                    answers += '\x06';
                } else {
                    break;
                }
            }
            return answers;
        });
        const qint64 sent0 = com().send_cnt.load();
        const qint64 recv0 = com().recv_cnt.load();
        dev.send("C");
        QByteArray data = pattern(1000);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        XMODEM& x = xmodem();
        x.mode = QStringLiteral("xmodem");
        QStringList lines;
        auto c = connect(
            &x, &XMODEM::message, this, [&](const QString& m) { lines << m; }, Qt::DirectConnection);
        const bool ok = x.send(&buf, data.size(), 16, 1);
        disconnect(c);
        x.send_end.store(true);
        com().close();

        QVERIFY(ok);
        QCOMPARE(lines.last(), SUCCESS);
        QCOMPARE(x.block_cnt.load(), 8);
        QCOMPARE(dev.received().size(), 8 * 133 + 1);
        QList<QByteArray> blocks;
        for (int i = 0; i < 8; ++i)
            blocks << dev.received().mid(i * 133, 133);
        QCOMPARE(parse_blocks(blocks, 128, true, nullptr, nullptr).join().left(1000), data);
        // Every block, the EOT and every answer pass the port's counters.
        QCOMPARE(com().send_cnt.load() - sent0, 8 * 133 + 1);
        QCOMPARE(com().recv_cnt.load() - recv0, 1 + 8 + 1);
    }

    // The device goes away while the sender waits for an answer: the port's
    // failure ends send() and reaches its caller.
    void shared_instance_port_gone() {
        PtyDevice dev;
        com().port = dev.path().toStdString();
        com().open();
        com().recv_thread->stop();
        dev.send("C");
        QByteArray data = pattern(1000);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        XMODEM& x = xmodem();
        x.mode = QStringLiteral("xmodem1k");
        std::thread pull([&dev] {
            dev.wait_received(1029, 5000);
            dev.disappear();
        });
        bool threw = false;
        try {
            x.send(&buf, data.size(), 16, 2);
        } catch (const KorvelError&) {
            threw = true;
        }
        pull.join();
        QVERIFY(threw);
        QVERIFY(!x.send_end.load());
        x.send_end.store(true);
        com().close();
    }

    // The shared instance talks to the program's port: with the port closed
    // a transfer ends with the port's own failure, and send_end stays off.
    void shared_instance_uses_the_port() {
        XMODEM& a = xmodem();
        QCOMPARE(&a, &xmodem());
        QVERIFY(!com().is_open());
        QByteArray data("abc");
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        QVERIFY_THROWS_EXCEPTION(PortNotOpenError, a.send(&buf, data.size(), 16, 0.1));
        QVERIFY(!a.send_end.load());
        a.send_end.store(true);
        QVERIFY_THROWS_EXCEPTION(PortNotOpenError, a.cancel());
    }
};

QTEST_GUILESS_MAIN(TestXmodem)
#include "test_xmodem.moc"

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Telnet / COM-PORT-OPTION decoder and encoder: what a server's stream yields (data,
// answers, notified state) however it is cut into reads, and the commands as they go out.
#include "telnet_rfc2217.h"

#include <QTest>

namespace {

// Puts 0xFF first and narrows each int to one byte. Nothing is doubled here, so a 0xFF meant as a
// value has to be listed twice by the caller.
QByteArray iac(std::initializer_list<int> bytes) {
    QByteArray out;
    out.append(char(0xff));
    for (int b : bytes)
        out.append(char(b));
    return out;
}

// The value goes in as it is, without escaping: code 1 with 00 01 c2 00 gives ff fa 2c 01 00 01 c2
// 00 ff f0. A value holding 0xFF must come already doubled.
QByteArray sb(int code, const QByteArray& value) {
    return iac({0xfa, 44, code}) + value + iac({0xf0});
}

QByteArray str(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

struct Fed {
    QByteArray data, reply;
};

// Feeds the stream in pieces of `piece` bytes (0: whole).
Fed feed(rfc2217::Decoder& d, const QByteArray& stream, int piece) {
    Fed f;
    // One string collects the answers of the whole stream, so the decoder has to append to it. If
    // it replaced the text, the row with three refusals would keep just the last one when cut into
    // single bytes.
    std::string reply;
    // The step is at least 1, so an empty stream cannot give a step of 0.
    const qsizetype step = piece > 0 ? piece : qMax<qsizetype>(stream.size(), 1);
    for (qsizetype at = 0; at < stream.size(); at += step) {
        const QByteArray c = stream.mid(at, step);
        // The output buffer is as long as the piece read, which is enough because decoding drops
        // bytes and adds none. The returned count says how much of it is data.
        std::string out(std::size_t(c.size()), '\0');
        const std::size_t n = d.feed(c.constData(), std::size_t(c.size()), out.data(), reply);
        f.data.append(out.data(), qsizetype(n));
    }
    f.reply = str(reply);
    return f;
}

} // namespace

class TestTelnet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each stream, whole and cut into single bytes and pairs: the data and the answers
    // come out the same.
    void decode_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("piece");
        struct Row {
            const char* name;
            QByteArray stream, data, reply;
        };
        const QByteArray ff(1, char(0xff));
        const Row rows[] = {
            {"plain data", "abc\r\n\0x", "abc\r\n\0x", ""},
            {"doubled 0xFF is one data byte", "a" + ff + ff + "b" + ff + ff + ff + ff,
             "a" + ff + "b" + ff + ff, ""},
            {"answers to our requests need no answer",
             iac({0xfd, 44}) + iac({0xfd, 0}) + iac({0xfb, 0}) + iac({0xfd, 3}) + iac({0xfb, 3}) + "d", "d",
             ""},
            {"unknown options refused", iac({0xfd, 24}) + iac({0xfb, 1}) + "x" + iac({0xfd, 31}), "x",
             iac({0xfc, 24}) + iac({0xfe, 1}) + iac({0xfc, 31})},
            {"options repeated are not answered again", iac({0xfd, 0}) + iac({0xfd, 0}), "", ""},
            {"NOP and stray SE carry nothing", "a" + iac({0xf1}) + iac({0xf0}) + "b", "ab", ""},
            {"subnegotiation is not data", "<" + sb(101, QByteArray::fromHex("0001c200")) + ">", "<>", ""},
            {"0xFF inside a subnegotiation", "<" + sb(107, ff + ff) + ">", "<>", ""},
            {"other options' subnegotiations skipped", "a" + iac({0xfa, 24, 1}) + "xterm" + iac({0xf0}) + "b",
             "ab", ""},
        };
        // Each row becomes three cases whose names carry the piece size, so a failure tells at
        // once whether it depends on the cut.
        for (const Row& r : rows)
            for (int piece : {0, 1, 2})
                QTest::newRow(qPrintable(QStringLiteral("%1, pieces of %2").arg(r.name).arg(piece)))
                    << r.stream << r.data << r.reply << piece;
    }
    void decode() {
        QFETCH(QByteArray, stream);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, reply);
        QFETCH(int, piece);
        rfc2217::Decoder d;
        // Started before the first byte, because the rows that expect an empty reply to 0xFD 44 or
        // 0xFD 0 count these as answers to requests already made.
        d.start();
        const Fed f = feed(d, stream, piece);
        QCOMPARE(f.data, data);
        QCOMPARE(f.reply, reply);
    }

    // The server's answers and notifications as state, cut anywhere.
    void notifications() {
        for (int piece : {0, 1, 3}) {
            rfc2217::Decoder d;
            d.start();
            QVERIFY(!d.com_port_accepted());
            // Server codes are the client's plus 100. The rate 0x00012c1b is 65536 + 11291 =
            // 76827. Modem state 0xb1 has the bits 0x80 (DCD), 0x20 (DSR) and 0x10 (CTS) but not
            // 0x40 (RI). Line state 0x1e has 0x02, 0x04, 0x08 and 0x10: overrun, parity, framing
            // and break, one of each.
            const QByteArray stream =
                iac({0xfd, 44}) + sb(100, "ser2net") + sb(101, QByteArray::fromHex("00012c1b")) +
                sb(107, QByteArray::fromHex("b1")) + sb(106, QByteArray::fromHex("1e")) +
                sb(103, QByteArray::fromHex("03")) + sb(108, "") + "data";
            QCOMPARE(feed(d, stream, piece).data, QByteArray("data"));
            QVERIFY(d.com_port_accepted());
            QVERIFY(!d.com_port_refused());
            QCOMPARE(QString::fromStdString(d.server_signature()), QStringLiteral("ser2net"));
            QCOMPARE(d.server_baudrate().value_or(0), 76827u);
            // Asked by the client's own code: the answers 101 and 103 count for the rate and the
            // parity. No 102 was sent, so the data size stays unanswered.
            QVERIFY(d.answered(rfc2217::set_baudrate) && d.answered(rfc2217::set_parity));
            QVERIFY(!d.answered(rfc2217::set_datasize));
            QVERIFY(d.suspended());
            const ModemStatus m = d.modem().value();
            QVERIFY(m.dcd && m.dsr && m.cts && !m.ri);
            QCOMPARE(d.line_errors().overrun, 1u);
            QCOMPARE(d.line_errors().parity, 1u);
            QCOMPARE(d.line_errors().framing, 1u);
            QCOMPARE(d.line_errors().brk, 1u);
            // Clearing forgets the earlier answer, so that a later command can wait for a new one.
            d.clear_answer(rfc2217::set_baudrate);
            QVERIFY(!d.answered(rfc2217::set_baudrate));
        }
        rfc2217::Decoder refused;
        refused.start();
        feed(refused, iac({0xfe, 44}), 0);
        QVERIFY(refused.com_port_refused());
        QVERIFY(!refused.com_port_accepted());
    }

    // What the client sends.
    void encode() {
        const QByteArray all = [] {
            QByteArray b;
            for (int i = 0; i < 256; ++i)
                b.append(char(i));
            return b;
        }();
        const QByteArray wire = str(rfc2217::escape(all.toStdString()));
        // Of the 256 byte values just 0xFF is doubled, hence one byte more.
        QCOMPARE(wire.size(), 257);
        QCOMPARE(wire.right(2), QByteArray(2, char(0xff)));
        rfc2217::Decoder d;
        QCOMPARE(feed(d, wire, 7).data, all);
        // The limit counts bytes on the wire. 256 of them hold 0x00 to 0xFE and half of the
        // doubled 0xFF, and half a pair is no data byte yet, so 255. The next byte completes it.
        QCOMPARE(rfc2217::data_bytes_in(all.toStdString(), 256), std::size_t(255));
        QCOMPARE(rfc2217::data_bytes_in(all.toStdString(), 257), std::size_t(256));

        QCOMPARE(str(rfc2217::start_requests()),
                 iac({0xfb, 0}) + iac({0xfd, 0}) + iac({0xfb, 3}) + iac({0xfd, 3}) + iac({0xfb, 44}));
        QCOMPARE(str(rfc2217::baudrate_command(115200)), sb(1, QByteArray::fromHex("0001c200")));
        // A rate whose bytes hold 0xFF goes out escaped.
        QCOMPARE(str(rfc2217::baudrate_command(0x0000ffff)),
                 iac({0xfa, 44, 1, 0, 0, 0xff, 0xff, 0xff, 0xff}) + iac({0xf0}));
        QCOMPARE(str(rfc2217::datasize_command(7)), sb(2, "\x07"));
        const QByteArray parity = "NOEMS";
        // The position in "NOEMS" plus one is the value sent, so N is 1 and S is 5.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(str(rfc2217::parity_command(parity[i])), sb(3, QByteArray(1, char(i + 1))));
        QCOMPARE(str(rfc2217::stopsize_command(1)), sb(4, "\x01"));
        QCOMPARE(str(rfc2217::stopsize_command(2)), sb(4, "\x02"));
        // The codes do not follow the size: 1.5 stop bits is 3, after 2 stop bits as 2.
        QCOMPARE(str(rfc2217::stopsize_command(1.5)), sb(4, "\x03"));
        QCOMPARE(str(rfc2217::control_command(rfc2217::control_rts_off)), sb(5, "\x0c"));
        QCOMPARE(str(rfc2217::purge_command(rfc2217::purge_both)), sb(12, "\x03"));
    }

    // A watcher of the client's side sees each command once, with its value unescaped.
    void watch_client() {
        rfc2217::Decoder d;
        QList<QPair<int, QByteArray>> seen;
        d.on_subnegotiation = [&](std::uint8_t code, std::string_view v) {
            // Copies the bytes, so the list does not depend on how long the view stays valid.
            seen.append({code, QByteArray(v.data(), qsizetype(v.size()))});
        };
        // The rate 0x00ff00ff travels as 00 ff ff 00 ff ff. Fed byte by byte, both pairs are split
        // between reads, and the callback must still get four bytes.
        const QByteArray stream = str(rfc2217::start_requests() + rfc2217::baudrate_command(0x00ff00ff) +
                                      rfc2217::control_command(rfc2217::control_dtr_on));
        QCOMPARE(feed(d, stream, 1).data, QByteArray());
        // The five option requests at the front cause no callback, so just the rate and the
        // control command are seen.
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0].first, 1);
        QCOMPARE(seen[0].second, QByteArray::fromHex("00ff00ff"));
        QCOMPARE(seen[1].first, 5);
        QCOMPARE(seen[1].second, QByteArray("\x08"));
    }
};

// The class with Q_OBJECT lives in a .cpp file, so the generated moc code has to be included below
// it or the link fails.
QTEST_GUILESS_MAIN(TestTelnet)
#include "test_telnet.moc"

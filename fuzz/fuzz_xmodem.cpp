// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The XMODEM sender facing a receiver that answers anything at all.
// Properties: send() always stops within a bounded number of reads; every block it writes
// is well formed (SOH/STX, sequence and its complement, the stream's data padded, the
// check the receiver asked for); a block goes out only after the previous one was
// acknowledged; it reports success only after all blocks and the EOT were acknowledged,
// and a failure it detects ends with the four CAN.
//
// Input: byte 0 bit 0 chooses XMODEM-1K, bits 1-2 the retry limit (0..3); bytes 1-2 the
// stream length (little endian, below 3000); the rest is what the receiver sends, one
// byte per read. When it runs out every read times out.
#include "fuzz_check.h"
#include "xmodem.h"

#include <QBuffer>

#include <cstdint>
#include <vector>

namespace {

quint16 crc16_xmodem(const QByteArray& data) {
    quint16 crc = 0;
    for (char ch : data) {
        crc ^= quint16(quint8(ch)) << 8;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

quint8 sum8(const QByteArray& data) {
    unsigned s = 0;
    for (char ch : data)
        s += quint8(ch);
    return quint8(s);
}

struct Event {
    bool put; // a write of the sender, else what one read returned
    QByteArray bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int ps = (data[0] & 1) ? 1024 : 128;
    const int retry = (data[0] >> 1) & 3;
    const int length = (data[1] | (data[2] << 8)) % 3000;
    const QByteArray rx(reinterpret_cast<const char*>(data + 3), qsizetype(size - 3));

    QByteArray content(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        content[i] = char((i * 131 + (i >> 8)) & 0xff);
    // Blocks end in padding, so the stream's own end may hold the pad byte too.
    if (length > 0 && (data[0] & 8)) content[length - 1] = 0x1A;
    QBuffer stream(&content);
    stream.open(QIODevice::ReadOnly);

    std::vector<Event> log;
    qsizetype next = 0;
    // Each read either takes a receiver byte or times out; the start sequence allows
    // retry + 1 time-outs and every other phase stops at the first one.
    const qsizetype read_limit = rx.size() + retry + 2;
    qsizetype reads = 0;
    XMODEM x(
        [&](qsizetype n, double) {
            KORVEL_FUZZ_CHECK(++reads <= read_limit, QStringLiteral("more than %1 reads").arg(read_limit));
            KORVEL_FUZZ_CHECK(n >= 1, QStringLiteral("read of %1 bytes").arg(n));
            const QByteArray got = rx.mid(next, n);
            next += got.size();
            log.push_back({false, got});
            return got;
        },
        [&](const QByteArray& b) {
            log.push_back({true, b});
        });
    x.mode = ps == 1024 ? QStringLiteral("xmodem1k") : QStringLiteral("xmodem");
    const bool ok = x.send(&stream, length, retry, 0, false, {});

    const int blocks = (length + ps - 1) / ps;
    const QByteArray can(1, XMODEM::CAN), eot(1, XMODEM::EOT), ack(1, XMODEM::ACK);
    // Walk the conversation: state is the block the sender may write next (blocks = EOT).
    int expect = 0;    // index of the next new block
    int last_put = -2; // -2 nothing yet, -1 EOT, else block index
    int sends_of_block = 0;
    int check_len = 0;       // fixed by the receiver's first NAK or 'C'
    bool acked_last = false; // the previous write was acknowledged
    int cans = 0;
    QByteArray last_read;
    for (const Event& e : log) {
        if (!e.put) {
            last_read = e.bytes;
            if (check_len == 0 && !e.bytes.isEmpty()) {
                if (e.bytes[0] == XMODEM::NAK)
                    check_len = 1;
                else if (e.bytes[0] == 'C')
                    check_len = 2;
            }
            if (last_put != -2 && e.bytes == ack) acked_last = true;
            continue;
        }
        KORVEL_FUZZ_CHECK(cans == 0 || e.bytes == can, QStringLiteral("a write after CAN"));
        if (e.bytes == can) {
            ++cans;
            continue;
        }
        if (e.bytes == eot) {
            KORVEL_FUZZ_CHECK(expect == blocks,
                              QStringLiteral("EOT after %1 of %2 blocks").arg(expect).arg(blocks));
            KORVEL_FUZZ_CHECK(last_put == -1 || (last_put >= 0 && last_put == blocks - 1) ||
                                  (blocks == 0 && last_put == -2),
                              QStringLiteral("EOT out of turn"));
            KORVEL_FUZZ_CHECK(last_put < 0 || acked_last, QStringLiteral("EOT before the last ACK"));
            KORVEL_FUZZ_CHECK(last_put != -1 || !acked_last, QStringLiteral("EOT again after its ACK"));
            KORVEL_FUZZ_CHECK(check_len != 0, QStringLiteral("EOT before the receiver started"));
            last_put = -1;
            acked_last = false;
            continue;
        }
        // A block: which one, and is it this block's turn?
        KORVEL_FUZZ_CHECK(check_len != 0, QStringLiteral("block before the receiver asked for one"));
        KORVEL_FUZZ_CHECK(e.bytes.size() == 3 + ps + check_len,
                          QStringLiteral("write of %1 bytes").arg(e.bytes.size()));
        int index;
        if (last_put >= 0 && !acked_last) {
            index = last_put; // repeated after a NAK or noise
            KORVEL_FUZZ_CHECK(++sends_of_block <= retry + 1, QStringLiteral("block sent too often"));
        } else {
            KORVEL_FUZZ_CHECK(last_put == -2 || acked_last, QStringLiteral("next block before the ACK"));
            index = expect++;
            sends_of_block = 1;
        }
        KORVEL_FUZZ_CHECK(index < blocks, QStringLiteral("block beyond the stream"));
        const quint8 seq = quint8(index + 1);
        KORVEL_FUZZ_CHECK(e.bytes[0] == (ps == 1024 ? XMODEM::STX : XMODEM::SOH), QStringLiteral("header"));
        KORVEL_FUZZ_CHECK(quint8(e.bytes[1]) == seq, QStringLiteral("sequence"));
        KORVEL_FUZZ_CHECK(quint8(e.bytes[2]) == quint8(255 - seq), QStringLiteral("complement"));
        QByteArray payload = content.mid(qsizetype(index) * ps, ps);
        payload.append(QByteArray(ps - payload.size(), char(0x1A)));
        KORVEL_FUZZ_CHECK(e.bytes.mid(3, ps) == payload, QStringLiteral("data of block %1").arg(index));
        const QByteArray check = e.bytes.mid(3 + ps);
        if (check_len == 2) {
            const quint16 crc = crc16_xmodem(payload);
            KORVEL_FUZZ_CHECK(quint8(check[0]) == quint8(crc >> 8) && quint8(check[1]) == quint8(crc & 0xff),
                              QStringLiteral("CRC of block %1").arg(index));
        } else {
            KORVEL_FUZZ_CHECK(quint8(check[0]) == sum8(payload),
                              QStringLiteral("checksum of block %1").arg(index));
        }
        last_put = index;
        acked_last = false;
    }
    KORVEL_FUZZ_CHECK(cans == 0 || cans == 4, QStringLiteral("%1 CAN").arg(cans));
    if (ok) {
        KORVEL_FUZZ_CHECK(cans == 0, QStringLiteral("success with CAN"));
        KORVEL_FUZZ_CHECK(expect == blocks && last_put == -1 && last_read == ack,
                          QStringLiteral("success without every block and an acknowledged EOT"));
        KORVEL_FUZZ_CHECK(x.block_cnt.load() == blocks,
                          QStringLiteral("block count %1").arg(x.block_cnt.load()));
    } else {
        // Failures the sender detects end with CAN; only the receiver's own cancel (EOT or
        // two CAN at the start) ends without, and then nothing was written at all.
        const bool receiver_cancelled = last_put == -2 && cans == 0;
        KORVEL_FUZZ_CHECK(cans == 4 || receiver_cancelled, QStringLiteral("failure without CAN"));
    }
    return 0;
}

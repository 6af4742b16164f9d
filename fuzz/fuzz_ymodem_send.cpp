// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The YMODEM batch sender facing a receiver that answers anything at all.
// Properties: send_batch() always stops within a bounded number of reads; every write is a
// single CAN or EOT or a well formed block (SOH/STX, sequence and its complement, the
// check the receiver asked for); a block 0 names one of the files with its size, or is the
// empty block that ends the batch; success means no CAN went out, the batch was ended,
// and every data block was counted.
//
// Input: byte 0 bits 0-1 the retry limit (0..3); bytes 1-2 and 3-4 the two files' lengths
// (little endian, below 3000); the rest is what the receiver sends, one byte per read.
// When it runs out every read times out.
#include "fuzz_check.h"
#include "xmodem.h"

#include <QBuffer>

#include <cstdint>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int retry = data[0] & 3;
    const int lengths[2] = {(data[1] | (data[2] << 8)) % 3000, (data[3] | (data[4] << 8)) % 3000};
    const QByteArray rx(reinterpret_cast<const char*>(data + 5), qsizetype(size - 5));
    const QString names[2] = {QStringLiteral("a.bin"), QStringLiteral("b b.txt")};

    QByteArray contents[2];
    QBuffer streams[2];
    QList<XMODEM::BatchFile> files;
    qint64 data_blocks = 0;
    for (int f = 0; f < 2; ++f) {
        contents[f].resize(lengths[f]);
        for (int i = 0; i < lengths[f]; ++i)
            contents[f][i] = char((i * 31 + f * 7) & 0xff);
        streams[f].setBuffer(&contents[f]);
        streams[f].open(QIODevice::ReadOnly);
        files.append({names[f], &streams[f], lengths[f]});
        data_blocks += XMODEM::ymodem_blocks(lengths[f]);
    }

    qsizetype next = 0;
    // Every wait ends with a receiver byte or a time-out; each start of a file, of its data
    // and of the batch's end, and each block or EOT, tolerates retry + 1 time-outs at most,
    // and time-outs only come once the input has run out.
    const qsizetype read_limit = rx.size() + 8 * (retry + 2);
    qsizetype reads = 0;
    int cans = 0;
    bool ended = false;
    XMODEM x(
        [&](qsizetype n, double) {
            KORVEL_FUZZ_CHECK(++reads <= read_limit, QStringLiteral("more than %1 reads").arg(read_limit));
            KORVEL_FUZZ_CHECK(n >= 1, QStringLiteral("read of %1 bytes").arg(n));
            const QByteArray got = rx.mid(next, n);
            next += got.size();
            return got;
        },
        [&](const QByteArray& b) {
            if (b.size() == 1 && b[0] == XMODEM::CAN) {
                ++cans;
                return;
            }
            KORVEL_FUZZ_CHECK(cans == 0, QStringLiteral("a write after CAN"));
            if (b.size() == 1 && b[0] == XMODEM::EOT) return;
            const int ps = b.isEmpty() ? 0 : b[0] == XMODEM::STX ? 1024 : b[0] == XMODEM::SOH ? 128 : 0;
            KORVEL_FUZZ_CHECK(ps != 0, QStringLiteral("write of %1 bytes that is no block").arg(b.size()));
            const qsizetype check_len = b.size() - 3 - ps;
            KORVEL_FUZZ_CHECK(check_len == 1 || check_len == 2,
                              QStringLiteral("block of %1 bytes").arg(b.size()));
            KORVEL_FUZZ_CHECK(quint8(b[2]) == quint8(255 - quint8(b[1])), QStringLiteral("complement"));
            const QByteArray payload = b.mid(3, ps);
            if (check_len == 2) {
                const quint16 crc = crc16_xmodem(payload);
                KORVEL_FUZZ_CHECK(quint8(b[3 + ps]) == quint8(crc >> 8) &&
                                      quint8(b[4 + ps]) == quint8(crc & 0xff),
                                  QStringLiteral("CRC"));
            } else {
                KORVEL_FUZZ_CHECK(quint8(b[3 + ps]) == sum8(payload), QStringLiteral("checksum"));
            }
            // Files this small never wrap the sequence, so 0 is always a block 0.
            if (b[1] != 0) return;
            if (payload.count('\0') == payload.size()) {
                ended = true;
                return;
            }
            const QByteArray expected[2] = {
                names[0].toUtf8() + '\0' + QByteArray::number(lengths[0]),
                names[1].toUtf8() + '\0' + QByteArray::number(lengths[1]),
            };
            KORVEL_FUZZ_CHECK(payload.startsWith(expected[0]) || payload.startsWith(expected[1]),
                              QStringLiteral("block 0 names no file of the batch"));
        });
    x.mode = QStringLiteral("ymodem");
    const bool ok = x.send_batch(files, retry, 0, false, {});
    KORVEL_FUZZ_CHECK(cans == 0 || cans == 4, QStringLiteral("%1 CAN").arg(cans));
    if (ok) {
        KORVEL_FUZZ_CHECK(cans == 0, QStringLiteral("success with CAN"));
        KORVEL_FUZZ_CHECK(ended, QStringLiteral("success without the end of the batch"));
        KORVEL_FUZZ_CHECK(x.block_cnt.load() == data_blocks,
                          QStringLiteral("block count %1 of %2").arg(x.block_cnt.load()).arg(data_blocks));
    }
    return 0;
}

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The file receiver facing a sender that sends anything at all.
// Properties: receive() always ends within a bounded number of reads; nothing is ever
// written outside its folder; what the folder holds afterwards is exactly the files it
// reports as saved (no temporary file is left behind, whatever ended the transfer).
//
// Input: byte 0 bit 0 chooses YMODEM, bit 1 the checksum mode; the rest is what the
// sender sends, handed out as the receiver reads. When it runs out every read times out.
#include "file_receive.h"
#include "fuzz_check.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool ymodem = data[0] & 1;
    const bool checksum = data[0] & 2;
    const QByteArray tx(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    // The receiver's folder sits alone in a parent folder, so a write beside it shows.
    static QTemporaryDir parent;
    KORVEL_FUZZ_CHECK(parent.isValid(), QStringLiteral("no temporary folder"));
    const QString folder = parent.filePath(QStringLiteral("in"));
    KORVEL_FUZZ_CHECK(QDir(folder).removeRecursively() && QDir().mkpath(folder),
                      QStringLiteral("cannot make %1").arg(folder));

    qsizetype next = 0;
    qint64 reads = 0;
    // Every wait is one read (the slice is longer than any wait); a time-out or a bad block
    // costs at most a few reads per retry, and every read that gets data takes a byte.
    const qint64 read_limit = 64 * (tx.size() + 16);
    FileReceive r(
        [&](qsizetype n, double) {
            KORVEL_FUZZ_CHECK(++reads <= read_limit, QStringLiteral("more than %1 reads").arg(read_limit));
            KORVEL_FUZZ_CHECK(n >= 1, QStringLiteral("read of %1 bytes").arg(n));
            const QByteArray got = tx.mid(next, n);
            next += got.size();
            return got;
        },
        [&](const QByteArray&) {});
    r.protocol = ymodem ? FileReceive::Protocol::Ymodem : FileReceive::Protocol::Xmodem;
    r.checksum = checksum;
    r.folder = folder;
    r.retry = 3;
    r.start_wait = r.timeout = r.byte_timeout = 0.001;
    r.wait_slice = 1;
    r.receive();

    const QStringList outside =
        QDir(parent.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    KORVEL_FUZZ_CHECK(outside == QStringList{QStringLiteral("in")},
                      QStringLiteral("beside the folder: %1").arg(outside.join(QLatin1Char(' '))));
    QStringList inside = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList saved;
    for (const QString& p : r.saved) {
        KORVEL_FUZZ_CHECK(QFileInfo(p).absolutePath() == QDir(folder).absolutePath(),
                          QStringLiteral("saved outside: %1").arg(p));
        saved << QFileInfo(p).fileName();
    }
    saved.sort();
    KORVEL_FUZZ_CHECK(inside == saved, QStringLiteral("folder holds %1, saved %2")
                                           .arg(inside.join(QLatin1Char(' ')), saved.join(QLatin1Char(' '))));
    return 0;
}

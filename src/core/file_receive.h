// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Receiving files: XMODEM (checksum or CRC-16, 128- and 1024-byte blocks) and
// YMODEM batches, into a chosen folder. The transfer runs on one worker thread
// with the port's getc/putc; cancel() may be called from another. Every file is
// written under a temporary name beside its final one and renamed only once it
// is complete, so a failed or cancelled transfer never leaves a partial file
// under a name the user would take for the real one.
#pragma once

#include "xmodem.h"

#include <QByteArray>
#include <QDir>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QFileDevice;

class FileReceive : public QObject {
    Q_OBJECT

public:
    enum class Protocol { Xmodem, Ymodem };

    FileReceive(XMODEM::Getc getc, XMODEM::Putc putc, QObject* parent = nullptr);

    XMODEM::Getc getc;
    XMODEM::Putc putc;

    Protocol protocol = Protocol::Xmodem;
    // Ask with NAK (8-bit checksum) from the start instead of "C" (CRC-16).
    bool checksum = false;
    // Unanswered "C" before an XMODEM receive falls back to asking with NAK.
    int crc_tries = 3;
    // Seconds between two start requests ("C" or NAK) while the sender is silent.
    double start_wait = 3.0;
    // Seconds to wait for the next block once a transfer runs.
    double timeout = 10.0;
    // Seconds of silence inside a block that end it as short; also the quiet time
    // that ends the purge of a damaged block.
    double byte_timeout = 1.0;
    // Failures in a row (time-outs, bad blocks) after which the transfer is given up.
    int retry = 10;
    // The longest single getc: cancel() is seen between two of them.
    double wait_slice = 0.1;
    // Where the files go; it must exist.
    QString folder;

    // Shared with other threads; the rest belongs to the thread running receive().
    std::atomic<bool> breakoff{false};
    // The file under way: bytes written, and its announced size (-1: not known).
    std::atomic<qint64> bytes_done{0};
    std::atomic<qint64> bytes_all{-1};
    // On while a transfer runs (from begin() to the end of receive()).
    std::atomic<bool> running{false};

    // The complete paths saved by the last receive(); read it once receive() has returned.
    QStringList saved;

    // Marks a transfer as under way before its caller's preparations (stopping the
    // port's receive thread): a cancel() from then on stops it before it begins.
    void begin();
    // Runs the transfer; true when every file was saved whole (a YMODEM batch up to
    // its end). A YMODEM file that ended before the size its block 0 announced is
    // still saved, with a line that says how much of it came; the batch then ends
    // with a line that counts such files, and false. Port failures are thrown by getc/putc and pass through,
    // after the partial file is removed.
    bool receive();
    // Asks a running transfer to stop: it tells the sender with CAN, removes the
    // partial file and says so, within a wait slice.
    void cancel();

    // The name a received name is saved under: its last path component, with
    // control and reserved characters replaced; empty when nothing usable is left
    // ("", ".", ".."). `changed` tells whether it differs from what was sent.
    static QString safe_name(const QByteArray& sent, bool* changed = nullptr);
    // `name` in `dir` when no such entry exists, otherwise the first free one of
    // name-1, name-2, ... (the number before the extension).
    static QString free_name(const QDir& dir, const QString& name);

Q_SIGNALS:
    void message(const QString& text);
    // One accepted block of data: the file's bytes written so far and its announced
    // size (-1: not known), as they were then; the counters above may have moved on
    // to the next file by the time a queued slot reads them.
    void block(qint64 done, qint64 all);

private:
    enum class Got { Block, Eot, SenderCancel, Timeout, Bad, Stopped };
    enum class End { Done, SenderCancel, Timeout, Errors, WriteError, Stopped };

    QByteArray wait_bytes(qsizetype n, double total, bool& stopped);
    Got read_block(double wait);
    void purge();
    void put(char c);
    // Asks for the first block until one comes (or an EOT or a cancel).
    Got start(bool allow_fallback);
    End data(Got first, QFileDevice& out, qint64 size);
    // Receives one file into a temporary file beside `name` and renames it.
    bool one_file(const QString& name, qint64 size);
    // Tells the sender and the user why the transfer ended early.
    void fail(End why, const QString& name);

    bool m_crc = true;
    // Bytes of the file under way written so far; files of this receive() saved short.
    qint64 m_written = 0;
    int m_short = 0;
    int m_seq = 0;
    QByteArray m_data;
    QString m_error;
    QDir m_dir;
};

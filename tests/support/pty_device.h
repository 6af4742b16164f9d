// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// PtyDevice: a pseudo-terminal pair that plays a serial device in tests.
//
// The program under test opens path() (the slave side, e.g. "/dev/pts/7") as
// its serial port; the device stands on the master side. Both sides are raw,
// so every byte passes unchanged. A background thread of the device
//   - records every byte the port writes (received(), wait_received()),
//   - sends queued bytes to the port, each batch when it is due (send()),
//   - optionally answers what it receives (set_echo(), set_responder()).
// disappear() closes the master side, as if the cable were pulled: the port's
// next read fails (POLLHUP / EIO).
//
// The device keeps its own handle on the slave side open for its whole life,
// so the port can be closed and opened again without the device noticing.
// Line settings (baud rate, parity, ...) are accepted by the pseudo-terminal
// and have no effect on the bytes. All members may be called from any thread.
//
//     PtyDevice dev;
//     com.port = dev.path().toStdString();
//     com.open();
//     dev.send("hello");              // arrives at the port at once
//     dev.send("later", 200);         // 200 ms after the previous batch went out
//     com.write("ping");
//     QVERIFY(dev.wait_received(4));
//     QCOMPARE(dev.received(), "ping");
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class PtyDevice {
public:
    // Opens the pair; throws std::runtime_error when no pseudo-terminal is free.
    PtyDevice();
    // Stops the device thread and closes both sides (if not already gone).
    ~PtyDevice();
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    // Device path for the port to open.
    QString path() const;

    // Queues bytes for the port. They go out `delay_ms` after the batch queued
    // before them went out (or after now, when nothing is pending), in order.
    void send(const QByteArray& bytes, int delay_ms = 0);
    // Waits until everything queued has been handed to the pseudo-terminal.
    // False when that did not happen within timeout_ms.
    bool wait_sent(int timeout_ms = 10000);

    // Everything the port has written so far, in order.
    QByteArray received() const;
    // Waits until at least n bytes have been recorded; false on time-out.
    bool wait_received(qsizetype n, int timeout_ms = 10000);
    void clear_received();

    // Sends every received chunk straight back (off by default).
    void set_echo(bool on);
    // Calls `respond` with every received chunk on the device thread; what it
    // returns is queued for sending at once (after what is already queued).
    // An empty function switches answering off. Replaces set_echo().
    using Responder = std::function<QByteArray(const QByteArray& chunk)>;
    void set_responder(Responder respond);

    // Stops (false) or resumes (true) reading what the port writes: a device that
    // stopped reading. Once the pseudo-terminal's buffer is full, the port's
    // writes find no room. Reading is on from the start.
    void set_reading(bool on);
    // Bytes the port wrote that the device has not read yet, as far as the
    // master's line discipline holds them (at most about 4 KiB: more may wait
    // in the pseudo-terminal behind them).
    qsizetype unread() const;

    // Closes the master side: the device is gone for good. Queued bytes that
    // were not sent yet are dropped.
    void disappear();

private:
    struct State;
    std::unique_ptr<State> d;
};

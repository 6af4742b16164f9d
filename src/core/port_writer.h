// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Writes to the port for one sender on the GUI thread without making that thread wait: the
// bytes go out through com() on the worker pool, in the order they were given, one write at
// a time per writer. A device that stops reading therefore holds at most one worker per
// writer, and never the GUI thread.
#pragma once

#include "ansyc.h"
#include "send_frame.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>

class PortWriter : public QObject {
public:
    // Runs on the GUI thread once a write has ended: with its failure, or null when every
    // byte went to the driver.
    using Done = std::function<void(std::exception_ptr failure)>;

    // `name` names the writer's task in log lines.
    explicit PortWriter(const QString& name, QObject* parent = nullptr);
    // Gives up what is still queued or under way, as cancel() does.
    ~PortWriter() override;

    // Queues one write and returns at once. The write belongs to the port's open of this
    // moment: when that open has ended before the write's turn (also when the port was
    // opened again since), it fails as not open and sends nothing. Given while the port was
    // open, a write that the close ends fails with PortClosedError (still a PortNotOpenError).
    //
    // With `pacing`, the bytes go out in the steps of send_frame::steps(), each followed by
    // its pause; the pauses are timed on the GUI loop, so that neither the GUI thread nor a
    // worker waits through them. A paced write ends early, as not open, once the port closes.
    void write(const QByteArray& bytes, Done done = {}, send_frame::Pacing pacing = {});
    // The same for a task body: wait for the returned task (ansyc::wait), which raises the
    // write's failure there.
    ansyc::Task write_task(const QByteArray& bytes, send_frame::Pacing pacing = {});
    // Gives up the write under way and every queued one; each ends with
    // WriteCancelledError, and nothing more of them reaches the driver. Later writes go
    // out as usual.
    void cancel();
    // A write is queued or under way.
    bool busy() const { return m_running || !m_queue.empty(); }
    // A paced write is under way.
    bool pacing() const { return m_pacing; }

private:
    struct Item {
        QByteArray bytes;
        std::uint64_t session = 0;
        bool port_open = false; // when the write was given
        Done done;
        send_frame::Pacing pacing;
    };
    std::deque<Item> m_queue;
    bool m_running = false;
    bool m_pacing = false;
    // Shared with the write under way; replaced by cancel().
    std::shared_ptr<std::atomic<bool>> m_cancel;
    ansyc::TaskHandler<> m_pump;
};

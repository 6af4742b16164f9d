// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "port_writer.h"

#include "com.h"
#include "errors.h"

#include <QPointer>

#include <chrono>

namespace {

// A pause is slept in slices, so that a port closed or a write given up meanwhile ends it soon
// instead of after the whole pause.
constexpr qint64 pause_slice_ms = 20;

// How a paced write ended: the failure that ended it, or null. (A task cannot carry an
// exception_ptr as its value, hence the wrapper.)
struct Ended {
    std::exception_ptr failure;
};

// The steps of a paced write one after the other.
QCoro::Task<Ended> paced_write(QByteArray bytes, send_frame::Pacing pacing, std::uint64_t session,
                               std::shared_ptr<std::atomic<bool>> cancel) {
    const QList<send_frame::Step> steps = send_frame::steps(bytes, pacing);
    for (const send_frame::Step& step : steps) {
        const QByteArray piece = step.bytes;
        auto call = [piece, session, cancel]() { com().write(piece, WriteStop{cancel.get(), session}); };
        try {
            co_await ansyc::async_func(call);
        } catch (...) {
            co_return Ended{std::current_exception()};
        }
        for (qint64 left = step.pause_ms; left > 0; left -= pause_slice_ms) {
            co_await ansyc::sleep(std::chrono::milliseconds(qMin(left, pause_slice_ms)));
            if (cancel->load()) co_return Ended{std::make_exception_ptr(WriteCancelledError())};
            if (!com().is_open() || com().session() != session)
                co_return Ended{std::make_exception_ptr(PortNotOpenError())};
        }
    }
    co_return Ended{};
}

// A write given to an open port that failed as not open: the port was closed meanwhile.
std::exception_ptr closed_meanwhile(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PortNotOpenError&) {
        return std::make_exception_ptr(PortClosedError());
    } catch (...) {
    }
    return failure;
}

} // namespace

PortWriter::PortWriter(const QString& name, QObject* parent)
    : QObject(parent), m_cancel(std::make_shared<std::atomic<bool>>(false)) {
    setObjectName(name);
    QPointer<PortWriter> self(this);
    // One task at a time empties the queue, so the writes keep their order and never
    // overlap; a writer that is gone leaves the rest of its queue unsent.
    m_pump = ansyc::async_task<>(this, name, [self]() -> QCoro::Task<> {
        while (self && !self->m_queue.empty()) {
            Item item = std::move(self->m_queue.front());
            self->m_queue.pop_front();
            const std::shared_ptr<std::atomic<bool>> cancel = self->m_cancel;
            const QByteArray bytes = item.bytes;
            const std::uint64_t session = item.session;
            std::exception_ptr failure;
            if (item.pacing.paced()) {
                self->m_pacing = true;
                QCoro::Task<Ended> paced = paced_write(bytes, item.pacing, session, cancel);
                const Ended ended = co_await paced;
                failure = ended.failure;
                if (self) self->m_pacing = false;
            } else {
                auto call = [bytes, session, cancel]() {
                    com().write(bytes, WriteStop{cancel.get(), session});
                };
                try {
                    co_await ansyc::async_func(call);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            if (failure && item.port_open) failure = closed_meanwhile(failure);
            if (item.done) item.done(failure);
        }
        if (self) self->m_running = false;
    });
}

PortWriter::~PortWriter() {
    // A sender that goes away takes its writes along: a worker is not left waiting on the
    // device for them, and whoever waits for one hears that it ended.
    cancel();
}

void PortWriter::write(const QByteArray& bytes, Done done, send_frame::Pacing pacing) {
    m_queue.push_back(Item{bytes, com().session(), com().is_open(), std::move(done), pacing});
    if (m_running) return;
    m_running = true;
    m_pump();
}

ansyc::Task PortWriter::write_task(const QByteArray& bytes, send_frame::Pacing pacing) {
    auto state = std::make_shared<ansyc::TaskState>(objectName());
    state->mark_started();
    write(
        bytes, [state](std::exception_ptr failure) { state->finish(failure); }, pacing);
    return state;
}

void PortWriter::cancel() {
    m_cancel->store(true);
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    std::deque<Item> dropped;
    dropped.swap(m_queue);
    for (Item& item : dropped)
        if (item.done) item.done(std::make_exception_ptr(WriteCancelledError()));
}

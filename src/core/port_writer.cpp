#include "port_writer.h"

#include "com.h"
#include "errors.h"

#include <QPointer>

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
            auto call = [bytes, session, cancel]() { com().write(bytes, WriteStop{cancel.get(), session}); };
            std::exception_ptr failure;
            try {
                co_await ansyc::async_func(call);
            } catch (...) {
                failure = std::current_exception();
            }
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

void PortWriter::write(const QByteArray& bytes, Done done) {
    m_queue.push_back(Item{bytes, com().session(), std::move(done)});
    if (m_running) return;
    m_running = true;
    m_pump();
}

ansyc::Task PortWriter::write_task(const QByteArray& bytes) {
    auto state = std::make_shared<ansyc::TaskState>(objectName());
    state->mark_started();
    write(bytes, [state](std::exception_ptr failure) { state->finish(failure); });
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

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ansyc.h"

#include "errors.h"
#include "logger.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <typeinfo>
#if defined(__GNUG__)
#include <cstdlib>
#include <cxxabi.h>
#endif

namespace ansyc {
namespace {

// Runs coroutine steps on one event loop, with a queueing object, an open flag and a generation
// counter deciding whether a queued step may still run. post and the sleep timer note the
// generation when called and compare it when they fire, so a step from before a close is
// discarded. Steps that pass usually go through resume_as, which sets the current owner around the
// coroutine or parks its frame. create_loop has to come first: until then, queued work is silently
// discarded.
const logger::Log& log() {
    return logger::init(QStringLiteral("ansyc"));
}

QPointer<QObject>& loop_obj() {
    // Becomes null by itself when the application object deletes its child, which create_loop and
    // post test for.
    static QPointer<QObject> obj;
    return obj;
}

// Atomic because pool threads read both through post when a blocking call ends.
std::atomic<quint64> g_generation{0};
std::atomic<bool> g_open{false};

FailureHook& failure_hook() {
    static FailureHook hook;
    return hook;
}

} // namespace

QObject* loop_object() {
    return loop_obj().data();
}

QThreadPool* pool() {
    // Never deleted: a transfer still blocking at exit must not hold the process.
    static QThreadPool* p = [] {
        auto* tp = new QThreadPool();
        tp->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        return tp;
    }();
    return p;
}

void create_loop() {
    if (!loop_obj()) loop_obj() = new QObject(QCoreApplication::instance());
    // A step posted at generation 1 stays dead after a close (2) and a reopening (3), although the
    // loop is open again.
    ++g_generation;
    g_open = true;
}

void close_loop() {
    g_open = false;
    ++g_generation;
}

bool loop_open() {
    return g_open;
}
quint64 generation() {
    return g_generation;
}

void set_failure_hook(FailureHook hook) {
    failure_hook() = std::move(hook);
}

namespace detail {

Owner& current_owner() {
    static Owner owner;
    return owner;
}

// Bodies dropped because their owner went. A dropped frame cannot be destroyed: the
// coroutine awaiting it would be left pointing at freed memory. It is kept here, reachable
// and small, for the rest of the run (never destroyed, so that it outlives the end of main).
std::vector<std::coroutine_handle<>>& dropped_frames() {
    static auto* frames = new std::vector<std::coroutine_handle<>>;
    return *frames;
}

void resume_as(const Owner& owner, std::coroutine_handle<> h) {
    if (!owner.alive()) {
        dropped_frames().push_back(h);
        if (owner.drops) {
            // Emptied before the calls: copies of the owner share this list, so each callback runs
            // once.
            const auto drops = std::exchange(*owner.drops, {});
            for (const auto& fn : drops)
                fn();
        }
        return;
    }
    // Restored afterwards, so code that runs next on this thread does not register its drops with
    // this body's owner.
    const Owner outer = std::exchange(current_owner(), owner);
    h.resume();
    current_owner() = outer;
}

} // namespace detail

void on_drop(std::function<void()> fn) {
    const detail::Owner& owner = detail::current_owner();
    // Without an owner alive() stays true, so a kept callback would never run.
    if (owner.owned && owner.drops) owner.drops->push_back(std::move(fn));
}

namespace detail {

void post(std::function<void()> fn) {
    QObject* obj = loop_object();
    if (!obj || !g_open) return;
    const quint64 gen = g_generation;
    // Queued even from the loop's own thread, so fn never runs inside the caller.
    QMetaObject::invokeMethod(
        obj,
        [fn = std::move(fn), gen]() {
            if (g_open && gen == g_generation) fn();
        },
        Qt::QueuedConnection);
}

QString type_name(const std::type_info& t) {
#if defined(__GNUG__)
    int status = 0;
    char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
    if (status == 0 && name) {
        QString s = QString::fromLatin1(name);
        // The demangler allocates with malloc, hence free.
        std::free(name);
        return s;
    }
#endif
    return QString::fromLatin1(t.name());
}

QString describe(std::exception_ptr ex) {
    try {
        std::rethrow_exception(ex);
    } catch (const KorvelError& e) {
        return QStringLiteral("%1: %2").arg(type_name(typeid(e)), e.message());
    } catch (const std::exception& e) {
        return QStringLiteral("%1: %2").arg(type_name(typeid(e)), QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

QString message_of(std::exception_ptr ex) {
    try {
        std::rethrow_exception(ex);
    } catch (const KorvelError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

void report_escaped(const QString& task_name, std::exception_ptr ex) {
    KLOG_ERROR(
        log(),
        QStringLiteral("Task exception was never retrieved: task %1: %2").arg(task_name, describe(ex)));
    // A copy: the hook may replace itself while it runs.
    if (const FailureHook hook = failure_hook()) hook(task_name, message_of(ex));
}

} // namespace detail

void SleepAwaiter::await_suspend(std::coroutine_handle<> h) {
    QObject* obj = loop_object();
    if (!obj || !g_open) return;
    const quint64 gen = g_generation;
    // The owner is copied now, since another body may be current when the timer fires.
    QTimer::singleShot(m_ms, obj, [h, gen, owner = detail::current_owner()]() {
        if (g_open && gen == g_generation) detail::resume_as(owner, h);
    });
}

void TaskState::finish(std::exception_ptr ex) {
    // Set before the waiters are taken: a later wait sees done() and does not suspend.
    m_done = true;
    m_error = ex;
    // With waiters present the failure is raised at their co_await instead.
    if (ex && m_waiters.empty()) detail::report_escaped(m_name, ex);
    auto waiters = std::move(m_waiters);
    for (const Waiter& w : waiters)
        detail::post([w]() { detail::resume_as(w.owner, w.handle); });
}

} // namespace ansyc

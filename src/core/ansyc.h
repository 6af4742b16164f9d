// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Task runner: task handlers run their bodies as coroutines on the GUI thread and
// hand blocking calls to a worker pool with async_func. Ordering guarantees:
//  1. tasks start in creation order, on a later turn of the event loop than their creation;
//  2. a body gives the GUI thread back only at its co_await points;
//  3. bodies resume in the order in which their waits ended.
// Tasks still waiting when the loop is closed never resume.
//
// Lifetime: a task handler names its owner, the object whose members its body uses. A task
// whose owner is gone does not start, and a body whose owner is gone is not resumed after a
// co_await (the owner is checked as the body resumes, like a QPointer guard), so a body may
// use its owner freely between its waits. What a body must undo even then (a claim on a
// program-wide resource) it registers with on_drop, which runs instead of the resumption.
// A handler with no owner (nullptr) belongs to the
// loop itself and its body may use nothing but its arguments and program-wide objects.
//
// GCC 12 destroys non-trivial temporaries of a co_await expression twice: pass only named
// values (or trivially destructible ones) to async_func and wait inside co_await.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace ansyc {

// The object on the GUI thread through which tasks are queued and resumed.
QObject* loop_object();
QThreadPool* pool();
// Step of the start-up: creates the loop on the current (GUI) thread.
void create_loop();
// Shutdown: waiting tasks are dropped, new ones never start. Does not wait for pool calls.
void close_loop();
bool loop_open();
quint64 generation();

// Called, besides the error line, for every failure that escapes a task and that no other
// task waits for, with the task's name and the failure's message. The main window shows it,
// so the user learns of it; empty (the default) means the log line is all.
using FailureHook = std::function<void(const QString& task_name, const QString& message)>;
void set_failure_hook(FailureHook hook);

namespace detail {

// The owner of the body that runs on the GUI thread right now. Every wait keeps the owner
// it was entered with and resumes the body only while that owner lives.
struct Owner {
    QPointer<QObject> object;
    bool owned = false;
    // What the running task registered with on_drop; one list per run of a task.
    std::shared_ptr<std::vector<std::function<void()>>> drops;
    bool alive() const { return !owned || object; }
};
Owner& current_owner();
// Resumes h with owner as the current owner; does nothing once the owner is gone.
void resume_as(const Owner& owner, std::coroutine_handle<> h);

// Queues fn on the loop unless the loop it was queued for has been closed meanwhile.
void post(std::function<void()> fn);
void report_escaped(const QString& task_name, std::exception_ptr ex);
QString describe(std::exception_ptr ex);
// The failure's own message, without its kind.
QString message_of(std::exception_ptr ex);

template <class R> struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
    R take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};
template <> struct Outcome<void> {
    std::exception_ptr error;
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

template <class R> class PoolAwaiter {
public:
    explicit PoolAwaiter(std::function<R()> fn)
        : m_fn(std::move(fn)), m_out(std::make_shared<Outcome<R>>()) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        auto fn = std::move(m_fn);
        auto out = m_out;
        (void)QtConcurrent::run(pool(), [fn = std::move(fn), out, h, owner = current_owner()]() {
            try {
                if constexpr (std::is_void_v<R>)
                    fn();
                else
                    out->value.emplace(fn());
            } catch (...) {
                out->error = std::current_exception();
            }
            post([h, owner]() { resume_as(owner, h); });
        });
    }
    R await_resume() { return m_out->take(); }

private:
    std::function<R()> m_fn;
    std::shared_ptr<Outcome<R>> m_out;
};

} // namespace detail

// Hands a blocking call to the worker pool; co_await the result directly.
// A failure of the call is raised at the co_await with its own type.
template <class F, class... Args> auto async_func(F&& f, Args&&... args) {
    using R = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
    return detail::PoolAwaiter<R>([f = std::forward<F>(f), ... a = std::forward<Args>(args)]() mutable -> R {
        return std::invoke(f, a...);
    });
}

// Timed wait on the loop, without the pool.
class SleepAwaiter {
public:
    explicit SleepAwaiter(std::chrono::milliseconds ms) : m_ms(ms) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume() const noexcept {}

private:
    std::chrono::milliseconds m_ms;
};
inline SleepAwaiter sleep(std::chrono::milliseconds ms) {
    return SleepAwaiter(ms);
}

// A running or finished task, as returned by a task handler call.
class TaskState {
public:
    explicit TaskState(QString name) : m_name(std::move(name)) {}
    const QString& name() const { return m_name; }
    bool done() const { return m_done; }
    bool started() const { return m_started; }
    void mark_started() { m_started = true; }
    void finish(std::exception_ptr ex);
    void add_waiter(std::coroutine_handle<> h) { m_waiters.push_back({h, detail::current_owner()}); }
    std::exception_ptr error() const { return m_error; }

private:
    QString m_name;
    bool m_started = false;
    bool m_done = false;
    std::exception_ptr m_error;
    struct Waiter {
        std::coroutine_handle<> handle;
        detail::Owner owner;
    };
    std::vector<Waiter> m_waiters;
};
using Task = std::shared_ptr<TaskState>;

// co_await wait(task): resumes after the task has ended and raises its failure, if any.
class TaskAwaiter {
public:
    explicit TaskAwaiter(Task t) : m_task(std::move(t)) {}
    bool await_ready() const noexcept { return m_task->done(); }
    void await_suspend(std::coroutine_handle<> h) { m_task->add_waiter(h); }
    void await_resume() const {
        if (m_task->error()) std::rethrow_exception(m_task->error());
    }

private:
    Task m_task;
};
inline TaskAwaiter wait(const Task& t) {
    return TaskAwaiter(t);
}

namespace detail {
template <class... Args>
QCoro::Task<> run_task(Task state, std::function<QCoro::Task<>(Args...)> body, Args... args) {
    // body and args live in this frame for the whole run of the task.
    std::exception_ptr failure;
    try {
        co_await body(args...);
    } catch (...) {
        failure = std::current_exception();
    }
    state->finish(failure);
}
} // namespace detail

// Turns a coroutine body into a task handler: each call queues a new task and returns at once.
template <class... Args> class TaskHandler {
public:
    TaskHandler() = default;
    TaskHandler(QObject* owner, QString name, std::function<QCoro::Task<>(Args...)> body)
        : m_owner{owner, owner != nullptr, nullptr}, m_name(std::move(name)), m_body(std::move(body)) {}

    Task operator()(Args... args) const {
        auto state = std::make_shared<TaskState>(m_name);
        auto body = m_body;
        detail::post([state, body, owner = m_owner, ... a = std::move(args)]() mutable {
            if (!owner.alive()) return;
            owner.drops = std::make_shared<std::vector<std::function<void()>>>();
            state->mark_started();
            const detail::Owner outer = std::exchange(detail::current_owner(), owner);
            detail::run_task<Args...>(state, body, std::move(a)...);
            detail::current_owner() = outer;
        });
        return state;
    }

private:
    detail::Owner m_owner;
    QString m_name;
    std::function<QCoro::Task<>(Args...)> m_body;
};

// Called from a task body: fn runs, on the GUI thread, when the body is dropped at a wait
// because its owner is gone. Outside an owned body it does nothing.
void on_drop(std::function<void()> fn);

// owner: see "Lifetime" at the top; nullptr for a handler that belongs to the loop.
template <class... Args>
TaskHandler<Args...> async_task(QObject* owner, QString name,
                                std::type_identity_t<std::function<QCoro::Task<>(Args...)>> body) {
    return TaskHandler<Args...>(owner, std::move(name), std::move(body));
}

} // namespace ansyc

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into korvel_core in the ThreadSanitizer build only (KORVEL_SANITIZE=thread).
//
// QThreadPool hands a QtConcurrent task to a pool thread through a queue guarded by a
// QMutex, and Qt's mutexes wait on futexes inside libQt6Core, which is not instrumented.
// ThreadSanitizer therefore never sees the hand-off and reports the pool thread's first
// use of the task, and of everything the task captured, as races with the thread that
// built it. A suppression would have to name frames that every pool task runs in and so
// would hide real races too; instead these two definitions stand in for Qt's for the calls
// compiled into our code and tell ThreadSanitizer about the hand-off: a release on the
// task's promise when the task is queued, an acquire when the pool thread first looks at
// it (RunFunctionTaskBase::run starts with promise.isCanceled()). Both then call Qt's own.
#include <QFutureInterfaceBase>
#include <QRunnable>
#include <QThreadPool>
#include <QtConcurrent/qtconcurrentrunbase.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

namespace {

void* qt_function(const char* symbol) {
    void* f = dlsym(RTLD_NEXT, symbol);
    if (!f) {
        std::fprintf(stderr, "tsan_qt_threadpool: %s not found in Qt\n", symbol);
        std::abort();
    }
    return f;
}

// Where QtConcurrent keeps the promise inside its task, measured on a task of its own kind.
struct Probe : QtConcurrent::RunFunctionTaskBase<void> {
    void runFunctor() override {}
    static std::ptrdiff_t promise_offset() {
        Probe p;
        return reinterpret_cast<char*>(&p.promise) - reinterpret_cast<char*>(static_cast<QRunnable*>(&p));
    }
};

} // namespace

void QThreadPool::start(QRunnable* runnable, int priority) {
    using Start = void (*)(QThreadPool*, QRunnable*, int);
    static const auto qt_start = reinterpret_cast<Start>(qt_function("_ZN11QThreadPool5startEP9QRunnablei"));
    static const std::ptrdiff_t offset = Probe::promise_offset();
    // Plain QRunnables get a release nobody acquires, which costs nothing.
    if (runnable) __tsan_release(reinterpret_cast<char*>(runnable) + offset);
    qt_start(this, runnable, priority);
}

bool QFutureInterfaceBase::isCanceled() const {
    using IsCanceled = bool (*)(const QFutureInterfaceBase*);
    static const auto qt_is_canceled =
        reinterpret_cast<IsCanceled>(qt_function("_ZNK20QFutureInterfaceBase10isCanceledEv"));
    __tsan_acquire(const_cast<QFutureInterfaceBase*>(this));
    return qt_is_canceled(this);
}

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ansyc.h"
#include "errors.h"
#include "log_capture.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace std::chrono_literals;

// Every test runs with a fresh loop; a hung task shows up as a QTRY time-out, not a hang.
class TestAnsyc : public QObject {
    Q_OBJECT
    QStringList trace;
    // init() makes this anew and cleanup() drops it, so errors() sees only the current test's
    // lines and can only be called between the two.
    std::unique_ptr<LogCapture> log;
    QStringList errors() const { return log->errors(); }

private Q_SLOTS:
    // The capture exists before the loop and outlives it in cleanup(), so lines logged while the
    // loop closes still have somewhere to go.
    void init() {
        trace.clear();
        log = std::make_unique<LogCapture>();
        ansyc::create_loop();
    }
    void cleanup() {
        // For waiting_tasks_never_continue_after_close this is the second close in a row, so
        // closing a loop that is already closed has to stay harmless.
        ansyc::close_loop();
        log.reset();
    }

    // One blocked worker must not hold up the others: with a single thread the 20 ms job in
    // bodies_resume_in_order_of_readiness would queue behind the 300 ms one and the order would
    // flip.
    void pool_has_two_threads_at_least() { QVERIFY(ansyc::pool()->maxThreadCount() >= 2); }

    void call_returns_before_body_and_tasks_start_in_order() {
        auto h = ansyc::async_task<QString>(this, QStringLiteral("h"), [this](QString name) -> QCoro::Task<> {
            trace << name;
            co_return;
        });
        auto t1 = h(QStringLiteral("first"));
        auto t2 = h(QStringLiteral("second"));
        trace << QStringLiteral("caller done");
        // Both calls have returned, yet nothing has run, because a body starts only when control
        // gets back to the event loop. QTRY_VERIFY below is what turns the loop.
        QVERIFY(!t1->started());
        // Waiting for the second task is enough: tasks start in call order and the first body has
        // no wait in it, so it is finished by then.
        QTRY_VERIFY(t2->done());
        QCOMPARE(trace, (QStringList{"caller done", "first", "second"}));
    }

    // The msleep between a1 and a2 blocks the loop's thread without a co_await, so b cannot slip
    // in there although it is already queued. The co_await after a2 is the first point where the
    // other body gets its turn, and a3 follows when the pool job is over.
    void body_runs_alone_between_waits() {
        auto busy = ansyc::async_task<>(this, QStringLiteral("busy"), [this]() -> QCoro::Task<> {
            trace << QStringLiteral("a1");
            QThread::msleep(50);
            trace << QStringLiteral("a2");
            co_await ansyc::async_func([] { QThread::msleep(20); });
            trace << QStringLiteral("a3");
        });
        auto other = ansyc::async_task<>(this, QStringLiteral("other"), [this]() -> QCoro::Task<> {
            trace << QStringLiteral("b");
            co_return;
        });
        busy();
        other();
        QTRY_COMPARE(trace.size(), 4);
        QCOMPARE(trace, (QStringList{"a1", "a2", "b", "a3"}));
    }

    void bodies_resume_in_order_of_readiness() {
        auto h = ansyc::async_task<QString, int>(
            this, QStringLiteral("h"), [this](QString name, int ms) -> QCoro::Task<> {
                // The sleep happens on a pool thread, so both jobs run side by side. The 280 ms
                // between them leaves room for a loaded machine.
                co_await ansyc::async_func([ms] { QThread::msleep(ms); });
                trace << name;
            });
        h(QStringLiteral("slow"), 300);
        h(QStringLiteral("fast"), 20);
        QTRY_COMPARE(trace.size(), 2);
        QCOMPARE(trace, (QStringList{"fast", "slow"}));
    }

    // The timer is due at 50 ms, well inside the 300 ms wait. If waiting blocked the loop, the
    // timer could fire only afterwards and the two entries would swap.
    void events_are_served_while_a_task_waits() {
        auto writer = ansyc::async_task<>(this, QStringLiteral("writer"), [this]() -> QCoro::Task<> {
            co_await ansyc::async_func([] { QThread::msleep(300); });
            trace << QStringLiteral("written");
        });
        writer();
        QTimer::singleShot(50, this, [this] { trace << QStringLiteral("chunk shown"); });
        QTRY_COMPARE(trace.size(), 2);
        QCOMPARE(trace, (QStringList{"chunk shown", "written"}));
    }

    void self_call_starts_after_current_body() {
        // The body has to call the handler it belongs to, which does not exist yet when the lambda
        // is written. The shared pointer gives it something to capture, at the price of a handler
        // that owns itself until it is emptied at the end.
        auto h = std::make_shared<ansyc::TaskHandler<int>>();
        *h = ansyc::async_task<int>(this, QStringLiteral("walk"), [this, h](int row) -> QCoro::Task<> {
            trace << QStringLiteral("start %1").arg(row);
            // This only queues the next row, so the current body goes on to its end line first:
            // row 0 queues 1, row 1 queues 2, and row 2 stops, giving six entries with no nesting.
            if (row < 2) (*h)(row + 1);
            trace << QStringLiteral("end %1").arg(row);
            co_return;
        });
        (*h)(0);
        QTRY_COMPARE(trace.size(), 6);
        QCOMPARE(trace, (QStringList{"start 0", "end 0", "start 1", "end 1", "start 2", "end 2"}));
        *h = {}; // break the cycle
    }

    void pool_failure_is_raised_at_the_wait_with_its_type() {
        auto h = ansyc::async_task<>(this, QStringLiteral("catcher"), [this]() -> QCoro::Task<> {
            try {
                // The exception is thrown on a pool thread and comes out of the co_await in the
                // body. The catch names the concrete type, so a failure passed on as some base
                // class would escape it.
                co_await ansyc::async_func([]() -> int { throw PortNotOpenError(); });
            } catch (const PortNotOpenError& e) {
                trace << e.message();
            }
            // Arguments after the function are handed to it on the pool, and its return value
            // becomes the value of the co_await, here 2 + 3 = 5. It also shows that the body can
            // wait again after a failed wait.
            const int v = co_await ansyc::async_func([](int a, int b) { return a + b; }, 2, 3);
            trace << QString::number(v);
        });
        auto t = h();
        QTRY_VERIFY(t->done());
        QCOMPARE(trace, (QStringList{PortNotOpenError().message(), "5"}));
        QVERIFY(errors().isEmpty());
    }

    void escaped_failure_is_one_error_line_and_ends_that_task_only() {
        auto h = ansyc::async_task<bool>(this, QStringLiteral("send_btn_handler"),
                                         [this](bool fail) -> QCoro::Task<> {
                                             co_await ansyc::async_func([fail] {
                                                 if (fail) throw SerialError(QStringLiteral("write failed"));
                                             });
                                             trace << QStringLiteral("sent");
                                         });
        // The returned handle is dropped on purpose: a task nobody holds must still run and have
        // its failure logged.
        h(true);
        auto ok = h(false);
        QTRY_VERIFY(ok->done());
        QCOMPARE(trace, QStringList{"sent"});
        // The single line has to carry the task's name, the exception's type, its message and the
        // log prefix, which the checks below look for one by one.
        QCOMPARE(errors().size(), 1);
        QVERIFY(errors()[0].contains(QStringLiteral("send_btn_handler")));
        QVERIFY(errors()[0].contains(QStringLiteral("SerialError")));
        QVERIFY(errors()[0].contains(QStringLiteral("write failed")));
        QVERIFY(errors()[0].contains(QStringLiteral("[ansyc ")));
    }

    // The user is told of a failure that nobody handled, and only of those; the log line stays.
    void escaped_failure_reaches_the_failure_hook() {
        QStringList told;
        ansyc::set_failure_hook(
            [&](const QString& task, const QString& message) { told << task + QLatin1Char('|') + message; });
        // The hook refers to the local list, so it must be gone before the list is. Declared
        // later, the guard is destroyed first, even when a failed check returns early.
        auto unset = qScopeGuard([] { ansyc::set_failure_hook(nullptr); });
        // The argument picks the way to fail: 0 throws in the pool and escapes through the wait, 1
        // throws in the body itself without any wait, and 2 throws in the pool but is caught here.
        auto fails =
            ansyc::async_task<int>(this, QStringLiteral("calc_btn_handler"), [](int how) -> QCoro::Task<> {
                if (how == 0)
                    co_await ansyc::async_func([] { throw FileError(QStringLiteral("disk gone")); });
                if (how == 1) throw std::runtime_error("plain");
                try {
                    co_await ansyc::async_func([] { throw FileError(QStringLiteral("caught")); });
                } catch (const FileError&) {
                }
            });
        // Its child fails exactly as fails(0) does, but the failure is taken by the waiting
        // parent, so it must reach neither the hook nor the log.
        auto waited = ansyc::async_task<>(this, QStringLiteral("parent"), [fails]() -> QCoro::Task<> {
            try {
                const ansyc::Task child = fails(0);
                co_await ansyc::wait(child);
            } catch (const FileError&) {
            }
        });
        const ansyc::Task tasks[] = {fails(0), fails(1), fails(2), waited()};
        for (const ansyc::Task& t : tasks)
            QTRY_VERIFY(t->done());
        told.sort(); // the failure without a wait ends first
        QCOMPARE(told, (QStringList{QStringLiteral("calc_btn_handler|disk gone"),
                                    QStringLiteral("calc_btn_handler|plain")}));
        // Five tasks run in all, counting the parent's child, and two failures are left unhandled:
        // the direct fails(0) and fails(1).
        QCOMPARE(errors().size(), 2);
        QVERIFY(errors()[0].contains(QStringLiteral("Task exception was never retrieved")));
    }

    void timed_wait_and_waiting_for_another_task() {
        auto child = ansyc::async_task<>(this, QStringLiteral("child"), [this]() -> QCoro::Task<> {
            QElapsedTimer t;
            t.start();
            co_await ansyc::sleep(200ms);
            // The 10 ms of slack allow for a timer that fires slightly early.
            trace << (t.elapsed() >= 190 ? QStringLiteral("slept") : QStringLiteral("too short"));
            throw FileError(QStringLiteral("disk full"));
        });
        auto parent = ansyc::async_task<>(this, QStringLiteral("parent"), [this, child]() -> QCoro::Task<> {
            try {
                const ansyc::Task running = child();
                co_await ansyc::wait(running);
            } catch (const FileError& e) {
                trace << e.message();
            }
        });
        auto t = parent();
        QTRY_VERIFY(t->done());
        QCOMPARE(trace, (QStringList{"slept", "disk full"}));
        QVERIFY(errors().isEmpty()); // the failure was retrieved by the waiting task
    }

    // The wait a body is in when its owner goes (the owner is deleted once the body is in it); "none" deletes
    // the owner before the task starts.
    void body_is_not_resumed_once_its_owner_is_gone_data() {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<bool>("owned");
        // Four kinds of wait, each with and without an owner, make eight rows. The rows without an
        // owner are the control: deleting the object must change nothing for them.
        for (const char* wait : {"pool", "sleep", "task", "none"}) {
            QTest::addRow("%s, owned", wait) << QString::fromLatin1(wait) << true;
            QTest::addRow("%s, loop's own", wait) << QString::fromLatin1(wait) << false;
        }
    }
    void body_is_not_resumed_once_its_owner_is_gone() {
        QFETCH(QString, wait);
        QFETCH(bool, owned);
        auto* owner = new QObject;
        auto other = ansyc::async_task<>(nullptr, QStringLiteral("other"),
                                         []() -> QCoro::Task<> { co_await ansyc::sleep(100ms); });
        auto h = ansyc::async_task<>(owned ? owner : nullptr, QStringLiteral("owned"),
                                     [this, wait, other]() -> QCoro::Task<> {
                                         trace << QStringLiteral("started");
                                         // Registered before the wait, so it is in place whenever
                                         // the owner goes. A body that runs to its end must not
                                         // trigger it.
                                         ansyc::on_drop([this] { trace << QStringLiteral("dropped"); });
                                         // "none" matches no branch, so that body runs from start
                                         // to end without a wait.
                                         if (wait == QLatin1String("pool"))
                                             co_await ansyc::async_func([] { QThread::msleep(100); });
                                         else if (wait == QLatin1String("sleep"))
                                             co_await ansyc::sleep(100ms);
                                         else if (wait == QLatin1String("task")) {
                                             const ansyc::Task running = other();
                                             co_await ansyc::wait(running);
                                         }
                                         trace << QStringLiteral("resumed");
                                     });
        const ansyc::Task t = h();
        if (wait == QLatin1String("none")) {
            // The call above has only queued the task, so the owner goes before the body has had a
            // chance to start.
            delete owner;
        } else {
            // The body runs on this same thread, so by the time this check sees "started" the body
            // has already gone on into its wait.
            QTRY_COMPARE(trace, QStringList{"started"});
            delete owner;
        }
        // A marker task queued behind everything: once it ran, the owned body had its turn.
        auto marker = ansyc::async_task<>(nullptr, QStringLiteral("marker"), [this]() -> QCoro::Task<> {
            // This must outlast the 100 ms waits above, or a body resumed by mistake could come
            // after the check.
            co_await ansyc::sleep(300ms);
            trace << QStringLiteral("marker");
        });
        const ansyc::Task m = marker();
        QTRY_VERIFY(m->done());
        if (!owned) QTRY_VERIFY(t->done());
        // Takes the marker out so that the list can be compared with the expected one, and checks
        // that it ran exactly once.
        QVERIFY(trace.removeAll(QStringLiteral("marker")) == 1);
        QStringList expected;
        // With an owner, "none" leaves an empty trace and the other waits give started, dropped.
        // Without one, each wait gives started, resumed.
        if (wait != QLatin1String("none") || !owned) expected << QStringLiteral("started");
        // What the body asked to undo runs in place of its resumption, and only then.
        if (owned && wait != QLatin1String("none")) expected << QStringLiteral("dropped");
        if (!owned) expected << QStringLiteral("resumed");
        QCOMPARE(trace, expected);
        // A dropped task does not count as done, so code polling done() on it would wait for good.
        QCOMPARE(t->done(), !owned);
    }

    void waiting_tasks_never_continue_after_close() {
        auto h = ansyc::async_task<>(this, QStringLiteral("late"), [this]() -> QCoro::Task<> {
            trace << QStringLiteral("started");
            co_await ansyc::async_func([] { QThread::msleep(200); });
            trace << QStringLiteral("continued");
        });
        auto queued = ansyc::async_task<>(this, QStringLiteral("queued"), [this]() -> QCoro::Task<> {
            trace << QStringLiteral("queued ran");
            co_return;
        });
        h();
        // Now the first body is inside its 200 ms pool job. The second task is queued after this
        // and the loop gets no turn before the close, so one task is caught waiting and one not
        // yet started.
        QTRY_COMPARE(trace.size(), 1);
        queued();
        QElapsedTimer t;
        t.start();
        ansyc::close_loop();
        QVERIFY(t.elapsed() < 100); // closing does not wait for the pool
        // Longer than the pool job, so its completion arrives while events are still being served
        // and a continuation after the close would show in the trace.
        QTest::qWait(400);
        QCOMPARE(trace, QStringList{"started"});
    }
};

QTEST_GUILESS_MAIN(TestAnsyc)
#include "test_ansyc.moc"

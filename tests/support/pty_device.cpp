// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "pty_device.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Plays a serial device on the master side of a pseudo-terminal pair. Callers change the shared
// State under its mutex and, where the worker has to react, write to a wake pipe; State::run on
// the worker thread does the reading and writing, sleeping in poll until data comes, a batch falls
// due or the pipe is poked. Callers that wait sleep on one condition variable, notified after
// input is recorded or a batch is finished. disappear() joins the worker before it closes the
// master, and the destructor goes through it.
struct Batch {
    QByteArray bytes;
    // Bytes already written; after a short write the batch stays at the front and goes on from
    // here.
    qsizetype offset = 0;
    std::chrono::milliseconds delay{0};
    Clock::time_point due{}; // set when the batch reaches the front
    bool timed = false;
};

void make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

} // namespace

struct PtyDevice::State {
    int master = -1;
    int slave = -1;
    int wake[2] = {-1, -1};
    QString path;
    std::thread worker;

    mutable std::mutex m;
    std::condition_variable changed;
    std::deque<Batch> out;
    QByteArray in;
    Responder respond;
    bool stopping = false;
    bool gone = false;
    bool reading = true;

    // Ends the worker's poll by making wake[0] readable. The pipe does not block: when it is full
    // the byte is lost, but what it holds already wakes the worker.
    void poke() {
        const char b = 1;
        [[maybe_unused]] ssize_t r = ::write(wake[1], &b, 1);
    }

    void run();
};

// Holds the mutex except during poll and the responder's call, so callers can queue and read
// meanwhile.
void PtyDevice::State::run() {
    char buf[4096];
    std::unique_lock lock(m);
    while (!stopping) {
        // The front batch starts its clock when it becomes the front.
        int wait_ms = -1;
        bool want_out = false;
        if (!out.empty()) {
            Batch& b = out.front();
            if (!b.timed) {
                b.due = Clock::now() + b.delay;
                b.timed = true;
            }
            // Rounded up so that a batch does not leave early: 0.4 ms left becomes a wait of 1 ms,
            // where 0 would count as due.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(b.due - Clock::now()).count();
            if (left <= 0)
                want_out = true;
            else
                wait_ms = int(left);
        }
        // POLLOUT is asked for just when a batch is due; otherwise a writable master would end the
        // poll at once and the loop would spin.
        pollfd fds[2] = {{master, short((reading ? POLLIN : 0) | (want_out ? POLLOUT : 0)), 0},
                         {wake[0], POLLIN, 0}};
        lock.unlock();
        const int r = ::poll(fds, 2, wait_ms);
        lock.lock();
        if (r < 0) continue;
        if (fds[1].revents) {
            char sink[64];
            // Reads until the non-blocking pipe is empty, since a byte left in it would end the
            // next poll at once.
            while (::read(wake[0], sink, sizeof sink) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t k = ::read(master, buf, sizeof buf);
            if (k > 0) {
                const QByteArray chunk(buf, qsizetype(k));
                in += chunk;
                if (respond) {
                    // Called on a copy and without the mutex, so the responder may itself call
                    // send() or received(), and set_responder() may replace it meanwhile.
                    const Responder f = respond;
                    lock.unlock();
                    const QByteArray reply = f(chunk);
                    lock.lock();
                    if (!reply.isEmpty()) out.push_back(Batch{reply});
                }
                changed.notify_all();
            }
        }
        // The queue is checked again because the mutex was free during poll, when disappear() may
        // have cleared it.
        if ((fds[0].revents & POLLOUT) && !out.empty()) {
            Batch& b = out.front();
            const ssize_t k =
                ::write(master, b.bytes.constData() + b.offset, size_t(b.bytes.size() - b.offset));
            if (k > 0) b.offset += k;
            if (b.offset >= b.bytes.size()) {
                out.pop_front();
                changed.notify_all();
            }
        }
    }
}

PtyDevice::PtyDevice() : d(std::make_unique<State>()) {
    char name[256] = {};
    if (::openpty(&d->master, &d->slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    make_raw(d->master);
    make_raw(d->slave);
    ::fcntl(d->master, F_SETFL, ::fcntl(d->master, F_GETFL) | O_NONBLOCK);
    ::fcntl(d->master, F_SETFD, FD_CLOEXEC);
    ::fcntl(d->slave, F_SETFD, FD_CLOEXEC);
    if (::pipe2(d->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    d->path = QString::fromLocal8Bit(name);
    // Started last, once the descriptors the worker polls are in place.
    d->worker = std::thread([s = d.get()] { s->run(); });
}

PtyDevice::~PtyDevice() {
    disappear();
    if (d->slave >= 0) ::close(d->slave);
    for (int w : d->wake)
        if (w >= 0) ::close(w);
}

QString PtyDevice::path() const {
    return d->path;
}

void PtyDevice::send(const QByteArray& bytes, int delay_ms) {
    // An empty batch with a delay is kept as a pause: send({}, 200) followed by send("x") holds x
    // back for at least 200 ms.
    if (bytes.isEmpty() && delay_ms <= 0) return;
    {
        std::lock_guard lock(d->m);
        if (d->gone) return;
        Batch b{bytes};
        b.delay = std::chrono::milliseconds(delay_ms < 0 ? 0 : delay_ms);
        d->out.push_back(std::move(b));
    }
    d->poke();
}

bool PtyDevice::wait_sent(int timeout_ms) {
    std::unique_lock lock(d->m);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return d->out.empty(); });
}

QByteArray PtyDevice::received() const {
    std::lock_guard lock(d->m);
    return d->in;
}

bool PtyDevice::wait_received(qsizetype n, int timeout_ms) {
    std::unique_lock lock(d->m);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [&] { return d->in.size() >= n; });
}

void PtyDevice::clear_received() {
    std::lock_guard lock(d->m);
    d->in.clear();
}

// Echo is a responder that returns its chunk, so it takes the same single slot: switching it off
// also removes a responder set before.
void PtyDevice::set_echo(bool on) {
    set_responder(on ? Responder([](const QByteArray& chunk) { return chunk; }) : Responder());
}

void PtyDevice::set_responder(Responder respond) {
    std::lock_guard lock(d->m);
    d->respond = std::move(respond);
}

void PtyDevice::set_reading(bool on) {
    {
        std::lock_guard lock(d->m);
        d->reading = on;
    }
    // The worker may be asleep in poll with the old set of events; this makes it build a new one.
    d->poke();
}

qsizetype PtyDevice::unread() const {
    std::lock_guard lock(d->m);
    int n = 0;
    if (d->master < 0 || ::ioctl(d->master, FIONREAD, &n) != 0) return 0;
    return n;
}

void PtyDevice::disappear() {
    {
        std::lock_guard lock(d->m);
        // A later call, such as the destructor's after a test's own, ends here.
        if (d->gone) return;
        d->stopping = true;
        d->gone = true;
        d->out.clear();
        d->changed.notify_all();
    }
    // The join happens without the mutex, which the worker must take again after poll to see
    // stopping. Closing the master before that would pull the descriptor from under a running
    // poll.
    d->poke();
    if (d->worker.joinable()) d->worker.join();
    ::close(d->master);
    d->master = -1;
}

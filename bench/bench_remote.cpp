// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Network ports against ser2net on 127.0.0.1: the receive flood and the one-byte echo round
// trip through com() (SerialPort and its receive thread, chunks delivered to the event loop
// as the window gets them), on an rfc2217:// and a tcp:// port, beside the same on the local
// pseudo-terminal, and beside a bare socket reader on ser2net's raw port (the server's own
// ceiling, no port layer at all).
//
//   bench_remote [MiB per flood, default 32] [echo round trips, default 300]
#include "com.h"
#include "program_fixture.h"
#include "pty_device.h"
#include "ser2net_server.h"
#include "xmodem_peer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Writes `bytes` into the device side as fast as the line takes them.
void flood(int master, qint64 bytes) {
    const QByteArray block(64 * 1024, 'x');
    for (qint64 left = bytes; left > 0; left -= block.size())
        xpeer::write_all(master, block.constData(), std::min<qint64>(left, block.size()));
}

// MB/s from the first received byte to the last, through com() opened on `name`; 0 when the
// flood did not arrive whole within a minute.
double com_flood(const QString& name, int master, qint64 bytes) {
    SerialManage& m = com();
    m.port = name.toStdString();
    m.baudrate = 115200;
    m.timeout = 0.01;
    m.recv_cnt = 0;
    qint64 got = 0;
    Clock::time_point first{}, last{};
    QEventLoop loop;
    const auto c = QObject::connect(m.recv_thread, &SerialReceiveThread::received, &loop,
                                    [&](const QByteArray& data, int) {
                                        if (got == 0) first = Clock::now();
                                        got += data.size();
                                        m.recv_thread->chunk_done();
                                        if (got >= bytes) {
                                            last = Clock::now();
                                            loop.quit();
                                        }
                                    });
    try {
        m.open();
    } catch (const std::exception& e) {
        std::printf("  (could not open %s: %s)\n", qPrintable(name), e.what());
        QObject::disconnect(c);
        return 0;
    }
    // ser2net opens the device once a client is there and discards what it holds then; a raw
    // port's open returns before that.
    if (name.startsWith(QLatin1String("tcp://"))) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread writer([&] { flood(master, bytes); });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    writer.join();
    m.close();
    QObject::disconnect(c);
    if (got < bytes) return 0;
    return bytes / 1e6 / std::chrono::duration<double>(last - first).count();
}

// A bare reader on ser2net's raw port: recv() into a buffer, nothing else.
double socket_flood(int port, int master, qint64 bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::thread writer([&] { flood(master, bytes); });
    std::vector<char> buf(64 * 1024);
    qint64 got = 0;
    Clock::time_point first{};
    const timeval wait{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    while (got < bytes) {
        const ssize_t k = ::recv(fd, buf.data(), buf.size(), 0);
        if (k <= 0) break;
        if (got == 0) first = Clock::now();
        got += k;
    }
    const auto last = Clock::now();
    // The writer may wait on a full line when the reader gave up.
    ::close(fd);
    writer.join();
    if (got < bytes) return 0;
    return bytes / 1e6 / std::chrono::duration<double>(last - first).count();
}

// Median milliseconds from com().write of one byte until the echoed byte reaches the event
// loop, read time-out 0 (the receive thread hands out each byte as it comes).
double com_echo(const QString& name, PtyDevice& dev, int rounds) {
    SerialManage& m = com();
    m.port = name.toStdString();
    m.timeout = 0;
    dev.set_echo(true);
    std::vector<double> ms;
    QEventLoop loop;
    qint64 got = 0;
    const auto c = QObject::connect(m.recv_thread, &SerialReceiveThread::received, &loop,
                                    [&](const QByteArray& data, int) {
                                        got += data.size();
                                        m.recv_thread->chunk_done();
                                        loop.quit();
                                    });
    try {
        m.open();
    } catch (const std::exception& e) {
        std::printf("  (could not open %s: %s)\n", qPrintable(name), e.what());
        QObject::disconnect(c);
        return 0;
    }
    for (int i = 0; i < rounds; ++i) {
        const qint64 before = got;
        QElapsedTimer t;
        t.start();
        m.write(QByteArray(1, char('a' + i % 26)));
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(5000);
        while (got == before && guard.isActive())
            loop.exec();
        if (got == before) break;
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    m.close();
    m.timeout = 0.01;
    dev.set_echo(false);
    QObject::disconnect(c);
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

constexpr int big_buffers = 65536;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 32;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 300;
    QTemporaryDir dir;
    QCoreApplication app(argc, argv);
    fixture::start_program(dir.path());
    if (Ser2net::program().isEmpty()) {
        std::printf("ser2net is not installed (Debian package ser2net): nothing to measure\n");
        return 0;
    }
    const qint64 bytes = mib * 1024 * 1024;
    std::printf("network ports through ser2net 4 on 127.0.0.1, device: a pseudo-terminal\n");
    std::printf("path: com() (SerialPort, receive thread, chunks to the event loop); peer: a bare socket "
                "reader on ser2net's raw port\n\n");

    std::printf("receive flood, %lld MiB, MB/s from the first byte to the last\n", mib);
    double local = 0, telnet = 0, raw = 0, bare = 0;
    {
        xpeer::Pty pty;
        if (pty.open()) local = com_flood(pty.path(), pty.master, bytes);
    }
    // ser2net's own buffers are 64 bytes unless configured: measured both ways.
    double telnet_big = 0, raw_big = 0, bare_big = 0;
    for (const int bufsize : {0, big_buffers})
        for (const auto mode : {Ser2net::Mode::Rfc2217, Ser2net::Mode::Raw}) {
            xpeer::Pty pty;
            Ser2net server;
            if (!pty.open() || !server.start(mode, pty.path(), 0, bufsize)) {
                std::printf("  (ser2net did not start: %s)\n", qPrintable(server.why()));
                continue;
            }
            const double rate = com_flood(server.url(), pty.master, bytes);
            (mode == Ser2net::Mode::Rfc2217 ? (bufsize ? telnet_big : telnet) : (bufsize ? raw_big : raw)) =
                rate;
            if (mode == Ser2net::Mode::Raw)
                (bufsize ? bare_big : bare) = socket_flood(server.port(), pty.master, bytes);
        }
    std::printf("  %-44s %8.1f\n", "local pseudo-terminal, com()", local);
    std::printf("  %-44s %8.1f  (%.0f%% of local)\n", "rfc2217:// through ser2net, com()", telnet,
                local > 0 ? 100 * telnet / local : 0.0);
    std::printf("  %-44s %8.1f  (%.0f%% of local)\n", "tcp:// through ser2net, com()", raw,
                local > 0 ? 100 * raw / local : 0.0);
    std::printf("  %-44s %8.1f\n", "peer: bare socket reader, ser2net raw port", bare);
    std::printf("  with ser2net's buffers at %d bytes (dev-to-net-bufsize, net-to-dev-bufsize):\n",
                big_buffers);
    std::printf("  %-44s %8.1f  (%.0f%% of local)\n", "rfc2217:// through ser2net, com()", telnet_big,
                local > 0 ? 100 * telnet_big / local : 0.0);
    std::printf("  %-44s %8.1f  (%.0f%% of local)\n", "tcp:// through ser2net, com()", raw_big,
                local > 0 ? 100 * raw_big / local : 0.0);
    std::printf("  %-44s %8.1f\n", "peer: bare socket reader, ser2net raw port", bare_big);

    std::printf("\none-byte echo round trip, median of %d, ms (device echoes each byte; read time-out 0)\n",
                rounds);
    {
        PtyDevice dev;
        std::printf("  %-44s %8.3f\n", "local pseudo-terminal, com()", com_echo(dev.path(), dev, rounds));
    }
    for (const auto mode : {Ser2net::Mode::Rfc2217, Ser2net::Mode::Raw}) {
        PtyDevice dev;
        Ser2net server;
        if (!server.start(mode, dev.path())) continue;
        std::printf("  %-44s %8.3f\n",
                    mode == Ser2net::Mode::Rfc2217 ? "rfc2217:// through ser2net, com()"
                                                   : "tcp:// through ser2net, com()",
                    com_echo(server.url(), dev, rounds));
    }
    fixture::stop_program();
    return 0;
}

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Network serial ports in tests: the real ser2net serving one device on 127.0.0.1, a relay
// that records what the client sends on its way to a server, a server played by the test
// itself, and free loopback ports.
//
//     PtyDevice dev;
//     Ser2net server;
//     if (!server.start(Ser2net::Mode::Rfc2217, dev.path())) QSKIP(...server.why()...);
//     port.port = server.url().toStdString();   // "rfc2217://127.0.0.1:<port>"
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace netport {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int free_port();
// Whether something listens on 127.0.0.1:port (read from /proc/net/tcp, so nothing connects).
bool listening(int port);
// A listening socket on 127.0.0.1 (any port); -1 on failure.
int listen_socket(int& port);

} // namespace netport

class Ser2net {
public:
    enum class Mode { Rfc2217, Raw };
    // The installed ser2net, or an empty string.
    static QString program();

    Ser2net() = default;
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Starts ser2net serving `device` on `port` (0: a free one) and waits until it listens.
    // False, with why(), when it is not installed or did not come up within 20 s. `bufsize` > 0
    // sets ser2net's buffers both ways (its default is 64 bytes, which bounds its rate).
    bool start(Mode mode, const QString& device, int port = 0, int bufsize = 0);
    QString why() const { return m_why; }
    int port() const { return m_port; }
    // "rfc2217://127.0.0.1:<port>" or "tcp://127.0.0.1:<port>".
    QString url() const;
    // Kills the server at once, as a crash or a pulled network cable would end it.
    void kill();

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
    Mode m_mode = Mode::Rfc2217;
    int m_port = 0;
    QString m_why;
};

// Listens on 127.0.0.1 and forwards each connection to 127.0.0.1:target both ways, keeping
// what the client sent.
class Relay {
public:
    explicit Relay(int target);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    int port() const { return m_port; }
    // Everything the client has sent so far.
    QByteArray from_client() const;
    // The COM-PORT-OPTION commands among it, (code, value) in order.
    std::vector<std::pair<int, QByteArray>> commands() const;

private:
    void run();
    int m_target;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    mutable std::mutex m_lock;
    QByteArray m_from_client;
    std::thread m_thread;
};

// A server the test plays itself: listens on 127.0.0.1 and hands the first connection to
// `script` on a thread of its own. The script ends when it likes, or when `stop` is set (by the
// destructor, which then waits for it); the connection is closed after it.
class ScriptedServer {
public:
    using Script = std::function<void(int fd, const std::atomic<bool>& stop)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    int port() const { return m_port; }
    // "rfc2217://127.0.0.1:<port>".
    QString url() const;

    // For scripts: answers a client's RFC 2217 opening as a server that takes the serial port
    // option would (DO COM-PORT-OPTION, then the answers to the rate and to the flow control
    // query once the rate command came). Whatever else the client sent meanwhile is appended
    // to `seen`. False when the client went away or `stop` was set.
    static bool negotiate(int fd, const std::atomic<bool>& stop, QByteArray& seen);
    // Sends all of it, waiting as long as needed; false when the client went away.
    static bool send_all(int fd, const QByteArray& data, const std::atomic<bool>& stop);

private:
    Script m_script;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

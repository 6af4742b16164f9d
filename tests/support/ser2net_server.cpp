// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ser2net_server.h"

#include "telnet_rfc2217.h"
#include "xmodem_peer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netport {

// Puts servers on loopback TCP ports for a client under test. Ser2net runs the ser2net program on
// a device, Relay stands between a client and a server and records what the client sends, and
// ScriptedServer hands one connection to a function of the test. Relay and ScriptedServer listen
// on a port the kernel picks, work on a thread of their own and join it in the destructor, after a
// wake pipe or a stop flag has told it to end. A script can call negotiate() to get through the
// opening RFC 2217 exchange.
int listen_socket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // sin_port is still 0, so bind picks a free port and getsockname reads back which one; port is
    // set on success alone.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Closes the socket again, so the number is free just for the moment and someone else may take it
// before it is used. Returns 0 when no socket could be had.
int free_port() {
    int port = 0;
    const int fd = listen_socket(port);
    if (fd >= 0) ::close(fd);
    return port;
}

// Looks the port up in the kernel's table of IPv4 sockets instead of connecting, so the server
// does not see a stray client.
bool listening(int port) {
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        // Column 1 is the local address and column 3 the state; 0A is listening, which leaves out
        // connections that merely use the same port.
        if (cols.size() > 3 && cols[1] == local && cols[3] == "0A") return true;
    }
    return false;
}

} // namespace netport

// The fixed path comes first because /usr/sbin is often not in an ordinary user's PATH.
QString Ser2net::program() {
    if (QFileInfo(QStringLiteral("/usr/sbin/ser2net")).isExecutable())
        return QStringLiteral("/usr/sbin/ser2net");
    return xpeer::find_program({QStringLiteral("ser2net")});
}

Ser2net::~Ser2net() {
    kill();
}

// Writes a configuration, starts ser2net on it and returns true once the port listens. With port 0
// or less each attempt takes a newly found port; a given port is tried again as it is. On false,
// m_why holds the reason.
bool Ser2net::start(Mode mode, const QString& device, int port, int bufsize) {
    m_mode = mode;
    const QString prog = program();
    if (prog.isEmpty()) {
        m_why = QStringLiteral("ser2net is not installed (Debian package ser2net)");
        return false;
    }
    // A port found free may be taken by someone else before ser2net binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = port > 0 ? port : netport::free_port();
        const QString accepter = mode == Mode::Rfc2217 ? QStringLiteral("telnet(rfc2217),tcp,127.0.0.1,%1")
                                                       : QStringLiteral("tcp,127.0.0.1,%1");
        // Filling the three places in one arg() call keeps a percent sign in the device path from
        // being taken for a place marker. A bufsize of 0 leaves both buffer lines out, so ser2net
        // uses its own sizes.
        const QString yaml = QStringLiteral("%YAML 1.1\n---\nconnection: &port\n  accepter: %1\n"
                                            "  connector: serialdev,%2,115200n81,local\n"
                                            "  options:\n    kickolduser: true\n%3")
                                 .arg(accepter.arg(m_port), device,
                                      bufsize > 0 ? QStringLiteral("    dev-to-net-bufsize: %1\n"
                                                                   "    net-to-dev-bufsize: %1\n")
                                                        .arg(bufsize)
                                                  : QString());
        const QString cfg = m_dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile f(cfg);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(yaml.toUtf8()) < 0) {
            m_why = QStringLiteral("cannot write %1").arg(cfg);
            return false;
        }
        f.close();
        m_proc.setProcessChannelMode(qEnvironmentVariableIsSet("KORVEL_SER2NET_OUTPUT")
                                         ? QProcess::ForwardedChannels
                                         : QProcess::MergedChannels);
        m_proc.start(prog, {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), cfg,
                            QStringLiteral("-P"), m_dir.filePath(QStringLiteral("ser2net.pid"))});
        if (!m_proc.waitForStarted(20000)) {
            m_why = QStringLiteral("ser2net did not start: %1").arg(m_proc.errorString());
            return false;
        }
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && m_proc.state() == QProcess::Running && !netport::listening(m_port))
            QThread::msleep(10);
        // The port alone proves little: another program may have taken it while ser2net failed to
        // bind and ended, so the process must be running too.
        if (netport::listening(m_port) && m_proc.state() == QProcess::Running) return true;
        m_why = QStringLiteral("ser2net did not listen on port %1: %2")
                    .arg(m_port)
                    .arg(QString::fromLocal8Bit(m_proc.readAll()));
        kill();
    }
    return false;
}

QString Ser2net::url() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_mode == Mode::Rfc2217 ? QStringLiteral("rfc2217") : QStringLiteral("tcp"))
        .arg(m_port);
}

void Ser2net::kill() {
    if (m_proc.state() == QProcess::NotRunning) return;
    m_proc.kill();
    m_proc.waitForFinished(20000);
}

// The socket listens before the thread starts, so a client may connect as soon as the constructor
// returns and waits in the backlog until it is accepted.
Relay::Relay(int target) : m_target(target) {
    m_listen = netport::listen_socket(m_port);
    if (::pipe2(m_wake, O_CLOEXEC) != 0) m_wake[0] = m_wake[1] = -1;
    m_thread = std::thread([this] { run(); });
}

// The byte ends the poll in run(), which closes its own connections. The descriptors it polls are
// closed after the join, when nothing uses them any more.
Relay::~Relay() {
    const char b = 1;
    [[maybe_unused]] ssize_t r = ::write(m_wake[1], &b, 1);
    m_thread.join();
    for (int fd : {m_listen, m_wake[0], m_wake[1]})
        if (fd >= 0) ::close(fd);
}

QByteArray Relay::from_client() const {
    std::lock_guard lock(m_lock);
    return m_from_client;
}

// Runs a copy of the recorded bytes through a fresh decoder at each call, so it can be asked
// repeatedly while the relay works. The result holds the code and value of each subnegotiation
// reported, in order; plain data and the decoder's replies are dropped.
std::vector<std::pair<int, QByteArray>> Relay::commands() const {
    const QByteArray sent = from_client();
    std::vector<std::pair<int, QByteArray>> out;
    rfc2217::Decoder d;
    d.on_subnegotiation = [&](std::uint8_t code, std::string_view v) {
        out.emplace_back(code, QByteArray(v.data(), qsizetype(v.size())));
    };
    std::string reply;
    QByteArray sink(sent.size(), '\0');
    d.feed(sent.constData(), std::size_t(sent.size()), sink.data(), reply);
    return out;
}

namespace {

// False when the peer is gone.
bool send_all(int fd, const char* data, ssize_t len) {
    while (len > 0) {
        // send may take just part of the data, so the loop goes on behind it. MSG_NOSIGNAL turns a
        // closed peer into an error here; a SIGPIPE would by default end the whole test program.
        const ssize_t w = ::send(fd, data, std::size_t(len), MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        len -= w;
    }
    return true;
}

} // namespace

void Relay::run() {
    // One connection at a time: a client and its server side.
    int client = -1, server = -1;
    auto drop = [&] {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
        client = server = -1;
    };
    char buf[65536];
    for (;;) {
        // The second slot is the listening socket while there is no client, and the client
        // afterwards. Further clients therefore wait in the backlog until drop() sets both
        // descriptors back to -1.
        pollfd fds[3] = {
            {m_wake[0], POLLIN, 0}, {client >= 0 ? client : m_listen, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(fds, server >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (client < 0) {
            if (!fds[1].revents) continue;
            client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(std::uint16_t(m_target));
            // When the target refuses, the client is closed too and sees its connection end
            // instead of waiting on a silent one.
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) drop();
            // The events in fds[1] belong to the listening socket, not to the new client, so poll
            // has to run again before anything is read.
            continue;
        }
        bool end = false;
        if (fds[1].revents) {
            const ssize_t k = ::read(client, buf, sizeof buf);
            if (k <= 0) {
                end = true;
            } else {
                {
                    // Recorded before it is passed on, so a test that sees the server react
                    // already finds the bytes that caused it in from_client().
                    std::lock_guard lock(m_lock);
                    m_from_client.append(buf, qsizetype(k));
                }
                end = !send_all(server, buf, k);
            }
        }
        if (!end && fds[2].revents) {
            const ssize_t k = ::read(server, buf, sizeof buf);
            if (k <= 0)
                end = true;
            else
                end = !send_all(client, buf, k);
        }
        if (end) drop();
    }
    drop();
}

// Waits for a connection in steps of 50 ms so that m_stop is noticed even if no client comes. The
// script gets the same flag and has to return once it is set, or the destructor's join keeps
// waiting. The descriptor is closed here after the script, which must not close it itself.
ScriptedServer::ScriptedServer(Script script) : m_script(std::move(script)) {
    m_listen = netport::listen_socket(m_port);
    m_thread = std::thread([this] {
        int fd = -1;
        while (!m_stop && fd < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0) return;
        m_script(fd, m_stop);
        ::close(fd);
    });
}

ScriptedServer::~ScriptedServer() {
    m_stop = true;
    m_thread.join();
    if (m_listen >= 0) ::close(m_listen);
}

QString ScriptedServer::url() const {
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_port);
}

// Returns false when stop is set or the peer is gone. Polling for 50 ms at a time and sending with
// MSG_DONTWAIT keep a client that has stopped reading from holding the thread after stop.
bool ScriptedServer::send_all(int fd, const QByteArray& data, const std::atomic<bool>& stop) {
    qsizetype at = 0;
    while (at < data.size()) {
        if (stop) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t w =
            ::send(fd, data.constData() + at, std::size_t(data.size() - at), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (w <= 0) return false;
        at += w;
    }
    return true;
}

namespace {

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

} // namespace

// Asks the client to turn on the com-port option, waits for its baud rate command and answers it.
// What arrives is appended to seen for the caller; the search begins at the length seen had on
// entry, so an older command in it is not answered again.
bool ScriptedServer::negotiate(int fd, const std::atomic<bool>& stop, QByteArray& seen) {
    using namespace rfc2217;
    if (!send_all(fd, bytes({iac, do_, opt_com_port}), stop)) return false;
    const QByteArray rate_command = bytes({iac, sb, opt_com_port, set_baudrate});
    const qsizetype from = seen.size();
    char buf[4096];
    for (;;) {
        const qsizetype at = seen.indexOf(rate_command, from);
        // The command takes 4 bytes and the rate 4 more, hence 8; for 115200 the rate is 00 01 C2
        // 00. Searching the gathered bytes, not the last read, finds a command that came in
        // pieces.
        if (at >= 0 && seen.size() >= at + 8) {
            const QByteArray rate = seen.mid(at + 4, 4);
            // Sends the rate back as it came, which tells the client it was accepted, and adds a
            // set-control answer with the value 1 in the same write.
            const QByteArray answers =
                bytes({iac, sb, opt_com_port, server_offset + set_baudrate}) + rate +
                bytes({iac, se, iac, sb, opt_com_port, server_offset + set_control, 1, iac, se});
            return send_all(fd, answers, stop);
        }
        if (stop) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
        if (k <= 0) return false;
        seen.append(buf, qsizetype(k));
    }
}

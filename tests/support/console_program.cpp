// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "console_program.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <stdexcept>

// Runs a command on a terminal of its own and offers a second line, named by a link in a temporary
// directory, to talk to it. The constructor writes a small script, starts socat with a fixed
// environment and returns once the link exists, so the line can be opened straight away. The
// destructor ends socat before the directory, a member, is removed. missing() needs no object, so
// absent programs can be found out before anything is started.
QString ConsoleProgram::missing(const QStringList& programs) {
    QStringList gone;
    for (const QString& p : QStringList{"socat", "sh"} + programs)
        if (QStandardPaths::findExecutable(p).isEmpty()) gone << p;
    return gone.isEmpty() ? QString() : gone.join(", ") + " not installed";
}

ConsoleProgram::ConsoleProgram(const QString& command, int rows, int cols) {
    if (!m_dir.isValid()) throw std::runtime_error("no temporary directory");
    const QString home = m_dir.filePath("home");
    QDir().mkpath(home);
    // socat's EXEC splits its own argument; a script of our own keeps the command line whole.
    // The size is set on the program's terminal before the program starts, as a user would
    // with stty on a serial console.
    const QString script = m_dir.filePath("run.sh");
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + script.toStdString());
    // stty has to come before exec, which replaces the shell with the command. The command is
    // filled in last, so that a "%1" inside it is not taken for a place marker.
    f.write(QStringLiteral("#!/bin/sh\nstty rows %1 cols %2\nexec %3\n")
                .arg(rows)
                .arg(cols)
                .arg(command)
                .toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Starts empty instead of from the system's environment, so socat is handed just the variables
    // set here.
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH", "/usr/bin:/bin"));
    env.insert("TERM", "xterm-256color");
    env.insert("LANG", "C.UTF-8");
    env.insert("HOME", home);
    env.insert("HISTFILE", home + "/.bash_history");
    env.insert("LESSHISTFILE", "-");
    env.insert("PS1", prompt);
    env.insert("TZ", "UTC");
    m_socat.setProcessEnvironment(env);
    m_socat.setWorkingDirectory(home);
    m_socat.setProcessChannelMode(QProcess::MergedChannels);
    m_socat.start("socat",
                  {"-d", "PTY,link=" + link() + ",raw,echo=0", "EXEC:" + script + ",pty,setsid,ctty,stderr"});
    if (!m_socat.waitForStarted(5000)) throw std::runtime_error("socat did not start");
    const QDeadlineTimer deadline(5000);
    // waitForStarted says that socat runs, not that the link is there yet. Watching the state as
    // well reports a socat that ended early without sitting out the five seconds.
    while (!QFileInfo::exists(link())) {
        if (deadline.hasExpired() || m_socat.state() != QProcess::Running)
            throw std::runtime_error("socat gave no line: " + log().toStdString());
        QThread::msleep(10);
    }
}

ConsoleProgram::~ConsoleProgram() {
    if (m_socat.state() == QProcess::NotRunning) return;
    m_socat.terminate();
    if (!m_socat.waitForFinished(3000)) {
        m_socat.kill();
        m_socat.waitForFinished(3000);
    }
}

QString ConsoleProgram::link() const {
    return m_dir.filePath("line");
}

QString ConsoleProgram::home() const {
    return m_dir.filePath("home");
}

QString ConsoleProgram::log() const {
    // readAll empties the process's buffer, hence the cast; a second call returns what came since
    // the first.
    auto& p = const_cast<QProcess&>(m_socat);
    return QString::fromUtf8(p.readAll());
}

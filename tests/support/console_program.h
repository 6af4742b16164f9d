// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// ConsoleProgram: a real program (a shell, an editor, a pager...) on a terminal line, the way
// it runs on a device's console, for the port under test to talk to.
//
// The port under test opens link(), the slave side of a pseudo-terminal pair whose master
// socat holds. A program cannot have that line as its controlling terminal while the port
// holds it, so socat runs the program on a second pair, with that pair's slave as the
// program's controlling terminal (setsid, ctty, stderr on it too), and relays between the two
// masters. The program's terminal is rows x cols (stty before it starts), TERM is
// xterm-256color, LANG C.UTF-8, HOME a fresh directory (also the working directory) and no
// user start-up file is read: bash gets --norc from the caller, HISTFILE is in home(),
// LESSHISTFILE is off; PS1 is prompt.
//
//     ConsoleProgram bash("bash --norc -i", 24, 80);
//     port.port = bash.link().toStdString();
//     port.open();
//
// Bytes the program writes before the port opens may be lost (the open discards what is
// waiting), so a test makes the program speak after the open (e.g. Enter for a new prompt).
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class ConsoleProgram {
public:
    static constexpr const char* prompt = "sh$ ";

    // The programs of `programs` that are not installed, with socat and sh, in one line such
    // as "vttest not installed"; empty when all are there.
    static QString missing(const QStringList& programs);

    // Starts `command` (a line for sh) on a terminal of rows x cols. Throws std::runtime_error
    // when socat does not come up with the link within a few seconds.
    ConsoleProgram(const QString& command, int rows, int cols);
    // Ends socat; the program gets a hang-up as its terminal goes away.
    ~ConsoleProgram();
    ConsoleProgram(const ConsoleProgram&) = delete;
    ConsoleProgram& operator=(const ConsoleProgram&) = delete;

    QString link() const;
    QString home() const;
    // socat's own messages (its failures), for a test's failure message.
    QString log() const;

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
};

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "pty_flow.h"

#include <QStringList>

// termios2 from the kernel's header: it cannot stand beside glibc's <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

QString pty_flow(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return QStringLiteral("unreadable");
    struct termios2 t {};
    const int r = ::ioctl(fd, TCGETS2, &t);
    ::close(fd);
    if (r != 0) return QStringLiteral("unreadable");
    QStringList bits;
    if (t.c_cflag & CRTSCTS) bits << QStringLiteral("CRTSCTS");
    if (t.c_iflag & IXON) bits << QStringLiteral("IXON");
    if (t.c_iflag & IXOFF) bits << QStringLiteral("IXOFF");
    return bits.join(QLatin1Char(' '));
}

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The flow control a pseudo-terminal's tty holds, as whoever set it (Korvel, ser2net) left it.
#pragma once

#include <QString>

// "CRTSCTS IXON IXOFF" as far as set ("" for none), or "unreadable" when the node cannot be
// opened or asked.
QString pty_flow(const QString& path);

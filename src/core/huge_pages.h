// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Large heap blocks on huge pages, asked of the C library before the program starts its work.
#pragma once

#include <QtGlobal>

#include <string>
#include <string_view>

namespace huge_pages {

// The receive view keeps its text in one block as large as the receive buffer limit and copies
// it whole now and then; on small pages a fresh block of tens of megabytes faults in page by
// page, which alone stalls the window for tens of milliseconds. glibc advises the kernel to use
// huge pages for its blocks when GLIBC_TUNABLES says so, and reads it only at start, so asking
// means starting the program again, which costs a start of its libraries (some 30-100 ms).
// At 1 MiB and below huge pages save nothing on a copy; from 4 MiB on one copy saves about as
// much as the new start costs, so the offered 10 MB limit keeps them and the default 100 KB
// does without (bench_startup measures both).
constexpr qint64 worth_from_bytes = qint64(4) << 20;
// Whether a run with this receive buffer limit (negative: no limit) gains from huge pages.
bool worth_it(qint64 recv_buffer_max_bytes);

// On Linux with glibc, when wanted and GLIBC_TUNABLES does not already say how to treat huge
// pages, starts the program again in place (same process, same arguments, its own file by its
// resolved path, so that its name stays the same) with the setting added. Call it before any
// thread exists. It returns when nothing was to be done or the new start failed, and does
// nothing elsewhere. It never starts again:
// - a run that is itself such a start (a mark in the environment that glibc leaves alone,
//   unlike GLIBC_TUNABLES, which it drops for programs with elevated rights): that run takes the
//   mark away and gives GLIBC_TUNABLES back the user's own value, so that the programs it
//   starts (a file manager, its own restart) see the environment the user gave it;
// - a program with elevated rights (setgid, file capabilities: AT_SECURE), where glibc ignores
//   the setting anyway;
// - a program whose running file is not /proc/self/exe (started through the dynamic loader).
void restart_with_huge_pages(char** argv, bool wanted);

// GLIBC_TUNABLES with the huge page setting added to what it held before; empty when it
// already names that setting (the user's choice stands).
std::string tunables_with_huge_pages(std::string_view before);

// The name of the mark the new start carries: "=" followed by the user's own GLIBC_TUNABLES,
// or "-" when the user had none.
inline constexpr const char* restart_mark = "KORVEL_HUGE_PAGES_RESTART";

} // namespace huge_pages

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Large heap blocks on huge pages, asked of the C library before the program starts its work.
#pragma once

#include <string>
#include <string_view>

namespace huge_pages {

// The receive view keeps its text in one block of tens of megabytes at a large scrollback and
// copies it whole now and then; on small pages the fresh block faults in page by page, which
// alone stalls the window for some 60 ms. glibc advises the kernel to use huge pages for its
// blocks when GLIBC_TUNABLES says so, and reads it only at start.
//
// On Linux with glibc, unless GLIBC_TUNABLES already says how to treat huge pages, this starts
// the program again in place (same process, same arguments) with the setting added. Call it
// first thing in main, before any thread or file exists. It returns when nothing was to be done
// or the new start failed, and does nothing elsewhere.
void restart_with_huge_pages(char** argv);

// GLIBC_TUNABLES with the huge page setting added to what it held before; empty when it
// already names that setting (the user's choice stands).
std::string tunables_with_huge_pages(std::string_view before);

} // namespace huge_pages

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "huge_pages.h"

#include <cstdlib>

#if defined(__linux__) && defined(__GLIBC__)
#include <unistd.h>
#endif

namespace huge_pages {

namespace {
constexpr std::string_view setting = "glibc.malloc.hugetlb";
}

std::string tunables_with_huge_pages(std::string_view before) {
    for (std::size_t from = 0; from <= before.size();) {
        const std::size_t end = std::min(before.find(':', from), before.size());
        const std::string_view item = before.substr(from, end - from);
        if (item.substr(0, item.find('=')) == setting) return {};
        from = end + 1;
    }
    std::string out(before);
    if (!out.empty()) out += ':';
    out += setting;
    out += "=1";
    return out;
}

void restart_with_huge_pages(char** argv) {
#if defined(__linux__) && defined(__GLIBC__)
    const char* before = std::getenv("GLIBC_TUNABLES");
    const std::string value = tunables_with_huge_pages(before ? before : "");
    if (value.empty()) return;
    const std::string kept = before ? before : "";
    if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Not started again: go on as before, on small pages.
    if (before)
        ::setenv("GLIBC_TUNABLES", kept.c_str(), 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
#else
    (void)argv;
#endif
}

} // namespace huge_pages

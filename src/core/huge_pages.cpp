// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "huge_pages.h"

#include <cstdlib>

#if defined(__linux__) && defined(__GLIBC__)
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace huge_pages {

namespace {
constexpr std::string_view setting = "glibc.malloc.hugetlb";

#if defined(__linux__) && defined(__GLIBC__)
// The file this code was loaded from, by its resolved path, when it is the file /proc/self/exe
// names and still in place; empty otherwise. Started through the dynamic loader,
// /proc/self/exe is the loader, and this code sits in another file.
std::string own_file() {
    struct stat exe = {};
    if (::stat("/proc/self/exe", &exe) != 0) return {};
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return {};
    const auto here = reinterpret_cast<std::uintptr_t>(&own_file);
    std::string found;
    char line[4096 + 128];
    while (std::fgets(line, sizeof line, maps)) {
        std::uintptr_t from = 0, to = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        int path_at = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %x:%x %llu %n", &from, &to, &major, &minor,
                        &inode, &path_at) < 5)
            continue;
        if (here < from || here >= to) continue;
        std::string path = line + path_at;
        while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
            path.pop_back();
        struct stat file = {};
        // The mapping, the file at its path and /proc/self/exe must be one file.
        if (!path.empty() && path[0] == '/' && inode == exe.st_ino && makedev(major, minor) == exe.st_dev &&
            ::stat(path.c_str(), &file) == 0 && file.st_ino == exe.st_ino && file.st_dev == exe.st_dev)
            found = path;
        break;
    }
    std::fclose(maps);
    return found;
}

// In the run the restart started: the mark goes, and GLIBC_TUNABLES is the user's own again.
// glibc has read the setting by now; only the programs this run starts see the change.
bool settle_restarted_run() {
    const char* mark = std::getenv(restart_mark);
    if (!mark) return false;
    const std::string before = mark;
    ::unsetenv(restart_mark);
    if (!before.empty() && before[0] == '=')
        ::setenv("GLIBC_TUNABLES", before.c_str() + 1, 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
    return true;
}
#endif
} // namespace

bool worth_it(qint64 recv_buffer_max_bytes) {
    return recv_buffer_max_bytes < 0 || recv_buffer_max_bytes >= worth_from_bytes;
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

void restart_with_huge_pages(char** argv, bool wanted) {
#if defined(__linux__) && defined(__GLIBC__)
    // At most once: the run a restart started never starts again, whatever glibc did with the
    // setting.
    if (settle_restarted_run() || !wanted) return;
    // glibc drops GLIBC_TUNABLES for a program with elevated rights: a restart gains nothing.
    if (::getauxval(AT_SECURE) != 0) return;
    const char* before = std::getenv("GLIBC_TUNABLES");
    const std::string value = tunables_with_huge_pages(before ? before : "");
    if (value.empty()) return;
    const std::string self = own_file();
    if (self.empty()) return;
    const std::string kept = before ? before : "";
    const std::string mark = before ? "=" + kept : std::string("-");
    if (::setenv(restart_mark, mark.c_str(), 1) != 0) return;
    if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) == 0) ::execv(self.c_str(), argv);
    // Not started again: go on as before, on small pages.
    ::unsetenv(restart_mark);
    if (before)
        ::setenv("GLIBC_TUNABLES", kept.c_str(), 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
#else
    (void)argv;
    (void)wanted;
#endif
}

} // namespace huge_pages

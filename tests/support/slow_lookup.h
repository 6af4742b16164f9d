// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A name service that does not answer, for the tests of network ports: the test program's own
// getaddrinfo() takes the place of the C library's (the port code is linked into it), sleeps
// for a minute on every name under slow_lookup::domain and passes any other name on.
// Include it in exactly one source file of a test program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <netdb.h>
#include <thread>

namespace slow_lookup {

// "rfc2217://anything.slow-lookup.test:2000" never resolves.
inline constexpr const char* domain = ".slow-lookup.test";
// Lookups of such names begun so far.
inline std::atomic<int> calls{0};

inline bool is_slow(const char* node) {
    if (!node) return false;
    const std::size_t n = std::strlen(node), d = std::strlen(domain);
    return n > d && std::strcmp(node + n - d, domain) == 0;
}

} // namespace slow_lookup

extern "C" int getaddrinfo(const char* __restrict node, const char* __restrict service,
                           const struct addrinfo* __restrict hints,
                           struct addrinfo** __restrict res) noexcept {
    if (slow_lookup::is_slow(node)) {
        ++slow_lookup::calls;
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return EAI_AGAIN;
    }
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real ? real(node, service, hints, res) : EAI_FAIL;
}

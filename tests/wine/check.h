// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A few lines of test framework for the programs that run under Wine, where neither Qt
// nor a test library is at hand. Each case runs on a thread of its own and prints one line,
// "PASS   : name", "FAIL   : name: why" or "SKIP   : name: why"; run() returns 1 when any
// case failed. A case that skips says why: what the system under it cannot show.
//
//     check::run({{"open and close", [] { CHECK(port.is_open()); }}});
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace check {

// Thrown by the macros: the case ends here.
struct Failure {
    std::string why;
};
struct Skipped {
    std::string why;
};

template <class A, class B> void equal(const A& a, const B& b, const char* expr, const char* file, int line) {
    if (a == b) return;
    std::ostringstream out;
    out << file << ":" << line << ": " << expr << ": got " << a << ", expected " << b;
    throw Failure{out.str()};
}

using Case = std::pair<std::string, std::function<void()>>;

// A case that has not ended after `deadline_s` seconds fails as hung; its thread is left
// behind, so the caller ends the program with _Exit instead of returning from main.
inline int run(const std::vector<Case>& cases, double deadline_s = 60) {
    int failed = 0, skipped = 0, ran = 0;
    // CHECK_ONLY=text runs only the cases whose name holds the text (for a look by hand).
    const char* only = std::getenv("CHECK_ONLY");
    for (const auto& [name, body] : cases) {
        if (only && *only && name.find(only) == std::string::npos) continue;
        ++ran;
        struct Outcome {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            const char* verdict = "PASS";
            std::string why;
        };
        auto outcome = std::make_shared<Outcome>();
        std::thread([outcome, body = body] {
            const char* verdict = "PASS";
            std::string why;
            try {
                body();
            } catch (const Failure& f) {
                verdict = "FAIL";
                why = f.why;
            } catch (const Skipped& s) {
                verdict = "SKIP";
                why = s.why;
            } catch (const std::exception& e) {
                verdict = "FAIL";
                why = std::string("unexpected exception: ") + e.what();
            }
            std::lock_guard lock(outcome->m);
            outcome->done = true;
            outcome->verdict = verdict;
            outcome->why = why;
            outcome->cv.notify_all();
        }).detach();
        const char* verdict = "FAIL";
        std::string why = "still running after " + std::to_string(int(deadline_s)) + " s: hung";
        {
            std::unique_lock lock(outcome->m);
            if (outcome->cv.wait_for(lock, std::chrono::duration<double>(deadline_s),
                                     [&] { return outcome->done; })) {
                verdict = outcome->verdict;
                why = outcome->why;
            }
        }
        if (verdict[0] == 'F') ++failed;
        if (verdict[0] == 'S') ++skipped;
        std::printf("%s   : %s%s%s\n", verdict, name.c_str(), why.empty() ? "" : ": ", why.c_str());
        std::fflush(stdout);
    }
    std::printf("Totals: %d passed, %d failed, %d skipped\n", ran - failed - skipped, failed, skipped);
    std::fflush(stdout);
    return failed ? 1 : 0;
}

} // namespace check

#define CHECK_STR_(x) #x
#define CHECK_STR(x) CHECK_STR_(x)
#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) throw ::check::Failure{__FILE__ ":" CHECK_STR(__LINE__) ": " #cond};                    \
    } while (0)
#define CHECK_MSG(cond, msg)                                                                                 \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            throw ::check::Failure{std::string(__FILE__ ":" CHECK_STR(__LINE__) ": " #cond ": ") + (msg)};   \
    } while (0)
#define CHECK_EQ(a, b) ::check::equal((a), (b), #a " == " #b, __FILE__, __LINE__)
#define SKIP(why)                                                                                            \
    throw ::check::Skipped {                                                                                 \
        why                                                                                                  \
    }

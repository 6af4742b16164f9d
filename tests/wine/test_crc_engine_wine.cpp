// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows build of the CRC engine, crc\crc.dll beside this program, loaded the way the
// program loads it on Windows (LoadLibrary, GetProcAddress, a fresh load per computation)
// and checked against the same bit-at-a-time model and catalogue as the tests on Linux.
#include "check.h"
#include "crc_model.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using InitFn = void (*)(int, int, int, int, int, int);
using CalcFn = void (*)(const unsigned char*, int);
using ResultFn = void (*)(unsigned int*);

std::wstring library_path() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self, n);
    dir.erase(dir.find_last_of(L"\\/") + 1);
    return dir + L"crc\\crc.dll";
}

// One load of the engine with its three entry points.
class Engine {
public:
    Engine() {
        m_lib = LoadLibraryW(library_path().c_str());
        CHECK_MSG(m_lib != nullptr, "LoadLibrary failed with error " + std::to_string(GetLastError()));
        m_init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(m_lib, "init")));
        m_calc = reinterpret_cast<CalcFn>(reinterpret_cast<void*>(GetProcAddress(m_lib, "calc")));
        m_result = reinterpret_cast<ResultFn>(reinterpret_cast<void*>(GetProcAddress(m_lib, "get_result")));
        CHECK(m_init && m_calc && m_result);
    }
    ~Engine() { FreeLibrary(m_lib); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void init(const crc_model::Params& m) {
        // 32-bit patterns: 0xFFFFFFFF arrives as -1.
        m_init(m.width, int(m.poly), int(m.init), int(m.xorout), m.refin, m.refout);
    }
    void calc(const unsigned char* data, std::size_t size) { m_calc(data, int(size)); }
    std::uint32_t result() {
        unsigned int out = 0xDEADBEEF;
        m_result(&out);
        return out;
    }

private:
    HMODULE m_lib = nullptr;
    InitFn m_init = nullptr;
    CalcFn m_calc = nullptr;
    ResultFn m_result = nullptr;
};

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", unsigned(v));
    return buf;
}

void presets() {
    const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (const crc_model::Preset& p : crc_model::presets) {
        Engine engine; // loaded anew, as for every computation of the program
        engine.init(p.params);
        engine.calc(check, sizeof check);
        const std::uint32_t got = engine.result();
        CHECK_MSG(got == p.check, std::string(p.name) + ": got " + hex(got) + ", expected " + hex(p.check));
    }
}

// Random parameters, random data, fed in random pieces: on the path the CPU chooses, and
// on the portable tables (the engine reads KORVEL_CRC_PORTABLE at init).
void random_parameters(bool portable) {
    _putenv(portable ? "KORVEL_CRC_PORTABLE=1" : "KORVEL_CRC_PORTABLE=");
    Engine engine;
    std::mt19937 rng(20240611u);
    std::vector<unsigned char> data;
    for (int i = 0; i < 3000; ++i) {
        crc_model::Params m{};
        m.width = 1 + int(rng() % 32);
        // Full 32-bit patterns: bits above the width must not leak into the result.
        m.poly = std::uint32_t(rng());
        m.init = std::uint32_t(rng());
        m.xorout = std::uint32_t(rng());
        m.refin = rng() & 1u;
        m.refout = rng() & 1u;
        const std::size_t size = (i % 4 == 0) ? rng() % 5000 : rng() % 300;
        data.resize(size);
        for (auto& c : data)
            c = static_cast<unsigned char>(rng() & 0xFFu);

        engine.init(m);
        std::size_t at = 0;
        while (at < size) {
            const std::size_t piece = (rng() % 3 == 0) ? size - at : rng() % (size - at + 1);
            engine.calc(data.data() + at, piece);
            at += piece;
        }
        const std::uint32_t expected = crc_model::reference(m, data.data(), size);
        const std::uint32_t got = engine.result();
        CHECK_MSG(got == expected, "case " + std::to_string(i) + ": width " + std::to_string(m.width) +
                                       " poly " + hex(m.poly) + " init " + hex(m.init) + " xorout " +
                                       hex(m.xorout) + " refin " + std::to_string(m.refin) + " refout " +
                                       std::to_string(m.refout) + " size " + std::to_string(size) + ": got " +
                                       hex(got) + ", expected " + hex(expected));
    }
    _putenv("KORVEL_CRC_PORTABLE=");
}

// A file check feeds whole 1 MiB pieces and then an odd remainder.
void file_sized_pieces() {
    std::mt19937 rng(17u);
    const crc_model::Params m{17,   std::uint32_t(rng()), std::uint32_t(rng()), std::uint32_t(rng()), true,
                              false};
    const std::size_t piece = 1048576;
    std::vector<unsigned char> data(2 * piece + 13);
    for (auto& c : data)
        c = static_cast<unsigned char>(rng() & 0xFFu);
    Engine engine;
    engine.init(m);
    for (std::size_t at = 0; at < data.size(); at += piece)
        engine.calc(data.data() + at, std::min(piece, data.size() - at));
    CHECK_EQ(hex(engine.result()), hex(crc_model::reference(m, data.data(), data.size())));
}

} // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const int rc = check::run({
        {"every preset's check value", presets},
        {"random parameter sets, default path", [] { random_parameters(false); }},
        {"random parameter sets, portable tables", [] { random_parameters(true); }},
        {"file-sized pieces", file_sized_pieces},
    });
    std::_Exit(rc);
}

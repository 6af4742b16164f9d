// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Loader for the CRC engine library that sits in crc/ beside the program.
//
// The library keeps one running computation in process-wide state, and every
// CrcEngine over the same path talks to that same loaded image: callers must
// not interleave the calls of two computations.
#pragma once

#include "errors.h"

#include <QByteArray>
#include <QLibrary>
#include <QString>
#include <QtGlobal>

// The library is missing, is not a loadable library, or lacks an entry point.
class EngineLoadError : public KorvelError {
public:
    using KorvelError::KorvelError;
};

// Where the engine library lives for a program directory (with or without a
// trailing separator): crc/crc.so on Linux, crc/crc.dll on any other system.
QString crc_library_path(const QString& program_dir);

class CrcEngine {
public:
    // Loads the library and resolves its entry points; throws EngineLoadError.
    explicit CrcEngine(const QString& library_path);
    // Unloads the library.
    ~CrcEngine();

    CrcEngine(const CrcEngine&) = delete;
    CrcEngine& operator=(const CrcEngine&) = delete;

    // Starts a new computation, discarding any earlier one. width is 1..32;
    // poly, init and xorout are handed over as their 32-bit patterns.
    void init(int width, quint32 poly, quint32 init, quint32 xorout, bool refin, bool refout);
    void calc(const QByteArray& data);
    void calc(const char* data, qsizetype size);
    // The CRC of every byte fed since init, in the low width bits.
    quint32 result() const;

private:
    using InitFn = void (*)(int, int, int, int, int, int);
    using CalcFn = void (*)(const unsigned char*, int);
    using ResultFn = void (*)(unsigned int*);

    QLibrary m_library;
    InitFn m_init = nullptr;
    CalcFn m_calc = nullptr;
    ResultFn m_result = nullptr;
};

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "crc_engine.h"

#include <climits>

// Computes CRCs by forwarding to a shared library loaded at run time. The constructor loads it and
// binds three C entry points, or throws, so a constructed object has all three. No CRC state is
// kept here: call init, then calc for each piece of data, then result.
QString crc_library_path(const QString& program_dir) {
    QString dir = program_dir;
    // An empty directory gets no separator, so the path stays relative instead of starting at the
    // root.
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')) && !dir.endsWith(QLatin1Char('\\')))
        dir += QLatin1Char('/');
#if defined(Q_OS_LINUX)
    return dir + QStringLiteral("crc/crc.so");
#else
    return dir + QStringLiteral("crc/crc.dll");
#endif
}

CrcEngine::CrcEngine(const QString& library_path) : m_library(library_path) {
    if (!m_library.load())
        throw EngineLoadError(
            QStringLiteral("Cannot load the CRC engine %1: %2").arg(library_path, m_library.errorString()));
    m_init = reinterpret_cast<InitFn>(m_library.resolve("init"));
    m_calc = reinterpret_cast<CalcFn>(m_library.resolve("calc"));
    m_result = reinterpret_cast<ResultFn>(m_library.resolve("get_result"));
    if (!m_init || !m_calc || !m_result) {
        // Read before unload, which can replace the error text.
        const QString why = m_library.errorString();
        // A throwing constructor skips ~CrcEngine, and QLibrary's own destructor does not unload.
        m_library.unload();
        throw EngineLoadError(
            QStringLiteral("The CRC engine %1 lacks an entry point: %2").arg(library_path, why));
    }
}

CrcEngine::~CrcEngine() {
    m_library.unload();
}

void CrcEngine::init(int width, quint32 poly, quint32 init, quint32 xorout, bool refin, bool refout) {
    // The library takes ints; the bit pattern is what counts, so FFFFFFFF
    // travels as -1.
    m_init(width, static_cast<int>(poly), static_cast<int>(init), static_cast<int>(xorout), refin ? 1 : 0,
           refout ? 1 : 0);
}

void CrcEngine::calc(const QByteArray& data) {
    calc(data.constData(), data.size());
}

void CrcEngine::calc(const char* data, qsizetype size) {
    // The count is an int; longer data goes in consecutive pieces, which the
    // engine treats as one.
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    while (size > 0) {
        // Pieces are capped at 2147483632, the largest multiple of 16 an int holds; 3000000000
        // bytes go as 2147483632, then 852516368.
        const int piece = static_cast<int>(qMin<qsizetype>(size, INT_MAX & ~qsizetype(15)));
        m_calc(p, piece);
        p += piece;
        size -= piece;
    }
}

quint32 CrcEngine::result() const {
    unsigned int out = 0;
    m_result(&out);
    return out;
}

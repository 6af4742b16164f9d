// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Rocksoft model of a CRC one bit at a time, as plainly as it can be put: an answer
// that does not go through the engine. Parameter bits above the width do not count.
#pragma once

#include "check_calc.h"

#include <QByteArray>

inline quint32 reference_crc(const check_calc::CrcParams& m, const QByteArray& data) {
    const quint32 mask = m.width == 32 ? 0xFFFFFFFFu : (1u << m.width) - 1u;
    quint32 reg = m.init & mask;
    for (char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        for (int i = 0; i < 8; ++i) {
            const unsigned bit = m.refin ? (byte >> i) & 1u : (byte >> (7 - i)) & 1u;
            const unsigned top = ((reg >> (m.width - 1)) & 1u) ^ bit;
            reg = (reg << 1) & mask;
            if (top) reg ^= m.poly & mask;
        }
    }
    if (m.refout) {
        quint32 r = 0;
        for (int i = 0; i < m.width; ++i)
            if (reg & (1u << i)) r |= 1u << (m.width - 1 - i);
        reg = r;
    }
    return (reg ^ m.xorout) & mask;
}

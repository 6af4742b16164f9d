// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Data for transfers and sends that tests and benchmarks check byte for byte.
#pragma once

#include <QByteArray>

// n bytes from a linear congruential sequence started at seed: every byte value occurs,
// the protocol's control bytes included, and two seeds give different data.
inline QByteArray pattern(qsizetype n, quint32 seed) {
    QByteArray b(n, Qt::Uninitialized);
    quint32 s = seed;
    for (qsizetype i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        b[i] = char(s >> 24);
    }
    return b;
}

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The bit-at-a-time CRC model (crc_model.h) over the check utility's parameter and byte types.
#pragma once

#include "check_calc.h"
#include "crc_model.h"

#include <QByteArray>

inline quint32 reference_crc(const check_calc::CrcParams& m, const QByteArray& data) {
    return crc_model::reference({m.width, m.poly, m.init, m.xorout, m.refin, m.refout},
                                reinterpret_cast<const unsigned char*>(data.constData()),
                                std::size_t(data.size()));
}

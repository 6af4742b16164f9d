// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "check_calc.h"

#include "errors.h"
#include "util.h"

namespace check_calc {

Kind kind_of(const QString& model) {
    if (model == QLatin1String("CheckSum")) return Kind::CheckSum;
    if (model == QLatin1String("MD5")) return Kind::Md5;
    if (model == QLatin1String("SHA1")) return Kind::Sha1;
    return Kind::Crc;
}

quint32 parameter_value(const QString& field, const QString& digits) {
    try {
        // The engine takes 32-bit values: a longer text would lose its top digits without a
        // word, so it is refused like any other text that does not convert.
        if (digits.size() > 8)
            throw HexParseError(QStringLiteral("hex number too large for a 32-bit CRC parameter: %1 digits")
                                    .arg(digits.size()));
        // A digit appended rather than prepended keeps the positions a failure names.
        const bool odd = digits.size() % 2;
        return static_cast<quint32>(odd ? util::hexstr_to_int(digits + QLatin1Char('0')) >> 4
                                        : util::hexstr_to_int(digits));
    } catch (const HexParseError& e) {
        throw HexParseError(field + QStringLiteral(": ") + e.message());
    }
}

Calculation::Calculation(Kind kind, const CrcParams& params, const QString& library_path)
    : m_kind(kind), m_digest(kind == Kind::Sha1 ? QCryptographicHash::Sha1 : QCryptographicHash::Md5) {
    if (kind != Kind::Crc) return;
    m_engine = std::make_unique<CrcEngine>(library_path);
    m_engine->init(params.width, params.poly, params.init, params.xorout, params.refin, params.refout);
}

void Calculation::add(const QByteArray& piece) {
    switch (m_kind) {
    case Kind::CheckSum:
        for (char c : piece)
            m_sum += static_cast<uchar>(c);
        break;
    case Kind::Md5:
    case Kind::Sha1:
        m_digest.addData(piece);
        break;
    case Kind::Crc:
        m_engine->calc(piece);
        break;
    }
}

QString Calculation::result() const {
    switch (m_kind) {
    case Kind::CheckSum:
        return QString::number(m_sum, 16).toUpper();
    case Kind::Md5:
    case Kind::Sha1:
        return QString::fromLatin1(m_digest.result().toHex());
    case Kind::Crc:
        break;
    }
    return QString::number(m_engine->result(), 16).toUpper();
}

} // namespace check_calc

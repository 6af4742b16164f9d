// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The check utility's computations: a byte sum, MD5, SHA-1 and parametrised CRCs over bytes
// fed piece by piece, the texts their results are shown as, and typed data as bytes.
#pragma once

#include "crc_engine.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QtGlobal>
#include <memory>

namespace check_calc {

enum class Kind { CheckSum, Md5, Sha1, Crc };

// The kind of a model as the model list names it: every name but CheckSum, MD5 and SHA1
// (the custom CRC's caption included) is a CRC.
Kind kind_of(const QString& model);

// The six parameters of a CRC in the Rocksoft model; poly, init and xorout as their 32-bit
// patterns, of which the engine uses the low `width` bits.
struct CrcParams {
    int width;
    quint32 poly;
    quint32 init;
    quint32 xorout;
    bool refin;
    bool refout;
};

// A CRC parameter typed as hex digits. It is a number, not a byte string: any count of
// digits up to 8 is taken, so 4C11DB7 is 04C11DB7, and no digits are 0. A longer text, or one
// that is not hex, throws HexParseError whose message begins with `field` (three fields may
// hold the culprit).
quint32 parameter_value(const QString& field, const QString& digits);

// One computation over bytes fed piece by piece.
class Calculation {
public:
    // A CRC loads the engine from `library_path` and starts it there (throws
    // EngineLoadError); the library keeps one computation for the whole process, so two CRC
    // calculations must not run at once. The other kinds need neither.
    explicit Calculation(Kind kind, const CrcParams& params = {}, const QString& library_path = {});

    // Whether add() takes long enough to belong on the worker pool: a CRC in the engine.
    bool runs_on_pool() const { return m_kind == Kind::Crc; }
    void add(const QByteArray& piece);
    // The result as it is shown: the sum and a CRC in upper-case hex without leading zeros,
    // a digest in lower-case hex.
    QString result() const;

private:
    Kind m_kind;
    quint64 m_sum = 0;
    QCryptographicHash m_digest;
    std::unique_ptr<CrcEngine> m_engine;
};

} // namespace check_calc

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Failure kinds shared across the program. Each carries a message meant for the
// user or the log; callers catch the kind they expect and let the rest escape.
#pragma once

#include <QString>
#include <stdexcept>

class KorvelError : public std::runtime_error {
public:
    explicit KorvelError(const QString& msg) : std::runtime_error(msg.toStdString()), m_msg(msg) {}
    QString message() const { return m_msg; }

private:
    QString m_msg;
};

// A read or write on a port that is not open.
class PortNotOpenError : public KorvelError {
public:
    PortNotOpenError() : KorvelError(QStringLiteral("Attempting to use a port that is not open")) {}

protected:
    explicit PortNotOpenError(const QString& msg) : KorvelError(msg) {}
};

// A send given to an open port that its close ended (a paced send is slow; a device that does
// not read holds a write): the user's own stop, not a failure.
class PortClosedError : public PortNotOpenError {
public:
    PortClosedError() : PortNotOpenError(QStringLiteral("send stopped: the port was closed")) {}
};

// A write given up because its sender asked for it (timed sending switched off).
class WriteCancelledError : public KorvelError {
public:
    WriteCancelledError() : KorvelError(QStringLiteral("write cancelled")) {}
};

// Any other failure of the serial port (open refused, read/write error, device gone).
class SerialError : public KorvelError {
public:
    using KorvelError::KorvelError;
    // The open was refused for lack of permission on the device.
    bool access_denied = false;
};

class HexParseError : public KorvelError {
public:
    using KorvelError::KorvelError;
};

class EncodeError : public KorvelError {
public:
    using KorvelError::KorvelError;
};

class DecodeError : public KorvelError {
public:
    using KorvelError::KorvelError;
};

class FileError : public KorvelError {
public:
    using KorvelError::KorvelError;
};

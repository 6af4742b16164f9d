// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "path.h"

#include <QDir>
#include <QFileInfo>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Keeps the program and data directories as absolute paths that end in a native separator, so
// callers can append a file name directly. Both are worked out on first use, the data directory
// starting as a copy of the program directory.
QString with_separator(QString dir) {
    dir = QDir::toNativeSeparators(dir);
    if (!dir.endsWith(path::native_separator())) dir += path::native_separator();
    return dir;
}

QString executable_dir() {
    // Runs before the application object exists, so ask the system, not Qt.
#ifdef Q_OS_WIN
    std::vector<wchar_t> buf(32768);
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    QString exe = QString::fromWCharArray(buf.data(), int(n));
#else
    std::vector<char> buf(4096);
    // readlink does not end the text with a zero, so its length n is passed on.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    QString exe =
        n > 0 ? QString::fromLocal8Bit(buf.data(), int(n)) : QDir::currentPath() + QStringLiteral("/x");
#endif
    QFileInfo fi(exe);
    QString canon = fi.canonicalFilePath();
    // The canonical path is empty when the file does not exist; the unresolved path then serves.
    return QFileInfo(canon.isEmpty() ? exe : canon).absolutePath();
}

QString& current() {
    static QString dir = with_separator(executable_dir());
    return dir;
}

QString& data() {
    static QString dir = current();
    return dir;
}

} // namespace

namespace path {

QString native_separator() {
    return QString(QDir::separator());
}

const QString& current_dir() {
    return current();
}

void set_current_dir(const QString& dir) {
    QString canon = QFileInfo(dir).canonicalFilePath();
    current() = with_separator(canon.isEmpty() ? QFileInfo(dir).absoluteFilePath() : canon);
    // This replaces an earlier set_data_dir(), so a separate data directory must be set after this
    // call.
    data() = current();
}

const QString& data_dir() {
    return data();
}

void set_data_dir(const QString& dir) {
    data() = with_separator(QFileInfo(dir).absoluteFilePath());
}

} // namespace path

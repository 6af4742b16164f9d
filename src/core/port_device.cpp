// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "port_device.h"

#include "language.h"
#include "serial_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <vector>
#endif

namespace port_device {

Roots& roots() {
    static Roots r;
    return r;
}

QString permission_hint(const QString& device) {
#ifdef _WIN32
    // Windows refuses a port held by another program, not one of the wrong group.
    Q_UNUSED(device);
    return {};
#else
    struct stat st {};
    if (device.isEmpty() || ::stat(QFile::encodeName(device).constData(), &st) != 0) return {};
    QString group = QString::number(st.st_gid);
    std::vector<char> buf(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(st.st_gid, &entry, buf.data(), buf.size(), &found) == 0 && found)
        group = QString::fromLocal8Bit(found->gr_name);
    return language::tr("Permission hint").arg(device, group);
#endif
}

namespace {

QString read_line(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).trimmed();
}

// The USB identity of the tty named `name` (ttyUSB0, ttyACM1) in sysfs.
std::optional<Identity> identity_of_name(const QString& name) {
    if (name.isEmpty()) return std::nullopt;
    const QString top = QFileInfo(roots().sys).canonicalFilePath();
    const QFileInfo link(roots().sys + QStringLiteral("/class/tty/") + name + QStringLiteral("/device"));
    QString dir = link.canonicalFilePath();
    if (top.isEmpty() || dir.isEmpty()) return std::nullopt;
    // ttyUSB: port, interface, then the device; ttyACM: interface, then the device.
    while (dir.startsWith(top + QLatin1Char('/'))) {
        if (QFileInfo::exists(dir + QStringLiteral("/idVendor")))
            return Identity{read_line(dir + QStringLiteral("/idVendor")),
                            read_line(dir + QStringLiteral("/idProduct")),
                            read_line(dir + QStringLiteral("/serial"))};
        dir = QFileInfo(dir).path();
    }
    return std::nullopt;
}

} // namespace

std::optional<Identity> identity_of(const QString& device) {
#ifdef _WIN32
    Q_UNUSED(device);
    return std::nullopt;
#else
    // A link of its own (by-id, by-path, or one a test made) is followed to the node's name.
    const QFileInfo info(device);
    if (auto id = identity_of_name(info.fileName())) return id;
    return identity_of_name(QFileInfo(info.canonicalFilePath()).fileName());
#endif
}

QString node_with(const Identity& id) {
#ifdef _WIN32
    Q_UNUSED(id);
    return {};
#else
    const QStringList names = QDir(roots().sys + QStringLiteral("/class/tty"))
                                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : names) {
        const QString node = roots().dev + QLatin1Char('/') + name;
        if (!QFileInfo::exists(node)) continue;
        if (identity_of_name(name) == id) return node;
    }
    return {};
#endif
}

QString locate(const QString& path, const std::optional<Identity>& id) {
    // A network port is tried again under its own name: the server tells whether it is back.
    if (net_address(path.toStdString())) return path;
    if (!path.isEmpty() && QFileInfo::exists(path)) return path;
    return id ? node_with(*id) : QString();
}

} // namespace port_device

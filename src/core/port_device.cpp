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

// A USB device in sysfs: its identity and the directory that holds it, whose name is the
// port it is plugged in ("1-1.2").
struct UsbDevice {
    Identity id;
    QString port;
};

// The USB device of the tty named `name` (ttyUSB0, ttyACM1) in sysfs.
std::optional<UsbDevice> usb_device_of_name(const QString& name) {
    if (name.isEmpty()) return std::nullopt;
    const QString top = QFileInfo(roots().sys).canonicalFilePath();
    const QFileInfo link(roots().sys + QStringLiteral("/class/tty/") + name + QStringLiteral("/device"));
    QString dir = link.canonicalFilePath();
    if (top.isEmpty() || dir.isEmpty()) return std::nullopt;
    // ttyUSB: port, interface, then the device; ttyACM: interface, then the device.
    while (dir.startsWith(top + QLatin1Char('/'))) {
        if (QFileInfo::exists(dir + QStringLiteral("/idVendor")))
            return UsbDevice{Identity{read_line(dir + QStringLiteral("/idVendor")),
                                      read_line(dir + QStringLiteral("/idProduct")),
                                      read_line(dir + QStringLiteral("/serial"))},
                             QFileInfo(dir).fileName()};
        dir = QFileInfo(dir).path();
    }
    return std::nullopt;
}

std::optional<UsbDevice> usb_device_of(const QString& device) {
#ifdef _WIN32
    Q_UNUSED(device);
    return std::nullopt;
#else
    // A link of its own (by-id, by-path, or one a test made) is followed to the node's name.
    const QFileInfo info(device);
    if (auto usb = usb_device_of_name(info.fileName())) return usb;
    return usb_device_of_name(QFileInfo(info.canonicalFilePath()).fileName());
#endif
}

// Every device node there is now with its USB device, in sysfs' order.
template <typename F> QString find_node(F wanted) {
#ifdef _WIN32
    Q_UNUSED(wanted);
    return {};
#else
    const QStringList names = QDir(roots().sys + QStringLiteral("/class/tty"))
                                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : names) {
        const QString node = roots().dev + QLatin1Char('/') + name;
        if (!QFileInfo::exists(node)) continue;
        const std::optional<UsbDevice> usb = usb_device_of_name(name);
        if (usb && wanted(*usb)) return node;
    }
    return {};
#endif
}

} // namespace

std::optional<Identity> identity_of(const QString& device) {
    const std::optional<UsbDevice> usb = usb_device_of(device);
    return usb ? std::optional<Identity>(usb->id) : std::nullopt;
}

QString usb_port_of(const QString& device) {
    const std::optional<UsbDevice> usb = usb_device_of(device);
    return usb ? usb->port : QString();
}

QString node_with(const Identity& id, const QString& usb_port) {
    return find_node(
        [&](const UsbDevice& usb) { return usb.id == id && (usb_port.isEmpty() || usb.port == usb_port); });
}

bool twin_present(const Identity& id, const QString& usb_port) {
    // The lost device itself may still be listed for a moment: its own port does not count.
    return !find_node([&](const UsbDevice& usb) {
                return usb.id == id && (usb_port.isEmpty() || usb.port != usb_port);
            }).isEmpty();
}

QString locate(const Lost& lost) {
    // A network port is tried again under its own name: the server tells whether it is back.
    if (net_address(lost.path.toStdString())) return lost.path;
    if (!lost.path.isEmpty() && QFileInfo::exists(lost.path)) {
        // Another adapter that took the name meanwhile is not the device.
        const std::optional<Identity> now = lost.id ? identity_of(lost.path) : std::nullopt;
        if (!now || *now == *lost.id) return lost.path;
    }
    if (!lost.id) return {};
    // Adapters without a serial number share one identity: with another one there at the
    // loss, only the same socket tells that it is the same device.
    const bool unambiguous = !lost.id->serial.isEmpty() || !lost.twin_at_loss;
    if (unambiguous) return node_with(*lost.id);
    return lost.usb_port.isEmpty() ? QString() : node_with(*lost.id, lost.usb_port);
}

} // namespace port_device

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the system tells about a serial device beyond the port itself: who may open its node,
// and which USB device stands behind it, so that a device that comes back under another name
// is found again.
#pragma once

#include <QString>
#include <optional>

namespace port_device {

// The words that follow an open refused for lack of permission: the group that owns the device
// node and the command that adds the user to it. Empty on Windows and when the node cannot be
// read.
QString permission_hint(const QString& device);

// Where the device tree is read: sysfs and the directory of device nodes. Tests point them at
// a tree of their own; set them before any lookup may run (lookups run on worker threads).
struct Roots {
    QString sys = QStringLiteral("/sys");
    QString dev = QStringLiteral("/dev");
};
Roots& roots();

// A USB device as its descriptor names it; the serial number is empty for devices without one.
struct Identity {
    QString vendor;
    QString product;
    QString serial;
    bool operator==(const Identity&) const = default;
};

// The USB device behind `device` (a node, or a link to one such as /dev/serial/by-id/...):
// Linux reads it from sysfs, class/tty/<name>/device and its parents up to the one that holds
// idVendor. None for a device that is not on USB (a pseudo-terminal, a built-in UART), and on
// Windows, where the lookup through SetupAPI is not there yet.
std::optional<Identity> identity_of(const QString& device);

// Where the USB device behind `device` is plugged in: the name sysfs gives it after its bus
// and the ports on the way ("1-1.2"), the same for whatever device is put into that socket.
// Empty for a device that is not on USB, and on Windows.
QString usb_port_of(const QString& device);

// The device node that carries `id` now; empty when none does. With `usb_port` given, only
// a device plugged in there counts.
QString node_with(const Identity& id, const QString& usb_port = {});

// Whether a device node other than the one plugged in at `usb_port` carries `id` now: two
// adapters without a serial number (CH340, PL2303, ...) cannot be told apart by identity.
bool twin_present(const Identity& id, const QString& usb_port);

// A device that went away while open, and what finds it again.
struct Lost {
    QString path;               // the name it was opened with
    std::optional<Identity> id; // its USB identity, read at the open
    QString usb_port;           // where it was plugged in (usb_port_of), read at the open
    bool twin_at_loss = false;  // another device with the same identity was there at the loss
};

// Where a lost device can be opened again: `path` when it exists again and carries no other
// identity, else a node that carries the same identity, as long as that is unambiguous (a
// serial number, or no twin at the loss), or else only in the same USB port; empty while
// none is there.
QString locate(const Lost& lost);

} // namespace port_device

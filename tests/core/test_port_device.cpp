// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the system tells about a device node: the group that may open it, and the USB device
// behind it.
#include "language.h"
#include "port_device.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <unistd.h>

class TestPortDevice : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private Q_SLOTS:
    // The hint names the node's group (read from the node, not guessed) and the command that
    // adds the user to it, in both languages; a node that is not there gives no hint.
    void permission_hint_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("then");
        QTest::newRow("English dialout") << "English"
                                         << "dialout"
                                         << "log out and log in again";
        QTest::newRow("Chinese uucp") << "中文"
                                      << "uucp"
                                      << "注销并重新登录";
    }
    void permission_hint() {
        QFETCH(QString, language);
        QFETCH(QString, group);
        QFETCH(QString, then);
        const ::group* g = ::getgrnam(group.toLocal8Bit().constData());
        if (!g) QSKIP("the system has no such group");
        const QString node = dir.filePath(QStringLiteral("ttyUSB:") + group);
        QFile f(node);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(::chown(QFile::encodeName(node).constData(), uid_t(-1), g->gr_gid), 0);
        language::choose(language);
        const QString hint = port_device::permission_hint(node);
        QVERIFY2(hint.contains(QStringLiteral("sudo usermod -aG ") + group + QStringLiteral(" $USER")),
                 qPrintable(hint));
        QVERIFY2(hint.contains(node), qPrintable(hint));
        QVERIFY2(hint.contains(then), qPrintable(hint));
        QCOMPARE(port_device::permission_hint(dir.filePath(QStringLiteral("gone"))), QString());
    }

    // USB identities in a fake sysfs tree: a usb-serial port (port, interface, device), an ACM
    // interface, a by-id link, a built-in UART with no USB parent; the node carrying an identity
    // is the one with the same serial number, and a path that exists again wins.
    void usb_identity_in_a_fake_tree() {
        const QString sys = dir.filePath(QStringLiteral("sys"));
        const QString dev = dir.filePath(QStringLiteral("dev"));
        QVERIFY(QDir().mkpath(sys + QStringLiteral("/class/tty")));
        QVERIFY(QDir().mkpath(dev + QStringLiteral("/serial/by-id")));
        port_device::roots() = {sys, dev};
        auto restore = qScopeGuard([] { port_device::roots() = port_device::Roots(); });
        auto write = [](const QString& file, const QByteArray& text) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        // tty: its class entry's device link, and its node; usb: where idVendor sits (none: a UART).
        auto add = [&](const QString& tty, const QString& device_dir, const QString& usb,
                       const QByteArray& serial) {
            QVERIFY(QDir().mkpath(sys + device_dir));
            if (!usb.isEmpty()) {
                write(sys + usb + QStringLiteral("/idVendor"), "1a86\n");
                write(sys + usb + QStringLiteral("/idProduct"), "7523\n");
                if (!serial.isEmpty()) write(sys + usb + QStringLiteral("/serial"), serial + "\n");
            }
            QVERIFY(QDir().mkpath(sys + QStringLiteral("/class/tty/") + tty));
            QVERIFY(QFile::link(sys + device_dir,
                                sys + QStringLiteral("/class/tty/") + tty + QStringLiteral("/device")));
            write(dev + QLatin1Char('/') + tty, {});
        };
        add(QStringLiteral("ttyUSB0"), QStringLiteral("/devices/usb1/1-1/1-1:1.0/ttyUSB0"),
            QStringLiteral("/devices/usb1/1-1"), "S1");
        add(QStringLiteral("ttyUSB1"), QStringLiteral("/devices/usb1/1-2/1-2:1.0/ttyUSB1"),
            QStringLiteral("/devices/usb1/1-2"), "S2");
        add(QStringLiteral("ttyACM0"), QStringLiteral("/devices/usb2/2-1/2-1:1.0"),
            QStringLiteral("/devices/usb2/2-1"), {});
        add(QStringLiteral("ttyS0"), QStringLiteral("/devices/platform/serial8250/tty/ttyS0"), QString(), {});
        const QString by_id = dev + QStringLiteral("/serial/by-id/usb-1a86_USB_Serial_S2-if00-port0");
        QVERIFY(QFile::link(dev + QStringLiteral("/ttyUSB1"), by_id));

        using port_device::Identity;
        const auto s1 = port_device::identity_of(dev + QStringLiteral("/ttyUSB0"));
        QVERIFY(s1 == Identity({"1a86", "7523", "S1"}));
        const auto s2 = port_device::identity_of(by_id);
        QVERIFY(s2 == Identity({"1a86", "7523", "S2"}));
        QVERIFY(port_device::identity_of(dev + QStringLiteral("/ttyACM0")) == Identity({"1a86", "7523", ""}));
        QVERIFY(!port_device::identity_of(dev + QStringLiteral("/ttyS0")));
        QVERIFY(!port_device::identity_of(QStringLiteral("/dev/pts/0")));

        QCOMPARE(port_device::node_with(*s2), dev + QStringLiteral("/ttyUSB1"));
        QCOMPARE(port_device::node_with(Identity{"1a86", "7523", "S9"}), QString());
        // The path first; the identity only while the path is not there.
        QCOMPARE(port_device::locate(dev + QStringLiteral("/ttyUSB0"), s2), dev + QStringLiteral("/ttyUSB0"));
        QCOMPARE(port_device::locate(dev + QStringLiteral("/gone"), s2), dev + QStringLiteral("/ttyUSB1"));
        QCOMPARE(port_device::locate(dev + QStringLiteral("/gone"), std::nullopt), QString());
        // Its node gone, an identity is not found even though sysfs still lists it.
        QVERIFY(QFile::remove(dev + QStringLiteral("/ttyUSB1")));
        QCOMPARE(port_device::node_with(*s2), QString());
    }
};

QTEST_GUILESS_MAIN(TestPortDevice)
#include "test_port_device.moc"

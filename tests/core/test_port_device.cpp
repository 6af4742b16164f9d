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
        QCOMPARE(port_device::usb_port_of(by_id), QStringLiteral("1-2"));
        QCOMPARE(port_device::usb_port_of(dev + QStringLiteral("/ttyS0")), QString());
        // The path first while it carries the identity (or none is known); the identity only
        // while the path is not there or another device took its name.
        using port_device::Lost;
        QCOMPARE(port_device::locate(Lost{dev + QStringLiteral("/ttyUSB1"), s2, {}, false}),
                 dev + QStringLiteral("/ttyUSB1"));
        QCOMPARE(port_device::locate(Lost{dev + QStringLiteral("/ttyUSB0"), std::nullopt, {}, false}),
                 dev + QStringLiteral("/ttyUSB0"));
        QCOMPARE(port_device::locate(Lost{dev + QStringLiteral("/ttyUSB0"), s2, {}, false}),
                 dev + QStringLiteral("/ttyUSB1"));
        QCOMPARE(port_device::locate(Lost{dev + QStringLiteral("/gone"), s2, {}, false}),
                 dev + QStringLiteral("/ttyUSB1"));
        QCOMPARE(port_device::locate(Lost{dev + QStringLiteral("/gone"), std::nullopt, {}, false}),
                 QString());
        // Its node gone, an identity is not found even though sysfs still lists it.
        QVERIFY(QFile::remove(dev + QStringLiteral("/ttyUSB1")));
        QCOMPARE(port_device::node_with(*s2), QString());
    }

    // Two adapters of one make without a serial number share one identity. The one lost is
    // found again by identity only when no twin was there at the loss; otherwise only in its
    // own USB port, or under its own path.
    void twins_without_a_serial_number_data() {
        QTest::addColumn<bool>("twin_at_loss");
        QTest::addColumn<QString>("back_port"); // where a device of the identity is plugged in again
        QTest::addColumn<QString>("back_name");
        QTest::addColumn<QString>("found");
        QTest::newRow("twin there, nothing back") << true << QString() << QString() << QString();
        QTest::newRow("twin there, back in its own socket") << true << "1-1"
                                                            << "ttyUSB2"
                                                            << "ttyUSB2";
        QTest::newRow("twin there, another one in another socket") << true << "1-3"
                                                                   << "ttyUSB2" << QString();
        QTest::newRow("twin there, back under its own path") << true << "1-3"
                                                             << "ttyUSB0"
                                                             << "ttyUSB0";
        QTest::newRow("no twin at the loss, back elsewhere") << false << "1-3"
                                                             << "ttyUSB2"
                                                             << "ttyUSB2";
    }
    void twins_without_a_serial_number() {
        QFETCH(bool, twin_at_loss);
        QFETCH(QString, back_port);
        QFETCH(QString, back_name);
        QFETCH(QString, found);
        QTemporaryDir tree;
        const QString sys = tree.filePath(QStringLiteral("sys"));
        const QString dev = tree.filePath(QStringLiteral("dev"));
        QVERIFY(QDir().mkpath(sys + QStringLiteral("/class/tty")));
        QVERIFY(QDir().mkpath(dev));
        port_device::roots() = {sys, dev};
        auto restore = qScopeGuard([] { port_device::roots() = port_device::Roots(); });
        // A CH340 without a serial number in USB port `usb`, as node `tty`.
        auto plug = [&](const QString& usb, const QString& tty) {
            const QString at = sys + QStringLiteral("/devices/usb1/") + usb;
            const QString port = at + QLatin1Char('/') + usb + QStringLiteral(":1.0/") + tty;
            QVERIFY(QDir().mkpath(port));
            for (const auto& [name, value] :
                 {std::pair{"idVendor", "1a86\n"}, std::pair{"idProduct", "7523\n"}}) {
                QFile f(at + QLatin1Char('/') + QLatin1String(name));
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(value);
            }
            QVERIFY(QDir().mkpath(sys + QStringLiteral("/class/tty/") + tty));
            QVERIFY(QFile::link(port, sys + QStringLiteral("/class/tty/") + tty + QStringLiteral("/device")));
            QFile node(dev + QLatin1Char('/') + tty);
            QVERIFY(node.open(QIODevice::WriteOnly));
        };
        auto unplug = [&](const QString& usb, const QString& tty) {
            QVERIFY(QDir(sys + QStringLiteral("/devices/usb1/") + usb).removeRecursively());
            QVERIFY(QDir(sys + QStringLiteral("/class/tty/") + tty).removeRecursively());
            QVERIFY(QFile::remove(dev + QLatin1Char('/') + tty));
        };
        plug(QStringLiteral("1-1"), QStringLiteral("ttyUSB0"));
        if (twin_at_loss) plug(QStringLiteral("1-2"), QStringLiteral("ttyUSB1"));
        const QString path = dev + QStringLiteral("/ttyUSB0");
        const std::optional<port_device::Identity> id = port_device::identity_of(path);
        QVERIFY(id && id->serial.isEmpty());
        const QString usb_port = port_device::usb_port_of(path);
        QCOMPARE(usb_port, QStringLiteral("1-1"));
        // The lost device still listed for a moment is no twin of its own.
        QCOMPARE(port_device::twin_present(*id, usb_port), twin_at_loss);
        unplug(QStringLiteral("1-1"), QStringLiteral("ttyUSB0"));
        QCOMPARE(port_device::twin_present(*id, usb_port), twin_at_loss);
        // Without a twin at the loss one plugged in meanwhile still counts as the device.
        if (!twin_at_loss) plug(QStringLiteral("1-2"), QStringLiteral("ttyUSB1"));
        if (!back_port.isEmpty()) plug(back_port, back_name);
        const port_device::Lost lost{path, id, usb_port, twin_at_loss};
        const QString expected = found.isEmpty() ? QString() : dev + QLatin1Char('/') + found;
        QString at = port_device::locate(lost);
        // With no twin, any device of the identity will do (sysfs' order decides which).
        if (!twin_at_loss && !at.isEmpty())
            QVERIFY2(at.startsWith(dev + QStringLiteral("/ttyUSB")), qPrintable(at));
        else
            QCOMPARE(at, expected);
    }
};

QTEST_GUILESS_MAIN(TestPortDevice)
#include "test_port_device.moc"

// What the system tells about a device node: the group that may open it.
#include "language.h"
#include "port_device.h"

#include <QFile>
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
};

QTEST_GUILESS_MAIN(TestPortDevice)
#include "test_port_device.moc"

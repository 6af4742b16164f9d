// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Network ports in the side bar: typed into the port box and opened like a local port,
// remembered and listed after the local ports, and opened again by Reconnect when the server
// comes back; what the window says while one connects and when one fails. ser2net serves the
// window's pseudo-terminal device.
#include "com.h"
#include "config.h"
#include "content_widget.h"
#include "gui_helpers.h"
#include "language.h"
#include "ser2net_server.h"
#include "side_bar.h"
#include "slow_lookup.h"
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

class TestRemoteSideBar : public QObject, public WindowOnDevice {
    Q_OBJECT
    QTemporaryDir dir;
    // Outlives the window of each test: a server gone first would fail the port during the
    // tear-down, and its error box would wait for a click.
    std::unique_ptr<Ser2net> server;

    ContentWidget* view() { return w->content_widget; }
    static QStringList stored() {
        QStringList out;
        for (const auto& e : config::get(config::key::remote_ports))
            out << QString::fromStdString(e.get<std::string>());
        return out;
    }
    void open_typed(const QString& name) {
        bar()->baud_select->setCurrentText(QStringLiteral("115200"));
        bar()->com_select->setEditText(name);
        bar()->com_open_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(bar()->com_open_btn->text(), QStringLiteral("Close"), 15000);
        QCOMPARE(QString::fromStdString(com().port), name);
    }

private Q_SLOTS:
    void initTestCase() {
        if (Ser2net::program().isEmpty()) QSKIP("ser2net is not installed (Debian package ser2net)");
        fixture::start_program(dir.path());
    }
    void init() { make_window(); }
    void cleanup() {
        port_source::available = port_source::system_ports;
        if (bar()->waiting()) bar()->com_open_btn->click();
        QTRY_VERIFY(!bar()->wait_task || bar()->wait_task->done());
        drop_window();
        server.reset();
    }

    // Typed and opened: data both ways, the port remembered newest last (at most 8, no
    // repeats), and listed after the local ports, newest first.
    void typed_port_opens_and_is_listed_data() {
        QTest::addColumn<bool>("telnet");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QStringList eight;
        for (int i = 1; i <= 8; ++i)
            eight << QStringLiteral("tcp://bench%1:2000").arg(i);
        QTest::newRow("rfc2217, none before") << true << QStringList() << QStringList{"URL"};
        QTest::newRow("tcp, eight before: the oldest goes") << false << eight << (eight.mid(1) << "URL");
        QTest::newRow("rfc2217, opened before: moves to the end")
            << true << QStringList{"tcp://a:1", "URL", "tcp://b:2"}
            << QStringList{"tcp://a:1", "tcp://b:2", "URL"};
    }
    void typed_port_opens_and_is_listed() {
        QFETCH(bool, telnet);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        server = std::make_unique<Ser2net>();
        QVERIFY2(server->start(telnet ? Ser2net::Mode::Rfc2217 : Ser2net::Mode::Raw, dev->path()),
                 qPrintable(server->why()));
        const QString url = server->url();
        before.replaceInStrings(QStringLiteral("URL"), url);
        after.replaceInStrings(QStringLiteral("URL"), url);
        config::Json list = config::Json::array();
        for (const QString& s : before)
            list.push_back(s.toStdString());
        config::set(config::key::remote_ports, list);

        open_typed(url);
        dev->send("from the device\n");
        QTRY_VERIFY_WITH_TIMEOUT(view()->view_text().contains(QStringLiteral("from the device")), 15000);
        com().write("to the device");
        QVERIFY(dev->wait_received(13, 15000));
        QCOMPARE(dev->received(), QByteArray("to the device"));
        QCOMPARE(stored(), after);

        bar()->com_open_btn->click();
        QTRY_COMPARE(bar()->com_open_btn->text(), QStringLiteral("Open"));
        port_source::available = [] {
            return QList<port_source::Port>{{QStringLiteral("/dev/ttyS0"), QStringLiteral("Serial (ttyS0)")}};
        };
        bar()->com_select->showPopup();
        QStringList listed{QStringLiteral("/dev/ttyS0:Serial ")};
        for (auto it = after.crbegin(); it != after.crend(); ++it)
            listed << *it;
        QTRY_COMPARE(bar()->com_select->count(), listed.size());
        for (int i = 0; i < listed.size(); ++i)
            QCOMPARE(bar()->com_select->itemText(i), listed[i]);
        bar()->com_select->hidePopup();
        // Chosen from the list, it opens again.
        bar()->com_select->setCurrentIndex(1);
        bar()->com_open_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(bar()->com_open_btn->text(), QStringLiteral("Close"), 15000);
        QCOMPARE(QString::fromStdString(com().port), url);
    }

    // A port that never opened is not remembered.
    void failed_port_is_not_remembered() {
        const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(netport::free_port());
        bar()->com_select->setEditText(url);
        // The open failure's box is answered as a user would.
        QString text;
        answer_message_box(&text);
        bar()->com_open_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(text.contains(QStringLiteral("connection refused")), 15000);
        QVERIFY(!com().is_open());
        QCOMPARE(stored(), QStringList());
    }

    // An open failure's box: a local port's reasons one a line, as ever; a network port's
    // message whole, its name and addresses with their colons.
    void open_failure_is_readable_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("network");
        QTest::newRow("rfc2217, refused")
            << QStringLiteral("rfc2217://127.0.0.1:%1").arg(netport::free_port()) << true;
        QTest::newRow("tcp, IPv6") << QStringLiteral("tcp://[::1]:%1").arg(netport::free_port()) << true;
        QTest::newRow("tcp, TCP port above 65535") << QStringLiteral("tcp://127.0.0.1:70000") << true;
        QTest::newRow("local device") << QStringLiteral("/dev/korvel-no-such-port") << false;
    }
    void open_failure_is_readable() {
        QFETCH(QString, name);
        QFETCH(bool, network);
        QString text;
        answer_message_box(&text);
        bar()->com_select->setEditText(name);
        bar()->com_open_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 15000);
        QVERIFY(!com().is_open());
        if (network) {
            QVERIFY2(text.startsWith(QStringLiteral("could not open port ") + name + QStringLiteral(": ")),
                     qPrintable(text));
            QVERIFY2(!text.contains(QLatin1Char('\n')), qPrintable(text));
        } else {
            QVERIFY2(text.startsWith(QStringLiteral("could not open port ") + name + QLatin1Char('\n')),
                     qPrintable(text));
            QVERIFY2(!text.contains(QLatin1Char(':')), qPrintable(text));
        }
    }

    // While a network port connects the button says so; pressed again it gives the open up at
    // once: no second attempt, no message box.
    void connecting_shows_and_cancels() {
        int boxes = 0;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&boxes] {
            if (QWidget* m = QApplication::activeModalWidget()) {
                ++boxes;
                m->close();
            }
        });
        watch.start(20);
        const int before = slow_lookup::calls;
        bar()->com_select->setEditText(QStringLiteral("rfc2217://lab.slow-lookup.test:2000"));
        bar()->com_open_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(bar()->com_open_btn->text(), language::tr("Connecting"), 5000);
        QVERIFY(bar()->com_open_btn->isEnabled());
        QVERIFY(!bar()->com_open_btn->toolTip().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(slow_lookup::calls.load(), before + 1, 5000);

        QElapsedTimer t;
        t.start();
        bar()->com_open_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(bar()->com_open_btn->text(), QStringLiteral("Open"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(bar()->com_open_btn->isEnabled() && !bar()->connecting(), 5000);
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!com().is_open());
        QVERIFY(bar()->com_select->isEnabled());
        // Nothing follows: no second lookup, no box.
        QTest::qWait(500);
        QCOMPARE(slow_lookup::calls.load(), before + 1);
        QCOMPARE(boxes, 0);
    }

    // The server ends the connection: the window names it, in the user's language.
    void server_closed_is_named_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("English");
        QTest::newRow("Chinese") << QStringLiteral("Chinese");
    }
    void server_closed_is_named() {
        QFETCH(QString, language);
        server = std::make_unique<Ser2net>();
        QVERIFY2(server->start(Ser2net::Mode::Rfc2217, dev->path()), qPrintable(server->why()));
        open_typed(server->url());
        language::choose(language);
        const auto english = qScopeGuard([] { language::choose(QStringLiteral("English")); });
        QString text;
        answer_message_box(&text);
        server->kill();
        QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 15000);
        const language::Table& table = language == QLatin1String("English") ? language::EN() : language::CN();
        QCOMPARE(text, table.value(QStringLiteral("Server closed")).arg(server->url()));
        QTRY_VERIFY(!com().is_open());
    }

    // The server goes away with the port open and Reconnect ticked: the port waits like for
    // an unplugged device and opens again when the server is back on its port.
    void server_back_reconnects() {
        server = std::make_unique<Ser2net>();
        QVERIFY2(server->start(Ser2net::Mode::Rfc2217, dev->path()), qPrintable(server->why()));
        bar()->reconnect->click();
        open_typed(server->url());
        dev->send("before\n");
        QTRY_VERIFY_WITH_TIMEOUT(view()->view_text().contains(QStringLiteral("before")), 15000);
        server->kill();
        QTRY_VERIFY_WITH_TIMEOUT(bar()->waiting(), 15000);
        QTRY_VERIFY(view()->view_text().contains(QStringLiteral("--- device lost ")));
        const int port = server->port();
        server = std::make_unique<Ser2net>();
        QVERIFY2(server->start(Ser2net::Mode::Rfc2217, dev->path(), port), qPrintable(server->why()));
        QTRY_VERIFY_WITH_TIMEOUT(com().is_open() && !bar()->waiting(), 20000);
        QCOMPARE(bar()->com_open_btn->text(), QStringLiteral("Close"));
        dev->send("after\n");
        QTRY_VERIFY_WITH_TIMEOUT(view()->view_text().contains(QStringLiteral("after")), 15000);
    }
};

QTEST_MAIN(TestRemoteSideBar)
#include "test_remote_side_bar.moc"

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Flow control and RS-485 in the window, on a pseudo-terminal: the side bar's Flow Control
// applied at once on the open port (the RTS box handed to the driver under RTS/CTS), an XOFF
// longer than the stall time-out shown as the window's failure, RS-485 refused by the device
// said at open, and the settings dialog's RS-485 record.
#include "com.h"
#include "config.h"
#include "gui_helpers.h"
#include "language.h"
#include "notice_bar.h"
#include "program_fixture.h"
#include "pty_flow.h"
#include "setting_widget.h"
#include "side_bar.h"
#include "stand_send_widget.h"
#include "tab_widget.h"
#include "window_fixture.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int long_wait = 15000;

} // namespace

class TestFlowControlWindow : public QObject, public WindowOnDevice {
    Q_OBJECT
    QTemporaryDir dir;

    void choose_flow(const char* name) {
        const int i = bar()->flow_select->findData(QString::fromLatin1(name));
        QVERIFY(i >= 0);
        bar()->flow_select->setCurrentIndex(i);
        Q_EMIT bar()->flow_select->activated(i);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        fixture::start_program(dir.path());
    }
    void init() { make_window(); }
    void cleanup() {
        com().stall_timeout = 10;
        drop_window(5000);
        com().flow_control = FlowControl::None;
        com().rs485 = Rs485{};
    }

    // Flow Control sits beside the DTR and RTS boxes, offers none, RTS/CTS and XON/XOFF here (DTR/DSR is
    // Windows' only), and acts at once on the open port: the driver gets the bits, the setting
    // is stored only away from none, and the RTS box is the driver's under RTS/CTS.
    void flow_control_applies_at_once() {
        QCOMPARE(bar()->layout->itemAtPosition(9, 2)->widget(), bar()->flow_select);
        QCOMPARE(bar()->flow_select->count(), 3);
        QCOMPARE(bar()->flow_select->findData(QStringLiteral("dtrdsr")), -1);
        QCOMPARE(bar()->flow_select->currentData().toString(), QStringLiteral("none"));
        open_port();
        QCOMPARE(pty_flow(dev->path()), QString());
        QVERIFY(bar()->flow_select->isEnabled());

        choose_flow("rtscts");
        QTRY_COMPARE_WITH_TIMEOUT(pty_flow(dev->path()), QStringLiteral("CRTSCTS"), long_wait);
        QCOMPARE(config::get(config::key::flow_control), QStringLiteral("rtscts"));
        QVERIFY(!bar()->rts->isEnabled());
        QCOMPARE(bar()->rts->toolTip(), language::tr("RTS is the driver's"));

        choose_flow("xonxoff");
        QTRY_COMPARE_WITH_TIMEOUT(pty_flow(dev->path()), QStringLiteral("IXON IXOFF"), long_wait);
        QVERIFY(bar()->rts->isEnabled());
        QVERIFY(bar()->rts->toolTip().isEmpty());

        choose_flow("none");
        QTRY_COMPARE_WITH_TIMEOUT(pty_flow(dev->path()), QString(), long_wait);
        QVERIFY(!config::cfg().contains(config::key::flow_control.name));

        // Chosen while closed, it is what the next open sets.
        bar()->com_open_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(!com().is_open(), long_wait);
        QTRY_COMPARE_WITH_TIMEOUT(bar()->com_open_btn->text(), QStringLiteral("Open"), long_wait);
        choose_flow("xonxoff");
        open_port();
        QCOMPARE(pty_flow(dev->path()), QStringLiteral("IXON IXOFF"));
        QVERIFY2(log->errors().isEmpty(), qPrintable(log->errors().join(QLatin1Char('\n'))));
    }

    // A stored choice shows at start and is what the first open sets; one this system does
    // not offer (DTR/DSR outside Windows) shows as none.
    void stored_flow_control_at_start_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("bits");
        QTest::newRow("rtscts") << "rtscts"
                                << "rtscts"
                                << "CRTSCTS";
        QTest::newRow("xonxoff") << "xonxoff"
                                 << "xonxoff"
                                 << "IXON IXOFF";
        QTest::newRow("dtrdsr, Windows' only") << "dtrdsr"
                                               << "none"
                                               << "";
    }
    void stored_flow_control_at_start() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, bits);
        w.reset();
        config::set(config::key::flow_control, stored);
        w = std::make_unique<MainWindow>();
        w->show();
        QCOMPARE(bar()->flow_select->currentData().toString(), shown);
        QCOMPARE(bar()->rts->isEnabled(), shown != QLatin1String("rtscts"));
        open_port();
        QCOMPARE(pty_flow(dev->path()), bits);
    }

    // The device's XOFF held past the stall time-out fails the send where the user sees it: the
    // window's notice bar; after its XON the port sends again.
    void xoff_past_the_stall_time_out_is_shown() {
        choose_flow("xonxoff");
        open_port();
        // The marker after the XOFF: once it is received, the tty layer has taken the XOFF.
        dev->send(QByteArray("\x13M"));
        QTRY_COMPARE_WITH_TIMEOUT(qint64(com().recv_cnt), qint64(1), long_wait);
        com().stall_timeout = 0.3;
        StandSendWidget* stand = w->tab_widget->stand_widget;
        stand->input->setPlainText(QStringLiteral("x"));
        stand->send_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            !w->notice_bar->notices().filter(QStringLiteral("the device took no data for 0.3 s")).isEmpty(),
            long_wait);
        QVERIFY(w->notice_bar->has_failure());
        QCOMPARE(dev->received(), QByteArray());
        QVERIFY(com().is_open());

        dev->send(QByteArray("\x11N"));
        QTRY_COMPARE_WITH_TIMEOUT(qint64(com().recv_cnt), qint64(2), long_wait);
        com().stall_timeout = 10;
        stand->input->setPlainText(QStringLiteral("y"));
        stand->send_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(dev->received().endsWith("y"), long_wait);
    }

    // RS-485 on a device without it (a pseudo-terminal): the open fails and the window says
    // why and what to do; switched off, the same device opens.
    void rs485_refused_is_said_at_open() {
        config::Json rs = config::get(config::key::rs485);
        rs["enabled"] = true;
        config::set(config::key::rs485, rs);
        QString text;
        answer_message_box(&text);
        bar()->com_select->setEditText(dev->path());
        bar()->com_open_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), long_wait);
        QVERIFY(!com().is_open());
        QVERIFY2(text.contains(QStringLiteral("RS-485 mode refused by the device, which has none")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("switch RS-485 off in the settings")), qPrintable(text));
        rs["enabled"] = false;
        config::set(config::key::rs485, rs);
        open_port();
    }

    // The settings dialog shows the stored RS-485 record and OK stores it; left as it was
    // (off), nothing is written.
    void settings_dialog_rs485() {
        const auto keep_process = restart::replace_process;
        restart::replace_process = [](const QList<QByteArray>&) { return true; };
        const auto restore = qScopeGuard([keep_process] { restart::replace_process = keep_process; });
        {
            SettingWidget dialog(nullptr);
            QVERIFY(!dialog.rs485->isChecked());
            QVERIFY(dialog.rs485_rts_on_send->isChecked());
            QVERIFY(!dialog.rs485_rts_after_send->isChecked());
            QCOMPARE(dialog.rs485_delay_before->maximum(), 1000);
            dialog.ok_btn_handler();
            QVERIFY(!config::cfg().contains(config::key::rs485.name));
            dialog.rs485->setChecked(true);
            dialog.rs485_rts_on_send->setChecked(false);
            dialog.rs485_rts_after_send->setChecked(true);
            dialog.rs485_delay_before->setValue(5);
            dialog.rs485_delay_after->setValue(1000);
            dialog.ok_btn_handler();
        }
        QCOMPARE(config::dump(config::get(config::key::rs485)),
                 QByteArray("{\"enabled\": true, \"rts_on_send\": false, \"rts_after_send\": true, "
                            "\"delay_before_ms\": 5, \"delay_after_ms\": 1000}"));
        SettingWidget again(nullptr);
        QVERIFY(again.rs485->isChecked());
        QVERIFY(!again.rs485_rts_on_send->isChecked());
        QVERIFY(again.rs485_rts_after_send->isChecked());
        QCOMPARE(again.rs485_delay_before->value(), 5);
        QCOMPARE(again.rs485_delay_after->value(), 1000);
    }
};

QTEST_MAIN(TestFlowControlWindow)
#include "test_flow_control_window.moc"

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "bottom_bar.h"

#include "com.h"
#include "language.h"
#include "main_window.h"
#include "setting_widget.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QWindow>

BottomBar::BottomBar(MainWindow* context) : Widget(nullptr), context(context) {
    set_contents();
    set_objects_attribute();
    set_layouts();
    set_slots();
    timer->start(1000);
    modem_timer->start(modem_poll_ms);
}

BottomBar::~BottomBar() {
    delete setting_dialog;
}

void BottomBar::set_contents() {
    setting_btn = new QPushButton(language::tr("Settings"));
    send_cnt = new QLabel(QStringLiteral("S:0"));
    recv_cnt = new QLabel(QStringLiteral("R:0"));
    time_label = new QLabel(language::tr("Now") + QStringLiteral(" ----/--/-- --:--:-- ----"));
    send_rate = new QLabel(QStringLiteral("S: ") + PortStats::rate_text(0));
    recv_rate = new QLabel(QStringLiteral("R: ") + PortStats::rate_text(0));
    line_errors = new QLabel();
    modem_lines = new QWidget();
    cts = new QLabel();
    dsr = new QLabel();
    dcd = new QLabel();
    ri = new QLabel();
    modem_timer = new QTimer(this);
    timer = new QTimer(this);
    setting_dialog = new SettingWidget(context);
}

void BottomBar::set_objects_attribute() {
    fit_width(setting_btn, 60);
    // Room for a count of ten digits, the most a day's flood gives.
    const int counter = fontMetrics().horizontalAdvance(QStringLiteral("S: 0000000000")) + 4;
    send_cnt->setFixedWidth(std::max(130, counter));
    recv_cnt->setFixedWidth(std::max(130, counter));
    send_rate->setToolTip(language::tr("Send rate tip"));
    recv_rate->setToolTip(language::tr("Receive rate tip"));
    line_errors->setToolTip(language::tr("Line errors tip"));
    // The rates change width every second; they take what room there is and never make the
    // window wider than the counters and the clock do.
    for (QLabel* l : {send_rate, recv_rate, line_errors})
        l->setMinimumWidth(1);
    send_rate->setContentsMargins(0, 0, 10, 0);
    recv_rate->setContentsMargins(0, 0, 10, 0);
    line_errors->hide();
    modem_lines->setToolTip(language::tr("Modem status tip"));
    modem_lines->hide();
}

void BottomBar::set_layouts() {
    layout = new HBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(setting_btn);
    layout->addSpacing(140);
    layout->addWidget(send_cnt);
    layout->addWidget(recv_cnt);
    layout->addWidget(send_rate);
    layout->addWidget(recv_rate);
    layout->addWidget(line_errors);
    auto* lines = new QHBoxLayout(modem_lines);
    lines->setContentsMargins(0, 0, 10, 0);
    lines->setSpacing(6);
    for (QLabel* l : {cts, dsr, dcd, ri})
        lines->addWidget(l);
    layout->addWidget(modem_lines);
    layout->addStretch(1);
    layout->addWidget(time_label);
}

void BottomBar::set_slots() {
    connect(timer, &QTimer::timeout, this, &BottomBar::time_update);
    connect(modem_timer, &QTimer::timeout, this, &BottomBar::modem_update);
    connect(setting_btn, &QPushButton::clicked, this, &BottomBar::setting_btn_handler);
}

void BottomBar::time_update() {
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss dddd"));
    time_label->setText(language::tr("Now") + QStringLiteral(" ") + now);
    recv_cnt->setText(QStringLiteral("R: %1").arg(qint64(com().recv_cnt.load())));
    send_cnt->setText(QStringLiteral("S: %1").arg(qint64(com().send_cnt.load())));
    stats.tick();
    send_rate->setText(QStringLiteral("S: ") + PortStats::rate_text(stats.sent_per_second()));
    recv_rate->setText(QStringLiteral("R: ") + PortStats::rate_text(stats.received_per_second()));
    // Bytes the driver lost are not in the view and not in any file: say so while it matters.
    const bool lost = stats.errors().any();
    if (lost) line_errors->setText(language::tr("Line errors").arg(PortStats::errors_text(stats.errors())));
    line_errors->setVisible(lost);
}

void BottomBar::modem_update() {
    // None while closed, and for a device without modem lines (a pseudo-terminal): then the
    // labels would only say something false.
    const std::optional<ModemStatus> now = com().modem_status();
    if (!now) {
        modem_lines->setVisible(false);
        return;
    }
    const auto show = [](QLabel* label, const char* name, bool on) {
        // QLabel compares before it relays out, so an unchanged line costs nothing.
        label->setText(QLatin1String(name) + (on ? QStringLiteral(" \u25CF") : QStringLiteral(" \u25CB")));
    };
    show(cts, "CTS", now->cts);
    show(dsr, "DSR", now->dsr);
    show(dcd, "DCD", now->dcd);
    show(ri, "RI", now->ri);
    modem_lines->setVisible(true);
}

void BottomBar::setting_btn_handler() {
    Q_EMIT dialog_opening();
    setting_dialog->exec();
    Q_EMIT dialog_closed();
}

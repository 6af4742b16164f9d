#include "bottom_bar.h"

#include "com.h"
#include "language.h"
#include "main_window.h"
#include "setting_widget.h"

#include <QDateTime>
#include <QWindow>

BottomBar::BottomBar(MainWindow* context) : Widget(nullptr), context(context) {
    set_contents();
    set_objects_attribute();
    set_layouts();
    set_slots();
    timer->start(1000);
}

BottomBar::~BottomBar() {
    delete setting_dialog;
}

void BottomBar::set_contents() {
    setting_btn = new QPushButton(language::tr("Settings"));
    send_cnt = new QLabel(QStringLiteral("S:0"));
    recv_cnt = new QLabel(QStringLiteral("R:0"));
    time_label = new QLabel(language::tr("Now") + QStringLiteral(" ----/--/-- --:--:-- ----"));
    timer = new QTimer(this);
    setting_dialog = new SettingWidget(context);
}

void BottomBar::set_objects_attribute() {
    fit_width(setting_btn, 60);
    // Room for a count of ten digits, the most a day's flood gives.
    const int counter = fontMetrics().horizontalAdvance(QStringLiteral("S: 0000000000")) + 4;
    send_cnt->setFixedWidth(std::max(130, counter));
    recv_cnt->setFixedWidth(std::max(130, counter));
}

void BottomBar::set_layouts() {
    layout = new HBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(setting_btn);
    layout->addSpacing(140);
    layout->addWidget(send_cnt);
    layout->addWidget(recv_cnt);
    layout->addStretch(1);
    layout->addWidget(time_label);
}

void BottomBar::set_slots() {
    connect(timer, &QTimer::timeout, this, &BottomBar::time_update);
    connect(setting_btn, &QPushButton::clicked, this, &BottomBar::setting_btn_handler);
}

void BottomBar::time_update() {
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss dddd"));
    time_label->setText(language::tr("Now") + QStringLiteral(" ") + now);
    recv_cnt->setText(QStringLiteral("R: %1").arg(qint64(com().recv_cnt.load())));
    send_cnt->setText(QStringLiteral("S: %1").arg(qint64(com().send_cnt.load())));
}

void BottomBar::setting_btn_handler() {
    Q_EMIT dialog_opening();
    setting_dialog->exec();
    Q_EMIT dialog_closed();
}

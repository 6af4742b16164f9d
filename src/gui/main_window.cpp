#include "main_window.h"

#include "ansyc.h"
#include "bottom_bar.h"
#include "config.h"
#include "content_widget.h"
#include "multiple_send_widget.h"
#include "stand_send_widget.h"
#include "side_bar.h"
#include "tab_widget.h"
#include "language.h"
#include "path.h"
#include "tary.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QStyle>

MainWindow::MainWindow() : Widget(nullptr) {
    side_bar = new SideBar(this);
    content_widget = new ContentWidget(this);
    // The plot view is not part of this program; its place stays empty and hidden.
    plot_widget = new QWidget();
    tab_widget = new TabWidget(this);
    bottom_bar = new BottomBar(this);
    tray = new Tray(this);
    set_objects_name();
    set_objects_attribute();
    set_layouts();
    set_failure_notices();
}

MainWindow::~MainWindow() {
    ansyc::set_failure_hook(nullptr);
    config::set_write_failure_hook(nullptr);
    delete tray;
}

void MainWindow::set_failure_notices() {
    // A failure nobody handled would otherwise reach only the log, which most users never see.
    QPointer<MainWindow> self(this);
    ansyc::set_failure_hook([self](const QString&, const QString& message) {
        if (self) self->tray->show_error_message(language::tr("Tips"), message);
    });
    // Told once: each later write fails the same way, and the user cannot act on it twice.
    config::set_write_failure_hook([self](const QString& why) {
        if (self) self->tray->show_error_message(language::tr("Tips"), language::tr("config_write_failed").arg(why));
    });
}

void MainWindow::set_objects_name() { setObjectName(QStringLiteral("MainWindow")); }

void MainWindow::set_objects_attribute() {
    setWindowTitle(TITLE + QStringLiteral(" ") + VERSION);
    setWindowIcon(QIcon(path::current_dir() + QStringLiteral("res/icon.png")));
    setMinimumSize(880, 650);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    plot_widget->hide();
}

void MainWindow::set_layouts() {
    main_layout = new VBoxLayout(this);
    auto* row = new HBoxLayout();
    row->addWidget(side_bar);
    row->addWidget(content_widget);
    row->addWidget(plot_widget);
    main_layout->addLayout(row);
    main_layout->addWidget(tab_widget);
    main_layout->addWidget(bottom_bar);
}

void MainWindow::release() {
    bottom_bar->timer->stop();
    tab_widget->stand_widget->timer->stop();
    tab_widget->multi_widget->timer_send->stop();
    tab_widget->multi_widget->timer_interval->stop();
    tab_widget->multi_widget->singles->save();
    content_widget->flush_held();
    content_widget->update_file(QString(), true);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) config::set(config::key::close_action, 1);
    if (config::get(config::key::close_action) != 0) {
        release();
        event->accept();
        return;
    }
    hide();
    tray->showMessage(TITLE, language::tr("hide"));
    event->ignore();
}

// The one top-level window; owns every panel and hands itself to each as context.
#pragma once

#include "base.h"

#include <QCloseEvent>

class Tray;

inline const QString TITLE = QStringLiteral("Korvel");
inline const QString VERSION = QStringLiteral("v0.1");

class MainWindow : public Widget {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;
    void set_objects_name() override;
    void set_objects_attribute() override;
    void set_layouts() override;
    // Stops periodic work and saves what panels hold outside cfg; safe to call twice.
    void release();

    QWidget* side_bar = nullptr;
    QWidget* content_widget = nullptr;
    QWidget* plot_widget = nullptr;
    QWidget* tab_widget = nullptr;
    QWidget* bottom_bar = nullptr;
    Tray* tray = nullptr;
    VBoxLayout* main_layout = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
};

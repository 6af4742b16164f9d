// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The multiple send panel: a list of stored command rows, sent one by one, all ticked rows
// at once, with an interval between ticked rows, or again and again on a timer.
#pragma once

#include "ansyc.h"
#include "base.h"
#include "config.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <exception>

class MultipleSendWidget;
class PortWriter;
class TimedSend;

// One command row.
class SingleSendWidget : public Widget {
    Q_OBJECT
public:
    // `input_text` and `tip` are shown as given.
    SingleSendWidget(QWidget* parent, const QString& uid, bool send = false, bool hex_send = false,
                     const QString& input_text = {}, const QString& tip = {}, bool newline = false);

    void set_contents() override;
    void set_objects_name() override;
    void set_objects_attribute() override;
    void set_layouts() override;
    void set_slots() override;

    // Ticks the row while it has content.
    void send_check_handler();
    // The row's own button: builds the bytes and queues them on the panel's writer; the write
    // runs on the worker pool, after the panel's earlier writes.
    void send_btn_handler();

    // The bytes this row sends now; empty when there is nothing to send (port closed, no
    // content, or hex text that does not parse, which then shows in `tip` and unticks the row).
    QByteArray build_bytes();
    // The stored form of the row: uid, send, hex_send, input, tip, newline, and verbatim
    // (true: the texts are stored as typed).
    config::Json record() const;

    // Initial values as given.
    QString uid;
    bool usend;
    bool uhex;
    QString uinput;
    QString utip;
    bool unewline;

    QCheckBox* send = nullptr;
    QPushButton* send_btn = nullptr;
    QLineEdit* input = nullptr;
    QLineEdit* tip = nullptr;
    QCheckBox* hex_send = nullptr;
    QCheckBox* send_newline = nullptr;
    HBoxLayout* main_layout = nullptr;

private:
    // The panel the row is shown in, if any.
    MultipleSendWidget* panel() const;
    // A writer of the row's own, for a row outside a panel.
    PortWriter* own_writer();
    PortWriter* m_writer = nullptr;
};

// The list of rows with the button that adds one.
class SinglesWidget : public Widget {
    Q_OBJECT
public:
    explicit SinglesWidget(QWidget* context);

    void set_contents() override;
    void set_objects_name() override;
    void set_objects_attribute() override;
    void set_layouts() override;
    void set_slots() override;

    void add_widget();
    // Back to four empty rows; both configuration keys to their defaults.
    void remove_all_widgets();
    // Writes the rows into the configuration map.
    void save();

    QWidget* context = nullptr;
    QList<SingleSendWidget*> widgets;
    QPushButton* add_btn = nullptr;
    VBoxLayout* main_layout = nullptr;

private:
    SingleSendWidget* row_from_record(const config::Json& stored, int position);
};

class MultipleSendWidget : public Widget {
    Q_OBJECT
public:
    explicit MultipleSendWidget(QWidget* context);

    void set_contents() override;
    void set_objects_name() override;
    void set_objects_attribute() override;
    void set_layouts() override;
    void set_slots() override;

    // Send Selected and every tick of timed sending: all ticked rows one after another, or
    // an interval walk when Send Interval is on.
    ansyc::TaskHandler<> send_btn_handler;
    // One step of an interval walk at send_index.
    ansyc::TaskHandler<> timer_interval_handler;

    void loop_send_handler();
    void timeout_update_heandler();
    void send_interval_handler();
    void send_interval_ms_handler();
    void clear_check_btn_handler();
    void clear_btn_handler();

    QWidget* context = nullptr;

    QScrollArea* area = nullptr;
    SinglesWidget* singles = nullptr;
    QCheckBox* loop_send = nullptr;
    QLineEdit* loop_send_time = nullptr;
    QCheckBox* send_interval = nullptr;
    QLineEdit* send_interval_ms = nullptr;
    QPushButton* send_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* clear_check_btn = nullptr;
    // Timed sending; timer_send is its timer.
    TimedSend* timed = nullptr;
    QTimer* timer_send = nullptr;
    QTimer* timer_interval = nullptr;
    int send_index = 0;
    // Every write of the panel and of its rows' buttons goes through it, one after the other.
    PortWriter* writer = nullptr;

    VBoxLayout* main_layout = nullptr;
    HBoxLayout* send_layout = nullptr;

    // A pass or walk is still under way, or a write of the panel still on its way.
    bool pass_under_way() const;
    // Logs a failed write; a port failure is also shown as a tray notification.
    void write_failed(std::exception_ptr failure);
    void write_succeeded();
    static void log_failure(std::exception_ptr failure);

Q_SIGNALS:
    // A write failed; told once per spell of failures. The window shows it in the tray.
    void failure(const QString& message);

private:
    // Stops the timer, unticks the box, ends the walk and gives up the write on its way.
    void stop_timed_sending();

    int m_passes = 0;             // passes without interval under way
    bool m_walking = false;       // an interval walk is under way
    bool m_failure_shown = false; // this spell of failures is in the tray
};

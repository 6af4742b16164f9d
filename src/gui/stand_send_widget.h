// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The standard send panel: one text (or hex text) sent once or on a timer.
#pragma once

#include "ansyc.h"
#include "base.h"
#include "send_frame.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

class PortWriter;
class TimedSend;

// The send box: a text field that takes no paste or drop that would make it larger than
// `max_chars`. Laying out a few megabytes in a text field takes seconds of the GUI thread, and
// data that large go out from a file.
class SendInput : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SendInput(QWidget* parent = nullptr) : QPlainTextEdit(parent) {}
    qsizetype max_chars = 0;

Q_SIGNALS:
    // A paste or drop was not taken: the box would have held `chars` characters.
    void too_large(qsizetype chars);

protected:
    void insertFromMimeData(const QMimeData* source) override;
};

class StandSendWidget : public Widget {
    Q_OBJECT
public:
    explicit StandSendWidget(QWidget* context);

    void set_contents() override;
    void set_objects_attribute() override;
    void set_layouts() override;
    void set_slots() override;

    // Builds the bytes of the input on the GUI thread and writes them on the worker pool,
    // after the panel's earlier writes. Stores the text together with the state of Hex Send.
    // A hex text that does not parse is refused (nothing is written; the panel says why); a
    // failed write is logged, and a port failure is also shown as a tray notification.
    ansyc::TaskHandler<> send_btn_handler;

    void hex_send_handler();
    void clear_send_btn_handler();
    void loop_send_handler();
    void timeout_update_heandler();
    // Ends timed sending; the period field keeps its value. Hides QWidget::close on purpose.
    void close();
    // Tells the user why the input was not sent or not converted, in a box titled Tips.
    void refuse(const QString& why);
    // Puts a stored text (the remembered one, one of the history) into the input.
    void show_text(const QString& text);
    // Up and Down in the input walk through the texts sent before.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // One step through the history (older: Up); false when the key is the cursor's.
    bool recall(bool older);
    // Refuses, with a hint to send from a file, a text of `chars` characters for the input.
    void refuse_size(qsizetype chars);

    // The most the input holds, pasted or converted: about 50 ms of layout, so that a paste
    // or a Hex Send switch keeps the window answering.
    static constexpr qsizetype max_input_chars = 65536;

    QWidget* context = nullptr;

    QPlainTextEdit* input = nullptr;
    QPushButton* send_btn = nullptr;
    QPushButton* clear_send_btn = nullptr;
    QCheckBox* loop_send = nullptr;
    QLineEdit* loop_send_time = nullptr;
    QCheckBox* hex_send = nullptr;
    QCheckBox* send_newline = nullptr;
    // Timed sending; timer is its timer.
    TimedSend* timed = nullptr;
    QTimer* timer = nullptr;
    // Every write of the panel goes through it, one after the other.
    PortWriter* writer = nullptr;
    // The box of refuse() while it is shown.
    QPointer<QMessageBox> refusal;
    // Texts sent before, newest last; stored in send_history.
    send_frame::History history;

    VBoxLayout* main_layout = nullptr;
    HBoxLayout* send_layout = nullptr;

Q_SIGNALS:
    // A write failed; told once per spell of failures. The window shows it in the tray.
    void failure(const QString& message);

private:
    // Stops the timer, unticks the box and gives up the writes still on their way.
    void stop_timed_sending();
    void show_failure(const QString& message);
    // A sent text joins the history.
    void remember(const QString& text);

    bool m_failure_shown = false; // this spell of failures is in the tray
    bool m_recalling = false;     // the input shows a text of the history
};

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The file send panel: a chosen or dropped file sent raw in 1024-byte pieces, or by
// XMODEM / XMODEM-1K, or several files as one YMODEM batch, with progress and cancel.
#pragma once

#include "ansyc.h"
#include "base.h"
#include "file_receive.h"

#include <QFile>
#include <QPushButton>

#include <atomic>
#include <memory>

inline const QString binary_tip = QStringLiteral("transferring XXX\n0%    0/0");

class FileSendWidget : public Widget {
    Q_OBJECT
public:
    explicit FileSendWidget(QWidget* context);
    ~FileSendWidget() override;
    void set_contents() override;
    void set_objects_attribute() override;
    void set_layouts() override;
    void set_slots() override;

    void send_mode_change_handler(const QString& mode);
    void input_file_btn_handler();
    void input_file_update_handler(const QString& path);
    // Every file of a drop: in the mode "ymodem" they all become the batch.
    void input_files_update_handler(const QStringList& paths);
    void send_btn_handler();
    void xmodem_block();
    void content_update(const QString& text);

    ansyc::TaskHandler<QString> send_binary_file;
    ansyc::TaskHandler<QString> xmodem_start;
    ansyc::TaskHandler<QStringList> ymodem_start;
    ansyc::TaskHandler<> cancel_btn_handler;

    // The value of a retry or time-out field, or -1 when it holds no usable number.
    static int field_value(const QString& text);

    QWidget* context;
    TextEdit* text = nullptr;
    QLineEdit* input_file = nullptr;
    QPushButton* input_file_btn = nullptr;
    QLabel* send_mode_text = nullptr;
    ComboBox* send_mode = nullptr;
    QLabel* retry_text = nullptr;
    QLineEdit* retry = nullptr;
    QLabel* timeout_text = nullptr;
    QLineEdit* timeout = nullptr;
    QPushButton* send_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
    bool send_flag = false;
    // The files of the mode "ymodem", in order; input_file shows their names.
    QStringList batch;

    // What input_file shows for a batch: the file names joined by "; ".
    static QString batch_text(const QStringList& paths);

    // ---- Receiving files --------------------------------------------------------------
    // A Receive button at the end of the row: XMODEM or YMODEM by the selected mode, into
    // a folder asked for each time.
    QPushButton* receive_btn = nullptr;
    // Bound to com(); shared with the pool call that runs a transfer.
    std::shared_ptr<FileReceive> receiver;
    // Receives into the folder by the protocol of the mode.
    ansyc::TaskHandler<QString, QString> receive_start;
    void receive_btn_handler();
    // Receive follows the mode: on for the XMODEM and YMODEM modes, off for binary.
    void receive_mode_update();
    // The counts come with the signal: the receiver's own may already be the next file's.
    void receive_block(qint64 done, qint64 all);
    bool receiving() const { return receiver && receiver->running.load(); }
    // ------------------------------------------------------------------------------------

private:
    void set_receive();
    // A raw send's file and counts, shared by the task on the GUI thread and the pool
    // call that reads and writes the pieces.
    struct RawSend {
        RawSend(const QString& path, qint64 size);
        // Sends piece after piece until the file ends (true) or `stop` is set (false).
        // Port failures and FileError for a failed read pass through.
        bool send_all();
        QFile file;
        const qint64 size;
        // The count the progress text shows: the bytes written before the last piece begun.
        std::atomic<qint64> shown{0};
        std::atomic<bool> stop{false};
    };
    std::shared_ptr<RawSend> raw_send;

    void set_xmodem_controls_enabled(bool on);
    // Makes `paths` the batch and shows it: names in input_file, full paths in its tooltip.
    void set_batch(const QStringList& paths);
    // The files a YMODEM send takes: the batch while input_file shows it, else the
    // one path typed into it.
    QStringList batch_to_send() const;
    // The XMODEM transfer of one file, or with `ymodem` the batch of all `paths`.
    QCoro::Task<> run_transfer(QStringList paths, bool ymodem);
    void append_at_end(const QString& line);
};

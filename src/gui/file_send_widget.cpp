// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "file_send_widget.h"

#include "com.h"
#include "config.h"
#include "errors.h"
#include "language.h"
#include "logger.h"
#include "xmodem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIntValidator>
#include <QPointer>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTimer>
#include <chrono>
#include <memory>
#include <vector>

namespace {
const logger::Log& log() {
    return logger::init(QStringLiteral("tab_widget"));
}
constexpr qint64 piece_size = 1024;

QString progress_text(const QString& path, qint64 sent, qint64 size) {
    // One pass over the pattern: a path may itself hold "%2"-like text.
    return QStringLiteral("transferring %1\n%2%    %3/%4")
        .arg(path, QString::number(sent * 100 / size), QString::number(sent), QString::number(size));
}

QString last_piece(const QString& message) {
    const QStringList parts = message.split(QStringLiteral(": "));
    return parts.isEmpty() ? message : parts.last();
}
} // namespace

FileSendWidget::FileSendWidget(QWidget* ctx) : Widget(nullptr), context(ctx) {
    send_flag = false;
    set_contents();
    set_objects_attribute();
    set_slots();
    set_layouts();
    set_receive();
}

void FileSendWidget::set_contents() {
    text = new TextEdit();
    input_file = new QLineEdit();
    input_file_btn = new QPushButton(language::tr("Open File"));
    send_mode_text = new QLabel(language::tr("Send Mode"));
    send_mode = new ComboBox({QStringLiteral("binary"), QStringLiteral("xmodem"), QStringLiteral("xmodem1k"),
                              QStringLiteral("ymodem")});
    retry_text = new QLabel(language::tr("Retry Times"));
    retry = new QLineEdit();
    timeout_text = new QLabel(language::tr("Timeout"));
    timeout = new QLineEdit();
    send_btn = new QPushButton(language::tr("Send"));
    cancel_btn = new QPushButton(language::tr("Cancel"));
}

void FileSendWidget::set_objects_attribute() {
    text->setPlaceholderText(binary_tip);
    // Retry counts and time-outs are whole numbers of 0 or more; a sign has no meaning here.
    retry->setValidator(new QIntValidator(0, 999, retry));
    retry->setMaxLength(3);
    retry->setMaximumWidth(50);
    retry->setText(QStringLiteral("16"));
    retry->setEnabled(false);
    timeout->setValidator(new QIntValidator(0, 99, timeout));
    timeout->setMaxLength(2);
    timeout->setMaximumWidth(50);
    timeout->setText(QStringLiteral("5"));
    timeout->setEnabled(false);
}

void FileSendWidget::set_layouts() {
    auto* layout = new VBoxLayout();
    layout->addWidget(text);
    auto* row = new HBoxLayout();
    for (QWidget* w : {static_cast<QWidget*>(input_file), static_cast<QWidget*>(input_file_btn),
                       static_cast<QWidget*>(send_mode_text), static_cast<QWidget*>(send_mode),
                       static_cast<QWidget*>(retry_text), static_cast<QWidget*>(retry),
                       static_cast<QWidget*>(timeout_text), static_cast<QWidget*>(timeout),
                       static_cast<QWidget*>(send_btn), static_cast<QWidget*>(cancel_btn)})
        row->addWidget(w);
    layout->addLayout(row);
    setLayout(layout);
}

void FileSendWidget::set_slots() {
    send_binary_file = ansyc::async_task<QString>(
        this, QStringLiteral("send_binary_file"), [this](QString path) -> QCoro::Task<> {
            QPointer<FileSendWidget> self(this);
            const auto set_controls = [this](bool on) {
                for (QWidget* w : {static_cast<QWidget*>(send_btn), static_cast<QWidget*>(input_file),
                                   static_cast<QWidget*>(input_file_btn), static_cast<QWidget*>(send_mode)})
                    w->setEnabled(on);
            };
            set_controls(false);
            const qint64 size = QFileInfo(path).size();
            if (size > 0) {
                auto raw = std::make_shared<RawSend>(path, size);
                raw_send = raw;
                auto open_file = [raw]() {
                    if (!raw->file.open(QIODevice::ReadOnly))
                        throw FileError(QStringLiteral("cannot open %1: %2")
                                            .arg(raw->file.fileName(), raw->file.errorString()));
                };
                bool opened = false;
                try {
                    co_await ansyc::async_func(open_file);
                    opened = true;
                } catch (const KorvelError& e) {
                    if (!self) co_return;
                    KLOG_ERROR(log(), e.message());
                    append_at_end(QStringLiteral("send error: ") + last_piece(e.message()));
                }
                if (!self) co_return;
                if (opened) {
                    send_flag = true;
                    text->setPlainText(progress_text(path, 0, size));
                    // The whole send is one pool call, so the line never waits for the GUI
                    // thread: a round trip and a new progress text for every 1024 bytes held
                    // it to a fraction of its speed. The text follows on a timer, at most ten
                    // times a second.
                    auto* ticker = new QTimer(this);
                    ticker->setTimerType(Qt::PreciseTimer);
                    connect(ticker, &QTimer::timeout, this, [this, raw, path, last = qint64(0)]() mutable {
                        const qint64 now = raw->shown.load();
                        if (now == last) return;
                        last = now;
                        text->setPlainText(progress_text(path, now, raw->size));
                    });
                    ticker->start(100);
                    auto send_pieces = [raw]() { return raw->send_all(); };
                    bool at_end = false;
                    // Why the send ended early, for the text area: a file that could not
                    // be read, the port closed under the send or a device gone away. A
                    // send cut short must not look like one that was merely stopped.
                    QString failure;
                    try {
                        at_end = co_await ansyc::async_func(send_pieces);
                    } catch (const KorvelError& e) {
                        failure = last_piece(e.message());
                        KLOG_ERROR(log(), e.message());
                    }
                    if (!self) co_return;
                    delete ticker;
                    // The text ends on the count of the last piece begun, as during the send
                    // (the file size once the file has ended).
                    text->setPlainText(progress_text(path, raw->shown, size));
                    if (at_end)
                        append_at_end(QStringLiteral("\ntransfer completed!\n"));
                    else if (!failure.isEmpty())
                        append_at_end(QStringLiteral("\nsend error: ") + failure);
                    auto close_file = [raw]() { raw->file.close(); };
                    co_await ansyc::async_func(close_file);
                    if (!self) co_return;
                }
                if (raw_send == raw) raw_send.reset();
            }
            set_controls(true);
            send_flag = false;
        });

    xmodem_start = ansyc::async_task<QString>(this, QStringLiteral("xmodem_start"), [this](QString path) {
        return run_transfer(QStringList{path}, false);
    });
    ymodem_start =
        ansyc::async_task<QStringList>(this, QStringLiteral("ymodem_start"),
                                       [this](QStringList paths) { return run_transfer(paths, true); });

    cancel_btn_handler =
        ansyc::async_task<>(this, QStringLiteral("cancel_btn_handler"), [this]() -> QCoro::Task<> {
            QPointer<FileSendWidget> self(this);
            // A receive under way is stopped by its own receiver, which tells the sender.
            if (receiving()) {
                receiver->cancel();
                co_return;
            }
            if (send_mode->currentText() == QStringLiteral("binary")) {
                if (!send_flag) co_return;
                send_flag = false;
                // Seen between two pieces: the send stops after the one under way.
                if (raw_send) raw_send->stop = true;
                co_await ansyc::sleep(std::chrono::seconds(1));
                if (!self) co_return;
                append_at_end(QStringLiteral("\ntransmission canceled!\n"));
                co_return;
            }
            cancel_btn->setEnabled(false);
            try {
                co_await ansyc::async_func([] { xmodem().cancel(); });
            } catch (...) {
                if (self) cancel_btn->setEnabled(true);
                throw;
            }
            if (self) cancel_btn->setEnabled(true);
        });

    connect(send_mode, &QComboBox::currentTextChanged, this, &FileSendWidget::send_mode_change_handler);
    connect(input_file_btn, &QPushButton::clicked, this, &FileSendWidget::input_file_btn_handler);
    connect(send_btn, &QPushButton::clicked, this, &FileSendWidget::send_btn_handler);
    connect(cancel_btn, &QPushButton::clicked, this, [this] { cancel_btn_handler(); });
    connect(&xmodem(), &XMODEM::message, this, &FileSendWidget::content_update);
    connect(&xmodem(), &XMODEM::block, this, &FileSendWidget::xmodem_block);
    connect(text, &TextEdit::drop_event, this, &FileSendWidget::input_file_update_handler);
    connect(text, &TextEdit::drop_files, this, &FileSendWidget::input_files_update_handler);
}

QCoro::Task<> FileSendWidget::run_transfer(QStringList paths, bool ymodem) {
    QPointer<FileSendWidget> self(this);
    set_xmodem_controls_enabled(false);
    // An XMODEM file with no bytes sends nothing; a batch sends even empty
    // files, which the receiver then creates.
    const qint64 size = ymodem ? 0 : QFileInfo(paths.value(0)).size();
    if (ymodem ? !paths.isEmpty() : size > 0) {
        const int retries = field_value(retry->text());
        const int seconds = field_value(timeout->text());
        // The transfer counts as under way from here: a Cancel while the receive
        // thread is being stopped waits for this task and keeps the transfer from
        // starting, instead of being spent before the transfer begins.
        xmodem().begin();
        co_await ansyc::async_func([] { com().recv_thread->stop(); });
        if (!self) {
            xmodem().send_end = true;
            co_return;
        }
        std::vector<std::shared_ptr<QFile>> files;
        for (const QString& path : paths)
            files.push_back(std::make_shared<QFile>(path));
        // Flushing waits for the device: on the pool, never on the GUI thread.
        auto clean_up = []() {
            com().flush();
            com().reset_output_buffer();
            com().reset_input_buffer();
        };
        try {
            co_await ansyc::async_func(clean_up);
            QList<XMODEM::BatchFile> list;
            for (const auto& file : files) {
                if (!file->open(QIODevice::ReadOnly))
                    throw FileError(
                        QStringLiteral("cannot open %1: %2").arg(file->fileName(), file->errorString()));
                // The size of the file as opened, so that its block 0 and its blocks agree.
                list << XMODEM::BatchFile{QFileInfo(file->fileName()).fileName(), file.get(), file->size()};
            }
            auto transfer = [files, list, size, retries, seconds, ymodem]() {
                if (ymodem)
                    xmodem().send_batch(list, retries, seconds);
                else
                    xmodem().send(files.front().get(), size, retries, seconds);
            };
            co_await ansyc::async_func(transfer);
        } catch (const KorvelError& e) {
            if (self) {
                KLOG_ERROR(log(), e.message());
                content_update(QStringLiteral("send error: ") + last_piece(e.message()));
            }
        } catch (const std::exception& e) {
            if (self) KLOG_ERROR(log(), QString::fromUtf8(e.what()));
        }
        for (const auto& file : files)
            file->close();
        if (!self) {
            xmodem().send_end = true;
            co_return;
        }
        if (com().is_open()) {
            try {
                co_await ansyc::async_func(clean_up);
            } catch (const KorvelError& e) {
                if (self) KLOG_ERROR(log(), e.message());
            }
            if (!self) {
                xmodem().send_end = true;
                co_return;
            }
        }
        // Whatever ended the transfer, a later Cancel must not wait for it; only now,
        // though: its CAN written before the clean-up above would be discarded with
        // the output buffer.
        xmodem().send_end = true;
        if (com().is_open()) {
            // Started even when that clean-up failed: a device that went away
            // leaves the port open but dead, and the receive thread is what
            // reports the loss to the rest of the program.
            com().recv_thread->start();
        }
    }
    set_xmodem_controls_enabled(true);
}

FileSendWidget::~FileSendWidget() {
    // A raw send must not go on writing for a panel that is gone.
    if (raw_send) raw_send->stop = true;
    // Nor a receive go on for it: it stops within a wait slice and tells the sender.
    if (receiver) receiver->cancel();
}

FileSendWidget::RawSend::RawSend(const QString& path, qint64 size_) : file(path), size(size_) {}

bool FileSendWidget::RawSend::send_all() {
    QByteArray piece(piece_size, Qt::Uninitialized);
    qint64 sent = 0;
    while (!stop) {
        // The count before this piece: what the progress text shows while it goes out.
        shown = sent;
        const qint64 n = file.read(piece.data(), piece_size);
        if (n < 0)
            throw FileError(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        if (n == 0) return true;
        com().write(n == piece_size ? piece : piece.first(n));
        sent = std::min(sent + piece_size, size);
    }
    return false;
}

int FileSendWidget::field_value(const QString& field) {
    bool ok = false;
    const int v = field.toInt(&ok);
    return ok && v >= 0 ? v : -1;
}

void FileSendWidget::set_xmodem_controls_enabled(bool on) {
    for (QWidget* w : {static_cast<QWidget*>(send_btn), static_cast<QWidget*>(timeout),
                       static_cast<QWidget*>(retry), static_cast<QWidget*>(input_file),
                       static_cast<QWidget*>(input_file_btn), static_cast<QWidget*>(send_mode)})
        w->setEnabled(on);
}

void FileSendWidget::append_at_end(const QString& line) {
    text->moveCursor(QTextCursor::End);
    text->insertPlainText(line);
}

QString FileSendWidget::batch_text(const QStringList& paths) {
    QStringList names;
    for (const QString& p : paths)
        names << QFileInfo(p).fileName();
    return names.join(QStringLiteral("; "));
}

void FileSendWidget::set_batch(const QStringList& paths) {
    batch = paths;
    input_file->setText(batch_text(paths));
    input_file->setToolTip(paths.join(QLatin1Char('\n')));
}

QStringList FileSendWidget::batch_to_send() const {
    if (!batch.isEmpty() && input_file->text() == batch_text(batch)) return batch;
    return input_file->text().isEmpty() ? QStringList() : QStringList{input_file->text()};
}

void FileSendWidget::send_mode_change_handler(const QString& mode) {
    const bool to_batch = mode == QLatin1String("ymodem");
    // The file field follows the mode: a batch shows names, the other modes one path.
    if (to_batch) {
        const QString path = input_file->text();
        if (!path.isEmpty() && QFileInfo(path).isFile()) set_batch({path});
    } else {
        const QStringList files = batch_to_send();
        if (!batch.isEmpty() && files == batch) {
            input_file->setText(files.first());
            input_file->setToolTip(files.first());
        }
        batch.clear();
    }
    text->clear();
    retry->setEnabled(true);
    timeout->setEnabled(true);
    if (mode == QStringLiteral("binary")) {
        retry->setEnabled(false);
        timeout->setEnabled(false);
    }
}

void FileSendWidget::input_file_btn_handler() {
    if (send_mode->currentText() == QLatin1String("ymodem")) {
        const QStringList names =
            dialogs::open_file_names(this, language::tr("Open File"),
                                     config::get(config::key::file_send_path), QStringLiteral("*(*.*)"));
        if (names.isEmpty()) return;
        set_batch(names);
        config::set(config::key::file_send_path, QFileInfo(names.first()).absolutePath());
        return;
    }
    const QString name = dialogs::open_file_name(
        this, language::tr("Open File"), config::get(config::key::file_send_path), QStringLiteral("*(*.*)"));
    if (name.isEmpty()) return;
    input_file->setText(name);
    input_file->setToolTip(name);
    config::set(config::key::file_send_path, QFileInfo(name).absolutePath());
}

void FileSendWidget::input_file_update_handler(const QString& path) {
    if (!send_btn->isEnabled()) return;
    text->clear();
    if (send_mode->currentText() == QLatin1String("ymodem")) {
        set_batch({path});
        return;
    }
    input_file->setText(path);
    input_file->setToolTip(path);
}

void FileSendWidget::input_files_update_handler(const QStringList& paths) {
    if (!send_btn->isEnabled() || paths.isEmpty() || send_mode->currentText() != QLatin1String("ymodem"))
        return;
    text->clear();
    set_batch(paths);
}

void FileSendWidget::send_btn_handler() {
    const QString mode = send_mode->currentText();
    const bool ymodem = mode == QLatin1String("ymodem");
    const QStringList files = ymodem ? batch_to_send() : QStringList{input_file->text()};
    const QString path = files.value(0);
    if (path.isEmpty() || !com().is_open()) return;
    for (const QString& f : files)
        if (!QFileInfo(f).isFile()) return;
    text->clear();
    if (mode == QStringLiteral("binary")) {
        send_binary_file(path);
        return;
    }
    // A transfer with no usable retry count or time-out would not know when to give up.
    if (field_value(retry->text()) < 0 || field_value(timeout->text()) < 0) {
        const bool bad_retry = field_value(retry->text()) < 0;
        content_update(QStringLiteral("send error: %1 \"%2\" is not a whole number of 0 or more\n")
                           .arg(language::tr(bad_retry ? "Retry Times" : "Timeout"),
                                bad_retry ? retry->text() : timeout->text()));
        return;
    }
    xmodem().mode = mode;
    if (ymodem)
        ymodem_start(files);
    else
        xmodem_start(path);
}

void FileSendWidget::xmodem_block() {
    // The progress line is the text's last line while blocks go out: each block
    // replaces it, and a line of the transfer in between (the next file's block 0,
    // an error) starts a new one below it. Only a line of exactly this form is
    // replaced; a "#" anywhere else, in a file name say, is text like any other.
    static const QRegularExpression progress_line(QStringLiteral("\\A# \\d+% \\d+/\\d+\\n\\z"));
    QString current = text->toPlainText();
    const qsizetype last =
        current.size() < 2 ? -1 : current.lastIndexOf(QLatin1Char('\n'), current.size() - 2);
    if (progress_line.match(current.mid(last + 1)).hasMatch()) current.truncate(last + 1);
    const qint64 done = xmodem().block_cnt;
    const qint64 all = xmodem().block_all;
    current += QStringLiteral("# %1% %2/%3\n").arg(all ? done * 100 / all : 0).arg(done).arg(all);
    text->clear();
    content_update(current);
}

void FileSendWidget::content_update(const QString& line) {
    text->insertPlainText(line);
    text->moveCursor(QTextCursor::End);
}

// ---- Receiving files ---------------------------------------------------------------------

void FileSendWidget::set_receive() {
    receive_btn = new QPushButton(language::tr("Receive"));
    receive_btn->setToolTip(language::tr("Receive tip"));
    // At the end of the panel's one row of controls, after Cancel.
    if (auto* outer = qobject_cast<QBoxLayout*>(layout()))
        if (auto* row = qobject_cast<QBoxLayout*>(outer->itemAt(outer->count() - 1)->layout()))
            row->addWidget(receive_btn);
    receiver = std::make_shared<FileReceive>([](qsizetype size, double t) { return com().getc(size, t); },
                                             [](const QByteArray& data) { com().putc(data); });
    connect(receiver.get(), &FileReceive::message, this, &FileSendWidget::content_update);
    connect(receiver.get(), &FileReceive::block, this, &FileSendWidget::receive_block);
    connect(send_mode, &QComboBox::currentTextChanged, this, [this] { receive_mode_update(); });
    connect(receive_btn, &QPushButton::clicked, this, &FileSendWidget::receive_btn_handler);

    receive_start = ansyc::async_task<QString, QString>(
        this, QStringLiteral("receive_start"), [this](QString folder, QString mode) -> QCoro::Task<> {
            QPointer<FileSendWidget> self(this);
            auto r = receiver;
            set_xmodem_controls_enabled(false);
            receive_btn->setEnabled(false);
            r->protocol = mode == QLatin1String("ymodem") ? FileReceive::Protocol::Ymodem
                                                          : FileReceive::Protocol::Xmodem;
            r->folder = folder;
            r->checksum = false;
            if (const int n = field_value(retry->text()); n >= 0) r->retry = n;
            if (const int n = field_value(timeout->text()); n > 0) r->timeout = n;
            // Under way from here: a Cancel while the receive thread stops ends it before it starts.
            r->begin();
            auto clean_up = []() {
                com().flush();
                com().reset_output_buffer();
                com().reset_input_buffer();
            };
            try {
                co_await ansyc::async_func([] { com().recv_thread->stop(); });
                if (self) co_await ansyc::async_func(clean_up);
                // Named: GCC 12 would destroy a capturing temporary of the co_await twice,
                // and with it a reference to the receiver the panel still holds.
                auto run = [r] { r->receive(); };
                if (self) co_await ansyc::async_func(run);
            } catch (const KorvelError& e) {
                if (self) {
                    KLOG_ERROR(log(), e.message());
                    content_update(QStringLiteral("receive error: ") + last_piece(e.message()) +
                                   QLatin1Char('\n'));
                }
            } catch (const std::exception& e) {
                if (self) KLOG_ERROR(log(), QString::fromUtf8(e.what()));
            }
            r->running = false;
            if (!self) co_return;
            if (com().is_open()) {
                // The last ACK may still be on its way to the sender: drained, never thrown
                // away, or the sender would wait for it and repeat its end.
                auto drain = []() {
                    com().flush();
                    com().reset_input_buffer();
                };
                try {
                    co_await ansyc::async_func(drain);
                } catch (const KorvelError& e) {
                    if (self) KLOG_ERROR(log(), e.message());
                }
                if (!self) co_return;
                // As after a send: the receive thread is what reports a device that went away.
                if (com().is_open()) com().recv_thread->start();
            }
            set_xmodem_controls_enabled(true);
            receive_mode_update();
        });
    receive_mode_update();
}

void FileSendWidget::receive_mode_update() {
    const QString mode = send_mode->currentText();
    const bool can = mode == QLatin1String("xmodem") || mode == QLatin1String("xmodem1k") ||
                     mode == QLatin1String("ymodem");
    receive_btn->setEnabled(can && !receiving());
    receive_btn->setToolTip(language::tr(can ? "Receive tip" : "Receive binary tip"));
}

void FileSendWidget::receive_btn_handler() {
    const QString mode = send_mode->currentText();
    if (receiving() || !send_btn->isEnabled() || !com().is_open()) return;
    if (mode != QLatin1String("xmodem") && mode != QLatin1String("xmodem1k") &&
        mode != QLatin1String("ymodem"))
        return;
    QString start = config::get(config::key::receive_folder);
    if (start.isEmpty()) start = config::get(config::key::data_save_path);
    const QString folder = dialogs::existing_folder(this, language::tr("Receive folder"), start, QString());
    if (folder.isEmpty()) return;
    config::set(config::key::receive_folder, folder);
    text->clear();
    receive_start(folder, mode);
}

void FileSendWidget::receive_block(qint64 done, qint64 all) {
    // The progress line is the text's last line while blocks come in; a line of the
    // transfer in between starts a new one below it.
    static const QString mark = QStringLiteral("# ");
    QString current = text->toPlainText();
    const qsizetype last = current.lastIndexOf(QLatin1Char('\n'), current.size() - 2);
    if (current.mid(last + 1).startsWith(mark)) current.truncate(last + 1);
    current += all > 0 ? language::tr("Receive progress size")
                             .arg(std::min<qint64>(done * 100 / all, 100))
                             .arg(done)
                             .arg(all)
                       : language::tr("Receive progress").arg(done);
    text->setPlainText(current);
    text->moveCursor(QTextCursor::End);
}

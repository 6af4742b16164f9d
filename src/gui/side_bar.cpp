// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "side_bar.h"

#include "auto_save.h"
#include "com.h"
#include "config.h"
#include "errors.h"
#include "language.h"
#include "logger.h"
#include "port_device.h"
#include "port_writer.h"
#include "util.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIntValidator>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSpacerItem>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {
const logger::Log& log() {
    return logger::init(QStringLiteral("side_bar"));
}

QString dir_of(const QString& file) {
    return QFileInfo(file).absolutePath();
}

// How many network ports the list remembers.
constexpr std::size_t remote_ports_kept = 8;

// The network ports opened before, newest first.
QStringList remote_ports() {
    QStringList out;
    const config::Json stored = config::get(config::key::remote_ports);
    if (!stored.is_array()) return out;
    for (auto it = stored.rbegin(); it != stored.rend(); ++it)
        if (it->is_string()) out << QString::fromStdString(it->get<std::string>());
    return out;
}

// Puts a network port that just opened at the end of the stored list (newest last), once.
void remember_remote_port(const QString& name) {
    config::Json list = config::Json::array();
    const config::Json stored = config::get(config::key::remote_ports);
    if (stored.is_array())
        for (const auto& e : stored)
            if (e.is_string() && QString::fromStdString(e.get<std::string>()) != name) list.push_back(e);
    list.push_back(name.toStdString());
    while (list.size() > remote_ports_kept)
        list.erase(list.begin());
    config::set(config::key::remote_ports, list);
}

// What the DTR and RTS boxes ask for last, and the lock under which a pool thread reads and
// applies it: two quick clicks may run on two pool threads, and the line must end as the box
// ended, whichever thread comes last.
struct WantedLines {
    std::atomic<bool> dtr{false};
    std::atomic<bool> rts{false};
    std::mutex apply;
};
WantedLines& wanted_lines() {
    static WantedLines w;
    return w;
}
} // namespace

SideBar::SideBar() : Widget(nullptr) {
    set_contents();
    set_objects_name();
    set_objects_attribute();
    set_layouts();
    set_slots();
    fit_width(this, 200);
}

void SideBar::set_contents() {
    layout = new QGridLayout();
    com_select_label = new Label(language::tr("Serial Port"));
    com_select = new ComboBox();
    baud_select = new ComboBox(
        {language::tr("Custom"), QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("115200")});
    stopbit_select = new ComboBox({QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")});
    databit_select = new ComboBox({QStringLiteral("8"), QStringLiteral("7"), QStringLiteral("6")});
    checkbit_select = new ComboBox({QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even"),
                                    QStringLiteral("Mark"), QStringLiteral("Space")});
    com_open_btn = new QPushButton(language::tr("Open"));
    save_btn = new QPushButton(language::tr("Save Data"));
    clear_recv_btn = new QPushButton(language::tr("Clear Recv"));
    dtr = new QCheckBox(QStringLiteral("DTR"));
    rts = new QCheckBox(QStringLiteral("RTS"));
    break_btn = new QPushButton(language::tr("Break"));
    show_hex = new QCheckBox(language::tr("Hex Recv"));
    autosave = new QCheckBox(language::tr("Auto Save"));
    timestamp = new QCheckBox(language::tr("Time Stamp"));
    timestamp_edit = new QLineEdit();
    window_top = new QCheckBox(language::tr("Window Top"));
    shell = new QCheckBox(language::tr("Shell"));
    terminal = new QCheckBox(language::tr("Terminal"));
    reconnect = new QCheckBox(language::tr("Reconnect"));
    view_btn = new QPushButton(language::tr("View"));
    newline_text = new QLabel(language::tr("Line Break"));
    newline = new ComboBox({QStringLiteral("\\r\\n"), QStringLiteral("\\r"), QStringLiteral("\\n")});
}

void SideBar::set_objects_name() {
    setObjectName(QStringLiteral("sidebar"));
}

void SideBar::set_objects_attribute() {
    // A typed device path (a pseudo-terminal, a /dev/serial/by-id link) is as good as a listed port.
    com_select->setEditable(true);
    com_select->setInsertPolicy(QComboBox::NoInsert);
    const int stored = baud_select->findText(config::get(config::key::com_baud));
    baud_select->setCurrentIndex(stored >= 0 ? stored : 0);
    timestamp_edit->setPlaceholderText(QStringLiteral("ms"));
    // Negative gaps make no read time-out, so the field does not take a sign.
    timestamp_edit->setValidator(new QIntValidator(0, 9999, timestamp_edit));
    timestamp_edit->setMaxLength(4);
    newline_text->hide();
    newline->hide();
    reconnect->setToolTip(language::tr("Reconnect tip"));
    reconnect->setChecked(config::get(config::key::reconnect));
    break_btn->setToolTip(language::tr("Break tip"));
    break_btn->setEnabled(false);
    com_select_label->setToolTip(language::tr("Remote port tip"));
    // A control that keyboard and screen reader reach, unlike the view's right-click menu.
    view_btn->setObjectName(QStringLiteral("view_btn"));
    view_btn->setAccessibleName(language::tr("View"));
    view_btn->setToolTip(language::tr("View tip"));
    terminal->setObjectName(QStringLiteral("terminal_box"));
    terminal->setToolTip(language::tr("Terminal tip"));
}

void SideBar::set_layouts() {
    layout->addWidget(com_select_label, 1, 1);
    layout->addWidget(com_select, 2, 1, 1, 2);
    layout->addWidget(new QLabel(language::tr("Baud Rate")), 3, 1);
    layout->addWidget(baud_select, 3, 2);
    layout->addWidget(new QLabel(language::tr("Stop Bits")), 4, 1);
    layout->addWidget(stopbit_select, 4, 2);
    layout->addWidget(new QLabel(language::tr("Data Bits")), 5, 1);
    layout->addWidget(databit_select, 5, 2);
    layout->addWidget(new QLabel(language::tr("Parity")), 6, 1);
    layout->addWidget(checkbit_select, 6, 2);
    layout->addWidget(new QLabel(language::tr("Operation")), 7, 1);
    layout->addWidget(com_open_btn, 7, 2);
    layout->addWidget(save_btn, 8, 1);
    layout->addWidget(clear_recv_btn, 8, 2);
    layout->addWidget(dtr, 9, 1);
    layout->addWidget(rts, 9, 2);
    layout->addWidget(show_hex, 10, 1);
    layout->addWidget(autosave, 10, 2);
    layout->addWidget(timestamp, 11, 1);
    layout->addWidget(timestamp_edit, 11, 2);
    layout->addWidget(window_top, 12, 1);
    layout->addWidget(shell, 12, 2);
    layout->addWidget(newline_text, 13, 1);
    layout->addWidget(newline, 13, 2);
    layout->addWidget(reconnect, 14, 1);
    layout->addWidget(terminal, 14, 2);
    layout->addWidget(break_btn, 15, 1);
    layout->addWidget(view_btn, 15, 2);
    layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 16, 1);
    setLayout(layout);
}

void SideBar::set_slots() {
    com_select_clicked_handler =
        ansyc::async_task<>(this, QStringLiteral("com_select_clicked_handler"), [this]() -> QCoro::Task<> {
            const QStringList ports = co_await ansyc::async_func(&SerialManage::search);
            com_select->clear();
            com_select->addItems(ports);
            // Network ports opened before come after the local ones.
            com_select->addItems(remote_ports());
        });
    com_open_btn_handler =
        ansyc::async_task<>(this, QStringLiteral("com_open_btn_handler"), [this]() -> QCoro::Task<> {
            SerialManage& port = com();
            if (m_connecting) {
                // Pressed again while the open is under way: it is given up, not tried twice.
                if (!m_connect_cancelled) {
                    m_connect_cancelled = true;
                    com_open_btn->setEnabled(false);
                    m_cancel_task = cancel_connect();
                }
                co_return;
            }
            if (m_waiting || (wait_task && !wait_task->done())) {
                // Close while waiting for a lost device: the wait ends first, with an open of a
                // device that came back just now, which this close then undoes.
                m_waiting = false;
                if (wait_task && !wait_task->done()) {
                    const ansyc::Task wait = wait_task;
                    try {
                        co_await ansyc::wait(wait);
                    } catch (...) {
                        // Its failure was logged where it happened; the port closes anyway.
                    }
                }
                com().abort_writes();
                co_await ansyc::async_func([] { com().close(); });
                Q_EMIT port_closed();
                show_waiting(false);
                com_open_btn->setText(language::tr("Open"));
                set_selectors_enabled(true);
                co_return;
            }
            if (!port.is_open()) {
                if (baud_select->currentText() == language::tr("Custom") && !ask_custom_baud()) co_return;
                port.port = device_of(com_select->currentText()).toStdString();
                port.baudrate = baud_select->currentText().toInt();
                port.bytesize = databit_select->currentText().toInt();
                port.stopsize = stopbit_select->currentText().toDouble();
                port.parity = checkbit_select->currentText().at(0).toLatin1();
                port.dtr = dtr->isChecked();
                port.rts = rts->isChecked();
                port.keep_lines = config::get(config::key::keep_lines_on_open);
                // Armed before the open: the receive thread may hand out the first chunk
                // before this task resumes, and the file must get it too.
                const std::optional<QString> saving_before = auto_save ? auto_save->target : std::nullopt;
                const bool saving_armed = start_saving_on_open();
                const QString device = QString::fromStdString(port.port);
                port_device::Lost identity;
                // Named: GCC 12 would destroy a capturing temporary of the co_await twice.
                const auto open_and_identify = [device] {
                    com().open();
                    // Read now, while the device is there, to find it again under another name.
                    return port_device::Lost{device, port_device::identity_of(device),
                                             port_device::usb_port_of(device), false};
                };
                const bool network = net_address(device.toStdString()).has_value();
                m_connecting = true;
                m_connect_cancelled = false;
                if (network) show_connecting(true);
                std::optional<QString> failed;
                bool access_denied = false;
                try {
                    identity = co_await ansyc::async_func(open_and_identify);
                } catch (const KorvelError& e) {
                    failed = e.message();
                    const auto* serial = dynamic_cast<const SerialError*>(&e);
                    access_denied = serial && serial->access_denied;
                }
                m_connecting = false;
                if (network) show_connecting(false);
                if (m_connect_cancelled) {
                    // Its close may still be on its way; the port is closed once it is through.
                    if (m_cancel_task && !m_cancel_task->done()) {
                        const ansyc::Task cancelling = m_cancel_task;
                        try {
                            co_await ansyc::wait(cancelling);
                        } catch (...) {
                            // Logged where it happened.
                        }
                    }
                    if (com().is_open()) co_await ansyc::async_func([] { com().close(); });
                    m_connect_cancelled = false;
                    com_open_btn->setEnabled(true);
                    if (saving_armed) undo_saving_on_open(saving_before);
                    KLOG_INFO(log(), QStringLiteral("opening ") + device + QStringLiteral(" cancelled"));
                    co_return;
                }
                if (failed) {
                    if (saving_armed) undo_saving_on_open(saving_before);
                    KLOG_ERROR(log(), *failed);
                    QString text = *failed;
                    // Local ports keep one reason a line; a network port's message holds
                    // colons of its own (the scheme, the TCP port, IPv6 addresses) and is
                    // shown whole.
                    if (!network) text.replace(QLatin1Char(':'), QLatin1Char('\n'));
                    // A refused open is mended by group membership; say which group.
                    if (access_denied) {
                        const QString hint = port_device::permission_hint(QString::fromStdString(com().port));
                        if (!hint.isEmpty()) text += QStringLiteral("\n\n") + hint;
                    }
                    QMessageBox::warning(this, language::tr("Tips"), text);
                    co_return;
                }
                m_device = device;
                m_identity = identity.id;
                m_usb_port = identity.usb_port;
                if (net_address(device.toStdString())) remember_remote_port(device);
                Q_EMIT port_opened();
                com_open_btn->setText(language::tr("Close"));
                set_selectors_enabled(false);
            } else {
                // Writes stuck on a device that does not read would hold the workers that the
                // close waits for; they give up now, so that Close always wins.
                com().abort_writes();
                co_await ansyc::async_func([] { com().close(); });
                // Chunks read before the close are delivered first; then nothing of them may wait.
                Q_EMIT port_closed();
                com_open_btn->setText(language::tr("Open"));
                set_selectors_enabled(true);
            }
        });
    save_btn_handler =
        ansyc::async_task<>(this, QStringLiteral("save_btn_handler"), [this]() -> QCoro::Task<> {
            const QString text = view_text ? view_text() : QString();
            if (text.isEmpty()) co_return;
            const QString name = dialogs::save_file_name(this, language::tr("Save Data"),
                                                         config::get(config::key::data_save_path),
                                                         QStringLiteral("TXT(*.txt)"));
            if (name.isEmpty()) co_return;
            config::set(config::key::data_save_path, dir_of(name));
            save_btn->setEnabled(false);
            Q_EMIT saving(name);
            const ansyc::Task saving = util::save_file(name, text, util::encoding_format());
            try {
                co_await ansyc::wait(saving);
            } catch (const KorvelError& e) {
                KLOG_ERROR(log(), e.message());
                QMessageBox::warning(this, language::tr("Tips"), e.message());
                save_btn->setEnabled(true);
                co_return;
            }
            QMessageBox box(QMessageBox::NoIcon, language::tr("Successfully Save Data"), name,
                            QMessageBox::NoButton, this);
            QPushButton* open = box.addButton(language::tr("Open the folder"), QMessageBox::AcceptRole);
            QPushButton* ok = box.addButton(language::tr("OK"), QMessageBox::RejectRole);
            box.setDefaultButton(ok);
            box.exec();
            if (box.clickedButton() == open) open_folder(name);
            save_btn->setEnabled(true);
        });
    break_btn_handler =
        ansyc::async_task<>(this, QStringLiteral("break_btn_handler"), [this]() -> QCoro::Task<> {
            const std::chrono::milliseconds length(
                std::clamp<qint64>(config::get(config::key::break_ms), 1, 60000));
            // Named: GCC 12 would destroy a capturing temporary of the co_await twice.
            const auto hold = [length] { com().send_break(length); };
            break_btn->setEnabled(false);
            try {
                co_await ansyc::async_func(hold);
            } catch (const PortNotOpenError&) {
                // Closed meanwhile: the break ended with the port.
            } catch (const KorvelError& e) {
                KLOG_ERROR(log(), e.message());
                Q_EMIT failure(e.message());
            }
            break_btn->setEnabled(com().is_open());
        });
    set_line_now = ansyc::async_task<ModemLine>(this, QStringLiteral("set_line_now"),
                                                [this](ModemLine line) -> QCoro::Task<> {
                                                    const auto apply = [line] {
                                                        WantedLines& want = wanted_lines();
                                                        std::lock_guard guard(want.apply);
                                                        if (line == ModemLine::Dtr)
                                                            com().set_dtr(want.dtr.load());
                                                        else
                                                            com().set_rts(want.rts.load());
                                                    };
                                                    try {
                                                        co_await ansyc::async_func(apply);
                                                    } catch (const PortNotOpenError&) {
                                                        // Closed meanwhile: the box applies at the next open.
                                                    } catch (const KorvelError& e) {
                                                        KLOG_ERROR(log(), e.message());
                                                        Q_EMIT failure(e.message());
                                                    }
                                                });
    connect(dtr, &QCheckBox::toggled, this, [this](bool on) { line_box_handler(ModemLine::Dtr, on); });
    connect(rts, &QCheckBox::toggled, this, [this](bool on) { line_box_handler(ModemLine::Rts, on); });
    connect(break_btn, &QPushButton::clicked, this, [this] { break_btn_handler(); });
    // Reconnect closes and opens the port without the Open button.
    connect(this, &SideBar::device_lost, this, [this] { break_btn->setEnabled(false); });
    connect(this, &SideBar::device_back, this, [this] { break_btn->setEnabled(true); });
    // Wakes the open under way (close() makes it give up at once) and leaves the port closed.
    cancel_connect = ansyc::async_task<>(this, QStringLiteral("cancel_connect"), [this]() -> QCoro::Task<> {
        co_await ansyc::async_func([] { com().close(); });
    });
    wait_for_device = ansyc::async_task<>(this, QStringLiteral("wait_for_device"), [this]() -> QCoro::Task<> {
        com().abort_writes();
        co_await ansyc::async_func([] { com().close(); });
        // Chunks read before the loss have been shown by now; the mark comes after them.
        Q_EMIT device_lost();
        port_device::Lost lost{m_device, m_identity, m_usb_port, false};
        if (lost.id && lost.id->serial.isEmpty()) {
            // Named: GCC 12 would destroy a capturing temporary of the co_await twice.
            const auto twin = [lost] { return port_device::twin_present(*lost.id, lost.usb_port); };
            lost.twin_at_loss = co_await ansyc::async_func(twin);
            if (lost.twin_at_loss)
                KLOG_INFO(log(), QStringLiteral("another device like ") + lost.path +
                                     QStringLiteral(" is there; waiting for its own path or USB port"));
        }
        const auto look = [lost] { return port_device::locate(lost); };
        while (m_waiting) {
            co_await ansyc::sleep(std::chrono::milliseconds(reconnect_poll_ms));
            if (!m_waiting) co_return;
            const QString node = co_await ansyc::async_func(look);
            if (!m_waiting) co_return;
            if (node.isEmpty()) continue;
            com().port = node.toStdString();
            const bool opened = co_await ansyc::async_func([] {
                if (before_reopen) before_reopen();
                try {
                    com().open();
                    return true;
                } catch (const KorvelError&) {
                    // Not ready yet (its node without permissions, or still busy): next round.
                    return false;
                }
            });
            // Close came meanwhile; it closes what this opened.
            if (!m_waiting) co_return;
            if (!opened) continue;
            m_waiting = false;
            KLOG_INFO(log(), QStringLiteral("device back, reopened as ") + node);
            show_waiting(false);
            com_open_btn->setText(language::tr("Close"));
            Q_EMIT device_back();
        }
    });

    connect(com_select, &ComboBox::clicked, this, [this] { com_select_clicked_handler(); });
    connect(com_select, &QComboBox::activated, this, &SideBar::com_select_handler);
    connect(com_open_btn, &QPushButton::clicked, this, [this] { com_open_btn_handler(); });
    connect(clear_recv_btn, &QPushButton::clicked, this, &SideBar::clear_recv_btn_handler);
    connect(save_btn, &QPushButton::clicked, this, [this] { save_btn_handler(); });
    connect(timestamp, &QCheckBox::clicked, this, &SideBar::timestamp_handler);
    connect(timestamp_edit, &QLineEdit::textChanged, this, &SideBar::timestamp_edit_handler);
    connect(autosave, &QCheckBox::clicked, this, &SideBar::autosave_handler);
    connect(shell, &QCheckBox::clicked, this, &SideBar::shell_mode_handler);
    connect(reconnect, &QCheckBox::clicked, this, &SideBar::reconnect_handler);
    connect(baud_select, &QComboBox::activated, this, &SideBar::baud_select_handler);
    connect(com().recv_thread, &SerialReceiveThread::error, this, &SideBar::com_error_handler);
}

QString SideBar::device_of(const QString& entry) {
    // rfc2217://host:port and tcp://host:port hold colons of their own.
    const QString trimmed = entry.trimmed();
    if (net_address(trimmed.toStdString())) return trimmed;
    // Names under /dev/serial/by-path hold colons: a text that names an existing file is a
    // typed path, taken whole. A list entry names no file and is cut at its first colon.
    if (!entry.isEmpty() && QFileInfo::exists(entry)) return entry;
    const qsizetype colon = entry.indexOf(QLatin1Char(':'));
    return colon < 0 ? entry : entry.left(colon);
}

double SideBar::gap_seconds(const QString& text) {
    bool ok = false;
    const int ms = text.toInt(&ok);
    return ok && ms >= 0 ? ms / 1000.0 : 0.01;
}

void SideBar::set_selectors_enabled(bool on) {
    for (QWidget* w : {static_cast<QWidget*>(com_select), static_cast<QWidget*>(baud_select),
                       static_cast<QWidget*>(databit_select), static_cast<QWidget*>(stopbit_select),
                       static_cast<QWidget*>(checkbit_select)})
        w->setEnabled(on);
    // A break needs an open port; the selectors are locked exactly while it is open.
    break_btn->setEnabled(!on);
}

void SideBar::line_box_handler(ModemLine line, bool on) {
    WantedLines& want = wanted_lines();
    (line == ModemLine::Dtr ? want.dtr : want.rts) = on;
    // Off, or closed: the box is read by the next open, as it always was.
    if (!config::get(config::key::live_lines) || !com().is_open()) return;
    set_line_now(line);
}

void SideBar::com_select_handler(int index) {
    com_select->setToolTip(com_select->itemText(index));
}

void SideBar::com_error_handler(const QString& message) {
    if (reconnect->isChecked() && com().is_open() && !m_waiting) {
        // The receive thread has logged the failure; the port waits for its device instead of
        // closing for good.
        KLOG_INFO(log(), QStringLiteral("waiting for ") + m_device + QStringLiteral(" to come back"));
        m_waiting = true;
        show_waiting(true);
        wait_task = wait_for_device();
        return;
    }
    com_open_btn_handler();
    const QString shown = shown_failure(message);
    Q_EMIT failure(shown);
    if (!window()->isMinimized() && !window()->isHidden())
        QMessageBox::warning(this, language::tr("Tips"), shown);
}

QString SideBar::shown_failure(const QString& message) const {
    // A network port's server that ended the connection is named as such, in the user's
    // language; the log keeps the port's own words.
    if (net_address(m_device.toStdString()) && message.endsWith(QLatin1String(serial_port_server_closed)))
        return language::tr("Server closed").arg(m_device);
    return message;
}

void SideBar::show_connecting(bool on) {
    com_open_btn->setText(on ? language::tr("Connecting") : language::tr("Open"));
    com_open_btn->setToolTip(on ? language::tr("Connecting tip") : QString());
}

void SideBar::reconnect_handler() {
    config::set(config::key::reconnect, reconnect->isChecked());
    // Unticked while waiting: the waiting stops as by Close.
    if (!reconnect->isChecked() && m_waiting) com_open_btn_handler();
}

void SideBar::show_waiting(bool on) {
    com_open_btn->setText(on ? language::tr("Waiting") : language::tr("Close"));
    com_open_btn->setToolTip(on ? language::tr("Waiting tip") : QString());
}

void SideBar::clear_recv_btn_handler() {
    // Bytes held for a split character still go to the auto-save file before the view empties.
    Q_EMIT clear_requested();
    com().recv_cnt.store(0);
}

void SideBar::open_folder(const QString& file) {
#ifdef Q_OS_WIN
    QString native = file;
    native.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QProcess::startDetached(QStringLiteral("explorer"), {QStringLiteral("/select,"), native});
#else
    QDesktopServices::openUrl(QUrl::fromLocalFile(dir_of(file)));
#endif
}

void SideBar::autosave_handler() {
    if (!auto_save) return;
    AutoSave& writer = *auto_save;
    if (autosave->isChecked()) {
        const QString pattern = config::get(config::key::autosave_pattern);
        if (!pattern.isEmpty()) {
            arm_from_pattern(pattern);
            return;
        }
        const QString name =
            dialogs::save_file_name(this, language::tr("Save Data"), config::get(config::key::autosave_path),
                                    QStringLiteral("TXT(*.txt)"));
        if (name.isEmpty()) {
            autosave->setChecked(false);
            return;
        }
        writer.arm(name, config::get(config::key::autosave_rotate_bytes));
        m_armed_from_pattern = false;
        config::set(config::key::autosave_path, dir_of(name));
        return;
    }
    const std::optional<QString> target = writer.target;
    Q_EMIT autosave_ending();
    switch (writer.disarm()) {
    case AutoSave::Outcome::NoFile:
        return;
    case AutoSave::Outcome::Failed:
        QMessageBox::warning(this, language::tr("Tips"), writer.failure());
        return;
    case AutoSave::Outcome::Saved:
        break;
    }
    QMessageBox box(QMessageBox::NoIcon, language::tr("Successfully Save Data"), *target,
                    QMessageBox::NoButton, this);
#ifdef Q_OS_WIN
    QPushButton* open = box.addButton(language::tr("Open the folder"), QMessageBox::AcceptRole);
    QPushButton* ok = box.addButton(language::tr("OK"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.exec();
    if (box.clickedButton() == open) open_folder(*target);
#else
    box.addButton(language::tr("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(box.addButton(language::tr("Cancel"), QMessageBox::RejectRole));
    box.exec();
#endif
}

void SideBar::arm_from_pattern(const QString& pattern) {
    // The device open, or else the one the list shows (also the one about to be opened).
    const QString device =
        com().is_open() ? QString::fromStdString(com().port) : device_of(com_select->currentText());
    const QString name =
        log_files::expand(pattern, device, QDateTime::currentDateTime(), log_files::folder());
    // A pattern may name folders of its own ("logs/{port}.txt").
    QDir().mkpath(dir_of(name));
    auto_save->arm(name, config::get(config::key::autosave_rotate_bytes));
    m_armed_from_pattern = true;
}

bool SideBar::start_saving_on_open() {
    if (!auto_save || !config::get(config::key::autosave_on_open)) return false;
    // A file the user chose in the dialog goes on; one made from the pattern is made afresh,
    // so that each open gets its own file when the pattern holds the time.
    if (auto_save->target && !m_armed_from_pattern) return false;
    QString pattern = config::get(config::key::autosave_pattern);
    if (pattern.isEmpty()) pattern = QString::fromLatin1(log_files::default_pattern);
    arm_from_pattern(pattern);
    // In shell mode the box stays off and disabled, as it does for a writer armed before.
    if (autosave->isEnabled()) autosave->setChecked(true);
    return true;
}

void SideBar::undo_saving_on_open(const std::optional<QString>& before) {
    // Nothing of this open reached the writer: it goes back to its earlier target.
    if (before) {
        auto_save->arm(*before, config::get(config::key::autosave_rotate_bytes));
        return;
    }
    auto_save->disarm();
    autosave->setChecked(false);
}

void SideBar::timestamp_handler() {
    if (timestamp->isChecked()) {
        if (timestamp_edit->text().isEmpty()) timestamp_edit->setText(QStringLiteral("10"));
        com().timeout = gap_seconds(timestamp_edit->text());
    } else {
        timestamp_edit->clear();
        com().timeout = 0.01;
    }
}

void SideBar::timestamp_edit_handler(const QString& text) {
    if (!timestamp->isChecked()) return;
    com().timeout = gap_seconds(text);
}

void SideBar::shell_mode_handler() {
    if (shell->isChecked()) {
        show_hex->setChecked(false);
        show_hex->setEnabled(false);
        timestamp_edit->setEnabled(false);
        timestamp->setChecked(false);
        timestamp->setEnabled(false);
        autosave->setChecked(false);
        autosave->setEnabled(false);
        newline->show();
        newline_text->show();
    } else {
        show_hex->setEnabled(true);
        timestamp_edit->setEnabled(true);
        timestamp->setEnabled(true);
        autosave->setEnabled(true);
        newline->hide();
        newline_text->hide();
    }
}

void SideBar::shell_handler(const QString& key) {
    if (!shell->isChecked()) return;
    QString text = key;
    if (text == QStringLiteral("\r")) {
        const QString nl = newline->currentText();
        if (nl == QStringLiteral("\\n"))
            text = QStringLiteral("\n");
        else if (nl == QStringLiteral("\\r\\n"))
            text = QStringLiteral("\r\n");
    }
    if (text.isEmpty()) return;
    QByteArray bytes;
    try {
        bytes = util::encode(text, util::encoding_format());
    } catch (const KorvelError&) {
        // A character the encoding cannot hold is dropped quietly.
        return;
    }
    // Keys go out on the pool, one after the other in the order typed, so that a device
    // that stops reading cannot freeze the window.
    if (!shell_writer) shell_writer = new PortWriter(QStringLiteral("shell_write"), this);
    QPointer<SideBar> self(this);
    shell_writer->write(bytes, [self](std::exception_ptr failure) {
        if (!failure) {
            if (self) self->m_shell_failure_shown = false;
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const SerialError& e) {
            // The device took nothing for a long time, or went away: logged, and shown
            // once per spell of failures.
            KLOG_ERROR(log(), e.message());
            if (!self || self->m_shell_failure_shown) return;
            self->m_shell_failure_shown = true;
            Q_EMIT self->failure(e.message());
        } catch (...) {
            // A key that cannot go out because the port is closed is dropped quietly.
        }
    });
}

bool SideBar::ask_custom_baud() {
    delete dialog;
    dialog = new QInputDialog(this);
    dialog->setWindowTitle(language::tr("Custom Baud Rate"));
    dialog->setLabelText(language::tr("Baud Rate"));
    dialog->setInputMode(QInputDialog::IntInput);
    dialog->setIntRange(110, 3000000);
    dialog->setIntValue(9600);
    dialog->setOkButtonText(language::tr("OK"));
    dialog->setCancelButtonText(language::tr("Cancel"));
    if (dialog->exec() != QDialog::Accepted) return false;
    const QString rate = QString::number(dialog->intValue());
    if (!baud_select->items.contains(rate)) {
        baud_select->items.append(rate);
        baud_select->addItem(rate);
    }
    baud_select->setCurrentIndex(baud_select->findText(rate));
    return true;
}

void SideBar::baud_select_handler(int index) {
    const QString text = baud_select->itemText(index);
    if (text != language::tr("Custom")) {
        config::set(config::key::com_baud, text);
        return;
    }
    if (!ask_custom_baud()) {
        const int stored = baud_select->findText(config::get(config::key::com_baud));
        if (stored >= 0) baud_select->setCurrentIndex(stored);
    }
}

void SideBar::mouseDoubleClickEvent(QMouseEvent* event) {
    // In shell mode the tab panel is hidden, so a hidden side bar would have no way back.
    if (shell->isChecked()) return;
    hide();
    Q_EMIT collapsed();
    event->accept();
}

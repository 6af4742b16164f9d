// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "multiple_send_widget.h"

#include "com.h"
#include "errors.h"
#include "language.h"
#include "logger.h"
#include "port_writer.h"
#include "send_frame.h"
#include "send_rows.h"
#include "timed_send.h"
#include "util.h"

#include <QIntValidator>
#include <QPointer>

namespace {

// Queues bytes on a writer and waits for them; a failure comes back as the result instead of
// escaping, so that the caller can look at its panel (which may be gone by then) first.
// (A task cannot carry an exception_ptr as its value, hence the wrapper.)
struct Written {
    std::exception_ptr failure;
};
QCoro::Task<Written> written_by(PortWriter* writer, QByteArray bytes) {
    const ansyc::Task written = writer->write_task(bytes, send_frame::pacing_from_config());
    ansyc::TaskAwaiter done = ansyc::wait(written);
    try {
        co_await done;
    } catch (...) {
        co_return Written{std::current_exception()};
    }
    co_return Written{};
}

bool cancelled(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const WriteCancelledError&) {
        return true;
    } catch (...) {
    }
    return false;
}

const logger::Log& log() {
    return logger::init(QStringLiteral("tab_widget"));
}

constexpr int kept_rows = 4;

} // namespace

// ---------------------------------------------------------------------------------------------
// SingleSendWidget

SingleSendWidget::SingleSendWidget(QWidget* parent, const QString& uid, bool send, bool hex_send,
                                   const QString& input_text, const QString& tip, bool newline)
    : Widget(parent), uid(uid), usend(send), uhex(hex_send), uinput(input_text), utip(tip),
      unewline(newline) {
    set_contents();
    set_objects_name();
    set_objects_attribute();
    set_layouts();
    set_slots();
}

void SingleSendWidget::set_contents() {
    send = new QCheckBox(this);
    send_btn = new QPushButton(uid, this);
    input = new QLineEdit(this);
    tip = new QLineEdit(this);
    hex_send = new QCheckBox(QStringLiteral("hex"), this);
    send_newline = new QCheckBox(QStringLiteral("\\r\\n"), this);
    main_layout = new HBoxLayout();
}

void SingleSendWidget::set_objects_name() {
    setObjectName(QStringLiteral("SingleSendWidget"));
}

void SingleSendWidget::set_objects_attribute() {
    send->setChecked(usend);
    fit_width(send_btn, 50);
    input->setPlaceholderText(language::tr("Content"));
    input->setText(uinput);
    tip->setPlaceholderText(language::tr("Remarks"));
    tip->setMaximumWidth(280);
    tip->setText(utip);
    hex_send->setChecked(uhex);
    send_newline->setChecked(unewline);
}

void SingleSendWidget::set_layouts() {
    main_layout->setSpacing(5);
    main_layout->setContentsMargins(5, 0, 5, 0);
    main_layout->addWidget(send);
    main_layout->addWidget(send_btn);
    main_layout->addWidget(input);
    main_layout->addWidget(tip);
    main_layout->addWidget(hex_send);
    main_layout->addWidget(send_newline);
    setLayout(main_layout);
}

// Connected last, so that a loaded row keeps its stored tick.
void SingleSendWidget::set_slots() {
    connect(input, &QLineEdit::textChanged, this, &SingleSendWidget::send_check_handler);
    connect(send_btn, &QPushButton::clicked, this, &SingleSendWidget::send_btn_handler);
}

void SingleSendWidget::send_check_handler() {
    send->setChecked(!input->text().isEmpty());
}

QByteArray SingleSendWidget::build_bytes() {
    if (!com().is_open()) return {};
    const QString text = input->text();
    if (text.isEmpty()) return {};
    util::TypedBytes typed;
    try {
        typed = util::typed_bytes(text, hex_send->isChecked(), util::encoding_format());
    } catch (const HexParseError& e) {
        tip->setText(e.message());
        send->setChecked(false);
        return {};
    }
    if (!typed.encode_failure.isEmpty())
        KLOG_ERROR(log(), typed.encode_failure + QStringLiteral(": ") + text);
    // The "\r\n" box stands for the line ending of the settings; the check follows it.
    return send_frame::complete(std::move(typed.bytes), send_newline->isChecked(),
                                send_frame::completion_from_config());
}

MultipleSendWidget* SingleSendWidget::panel() const {
    for (QObject* up = parent(); up; up = up->parent())
        if (auto* found = qobject_cast<MultipleSendWidget*>(up)) return found;
    return nullptr;
}

void SingleSendWidget::send_btn_handler() {
    const QByteArray bytes = build_bytes();
    if (bytes.isEmpty()) return;
    // Written on the pool behind the panel's other writes, so that a device that stops
    // reading cannot freeze the window. The port was open a moment ago; a write that fails
    // now (device gone, port closed meanwhile) is reported.
    QPointer<MultipleSendWidget> owner(panel());
    PortWriter* writer = owner ? owner->writer : own_writer();
    // A new send ends a slow (paced) send under way rather than waiting behind it.
    if (writer->pacing()) writer->cancel();
    writer->write(
        bytes,
        [owner](std::exception_ptr failure) {
            if (!failure) {
                if (owner) owner->write_succeeded();
                return;
            }
            if (owner)
                owner->write_failed(failure);
            else
                MultipleSendWidget::log_failure(failure);
        },
        send_frame::pacing_from_config());
}

PortWriter* SingleSendWidget::own_writer() {
    if (!m_writer) m_writer = new PortWriter(QStringLiteral("row_send_write"), this);
    return m_writer;
}

config::Json SingleSendWidget::record() const {
    return send_rows::to_json({uid, send->isChecked(), hex_send->isChecked(), input->text(), tip->text(),
                               send_newline->isChecked()});
}

// ---------------------------------------------------------------------------------------------
// SinglesWidget

SinglesWidget::SinglesWidget(QWidget* context) : Widget(nullptr), context(context) {
    set_contents();
    set_objects_name();
    set_objects_attribute();
    set_layouts();
    set_slots();
    // The rows as built count as read: a row stored in the earlier form, or a record with
    // missing members, is not a change of this run until the user changes it.
    config::Json built = config::Json::array();
    for (const SingleSendWidget* row : widgets)
        built.push_back(row->record());
    config::set_loaded(config::key::multiple_send.name, built);
    config::set_loaded(config::key::multiple_send_nums.name, qint64(widgets.size()));
}

SingleSendWidget* SinglesWidget::row_from_record(const config::Json& stored, int position) {
    QStringList notes;
    const send_rows::Row row = send_rows::from_json(stored, position, &notes);
    for (const QString& note : notes)
        KLOG_INFO(log(), note);
    return new SingleSendWidget(context, row.uid, row.send, row.hex_send, row.input, row.tip, row.newline);
}

void SinglesWidget::set_contents() {
    add_btn = new QPushButton(language::tr("Add New Line"), this);
    main_layout = new VBoxLayout();

    const config::Json& cfg = config::cfg();
    const qint64 nums = config::get(config::key::multiple_send_nums);
    static const config::Json no_records = config::Json::array();
    const config::Json* records = &no_records;
    auto found = cfg.find(config::key::multiple_send.name);
    if (found != cfg.end() && found->is_array()) {
        records = &*found;
    } else {
        KLOG_INFO(log(), QStringLiteral("multiple_send is %1, not an array; empty rows take its place")
                             .arg(found == cfg.end() ? QStringLiteral("missing")
                                                     : QString::fromUtf8(found->type_name())));
    }
    for (qint64 i = 0; i < nums; ++i) {
        if (i < qint64(records->size())) {
            widgets.append(row_from_record((*records)[size_t(i)], int(i)));
        } else {
            KLOG_INFO(
                log(),
                QStringLiteral("multiple_send has no record for row %1: list index out of range").arg(i));
            widgets.append(new SingleSendWidget(context, QString::number(i)));
        }
    }
}

void SinglesWidget::set_objects_name() {
    setObjectName(QStringLiteral("SinglesWidget"));
}

void SinglesWidget::set_objects_attribute() {
    fit_width(add_btn, 150);
}

void SinglesWidget::set_layouts() {
    for (SingleSendWidget* row : widgets)
        main_layout->addWidget(row);
    main_layout->addWidget(add_btn);
    setLayout(main_layout);
}

void SinglesWidget::set_slots() {
    connect(add_btn, &QPushButton::clicked, this, &SinglesWidget::add_widget);
}

void SinglesWidget::add_widget() {
    auto* row = new SingleSendWidget(this, QString::number(widgets.size()));
    widgets.append(row);
    main_layout->insertWidget(main_layout->indexOf(add_btn), row);
    config::set(config::key::multiple_send_nums, config::get(config::key::multiple_send_nums) + 1);
}

void SinglesWidget::remove_all_widgets() {
    for (qsizetype i = 0; i < widgets.size() && i < kept_rows; ++i) {
        SingleSendWidget* row = widgets[i];
        row->input->clear();
        row->tip->clear();
        row->hex_send->setChecked(false);
        row->send_newline->setChecked(false);
        row->send->setChecked(false);
    }
    while (widgets.size() > kept_rows) {
        SingleSendWidget* row = widgets.takeLast();
        main_layout->removeWidget(row);
        delete row;
    }
    config::set(config::key::multiple_send_nums, kept_rows);
    config::set(config::key::multiple_send, config::Json::array());
}

void SinglesWidget::save() {
    config::set(config::key::multiple_send_nums, qint64(widgets.size()));
    config::Json records = config::Json::array();
    for (const SingleSendWidget* row : widgets)
        records.push_back(row->record());
    config::set(config::key::multiple_send, std::move(records));
}

// ---------------------------------------------------------------------------------------------
// MultipleSendWidget

MultipleSendWidget::MultipleSendWidget(QWidget* context) : Widget(nullptr), context(context) {
    set_contents();
    set_objects_name();
    set_objects_attribute();
    set_layouts();
    set_slots();
}

void MultipleSendWidget::set_contents() {
    area = new QScrollArea(this);
    singles = new SinglesWidget(this);
    loop_send = new QCheckBox(language::tr("Timing Send"), this);
    loop_send_time = new QLineEdit(this);
    send_interval = new QCheckBox(language::tr("Send Interval"), this);
    send_interval_ms = new QLineEdit(this);
    send_btn = new QPushButton(language::tr("Send Selected"), this);
    clear_btn = new QPushButton(language::tr("Clear All"), this);
    clear_check_btn = new QPushButton(language::tr("Clear Selected"), this);
    timer_interval = new QTimer(this);
    writer = new PortWriter(QStringLiteral("multiple_send_write"), this);
    // A pass still walking its rows (or still writing) is not started again: with a period
    // shorter than the pass, the rows after the first few would never go out, and against a
    // device that does not keep up every tick would add one more pass.
    timed = new TimedSend(
        1000, [] { return com().is_open(); }, [this] { return pass_under_way(); }, this);
    timer_send = timed->timer();
    send_index = 0;
    main_layout = new VBoxLayout();
    send_layout = new HBoxLayout();

    // Ticks queue tasks that may start after the panel is gone, and rows may be removed while
    // a body waits for a write: bodies re-check the panel and re-read the rows after each wait.
    QPointer<MultipleSendWidget> self(this);

    send_btn_handler =
        ansyc::async_task<>(this, QStringLiteral("send_btn_handler"), [self]() -> QCoro::Task<> {
            if (!self) co_return;
            self->timed->tick_started();
            if (self->send_interval->isChecked()) {
                self->send_index = 0;
                self->m_walking = true;
                self->timer_interval_handler();
                co_return;
            }
            self->m_passes += 1;
            for (qsizetype i = 0; self && i < self->singles->widgets.size(); ++i) {
                SingleSendWidget* row = self->singles->widgets[i];
                if (!row->send->isChecked()) continue;
                const QByteArray bytes = row->build_bytes();
                if (bytes.isEmpty()) continue;
                QCoro::Task<Written> sending = written_by(self->writer, bytes);
                const Written result = co_await sending;
                const std::exception_ptr failure = result.failure;
                if (!self) co_return;
                // A failed write ends the pass: the rows after it are not sent.
                if (failure) {
                    self->write_failed(failure);
                    break;
                }
                self->write_succeeded();
            }
            if (self) self->m_passes -= 1;
        });

    timer_interval_handler =
        ansyc::async_task<>(this, QStringLiteral("timer_interval_handler"), [self]() -> QCoro::Task<> {
            if (!self) co_return;
            self->timer_interval->stop();
            // A walk ended meanwhile (Timing Send switched off, Clear All) takes no further step.
            if (!self->m_walking) co_return;
            if (!com().is_open() || self->send_index < 0 ||
                self->send_index >= self->singles->widgets.size()) {
                self->m_walking = false;
                co_return;
            }
            SingleSendWidget* row = self->singles->widgets[self->send_index];
            if (!row->send->isChecked()) {
                self->send_index += 1;
                if (self->send_index < self->singles->widgets.size())
                    self->timer_interval_handler();
                else
                    self->m_walking = false;
                co_return;
            }
            const QByteArray bytes = row->build_bytes();
            if (!bytes.isEmpty()) {
                QCoro::Task<Written> sending = written_by(self->writer, bytes);
                const Written result = co_await sending;
                const std::exception_ptr failure = result.failure;
                if (!self) co_return;
                if (failure) {
                    self->write_failed(failure);
                    // A write given up ends this walk only: whoever gave it up (Timing Send
                    // switched off, a new send) has already ended or replaced the walk.
                    if (!cancelled(failure)) self->m_walking = false;
                    co_return;
                }
                self->write_succeeded();
                if (!self->m_walking) co_return;
            }
            self->send_index += 1;
            const auto ms = TimedSend::period_of(self->send_interval_ms->text());
            if (self->send_index >= self->singles->widgets.size() || !ms) {
                self->m_walking = false;
                co_return;
            }
            self->timer_interval->start(*ms);
        });
}

void MultipleSendWidget::log_failure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PortClosedError& e) {
        // Closed while the bytes went out: the user's own stop, not a failure.
        KLOG_INFO(log(), e.message());
    } catch (const KorvelError& e) {
        KLOG_ERROR(log(), e.message());
    } catch (const std::exception& e) {
        KLOG_ERROR(log(), QString::fromUtf8(e.what()));
    } catch (...) {
        KLOG_ERROR(log(), QStringLiteral("write failed"));
    }
}

void MultipleSendWidget::write_failed(std::exception_ptr failure) {
    log_failure(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const SerialError& e) {
        // The device took nothing for a long time, or went away: the user sees it, once
        // per spell of failures.
        if (m_failure_shown) return;
        m_failure_shown = true;
        Q_EMIT this->failure(e.message());
    } catch (...) {
    }
}

void MultipleSendWidget::write_succeeded() {
    m_failure_shown = false;
}

bool MultipleSendWidget::pass_under_way() const {
    return timed->tick_pending() || m_passes > 0 || m_walking || writer->busy();
}

void MultipleSendWidget::stop_timed_sending() {
    const bool ticked = loop_send->isChecked();
    loop_send->setChecked(false);
    timed->stop(ticked);
}

void MultipleSendWidget::set_objects_name() {
    area->setObjectName(QStringLiteral("area"));
}

void MultipleSendWidget::set_objects_attribute() {
    for (QLineEdit* field : {loop_send_time, send_interval_ms}) {
        field->setValidator(new QIntValidator(field));
        field->setMaxLength(4);
        field->setPlaceholderText(QStringLiteral("ms"));
    }
    // One interval at a time: each step of a walk decides whether another interval follows.
    timer_interval->setSingleShot(true);
}

void MultipleSendWidget::set_layouts() {
    area->setWidget(singles);
    area->setWidgetResizable(true);

    send_layout->addSpacing(10);
    send_layout->addWidget(loop_send);
    send_layout->addWidget(loop_send_time);
    send_layout->addSpacing(20);
    send_layout->addWidget(send_interval);
    send_layout->addWidget(send_interval_ms);
    send_layout->addStretch(1);
    send_layout->addWidget(clear_check_btn);
    send_layout->addWidget(clear_btn);
    send_layout->addWidget(send_btn);

    main_layout->addWidget(area);
    main_layout->addLayout(send_layout);
    setLayout(main_layout);
}

void MultipleSendWidget::set_slots() {
    connect(timed, &TimedSend::send, this, [this]() { send_btn_handler(); });
    connect(timed, &TimedSend::skipped, this, [] {
        KLOG_INFO(log(), QStringLiteral("timed send skipped: the previous pass has not finished"));
    });
    // A closed port ends timed sending as unticking the box does.
    connect(timed, &TimedSend::port_gone, this, [this]() {
        loop_send->setChecked(false);
        loop_send_handler();
    });
    // Nothing that timed sending started goes out once it is off: the walk ends, and the
    // write under way gives up, which ends its pass.
    connect(timed, &TimedSend::stopped, this, [this]() {
        timer_interval->stop();
        m_walking = false;
        writer->cancel();
    });
    connect(loop_send, &QCheckBox::clicked, this, &MultipleSendWidget::loop_send_handler);
    connect(loop_send_time, &QLineEdit::textChanged, this, &MultipleSendWidget::timeout_update_heandler);
    connect(send_btn, &QPushButton::clicked, this, [this]() {
        // A new send ends a slow (paced) send under way rather than waiting behind it.
        if (writer->pacing()) writer->cancel();
        send_btn_handler();
    });
    connect(clear_btn, &QPushButton::clicked, this, &MultipleSendWidget::clear_btn_handler);
    connect(clear_check_btn, &QPushButton::clicked, this, &MultipleSendWidget::clear_check_btn_handler);
    connect(send_interval, &QCheckBox::clicked, this, &MultipleSendWidget::send_interval_handler);
    connect(send_interval_ms, &QLineEdit::textChanged, this, &MultipleSendWidget::send_interval_ms_handler);
    connect(timer_interval, &QTimer::timeout, this, [this]() { timer_interval_handler(); });
}

void MultipleSendWidget::loop_send_handler() {
    const QString period = timed->switch_to(loop_send->isChecked(), loop_send_time->text());
    if (period != loop_send_time->text()) loop_send_time->setText(period);
    loop_send->setChecked(timed->active());
}

void MultipleSendWidget::timeout_update_heandler() {
    if (!timed->period_edited(loop_send_time->text(), loop_send->isChecked())) stop_timed_sending();
}

void MultipleSendWidget::send_interval_handler() {
    if (send_interval_ms->text().isEmpty()) send_interval_ms->setText(QStringLiteral("100"));
    if (!send_interval->isChecked()) send_interval_ms->clear();
    // A field holding no usable interval ("-", 0, negative) cannot run a walk.
    else if (!TimedSend::period_of(send_interval_ms->text()))
        send_interval->setChecked(false);
}

void MultipleSendWidget::send_interval_ms_handler() {
    if (!TimedSend::period_of(send_interval_ms->text())) {
        // A walk waiting for its interval ends here; one writing a row ends after the write.
        if (timer_interval->isActive()) m_walking = false;
        timer_interval->stop();
        send_interval->setChecked(false);
        return;
    }
    send_interval->setChecked(true);
}

void MultipleSendWidget::clear_check_btn_handler() {
    for (SingleSendWidget* row : singles->widgets) {
        if (!row->send->isChecked()) continue;
        row->input->clear();
        row->tip->clear();
        row->hex_send->setChecked(false);
        row->send_newline->setChecked(false);
    }
}

void MultipleSendWidget::clear_btn_handler() {
    for (SingleSendWidget* row : singles->widgets) {
        row->input->clear();
        row->tip->clear();
        row->hex_send->setChecked(false);
        row->send_newline->setChecked(false);
    }
    singles->remove_all_widgets();
    timer_send->stop();
    timer_interval->stop();
    m_walking = false;
    loop_send->setChecked(false);
    loop_send_time->clear();
    send_interval->setChecked(false);
    send_interval_ms->clear();
}

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "stand_send_widget.h"

#include "com.h"
#include "config.h"
#include "errors.h"
#include "language.h"
#include "logger.h"
#include "port_writer.h"
#include "send_frame.h"
#include "timed_send.h"
#include "util.h"

#include <QIntValidator>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <algorithm>

namespace {

const logger::Log& log() {
    return logger::init(QStringLiteral("tab_widget"));
}

} // namespace

void SendInput::insertFromMimeData(const QMimeData* source) {
    if (max_chars > 0 && source) {
        const qsizetype incoming = source->hasText() ? source->text().size() : source->html().size();
        const qsizetype kept = document()->characterCount() - 1 - textCursor().selectedText().size();
        // Checked before anything is converted or laid out: that is where the time goes.
        if (kept + incoming > max_chars) {
            Q_EMIT too_large(kept + incoming);
            return;
        }
    }
    QPlainTextEdit::insertFromMimeData(source);
}

StandSendWidget::StandSendWidget(QWidget* context) : Widget(nullptr), context(context) {
    set_contents();
    set_objects_attribute();
    set_layouts();
    set_slots();
}

void StandSendWidget::set_contents() {
    auto* send_input = new SendInput(this);
    send_input->max_chars = max_input_chars;
    input = send_input;
    send_btn = new QPushButton(language::tr("Send"), this);
    clear_send_btn = new QPushButton(language::tr("Clear Send"), this);
    loop_send = new QCheckBox(language::tr("Timing Send"), this);
    loop_send_time = new QLineEdit(this);
    hex_send = new QCheckBox(language::tr("Hex Send"), this);
    send_newline = new QCheckBox(language::tr("Send New Line"), this);
    writer = new PortWriter(QStringLiteral("stand_send_write"), this);
    timed = new TimedSend(
        100, [] { return com().is_open(); }, [this] { return writer->busy(); }, this);
    timer = timed->timer();
    main_layout = new VBoxLayout();
    send_layout = new HBoxLayout();

    // The body outlives nothing it touches: a task queued by the last tick may start after
    // the panel is gone, so it checks the panel first.
    QPointer<StandSendWidget> self(this);
    send_btn_handler =
        ansyc::async_task<>(this, QStringLiteral("send_btn_handler"), [self]() -> QCoro::Task<> {
            if (!self) co_return;
            self->timed->tick_started();
            const QString text = self->input->toPlainText();
            if (text.isEmpty()) co_return;
            // The text and the form it is written in are stored together, so that the next run
            // reads the text the way it was sent.
            config::set(config::key::stand_send_text, text);
            config::set(config::key::stand_send_hex, self->hex_send->isChecked());

            util::TypedBytes typed;
            try {
                typed = util::typed_bytes(text, self->hex_send->isChecked(), util::encoding_format());
            } catch (const HexParseError& e) {
                KLOG_ERROR(log(), e.message() + QStringLiteral(": ") + text);
                self->refuse(e.message());
                co_return;
            }
            if (!typed.encode_failure.isEmpty())
                KLOG_ERROR(log(), typed.encode_failure + QStringLiteral(": ") + text);
            self->remember(text);
            const QByteArray bytes =
                send_frame::complete(std::move(typed.bytes), self->send_newline->isChecked(),
                                     send_frame::completion_from_config());

            // The write runs on the pool behind the panel's earlier ones; this body only waits.
            const ansyc::Task written = self->writer->write_task(bytes, send_frame::pacing_from_config());
            ansyc::TaskAwaiter done = ansyc::wait(written);
            try {
                co_await done;
                if (self) self->m_failure_shown = false;
            } catch (const SerialError& e) {
                // The device took nothing for a long time, or went away: say so where the user
                // looks, not only in the log.
                KLOG_ERROR(log(), e.message());
                if (self) self->show_failure(e.message());
            } catch (const PortClosedError& e) {
                // Closed while the bytes went out: the user's own stop, not a failure.
                KLOG_INFO(log(), e.message());
            } catch (const KorvelError& e) {
                KLOG_ERROR(log(), e.message());
            } catch (const std::exception& e) {
                KLOG_ERROR(log(), QString::fromUtf8(e.what()));
            }
        });
}

void StandSendWidget::show_failure(const QString& message) {
    // One notification per spell of failures: timed sends against a dead device would
    // otherwise raise one each tick.
    if (m_failure_shown) return;
    m_failure_shown = true;
    Q_EMIT failure(message);
}

void StandSendWidget::set_objects_attribute() {
    send_btn->setToolTip(language::tr("Send tip"));
    // Breaking a long run without spaces (hex digits, a pasted dump) at word boundaries takes
    // time that grows with the square of its length: 64 K characters of it took 0.6 s to lay
    // out. Breaking anywhere is linear.
    input->setWordWrapMode(QTextOption::WrapAnywhere);
    show_text(config::get(config::key::stand_send_text));
    loop_send_time->setValidator(new QIntValidator(loop_send_time));
    loop_send_time->setMaxLength(4);
    loop_send_time->setMaximumWidth(80);
    loop_send_time->setPlaceholderText(QStringLiteral("ms"));
    hex_send->setChecked(config::get(config::key::stand_send_hex));
    history.load(config::get(config::key::send_history));
    input->installEventFilter(this);
}

void StandSendWidget::show_text(const QString& text) {
    // Wrapping a line costs the layout far more than its length: a remembered one-line text of
    // 1 MB took minutes to show at start. A text with a line longer than this is shown without
    // wrapping, which lays it out in linear time; shorter lines wrap as before.
    constexpr qsizetype longest_wrapped = 10000;
    qsizetype longest = 0;
    for (qsizetype from = 0; from <= text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), from);
        if (end < 0) end = text.size();
        longest = std::max(longest, end - from);
        from = end + 1;
    }
    input->setLineWrapMode(longest > longest_wrapped ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    input->setPlainText(text);
}

void StandSendWidget::remember(const QString& text) {
    // Timed sending sends the same text at every tick: only a change is stored, and a walk
    // through the history that the user is on meanwhile goes on.
    if (!history.entries().isEmpty() && history.entries().last() == text) return;
    history.add(text);
    config::set(config::key::send_history, history.to_json());
}

bool StandSendWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) &&
            recall(key->key() == Qt::Key_Up))
            return true;
    }
    return Widget::eventFilter(watched, event);
}

bool StandSendWidget::recall(bool older) {
    // Up and Down move the cursor inside a text of several lines as usual; only from its first
    // line (Up) or its last (Down) do they walk the history.
    QTextCursor probe = input->textCursor();
    if (probe.movePosition(older ? QTextCursor::Up : QTextCursor::Down)) return false;
    QString shown;
    if (!(older ? history.up(input->toPlainText(), &shown) : history.down(&shown))) return false;
    m_recalling = true;
    show_text(shown);
    m_recalling = false;
    input->moveCursor(QTextCursor::End);
    return true;
}

void StandSendWidget::set_layouts() {
    send_layout->addSpacing(10);
    send_layout->addWidget(loop_send);
    send_layout->addWidget(loop_send_time);
    send_layout->addSpacing(20);
    send_layout->addWidget(hex_send);
    send_layout->addWidget(send_newline);
    send_layout->addStretch(1);
    send_layout->addWidget(clear_send_btn);
    send_layout->addSpacing(10);
    send_layout->addWidget(send_btn);

    main_layout->addWidget(input);
    main_layout->addLayout(send_layout);
    setLayout(main_layout);
}

void StandSendWidget::set_slots() {
    connect(send_btn, &QPushButton::clicked, this, [this]() {
        // A new send ends a slow (paced) send under way rather than waiting behind it.
        if (writer->pacing()) writer->cancel();
        send_btn_handler();
    });
    // An edit ends a walk through the history: the next Up starts at the newest again.
    connect(input, &QPlainTextEdit::textChanged, this, [this]() {
        if (!m_recalling) history.reset_walk();
    });
    connect(static_cast<SendInput*>(input), &SendInput::too_large, this, &StandSendWidget::refuse_size);
    connect(clear_send_btn, &QPushButton::clicked, this, &StandSendWidget::clear_send_btn_handler);
    connect(loop_send, &QCheckBox::clicked, this, &StandSendWidget::loop_send_handler);
    connect(timed, &TimedSend::send, this, [this]() { send_btn_handler(); });
    connect(timed, &TimedSend::skipped, this, [] {
        KLOG_INFO(log(), QStringLiteral("timed send skipped: the previous write has not finished"));
    });
    // A closed port ends timed sending as unticking the box does.
    connect(timed, &TimedSend::port_gone, this, [this]() {
        loop_send->setChecked(false);
        loop_send_handler();
    });
    // Nothing that timed sending started goes out once it is off, also not the rest of a
    // write that a slow device is still taking.
    connect(timed, &TimedSend::stopped, writer, &PortWriter::cancel);
    connect(loop_send_time, &QLineEdit::textChanged, this, &StandSendWidget::timeout_update_heandler);
    connect(hex_send, &QCheckBox::clicked, this, &StandSendWidget::hex_send_handler);
}

void StandSendWidget::hex_send_handler() {
    const QString text = input->toPlainText();
    if (text.isEmpty()) return;
    const bool on = hex_send->isChecked();
    // Converting before touching the input means a failure leaves the user's text as it was;
    // the box goes back so that it still describes that text.
    // A text beyond the bound (a stored one) is not converted at all: hex text is three
    // times as long, and converting and laying out megabytes stalls the window for seconds.
    QString converted;
    try {
        if (text.size() <= max_input_chars)
            converted = on ? util::str_to_hexstr(text) : util::hexstr_to_str(text);
    } catch (const KorvelError& e) {
        KLOG_ERROR(log(), e.message());
        hex_send->setChecked(!on);
        refuse(e.message());
        return;
    }
    if (text.size() > max_input_chars || converted.size() > max_input_chars) {
        hex_send->setChecked(!on);
        refuse_size(text.size() > max_input_chars ? text.size() : converted.size());
        return;
    }
    input->clear();
    input->setPlainText(converted);
    // The stored text follows the box into its new form; a stored text in the old form would
    // be read the wrong way at the next start.
    config::set(config::key::stand_send_text, converted);
    config::set(config::key::stand_send_hex, on);
}

void StandSendWidget::refuse(const QString& why) {
    // One box at a time, not modal to the loop: timed sending may refuse again at every tick,
    // and a task must not wait for the user.
    if (refusal) {
        refusal->setText(why);
        return;
    }
    refusal = new QMessageBox(QMessageBox::Warning, language::tr("Tips"), why, QMessageBox::Ok, this);
    refusal->setAttribute(Qt::WA_DeleteOnClose);
    refusal->open();
}

void StandSendWidget::refuse_size(qsizetype chars) {
    KLOG_INFO(log(),
              QStringLiteral("send box refused %1 characters (at most %2)").arg(chars).arg(max_input_chars));
    refuse(language::tr("Send text too large").arg(max_input_chars).arg(chars));
}

void StandSendWidget::clear_send_btn_handler() {
    input->clear();
    com().send_cnt = 0;
    config::set(config::key::stand_send_text, QString());
}

void StandSendWidget::loop_send_handler() {
    const QString period = timed->switch_to(loop_send->isChecked(), loop_send_time->text());
    if (period != loop_send_time->text()) loop_send_time->setText(period);
    loop_send->setChecked(timed->active());
}

void StandSendWidget::stop_timed_sending() {
    const bool ticked = loop_send->isChecked();
    loop_send->setChecked(false);
    timed->stop(ticked);
}

void StandSendWidget::timeout_update_heandler() {
    if (!timed->period_edited(loop_send_time->text(), loop_send->isChecked())) stop_timed_sending();
}

void StandSendWidget::close() {
    if (!loop_send->isChecked()) return;
    stop_timed_sending();
}

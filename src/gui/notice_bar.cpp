// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "notice_bar.h"

#include "language.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>

NoticeBar::NoticeBar(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("NoticeBar"));
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(language::tr("Notices"));
    text_label = new QLabel(this);
    text_label->setObjectName(QStringLiteral("NoticeText"));
    // Messages carry file names and device texts: never read them as markup.
    text_label->setTextFormat(Qt::PlainText);
    text_label->setWordWrap(true);
    text_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dismiss_btn = new QToolButton(this);
    dismiss_btn->setText(QStringLiteral("✕"));
    dismiss_btn->setToolTip(language::tr("Dismiss notices"));
    dismiss_btn->setAccessibleName(language::tr("Dismiss notices"));
    dismiss_btn->setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 3, 3, 3);
    row->addWidget(text_label, 1);
    row->addWidget(dismiss_btn, 0, Qt::AlignTop);
    connect(dismiss_btn, &QToolButton::clicked, this, &NoticeBar::dismiss);
    hide();
}

void NoticeBar::add(const QString& text, Kind kind) {
    const QString line = text.trimmed();
    if (line.isEmpty()) return;
    m_notices.removeAll(line);
    m_notices.append(line);
    while (m_notices.size() > max_notices)
        m_notices.removeFirst();
    m_failure = m_failure || kind == Kind::Failure;
    show_notices();
    show();
    // A screen reader says it without the focus moving away from where the user works.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void NoticeBar::dismiss() {
    // Hiding moves a focus that was in the bar on to the next control of the window.
    m_notices.clear();
    m_failure = false;
    hide();
    Q_EMIT dismissed();
}

void NoticeBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QFrame::keyPressEvent(event);
}

void NoticeBar::show_notices() {
    const QString text = m_notices.join(QLatin1Char('\n'));
    text_label->setText(text);
    setAccessibleDescription(text);
    text_label->setAccessibleName(text);
    // No text colour reads on the backgrounds of both the light and the dark style sheet:
    // the bar sets its text colour together with its own background.
    setStyleSheet(m_failure ? QStringLiteral("#NoticeBar { background: #fde2e1; border: 1px solid #e0a3a0; }"
                                             " #NoticeBar QLabel { color: #5c1512; }")
                            : QStringLiteral("#NoticeBar { background: #e8f0fb; border: 1px solid #a9c1e6; }"
                                             " #NoticeBar QLabel { color: #14305c; }"));
}

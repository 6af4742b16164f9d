// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A quiet bar above the receive view for what the user should know but need not answer:
// failures that would otherwise reach only a tray notification (which many desktops do not
// show), and plain information. It stays until dismissed, never takes the focus, and holds
// the latest few notices, one a line.
#pragma once

#include <QFrame>
#include <QStringList>

class QLabel;
class QToolButton;

class NoticeBar : public QFrame {
    Q_OBJECT
public:
    enum class Kind { Information, Failure };

    explicit NoticeBar(QWidget* parent = nullptr);

    // Adds a notice and shows the bar. A text already shown moves to the end instead of
    // standing twice; beyond max_notices the oldest goes.
    void add(const QString& text, Kind kind = Kind::Information);
    // Hides the bar and forgets its notices.
    void dismiss();
    // The notices shown, oldest first.
    const QStringList& notices() const { return m_notices; }
    // Whether one of the notices shown is a failure (the bar is coloured as one).
    bool has_failure() const { return m_failure; }

    QLabel* text_label = nullptr;
    QToolButton* dismiss_btn = nullptr;

    static constexpr int max_notices = 5;

Q_SIGNALS:
    void dismissed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void show_notices();

    QStringList m_notices;
    bool m_failure = false;
};

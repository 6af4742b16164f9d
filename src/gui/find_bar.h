// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Search in the receive view: a bar below it with the text to find, next and previous, the
// match count, and case and regular-expression options. Matches in sight are highlighted;
// the count follows text as it arrives, a few times a second at most. No pass of the search
// holds the GUI thread much longer than highlight::Pace's budget: a large view is counted in
// slices, and an expression too slow for the view is given up ("Pattern too slow").
#pragma once

#include "highlight_rule.h"

#include <QRegularExpression>
#include <QTextCursor>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class TerminalView;

class FindBar : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(QPlainTextEdit* view, QWidget* parent = nullptr);

    // Shown, with the field focused and its text selected.
    void open();
    // Hidden, the highlights gone.
    void close_bar();
    // The match after (before) the current one, or after (before) the view's cursor; from the
    // end it goes on at the start and the other way round.
    void find_next();
    void find_previous();
    // In the terminal display mode the bar searches the terminal's scrollback and screen
    // (counted when the search changes and at each next/previous); null: the receive view.
    void set_terminal(TerminalView* terminal);
    // The count brought up to date now rather than at the next tick.
    void update_count();

    qsizetype match_count() const { return m_stable_matches + m_tail_matches; }
    // The expression was given up as too slow for the view; a change of the search tries again.
    bool too_slow() const { return m_too_slow; }
    // 1-based position of the current match among all; 0 when there is none.
    qsizetype current_index() const { return m_current_index; }
    const QTextCursor& current_match() const { return m_current; }

    QLineEdit* field = nullptr;
    QToolButton* next_btn = nullptr;
    QToolButton* prev_btn = nullptr;
    QToolButton* close_btn = nullptr;
    QCheckBox* case_box = nullptr;
    QCheckBox* regex_box = nullptr;
    QLabel* count_label = nullptr;

    // How often the count follows arriving text at most.
    static constexpr int count_interval_ms = 250;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void search_changed();
    void text_changed(int position, int removed, int added);
    void find(bool backward);
    // Matches of the expression in a block's text, empty ones left out; the time goes on
    // the pass's pace. False when the search was given up as too slow (nothing was reported).
    template <class F> bool each_match(const QString& text, F&& f);
    qsizetype matches_before(int position);
    void give_up();
    void show_count();
    void refresh_highlights();

    QPlainTextEdit* m_view;
    TerminalView* m_terminal = nullptr;
    QRegularExpression m_re;
    bool m_active = false; // shown with a valid, non-empty expression that is fast enough
    bool m_too_slow = false;
    highlight::Pace m_pace;
    // Whole blocks counted so far (all but the document's last one at the time), the matches
    // in them, and the position where the blocks not counted begin.
    int m_stable_blocks = 0;
    int m_stable_end = 0;
    qsizetype m_stable_matches = 0;
    qsizetype m_tail_matches = 0;
    bool m_recount_all = true;
    QTextCursor m_current;
    qsizetype m_current_index = 0;
    QTimer m_count_timer;
};

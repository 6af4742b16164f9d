// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "find_bar.h"

#include "highlight_rule.h"
#include "language.h"
#include "terminal_view.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

// Runs an incremental search over a text view, or over a terminal once set_terminal has given it
// one. A changed field or option rebuilds the expression in search_changed, which drops the
// current match and recounts; arriving text only starts a single-shot timer that leads to
// update_count. The view's matches are found block by block through each_match, which times itself
// and can switch the search off through give_up. Counts are split into finished blocks and the
// document's last block, so appended text costs only the new part. Most entry points do nothing
// useful until m_active is set, which needs the bar to be shown.
FindBar::FindBar(QPlainTextEdit* view, QWidget* parent) : QWidget(parent), m_view(view) {
    setObjectName(QStringLiteral("FindBar"));
    field = new QLineEdit(this);
    field->setPlaceholderText(language::tr("Find"));
    field->setClearButtonEnabled(true);
    field->installEventFilter(this);
    prev_btn = new QToolButton(this);
    prev_btn->setText(language::tr("Previous"));
    prev_btn->setToolTip(language::tr("Previous match tip"));
    next_btn = new QToolButton(this);
    next_btn->setText(language::tr("Next"));
    next_btn->setToolTip(language::tr("Next match tip"));
    count_label = new QLabel(this);
    case_box = new QCheckBox(language::tr("Match case"), this);
    regex_box = new QCheckBox(language::tr("Regular expression"), this);
    close_btn = new QToolButton(this);
    close_btn->setText(QStringLiteral("✕"));
    close_btn->setToolTip(language::tr("Close find tip"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->addWidget(field, 1);
    row->addWidget(prev_btn);
    row->addWidget(next_btn);
    row->addWidget(count_label);
    row->addWidget(case_box);
    row->addWidget(regex_box);
    row->addWidget(close_btn);

    connect(field, &QLineEdit::textChanged, this, &FindBar::search_changed);
    connect(case_box, &QCheckBox::toggled, this, &FindBar::search_changed);
    connect(regex_box, &QCheckBox::toggled, this, &FindBar::search_changed);
    connect(next_btn, &QToolButton::clicked, this, &FindBar::find_next);
    connect(prev_btn, &QToolButton::clicked, this, &FindBar::find_previous);
    connect(close_btn, &QToolButton::clicked, this, &FindBar::close_bar);
    m_count_timer.setSingleShot(true);
    m_count_timer.setInterval(count_interval_ms);
    connect(&m_count_timer, &QTimer::timeout, this, &FindBar::update_count);
    // The connection is to the document the view has now. If the view were given another document,
    // its changes would not reach text_changed.
    connect(m_view->document(), &QTextDocument::contentsChange, this, &FindBar::text_changed);
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &FindBar::refresh_highlights);
    hide();
}

// The old visibility is read before show(), and show() must come before search_changed, which
// takes a hidden bar as inactive. When the bar is already open, the current match and the counts
// stay as they are and only the field is focused again.
void FindBar::open() {
    const bool was_hidden = isHidden();
    show();
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
    if (was_hidden) search_changed();
}

// The old terminal drops its match before the pointer changes, and the view's marks are cleared
// here because refresh_highlights returns at once in terminal mode. search_changed then starts the
// same search afresh on the new target.
void FindBar::set_terminal(TerminalView* terminal) {
    if (terminal == m_terminal) return;
    if (m_terminal) m_terminal->forget_match();
    m_terminal = terminal;
    m_view->setExtraSelections({});
    search_changed();
}

// Clearing m_active makes text_changed ignore arriving text while the bar is hidden. The field
// keeps its text, so the next open() searches for it again. Focus goes back to whichever target
// was being searched.
void FindBar::close_bar() {
    hide();
    m_active = false;
    m_count_timer.stop();
    m_current = QTextCursor();
    m_current_index = 0;
    m_view->setExtraSelections({});
    if (m_terminal) {
        m_terminal->forget_match();
        m_terminal->setFocus();
        return;
    }
    m_view->setFocus();
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                find_previous();
            else
                find_next();
            // Returning true ends the event here, so the field itself never handles these keys.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close_bar();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Escape from the bar's buttons and boxes too, not only from the field.
void FindBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close_bar();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FindBar::search_changed() {
    m_re = highlight::expression(field->text(), regex_box->isChecked(), case_box->isChecked());
    m_re.optimize();
    // A new expression gets a fresh chance even if the last one was given up; this must be cleared
    // before update_count, since each_match refuses to run while it is set.
    m_too_slow = false;
    m_active = !isHidden() && m_re.isValid();
    m_recount_all = true;
    m_current = QTextCursor();
    m_current_index = 0;
    if (m_terminal) m_terminal->forget_match();
    update_count();
}

void FindBar::text_changed(int position, int removed, int) {
    if (!m_active || m_terminal) return;
    // Text added at the end changes only the blocks not counted yet; anything else (a Clear,
    // lines dropped at the start) is counted afresh.
    if (removed > 0 || position < m_stable_end) {
        // Qt moves m_current along with the edit, so a match whose text survived stays current and
        // update_count works out its new index. If its text was removed, the selection has
        // collapsed and the match is dropped.
        m_recount_all = true;
        if (m_current.isNull() || !m_current.hasSelection()) {
            m_current = QTextCursor();
            m_current_index = 0;
        }
    }
    // A running timer is not restarted: with text arriving faster than the interval, each restart
    // would put the count off again and it would never run.
    if (!m_count_timer.isActive()) m_count_timer.start();
}

template <class F> bool FindBar::each_match(const QString& text, F&& f) {
    if (m_too_slow) return false;
    if (text.isEmpty()) return true;
    QElapsedTimer took;
    took.start();
    QRegularExpressionMatchIterator it = m_re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Empty matches are skipped, as they have nothing to mark or step to. With a* on "baa"
        // only the two letters at position 1 are reported, not the empty matches at 0 and 3.
        if (m.capturedLength() > 0) f(int(m.capturedStart()), int(m.capturedLength()));
    }
    m_pace.add(took.nsecsElapsed(), text.size() + 1);
    if (!m_pace.too_slow()) return true;
    give_up();
    return false;
}

void FindBar::give_up() {
    // Every further pass would cost as much again: the search stays off until it changes.
    m_too_slow = true;
    m_active = false;
    m_count_timer.stop();
    m_stable_blocks = m_stable_end = 0;
    m_stable_matches = m_tail_matches = 0;
    m_current = QTextCursor();
    m_current_index = 0;
    m_view->setExtraSelections({});
    show_count();
}

void FindBar::update_count() {
    m_count_timer.stop();
    if (m_terminal) {
        m_stable_blocks = m_stable_end = 0;
        m_tail_matches = 0;
        // The terminal gives one total, kept as the stable part with a zero tail so that
        // match_count() works for both targets.
        m_stable_matches = m_active ? m_terminal->count_matches(m_re) : 0;
        if (!m_active) m_terminal->forget_match();
        show_count();
        return;
    }
    if (!m_active) {
        m_stable_blocks = m_stable_end = 0;
        m_stable_matches = m_tail_matches = 0;
        show_count();
        refresh_highlights();
        return;
    }
    QElapsedTimer took;
    took.start();
    m_pace.restart();
    const QTextDocument* doc = m_view->document();
    if (m_recount_all) {
        m_stable_blocks = m_stable_end = 0;
        m_stable_matches = 0;
        m_recount_all = false;
        if (!m_current.isNull() && m_current.hasSelection())
            m_current_index = matches_before(m_current.selectionStart()) + 1;
        if (m_too_slow) return;
    }
    // The last block may still grow, so its matches are replaced at each count and never added to
    // the stable sum. With the blocks "ab", "cd", "ef" at positions 0, 3 and 6, two blocks become
    // stable and m_stable_end is 6; an append at 8 then recounts only the third.
    m_tail_matches = 0;
    const QTextBlock last = doc->lastBlock();
    for (QTextBlock b = doc->findBlockByNumber(m_stable_blocks); b.isValid(); b = b.next()) {
        qsizetype n = 0;
        if (!each_match(b.text(), [&n](int, int) { ++n; })) return;
        if (b == last) {
            m_tail_matches = n;
        } else {
            m_stable_matches += n;
            ++m_stable_blocks;
            m_stable_end = b.position() + b.length();
            // A large view is counted a slice at a time, the rest at the loop's next turn.
            if (m_pace.over_budget()) {
                // The stable fields already hold the blocks done, so the next call resumes at
                // block m_stable_blocks. Until then the label shows the partial count.
                m_count_timer.start(0);
                show_count();
                return;
            }
        }
    }
    // Under a flood the count takes no more than about a fifth of the GUI thread's time.
    m_count_timer.setInterval(std::max<int>(count_interval_ms, int(4 * took.elapsed())));
    show_count();
    refresh_highlights();
}

// Counts the matches that start strictly before the position: all those in earlier blocks, then
// the earlier ones in its own block. For the start of a match, the result plus one is its 1-based
// index.
qsizetype FindBar::matches_before(int position) {
    qsizetype n = 0;
    const QTextBlock stop = m_view->document()->findBlock(position);
    for (QTextBlock b = m_view->document()->begin(); b.isValid() && b != stop; b = b.next())
        if (!each_match(b.text(), [&n](int, int) { ++n; })) return 0;
    if (stop.isValid())
        each_match(stop.text(), [&](int start, int) {
            if (stop.position() + start < position) ++n;
        });
    return n;
}

// The order of the tests matters: giving up zeroes the counts, so the slow case must be tested
// before the zero count or it would read as no matches.
void FindBar::show_count() {
    if (field->text().isEmpty()) {
        count_label->clear();
    } else if (m_too_slow) {
        count_label->setText(language::tr("Pattern too slow"));
    } else if (!m_re.isValid()) {
        count_label->setText(language::tr("Find invalid"));
    } else if (match_count() == 0) {
        count_label->setText(language::tr("No matches"));
    } else if (m_current_index > 0) {
        count_label->setText(language::tr("Match position").arg(m_current_index).arg(match_count()));
    } else {
        count_label->setText(language::tr("Match count").arg(match_count()));
    }
}

void FindBar::find_next() {
    find(false);
}

void FindBar::find_previous() {
    find(true);
}

void FindBar::find(bool backward) {
    // open() runs search_changed, which sets m_active, so a find on a hidden bar can go straight
    // on with the text left in the field.
    if (isHidden()) open();
    if (!m_active) return;
    if (m_terminal) {
        m_current_index = m_terminal->find(m_re, backward);
        update_count();
        return;
    }
    m_pace.restart();
    QTextDocument* doc = m_view->document();
    int from;
    // From a current match at 10 to 14, next starts at 14 and previous at 10, so neither finds the
    // same match again before wrapping. Without a match the search starts at the view's cursor.
    if (!m_current.isNull() && m_current.hasSelection())
        from = backward ? m_current.selectionStart() : m_current.selectionEnd();
    else
        from = m_view->textCursor().position();
    const QTextBlock start = doc->findBlock(from);
    const int offset = from - start.position();
    QTextBlock b = start;
    int found_pos = -1, found_len = 0;
    // Every block once, the first one's other side last (after the wrap).
    for (int i = 0, n = doc->blockCount(); i <= n && found_pos < 0; ++i) {
        const bool first = i == 0, wrapped = i == n;
        const bool went_on = each_match(b.text(), [&](int s, int len) {
            if (backward) {
                // Matches arrive from left to right, so going backward each fitting one replaces
                // the last and the rightmost remains. Going forward, the first fitting one is
                // kept. The start block is visited twice, and the two visits split its matches at
                // the offset.
                if ((first && s + len > offset) || (wrapped && s + len <= offset)) return;
                found_pos = b.position() + s;
                found_len = len;
            } else if (found_pos < 0) {
                if ((first && s < offset) || (wrapped && s >= offset)) return;
                found_pos = b.position() + s;
                found_len = len;
            }
        });
        if (!went_on) return;
        if (found_pos >= 0) break;
        b = backward ? b.previous() : b.next();
        if (!b.isValid()) b = backward ? doc->lastBlock() : doc->begin();
    }
    if (found_pos < 0) {
        m_current = QTextCursor();
        m_current_index = 0;
    } else {
        m_current = QTextCursor(doc);
        m_current.setPosition(found_pos);
        // The anchor is at the match's start and the position at its end, so the match becomes the
        // view's selection.
        m_current.setPosition(found_pos + found_len, QTextCursor::KeepAnchor);
        m_current_index = matches_before(found_pos) + 1;
        if (m_too_slow) return;
        m_view->setTextCursor(m_current);
    }
    // A running timer means text has come since the last count. Counting now keeps the total in
    // step with the index just found.
    if (m_count_timer.isActive()) update_count();
    show_count();
    refresh_highlights();
}

// Marks only the blocks in sight, which is why scrolling calls it again. The whole list is
// replaced each time, so marks that went out of sight need no removal.
void FindBar::refresh_highlights() {
    if (m_terminal) return;
    if (!m_active) {
        if (!m_view->extraSelections().isEmpty()) m_view->setExtraSelections({});
        return;
    }
    QList<QTextEdit::ExtraSelection> marks;
    QTextCharFormat match_format;
    match_format.setBackground(QColor(255, 230, 0, 160));
    QTextCharFormat current_format;
    current_format.setBackground(QColor(255, 140, 0));
    const QRect area = m_view->viewport()->rect();
    const QTextBlock top = m_view->cursorForPosition(area.topLeft()).block();
    const QTextBlock bottom = m_view->cursorForPosition(area.bottomRight()).block();
    // With no current match this is -1, which no match position equals, so every mark gets the
    // plain format.
    const int cur_start = m_current.isNull() ? -1 : m_current.selectionStart();
    m_pace.restart();
    for (QTextBlock b = top; b.isValid(); b = b.next()) {
        const bool went_on = each_match(b.text(), [&](int s, int len) {
            QTextEdit::ExtraSelection sel;
            sel.cursor = QTextCursor(b);
            sel.cursor.setPosition(b.position() + s);
            sel.cursor.setPosition(b.position() + s + len, QTextCursor::KeepAnchor);
            sel.format = b.position() + s == cur_start ? current_format : match_format;
            marks.append(sel);
        });
        if (!went_on) return;
        if (b == bottom) break;
    }
    m_view->setExtraSelections(marks);
}

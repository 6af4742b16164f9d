// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Highlight rules in the receive view: the highlighter that colours their patterns as text
// arrives, and the dialog that edits them.
#pragma once

#include "highlight_rule.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

// Colours every match of the rules in each block it is asked to: the document asks for the
// blocks that changed, so a pattern cut across two chunks is coloured once its second part
// is in. Rules that cannot be applied are left out. A rule whose matching is too slow for the
// received text (highlight::Pace, added up over each window_ms) is turned off for as long as
// the highlighter lives, so that it cannot hold the window up again.
class RuleHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    RuleHighlighter(QTextDocument* document, const std::vector<highlight::Rule>& rules);
    bool empty() const { return m_rules.empty(); }
    // The patterns of the rules turned off as too slow, in the order it happened.
    const QStringList& too_slow() const { return m_too_slow; }

    static constexpr qint64 window_ms = 1000;

Q_SIGNALS:
    // The rule of this pattern was just turned off as too slow.
    void rule_too_slow(const QString& pattern);

protected:
    void highlightBlock(const QString& text) override;

private:
    struct Applied {
        QRegularExpression re;
        QTextCharFormat format;
        QString pattern;
        highlight::Pace pace;
        bool off = false;
    };
    std::vector<Applied> m_rules;
    QElapsedTimer m_window;
    QStringList m_too_slow;
};

// A table of rules: pattern, colour, regular expression, match case; rows are added and
// removed. OK refuses rules that cannot be applied and says why in the dialog.
class HighlightRulesDialog : public QDialog {
    Q_OBJECT
public:
    HighlightRulesDialog(const std::vector<highlight::Rule>& rules, QWidget* parent = nullptr);

    // The rules as the table holds them now (rows without a pattern left out).
    std::vector<highlight::Rule> rules() const;
    void add_rule(const highlight::Rule& rule);
    void set_color(int row, const QColor& color);
    // Asks for a colour; replaceable so that tests can answer as a user would.
    static std::function<QColor(QWidget* parent, const QColor& initial)> choose_color;

    QTableWidget* table = nullptr;
    QPushButton* add_btn = nullptr;
    QPushButton* remove_btn = nullptr;
    QLabel* error_label = nullptr;

public Q_SLOTS:
    void accept() override;

private:
    enum Column { PatternCol, ColorCol, RegexCol, CaseCol };
};

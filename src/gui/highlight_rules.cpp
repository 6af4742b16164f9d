// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "highlight_rules.h"

#include "language.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

// Colours a document's text by user rules and provides the dialog in which those rules are edited.
// The highlighter compiles the usable rules once, then runs them over each block that Qt hands to
// highlightBlock, timing each rule and turning off one that proves too slow. It has no parent, so
// the document does not own it. The dialog keeps its working state in the table itself: add_rule
// writes a rule into a row, rules() reads the rows back, and accept() lets the dialog close only
// when every rule read back passes the check.
RuleHighlighter::RuleHighlighter(QTextDocument* document, const std::vector<highlight::Rule>& rules)
    : QSyntaxHighlighter(static_cast<QObject*>(nullptr)) {
    for (const highlight::Rule& r : rules) {
        const QColor color(r.color);
        if (!highlight::problem(r).isEmpty() || !color.isValid()) continue;
        QTextCharFormat f;
        f.setForeground(color);
        QRegularExpression re = highlight::expression(r.pattern, r.regex, r.case_sensitive);
        re.optimize();
        m_rules.push_back(Applied{std::move(re), f, r.pattern, {}, false});
    }
    m_window.start();
    // Attached last: attaching colours the whole document with the rules.
    setDocument(document);
}

void RuleHighlighter::highlightBlock(const QString& text) {
    if (text.isEmpty()) return;
    // The blocks of one rehighlight, or of a second of arriving text, share one budget.
    if (m_window.elapsed() > window_ms) {
        // The window and the paces restart together, so time spent on earlier text does not count
        // against a rule later. A rule already turned off stays off.
        m_window.restart();
        for (Applied& rule : m_rules)
            rule.pace.restart();
    }
    // Rules run in list order and setFormat replaces what was there, so a later rule wins where
    // two overlap. If the first colours characters 0 to 4 and the second 3 to 7, characters 3 and
    // 4 get the second's colour.
    for (Applied& rule : m_rules) {
        if (rule.off) continue;
        QElapsedTimer took;
        took.start();
        QRegularExpressionMatchIterator it = rule.re.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (m.capturedLength() > 0)
                setFormat(int(m.capturedStart()), int(m.capturedLength()), rule.format);
        }
        rule.pace.add(took.nsecsElapsed(), text.size() + 1);
        if (rule.pace.too_slow()) {
            // Setting the flag makes later blocks skip the rule, so the signal comes once per
            // rule. The colours it has already set in this block stay.
            rule.off = true;
            m_too_slow.append(rule.pattern);
            Q_EMIT rule_too_slow(rule.pattern);
        }
    }
}

// One chooser shared by all dialogs, held as a function so that it can be replaced. An invalid
// colour means the choice was cancelled, and the click handler then leaves the row unchanged.
std::function<QColor(QWidget*, const QColor&)> HighlightRulesDialog::choose_color =
    [](QWidget* parent, const QColor& initial) { return QColorDialog::getColor(initial, parent); };

HighlightRulesDialog::HighlightRulesDialog(const std::vector<highlight::Rule>& rules, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(language::tr("Highlight rules"));
    table = new QTableWidget(0, 4, this);
    table->setHorizontalHeaderLabels({language::tr("Pattern"), language::tr("Colour"),
                                      language::tr("Regular expression"), language::tr("Match case")});
    table->horizontalHeader()->setSectionResizeMode(PatternCol, QHeaderView::Stretch);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(table, &QTableWidget::cellClicked, this, [this](int row, int column) {
        if (column != ColorCol) return;
        const QColor chosen = choose_color(this, table->item(row, ColorCol)->background().color());
        if (chosen.isValid()) set_color(row, chosen);
    });
    add_btn = new QPushButton(language::tr("Add rule"), this);
    remove_btn = new QPushButton(language::tr("Remove rule"), this);
    connect(add_btn, &QPushButton::clicked, this, [this] {
        // The new row starts with an empty pattern and its editor open. If it is left empty,
        // rules() skips it, so it does not keep the dialog from closing.
        add_rule({QString(), QStringLiteral("#ff0000"), false, false});
        table->setCurrentCell(table->rowCount() - 1, PatternCol);
        table->editItem(table->item(table->rowCount() - 1, PatternCol));
    });
    connect(remove_btn, &QPushButton::clicked, this, [this] {
        // currentRow() is -1 when no row is current, and then nothing is removed.
        if (table->currentRow() >= 0) table->removeRow(table->currentRow());
    });
    error_label = new QLabel(this);
    error_label->setWordWrap(true);
    error_label->setStyleSheet(QStringLiteral("color: red"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &HighlightRulesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &HighlightRulesDialog::reject);
    auto* row = new QHBoxLayout();
    row->addWidget(add_btn);
    row->addWidget(remove_btn);
    row->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table);
    layout->addLayout(row);
    layout->addWidget(error_label);
    layout->addWidget(buttons);
    for (const highlight::Rule& r : rules)
        add_rule(r);
    resize(560, 360);
}

// Fills all four cells, which rules() and the click handler rely on: they use the items without a
// null check. Rows must therefore be added through this method.
void HighlightRulesDialog::add_rule(const highlight::Rule& rule) {
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, PatternCol, new QTableWidgetItem(rule.pattern));
    auto* color = new QTableWidgetItem();
    // Without the editable flag the colour's text cannot be typed over; it changes only through
    // set_color.
    color->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    table->setItem(row, ColorCol, color);
    // The item must already be in the table, as set_color looks it up there. A colour name Qt
    // cannot read is shown as red, and red is then what rules() returns.
    set_color(row, QColor(rule.color).isValid() ? QColor(rule.color) : QColor(Qt::red));
    for (const auto& [col, on] : {std::pair{RegexCol, rule.regex}, std::pair{CaseCol, rule.case_sensitive}}) {
        auto* box = new QTableWidgetItem();
        box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        box->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        table->setItem(row, col, box);
    }
}

// The cell's text is the stored value, read back by rules(), while the background is what the
// chooser starts from, so both are set together. The text colour follows the lightness: #000080 at
// about 64 gets white, #ffff99 at 204 gets black.
void HighlightRulesDialog::set_color(int row, const QColor& color) {
    QTableWidgetItem* item = table->item(row, ColorCol);
    item->setBackground(color);
    item->setText(color.name());
    item->setForeground(color.lightness() < 128 ? Qt::white : Qt::black);
}

// Builds the list from the table at each call, in row order, including edits not yet accepted.
std::vector<highlight::Rule> HighlightRulesDialog::rules() const {
    std::vector<highlight::Rule> out;
    for (int row = 0; row < table->rowCount(); ++row) {
        highlight::Rule r;
        r.pattern = table->item(row, PatternCol)->text();
        if (r.pattern.isEmpty()) continue;
        r.color = table->item(row, ColorCol)->text();
        r.regex = table->item(row, RegexCol)->checkState() == Qt::Checked;
        r.case_sensitive = table->item(row, CaseCol)->checkState() == Qt::Checked;
        out.push_back(r);
    }
    return out;
}

void HighlightRulesDialog::accept() {
    for (const highlight::Rule& r : rules()) {
        // The check stops at the first rule with a problem and names it. Pattern and reason go
        // into the message in one arg() call, so a "%2" inside the pattern is not taken for a
        // placeholder.
        const QString why = highlight::problem(r);
        if (!why.isEmpty()) {
            // Kept open: a rule that cannot be applied is never stored.
            error_label->setText(language::tr("Invalid regular expression").arg(r.pattern, why));
            return;
        }
    }
    error_label->clear();
    QDialog::accept();
}

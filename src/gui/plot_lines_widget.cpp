// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot_lines_widget.h"

#include "config.h"
#include "language.h"
#include "logger.h"
#include "util.h"

#include <QApplication>
#include <QDoubleValidator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>

#include <charconv>
#include <cmath>

namespace {

const logger::Log& log() {
    return logger::init(QStringLiteral("plot_lines"));
}

// A source box index picks its entry here, so the order must match source_texts(). It must also
// follow the numeric values of plot::Source, because a row selects its entry with
// int(line.source).
const plot::Source sources[] = {plot::Source::Byte, plot::Source::TextField, plot::Source::Frame};

QStringList source_texts() {
    return {language::tr("Source byte"), language::tr("Source text"), language::tr("Source frame")};
}

// Entry i is the type whose numeric value is i: rows select with int(line.type) and cast the index
// back to plot::ValueType. A further type needs this bound and the clamp to 0..6 in shown() raised
// together.
QStringList type_texts() {
    QStringList t;
    for (int i = 0; i < 7; ++i)
        t << plot::type_name(plot::ValueType(i));
    return t;
}

// Writes the fewest digits that still read back as the same double, so 0.1 shows as 0.1. The C
// locale keeps the point and leaves out grouping, which is the form read_number() accepts.
QString number_text(double v) {
    return QLocale::c().toString(v, 'g', QLocale::FloatingPointShortest);
}

// A number as the line files and received text write it: an optional sign, digits with an
// optional '.', an optional exponent; no thousands separators, whatever the locale (a comma
// could as well be meant as a decimal point). Returns an empty text, or what is wrong.
QString read_number(const QString& text, const char* what, double& value) {
    // `what` is a translation key; the word it gives names the field in each message below.
    const QString word = language::tr(what);
    if (text.isEmpty()) return language::tr("Plot number empty").arg(word);
    // An index past the end counts as no digit, so the loops below stop at the end of the text
    // without a check of their own.
    const auto digit = [&text](qsizetype i) { return i < text.size() && text[i] >= u'0' && text[i] <= u'9'; };
    qsizetype i = 0;
    if (text[0] == u'+' || text[0] == u'-') ++i;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // a lone sign do not.
    qsizetype digits = 0;
    for (; digit(i); ++i)
        ++digits;
    if (i < text.size() && text[i] == u'.')
        for (++i; digit(i); ++i)
            ++digits;
    bool good = digits > 0;
    // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused. For
    // "-1.5e3" the index moves past the sign to 1, past "1.5" to 4, past the "e" to 5 and past the
    // "3" to 6, the length of the text.
    if (good && i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
        good = digit(i);
        while (digit(i))
            ++i;
    }
    // Anything left over makes the text wrong: "1,5" stops at index 1 of 3. A comma gets its own
    // message, since its meaning is unclear.
    if (!good || i != text.size()) {
        if (text.contains(u',')) return language::tr("Plot number grouping").arg(word, text);
        return language::tr("Plot number not").arg(word, text);
    }
    // Only ASCII characters can have passed the scan, so the conversion loses nothing.
    // std::from_chars takes a leading minus but not a plus, hence the plus is skipped.
    const QByteArray latin = text.toLatin1();
    const char* from = latin.constData() + (latin.startsWith('+') ? 1 : 0);
    const auto [end, ec] = std::from_chars(from, latin.constData() + latin.size(), value);
    // The form is right by now, but the size may not be: "1e999" has no double. std::from_chars
    // then leaves `value` as it was, so on a refused text the caller keeps its earlier number.
    if (ec != std::errc() || !std::isfinite(value)) return language::tr("Plot number range").arg(word, text);
    return {};
}

// True for ASCII digits alone. isDigit() also accepts the digits of other scripts, which the limit
// of 127 shuts out; a sign makes the answer false too.
bool whole_number(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (!c.isDigit() || c.unicode() > 127) return false;
    return true;
}

} // namespace

// ---- One row ---------------------------------------------------------------------------

PlotLineRow::PlotLineRow(QWidget* parent, const plot::Line& l) : Widget(parent), line(l) {
    // The order matters: the widgets must exist before they are filled, and the slots come last so
    // that filling the spin boxes, which signal changes made by code as well, does not run
    // take_edit() on a half-filled row.
    set_contents();
    set_objects_attribute();
    set_layouts();
    set_slots();
}

void PlotLineRow::set_contents() {
    visible = new QCheckBox();
    name = new QLineEdit();
    source = new ComboBox(source_texts());
    field = new QLineEdit();
    start = new QLineEdit();
    frame_size = new QSpinBox();
    value_at = new QSpinBox();
    type = new ComboBox(type_texts());
    big_endian = new QCheckBox(language::tr("Big endian"));
    zoom = new QLineEdit();
    offset = new QLineEdit();
    color = new LineEdit();
    remove_btn = new QPushButton(language::tr("Remove line"));
    main_layout = new HBoxLayout();
}

void PlotLineRow::set_objects_attribute() {
    visible->setToolTip(language::tr("Line visible tip"));
    name->setPlaceholderText(language::tr("Line name"));
    name->setFixedWidth(120);
    field->setPlaceholderText(language::tr("Line field"));
    field->setToolTip(language::tr("Line field tip"));
    field->setMinimumWidth(120);
    start->setPlaceholderText(language::tr("Frame start"));
    start->setFixedWidth(110);
    // The ranges are set before the values further down, because a spin box cuts a value to the
    // range it has at that moment. Offsets count from 0, so the last one is one less than the
    // largest frame size.
    frame_size->setRange(1, plot::max_frame_size);
    frame_size->setToolTip(language::tr("Frame size tip"));
    value_at->setRange(0, plot::max_frame_size - 1);
    value_at->setPrefix(QStringLiteral("@"));
    value_at->setToolTip(language::tr("Value at tip"));
    type->setToolTip(language::tr("Value type tip"));
    big_endian->setToolTip(language::tr("Big endian tip"));
    for (QLineEdit* e : {zoom, offset}) {
        e->setToolTip(language::tr("Line scale tip"));
        e->setFixedWidth(60);
    }
    zoom->setPlaceholderText(language::tr("Line zoom"));
    offset->setPlaceholderText(language::tr("Line offset"));
    color->setToolTip(language::tr("Line color tip"));
    color->setFixedWidth(80);
    // Names for screen readers and the end-to-end driver, which see no placeholders.
    name->setAccessibleName(language::tr("Line name"));
    field->setAccessibleName(language::tr("Line field"));
    start->setAccessibleName(language::tr("Frame start"));
    frame_size->setAccessibleName(language::tr("Frame size tip"));
    value_at->setAccessibleName(language::tr("Value at tip"));
    type->setAccessibleName(language::tr("Value type tip"));
    zoom->setAccessibleName(language::tr("Line zoom"));
    offset->setAccessibleName(language::tr("Line offset"));
    color->setAccessibleName(language::tr("Line color tip"));
    visible->setAccessibleName(language::tr("Line visible tip"));

    visible->setChecked(line.visible);
    name->setText(line.name);
    source->setCurrentIndex(int(line.source));
    // One field serves both ways of naming a text value: a key if the line has one, otherwise the
    // column number. shown() tells them apart again by whether the text is all digits.
    field->setText(line.key.isEmpty() ? QString::number(line.column) : line.key);
    start->setText(QString::fromLatin1(line.start.toHex(' ').toUpper()));
    frame_size->setValue(std::max(1, line.frame_size));
    value_at->setValue(line.value_at);
    type->setCurrentIndex(int(line.type));
    big_endian->setChecked(line.big_endian);
    zoom->setText(number_text(line.zoom));
    offset->setText(number_text(line.offset));
    color->setText(line.color);
    show_color();
}

void PlotLineRow::set_layouts() {
    // The source's own fields take what room is left; zoom, offset, colour and Remove stand
    // at the right edge in every row, whatever its source.
    for (QWidget* w : std::initializer_list<QWidget*>{visible, name, source, field, start, frame_size,
                                                      value_at, type, big_endian})
        main_layout->addWidget(w);
    main_layout->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{zoom, offset, color, remove_btn})
        main_layout->addWidget(w);
    main_layout->setSpacing(2);
    setLayout(main_layout);
    // Only once the fields have a parent: showing a parentless one would open a window.
    show_source();
}

void PlotLineRow::set_slots() {
    // The text, combo and check box signals used here come from the user's actions only, so
    // setting those fields from code does not count as an edit. The spin boxes' valueChanged has
    // no such limit.
    auto edit = [this] { take_edit(); };
    for (QLineEdit* e : {name, field, start, zoom, offset, static_cast<QLineEdit*>(color)})
        connect(e, &QLineEdit::textEdited, this, edit);
    for (QSpinBox* s : {frame_size, value_at})
        connect(s, &QSpinBox::valueChanged, this, edit);
    for (QComboBox* c : {static_cast<QComboBox*>(source), static_cast<QComboBox*>(type)})
        connect(c, &QComboBox::activated, this, edit);
    for (QCheckBox* c : {visible, big_endian})
        connect(c, &QCheckBox::clicked, this, edit);
    connect(remove_btn, &QPushButton::clicked, this, &PlotLineRow::remove_wanted);
}

// Builds a line from the fields without touching the stored one. It returns a line even when a
// field is wrong; `why` then holds the first reason, and is set to an empty text when all fields
// could be read.
plot::Line PlotLineRow::shown(QString* why) const {
    QString first;
    // Keeps the first reason only. An empty one, which read_number() returns for a good number,
    // changes nothing.
    auto note = [&first](const QString& reason) {
        if (first.isEmpty()) first = reason;
    };
    // The members of the other sources stay as they were, so switching back restores them.
    plot::Line l = line;
    l.visible = visible->isChecked();
    l.name = name->text();
    l.source = sources[std::clamp(source->currentIndex(), 0, 2)];
    if (l.source == plot::Source::TextField) {
        const QString f = field->text().trimmed();
        // An empty key means that the column counts, so the old key must go before the field is
        // read. An empty field stands for column 0.
        l.key.clear();
        if (f.isEmpty()) {
            l.column = 0;
        } else if (whole_number(f)) {
            // All digits can still be too many for an int, as in 99999999999. toInt() then returns
            // 0, which would look like the column of an empty field; -1 keeps the two apart.
            bool ok = false;
            l.column = f.toInt(&ok);
            if (!ok) l.column = -1;
        } else {
            l.key = f;
        }
    } else if (l.source == plot::Source::Frame) {
        // If the hex text does not parse, the start bytes stay those of the stored line and only
        // the reason is noted.
        try {
            l.start = util::hexstr_to_bytes(start->text());
        } catch (const HexParseError&) {
            note(language::tr("Plot bad start").arg(plot::max_start_size));
        }
        l.frame_size = frame_size->value();
        l.value_at = value_at->value();
        l.type = plot::ValueType(std::clamp(type->currentIndex(), 0, 6));
        l.big_endian = big_endian->isChecked();
    }
    note(read_number(zoom->text().trimmed(), "Plot zoom word", l.zoom));
    note(read_number(offset->text().trimmed(), "Plot offset word", l.offset));
    l.color = color->text().trimmed();
    if (why) *why = first;
    return l;
}

// Each user edit ends here. The stored line is replaced only when the fields can be read and
// plot::check_line() has no objection; until then the row keeps its last good line while the
// fields show what was typed. `problem` is set before the signal because the panel reads it in
// rows_changed().
void PlotLineRow::take_edit() {
    show_source();
    show_color();
    QString why;
    const plot::Line now = shown(&why);
    if (why.isEmpty()) why = plot::check_line(now);
    problem = why;
    if (why.isEmpty()) line = now;
    setToolTip(why);
    Q_EMIT edited();
}

// A byte source has no fields of its own, so both groups are hidden for it. Hidden fields keep
// their contents.
void PlotLineRow::show_source() {
    const auto s = sources[std::clamp(source->currentIndex(), 0, 2)];
    field->setVisible(s == plot::Source::TextField);
    for (QWidget* w : std::initializer_list<QWidget*>{start, frame_size, value_at, type, big_endian})
        w->setVisible(s == plot::Source::Frame);
}

void PlotLineRow::show_color() {
    // The field's text in the colour it names, once it names one; the usual text colour while
    // it does not.
    const QString text = color->text().trimmed();
    color->change_color(util::is_color(text) && plot::usable_color(text)
                            ? text
                            : QApplication::palette().color(QPalette::Text).name());
}

// ---- The panel --------------------------------------------------------------------------

PlotLinesWidget::PlotLinesWidget(QWidget* ctx) : Widget(nullptr), context(ctx) {
    set_contents();
    set_objects_attribute();
    set_layouts();
    set_slots();
    // The last line file comes back at start; one that went missing or bad starts empty.
    const QString last = config::get(config::key::plot_file);
    if (!last.isEmpty() && QFileInfo::exists(last)) {
        try {
            load_file(last);
        } catch (const plot::LineFileError& e) {
            KLOG_ERROR(log(), e.message());
        }
    }
}

void PlotLinesWidget::set_contents() {
    area = new QScrollArea();
    rows_box = new QWidget();
    rows_layout = new VBoxLayout(rows_box);
    problem = new QLabel();
    add_btn = new QPushButton(language::tr("Add line"));
    load_btn = new QPushButton(language::tr("Load lines"));
    save_btn = new QPushButton(language::tr("Save lines"));
    show_plot = new QCheckBox(language::tr("Show plot"));
}

void PlotLinesWidget::set_objects_attribute() {
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // The stretch is the layout's last item and keeps the rows at the top; append_row() inserts in
    // front of it.
    rows_layout->addStretch(1);
    problem->setStyleSheet(QStringLiteral("color: #d62728"));
    problem->hide();
    show_plot->setToolTip(language::tr("Show plot tip"));
    show_plot->setChecked(false);
}

void PlotLinesWidget::set_layouts() {
    area->setWidget(rows_box);
    auto* left = new VBoxLayout();
    left->addWidget(area, 1);
    left->addWidget(problem);
    auto* right = new VBoxLayout();
    right->setSpacing(2);
    for (QWidget* w : std::initializer_list<QWidget*>{add_btn, load_btn, save_btn, show_plot})
        right->addWidget(w);
    right->addStretch(1);
    auto* top = new HBoxLayout();
    top->setContentsMargins(2, 2, 2, 2);
    top->setSpacing(4);
    top->addLayout(left, 1);
    top->addLayout(right);
    setLayout(top);
}

void PlotLinesWidget::set_slots() {
    connect(add_btn, &QPushButton::clicked, this, &PlotLinesWidget::add_btn_handler);
    connect(load_btn, &QPushButton::clicked, this, &PlotLinesWidget::load_btn_handler);
    connect(save_btn, &QPushButton::clicked, this, &PlotLinesWidget::save_btn_handler);
    connect(show_plot, &QCheckBox::clicked, this, &PlotLinesWidget::show_plot_toggled);
}

// Gives the last good line of each row, in the order shown, so a row with a problem still
// contributes what it held before the faulty edit.
std::vector<plot::Line> PlotLinesWidget::lines() const {
    std::vector<plot::Line> out;
    out.reserve(std::size_t(rows.size()));
    for (const PlotLineRow* r : rows)
        out.push_back(r->line);
    return out;
}

// Does not announce the change: callers run rows_changed() once after their last row, so loading
// many lines sends one signal.
PlotLineRow* PlotLinesWidget::append_row(const plot::Line& line) {
    auto* row = new PlotLineRow(rows_box, line);
    // The number of rows before this one is added is also the index of the stretch, so the new row
    // lands below the others and above the stretch.
    rows_layout->insertWidget(int(rows.size()), row);
    // At once, not at the layout's queued show: the row is edited right away.
    row->show();
    rows.append(row);
    connect(row, &PlotLineRow::edited, this, &PlotLinesWidget::rows_changed);
    connect(row, &PlotLineRow::remove_wanted, this, [this, row] { remove_row(row); });
    return row;
}

// Deletes the old rows at once, so it must not run from within a signal of one of them;
// remove_row() is the way for that.
void PlotLinesWidget::set_lines(const std::vector<plot::Line>& lines) {
    for (PlotLineRow* r : rows)
        delete r;
    rows.clear();
    for (const plot::Line& l : lines)
        append_row(l);
    rows_changed();
}

void PlotLinesWidget::add_btn_handler() {
    // The button is disabled at the limit as well; this check also holds when the handler is
    // called directly.
    if (rows.size() >= plot::max_lines) return;
    plot::Line l;
    const int n = int(rows.size());
    l.name = language::tr("Line name default").arg(n + 1);
    // New lines take the palette's colours in turn, so that neighbours differ at a glance.
    l.color = plot::palette_color(n);
    append_row(l);
    rows_changed();
}

void PlotLinesWidget::remove_row(PlotLineRow* row) {
    // A row no longer in the list is left alone, so a second call for it does nothing. The
    // deletion waits for the event loop because the call comes out of the click on the row's own
    // button, which must outlive its signal.
    if (!rows.removeOne(row)) return;
    row->hide();
    row->deleteLater();
    rows_changed();
}

// Has to run after each change to the rows or their contents: it updates the add button, shows the
// first problem with its row counted from 1, and announces the lines if they differ from the last
// ones announced.
void PlotLinesWidget::rows_changed() {
    add_btn->setEnabled(rows.size() < plot::max_lines);
    QString first;
    for (qsizetype i = 0; i < rows.size() && first.isEmpty(); ++i)
        if (!rows[i]->problem.isEmpty())
            first = language::tr("Plot line error").arg(i + 1).arg(rows[i]->problem);
    problem->setText(first);
    problem->setVisible(!first.isEmpty());
    std::vector<plot::Line> now = lines();
    // A faulty edit leaves the row's line as it was, so typing "1e" on the way to "1e3" in the
    // zoom field shows a problem but sends no signal.
    if (now == m_announced) return;
    m_announced = std::move(now);
    Q_EMIT lines_changed(m_announced);
}

void PlotLinesWidget::load_file(const QString& path) {
    // A line file is small; anything far larger is not one. Only a regular file is opened: a
    // FIFO would block the start (or the window) until someone wrote to it.
    QByteArray text;
    QString why;
    // The limit is 1 << 20, that is 1048576 bytes.
    if (!util::read_regular_file(path, 1 << 20, &text, &why))
        throw plot::LineFileError(language::tr("Plot cannot read").arg(path, why));
    // Parsing comes before any row is touched, and the path is stored last, so a file that cannot
    // be read or parsed leaves both the rows and the remembered path as they were.
    const std::vector<plot::Line> loaded = plot::from_json(text);
    set_lines(loaded);
    config::set(config::key::plot_file, path);
}

// QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
// leaves an existing file whole. What is saved comes from lines(), so a field with a problem is
// stored with its last good value.
void PlotLinesWidget::save_file(const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(plot::to_json(lines())) < 0 || !file.commit())
        throw plot::LineFileError(language::tr("Plot cannot write").arg(path, file.errorString()));
    config::set(config::key::plot_file, path);
}

void PlotLinesWidget::refuse(const QString& why) {
    KLOG_ERROR(log(), why);
    QMessageBox::warning(this, language::tr("Tips"), language::tr("Plot file kept").arg(why));
}

void PlotLinesWidget::load_btn_handler() {
    // The panel may be destroyed while the dialog is open; the guarded pointer is then null and no
    // member may be touched.
    QPointer<PlotLinesWidget> self(this);
    const QString path =
        dialogs::open_file_name(this, language::tr("Load lines title"), config::get(config::key::plot_file),
                                language::tr("Line files"));
    if (!self || path.isEmpty()) return;
    try {
        load_file(path);
    } catch (const plot::LineFileError& e) {
        refuse(e.message());
    }
}

void PlotLinesWidget::save_btn_handler() {
    QPointer<PlotLinesWidget> self(this);
    const QString path =
        dialogs::save_file_name(this, language::tr("Save lines title"), config::get(config::key::plot_file),
                                language::tr("Line files"));
    if (!self || path.isEmpty()) return;
    try {
        save_file(path);
    } catch (const plot::LineFileError& e) {
        KLOG_ERROR(log(), e.message());
        QMessageBox::warning(this, language::tr("Tips"), e.message());
    }
}

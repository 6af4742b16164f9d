// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The plot's line panel: one row per line (name, source and its fields, zoom, offset,
// colour), line files loaded and saved, and the switch that shows the plot.
#pragma once

#include "base.h"
#include "plot_line.h"

#include <QCheckBox>
#include <QList>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>

#include <vector>

// One line's definition, edited in place. An edit that makes the line unusable leaves the
// plot with the row's last usable definition until the row is right again.
class PlotLineRow : public Widget {
    Q_OBJECT
public:
    PlotLineRow(QWidget* parent, const plot::Line& line);

    void set_contents() override;
    void set_objects_attribute() override;
    void set_layouts() override;
    void set_slots() override;

    // The line as the row's fields give it now, usable or not; `why` gets the reason when
    // a field cannot be read at all (hex text, a number).
    plot::Line shown(QString* why = nullptr) const;
    // Reads the fields: a usable line becomes `line`, otherwise `problem` says why.
    void take_edit();

    // The definition in use, always one that check_line accepts.
    plot::Line line;
    // Why the fields as they stand cannot be used; empty when they can.
    QString problem;

    QCheckBox* visible = nullptr;
    QLineEdit* name = nullptr;
    ComboBox* source = nullptr;
    QLineEdit* field = nullptr;
    QLineEdit* start = nullptr;
    QSpinBox* frame_size = nullptr;
    QSpinBox* value_at = nullptr;
    ComboBox* type = nullptr;
    QCheckBox* big_endian = nullptr;
    QLineEdit* zoom = nullptr;
    QLineEdit* offset = nullptr;
    LineEdit* color = nullptr;
    QPushButton* remove_btn = nullptr;
    HBoxLayout* main_layout = nullptr;

Q_SIGNALS:
    // After every edit of a field (the definition in use may or may not have changed).
    void edited();
    void remove_wanted();

private:
    void show_source();
    void show_color();
};

class PlotLinesWidget : public Widget {
    Q_OBJECT
public:
    explicit PlotLinesWidget(QWidget* context);

    void set_contents() override;
    void set_objects_attribute() override;
    void set_layouts() override;
    void set_slots() override;

    // The definitions in use, in row order.
    std::vector<plot::Line> lines() const;
    // Replaces every row.
    void set_lines(const std::vector<plot::Line>& lines);

    void add_btn_handler();
    void remove_row(PlotLineRow* row);
    // Ask for a file; a file that cannot be read or is refused leaves the rows as they are
    // and says why in a message box.
    void load_btn_handler();
    void save_btn_handler();
    // The file's lines replace the rows and the file is remembered (plot_file); otherwise
    // throws LineFileError with the reason and changes nothing.
    void load_file(const QString& path);
    // Writes the lines in use and remembers the file; throws LineFileError when it cannot.
    void save_file(const QString& path);

    QWidget* context = nullptr;
    QList<PlotLineRow*> rows;
    QScrollArea* area = nullptr;
    QWidget* rows_box = nullptr;
    VBoxLayout* rows_layout = nullptr;
    QLabel* problem = nullptr;
    QPushButton* add_btn = nullptr;
    QPushButton* load_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QCheckBox* show_plot = nullptr;

Q_SIGNALS:
    // The definitions in use changed (a row added, removed or edited into another usable
    // line, a file loaded).
    void lines_changed(const std::vector<plot::Line>& lines);
    // "Show plot" ticked or unticked by the user.
    void show_plot_toggled(bool on);

private:
    PlotLineRow* append_row(const plot::Line& line);
    // Shows the first row's problem and announces the lines when they changed.
    void rows_changed();
    void refuse(const QString& why);
    std::vector<plot::Line> m_announced;
};

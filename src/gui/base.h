// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Small widget classes every panel is built from.
#pragma once

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

class QMimeData;

// The file choosers every panel asks; replaceable so tests can answer them as a user would.
namespace dialogs {
using FileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& dir,
                                          const QString& filter)>;
extern FileChooser save_file_name;
extern FileChooser open_file_name;
// A folder to choose (the filter is not used).
extern FileChooser existing_folder;
// Several files at once; an empty list when the user cancels.
using FilesChooser = std::function<QStringList(QWidget* parent, const QString& caption, const QString& dir,
                                               const QString& filter)>;
extern FilesChooser open_file_names;
} // namespace dialogs

// Panels build themselves in stages that their own constructor calls once their fields exist.
class Widget : public QWidget {
    Q_OBJECT
public:
    explicit Widget(QWidget* parent = nullptr) : QWidget(parent) {}
    virtual void set_contents() {}
    virtual void set_objects_name() {}
    virtual void set_objects_attribute() {}
    virtual void set_layouts() {}
    virtual void set_slots() {}
    // Applies the named style sheet file when it exists.
    void set_qss(const QString& filename);
};

// Announces each opening of its list before the list is shown.
// Fixes w's width at at_least pixels, or wider when its text at the current font needs more:
// the sizes the layouts were drawn with fit the default font but cut texts at large fonts.
void fit_width(QWidget* w, int at_least);
// The width w needs to show its text whole: for a push button its text and a margin of 4 on
// each side (the style's wider minimum for buttons is a look, not a need), else its size hint.
int text_fit_width(const QWidget* w);

class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(const QStringList& item_list = {});
    void showPopup() override;
    QStringList items;
Q_SIGNALS:
    void clicked();
};

class VBoxLayout : public QVBoxLayout {
    Q_OBJECT
public:
    explicit VBoxLayout(QWidget* context = nullptr);
};

class HBoxLayout : public QHBoxLayout {
    Q_OBJECT
public:
    explicit HBoxLayout(QWidget* context = nullptr);
};

class GridLayout : public QGridLayout {
    Q_OBJECT
public:
    explicit GridLayout(QWidget* context = nullptr);
};

// Reports the path of a dropped file instead of inserting the drop.
class TextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextEdit(QWidget* parent = nullptr) : QPlainTextEdit(parent) {}
    // The part of dropped text that names the file: after the last file URL marker.
    static QString dropped_path(const QString& text);
    // Every file a drop names: its local file URLs, or else each non-empty line of
    // its text read as dropped_path() reads one.
    static QStringList dropped_paths(const QMimeData* mime);

protected:
    void dropEvent(QDropEvent* event) override;
Q_SIGNALS:
    void drop_event(const QString& path);
    // Right after drop_event, with every file of the drop.
    void drop_files(const QStringList& paths);
};

class LineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit LineEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}
    void setText(const QString& text, const QString& color = {});
    void set_color(const QString& color);
    void change_color(const QString& color);
};

class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(const QString& text = {}, QWidget* parent = nullptr) : QLabel(text, parent) {}

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
Q_SIGNALS:
    void clicked();
    void enter();
    void level();
};

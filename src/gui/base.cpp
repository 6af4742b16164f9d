// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "base.h"

#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QUrl>
#include <algorithm>

namespace dialogs {
// Gives the panels their shared building blocks: file choosers held in replaceable function
// objects, width fitting, layouts without gaps, and thin Qt subclasses that turn events into
// signals. A drop on TextEdit takes the longest path: dropEvent reads the file URLs through
// dropped_paths, which falls back on dropped_path for each line of plain text, and then emits both
// signals. Text colour in LineEdit goes through set_color, which touches the palette and not the
// text.
FileChooser save_file_name = [](QWidget* parent, const QString& caption, const QString& dir,
                                const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
};
FileChooser open_file_name = [](QWidget* parent, const QString& caption, const QString& dir,
                                const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
};
FileChooser existing_folder = [](QWidget* parent, const QString& caption, const QString& dir,
                                 const QString&) {
    return QFileDialog::getExistingDirectory(parent, caption, dir);
};
FilesChooser open_file_names = [](QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
};
} // namespace dialogs

void Widget::set_qss(const QString& filename) {
    QFile f(filename);
    // A missing or unreadable file leaves the current style sheet in place, and the caller is not
    // told.
    if (!f.exists() || !f.open(QIODevice::ReadOnly)) return;
    setStyleSheet(QString::fromUtf8(f.readAll()));
}

ComboBox::ComboBox(const QStringList& item_list) : QComboBox(nullptr), items(item_list) {
    addItems(items);
}

void ComboBox::showPopup() {
    // Emitted before the base call so that a directly connected slot can refill the list before it
    // opens.
    Q_EMIT clicked();
    QComboBox::showPopup();
}

int text_fit_width(const QWidget* w) {
    if (const auto* button = qobject_cast<const QPushButton*>(w))
        return w->fontMetrics().horizontalAdvance(button->text()) + 8;
    return w->sizeHint().width();
}

void fit_width(QWidget* w, int at_least) {
    // This fixes both minimum and maximum, so a later change of text or font needs another call.
    // With at_least 60, a button text 70 pixels wide gives 78, one of 40 gives 60.
    w->setFixedWidth(std::max(at_least, text_fit_width(w)));
}

VBoxLayout::VBoxLayout(QWidget* context) : QVBoxLayout(context) {
    setSpacing(0);
    setContentsMargins(0, 0, 0, 0);
}

HBoxLayout::HBoxLayout(QWidget* context) : QHBoxLayout(context) {
    setSpacing(0);
    setContentsMargins(0, 0, 0, 0);
}

GridLayout::GridLayout(QWidget* context) : QGridLayout(context) {
    setSpacing(0);
    setContentsMargins(0, 0, 0, 0);
}

QString TextEdit::dropped_path(const QString& text) {
#ifdef Q_OS_WIN
    const QString marker = QStringLiteral("file:///");
#else
    const QString marker = QStringLiteral("file://");
#endif
    const qsizetype at = text.lastIndexOf(marker);
    return at < 0 ? text : text.mid(at + marker.size());
}

QStringList TextEdit::dropped_paths(const QMimeData* mime) {
    QStringList paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    // One local URL is enough to leave the text unread.
    if (!paths.isEmpty()) return paths;
    const QStringList lines = mime->text().split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Trimming also drops the carriage return that a CRLF list leaves after the split.
        const QString path = dropped_path(line.trimmed());
        if (!path.isEmpty()) paths << path;
    }
    return paths;
}

void TextEdit::dropEvent(QDropEvent* event) {
    const QString text = event->mimeData()->text();
    const QStringList paths = dropped_paths(event->mimeData());
    event->acceptProposedAction();
    Q_EMIT drop_event(dropped_path(text));
    Q_EMIT drop_files(paths);
}

void LineEdit::setText(const QString& text, const QString& color) {
    if (!color.isEmpty()) set_color(color);
    QLineEdit::setText(text);
}

void LineEdit::set_color(const QString& color) {
    QPalette p = palette();
    p.setColor(QPalette::Text, QColor::fromString(color));
    setPalette(p);
}

void LineEdit::change_color(const QString& color) {
    // Setting the same text again moves the cursor to the end and clears selection and undo
    // history, which set_color alone does not.
    const QString t = text();
    set_color(color);
    QLineEdit::setText(t);
}

void Label::enterEvent(QEnterEvent* event) {
    Q_EMIT enter();
    QLabel::enterEvent(event);
}

void Label::leaveEvent(QEvent* event) {
    Q_EMIT level();
    QLabel::leaveEvent(event);
}

void Label::mousePressEvent(QMouseEvent* event) {
    Q_EMIT clicked();
    // Accepting without the base call keeps the press from reaching the parent widget.
    event->accept();
}

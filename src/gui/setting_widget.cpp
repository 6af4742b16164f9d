// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "setting_widget.h"

#include "config.h"
#include "language.h"
#include "logger.h"
#include "main_window.h"
#include "path.h"
#include "send_frame.h"
#include "tary.h"
#include "theme.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QIntValidator>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <QProcess>
#else
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>
#endif

namespace {

const logger::Log& log() {
    return logger::init(QStringLiteral("setting_widget"));
}

struct BufferLimit {
    const char* text;
    qint64 bytes;
};
constexpr BufferLimit buffer_limits[] = {{"100K", 102400}, {"1M", 1048576}, {"10M", 10485760}};
// Sizes at which an auto-save file moves on to the next; the first entry, Never, stands for 0.
constexpr BufferLimit rotate_sizes[] = {{"1M", 1048576}, {"10M", 10485760}, {"100M", 104857600}};

// A combo box keeps its first entry when the stored text is not among its entries.
void select_text(QComboBox* box, const QString& text) {
    const int at = box->findText(text);
    if (at >= 0) box->setCurrentIndex(at);
}

} // namespace

SettingWidget::SettingWidget(MainWindow* context) : QDialog(nullptr), context(context) {
    setWindowTitle(language::tr("Settings"));
    setWindowIcon(QIcon(path::current_dir() + QStringLiteral("res/icon.png")));
    set_contents();
    set_objects_attribute();
    set_layouts();
    set_slots();
}

void SettingWidget::set_contents() {
    language = new ComboBox({QStringLiteral("简体中文"), QStringLiteral("English")});
    theme = new ComboBox(theme::theme_list());
    reset_btn = new QPushButton(language::tr("Restore Default"));
    ok_btn = new QPushButton(language::tr("OK"));
    encoding = new ComboBox({QStringLiteral("ascii"), QStringLiteral("utf-8"), QStringLiteral("gbk")});
    QStringList limits{language::tr("Unlimited")};
    for (const BufferLimit& l : buffer_limits)
        limits << QString::fromLatin1(l.text);
    content_widget_max_bytes = new ComboBox(limits);
    font_name = new ComboBox(QFontDatabase::families());
    font_size = new QLineEdit();
    close_action_label = new QLabel(language::tr("close_tips"));
    close_action = new ComboBox({language::tr("Minimize to tray"), language::tr("Exit")});
    log_name = new QLineEdit();
    save_on_open = new QCheckBox(language::tr("Save when a port opens"));
    QStringList sizes{language::tr("Never")};
    for (const BufferLimit& r : rotate_sizes)
        sizes << QString::fromLatin1(r.text);
    rotate_at = new ComboBox(sizes);
    send_ending = new ComboBox(
        {language::tr("No line ending"), language::tr("CR"), language::tr("LF"), language::tr("CR LF")});
    char_delay = new QSpinBox();
    line_delay = new QSpinBox();
    send_check = new ComboBox(QStringList{language::tr("No check")} + send_frame::check_models());
    send_check_low_first = new QCheckBox(language::tr("Check low byte first"));
    live_lines = new QCheckBox(language::tr("Live DTR/RTS"));
    keep_lines = new QCheckBox(language::tr("Keep DTR/RTS on open"));
    break_ms = new QSpinBox();
    terminal_scrollback = new QSpinBox();
    terminal_backspace = new ComboBox({QStringLiteral("DEL (0x7F)"), QStringLiteral("BS (0x08)")});
    terminal_enter = new ComboBox({language::tr("CR"), language::tr("LF"), language::tr("CR LF")});
    local_echo = new QCheckBox(language::tr("Local echo"));
}

void SettingWidget::set_objects_attribute() {
    select_text(language, config::get(config::key::language));
    select_text(theme, config::get(config::key::theme));
    select_text(encoding, config::get(config::key::encoding_format));
    select_text(content_widget_max_bytes, max_bytes_text(config::get(config::key::recv_buffer_max_bytes)));
    select_text(font_name, config::get(config::key::font));

    // Sizes outside this range make the window unreadable or larger than any screen.
    font_size->setValidator(new QIntValidator(config::min_font_size, config::max_font_size, font_size));
    // QFont::pixelSize() is -1 for a font given in points; QFontInfo resolves either.
    if (config::get(config::key::font_size) == 0)
        config::set(config::key::font_size, qint64(QFontInfo(font()).pixelSize()));
    font_size->setText(QString::number(config::get(config::key::font_size)));

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        close_action_label->hide();
        close_action->hide();
        config::set(config::key::close_action, 1);
    }
    if (config::get(config::key::close_action) != 0) close_action->setCurrentIndex(1);

    log_name->setText(config::get(config::key::autosave_pattern));
    log_name->setToolTip(language::tr("Log name tip"));
    save_on_open->setChecked(config::get(config::key::autosave_on_open));
    save_on_open->setToolTip(language::tr("Save when a port opens tip"));
    rotate_at->setToolTip(language::tr("Rotate at tip"));
    // A size set in the file by hand gets an entry of its own, so that OK keeps it.
    const QString rotate = rotate_text(config::get(config::key::autosave_rotate_bytes));
    if (rotate_at->findText(rotate) < 0) rotate_at->addItem(rotate);
    select_text(rotate_at, rotate);

    const qint64 ending = config::get(config::key::send_line_ending);
    send_ending->setCurrentIndex(
        ending >= 0 && ending < send_ending->count() ? int(ending) : int(config::send_ending_crlf));
    send_ending->setToolTip(language::tr("Line ending tip"));
    for (QSpinBox* delay : {char_delay, line_delay}) {
        delay->setRange(0, 60000);
        delay->setSuffix(QStringLiteral(" ms"));
    }
    char_delay->setValue(int(std::clamp<qint64>(config::get(config::key::char_delay_ms), 0, 60000)));
    char_delay->setToolTip(language::tr("Character delay tip"));
    line_delay->setValue(int(std::clamp<qint64>(config::get(config::key::line_delay_ms), 0, 60000)));
    line_delay->setToolTip(language::tr("Line delay tip"));
    // An unknown model in the file shows as none, which OK then stores.
    select_text(send_check, config::get(config::key::send_check));
    send_check->setToolTip(language::tr("Append check tip"));
    send_check_low_first->setChecked(config::get(config::key::send_check_low_first));
    send_check_low_first->setToolTip(language::tr("Check low byte first tip"));
    live_lines->setChecked(config::get(config::key::live_lines));
    live_lines->setToolTip(language::tr("Live DTR/RTS tip"));
    keep_lines->setChecked(config::get(config::key::keep_lines_on_open));
    keep_lines->setToolTip(language::tr("Keep DTR/RTS on open tip"));
    // Beyond a minute a break is a cut line rather than a signal.
    break_ms->setRange(1, 60000);
    break_ms->setSuffix(QStringLiteral(" ms"));
    break_ms->setValue(int(std::clamp<qint64>(config::get(config::key::break_ms), 1, 60000)));
    break_ms->setToolTip(language::tr("Break length tip"));
    terminal_scrollback->setRange(int(config::min_terminal_scrollback), int(config::max_terminal_scrollback));
    terminal_scrollback->setSingleStep(1000);
    terminal_scrollback->setValue(int(config::get(config::key::terminal_scrollback)));
    terminal_scrollback->setToolTip(language::tr("Terminal scrollback tip"));
    terminal_backspace->setCurrentIndex(
        std::max<int>(0, int(backspace_values.indexOf(config::get(config::key::terminal_backspace)))));
    terminal_enter->setCurrentIndex(
        std::max<int>(0, int(enter_values.indexOf(config::get(config::key::terminal_enter)))));
    local_echo->setChecked(config::get(config::key::local_echo));
    local_echo->setToolTip(language::tr("Local echo tip"));

    // Enter confirms; it must never land on Restore Default, which the dialog would
    // otherwise pick as the first button in its focus chain.
    ok_btn->setDefault(true);
    reset_btn->setAutoDefault(false);
}

void SettingWidget::set_layouts() {
    layout = new QGridLayout(this);
    layout->addWidget(new QLabel(language::tr("Language")), 1, 1);
    layout->addWidget(language, 1, 2);
    layout->addWidget(new QLabel(language::tr("Theme")), 2, 1);
    layout->addWidget(theme, 2, 2);
    layout->addWidget(new QLabel(language::tr("Encoding")), 3, 1);
    layout->addWidget(encoding, 3, 2);
    layout->addWidget(new QLabel(language::tr("Recv Buffer Max Bytes")), 4, 1);
    layout->addWidget(content_widget_max_bytes, 4, 2);
    layout->addWidget(new QLabel(language::tr("Font")), 5, 1);
    layout->addWidget(font_name, 5, 2);
    layout->addWidget(new QLabel(language::tr("Font Size")), 6, 1);
    layout->addWidget(font_size, 6, 2);
    layout->addWidget(close_action_label, 7, 1);
    layout->addWidget(close_action, 7, 2);
    layout->addWidget(new QLabel(language::tr("Log name")), 8, 1);
    layout->addWidget(log_name, 8, 2);
    layout->addWidget(save_on_open, 9, 1, 1, 2);
    layout->addWidget(new QLabel(language::tr("Rotate at")), 10, 1);
    layout->addWidget(rotate_at, 10, 2);
    // Sending and the modem lines in a second pair of columns, so that the dialog stays
    // short enough for a small screen at a large font.
    layout->addWidget(new QLabel(language::tr("Line ending")), 1, 3);
    layout->addWidget(send_ending, 1, 4);
    layout->addWidget(new QLabel(language::tr("Character delay")), 2, 3);
    layout->addWidget(char_delay, 2, 4);
    layout->addWidget(new QLabel(language::tr("Line delay")), 3, 3);
    layout->addWidget(line_delay, 3, 4);
    layout->addWidget(new QLabel(language::tr("Append check")), 4, 3);
    layout->addWidget(send_check, 4, 4);
    layout->addWidget(send_check_low_first, 5, 3, 1, 2);
    layout->addWidget(live_lines, 6, 3, 1, 2);
    layout->addWidget(keep_lines, 7, 3, 1, 2);
    layout->addWidget(new QLabel(language::tr("Break length")), 8, 3);
    layout->addWidget(break_ms, 8, 4);
    layout->addWidget(new QLabel(language::tr("Terminal scrollback")), 9, 3);
    layout->addWidget(terminal_scrollback, 9, 4);
    layout->addWidget(new QLabel(language::tr("Backspace sends")), 10, 3);
    layout->addWidget(terminal_backspace, 10, 4);
    // Enter and local echo share a row: the dialog keeps its height on a small screen.
    layout->addWidget(new QLabel(language::tr("Enter sends")), 11, 3);
    auto* enter_row = new QWidget();
    auto* enter_layout = new QHBoxLayout(enter_row);
    enter_layout->setContentsMargins(0, 0, 0, 0);
    enter_layout->addWidget(terminal_enter, 1);
    enter_layout->addWidget(local_echo);
    layout->addWidget(enter_row, 11, 4);
    layout->addWidget(reset_btn, 11, 1);
    layout->addWidget(ok_btn, 11, 2);
}

void SettingWidget::set_slots() {
    connect(reset_btn, &QPushButton::clicked, this, &SettingWidget::reset_btn_handler);
    connect(ok_btn, &QPushButton::clicked, this, &SettingWidget::ok_btn_handler);
}

QString SettingWidget::max_bytes_text(qint64 bytes) {
    for (const BufferLimit& l : buffer_limits)
        if (l.bytes == bytes) return QString::fromLatin1(l.text);
    return language::tr("Unlimited");
}

qint64 SettingWidget::max_bytes_value(const QString& text) {
    for (const BufferLimit& l : buffer_limits)
        if (text == QLatin1String(l.text)) return l.bytes;
    return 0;
}

QString SettingWidget::rotate_text(qint64 bytes) {
    if (bytes <= 0) return language::tr("Never");
    for (const BufferLimit& r : rotate_sizes)
        if (r.bytes == bytes) return QString::fromLatin1(r.text);
    return QString::number(bytes);
}

qint64 SettingWidget::rotate_value(const QString& text) {
    for (const BufferLimit& r : rotate_sizes)
        if (text == QLatin1String(r.text)) return r.bytes;
    bool ok = false;
    const qint64 bytes = text.toLongLong(&ok);
    return ok && bytes > 0 ? bytes : 0;
}

void SettingWidget::ok_btn_handler() {
    config::set(config::key::encoding_format, encoding->currentText());
    config::set(config::key::autosave_pattern, log_name->text().trimmed());
    config::set(config::key::autosave_on_open, save_on_open->isChecked());
    config::set(config::key::autosave_rotate_bytes, rotate_value(rotate_at->currentText()));
    config::set(config::key::recv_buffer_max_bytes, max_bytes_value(content_widget_max_bytes->currentText()));
    config::set(config::key::close_action, qint64(close_action->currentIndex()));
    config::set(config::key::send_line_ending, qint64(send_ending->currentIndex()));
    config::set(config::key::char_delay_ms, qint64(char_delay->value()));
    config::set(config::key::line_delay_ms, qint64(line_delay->value()));
    config::set(config::key::send_check,
                send_check->currentIndex() > 0 ? send_check->currentText() : QString());
    config::set(config::key::send_check_low_first, send_check_low_first->isChecked());
    config::set(config::key::live_lines, live_lines->isChecked());
    config::set(config::key::keep_lines_on_open, keep_lines->isChecked());
    config::set(config::key::break_ms, qint64(break_ms->value()));
    config::set(config::key::terminal_scrollback, qint64(terminal_scrollback->value()));
    config::set(config::key::terminal_backspace, backspace_values.value(terminal_backspace->currentIndex()));
    config::set(config::key::terminal_enter, enter_values.value(terminal_enter->currentIndex()));
    config::set(config::key::local_echo, local_echo->isChecked());

    const QString new_language = language->currentText();
    const QString new_theme = theme->currentText();
    const QString new_font = font_name->currentText();
    // The validator lets an empty field, a lone sign or a size below the range ("5", on the
    // way to "50") stand while typing; none is an acceptable size, so the stored one stays.
    qint64 new_size = config::get(config::key::font_size);
    if (font_size->hasAcceptableInput())
        new_size = font_size->text().toLongLong();
    else
        font_size->setText(QString::number(new_size));

    if (new_language == config::get(config::key::language) && new_theme == config::get(config::key::theme) &&
        new_font == config::get(config::key::font) && new_size == config::get(config::key::font_size)) {
        accept();
        return;
    }
    config::set(config::key::language, new_language);
    config::set(config::key::theme, new_theme);
    config::set(config::key::font, new_font);
    config::set(config::key::font_size, new_size);
    // Releasing first stores the multiple send rows into cfg, so the file has them.
    if (context) context->release();
    config::update();
    if (!restart()) end_run();
}

void SettingWidget::reset_btn_handler() {
    const QString file = config::config_file();
    if (!config::stored()) return;
    if (!config::remove_file()) {
        // The new run would read the old file again; better to say so and stay.
        KLOG_ERROR(log(), QStringLiteral("cannot remove %1; defaults not restored").arg(file));
        return;
    }
    if (restart()) return;
    // The run ends normally instead and writes the defaults, so the next start still
    // begins from them.
    config::cfg() = config::config_default();
    end_run();
}

bool SettingWidget::restart() {
    if (context) {
        context->release();
        // A process that ends without closing its tray icon leaves a dead icon behind on
        // some desktops until the pointer passes over it.
        context->tray->hide();
    }
    return restart::restart();
}

void SettingWidget::end_run() {
    accept();
    QCoreApplication::quit();
}

namespace restart {
namespace {
QList<QByteArray>& remembered() {
    static QList<QByteArray> args;
    return args;
}

bool replace_process_now(const QList<QByteArray>& argv) {
#ifdef Q_OS_WIN
    QStringList args;
    for (qsizetype i = 1; i < argv.size(); ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (QProcess::startDetached(QCoreApplication::applicationFilePath(), args)) {
        // The new run is up; this one must not go through the shutdown, which would write
        // the configuration a second time while the new run reads it.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    KLOG_ERROR(log(), QStringLiteral("cannot start %1 again").arg(QCoreApplication::applicationFilePath()));
    return false;
#else
    std::vector<char*> args;
    args.reserve(size_t(argv.size()) + 1);
    for (const QByteArray& a : argv)
        args.push_back(const_cast<char*>(a.constData()));
    args.push_back(nullptr);
    std::fflush(nullptr);
#ifdef Q_OS_LINUX
    // The running image, even when the file it came from has been replaced or renamed.
    const char* exe = "/proc/self/exe";
#else
    const QByteArray exe_path = QFile::encodeName(QCoreApplication::applicationFilePath());
    const char* exe = exe_path.constData();
#endif
    ::execv(exe, args.data());
    KLOG_ERROR(log(), QStringLiteral("cannot restart: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return false;
#endif
}
} // namespace

std::function<bool(const QList<QByteArray>& argv)> replace_process = replace_process_now;

void remember_arguments(int argc, char** argv) {
    remembered().clear();
    for (int i = 0; i < argc; ++i)
        remembered() << QByteArray(argv[i]);
}

QList<QByteArray> arguments() {
    if (!remembered().isEmpty()) return remembered();
    QList<QByteArray> args;
    for (const QString& a : QCoreApplication::arguments())
        args << a.toLocal8Bit();
    if (args.isEmpty()) args << QFile::encodeName(QCoreApplication::applicationFilePath());
    return args;
}

QList<QByteArray> restart_arguments(const QList<QByteArray>& argv) {
    QList<QByteArray> next = argv;
    // Only the first argument is ever honoured, so drop it for as long as it is the option:
    // "-restore -restore" must not restore in the new run either.
    while (next.size() > 1 && next[1] == "-restore")
        next.removeAt(1);
    return next;
}

bool restart() {
    return replace_process(restart_arguments(arguments()));
}

} // namespace restart

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_window.h"

#include "ansyc.h"
#include "auto_save.h"
#include "bottom_bar.h"
#include "com.h"
#include "config.h"
#include "content_widget.h"
#include "find_bar.h"
#include "language.h"
#include "logger.h"
#include "multiple_send_widget.h"
#include "notice_bar.h"
#include "path.h"
#include "plot_lines_widget.h"
#include "plot_view.h"
#include "side_bar.h"
#include "stand_send_widget.h"
#include "tab_widget.h"
#include "tary.h"
#include "terminal_view.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {
// The side bar's place in the window. It asks for the side bar's whole height, so that a
// window with room shows every row; where the screen gives less, the rows keep their height
// and scroll. It is as wide as the side bar, and wider by the scroll bar while that shows.
class SideBarArea : public QScrollArea {
public:
    explicit SideBarArea(QWidget* bar) {
        setObjectName(QStringLiteral("sidebar_area"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The window's own background shows through, as it did behind the bare side bar.
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        setWidget(bar);
        bar->setAutoFillBackground(false);
        bar->installEventFilter(this);
        setVisible(!bar->isHidden());
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fit_width(); });
        fit_width();
    }
    QSize minimumSizeHint() const override { return wanted(); }
    QSize sizeHint() const override { return wanted(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The side bar hides itself on a double click and is shown again from the tab panel.
        if (watched == widget()) {
            if (event->type() == QEvent::ShowToParent)
                show();
            else if (event->type() == QEvent::HideToParent)
                hide();
            else if (event->type() == QEvent::LayoutRequest) {
                // Its rows changed (a font, a text): the window hears of the new height.
                fit_width();
                updateGeometry();
            }
        }
        return QScrollArea::eventFilter(watched, event);
    }

private:
    int bar_width() const {
        return widget() ? std::max(widget()->minimumWidth(), widget()->minimumSizeHint().width()) : 0;
    }
    QSize wanted() const {
        return {width_for(verticalScrollBar()->maximum() > 0),
                widget() ? widget()->minimumSizeHint().height() : 0};
    }
    int width_for(bool scrolling) const {
        return bar_width() + (scrolling ? verticalScrollBar()->sizeHint().width() : 0);
    }
    void fit_width() {
        const int w = width_for(verticalScrollBar()->maximum() > 0);
        if (minimumWidth() != w || maximumWidth() != w) setFixedWidth(w);
    }
};
} // namespace

MainWindow::MainWindow() : Widget(nullptr) {
    side_bar = new SideBar();
    content_widget = new ContentWidget();
    terminal_view = new TerminalView();
    content_widget->terminal = terminal_view;
    find_bar = new FindBar(content_widget);
    notice_bar = new NoticeBar();
    plot_widget = new PlotView();
    tab_widget = new TabWidget(this);
    bottom_bar = new BottomBar(this);
    tray = new Tray(this);
    set_objects_name();
    set_objects_attribute();
    set_layouts();
    // Now that the panels are laid out: as large as they need at this font, inside the screen.
    fit_to_screen(m_frame);
    wire_panels();
    set_failure_notices();
}

// Boxes are followed through toggled: unlike clicked it also fires for a change made from
// code (shell mode unticks Hex and Timestamp, a writer that gives up unticks Auto Save).
void MainWindow::wire_panels() {
    const auto to_tray = [this](const QString& message) { show_failure(message); };
    // The plot: the line panel's lines go to the parser and the view, and received chunks are
    // parsed only while the plot shows, so a hidden plot adds nothing to the receive path. The
    // panel loaded its last line file before this connection existed: hand those lines over once.
    PlotLinesWidget* lines_panel = tab_widget->plot_lines_widget;
    const auto use_lines = [this](const std::vector<plot::Line>& lines) {
        m_plot_parser.set_lines(lines);
        plot_widget->set_lines(lines);
    };
    connect(lines_panel, &PlotLinesWidget::lines_changed, this, use_lines);
    use_lines(lines_panel->lines());
    connect(lines_panel, &PlotLinesWidget::show_plot_toggled, this, [this](bool on) {
        // A line held half-received from before the plot was hidden would join unrelated bytes.
        if (on) m_plot_parser.reset();
        set_plot_shown(on);
    });
    connect(com().recv_thread, &SerialReceiveThread::received, this, [this](const QByteArray& data, int) {
        if (plot_widget->isHidden() || m_plot_parser.lines().empty()) return;
        m_plot_samples.resize(0);
        m_plot_parser.feed(data.constData(), std::size_t(data.size()), m_plot_samples);
        if (!m_plot_samples.empty()) plot_widget->add_samples(m_plot_samples);
    });
    // Stay on top, dropped while the settings dialog is open so that it is not hidden.
    connect(side_bar->window_top, &QCheckBox::toggled, this, &MainWindow::set_stay_on_top);
    connect(bottom_bar, &BottomBar::dialog_opening, this, [this] {
        if (side_bar->window_top->isChecked()) set_stay_on_top(false);
    });
    connect(bottom_bar, &BottomBar::dialog_closed, this, [this] {
        if (side_bar->window_top->isChecked()) set_stay_on_top(true);
    });

    // Failures to the notice bar and the tray.
    connect(tab_widget->stand_widget, &StandSendWidget::failure, this, to_tray);
    connect(tab_widget->multi_widget, &MultipleSendWidget::failure, this, to_tray);
    connect(&content_widget->auto_save, &AutoSave::failed, this, to_tray);
    connect(side_bar, &SideBar::failure, this, to_tray);
    connect(side_bar, &SideBar::saving, this,
            [this](const QString& name) { tray->showMessage(language::tr("Saving data"), name); });

    // Auto-save: the side bar arms the receive view's writer; a writer that cannot open its
    // file unticks the box.
    side_bar->auto_save = &content_widget->auto_save;
    connect(side_bar, &SideBar::autosave_ending, content_widget, &ContentWidget::finish_pending_line);
    connect(&content_widget->auto_save, &AutoSave::gave_up, side_bar,
            [this] { side_bar->autosave->setChecked(false); });

    // Shell mode: the tab panel gives way, and keys typed in the receive view go out
    // through the side bar.
    connect(side_bar->shell, &QCheckBox::toggled, tab_widget,
            [this](bool on) { tab_widget->setVisible(!on); });
    connect(content_widget, &ContentWidget::textEnding, side_bar, &SideBar::shell_handler);
    connect(side_bar->shell, &QCheckBox::toggled, content_widget, &ContentWidget::set_shell);
    // Ctrl+Return sends the standard text from anywhere in the window, as in a chat window.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, tab_widget->stand_widget->send_btn, &QPushButton::click);
    }

    // The receive view follows the side bar: port open and close, Clear Recv, Save Data,
    // and how chunks are shown.
    connect(side_bar, &SideBar::port_opened, content_widget, &ContentWidget::port_opened);
    connect(side_bar, &SideBar::port_closed, content_widget, &ContentWidget::port_closed);
    connect(side_bar, &SideBar::device_lost, content_widget,
            [this] { content_widget->mark_line(language::tr("Device lost")); });
    connect(side_bar, &SideBar::device_back, content_widget,
            [this] { content_widget->mark_line(language::tr("Device back")); });
    connect(side_bar, &SideBar::clear_requested, content_widget, [this] {
        // Bytes held for a split character still go to the auto-save file before the view empties.
        content_widget->flush_held();
        content_widget->clear_view();
        terminal_view->clear_screen();
    });
    side_bar->view_text = [this] {
        return content_widget->terminal_on() ? terminal_view->all_text() : content_widget->view_text();
    };
    content_widget->hex_on = side_bar->show_hex->isChecked();
    content_widget->timestamp_on = side_bar->timestamp->isChecked();
    connect(side_bar->show_hex, &QCheckBox::toggled, content_widget,
            [this](bool on) { content_widget->hex_on = on; });
    connect(side_bar->timestamp, &QCheckBox::toggled, content_widget,
            [this](bool on) { content_widget->timestamp_on = on; });

    // The View button offers the receive view's display options, built from the settings at
    // each opening like the right-click menu, so that either shows what the other set.
    auto* view_menu = new QMenu(side_bar->view_btn);
    view_menu->setObjectName(QStringLiteral("view_menu"));
    view_menu->setAccessibleName(language::tr("View"));
    side_bar->view_btn->setMenu(view_menu);
    connect(view_menu, &QMenu::aboutToShow, content_widget,
            [this, view_menu] { content_widget->fill_view_menu(view_menu); });
    content_widget->fill_view_menu(view_menu);

    // Search in the receive view: Ctrl+F anywhere in the window, or the view's menu.
    connect(content_widget, &ContentWidget::find_requested, find_bar, &FindBar::open);
    m_find_key = new QShortcut(QKeySequence::Find, this);
    connect(m_find_key, &QShortcut::activated, find_bar, &FindBar::open);

    // The terminal mode: the side bar's box and the views' menus switch it; the screen asks
    // for find, shows its write failures, and offers the display options in its own menu.
    connect(side_bar->terminal, &QCheckBox::toggled, this, &MainWindow::set_terminal_mode);
    connect(content_widget, &ContentWidget::terminal_toggled, this, &MainWindow::set_terminal_mode);
    connect(terminal_view, &TerminalView::find_requested, find_bar, &FindBar::open);
    connect(terminal_view, &TerminalView::failure, this, to_tray);
    connect(terminal_view, &TerminalView::menu_requested, content_widget,
            [this](QMenu* menu) { content_widget->add_display_options(menu); });
    connect(bottom_bar, &BottomBar::dialog_closed, terminal_view, &TerminalView::load_settings);
    set_terminal_mode(config::get(config::key::terminal_mode));
    connect(content_widget, &ContentWidget::notice, this, &MainWindow::show_notice);

    // The side bar collapses into a "Serial Port" tab and comes back from it.
    connect(side_bar, &SideBar::collapsed, tab_widget,
            [this] { tab_widget->insertTab(0, new QLabel(), language::tr("Serial Port")); });
    connect(tab_widget, &TabWidget::side_bar_wanted, side_bar, &QWidget::show);
}

void MainWindow::set_terminal_mode(bool on) {
    const bool was = content_widget->terminal_on();
    config::set(config::key::terminal_mode, on);
    content_widget->set_terminal_mode(on);
    receive_stack->setCurrentWidget(on ? static_cast<QWidget*>(terminal_view) : content_widget);
    {
        const QSignalBlocker quiet(side_bar->terminal);
        side_bar->terminal->setChecked(on);
    }
    // The screen is the display: hex and stamps do not apply, and keys already go to the device.
    if (on && side_bar->shell->isChecked()) side_bar->shell->click();
    side_bar->shell->setEnabled(!on);
    side_bar->show_hex->setEnabled(!on);
    side_bar->timestamp->setEnabled(!on);
    side_bar->timestamp_edit->setEnabled(!on);
    // Ctrl+F and the rest belong to the device; Korvel's own move to Ctrl+Shift.
    m_find_key->setKey(on ? QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)
                          : QKeySequence(QKeySequence::Find));
    find_bar->set_terminal(on ? terminal_view : nullptr);
    if (on && !was) terminal_view->setFocus(Qt::OtherFocusReason);
}

void MainWindow::set_stay_on_top(bool on) {
    QWindow* handle = windowHandle();
    if (!handle) return;
    handle->setFlags(on ? windowFlags() | Qt::WindowStaysOnTopHint
                        : windowFlags() & ~Qt::WindowStaysOnTopHint);
}

MainWindow::~MainWindow() {
    ansyc::set_failure_hook(nullptr);
    config::set_write_failure_hook(nullptr);
    delete tray;
}

void MainWindow::set_failure_notices() {
    // A failure nobody handled would otherwise reach only the log, which most users never see.
    QPointer<MainWindow> self(this);
    ansyc::set_failure_hook([self](const QString&, const QString& message) {
        if (self) self->show_failure(message);
    });
    // Told once: each later write fails the same way, and the user cannot act on it twice.
    config::set_write_failure_hook([self](const QString& why) {
        if (self) self->show_failure(language::tr("config_write_failed").arg(why));
    });
    // The log file is opened before any window exists.
    const QString log_failure = logger::take_file_failure();
    if (!log_failure.isEmpty()) show_failure(language::tr("Log file failed").arg(log_failure));
    // A stored value that would have broken the start took its default; the user hears it
    // here once, and the file keeps it until a setting is changed in the window.
    const QStringList ignored = config::ignored_keys();
    if (!ignored.isEmpty())
        show_notice(language::tr("Settings ignored").arg(ignored.join(QStringLiteral(", "))));
}

void MainWindow::show_notice(const QString& text) {
    notice_bar->add(text, NoticeBar::Kind::Information);
}

void MainWindow::show_failure(const QString& text) {
    notice_bar->add(text, NoticeBar::Kind::Failure);
    tray->show_error_message(language::tr("Tips"), text);
}

void MainWindow::set_plot_shown(bool on) {
    if (on == plot_widget->isVisibleTo(this)) return;
    const bool free_size = !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    if (!on) {
        plot_widget->hide();
        // The plot's share of the minimum goes with it, before the window gives its width back.
        fit_to_layout();
        if (free_size && m_plot_added_width > 0) resize(width() - m_plot_added_width, height());
        m_plot_added_width = 0;
        return;
    }
    plot_widget->show();
    if (!free_size) return;
    // As wide as the plot wants, but the frame stays on the screen: moved left when it would
    // reach past the right edge, and no wider than the screen.
    int grow = plot_widget->sizeHint().width();
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        const int frame = frameGeometry().width() - width();
        grow = std::max(0, std::min(grow, area.width() - frame - width()));
        resize(width() + grow, height());
        QRect placed = frameGeometry();
        if (placed.right() > area.right()) placed.moveRight(area.right());
        if (placed.left() < area.left()) placed.moveLeft(area.left());
        move(placed.topLeft());
    } else {
        resize(width() + grow, height());
    }
    m_plot_added_width = grow;
}

void MainWindow::set_objects_name() {
    setObjectName(QStringLiteral("MainWindow"));
}

void MainWindow::set_objects_attribute() {
    setWindowTitle(TITLE + QStringLiteral(" ") + VERSION);
    setWindowIcon(QIcon(path::current_dir() + QStringLiteral("res/icon.png")));
    setMinimumSize(880, 650);
    // A title bar and borders, until the window system tells the real frame at the first show.
    fit_to_screen(QSize(16, 40));
    plot_widget->hide();
}

void MainWindow::fit_to_screen(QSize frame) {
    m_frame = frame;
    fit_to_layout();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        const QSize room = area.size() - frame;
        if (width() > room.width() || height() > room.height()) resize(size().boundedTo(room));
    }
    QRect placed = frameGeometry();
    placed.moveCenter(area.center());
    move(placed.topLeft());
}

void MainWindow::fit_to_layout() {
    if (!main_layout) return;
    // Computed afresh: a panel just hidden or shown still counts in a layout not yet redone.
    main_layout->activate();
    QSize need = QSize(880, 650).expandedTo(main_layout->totalMinimumSize());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        need = need.boundedTo(screen->availableGeometry().size() - m_frame);
    if (minimumSize() != need) setMinimumSize(need);
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QSize grown = size().expandedTo(need);
    if (grown == size()) return;
    resize(grown);
    // Grown while shown (a longer text at the first tick of the clock): it stays on the screen.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!isVisible() || !screen) return;
    const QRect area = screen->availableGeometry();
    QRect placed = frameGeometry();
    if (placed.right() > area.right()) placed.moveRight(area.right());
    if (placed.bottom() > area.bottom()) placed.moveBottom(area.bottom());
    if (placed.left() < area.left()) placed.moveLeft(area.left());
    if (placed.top() < area.top()) placed.moveTop(area.top());
    if (placed.topLeft() != frameGeometry().topLeft()) move(placed.topLeft());
}

bool MainWindow::event(QEvent* event) {
    const bool done = Widget::event(event);
    // A panel's needs changed (a longer text, a panel shown): the minimum follows.
    if (event->type() == QEvent::LayoutRequest) fit_to_layout();
    return done;
}

void MainWindow::showEvent(QShowEvent* event) {
    Widget::showEvent(event);
    if (m_fitted_shown) return;
    m_fitted_shown = true;
    // The frame is known once the window is up; a window that reaches outside the screen then
    // (a frame larger than guessed) is fitted again, once.
    QTimer::singleShot(0, this, [this] {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen || screen->availableGeometry().contains(frameGeometry())) return;
        fit_to_screen(frameGeometry().size() - size());
    });
}

void MainWindow::set_layouts() {
    main_layout = new VBoxLayout(this);
    auto* row = new HBoxLayout();
    side_bar_area = new SideBarArea(side_bar);
    row->addWidget(side_bar_area);
    auto* view_column = new QVBoxLayout();
    view_column->setContentsMargins(0, 0, 0, 0);
    view_column->setSpacing(0);
    view_column->addWidget(notice_bar);
    receive_stack = new QStackedWidget();
    receive_stack->setObjectName(QStringLiteral("receive_stack"));
    receive_stack->addWidget(content_widget);
    receive_stack->addWidget(terminal_view);
    view_column->addWidget(receive_stack);
    view_column->addWidget(find_bar);
    row->addLayout(view_column);
    row->addWidget(plot_widget);
    main_layout->addLayout(row);
    main_layout->addWidget(tab_widget);
    main_layout->addWidget(bottom_bar);
}

void MainWindow::release() {
    bottom_bar->timer->stop();
    bottom_bar->modem_timer->stop();
    tab_widget->stand_widget->timer->stop();
    tab_widget->multi_widget->timer_send->stop();
    tab_widget->multi_widget->timer_interval->stop();
    tab_widget->multi_widget->singles->save();
    content_widget->flush_held();
    content_widget->update_file(QString(), true);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) config::set(config::key::close_action, 1);
    if (config::get(config::key::close_action) != 0) {
        release();
        event->accept();
        return;
    }
    hide();
    tray->showMessage(TITLE, language::tr("hide"));
    event->ignore();
}

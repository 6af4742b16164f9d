// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up, run and shutdown of the program.
#include "ansyc.h"
#include "com.h"
#include "config.h"
#include "huge_pages.h"
#include "language.h"
#include "logger.h"
#include "main_window.h"
#include "path.h"
#include "setting_widget.h"
#include "theme.h"

#include <QApplication>
#include <QSocketNotifier>
#include <memory>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signal_fds[2] = {-1, -1};

void on_signal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signal_fds[0], &c, 1);
}

// SIGINT and SIGTERM end the run through the normal shutdown, so nothing is lost.
void route_signals_to_quit() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fds) != 0) return;
    auto* notifier = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char c;
        [[maybe_unused]] ssize_t n = ::read(g_signal_fds[1], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}
} // namespace
#endif

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("korvel"));
    // Before QApplication takes its own options out of argv: a restart passes them on.
    restart::remember_arguments(argc, argv);
    path::current_dir();
    config::load();
    const bool restore = argc > 1 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("-restore");
    // Still before any thread: huge pages only pay for the new start at a large buffer limit.
    huge_pages::restart_with_huge_pages(
        argv, !restore && huge_pages::worth_it(config::get(config::key::recv_buffer_max_bytes)));
    language::choose_from_config();
    logger::setup();
    theme::theme_list();
    com();
    if (config::get(config::key::logger)) logger::save_file();
    if (restore) config::use_defaults();

    QApplication app(argc, argv);
#ifndef Q_OS_WIN
    route_signals_to_quit();
#endif
    theme::settle_and_apply(&app);
    theme::apply_font(&app);
    ansyc::create_loop();

    auto window = std::make_unique<MainWindow>();
    window->show();
    app.exec();

    ansyc::close_loop();
    if (com().is_open()) com().close();
    window->release();
    config::update();
    window.reset();
    return 0;
}

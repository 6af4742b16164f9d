// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "program_fixture.h"

#include "ansyc.h"
#include "config.h"
#include "language.h"
#include "path.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>

namespace fixture {

void start_program(const QString& dir) {
    path::set_current_dir(dir);
    config::load();
    language::choose(QStringLiteral("English"));
    ansyc::create_loop();
}

void finish_tasks(int wait_ms) {
    // A task resumed by a finished call may start another call: a few rounds let a short
    // chain of them end too.
    for (int round = 0; round < 3; ++round) {
        ansyc::pool()->waitForDone(wait_ms);
        QCoreApplication::processEvents();
    }
    ansyc::close_loop();
    ansyc::create_loop();
}

QString block_config_writes(const QString& scratch) {
    const QString blocker = scratch + QStringLiteral("/blocker");
    QFile in_the_way(blocker);
    if (!in_the_way.open(QIODevice::WriteOnly)) return {};
    in_the_way.close();
    qputenv("XDG_CONFIG_HOME", (blocker + QStringLiteral("/xdg")).toUtf8());
    path::set_current_dir(blocker + QStringLiteral("/program"));
    return blocker;
}

void stop_program() {
    ansyc::close_loop();
}

} // namespace fixture

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A second process of a test or benchmark program that plays the program as a user runs it:
// a window reading a device with auto-save armed, to be killed while it works. The test or
// benchmark starts its own executable with environment(); main() hands over to run_child()
// first thing when it is that child. The child creates `file` + ".ready" once the port is
// open. Needs the window library (korvel_gui).
#pragma once

#include "com.h"
#include "content_widget.h"
#include "main_window.h"
#include "program_fixture.h"
#include "side_bar.h"

#include <QApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <optional>

namespace window_child {

inline const char* const variable = "KORVEL_WINDOW_CHILD";

// The environment that makes this program's executable the child reading device into file.
inline QProcessEnvironment environment(const QString& device, const QString& file) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(variable), device + QLatin1Char('\n') + file);
    return env;
}

inline QString ready_file(const QString& file) {
    return file + QStringLiteral(".ready");
}

// The child's run, when this process is the child; nothing otherwise.
inline std::optional<int> run_child(int argc, char** argv) {
    const QString spec = qEnvironmentVariable(variable);
    if (spec.isEmpty()) return std::nullopt;
    QApplication app(argc, argv);
    const QStringList parts = spec.split(QLatin1Char('\n'));
    QTemporaryDir home;
    fixture::start_program(home.path());
    MainWindow w;
    w.show();
    w.content_widget->save_file_path = parts.value(1);
    w.side_bar->autosave->setChecked(true);
    w.side_bar->com_select->setEditText(parts.value(0));
    w.side_bar->com_open_btn->click();
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (!com().is_open()) return;
        ready.stop();
        QFile(ready_file(parts.value(1))).open(QIODevice::WriteOnly);
    });
    ready.start(20);
    return app.exec();
}

} // namespace window_child

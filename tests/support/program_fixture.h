// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The set-up and tear-down every test of the window and its panels (and every benchmark that
// drives them) shares, so that one test's tasks never run into the next.
#pragma once

#include <QString>

namespace fixture {

// The program's directory is dir, its configuration is loaded from there (written with
// defaults when missing), its texts are English and the task loop is open. Call it once the
// application object exists.
void start_program(const QString& dir);

// Ends what tasks a test left: first lets those whose pool call has finished run to their end
// (a task stranded by closing the loop is never freed, which the leak checker rightly
// reports), waiting up to wait_ms a round for the pool; then closes the loop, so that tasks
// still waiting never resume into the next test, and opens a new one.
void finish_tasks(int wait_ms = 2000);

// Leaves the configuration nowhere to be written: a plain file `blocker` in scratch stands
// where the program directory's and the user configuration folder's parents would be
// (XDG_CONFIG_HOME), and the program's directory is set below it. Returns blocker's path,
// empty when it could not be made. Load the configuration afterwards.
QString block_config_writes(const QString& scratch);

// Closes the task loop for good, at the end of a run.
void stop_program();

} // namespace fixture

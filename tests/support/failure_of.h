// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The message of the program's failure that a call throws, for tests that compare it.
#pragma once

#include "errors.h"

#include <QString>
#include <functional>

// The message of the KorvelError that call threw; empty when it threw none.
inline QString failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const KorvelError& e) {
        return e.message();
    }
    return {};
}

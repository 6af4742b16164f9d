// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Theme names and how a name becomes the application's look.
#pragma once

#include <QApplication>
#include <QStringList>

namespace theme {
// Toolkit styles first, then the style sheets this program offers.
const QStringList& theme_list();
// Applies cfg "theme".
void apply(QApplication* app);
QString read_qss(const QString& filename);
// Start-up steps: settle the theme name and apply it; apply or fill in the font.
void settle_and_apply(QApplication* app);
void apply_font(QApplication* app);
} // namespace theme

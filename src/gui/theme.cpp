// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "theme.h"

#include "config.h"
#include "path.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

namespace theme {

// Turns the configured theme name and font into the application's look. At start-up
// settle_and_apply replaces a stored name that theme_list does not offer, then hands over to
// apply, which picks a sheet from the resources, a toolkit style or a sheet on disk. The
// configuration is the shared state: settle_and_apply and apply_font read it and write back what
// they had to fill in.
const QStringList& theme_list() {
    static const QStringList list = [] {
        QStringList l = QStyleFactory::keys();
        l << QStringLiteral("qdss_light") << QStringLiteral("qdss_dark") << QStringLiteral("elegant_dark")
          << QStringLiteral("macos") << QStringLiteral("manjaro");
        return l;
    }();
    return list;
}

QString read_qss(const QString& filename) {
    QFileInfo fi(filename);
    if (!fi.isFile()) return {};
    QFile f(filename);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

void apply(QApplication* app) {
    const QString name = config::get(config::key::theme);
    if (name == QStringLiteral("qdss_light")) {
        app->setStyleSheet(read_qss(QStringLiteral(":/themes/qdss_light.qss")));
    } else if (name == QStringLiteral("qdss_dark")) {
        app->setStyleSheet(read_qss(QStringLiteral(":/themes/qdss_dark.qss")));
    } else if (name == QStringLiteral("Windows") || name == QStringLiteral("Fusion")) {
        QApplication::setStyle(name);
    } else {
        // Other names are looked up on disk: manjaro becomes qss/manjaro.qss under
        // path::current_dir(). With no such file read_qss gives an empty sheet.
        app->setStyleSheet(read_qss(path::current_dir() + QStringLiteral("qss") + path::native_separator() +
                                    name + QStringLiteral(".qss")));
    }
}

void settle_and_apply(QApplication* app) {
    if (!theme_list().contains(config::get(config::key::theme))) {
#ifdef Q_OS_WIN
        config::set(config::key::theme, QApplication::style()->name());
#else
        config::set(config::key::theme, QStringLiteral("qdss_light"));
#endif
    }
    apply(app);
}

void apply_font(QApplication* app) {
    Q_UNUSED(app);
    const QString family = config::get(config::key::font);
    if (family.isEmpty()) {
        config::set(config::key::font, QApplication::font().family());
        return;
    }
    QFont f = QApplication::font();
    f.setFamily(family);
    const qint64 size = config::get(config::key::font_size);
    // setPixelSize needs a positive value; at 0 or less the font keeps its size.
    if (size > 0) f.setPixelSize(int(size));
    QApplication::setFont(f);
}

} // namespace theme

// Resources of a static library are registered by hand before first use.
static void init_theme_resources() {
    // Q_INIT_RESOURCE must not be used inside a namespace, so this function stays at file scope.
    Q_INIT_RESOURCE(themes);
}
namespace {
// The constructor runs during static initialisation, before main can ask for a :/themes/ path.
struct ResourceInit {
    ResourceInit() { init_theme_resources(); }
} resource_init;
} // namespace

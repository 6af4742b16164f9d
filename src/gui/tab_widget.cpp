// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tab_widget.h"

#include "check_util_widget.h"
#include "file_send_widget.h"
#include "language.h"
#include "main_window.h"
#include "multiple_send_widget.h"
#include "plot_lines_widget.h"
#include "stand_send_widget.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTabBar>

#include <algorithm>

namespace {
// At the default font; a larger font needs more (see expanded_height()).
constexpr int least_expanded_height = 180;
// The text of the last tab is itself the record of whether the panel is folded, so the two labels
// must differ.
const QString expanded_label = QStringLiteral("v");
const QString collapsed_label = QStringLiteral("^");
} // namespace

TabWidget::TabWidget(MainWindow* ctx) : QTabWidget(nullptr), context(ctx) {
    setFixedHeight(least_expanded_height);
    index = 0;
    stand_widget = new StandSendWidget(context);
    multi_widget = new MultipleSendWidget(context);
    file_widget = new FileSendWidget(context);
    util_widget = new CheckUtilWidget(context);
    plot_lines_widget = new PlotLinesWidget(context);
    addTab(stand_widget, language::tr("Standard"));
    addTab(multi_widget, language::tr("Multiple"));
    addTab(file_widget, language::tr("File"));
    addTab(util_widget, language::tr("CheckUtils"));
    addTab(plot_lines_widget, language::tr("PlotUtil"));
    addTab(new QLabel(), expanded_label);
    setFixedHeight(expanded_height());
    // Connected only once all tabs are in: the first tab added becomes current, and the handler
    // would take that lone tab for the last one and relabel it.
    connect(this, &QTabWidget::currentChanged, this, [this](int i) { current_changed_handler(i); });
}

int TabWidget::expanded_height() const {
    // Tall enough for the tallest page's rows at the chosen font, so that none is squeezed.
    return std::max(least_expanded_height, QTabWidget::minimumSizeHint().height());
}

void TabWidget::changeEvent(QEvent* event) {
    QTabWidget::changeEvent(event);
    // A folded panel keeps its height here; unfolding measures the new font anyway.
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) && !collapsed())
        setFixedHeight(expanded_height());
}

bool TabWidget::collapsed() const {
    return tabText(count() - 1) == collapsed_label;
}

void TabWidget::current_changed_handler(int position) {
    if (position <= 0) position = currentIndex();
    if (position == 0 && tabText(0) == language::tr("Serial Port")) {
        QWidget* page = widget(0);
        removeTab(0);
        // Removing a tab does not delete its page, and deletion waits for the event loop because
        // this may run inside the tab change signal.
        page->deleteLater();
        Q_EMIT side_bar_wanted();
        return;
    }
    const int last = count() - 1;
    if (position < last) {
        index = position;
        return;
    }
    if (tabText(last) == expanded_label) {
        setFixedHeight(tabBar()->height());
        setTabText(last, collapsed_label);
    } else {
        setTabText(last, expanded_label);
        setFixedHeight(expanded_height());
    }
    // Goes back to the remembered page so that the last tab can be clicked again. With six tabs
    // and page 2 shown, a click on tab 5 folds the panel, then selects 2, which re-enters this
    // handler and merely stores 2.
    setCurrentIndex(index);
}

void TabWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // Passing the last position toggles the fold without changing the current tab.
    current_changed_handler(count() - 1);
    event->accept();
}

int TabWidget::insertTab(int position, QWidget* page, const QString& label) {
    const int at = QTabWidget::insertTab(position, page, label);
    // Holds for a tab put at or before the remembered page: inserting at 0 moves page 2 to 3.
    index += 1;
    setCurrentIndex(index);
    return at;
}

void TabWidget::removeTab(int position) {
    QTabWidget::removeTab(position);
    setCurrentIndex(index);
}

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Answers the next modal dialog the code under test opens, the way a user would.
#pragma once

#include "base.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

// Polls for a modal dialog and hands it to act once; gives up after timeout_ms.
inline void answer_modal(std::function<void(QWidget*)> act, int timeout_ms = 10000) {
    auto* timer = new QTimer();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, act, clock, timeout_ms]() {
        QWidget* w = QApplication::activeModalWidget();
        if (w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(w);
        } else if (clock->elapsed() > timeout_ms) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

// The next file chooser asked answers path (empty: the user cancels).
inline void answer_file_dialog(const QString& path) {
    auto answer = [path](QWidget*, const QString&, const QString&, const QString&) { return path; };
    dialogs::save_file_name = answer;
    dialogs::open_file_name = answer;
}

// A message box: records its text and presses the button with the given text
// (or rejects it when the text is empty).
inline void answer_message_box(QString* text, const QString& button = {}) {
    answer_modal([text, button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) return;
        if (text) *text = box->text();
        for (QAbstractButton* b : box->buttons()) {
            if (!button.isEmpty() && b->text() == button) {
                b->click();
                return;
            }
        }
        box->reject();
    });
}

inline void answer_int_dialog(int value, bool accept = true) {
    answer_modal([value, accept](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        if (!d) return;
        if (!accept) {
            d->reject();
            return;
        }
        d->setIntValue(value);
        static_cast<QDialog*>(d)->accept();
    });
}

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The check utility panel: checksum, MD5, SHA-1 and CRCs over typed data or a file.
#pragma once

#include "ansyc.h"
#include "base.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QRadioButton>
#include <QString>

class CheckUtilWidget : public Widget {
    Q_OBJECT
public:
    // One model: its name and the six CRC parameters as the parameter panel shows them.
    struct HashModel {
        QString name;
        QString width;
        QString poly;
        QString init;
        QString xorout;
        bool refin;
        bool refout;
    };
    // Every model in the order the model list offers them. The last one, with an empty
    // name, is the custom CRC.
    static const QList<HashModel> hash_list;

    // context is the main window; it becomes the panel's Qt parent.
    explicit CheckUtilWidget(QWidget* context);

    void set_contents() override;
    void set_objects_attribute() override;
    void set_layouts() override;
    void set_slots() override;

    // Shows, fills and locks the parameter panel for the chosen model.
    void hash_model_handler();
    // Computes the chosen model over the typed data. Refused while a CRC calculation or a
    // file check runs. Hex data or a parameter text that does not convert (not hex, or
    // longer than 8 digits) and an engine that cannot be loaded show why in the result.
    ansyc::TaskHandler<> calc_btn_handler;
    // Asks for a file when none is given, then starts check_file for it. Refused while a
    // CRC calculation or a file check runs.
    void select_file_btn_handler(const QString& file = {});
    // Reads the file piece by piece on the worker pool and computes the chosen model.
    // Started by select_file_btn_handler, which has locked the controls and marked the
    // panel busy; the task unlocks both however it ends.
    ansyc::TaskHandler<QString, qint64> check_file;
    void hex_clicked_handler();
    void ascii_clicked_handler();
    void clear_btn_handler();
    void copy_hex_btn_handler();

    // Logs a failure and shows it in the result field and its tooltip.
    void show_failure(const QString& why);
    // The shown name of the selected model (the custom CRC shows its caption).
    QString model_name() const;
    // Whether a CRC calculation or a file check is under way: new ones are refused.
    bool is_busy() const;

    QWidget* context = nullptr;
    // Set for the whole of a CRC calculation and of a file check.
    bool busy = false;

    QButtonGroup* select_type = nullptr;
    QRadioButton* hex = nullptr;
    QRadioButton* ascii = nullptr;
    QPushButton* select_file_btn = nullptr;
    ComboBox* hash_model = nullptr;
    TextEdit* text = nullptr;
    ComboBox* crc_width = nullptr;
    QLineEdit* crc_poly = nullptr;
    QLineEdit* crc_init = nullptr;
    QLineEdit* crc_xorout = nullptr;
    QCheckBox* crc_refin = nullptr;
    QCheckBox* crc_refout = nullptr;
    QPushButton* calc_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QLabel* result_label = nullptr;
    QLineEdit* result_hex_text = nullptr;
    QPushButton* copy_hex_btn = nullptr;
    QWidget* crc_cfg_widget = nullptr;
    QLabel* crc_width_label = nullptr;
    QLabel* crc_poly_label = nullptr;
    QLabel* crc_init_label = nullptr;
    QLabel* crc_xorout_label = nullptr;

    QVBoxLayout* main_layout = nullptr;
    HBoxLayout* top_layout = nullptr;
    QHBoxLayout* bottom_layout = nullptr;
    GridLayout* crc_cfg_layout = nullptr;

private:
    // The controls a file check locks.
    void set_check_controls_enabled(bool on);
};

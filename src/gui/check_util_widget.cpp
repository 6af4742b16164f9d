// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "check_util_widget.h"

#include "check_calc.h"
#include "crc_engine.h"
#include "errors.h"
#include "language.h"
#include "logger.h"
#include "path.h"
#include "util.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Builds a panel that computes a checksum, digest or CRC over typed text or over a file, and shows
// the result or the reason it failed. Choosing a model fills the parameter fields, from which a
// CRC calculation later takes its settings. Typed data goes through calc_btn_handler in one step;
// a file goes from select_file_btn_handler, which locks the controls, to check_file, which reads
// and adds it piece by piece. Both run as coroutines that can outlive the panel, so they test a
// guarded pointer after each wait. The busy flag belongs to one panel, engine_taken to all panels
// in the process.
const logger::Log& log() {
    return logger::init(QStringLiteral("tab_widget"));
}

// Files are read, digested and shown one piece of this size at a time; files up to this
// size are small enough to show as a hex dump.
constexpr qint64 piece_size = 1048576;

// The engine library keeps one running computation for the whole process. A panel that is
// destroyed while its computation still runs on the pool leaves that computation going, so
// the panel's own busy flag is not enough to keep a new panel's computation off the engine.
bool engine_taken = false;

using check_calc::Kind;

// Braced values are evaluated left to right, so when more than one text is bad, the first of
// polynomial, initial value and final XOR is the one reported. The failure leaves here as an
// exception, which start_calculation turns into a message.
check_calc::CrcParams read_params(const CheckUtilWidget& panel) {
    return {panel.crc_width->currentText().toInt(),
            check_calc::parameter_value(language::tr("crc_poly"), panel.crc_poly->text()),
            check_calc::parameter_value(language::tr("crc_init"), panel.crc_init->text()),
            check_calc::parameter_value(language::tr("crc_xorout"), panel.crc_xorout->text()),
            panel.crc_refin->isChecked(),
            panel.crc_refout->isChecked()};
}

// A fresh computation per calculation and per check; a CRC's engine is loaded and started
// on the GUI thread. A parameter that does not convert or an engine that cannot be loaded:
// the user sees why where the result would be, and there is no computation.
std::shared_ptr<check_calc::Calculation> start_calculation(Kind kind, CheckUtilWidget& panel) {
    try {
        // Other kinds never look at the parameter fields, so whatever those hold cannot make them
        // fail.
        if (kind != Kind::Crc) return std::make_shared<check_calc::Calculation>(kind);
        return std::make_shared<check_calc::Calculation>(kind, read_params(panel),
                                                         crc_library_path(path::current_dir()));
    } catch (const KorvelError& e) {
        // Only KorvelError ends here; any other exception goes on to the calling task. Callers
        // must test for null and stop without writing a result, or they would overwrite this
        // message.
        panel.show_failure(e.message());
        return nullptr;
    }
}

// Runs on every way out of a task body, failures included.
class OnExit {
public:
    explicit OnExit(std::function<void()> fn) : m_fn(std::move(fn)) {}
    // A destructor is noexcept by default, so the function must not throw: that would end the
    // process. Copying is deleted below because a copy would run the function a second time.
    ~OnExit() { m_fn(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    std::function<void()> m_fn;
};

} // namespace

// The row order is also the index order of the model list, and hash_model_handler relies on both
// that and the custom row being last. Each width must be spelt as the width list spells it, since
// it is looked up by text. CRC_16_MODBUS, for example, selects "16", which is index 15, and fills
// in 8005, FFFF and 0000 with both reflections on. Rows that are not CRCs only put blank values
// into a hidden panel.
const QList<CheckUtilWidget::HashModel> CheckUtilWidget::hash_list = {
    {QStringLiteral("CheckSum"), QStringLiteral("1"), {}, {}, {}, false, false},
    {QStringLiteral("MD5"), QStringLiteral("1"), {}, {}, {}, false, false},
    {QStringLiteral("SHA1"), QStringLiteral("1"), {}, {}, {}, false, false},
    {QStringLiteral("CRC_4_ITU"), QStringLiteral("4"), QStringLiteral("03"), QStringLiteral("00"),
     QStringLiteral("00"), true, true},
    {QStringLiteral("CRC_5_EPC"), QStringLiteral("5"), QStringLiteral("09"), QStringLiteral("09"),
     QStringLiteral("00"), false, false},
    {QStringLiteral("CRC_5_ITU"), QStringLiteral("5"), QStringLiteral("15"), QStringLiteral("00"),
     QStringLiteral("00"), true, true},
    {QStringLiteral("CRC_5_USB"), QStringLiteral("5"), QStringLiteral("05"), QStringLiteral("1F"),
     QStringLiteral("1F"), true, true},
    {QStringLiteral("CRC_6_ITU"), QStringLiteral("6"), QStringLiteral("03"), QStringLiteral("00"),
     QStringLiteral("00"), true, true},
    {QStringLiteral("CRC_7_MMC"), QStringLiteral("7"), QStringLiteral("09"), QStringLiteral("00"),
     QStringLiteral("00"), false, false},
    {QStringLiteral("CRC_8"), QStringLiteral("8"), QStringLiteral("07"), QStringLiteral("00"),
     QStringLiteral("00"), false, false},
    {QStringLiteral("CRC_8_ITU"), QStringLiteral("8"), QStringLiteral("07"), QStringLiteral("00"),
     QStringLiteral("55"), false, false},
    {QStringLiteral("CRC_8_ROHC"), QStringLiteral("8"), QStringLiteral("07"), QStringLiteral("FF"),
     QStringLiteral("00"), true, true},
    {QStringLiteral("CRC_8_MAXIM"), QStringLiteral("8"), QStringLiteral("31"), QStringLiteral("00"),
     QStringLiteral("00"), true, true},
    {QStringLiteral("CRC_16_IBM"), QStringLiteral("16"), QStringLiteral("8005"), QStringLiteral("0000"),
     QStringLiteral("0000"), true, true},
    {QStringLiteral("CRC_16_MAXIM"), QStringLiteral("16"), QStringLiteral("8005"), QStringLiteral("0000"),
     QStringLiteral("FFFF"), true, true},
    {QStringLiteral("CRC_16_USB"), QStringLiteral("16"), QStringLiteral("8005"), QStringLiteral("FFFF"),
     QStringLiteral("FFFF"), true, true},
    {QStringLiteral("CRC_16_MODBUS"), QStringLiteral("16"), QStringLiteral("8005"), QStringLiteral("FFFF"),
     QStringLiteral("0000"), true, true},
    {QStringLiteral("CRC_16_CCITT"), QStringLiteral("16"), QStringLiteral("1021"), QStringLiteral("0000"),
     QStringLiteral("0000"), true, true},
    {QStringLiteral("CRC_16_CCITT_FALSE"), QStringLiteral("16"), QStringLiteral("1021"),
     QStringLiteral("FFFF"), QStringLiteral("0000"), false, false},
    {QStringLiteral("CRC_16_X25"), QStringLiteral("16"), QStringLiteral("1021"), QStringLiteral("FFFF"),
     QStringLiteral("FFFF"), true, true},
    {QStringLiteral("CRC_16_XMODEM"), QStringLiteral("16"), QStringLiteral("1021"), QStringLiteral("0000"),
     QStringLiteral("0000"), false, false},
    {QStringLiteral("CRC_16_DNP"), QStringLiteral("16"), QStringLiteral("3D65"), QStringLiteral("0000"),
     QStringLiteral("FFFF"), true, true},
    {QStringLiteral("CRC_32"), QStringLiteral("32"), QStringLiteral("04C11DB7"), QStringLiteral("FFFFFFFF"),
     QStringLiteral("FFFFFFFF"), true, true},
    {QStringLiteral("CRC_32_MPEG_2"), QStringLiteral("32"), QStringLiteral("04C11DB7"),
     QStringLiteral("FFFFFFFF"), QStringLiteral("00000000"), false, false},
    {QString(), QStringLiteral("1"), {}, {}, {}, false, false},
};

// The order matters: set_contents creates the widgets, layouts and tasks, and the three later
// steps use those pointers without testing them. Virtual calls made in a constructor reach this
// class's versions, not those of a derived class.
CheckUtilWidget::CheckUtilWidget(QWidget* context) : Widget(context), context(context) {
    set_contents();
    set_objects_attribute();
    set_layouts();
    set_slots();
}

void CheckUtilWidget::set_contents() {
    select_type = new QButtonGroup(this);
    hex = new QRadioButton(language::tr("Hex"), this);
    ascii = new QRadioButton(language::tr("Ascii"), this);
    select_file_btn = new QPushButton(language::tr("Check File"), this);

    QStringList names;
    for (const HashModel& row : hash_list)
        names << (row.name.isEmpty() ? language::tr("Custom CRC") : row.name);
    hash_model = new ComboBox(names);
    hash_model->setParent(this);

    text = new TextEdit(this);

    crc_cfg_widget = new QWidget(this);
    QStringList widths;
    // Entry w sits at index w - 1. The upper end of 32 bits matches the eight hex digits a
    // parameter may have.
    for (int w = 1; w <= 32; ++w)
        widths << QString::number(w);
    crc_width = new ComboBox(widths);
    crc_width->setParent(crc_cfg_widget);
    crc_poly = new QLineEdit(crc_cfg_widget);
    crc_init = new QLineEdit(crc_cfg_widget);
    crc_xorout = new QLineEdit(crc_cfg_widget);
    crc_refin = new QCheckBox(language::tr("crc_refin"), crc_cfg_widget);
    crc_refout = new QCheckBox(language::tr("crc_refout"), crc_cfg_widget);
    crc_width_label = new QLabel(language::tr("crc_width"), crc_cfg_widget);
    crc_poly_label = new QLabel(language::tr("crc_poly") + QStringLiteral("(Hex)"), crc_cfg_widget);
    crc_init_label = new QLabel(language::tr("crc_init") + QStringLiteral("(Hex)"), crc_cfg_widget);
    crc_xorout_label = new QLabel(language::tr("crc_xorout") + QStringLiteral("(Hex)"), crc_cfg_widget);

    calc_btn = new QPushButton(language::tr("Calc"), this);
    clear_btn = new QPushButton(language::tr("Clear"), this);
    result_label = new QLabel(language::tr("Result"), this);
    result_hex_text = new QLineEdit(this);
    copy_hex_btn = new QPushButton(language::tr("Copy"), this);

    main_layout = new QVBoxLayout();
    top_layout = new HBoxLayout();
    bottom_layout = new QHBoxLayout();
    crc_cfg_layout = new GridLayout();

    // Bodies hold the panel through a guarded pointer: the panel may be destroyed while a
    // body waits on the pool, and a queued task may start after it is gone.
    QPointer<CheckUtilWidget> self(this);

    calc_btn_handler =
        ansyc::async_task<>(this, QStringLiteral("calc_btn_handler"), [self]() -> QCoro::Task<> {
            // Tested when the body starts rather than at the click, because the task may have been
            // queued behind other work. From here to the point where the flags are set there is no
            // wait, so no other body on the GUI thread can slip in between.
            if (!self || self->is_busy()) co_return;
            // Cleared before the input is looked at, so empty input leaves an empty result instead
            // of the previous one.
            self->result_hex_text->clear();
            const QString typed = self->text->toPlainText();
            if (typed.isEmpty()) co_return;

            util::TypedBytes data;
            std::optional<QString> parse_failure;
            try {
                data = util::typed_bytes(typed, !self->ascii->isChecked(), util::encoding_format());
            } catch (const HexParseError& e) {
                parse_failure = e.message();
            }
            if (parse_failure) {
                self->show_failure(*parse_failure);
                co_return;
            }
            // A failure to encode is logged but does not stop the calculation: it goes on with the
            // bytes that typed_bytes returned.
            if (!data.encode_failure.isEmpty()) KLOG_ERROR(log(), data.encode_failure);
            const QByteArray bytes = data.bytes;

            const Kind kind = check_calc::kind_of(self->model_name());
            // These kinds do not use the shared engine, so they are computed at once on the GUI
            // thread, with no flags to set and no wait during which the panel could vanish.
            if (kind != Kind::Crc) {
                check_calc::Calculation calc(kind);
                calc.add(bytes);
                const QString shown = calc.result();
                self->result_hex_text->setText(shown);
                self->result_hex_text->setToolTip(shown);
                co_return;
            }

            self->busy = true;
            engine_taken = true;
            // A panel closed during the step drops this body at its wait; the engine is free then.
            ansyc::on_drop([] { engine_taken = false; });
            // Set up before start_calculation so that its null return also frees both flags.
            // engine_taken is cleared even when the panel is gone, as other panels depend on it.
            OnExit release([self]() {
                if (self) self->busy = false;
                engine_taken = false;
            });
            const std::shared_ptr<check_calc::Calculation> calc = start_calculation(kind, *self);
            if (!calc) co_return;
            // The step holds its own shared pointer and its own bytes, so neither depends on the
            // panel or on this body while the worker uses them.
            auto step = [calc, bytes]() { calc->add(bytes); };
            co_await ansyc::async_func(step);
            // The panel may have been destroyed during the wait; the result then has nowhere to
            // go.
            if (!self) co_return;
            const QString shown = calc->result();
            self->result_hex_text->setText(shown);
            self->result_hex_text->setToolTip(shown);
        });

    check_file = ansyc::async_task<QString, qint64>(
        this, QStringLiteral("check_file"), [self](QString filename, qint64 size) -> QCoro::Task<> {
            if (!self) co_return;
            // Says whether this body is the one that set engine_taken. Without it, a check turned
            // away because the engine is in use would clear the flag of the computation still
            // running. It is declared before finish, which refers to it and so must be destroyed
            // first.
            bool holds_engine = false;
            OnExit finish([self, &holds_engine]() {
                if (holds_engine) engine_taken = false;
                if (!self) return;
                self->set_check_controls_enabled(true);
                self->result_hex_text->setToolTip(self->result_hex_text->text());
                self->busy = false;
            });

            const Kind kind = check_calc::kind_of(self->model_name());
            if (kind == Kind::Crc) {
                // select_file_btn_handler tested this too, but another panel may have taken the
                // engine between that call and the start of this body. Throwing still runs finish,
                // which unlocks the controls and leaves the other computation's flag alone.
                if (engine_taken)
                    throw KorvelError(
                        QStringLiteral("The CRC engine is still busy with another computation"));
                engine_taken = true;
                holds_engine = true;
                ansyc::on_drop([] { engine_taken = false; });
            }
            const std::shared_ptr<check_calc::Calculation> calc = start_calculation(kind, *self);
            if (!calc) co_return;

            // Shared with the read step on the pool, so the file object lasts as long as either
            // side needs it. Each read is awaited before the next starts, so the two threads do
            // not use it at the same time.
            auto file = std::make_shared<QFile>(filename);
            if (!file->open(QIODevice::ReadOnly))
                throw FileError(QStringLiteral("Cannot open %1: %2").arg(filename, file->errorString()));
            auto read = [file]() -> QByteArray {
                QByteArray piece = file->read(piece_size);
                // An empty piece means the end of the file or a failed read, and only error()
                // tells them apart. Taken for the end, a failure would give the result of a
                // truncated file as if it were complete.
                if (piece.isEmpty() && file->error() != QFileDevice::NoError)
                    throw FileError(
                        QStringLiteral("Cannot read %1: %2").arg(file->fileName(), file->errorString()));
                return piece;
            };

            qint64 done = 0;
            for (;;) {
                QByteArray piece = co_await ansyc::async_func(read);
                if (!self) co_return;
                if (piece.isEmpty()) break;
                // The add is finished before the next read on either path, because digests and
                // CRCs depend on the order of the bytes.
                if (calc->runs_on_pool()) {
                    auto step = [calc, piece]() { calc->add(piece); };
                    co_await ansyc::async_func(step);
                    if (!self) co_return;
                } else {
                    calc->add(piece);
                }
                // Progress counts whole pieces, capped at the size taken when the check was
                // started. A file of 2621440 bytes goes 1048576, 2097152, 2621440, shown as 40, 80
                // and 100 percent.
                done = qMin(done + piece_size, size);
                // A file of exactly one piece still gets the dump. An empty file leaves the loop
                // before this point, and the division below is reached only for sizes above one
                // piece, so it never divides by zero.
                if (size <= piece_size) {
                    self->text->setPlainText(util::upper_hex(piece));
                } else {
                    const auto percent = static_cast<qint64>(double(done) / double(size) * 100.0);
                    // One pass over the pattern, so a path holding "%2" stays as it is.
                    self->text->setPlainText(QStringLiteral("filename: %1\n# %2% %3/%4\n")
                                                 .arg(filename, QString::number(percent),
                                                      QString::number(done), QString::number(size)));
                }
            }

            // Reached only when the whole file has been read. For an empty file nothing was added,
            // and this is the result of no bytes.
            self->result_hex_text->setText(calc->result());
        });
}

void CheckUtilWidget::set_objects_attribute() {
    select_type->setExclusive(true);
    select_type->addButton(hex);
    select_type->addButton(ascii);
    // Setting the button from code does not emit clicked, so hex_clicked_handler does not run and
    // the matching placeholder is set by hand below.
    hex->setChecked(true);
    text->setPlaceholderText(language::tr("Hex Tips"));
    result_hex_text->setPlaceholderText(language::tr("Hex"));
    crc_cfg_widget->setFixedWidth(240);
    // The list sends activated only for a user's choice, so the starting state of the parameter
    // panel has to be set here.
    crc_cfg_widget->hide();
}

void CheckUtilWidget::set_layouts() {
    crc_cfg_layout->setContentsMargins(5, 0, 5, 0);
    crc_cfg_layout->setSpacing(0);
    crc_cfg_layout->addWidget(crc_width_label, 0, 0);
    crc_cfg_layout->addWidget(crc_width, 0, 1);
    crc_cfg_layout->addWidget(crc_poly_label, 1, 0);
    crc_cfg_layout->addWidget(crc_poly, 1, 1);
    crc_cfg_layout->addWidget(crc_init_label, 2, 0);
    crc_cfg_layout->addWidget(crc_init, 2, 1);
    crc_cfg_layout->addWidget(crc_xorout_label, 3, 0);
    crc_cfg_layout->addWidget(crc_xorout, 3, 1);
    crc_cfg_layout->addWidget(crc_refin, 4, 0);
    crc_cfg_layout->addWidget(crc_refout, 4, 1);
    crc_cfg_widget->setLayout(crc_cfg_layout);

    top_layout->addWidget(text);
    top_layout->addWidget(crc_cfg_widget);

    bottom_layout->setContentsMargins(0, 0, 0, 0);
    bottom_layout->addSpacing(10);
    bottom_layout->addWidget(hex);
    bottom_layout->addWidget(ascii);
    bottom_layout->addSpacing(5);
    bottom_layout->addWidget(select_file_btn);
    bottom_layout->addStretch(1);
    bottom_layout->addWidget(hash_model);
    bottom_layout->addWidget(calc_btn);
    bottom_layout->addWidget(clear_btn);
    bottom_layout->addWidget(result_label);
    bottom_layout->addWidget(result_hex_text);
    bottom_layout->addWidget(copy_hex_btn);

    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->addLayout(top_layout);
    main_layout->addLayout(bottom_layout);
    // The panel becomes the owner of main_layout and, through it, of the nested row layouts.
    setLayout(main_layout);
}

void CheckUtilWidget::set_slots() {
    // clicked rather than toggled: select_file_btn_handler checks the Hex button from code, and
    // that must not run the handler that empties the text.
    connect(hex, &QRadioButton::clicked, this, &CheckUtilWidget::hex_clicked_handler);
    connect(ascii, &QRadioButton::clicked, this, &CheckUtilWidget::ascii_clicked_handler);
    // The lambda drops the checked flag that clicked carries and calls the handler with its
    // default empty path, which makes it ask for a file.
    connect(select_file_btn, &QPushButton::clicked, this, [this]() { select_file_btn_handler(); });
    connect(calc_btn, &QPushButton::clicked, this, [this]() { calc_btn_handler(); });
    connect(clear_btn, &QPushButton::clicked, this, &CheckUtilWidget::clear_btn_handler);
    connect(copy_hex_btn, &QPushButton::clicked, this, &CheckUtilWidget::copy_hex_btn_handler);
    connect(hash_model, &QComboBox::activated, this, [this](int) { hash_model_handler(); });
    connect(text, &TextEdit::drop_event, this,
            [this](const QString& path) { select_file_btn_handler(path); });
}

// This text, not the list index, is what check_calc::kind_of receives, so the shown names decide
// which computation runs.
QString CheckUtilWidget::model_name() const {
    return hash_model->currentText();
}

bool CheckUtilWidget::is_busy() const {
    // Because engine_taken is shared, a CRC running for another panel, even one already destroyed,
    // also makes this panel refuse an MD5 or a checksum.
    return busy || engine_taken;
}

void CheckUtilWidget::hash_model_handler() {
    const int index = hash_model->currentIndex();
    // The index is -1 when nothing is selected.
    if (index < 0 || index >= hash_list.size()) return;
    const QString shown = model_name();
    const Kind kind = check_calc::kind_of(shown);
    crc_cfg_widget->setHidden(kind != Kind::Crc);

    const bool custom = shown == language::tr("Custom CRC");
    // The custom row has no name of its own, so it is recognised by its translated caption.
    const HashModel& row = custom ? hash_list.last() : hash_list.at(index);
    for (QWidget* control :
         std::initializer_list<QWidget*>{crc_width, crc_poly, crc_init, crc_xorout, crc_refin, crc_refout})
        control->setEnabled(custom);
    // Picking Custom CRC puts back its row: width 1 and blank values. activated is sent even when
    // the same entry is picked again, so that wipes parameters typed before.
    crc_width->setCurrentIndex(crc_width->findText(row.width));
    crc_poly->setText(row.poly);
    crc_init->setText(row.init);
    crc_xorout->setText(row.xorout);
    crc_refin->setChecked(row.refin);
    crc_refout->setChecked(row.refout);
}

void CheckUtilWidget::select_file_btn_handler(const QString& file) {
    if (is_busy()) return;
    QString name = file;
    if (name.isEmpty()) {
        // The file dialog runs a nested event loop in which this panel can be destroyed, so
        // members may be used afterwards only once the guard has been tested.
        QPointer<CheckUtilWidget> self(this);
        name = dialogs::open_file_name(this, language::tr("Open File"), QString(), QStringLiteral("*(*.*)"));
        // The dialog's own loop may have let a queued calculation start meanwhile.
        if (!self || name.isEmpty() || is_busy()) return;
    }
    text->clear();
    hex->setChecked(true);

    const QFileInfo info(name);
    if (!info.exists()) return;
    // An empty file is checked like any other: its result is that of no bytes, and the
    // previous file's result must not stay on screen as if it were this one's.
    const qint64 size = info.size();

    // Locked and marked before the task is started, since its body may begin later and a second
    // request must be refused until then. From here the task's finish step is what undoes both, so
    // no return may be added between these lines and the call.
    set_check_controls_enabled(false);
    result_hex_text->clear();
    busy = true;
    check_file(name, size);
}

void CheckUtilWidget::show_failure(const QString& why) {
    KLOG_ERROR(log(), why);
    result_hex_text->setText(why);
    result_hex_text->setToolTip(why);
}

void CheckUtilWidget::hex_clicked_handler() {
    // Text typed in the other notation would be read wrongly, so it is dropped. A click on the
    // button that is already chosen empties it as well.
    text->clear();
    text->setPlaceholderText(language::tr("Hex Tips"));
}

void CheckUtilWidget::ascii_clicked_handler() {
    text->clear();
    text->setPlaceholderText(language::tr("Ascii Tips"));
}

void CheckUtilWidget::clear_btn_handler() {
    text->clear();
    result_hex_text->clear();
}

void CheckUtilWidget::copy_hex_btn_handler() {
    // Copies whatever the field holds, which after a failure is the message.
    QGuiApplication::clipboard()->setText(result_hex_text->text());
}

void CheckUtilWidget::set_check_controls_enabled(bool on) {
    // The CRC parameter fields are not locked. The running check is unaffected by later edits,
    // because read_params took their values before the first piece was read.
    for (QWidget* control :
         std::initializer_list<QWidget*>{select_file_btn, hex, ascii, calc_btn, clear_btn, hash_model})
        control->setEnabled(on);
}

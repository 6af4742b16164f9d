#include "check_util_widget.h"

#include "crc_engine.h"
#include "errors.h"
#include "language.h"
#include "logger.h"
#include "path.h"
#include "util.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace {

const logger::Log& log() { return logger::init(QStringLiteral("tab_widget")); }

// Files are read, digested and shown one piece of this size at a time; files up to this
// size are small enough to show as a hex dump.
constexpr qint64 piece_size = 1048576;

// The engine library keeps one running computation for the whole process. A panel that is
// destroyed while its computation still runs on the pool leaves that computation going, so
// the panel's own busy flag is not enough to keep a new panel's computation off the engine.
bool engine_taken = false;

enum class Kind { CheckSum, Md5, Sha1, Crc };

Kind kind_of(const QString& shown) {
    if (shown == QLatin1String("CheckSum")) return Kind::CheckSum;
    if (shown == QLatin1String("MD5")) return Kind::Md5;
    if (shown == QLatin1String("SHA1")) return Kind::Sha1;
    return Kind::Crc;
}

QCryptographicHash::Algorithm algorithm_of(Kind kind) {
    return kind == Kind::Sha1 ? QCryptographicHash::Sha1 : QCryptographicHash::Md5;
}

QString sum_text(quint64 sum) { return QString::number(sum, 16).toUpper(); }
QString crc_text(quint32 crc) { return QString::number(crc, 16).toUpper(); }
QString digest_text(const QByteArray& digest) { return QString::fromLatin1(digest.toHex()); }

quint64 byte_sum(const QByteArray& bytes) {
    quint64 sum = 0;
    for (char c : bytes) sum += static_cast<uchar>(c);
    return sum;
}

// A parameter is a number, not a byte string: any count of digits up to 8 is taken, so
// 4C11DB7 is 04C11DB7. The engine takes 32-bit values: a longer text would lose its top
// digits without a word, so it is refused like any other text that does not convert. The
// failure names the field, since three of them may hold the culprit.
quint32 parameter_value(const QString& field, const QString& digits) {
    try {
        if (digits.size() > 8)
            throw HexParseError(
                QStringLiteral("hex number too large for a 32-bit CRC parameter: %1 digits").arg(digits.size()));
        // A digit appended rather than prepended keeps the positions a failure names.
        const bool odd = digits.size() % 2;
        return static_cast<quint32>(odd ? util::hexstr_to_int(digits + QLatin1Char('0')) >> 4
                                        : util::hexstr_to_int(digits));
    } catch (const HexParseError& e) {
        throw HexParseError(field + QStringLiteral(": ") + e.message());
    }
}

struct CrcParams {
    int width;
    quint32 poly;
    quint32 init;
    quint32 xorout;
    bool refin;
    bool refout;
};

CrcParams read_params(const CheckUtilWidget& panel) {
    return {panel.crc_width->currentText().toInt(),
            parameter_value(language::tr("crc_poly"), panel.crc_poly->text()),
            parameter_value(language::tr("crc_init"), panel.crc_init->text()),
            parameter_value(language::tr("crc_xorout"), panel.crc_xorout->text()),
            panel.crc_refin->isChecked(),
            panel.crc_refout->isChecked()};
}

// A fresh engine per computation, set up on the GUI thread.
std::shared_ptr<CrcEngine> start_engine(const CrcParams& p) {
    auto engine = std::make_shared<CrcEngine>(crc_library_path(path::current_dir()));
    engine->init(p.width, p.poly, p.init, p.xorout, p.refin, p.refout);
    return engine;
}

// Runs on every way out of a task body, failures included.
class OnExit {
public:
    explicit OnExit(std::function<void()> fn) : m_fn(std::move(fn)) {}
    ~OnExit() { m_fn(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    std::function<void()> m_fn;
};

} // namespace

const QList<CheckUtilWidget::HashModel> CheckUtilWidget::hash_list = {
    {QStringLiteral("CheckSum"), QStringLiteral("1"), {}, {}, {}, false, false},
    {QStringLiteral("MD5"), QStringLiteral("1"), {}, {}, {}, false, false},
    {QStringLiteral("SHA1"), QStringLiteral("1"), {}, {}, {}, false, false},
    {QStringLiteral("CRC_4_ITU"), QStringLiteral("4"), QStringLiteral("03"), QStringLiteral("00"), QStringLiteral("00"), true, true},
    {QStringLiteral("CRC_5_EPC"), QStringLiteral("5"), QStringLiteral("09"), QStringLiteral("09"), QStringLiteral("00"), false, false},
    {QStringLiteral("CRC_5_ITU"), QStringLiteral("5"), QStringLiteral("15"), QStringLiteral("00"), QStringLiteral("00"), true, true},
    {QStringLiteral("CRC_5_USB"), QStringLiteral("5"), QStringLiteral("05"), QStringLiteral("1F"), QStringLiteral("1F"), true, true},
    {QStringLiteral("CRC_6_ITU"), QStringLiteral("6"), QStringLiteral("03"), QStringLiteral("00"), QStringLiteral("00"), true, true},
    {QStringLiteral("CRC_7_MMC"), QStringLiteral("7"), QStringLiteral("09"), QStringLiteral("00"), QStringLiteral("00"), false, false},
    {QStringLiteral("CRC_8"), QStringLiteral("8"), QStringLiteral("07"), QStringLiteral("00"), QStringLiteral("00"), false, false},
    {QStringLiteral("CRC_8_ITU"), QStringLiteral("8"), QStringLiteral("07"), QStringLiteral("00"), QStringLiteral("55"), false, false},
    {QStringLiteral("CRC_8_ROHC"), QStringLiteral("8"), QStringLiteral("07"), QStringLiteral("FF"), QStringLiteral("00"), true, true},
    {QStringLiteral("CRC_8_MAXIM"), QStringLiteral("8"), QStringLiteral("31"), QStringLiteral("00"), QStringLiteral("00"), true, true},
    {QStringLiteral("CRC_16_IBM"), QStringLiteral("16"), QStringLiteral("8005"), QStringLiteral("0000"), QStringLiteral("0000"), true, true},
    {QStringLiteral("CRC_16_MAXIM"), QStringLiteral("16"), QStringLiteral("8005"), QStringLiteral("0000"), QStringLiteral("FFFF"), true, true},
    {QStringLiteral("CRC_16_USB"), QStringLiteral("16"), QStringLiteral("8005"), QStringLiteral("FFFF"), QStringLiteral("FFFF"), true, true},
    {QStringLiteral("CRC_16_MODBUS"), QStringLiteral("16"), QStringLiteral("8005"), QStringLiteral("FFFF"), QStringLiteral("0000"), true, true},
    {QStringLiteral("CRC_16_CCITT"), QStringLiteral("16"), QStringLiteral("1021"), QStringLiteral("0000"), QStringLiteral("0000"), true, true},
    {QStringLiteral("CRC_16_CCITT_FALSE"), QStringLiteral("16"), QStringLiteral("1021"), QStringLiteral("FFFF"), QStringLiteral("0000"), false, false},
    {QStringLiteral("CRC_16_X25"), QStringLiteral("16"), QStringLiteral("1021"), QStringLiteral("FFFF"), QStringLiteral("FFFF"), true, true},
    {QStringLiteral("CRC_16_XMODEM"), QStringLiteral("16"), QStringLiteral("1021"), QStringLiteral("0000"), QStringLiteral("0000"), false, false},
    {QStringLiteral("CRC_16_DNP"), QStringLiteral("16"), QStringLiteral("3D65"), QStringLiteral("0000"), QStringLiteral("FFFF"), true, true},
    {QStringLiteral("CRC_32"), QStringLiteral("32"), QStringLiteral("04C11DB7"), QStringLiteral("FFFFFFFF"), QStringLiteral("FFFFFFFF"), true, true},
    {QStringLiteral("CRC_32_MPEG_2"), QStringLiteral("32"), QStringLiteral("04C11DB7"), QStringLiteral("FFFFFFFF"), QStringLiteral("00000000"), false, false},
    {QString(), QStringLiteral("1"), {}, {}, {}, false, false},
};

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
    for (int w = 1; w <= 32; ++w) widths << QString::number(w);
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

    calc_btn_handler = ansyc::async_task<>(QStringLiteral("calc_btn_handler"), [self]() -> QCoro::Task<> {
        if (!self || self->is_busy()) co_return;
        self->result_hex_text->clear();
        const QString typed = self->text->toPlainText();
        if (typed.isEmpty()) co_return;

        QByteArray bytes;
        std::optional<QString> parse_failure;
        if (self->ascii->isChecked()) {
            try {
                bytes = util::encode(typed, util::encoding_format());
            } catch (const EncodeError& e) {
                KLOG_ERROR(log(), e.message());
                bytes = util::encode(typed, QStringLiteral("utf-8"));
            }
        } else {
            try {
                bytes = util::hexstr_to_bytes(typed);
            } catch (const HexParseError& e) {
                parse_failure = e.message();
            }
        }
        if (parse_failure) {
            self->show_failure(*parse_failure);
            co_return;
        }

        const Kind kind = kind_of(self->model_name());
        if (kind != Kind::Crc) {
            const QString shown = kind == Kind::CheckSum
                                      ? sum_text(byte_sum(bytes))
                                      : digest_text(QCryptographicHash::hash(bytes, algorithm_of(kind)));
            self->result_hex_text->setText(shown);
            self->result_hex_text->setToolTip(shown);
            co_return;
        }

        self->busy = true;
        engine_taken = true;
        OnExit release([self]() {
            if (self) self->busy = false;
            engine_taken = false;
        });
        std::shared_ptr<CrcEngine> engine;
        try {
            engine = start_engine(read_params(*self));
        } catch (const KorvelError& e) {
            // A parameter that does not convert or an engine that cannot be loaded: the user
            // sees why where the result would be.
            self->show_failure(e.message());
            co_return;
        }
        auto step = [engine, bytes]() { engine->calc(bytes); };
        co_await ansyc::async_func(step);
        if (!self) co_return;
        const QString shown = crc_text(engine->result());
        self->result_hex_text->setText(shown);
        self->result_hex_text->setToolTip(shown);
    });

    check_file = ansyc::async_task<QString, qint64>(
        QStringLiteral("check_file"), [self](QString filename, qint64 size) -> QCoro::Task<> {
            if (!self) co_return;
            bool holds_engine = false;
            OnExit finish([self, &holds_engine]() {
                if (holds_engine) engine_taken = false;
                if (!self) return;
                self->set_check_controls_enabled(true);
                self->result_hex_text->setToolTip(self->result_hex_text->text());
                self->busy = false;
            });

            const Kind kind = kind_of(self->model_name());
            std::shared_ptr<CrcEngine> engine;
            if (kind == Kind::Crc) {
                if (engine_taken)
                    throw KorvelError(QStringLiteral("The CRC engine is still busy with another computation"));
                engine_taken = true;
                holds_engine = true;
                try {
                    engine = start_engine(read_params(*self));
                } catch (const KorvelError& e) {
                    self->show_failure(e.message());
                    co_return;
                }
            }

            auto file = std::make_shared<QFile>(filename);
            if (!file->open(QIODevice::ReadOnly))
                throw FileError(QStringLiteral("Cannot open %1: %2").arg(filename, file->errorString()));
            auto read = [file]() -> QByteArray {
                QByteArray piece = file->read(piece_size);
                if (piece.isEmpty() && file->error() != QFileDevice::NoError)
                    throw FileError(QStringLiteral("Cannot read %1: %2").arg(file->fileName(), file->errorString()));
                return piece;
            };

            QCryptographicHash digest(algorithm_of(kind));
            quint64 sum = 0;
            qint64 done = 0;
            for (;;) {
                QByteArray piece = co_await ansyc::async_func(read);
                if (!self) co_return;
                if (piece.isEmpty()) break;
                if (kind == Kind::Md5 || kind == Kind::Sha1) {
                    digest.addData(piece);
                } else if (kind == Kind::Crc) {
                    auto step = [engine, piece]() { engine->calc(piece); };
                    co_await ansyc::async_func(step);
                    if (!self) co_return;
                }
                sum += byte_sum(piece);
                done = qMin(done + piece_size, size);
                if (size <= piece_size) {
                    self->text->setPlainText(util::upper_hex(piece));
                } else {
                    const auto percent = static_cast<qint64>(double(done) / double(size) * 100.0);
                    // One pass over the pattern, so a path holding "%2" stays as it is.
                    self->text->setPlainText(QStringLiteral("filename: %1\n# %2% %3/%4\n")
                                                 .arg(filename, QString::number(percent), QString::number(done),
                                                      QString::number(size)));
                }
            }

            QString shown;
            switch (kind) {
            case Kind::CheckSum: shown = sum_text(sum); break;
            case Kind::Md5:
            case Kind::Sha1: shown = digest_text(digest.result()); break;
            case Kind::Crc: shown = crc_text(engine->result()); break;
            }
            self->result_hex_text->setText(shown);
        });
}

void CheckUtilWidget::set_objects_attribute() {
    select_type->setExclusive(true);
    select_type->addButton(hex);
    select_type->addButton(ascii);
    hex->setChecked(true);
    text->setPlaceholderText(language::tr("Hex Tips"));
    result_hex_text->setPlaceholderText(language::tr("Hex"));
    crc_cfg_widget->setFixedWidth(240);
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
    setLayout(main_layout);
}

void CheckUtilWidget::set_slots() {
    connect(hex, &QRadioButton::clicked, this, &CheckUtilWidget::hex_clicked_handler);
    connect(ascii, &QRadioButton::clicked, this, &CheckUtilWidget::ascii_clicked_handler);
    connect(select_file_btn, &QPushButton::clicked, this, [this]() { select_file_btn_handler(); });
    connect(calc_btn, &QPushButton::clicked, this, [this]() { calc_btn_handler(); });
    connect(clear_btn, &QPushButton::clicked, this, &CheckUtilWidget::clear_btn_handler);
    connect(copy_hex_btn, &QPushButton::clicked, this, &CheckUtilWidget::copy_hex_btn_handler);
    connect(hash_model, &QComboBox::activated, this, [this](int) { hash_model_handler(); });
    connect(text, &TextEdit::drop_event, this, [this](const QString& path) { select_file_btn_handler(path); });
}

QString CheckUtilWidget::model_name() const { return hash_model->currentText(); }

bool CheckUtilWidget::is_busy() const { return busy || engine_taken; }

void CheckUtilWidget::hash_model_handler() {
    const int index = hash_model->currentIndex();
    if (index < 0 || index >= hash_list.size()) return;
    const QString shown = model_name();
    const Kind kind = kind_of(shown);
    crc_cfg_widget->setHidden(kind != Kind::Crc);

    const bool custom = shown == language::tr("Custom CRC");
    const HashModel& row = custom ? hash_list.last() : hash_list.at(index);
    for (QWidget* control : std::initializer_list<QWidget*>{crc_width, crc_poly, crc_init, crc_xorout, crc_refin,
                                                            crc_refout})
        control->setEnabled(custom);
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

void CheckUtilWidget::copy_hex_btn_handler() { QGuiApplication::clipboard()->setText(result_hex_text->text()); }

void CheckUtilWidget::set_check_controls_enabled(bool on) {
    for (QWidget* control : std::initializer_list<QWidget*>{select_file_btn, hex, ascii, calc_btn, clear_btn, hash_model})
        control->setEnabled(on);
}

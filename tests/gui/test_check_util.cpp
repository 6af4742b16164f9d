// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The check utility panel driven as the user drives it: typed hex and text, the model list,
// files chosen or dropped, and the ways a calculation or a check fails or is refused.
#include "ansyc.h"
#include "base.h"
#include "check_calc.h"
#include "check_util_widget.h"
#include "config.h"
#include "crc_engine.h"
#include "crc_reference.h"
#include "errors.h"
#include "failure_of.h"
#include "language.h"
#include "log_capture.h"
#include "path.h"
#include "program_fixture.h"
#include "util.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QRandomGenerator>
#include <QSpacerItem>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Upper limit in milliseconds for a wait. The waits end as soon as their condition holds, so a
// high value costs time only when a test fails.
constexpr int long_wait = 30000;
// The number of bytes after which a file check reports progress. A file of exactly this size is
// still shown as a hex dump, and one byte more switches the panel to progress text.
constexpr qint64 piece = 1048576;

// The values stand in the order width, poly, init, xorout, refin, refout, the same order
// custom_crc fills from its columns.
const check_calc::CrcParams crc_32{32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, true, true};

// Gives no leading zeros, as the result field does: a CRC of 0x0376E6E7 reads 376E6E7, and zero
// reads 0.
QString upper_hex(quint64 v) {
    return QString::number(v, 16).toUpper();
}

// The cast matters where char is signed: without it the byte FF would count as -1. FF FF has to
// give 510, that is 1FE. The sum has 64 bits, so the test files cannot overflow it.
quint64 byte_sum(const QByteArray& bytes) {
    quint64 s = 0;
    for (char c : bytes)
        s += static_cast<uchar>(c);
    return s;
}

// What each model shows for the given bytes, computed without the panel.
QString expected_result(const QString& model, const QByteArray& bytes) {
    // Sums and CRCs are shown in upper case and the two hashes in lower case. A model this
    // function does not know gives an empty string.
    if (model == QLatin1String("CheckSum")) return upper_hex(byte_sum(bytes));
    if (model == QLatin1String("MD5"))
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    if (model == QLatin1String("SHA1"))
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    if (model == QLatin1String("CRC_32")) return upper_hex(reference_crc(crc_32, bytes));
    return {};
}

// The fixed seed makes the bytes the same on each run, so a failure can be repeated.
QByteArray random_bytes(qint64 n, quint32 seed) {
    QRandomGenerator gen(seed);
    // The buffer may start uninitialised because the loop writes each of its n bytes.
    QByteArray out(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        out[i] = char(gen.bounded(256));
    return out;
}

// For a file F of 1048577 bytes after one piece this gives "filename: F", then "# 99%
// 1048576/1048577", each with a line break. The tests compare whole texts, so spaces and the
// closing line break count too.
QString progress_text(const QString& file, int percent, qint64 done, qint64 size) {
    return QStringLiteral("filename: ") + file + QStringLiteral("\n# ") + QString::number(percent) +
           QStringLiteral("% ") + QString::number(done) + QLatin1Char('/') + QString::number(size) +
           QLatin1Char('\n');
}

// The environment variable wins over the directory compiled in. An unset variable and an empty one
// are treated alike.
QString program_dir() {
    const QString dir = qEnvironmentVariable("KORVEL_PROGRAM_DIR");
    return dir.isEmpty() ? QStringLiteral(KORVEL_BUILT_PROGRAM_DIR) : dir;
}

} // namespace

// The temporary directory and the program directory in it last for the whole run, while init and
// cleanup give each test a fresh panel and log. Typed input goes through calc, which waits for the
// returned task. Files go through check, which has no task to wait for and watches the panel's
// controls instead.
class TestCheckUtil : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Holds the copied engine and is the current directory of a test unless the test changes it.
    // init sets it again, so such a change does not reach the next test.
    QString program;
    // Made anew for each test, so the error counts in a test start from zero.
    std::unique_ptr<LogCapture> log;
    // Turns null by itself when the panel is deleted. One test waits for just that, and cleanup
    // depends on it to skip a panel that is already gone.
    QPointer<CheckUtilWidget> w;

    // Waits by running the event loop, so work that is queued to the loop can go on meanwhile.
    // False means the time ran out.
    static bool finish(const ansyc::Task& t) {
        return QTest::qWaitFor([&] { return t->done(); }, long_wait);
    }

    // A choice in the model list, made as the user makes it.
    void choose(const QString& name) {
        // Setting the index alone is not enough: Qt emits activated only for a choice by the user,
        // so it is emitted here by hand. It is also what makes choosing the same entry twice
        // count, since the index does not change then.
        const int i = w->hash_model->findText(name);
        QVERIFY2(i >= 0, qPrintable(name));
        w->hash_model->setCurrentIndex(i);
        Q_EMIT w->hash_model->activated(i);
    }
    // The button comes first because a click on it empties the text field. The other order would
    // wipe the text just set.
    void type_hex(const QString& text) {
        w->hex->click();
        w->text->setPlainText(text);
    }
    void type_ascii(const QString& text) {
        w->ascii->click();
        w->text->setPlainText(text);
    }
    // Runs one Calc to its end and gives what the result field shows.
    QString calc() {
        // The result may be read only once the task has ended. On a timeout the returned text
        // matches no expected value, so the comparison in the calling test fails.
        const ansyc::Task t = w->calc_btn_handler();
        if (!finish(t)) return QStringLiteral("<calc did not end>");
        return w->result_hex_text->text();
    }
    // Gives the full path, or an empty string if the file could not be written. The QFile is
    // closed when the function returns, so its data is flushed before the caller uses the path.
    QString write_file(const QString& name, const QByteArray& bytes) {
        const QString file = dir.filePath(name);
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
        return file;
    }
    // Whether the controls a check locks are all usable.
    bool controls_enabled() const {
        return w->select_file_btn->isEnabled() && w->hex->isEnabled() && w->ascii->isEnabled() &&
               w->calc_btn->isEnabled() && w->clear_btn->isEnabled() && w->hash_model->isEnabled();
    }
    // Not the opposite of controls_enabled: with some controls locked and others not, both
    // functions give false. A test can thus tell a complete lock from a partial one.
    bool controls_disabled() const {
        return !w->select_file_btn->isEnabled() && !w->hex->isEnabled() && !w->ascii->isEnabled() &&
               !w->calc_btn->isEnabled() && !w->clear_btn->isEnabled() && !w->hash_model->isEnabled();
    }
    // Checks a file to the end: the controls come back once the check is over.
    bool check(const QString& file) {
        // The handler locks the controls before it returns, so the wait below cannot succeed
        // before the check has begun. A path that names no file is the exception: nothing gets
        // locked, and the wait ends at once.
        w->select_file_btn_handler(file);
        return QTest::qWaitFor([&] { return !w->busy && controls_enabled(); }, long_wait);
    }

private Q_SLOTS:
    // Copies the engine into a directory of the test's own, so that the current directory can
    // later be pointed at a place with a broken engine or none.
    void initTestCase() {
        QVERIFY(dir.isValid());
        program = dir.filePath(QStringLiteral("program"));
        // QFile::copy creates no directories, so crc/ has to exist before the copy.
        QVERIFY(QDir().mkpath(program + QStringLiteral("/crc")));
        const QString engine = crc_library_path(program_dir());
        QVERIFY2(QFile::exists(engine), qPrintable(engine));
        QVERIFY(QFile::copy(engine, crc_library_path(program)));
        fixture::start_program(program);
    }

    // Settings and current directory are put back before the panel is built, because some tests
    // change the encoding or the directory. The log starts before the panel too, so messages from
    // its construction are captured.
    void init() {
        config::cfg() = config::config_default();
        path::set_current_dir(program);
        log = std::make_unique<LogCapture>();
        w = new CheckUtilWidget(nullptr);
    }

    void cleanup() {
        // A computation still running has to end before the panel is deleted. The pointer is null
        // if the test has destroyed the panel already, and the delete below then does nothing.
        if (w) QVERIFY(QTest::qWaitFor([&] { return !w->is_busy(); }, long_wait));
        delete w;
        log.reset();
        // Tasks queued by the last steps end against no panel before the next test.
        fixture::finish_tasks();
    }

    void starts_idle_with_checksum_and_hex() {
        // 24 named models and one last entry with an empty name, which the list shows as Custom
        // CRC. The loop therefore stops at 24.
        QCOMPARE(CheckUtilWidget::hash_list.size(), 25);
        QCOMPARE(w->hash_model->count(), 25);
        for (int i = 0; i < 24; ++i)
            QCOMPARE(w->hash_model->itemText(i), CheckUtilWidget::hash_list[i].name);
        QVERIFY(CheckUtilWidget::hash_list.last().name.isEmpty());
        QCOMPARE(w->hash_model->itemText(24), QStringLiteral("Custom CRC"));
        QCOMPARE(w->model_name(), QStringLiteral("CheckSum"));

        QCOMPARE(w->crc_width->count(), 32);
        // The entry at index i is the width i + 1, so index 31 stands for 32 bits.
        QCOMPARE(w->crc_width->itemText(0), QStringLiteral("1"));
        QCOMPARE(w->crc_width->itemText(31), QStringLiteral("32"));
        QCOMPARE(w->crc_width->currentText(), QStringLiteral("1"));
        // Hidden until a CRC is chosen, but not locked.
        QVERIFY(w->crc_cfg_widget->isHidden());
        // Equal minimum and maximum make the width fixed.
        QCOMPARE(w->crc_cfg_widget->minimumWidth(), 240);
        QCOMPARE(w->crc_cfg_widget->maximumWidth(), 240);
        QVERIFY(w->crc_poly->isEnabled() && w->crc_width->isEnabled() && w->crc_refin->isEnabled());

        QVERIFY(w->hex->isChecked());
        QVERIFY(!w->ascii->isChecked());
        QVERIFY(w->select_type->exclusive());
        QCOMPARE(w->select_type->buttons().size(), 2);
        QCOMPARE(w->text->placeholderText(), language::tr("Hex Tips"));
        QCOMPARE(w->result_hex_text->placeholderText(), QStringLiteral("Hex"));
        QVERIFY(w->result_hex_text->text().isEmpty());
        QVERIFY(!w->result_hex_text->isReadOnly());
        QCOMPARE(w->crc_refin->text(), QStringLiteral("REFIN"));
        QCOMPARE(w->crc_poly_label->text(), QStringLiteral("POLY(Hex)"));
        QCOMPARE(w->result_label->text(), QStringLiteral("Result:"));

        // The lower row, left to right, with its two fixed gaps and the stretch before the model list.
        QList<QWidget*> widgets;
        QList<int> gaps;
        // Widgets and gaps are collected apart, so the order within each kind is checked, but not
        // between which widgets a gap lies.
        for (int i = 0; i < w->bottom_layout->count(); ++i) {
            QLayoutItem* item = w->bottom_layout->itemAt(i);
            if (item->widget())
                widgets << item->widget();
            else if (item->spacerItem())
                gaps << item->spacerItem()->sizeHint().width();
        }
        QCOMPARE(widgets,
                 (QList<QWidget*>{w->hex, w->ascii, w->select_file_btn, w->hash_model, w->calc_btn,
                                  w->clear_btn, w->result_label, w->result_hex_text, w->copy_hex_btn}));
        // Only the first two gaps have a set width to compare. For the third, the stretch, its
        // presence is enough.
        QCOMPARE(gaps.size(), 3);
        QCOMPARE(gaps[0], 10);
        QCOMPARE(gaps[1], 5);
        QCOMPARE(w->top_layout->itemAt(0)->widget(), static_cast<QWidget*>(w->text));
        QCOMPARE(w->top_layout->itemAt(1)->widget(), w->crc_cfg_widget);
    }

    void the_nine_digits_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("expected");
        // The results for the bytes 31 to 39. CheckSum adds them up: nine times the mean 35 hex is
        // 477, or 1DD. CRC values appear without leading zeros, so a 32-bit one may have seven
        // digits, as CRC_32_MPEG_2 does.
        const char* rows[][2] = {
            {"CheckSum", "1DD"},
            {"MD5", "25f9e794323b453885f5181f1b624d0b"},
            {"SHA1", "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
            {"CRC_4_ITU", "7"},
            {"CRC_5_EPC", "0"},
            {"CRC_5_ITU", "7"},
            {"CRC_5_USB", "19"},
            {"CRC_6_ITU", "6"},
            {"CRC_7_MMC", "75"},
            {"CRC_8", "F4"},
            {"CRC_8_ITU", "A1"},
            {"CRC_8_ROHC", "D0"},
            {"CRC_8_MAXIM", "A1"},
            {"CRC_16_IBM", "BB3D"},
            {"CRC_16_MAXIM", "44C2"},
            {"CRC_16_USB", "B4C8"},
            {"CRC_16_MODBUS", "4B37"},
            {"CRC_16_CCITT", "2189"},
            {"CRC_16_CCITT_FALSE", "29B1"},
            {"CRC_16_X25", "906E"},
            {"CRC_16_XMODEM", "31C3"},
            {"CRC_16_DNP", "EA82"},
            {"CRC_32", "CBF43926"},
            {"CRC_32_MPEG_2", "376E6E7"},
        };
        // The model also names the row, so a failure report says which algorithm is wrong.
        for (const auto& row : rows)
            QTest::newRow(row[0]) << QString::fromLatin1(row[0]) << QString::fromLatin1(row[1]);
    }
    // Takes the whole way of the user: text mode, text, model, Calc. The field and its tooltip
    // must agree.
    void the_nine_digits() {
        QFETCH(QString, model);
        QFETCH(QString, expected);
        type_ascii(QStringLiteral("123456789"));
        choose(model);
        QCOMPARE(calc(), expected);
        QCOMPARE(w->result_hex_text->toolTip(), expected);
        // The typed text stays for the next calculation.
        QCOMPARE(w->text->toPlainText(), QStringLiteral("123456789"));
        QCOMPARE(log->errors(QStringLiteral("ansyc")), QStringList());
    }

    void typed_input_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("as_hex");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        // 31, 32, 33 and 34 hex add up to 202, that is CA. The next row types the same bytes as
        // characters and must give the same sum.
        QTest::newRow("hex digits") << "CheckSum" << true << "31 32 33 34"
                                    << "CA";
        QTest::newRow("ascii digits") << "CheckSum" << false << "1234"
                                      << "CA";
        // The sum is not cut to a byte: 255 + 255 = 510 shows as 1FE.
        QTest::newRow("sum beyond a byte") << "CheckSum" << true << "FF FF"
                                           << "1FE";
        // 300 times 255 is 76500, or 12AD4, so the sum is not cut to 16 bits either.
        QTest::newRow("sum beyond 16 bits")
            << "CheckSum" << true << QString(QStringLiteral("FF ")).repeated(300) << "12AD4";
        // Digit pairs need no spaces between them and may be lower case: 255 + 254 + 1 = 510.
        QTest::newRow("no spaces, lowercase") << "CheckSum" << true << "fffe01"
                                              << "1FE";
        // Spaces are text but hold no bytes, so the result is that of an empty input. A text field
        // that is really empty gives an empty result instead.
        QTest::newRow("spaces only, checksum") << "CheckSum" << true << "   "
                                               << "0";
        // With no bytes the register keeps its start value FFFFFFFF, and the final XOR with
        // FFFFFFFF leaves 0.
        QTest::newRow("spaces only, CRC_32") << "CRC_32" << true << "   "
                                             << "0";
        QTest::newRow("spaces only, MD5") << "MD5" << true << " "
                                          << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("CRC_32 of hex digits") << "CRC_32" << true << "31 32 33 34 35 36 37 38 39"
                                              << "CBF43926";
        // A result of zero must still be shown as a digit and not be taken for a missing result.
        QTest::newRow("a zero CRC shows 0") << "CRC_16_XMODEM" << true << "00 00"
                                            << "0";
    }
    void typed_input() {
        QFETCH(QString, model);
        QFETCH(bool, as_hex);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        if (as_hex)
            type_hex(typed);
        else
            type_ascii(typed);
        choose(model);
        QCOMPARE(calc(), expected);
        QCOMPARE(w->result_hex_text->toolTip(), expected);
        QCOMPARE(log->errors(QStringLiteral("check_util_widget")), QStringList());
    }

    void hex_that_does_not_parse_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("typed");
        QTest::newRow("odd digits") << "CheckSum"
                                    << "31 32 3";
        QTest::newRow("line break, then odd digits") << "CheckSum"
                                                     << "31\n3";
        QTest::newRow("not a digit") << "MD5"
                                     << "3G";
        QTest::newRow("odd digits, CRC") << "CRC_32"
                                         << "313";
    }
    void hex_that_does_not_parse() {
        QFETCH(QString, model);
        QFETCH(QString, typed);
        // The expected message is taken from the conversion itself, so the test follows a change
        // of wording. An empty string would mean that the text had parsed after all.
        const QString why = failure_of([&] { util::hexstr_to_bytes(typed); });
        QVERIFY(!why.isEmpty());
        // A good result is put in place first, so the checks below prove that the error replaces
        // both the old result and its tooltip.
        type_hex(QStringLiteral("31"));
        QCOMPARE(calc(), QStringLiteral("31"));

        choose(model);
        w->text->setPlainText(typed);
        QCOMPARE(calc(), why);
        QCOMPARE(w->result_hex_text->toolTip(), why);
        const QStringList errors = log->errors(QStringLiteral("check_util_widget"));
        // One entry under the panel's name and none under ansyc: the panel deals with the failure
        // itself and does not let it escape into the task.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].endsWith(QStringLiteral("] ") + why), qPrintable(errors[0]));
        QCOMPARE(log->errors(QStringLiteral("ansyc")), QStringList());
        QVERIFY(!w->is_busy());
    }

    // Empty input ends early: the result field is emptied, but the tooltip still holds the value
    // of the last calculation.
    void empty_text_keeps_the_tooltip() {
        type_hex(QStringLiteral("31 32 33 34"));
        QCOMPARE(calc(), QStringLiteral("CA"));
        w->text->clear();
        QCOMPARE(calc(), QString());
        QCOMPARE(w->result_hex_text->toolTip(), QStringLiteral("CA"));
    }

    void text_the_encoding_cannot_hold_is_taken_as_utf8_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<bool>("falls_back");
        QTest::newRow("ascii") << "ascii" << true;
        QTest::newRow("utf-8") << "utf-8" << false;
    }
    void text_the_encoding_cannot_hold_is_taken_as_utf8() {
        QFETCH(QString, encoding);
        QFETCH(bool, falls_back);
        // Needs no undoing at the end, since init puts the default settings back.
        config::set(config::key::encoding_format, encoding);
        const QString typed = QStringLiteral("\u00e9\u4e2d1");
        // The six bytes are C3 A9 E4 B8 AD 31. They add up to 998, so CheckSum has to show 3E6
        // under both encodings.
        const QByteArray utf8 = typed.toUtf8();
        type_ascii(typed);
        QCOMPARE(calc(), expected_result(QStringLiteral("CheckSum"), utf8));
        choose(QStringLiteral("CRC_32"));
        QCOMPARE(calc(), expected_result(QStringLiteral("CRC_32"), utf8));

        const QStringList errors = log->errors(QStringLiteral("check_util_widget"));
        if (falls_back) {
            const QString why = failure_of([&] { util::encode(typed, encoding); });
            QVERIFY(!why.isEmpty());
            // The text is encoded anew for each calculation, so two calculations log the failed
            // encoding twice.
            QCOMPARE(errors.size(), 2);
            for (const QString& line : errors)
                QVERIFY2(line.endsWith(QStringLiteral("] ") + why), qPrintable(line));
        } else {
            QCOMPARE(errors, QStringList());
        }
    }

    void choosing_a_model_sets_the_parameter_panel() {
        choose(QStringLiteral("CRC_32"));
        // isHidden is asked and not isVisible, because the panel itself is never shown and
        // isVisible would be false for its children in any case.
        QVERIFY(!w->crc_cfg_widget->isHidden());
        QCOMPARE(w->crc_width->currentText(), QStringLiteral("32"));
        // The parameter fields keep leading zeros, unlike the result field: 32 bits fill eight
        // digits, and 16 bits fill four, as in the 0000 further down.
        QCOMPARE(w->crc_poly->text(), QStringLiteral("04C11DB7"));
        QCOMPARE(w->crc_init->text(), QStringLiteral("FFFFFFFF"));
        QCOMPARE(w->crc_xorout->text(), QStringLiteral("FFFFFFFF"));
        QVERIFY(w->crc_refin->isChecked() && w->crc_refout->isChecked());
        // The parameters of a listed model are for reading only, so the six input fields are
        // locked.
        for (QWidget* c : {static_cast<QWidget*>(w->crc_width), static_cast<QWidget*>(w->crc_poly),
                           static_cast<QWidget*>(w->crc_init), static_cast<QWidget*>(w->crc_xorout),
                           static_cast<QWidget*>(w->crc_refin), static_cast<QWidget*>(w->crc_refout)})
            QVERIFY(!c->isEnabled());

        choose(QStringLiteral("CRC_16_CCITT_FALSE"));
        QCOMPARE(w->crc_width->currentText(), QStringLiteral("16"));
        QCOMPARE(w->crc_init->text(), QStringLiteral("FFFF"));
        QCOMPARE(w->crc_xorout->text(), QStringLiteral("0000"));
        QVERIFY(!w->crc_refin->isChecked() && !w->crc_refout->isChecked());

        // The custom entry unlocks the fields and starts from width 1 with empty fields, taking
        // over nothing from the model before it.
        choose(QStringLiteral("Custom CRC"));
        QVERIFY(!w->crc_cfg_widget->isHidden());
        QCOMPARE(w->crc_width->currentText(), QStringLiteral("1"));
        QVERIFY(w->crc_poly->text().isEmpty() && w->crc_init->text().isEmpty() &&
                w->crc_xorout->text().isEmpty());
        for (QWidget* c : {static_cast<QWidget*>(w->crc_width), static_cast<QWidget*>(w->crc_poly),
                           static_cast<QWidget*>(w->crc_init), static_cast<QWidget*>(w->crc_xorout),
                           static_cast<QWidget*>(w->crc_refin), static_cast<QWidget*>(w->crc_refout)})
            QVERIFY(c->isEnabled());

        // What the user entered is dropped when the custom entry is chosen again.
        w->crc_width->setCurrentText(QStringLiteral("12"));
        w->crc_poly->setText(QStringLiteral("80F"));
        w->crc_init->setText(QStringLiteral("01"));
        w->crc_xorout->setText(QStringLiteral("02"));
        w->crc_refin->setChecked(true);
        w->crc_refout->setChecked(true);
        // The index stays the same here, so the reset must hang on the activated signal that
        // choose emits and not on a change of index.
        choose(QStringLiteral("Custom CRC"));
        QCOMPARE(w->crc_width->currentText(), QStringLiteral("1"));
        QVERIFY(w->crc_poly->text().isEmpty() && w->crc_init->text().isEmpty() &&
                w->crc_xorout->text().isEmpty());
        QVERIFY(!w->crc_refin->isChecked() && !w->crc_refout->isChecked());

        for (const char* name : {"CheckSum", "MD5", "SHA1"}) {
            // Going through a CRC first makes the parameters visible, so that hiding them is a
            // real change in each round.
            choose(QStringLiteral("CRC_8"));
            QVERIFY(!w->crc_cfg_widget->isHidden());
            choose(QString::fromLatin1(name));
            QVERIFY2(w->crc_cfg_widget->isHidden(), name);
            // The fields are hidden in the locked state they got from CRC_8.
            QVERIFY(!w->crc_poly->isEnabled());
        }
    }

    void custom_crc_data() {
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("poly");
        QTest::addColumn<QString>("init");
        QTest::addColumn<QString>("xorout");
        QTest::addColumn<bool>("refin");
        QTest::addColumn<bool>("refout");
        // An empty parameter counts as zero. With width 1 and no polynomial the result is 0, not
        // an error.
        QTest::newRow("all empty") << "1"
                                   << ""
                                   << ""
                                   << "" << false << false;
        QTest::newRow("CRC_8, init and xorout empty") << "8"
                                                      << "07"
                                                      << ""
                                                      << "" << false << false;
        QTest::newRow("reflected, init empty") << "16"
                                               << "8005"
                                               << ""
                                               << "FFFF" << true << true;
        // Without a polynomial nothing is fed back, so nine bytes of input shift the 12-bit start
        // value out completely and 0 is left.
        QTest::newRow("init only, no poly") << "12"
                                            << ""
                                            << "0ABC"
                                            << "" << false << true;
        // A register narrower than one input byte, with the input reflected and the output not.
        QTest::newRow("width 3") << "3"
                                 << "03"
                                 << "07"
                                 << "" << true << false;
        // Eight digits are the most a parameter may have, and all 32 bits are used here.
        QTest::newRow("eight digits") << "32"
                                      << "1EDC6F41"
                                      << "FFFFFFFF"
                                      << "FFFFFFFF" << true << true;
        QTest::newRow("lowercase digits") << "24"
                                          << "864cfb"
                                          << "b704ce"
                                          << "" << false << false;
        // A parameter is a number: an odd count of digits has an implied leading zero.
        QTest::newRow("seven digits, CRC_32") << "32"
                                              << "4C11DB7"
                                              << "FFFFFFFF"
                                              << "FFFFFFFF" << true << true;
        QTest::newRow("one digit each") << "8"
                                        << "7"
                                        << "F"
                                        << "5" << false << false;
        QTest::newRow("three digits") << "12"
                                      << "80F"
                                      << ""
                                      << "" << false << true;
    }
    void custom_crc() {
        QFETCH(QString, width);
        QFETCH(QString, poly);
        QFETCH(QString, init);
        QFETCH(QString, xorout);
        QFETCH(bool, refin);
        QFETCH(bool, refout);
        // Reads the digits as one number, so an odd count needs no padding: 4C11DB7 becomes
        // 0x04C11DB7. An empty field gives 0, as the panel must do too.
        const auto value = [](const QString& t) { return t.isEmpty() ? 0u : t.toUInt(nullptr, 16); };
        const check_calc::CrcParams m{width.toInt(), value(poly), value(init), value(xorout), refin, refout};
        const QByteArray data("123456789");

        type_ascii(QString::fromLatin1(data));
        // Choosing the entry resets the parameter fields, so it has to come before they are
        // filled.
        choose(QStringLiteral("Custom CRC"));
        w->crc_width->setCurrentText(width);
        w->crc_poly->setText(poly);
        w->crc_init->setText(init);
        w->crc_xorout->setText(xorout);
        w->crc_refin->setChecked(refin);
        w->crc_refout->setChecked(refout);
        QCOMPARE(calc(), upper_hex(reference_crc(m, data)));
        QCOMPARE(log->errors(QStringLiteral("ansyc")), QStringList());
    }

    void parameters_that_do_not_convert_data() {
        QTest::addColumn<QString>("poly");
        QTest::addColumn<QString>("init");
        QTest::addColumn<QString>("xorout");
        QTest::addColumn<QString>("field"); // the label of the field at fault, in front of the message
        QTest::addColumn<QString>("why");   // empty: the message of the hex conversion of the bad text
        // The limit counts digits and not the value. Nine zeros are refused although they would
        // fit, and the message names the count.
        const QString too_long = QStringLiteral("hex number too large for a 32-bit CRC parameter: %1 digits");
        QTest::newRow("poly of ten digits") << "0104C11DB7"
                                            << ""
                                            << ""
                                            << "POLY" << too_long.arg(10);
        QTest::newRow("init of nine zero digits") << "07"
                                                  << "000000000"
                                                  << ""
                                                  << "INIT" << too_long.arg(9);
        QTest::newRow("xorout of eighteen digits") << "07"
                                                   << ""
                                                   << "000000000000000000"
                                                   << "XOROUT" << too_long.arg(18);
        // Spaces are allowed between the bytes of the input text, but not in a parameter, which is
        // a single number.
        QTest::newRow("a space") << "07"
                                 << "0 "
                                 << ""
                                 << "INIT"
                                 << "";
        QTest::newRow("not a digit") << "07"
                                     << ""
                                     << "XY"
                                     << "XOROUT"
                                     << "";
        QTest::newRow("odd count, not a digit") << "1G7"
                                                << ""
                                                << ""
                                                << "POLY"
                                                << "";
    }
    void parameters_that_do_not_convert() {
        QFETCH(QString, poly);
        QFETCH(QString, init);
        QFETCH(QString, xorout);
        QFETCH(QString, field);
        QFETCH(QString, why);
        // An empty why column means that the message comes from converting the same bad text
        // directly. The text is picked from the column that field names.
        if (why.isEmpty()) {
            const QString bad = field == QLatin1String("POLY")   ? poly
                                : field == QLatin1String("INIT") ? init
                                                                 : xorout;
            why = failure_of([&] { util::hexstr_to_int(bad); });
            QVERIFY(!why.isEmpty());
        }
        const QString shown = field + QStringLiteral(": ") + why;
        // 31 + 32 hex is 63. This earlier result must give way to the refusal, both in the field
        // and in the tooltip.
        type_hex(QStringLiteral("31 32"));
        QCOMPARE(calc(), QStringLiteral("63"));

        choose(QStringLiteral("Custom CRC"));
        w->crc_width->setCurrentText(QStringLiteral("8"));
        w->crc_poly->setText(poly);
        w->crc_init->setText(init);
        w->crc_xorout->setText(xorout);
        // Refused where the user sees it: the result field says which field and why.
        QCOMPARE(calc(), shown);
        QCOMPARE(w->result_hex_text->toolTip(), shown);
        // As with bad input text, the refusal is logged once by the panel and does not show up as
        // a failed task.
        const QStringList errors = log->errors(QStringLiteral("check_util_widget"));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].endsWith(QStringLiteral("] ") + shown), qPrintable(errors[0]));
        QCOMPARE(log->errors(QStringLiteral("ansyc")), QStringList());
        QVERIFY(controls_enabled());

        // The refusal leaves nothing held: the next calculation runs.
        w->crc_poly->setText(QStringLiteral("07"));
        w->crc_init->clear();
        w->crc_xorout->clear();
        // The hex text 31 32 has stayed in place through the refusal, so the CRC now runs over the
        // characters 1 and 2.
        QCOMPARE(calc(), upper_hex(reference_crc({8, 0x07, 0, 0, false, false}, QByteArray("12"))));
    }

    // The engine is missing or is no library: Calc and a file check say so in the result
    // field instead of ending with an empty one.
    void engine_that_cannot_be_loaded_is_shown_data() {
        QTest::addColumn<QByteArray>("library"); // what stands at crc/crc.so; empty: no crc/ at all
        QTest::newRow("crc/ missing") << QByteArray();
        QTest::newRow("not a library") << QByteArray("not a shared library\n");
    }
    void engine_that_cannot_be_loaded_is_shown() {
        QFETCH(QByteArray, library);
        // A separate directory, so the good copy of the engine stays untouched for the last part
        // of this test and for the tests that follow.
        QTemporaryDir broken;
        if (!library.isEmpty()) {
            // A row with no content leaves out crc/ altogether. Otherwise a file stands at the
            // library's path but cannot be loaded, so both ways to fail are covered.
            QVERIFY(QDir().mkpath(broken.filePath(QStringLiteral("crc"))));
            QFile f(crc_library_path(broken.path()));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(library);
        }
        // The panel looks for its engine under the current directory at the time of the
        // calculation, so changing it after the panel was built still takes effect.
        path::set_current_dir(broken.path());
        const QString engine = crc_library_path(path::current_dir());
        type_hex(QStringLiteral("31"));
        choose(QStringLiteral("CRC_8"));
        const QString shown = calc();
        // Only the full library path is required in the message. The rest of the wording is left
        // open.
        QVERIFY2(shown.contains(engine), qPrintable(shown));
        QCOMPARE(w->result_hex_text->toolTip(), shown);
        QCOMPARE(log->errors(QStringLiteral("check_util_widget")).size(), 1);

        // A file check fails the same way, and gives the controls back.
        w->result_hex_text->clear();
        const QString file = write_file(QStringLiteral("one.bin"), QByteArray("1"));
        QVERIFY(check(file));
        QCOMPARE(w->result_hex_text->text(), shown);
        QCOMPARE(w->result_hex_text->toolTip(), shown);
        QCOMPARE(log->errors(QStringLiteral("ansyc")), QStringList());

        // The same panel recovers as soon as the directory is right again: a failed load is not
        // remembered.
        path::set_current_dir(program);
        type_hex(QStringLiteral("31"));
        QCOMPARE(calc(), upper_hex(reference_crc({8, 7, 0, 0, false, false}, QByteArray("1"))));
    }

    // Each click empties the text, even on the button that is already checked. The panel must
    // therefore react to the click and not to a change of state.
    void radio_buttons_clear_and_set_the_tips() {
        w->text->setPlainText(QStringLiteral("31"));
        w->ascii->click();
        QVERIFY(w->text->toPlainText().isEmpty());
        QCOMPARE(w->text->placeholderText(), language::tr("Ascii Tips"));
        w->text->setPlainText(QStringLiteral("abc"));
        w->ascii->click();
        QVERIFY(w->text->toPlainText().isEmpty());
        w->text->setPlainText(QStringLiteral("abc"));
        w->hex->click();
        QVERIFY(w->text->toPlainText().isEmpty());
        QCOMPARE(w->text->placeholderText(), language::tr("Hex Tips"));
        w->text->setPlainText(QStringLiteral("31"));
        w->hex->click();
        QVERIFY(w->text->toPlainText().isEmpty());
    }

    // Clear empties both fields but leaves the tooltip, so the last result can still be read
    // there.
    void clear_keeps_the_tooltip() {
        type_hex(QStringLiteral("FF"));
        QCOMPARE(calc(), QStringLiteral("FF"));
        w->clear_btn->click();
        QVERIFY(w->text->toPlainText().isEmpty());
        QVERIFY(w->result_hex_text->text().isEmpty());
        QCOMPARE(w->result_hex_text->toolTip(), QStringLiteral("FF"));
    }

    void copy_puts_the_result_on_the_clipboard() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        type_hex(QStringLiteral("31 32 33 34"));
        // This calculation goes through the real button, which hands back no task to wait for, so
        // the result field is polled.
        w->calc_btn->click();
        QTRY_COMPARE_WITH_TIMEOUT(w->result_hex_text->text(), QStringLiteral("CA"), long_wait);
        // Another text is put on the clipboard first, so that finding CA there proves that the
        // copy took place.
        clipboard->setText(QStringLiteral("before"));
        w->copy_hex_btn->click();
        QCOMPARE(clipboard->text(), QStringLiteral("CA"));

        // An error message is copied like a result: the button takes whatever the field shows.
        w->text->setPlainText(QStringLiteral("3"));
        QCOMPARE(calc(), failure_of([] { util::hexstr_to_bytes(QStringLiteral("3")); }));
        w->copy_hex_btn->click();
        QCOMPARE(clipboard->text(), w->result_hex_text->text());

        // With an empty field the copy still happens and replaces the message left on the
        // clipboard.
        w->result_hex_text->clear();
        w->copy_hex_btn->click();
        QCOMPARE(clipboard->text(), QString());
    }

    // ---- files ---------------------------------------------------------------------------

    void small_file_shows_its_dump_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<qint64>("size");
        QTest::newRow("one byte, checksum") << "CheckSum" << qint64(1);
        // The largest size that is still shown as a dump. large_file_shows_progress covers the
        // size one byte above it.
        QTest::newRow("one piece exactly, checksum") << "CheckSum" << piece;
        QTest::newRow("one piece exactly, MD5") << "MD5" << piece;
        QTest::newRow("a few bytes, SHA1") << "SHA1" << qint64(1000);
        QTest::newRow("one piece exactly, CRC_32") << "CRC_32" << piece;
    }
    void small_file_shows_its_dump() {
        QFETCH(QString, model);
        QFETCH(qint64, size);
        const QByteArray bytes = random_bytes(size, quint32(size));
        const QString file = write_file(QStringLiteral("small.bin"), bytes);
        QVERIFY(!file.isEmpty());
        choose(model);
        // Text mode and a typed text are set first, so the switch to hex and the replaced text
        // below are real changes.
        type_ascii(QStringLiteral("x"));

        w->select_file_btn_handler(file);
        // Already on the way: the controls wait for the check, the result field is emptied.
        QVERIFY(controls_disabled());
        QVERIFY(w->hex->isChecked());
        QVERIFY(w->result_hex_text->text().isEmpty());
        // Only controls that could start or disturb a computation are locked. The text and result
        // fields and the copy button stay usable.
        QVERIFY(w->text->isEnabled() && w->copy_hex_btn->isEnabled() && w->result_hex_text->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return controls_enabled(); }, long_wait));

        const QString expected = expected_result(model, bytes);
        QCOMPARE(w->result_hex_text->text(), expected);
        QCOMPARE(w->result_hex_text->toolTip(), expected);
        const QString dump = w->text->toPlainText();
        // Two digits and a space for each byte, so a full piece of 1048576 bytes becomes 3145728
        // characters.
        QCOMPARE(dump.size(), size * 3);
        // toHex puts the separator only between bytes, while the dump has one after the last byte
        // as well, so a space is added here.
        QCOMPARE(dump, QString::fromLatin1(bytes.toHex(' ').toUpper()) + QLatin1Char(' '));
        QCOMPARE(log->errors(QStringLiteral("ansyc")), QStringList());

        // Calc with another model works over the shown dump, that is over the file's bytes.
        const QString other =
            model == QLatin1String("MD5") ? QStringLiteral("CRC_32") : QStringLiteral("MD5");
        // The check has left the panel in hex mode with the dump as its text, so Calc can read the
        // dump back as bytes.
        choose(other);
        QCOMPARE(calc(), expected_result(other, bytes));
    }

    void large_file_shows_progress_data() {
        QTest::addColumn<QString>("model");
        QTest::newRow("checksum") << "CheckSum";
        QTest::newRow("MD5") << "MD5";
        QTest::newRow("SHA1") << "SHA1";
        QTest::newRow("CRC_32") << "CRC_32";
    }
    void large_file_shows_progress() {
        QFETCH(QString, model);
        // The smallest size that shows progress: one full piece and a second one of a single byte.
        const qint64 size = piece + 1;
        const QByteArray bytes = random_bytes(size, 7);
        const QString file = write_file(QStringLiteral("large.bin"), bytes);
        choose(model);
        w->result_hex_text->setText(QStringLiteral("old"));

        QStringList shown;
        QList<bool> locked;
        connect(w->text, &QPlainTextEdit::textChanged, this, [&]() {
            const QString t = w->text->toPlainText();
            // Skips the emptying at the start and repeated signals for an unchanged text, so the
            // list holds one entry for each text shown.
            if (t.isEmpty() || (!shown.isEmpty() && shown.last() == t)) return;
            shown << t;
            // Taken inside the signal, so it records the state at the moment of the progress text.
            // The controls must still be locked at 100%.
            locked << controls_disabled();
        });
        QVERIFY(check(file));
        // 1048576 of 1048577 bytes is 99.9999%. The percentage is rounded down, so 100% appears
        // only when the last byte is done.
        QCOMPARE(shown,
                 (QStringList{progress_text(file, 99, piece, size), progress_text(file, 100, size, size)}));
        QCOMPARE(locked, (QList<bool>{true, true}));
        QCOMPARE(w->result_hex_text->text(), expected_result(model, bytes));
        QCOMPARE(w->result_hex_text->toolTip(), w->result_hex_text->text());

        // The progress text is no hex text.
        const QString why = failure_of([&] { util::hexstr_to_bytes(w->text->toPlainText()); });
        QVERIFY(!why.isEmpty());
        QCOMPARE(calc(), why);
    }

    void many_pieces_are_fed_in_order() {
        // A size that is no multiple of a piece, so the last piece is short.
        const qint64 size = 3 * piece + 12345;
        const QByteArray bytes = random_bytes(size, 11);
        const QString file = write_file(QStringLiteral("many.bin"), bytes);
        QStringList shown;
        connect(w->text, &QPlainTextEdit::textChanged, this, [&]() {
            // Keeps only the second line, the one with the percentage, and drops the file name.
            const QString t = w->text->toPlainText().section(QLatin1Char('\n'), 1, 1);
            if (!t.isEmpty() && (shown.isEmpty() || shown.last() != t)) shown << t;
        });
        choose(QStringLiteral("CRC_32"));
        QVERIFY(check(file));
        QCOMPARE(w->result_hex_text->text(), expected_result(QStringLiteral("CRC_32"), bytes));
        QCOMPARE(
            shown,
            (QStringList{QStringLiteral("# 33% 1048576/3158073"), QStringLiteral("# 66% 2097152/3158073"),
                         QStringLiteral("# 99% 3145728/3158073"), QStringLiteral("# 100% 3158073/3158073")}));
        // A second check of the same file on the same panel: nothing of the CRC run may carry over
        // into the sum.
        choose(QStringLiteral("CheckSum"));
        QVERIFY(check(file));
        QCOMPARE(w->result_hex_text->text(), expected_result(QStringLiteral("CheckSum"), bytes));
    }

    // An empty file has a result like any other: that of no bytes, in place of the last one.
    void empty_file_shows_the_result_of_no_bytes_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("expected");
        QTest::newRow("CheckSum") << "CheckSum"
                                  << "0";
        QTest::newRow("MD5") << "MD5"
                             << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("SHA1") << "SHA1"
                              << "da39a3ee5e6b4b0d3255bfef95601890afd80709";
        QTest::newRow("CRC_32") << "CRC_32"
                                << "0";
        // With no bytes fed, the register still holds its start value FFFF, and no final XOR
        // changes it.
        QTest::newRow("CRC_16_MODBUS: INIT alone") << "CRC_16_MODBUS"
                                                   << "FFFF";
        // The register starts at 0 and stays there, so the final XOR value 55 is the whole result.
        QTest::newRow("CRC_8_ITU: XOROUT alone") << "CRC_8_ITU"
                                                 << "55";
    }
    void empty_file_shows_the_result_of_no_bytes() {
        QFETCH(QString, model);
        QFETCH(QString, expected);
        const QString file = write_file(QStringLiteral("empty.bin"), QByteArray());
        // A result from before is put in place, so that an empty file cannot pass by leaving the
        // fields as they were.
        type_hex(QStringLiteral("31 32 33 34"));
        QCOMPARE(calc(), QStringLiteral("CA"));
        choose(model);
        w->ascii->click();
        w->text->setPlainText(QStringLiteral("typed"));

        QVERIFY(check(file));
        QCOMPARE(w->result_hex_text->text(), expected);
        QCOMPARE(w->result_hex_text->toolTip(), expected);
        QVERIFY(w->text->toPlainText().isEmpty());
        QVERIFY(w->hex->isChecked());
        // The check selects hex without a click on the button, and only a click changes the tips,
        // so those of the text mode remain.
        QCOMPARE(w->text->placeholderText(), language::tr("Ascii Tips"));
        QCOMPARE(log->errors(QStringLiteral("ansyc")), QStringList());
    }

    void path_that_names_no_file_stops_early() {
        type_hex(QStringLiteral("31"));
        QCOMPARE(calc(), QStringLiteral("31"));
        w->ascii->click();
        w->text->setPlainText(QStringLiteral("typed"));
        // The work is over when the signal returns, so the checks follow without a wait. The text
        // is emptied and hex selected, but the earlier result stays, since no check was started.
        Q_EMIT w->text->drop_event(dir.filePath(QStringLiteral("no such file")));
        QVERIFY(w->text->toPlainText().isEmpty());
        QVERIFY(w->hex->isChecked());
        QVERIFY(!w->busy);
        QVERIFY(controls_enabled());
        QCOMPARE(w->result_hex_text->text(), QStringLiteral("31"));
    }

    void check_keeps_the_ascii_tips() {
        // The three bytes are 61, 62 and 63 hex. Their sum is 294, which is 126 in the result
        // field.
        const QString file = write_file(QStringLiteral("abc.bin"), QByteArray("abc"));
        w->ascii->click();
        QVERIFY(check(file));
        QVERIFY(w->hex->isChecked());
        QCOMPARE(w->text->placeholderText(), language::tr("Ascii Tips"));
        QCOMPARE(w->text->toPlainText(), QStringLiteral("61 62 63 "));
        QCOMPARE(w->result_hex_text->text(), QStringLiteral("126"));
    }

    void file_from_the_chooser_or_a_drop() {
        const QString file = write_file(QStringLiteral("chosen.bin"), QByteArray("\x01\x02\xff", 3));
        QStringList asked;
        QWidget* asked_parent = nullptr;
        // The chooser is called through a replaceable function, so no real dialog opens and blocks
        // the test. An empty return value stands for a cancelled dialog.
        dialogs::open_file_name = [&](QWidget* parent, const QString& caption, const QString& d,
                                      const QString& filter) {
            asked << caption << d << filter;
            asked_parent = parent;
            return QString();
        };
        w->text->setPlainText(QStringLiteral("typed"));
        w->select_file_btn->click();
        QCOMPARE(asked, (QStringList{QStringLiteral("Open File"), QString(), QStringLiteral("*(*.*)")}));
        QCOMPARE(asked_parent, static_cast<QWidget*>(w.data()));
        // Nothing chosen: nothing happens.
        QCOMPARE(w->text->toPlainText(), QStringLiteral("typed"));
        QVERIFY(controls_enabled());

        dialogs::open_file_name = [&](QWidget*, const QString&, const QString&, const QString&) {
            return file;
        };
        w->select_file_btn->click();
        QVERIFY(QTest::qWaitFor([&] { return !w->busy && controls_enabled(); }, long_wait));
        QCOMPARE(w->text->toPlainText(), QStringLiteral("01 02 FF "));
        // 1 + 2 + 255 = 258, that is 102 hex.
        QCOMPARE(w->result_hex_text->text(), QStringLiteral("102"));

        choose(QStringLiteral("MD5"));
        // A drop takes the same way as the chooser but brings its path along. The other model
        // makes sure that the result is a new one.
        Q_EMIT w->text->drop_event(file);
        QVERIFY(QTest::qWaitFor([&] { return !w->busy && controls_enabled(); }, long_wait));
        QCOMPARE(w->result_hex_text->text(),
                 expected_result(QStringLiteral("MD5"), QByteArray("\x01\x02\xff", 3)));
    }

    void failed_check_gives_the_controls_back() {
        // A directory has a size but reads as no file.
        const QString unreadable = dir.filePath(QStringLiteral("a directory"));
        QVERIFY(QDir().mkpath(unreadable));
        QVERIFY(write_file(QStringLiteral("a directory/inside"), QByteArray("x")).size() > 0);
        // A size above zero gets the directory past the treatment of empty files, so that the
        // failure happens on reading.
        QVERIFY(QFileInfo(unreadable).size() > 0);

        type_hex(QStringLiteral("31"));
        QCOMPARE(calc(), QStringLiteral("31"));
        // The controls are locked at first, which shows that the check did start and that the
        // failure path has to unlock them.
        w->select_file_btn_handler(unreadable);
        QVERIFY(controls_disabled());
        QVERIFY(QTest::qWaitFor([&] { return controls_enabled(); }, long_wait));
        QVERIFY(!w->busy);
        QVERIFY(w->result_hex_text->text().isEmpty());
        // A failed check empties the tooltip too, unlike empty text or the clear button, which
        // leave it.
        QCOMPARE(w->result_hex_text->toolTip(), QString());
        // This failure is not handled by the panel: it ends the task and is logged under ansyc.
        QCOMPARE(log->errors(QStringLiteral("ansyc")).size(), 1);

        // A parameter that does not convert fails a CRC check before the file is opened.
        const QString file = write_file(QStringLiteral("ok.bin"), QByteArray("123456789"));
        choose(QStringLiteral("Custom CRC"));
        w->crc_poly->setText(QStringLiteral("12G"));
        QVERIFY(check(file));
        const QString why =
            QStringLiteral("POLY: ") + failure_of([] { util::hexstr_to_int(QStringLiteral("12G")); });
        QCOMPARE(w->result_hex_text->text(), why);
        QCOMPARE(w->result_hex_text->toolTip(), why);
        QVERIFY(w->text->toPlainText().isEmpty());
        // Still the one entry from the directory. A bad parameter is reported by the panel and
        // adds no failed task.
        QCOMPARE(log->errors(QStringLiteral("ansyc")).size(), 1);

        // A working check at the end shows that neither failure left the panel busy or the engine
        // held.
        choose(QStringLiteral("CRC_32"));
        QVERIFY(check(file));
        QCOMPARE(w->result_hex_text->text(), QStringLiteral("CBF43926"));
    }

    // ---- one computation at a time -------------------------------------------------------

    void requests_during_a_file_check_are_refused() {
        // Six pieces, so that at the first progress text most of the file is still to come and the
        // requests fall into a running check.
        const qint64 size = 6 * piece;
        const QByteArray bytes = random_bytes(size, 3);
        const QString file = write_file(QStringLiteral("busy.bin"), bytes);
        const QString other = write_file(QStringLiteral("other.bin"), QByteArray("other"));
        choose(QStringLiteral("CRC_32"));
        w->result_hex_text->setText(QStringLiteral("old"));

        QStringList results;
        // A line edit reports only real changes, so this list shows exactly how often the result
        // was touched.
        connect(w->result_hex_text, &QLineEdit::textChanged, this, [&](const QString& t) { results << t; });
        bool asked = false;
        dialogs::open_file_name = [&](QWidget*, const QString&, const QString&, const QString&) {
            asked = true;
            return other;
        };
        bool fired = false;
        connect(w->text, &QPlainTextEdit::textChanged, this, [&]() {
            // Acts once, at the first progress text. The emptying at the start is skipped because
            // the file work has not shown itself yet.
            if (fired || w->text->toPlainText().isEmpty()) return;
            fired = true;
            QVERIFY(w->is_busy());
            // A Calc that was queued before the controls were locked, a drop and a chooser.
            w->calc_btn_handler();
            Q_EMIT w->text->drop_event(other);
            // Called without a path the handler would open the chooser. The busy test has to come
            // before that, so asked must stay false.
            w->select_file_btn_handler();
        });
        w->select_file_btn_handler(file);
        QVERIFY(QTest::qWaitFor([&] { return !w->busy && controls_enabled(); }, long_wait));
        // Gives a request that was wrongly queued instead of refused the time to show an effect
        // before the checks.
        QTest::qWait(50);
        QVERIFY(fired);
        QVERIFY(!asked);
        QCOMPARE(w->text->toPlainText(), progress_text(file, 100, size, size));
        // From "old" the field goes to empty and then to the CRC. An accepted request would have
        // added further entries.
        QCOMPARE(results, (QStringList{QString(), expected_result(QStringLiteral("CRC_32"), bytes)}));
        QCOMPARE(log->errors(QStringLiteral("ansyc")), QStringList());
    }

    void requests_during_a_crc_calculation_are_refused() {
        const QString file = write_file(QStringLiteral("dropped.bin"), QByteArray("dropped"));
        type_ascii(QStringLiteral("123456789"));
        choose(QStringLiteral("CRC_32"));
        QStringList results;
        connect(w->result_hex_text, &QLineEdit::textChanged, this, [&](const QString& t) { results << t; });

        const ansyc::Task first = w->calc_btn_handler();
        // Runs after the first body has handed its CRC step to the pool and before the second starts.
        bool meddled = false;
        // Queued between the two calculations, so it runs while the CRC of the first is still
        // under way. This order depends on the calls being made in just this sequence.
        QMetaObject::invokeMethod(
            ansyc::loop_object(),
            [&]() {
                meddled = true;
                QVERIFY(w->is_busy());
                // Changing the model is possible here, and the first calculation must still finish
                // with the CRC_32 it began with.
                choose(QStringLiteral("CheckSum"));
                Q_EMIT w->text->drop_event(file);
            },
            Qt::QueuedConnection);
        const ansyc::Task second = w->calc_btn_handler();
        QVERIFY(finish(first));
        QVERIFY(finish(second));
        QVERIFY(meddled);
        // The drop did nothing: the typed text and the text mode are still there.
        QCOMPARE(w->text->toPlainText(), QStringLiteral("123456789"));
        QVERIFY(w->ascii->isChecked());
        // The second Calc neither cleared the field nor computed the checksum.
        QCOMPARE(results, QStringList{QStringLiteral("CBF43926")});
        QVERIFY(!w->is_busy());
        // The model changed in between is still chosen, so a new calculation gives the sum of the
        // nine digits.
        QCOMPARE(calc(), QStringLiteral("1DD"));
    }

    void panel_destroyed_during_a_check() {
        const qint64 size = 4 * piece;
        const QString file = write_file(QStringLiteral("gone.bin"), random_bytes(size, 5));
        choose(QStringLiteral("CRC_32"));
        // The panel is the context of the connection, so the connection ends together with it.
        connect(w->text, &QPlainTextEdit::textChanged, w, [&]() {
            // The signal comes from a child of the panel, so the panel may not be deleted on the
            // spot. deleteLater waits until control is back in the event loop.
            if (!w->text->toPlainText().isEmpty()) w->deleteLater();
        });
        w->select_file_btn_handler(file);
        QVERIFY(QTest::qWaitFor([&] { return w.isNull(); }, long_wait));

        // Once the orphaned check has let the engine go, a new panel computes as usual.
        w = new CheckUtilWidget(nullptr);
        type_ascii(QStringLiteral("123456789"));
        choose(QStringLiteral("CRC_32"));
        // Runs a new calculation on each try, because the first ones may come while the check of
        // the deleted panel still holds the engine.
        QTRY_COMPARE_WITH_TIMEOUT(calc(), QStringLiteral("CBF43926"), long_wait);
        // The check that lost its panel must end quietly and not as a failed task.
        QCOMPARE(log->errors(QStringLiteral("ansyc")), QStringList());
    }
};

// The tests need a QApplication, which this macro creates before it runs the slots in the order of
// their declaration.
QTEST_MAIN(TestCheckUtil)
#include "test_check_util.moc"

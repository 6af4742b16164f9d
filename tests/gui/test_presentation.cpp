// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Themes, fonts, the settings dialog with its restart, and the status bar. The restart is
// checked twice: in this process through the replaceable process replacement, and for real
// by driving the built program under a private X server with xdotool.
#include "ansyc.h"
#include "bottom_bar.h"
#include "com.h"
#include "config.h"
#include "language.h"
#include "log_capture.h"
#include "main_window.h"
#include "multiple_send_widget.h"
#include "path.h"
#include "program_fixture.h"
#include "setting_widget.h"
#include "side_bar.h"
#include "tab_widget.h"
#include "theme.h"

#include "config_text.h"
#include "gui_helpers.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>

namespace {

// A file that cannot be opened gives the same empty array as an empty file. The callers depend on
// this when they poll a file or a /proc entry that may not be there yet: the comparison fails and
// is tried again.
QByteArray read_all(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent directories first, since the qss directory beside the program need not exist.
// The result is true when the file took the whole text; the QFile destructor then flushes and
// closes it on return, so callers can hand the path on at once.
bool write_all(const QString& file, const QByteArray& text) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// WCAG contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
    // Relative luminance from 0 for black to 1 for white, with each channel made linear before it
    // is weighted. Taking the larger value as the numerator below makes the order of the two
    // colours irrelevant. Black and white give (1 + 0.05) / (0 + 0.05) = 21, equal colours give 1.
    auto lum = [](const QColor& c) {
        auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// At namespace scope because a Qt message handler is a plain function pointer and cannot capture
// anything. style_sheets clears it before it installs the handler, so that one sheet's complaints
// do not count against the next.
QStringList warnings;
// What the style sheet engine and the image loaders complain about; the offscreen platform
// has warnings of its own that say nothing about a sheet.
void collect_warnings(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    static const QRegularExpression about_sheets(QStringLiteral("style ?sheet|parse|pixmap|image"),
                                                 QRegularExpression::CaseInsensitiveOption);
    // Messages that do not match are dropped, not passed to the previous handler, so the log stays
    // silent about them while this handler is installed.
    if ((type == QtWarningMsg || type == QtCriticalMsg) && msg.contains(about_sheets)) warnings << msg;
}

// The order counts: theme_list_is_styles_then_sheets compares the program's list with the toolkit
// styles followed by exactly this sequence.
const QStringList sheet_themes{QStringLiteral("qdss_light"), QStringLiteral("qdss_dark"),
                               QStringLiteral("elegant_dark"), QStringLiteral("macos"),
                               QStringLiteral("manjaro")};

} // namespace

// Qt Test runs the private slots in order of declaration, and a slot with a _data partner once for
// each row. init goes before each of these runs and puts back the state that the whole process
// shares: configuration, application font, style sheet and byte counters. Dialogs under test
// therefore start from known values, and a test reads the outcome from config, from the
// configuration file and from replaced.
class TestPresentation : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // One entry for each attempted restart, holding the complete argument list with the program
    // name first. An empty list is how the tests state that no restart was asked for.
    QList<QList<QByteArray>> replaced; // command lines the process would have been replaced with
    // Taken once in initTestCase. It is the configured font of each test, and also what the dialog
    // falls back to when the stored family is unknown, since it is the first entry of the font
    // box.
    QString first_family;
    // The application font before any test touched it. init restores it, and font_size_fill_in
    // derives its fonts from it.
    QFont default_font;

    // Sets the values that the expectations below are written against, such as English titles and
    // font size 13. Deleting the file lets a test take its existence as proof that the code under
    // test wrote it, and clearing replaced does the same for restarts.
    void fresh_config() {
        config::cfg() = config::config_default();
        config::set(config::key::language, QStringLiteral("English"));
        config::set(config::key::theme, QStringLiteral("qdss_light"));
        config::set(config::key::font, first_family);
        config::set(config::key::font_size, 13);
        QFile::remove(config::config_file());
        replaced.clear();
    }
    QString qss_dir() const { return path::current_dir() + QStringLiteral("qss"); }

private Q_SLOTS:
    // Runs once, before the first init, which needs first_family. The program is set up in the
    // temporary directory, then process replacement is swapped for a recorder, which has to happen
    // before any dialog can ask for a restart.
    void initTestCase() {
        QVERIFY(dir.isValid());
        fixture::start_program(dir.path());
        restart::replace_process = [this](const QList<QByteArray>& argv) {
            replaced << argv;
            // Reports success although the process goes on, so the code under test behaves as
            // after a restart that worked while the test can still look at what it left behind.
            return true;
        };
        // initial_values expects the close action row to be hidden, which holds only without a
        // system tray, so a platform that offers one is refused here.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        // Checked before first() is called on the list, as first() must not be used on an empty
        // one.
        QVERIFY(!QFontDatabase::families().isEmpty());
        first_family = QFontDatabase::families().first();
        default_font = QApplication::font();
    }
    // The font, the style sheet and the counters belong to the process, not to a window. Without
    // this reset a row would inherit what the row before it set, for example a large pixel font or
    // a nonzero byte count.
    void init() {
        fresh_config();
        QApplication::setFont(default_font);
        qApp->setStyleSheet(QString());
        com().send_cnt = 0;
        com().recv_cnt = 0;
    }

    // ---- Themes and fonts ------------------------------------------------------------

    void theme_list_is_styles_then_sheets() {
        const QStringList expected = QStyleFactory::keys() + sheet_themes;
        QCOMPARE(theme::theme_list(), expected);
    }

    // The text row holds a character of three UTF-8 bytes, so reading the file byte by byte as
    // Latin-1 would give three characters and fail. A missing file and a directory both have to
    // come back as an empty text, not as an error.
    void read_qss_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // written first, unless null
        QTest::addColumn<bool>("as_dir");
        QTest::addColumn<QString>("expected");
        QTest::newRow("utf-8 text") << "a.qss" << QByteArray("/* \xe4\xb8\xad */ QLabel { color: red; }")
                                    << false
                                    << QString::fromUtf8("/* \xe4\xb8\xad */ QLabel { color: red; }");
        QTest::newRow("missing") << "none.qss" << QByteArray() << false << QString();
        QTest::newRow("directory") << "d.qss" << QByteArray() << true << QString();
    }
    void read_qss() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, as_dir);
        QFETCH(QString, expected);
        const QString file = dir.filePath(name);
        // In the "missing" row neither branch runs, because its content is null, and the path is
        // left without a file.
        if (as_dir)
            QVERIFY(QDir().mkpath(file));
        else if (!content.isNull())
            QVERIFY(write_all(file, content));
        QCOMPARE(theme::read_qss(file), expected);
    }

    // The rows separate two kinds of sheets. The qdss themes come from the resources even when a
    // file of the same name lies beside the program. The others are read from that file, and
    // without it the application is left with no sheet at all.
    void apply_theme_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("file_present"); // qss/<name>.qss beside the program
        QTest::addColumn<QString>("expected");  // "resource", "file" or "empty"
        QTest::newRow("qdss_light") << "qdss_light" << false << "resource";
        QTest::newRow("qdss_dark") << "qdss_dark" << false << "resource";
        QTest::newRow("qdss_light ignores a file") << "qdss_light" << true << "resource";
        QTest::newRow("elegant_dark with file") << "elegant_dark" << true << "file";
        QTest::newRow("elegant_dark without file") << "elegant_dark" << false << "empty";
        QTest::newRow("manjaro with file") << "manjaro" << true << "file";
    }
    // Puts the file in the state the row asks for, sets a sheet that no row expects, applies the
    // theme and compares the application's sheet with the one source that should have won.
    void apply_theme() {
        QFETCH(QString, name);
        QFETCH(bool, file_present);
        QFETCH(QString, expected);
        const QString file = qss_dir() + QDir::separator() + name + QStringLiteral(".qss");
        const QString text = QStringLiteral("QLabel { color: #123456; } /* %1 */").arg(name);
        // A row that stopped at a failed check does not reach its own clean-up, so the file is
        // removed here as well before the row decides whether to write one.
        QFile::remove(file);
        if (file_present) QVERIFY(write_all(file, text.toUtf8()));
        // init leaves the sheet empty, which is also what the "empty" row expects. Starting from a
        // red label proves that apply really cleared the sheet and did not just leave it alone.
        qApp->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
        config::set(config::key::theme, name);
        theme::apply(qApp);
        if (expected == QLatin1String("resource")) {
            const QString sheet =
                theme::read_qss(QStringLiteral(":/themes/") + name + QStringLiteral(".qss"));
            // Guards the comparison that follows: if the resource were missing, both sides could
            // be empty and would still compare equal.
            QVERIFY(sheet.size() > 1000);
            QCOMPARE(qApp->styleSheet(), sheet);
        } else if (expected == QLatin1String("file")) {
            QCOMPARE(qApp->styleSheet(), text);
        } else {
            QCOMPARE(qApp->styleSheet(), QString());
        }
        QFile::remove(file);
    }

    // Only names of the list select anything; the rest fall back to the default at start.
    void settle_theme_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("settled");
        QTest::newRow("empty") << ""
                               << "qdss_light";
        QTest::newRow("unknown with a file") << "mine"
                                             << "qdss_light";
        QTest::newRow("wrong case") << "QDSS_DARK"
                                    << "qdss_light";
        QTest::newRow("listed") << "macos"
                                << "macos";
    }
    // Stores a theme name, lets the start-up code settle it and checks that the configuration
    // itself was corrected. "QDSS_DARK" becomes "qdss_light", so names are matched by case, and
    // "macos" stays as it is.
    void settle_theme() {
        QFETCH(QString, stored);
        QFETCH(QString, settled);
        // This file makes "mine" a name for which a sheet could be loaded. The row then shows that
        // being in the list decides, not the presence of a file.
        QVERIFY(write_all(qss_dir() + QStringLiteral("/mine.qss"), "QLabel { color: red; }"));
        config::set(config::key::theme, stored);
        theme::settle_and_apply(qApp);
        QCOMPARE(config::get(config::key::theme), settled);
        // mine.qss has a rule for QLabel alone, so finding QPushButton in the sheet shows that the
        // default theme was applied and not that file.
        if (settled == QLatin1String("qdss_light"))
            QVERIFY(qApp->styleSheet().contains(QLatin1String("QPushButton")));
        QFile::remove(qss_dir() + QStringLiteral("/mine.qss"));
    }

    // A name taken from the toolkit's styles changes the style object and leaves the sheet empty.
    // The names are compared in lower case because the configured key and the name that the style
    // reports may differ in case.
    void toolkit_style_theme() {
        const QString before = qApp->style()->name();
        config::set(config::key::theme, QStringLiteral("Fusion"));
        theme::apply(qApp);
        QCOMPARE(qApp->style()->name().toLower(), QStringLiteral("fusion"));
        QCOMPARE(qApp->styleSheet(), QString());
        // The style is shared by the process and init does not restore it, so later tests would
        // otherwise run with Fusion.
        QApplication::setStyle(before);
    }

    void start_font_data() {
        QTest::addColumn<QString>("family"); // "first" stands for the system's first family
        QTest::addColumn<int>("size");
        QTest::newRow("family empty: filled in, font kept") << "" << 30;
        QTest::newRow("family at the default size") << "first" << 0;
        QTest::newRow("negative size ignored") << "first" << -4;
        QTest::newRow("family and pixel size") << "first" << 21;
    }
    // Applies the stored family and size to the application font. An empty family means no choice
    // yet: the running font's family is written to the configuration and the font stays untouched,
    // even though that row stores a size of 30.
    void start_font() {
        QFETCH(QString, family);
        QFETCH(int, size);
        if (family == QLatin1String("first")) family = first_family;
        config::set(config::key::font, family);
        config::set(config::key::font_size, size);
        const QFont before = QApplication::font();
        theme::apply_font(qApp);
        if (family.isEmpty()) {
            QCOMPARE(config::get(config::key::font), before.family());
            QCOMPARE(QApplication::font(), before);
            return;
        }
        QCOMPARE(QApplication::font().family(), family);
        // A font set in points reports -1 as its pixel size, so for sizes of 0 or below the sizes
        // resolved by QFontInfo are compared. They have to be equal before and after, as such a
        // size must not change anything.
        if (size > 0)
            QCOMPARE(QApplication::font().pixelSize(), size);
        else
            QCOMPARE(QFontInfo(QApplication::font()).pixelSize(), QFontInfo(before).pixelSize());
    }

    // Every sheet must parse, point only at images that exist, leave the font to the font
    // settings and keep text legible on the surfaces it paints.
    void style_sheets_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        // The two qdss sheets are read from the resources, the other three from the source tree,
        // whose root comes from this environment variable. A wrong root makes read_qss return an
        // empty text, and style_sheets then fails at its size check with the path in the message.
        const QString source = qEnvironmentVariable("KORVEL_SOURCE_DIR");
        QTest::newRow("qdss_light") << "qdss_light"
                                    << ":/themes/qdss_light.qss";
        QTest::newRow("qdss_dark") << "qdss_dark"
                                   << ":/themes/qdss_dark.qss";
        for (const char* n : {"elegant_dark", "macos", "manjaro"})
            QTest::newRow(n) << n
                             << source + QStringLiteral("/qss/") + QLatin1String(n) + QStringLiteral(".qss");
    }
    // Checks the text of the sheet first, then applies it to a small window with one widget of
    // several kinds, paints that and reads the resulting fonts and colours back from the widgets.
    void style_sheets() {
        QFETCH(QString, name);
        QFETCH(QString, file);
        const QString sheet = theme::read_qss(file);
        QVERIFY2(sheet.size() > 1000, qPrintable(file));

        // Captures whatever stands between the brackets up to the first closing one:
        // "url(:/a/b.png)" gives ":/a/b.png", which QFile::exists can look up among the resources.
        // Quotation marks would be captured too and make the lookup fail, so the sheets have to
        // write their paths without them.
        static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
        for (auto it = url.globalMatch(sheet); it.hasNext();) {
            const QString image = it.next().captured(1);
            QVERIFY2(QFile::exists(image), qPrintable(image));
        }
        QVERIFY(!sheet.contains(QLatin1String("font-family")));
        QVERIFY(!sheet.contains(QLatin1String("font-size")));
        // The shorthand "font:" sets family and size together and contains neither of the names
        // looked for above. The pattern needs a colon straight after the word, apart from blanks,
        // so "font-weight:" is still allowed.
        QVERIFY(!sheet.contains(QRegularExpression(QStringLiteral("\\bfont\\s*:"))));

        // 19 pixels differs from the configured 13, so finding 19 on the button and the line edit
        // further down means that the sheet left the application's font in place.
        QFont font(first_family);
        font.setPixelSize(19);
        QApplication::setFont(font);
        warnings.clear();
        // Installed before the sheet is set, because syntax complaints come up while it is parsed
        // and applied, and kept until after the painting, because images may be loaded as late as
        // that.
        QtMessageHandler previous = qInstallMessageHandler(collect_warnings);
        qApp->setStyleSheet(sheet);

        QWidget window;
        // Lets a selector such as #MainWindow in the sheet match this window, so the label is
        // judged against the background that the sheet gives the main window.
        window.setObjectName(QStringLiteral("MainWindow"));
        auto* layout = new QVBoxLayout(&window);
        auto* label = new QLabel(QStringLiteral("label"));
        auto* edit = new QLineEdit(QStringLiteral("edit"));
        auto* button = new QPushButton(QStringLiteral("button"));
        auto* text = new QPlainTextEdit(QStringLiteral("text"));
        auto* combo = new QComboBox();
        combo->addItem(QStringLiteral("combo"));
        // The widgets are created without a parent. Adding them to the layout makes the window
        // their owner, and it deletes them when it leaves scope.
        for (QWidget* w : std::initializer_list<QWidget*>{label, edit, button, text, combo})
            layout->addWidget(w);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.grab(); // paints every part once
        qInstallMessageHandler(previous);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));

        QCOMPARE(button->font().family(), first_family);
        QCOMPARE(button->font().pixelSize(), 19);
        QCOMPARE(edit->font().pixelSize(), 19);

        // 4.5 is the WCAG minimum for normal text. Grey #777777 on white reaches about 4.48 and
        // fails, #767676 reaches about 4.54 and passes. The colours go to the log because the
        // failed check by itself would print no more than the expression.
        auto legible = [](const QColor& fg, const QColor& bg, const char* what) {
            const double ratio = contrast(fg, bg);
            if (ratio < 4.5)
                qWarning("%s: %s on %s has contrast %.2f", what, qPrintable(fg.name()), qPrintable(bg.name()),
                         ratio);
            return ratio >= 4.5;
        };
        // The colours come from the palettes of widgets that have already been shown, so the sheet
        // has been applied to them by now. The label is measured against the window's background,
        // the other widgets against their own.
        QVERIFY(legible(label->palette().color(QPalette::WindowText),
                        window.palette().color(QPalette::Window), "label"));
        QVERIFY(legible(edit->palette().color(QPalette::Text), edit->palette().color(QPalette::Base),
                        "line edit"));
        QVERIFY(legible(text->palette().color(QPalette::Text), text->palette().color(QPalette::Base),
                        "text area"));
        QVERIFY(legible(button->palette().color(QPalette::ButtonText),
                        button->palette().color(QPalette::Button), "button"));
        QVERIFY(legible(combo->palette().color(QPalette::ButtonText),
                        combo->palette().color(QPalette::Button), "combo box"));
        QVERIFY(legible(edit->palette().color(QPalette::HighlightedText),
                        edit->palette().color(QPalette::Highlight), "selection"));
        qApp->setStyleSheet(QString());
    }

    // ---- Settings dialog --------------------------------------------------------------

    void buffer_limit_mapping_data() {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<qint64>("after_ok");
        QTest::newRow("100K") << qint64(102400) << "100K" << qint64(102400);
        QTest::newRow("1M") << qint64(1048576) << "1M" << qint64(1048576);
        QTest::newRow("10M") << qint64(10485760) << "10M" << qint64(10485760);
        QTest::newRow("500") << qint64(500) << "Unlimited" << qint64(0);
        QTest::newRow("0") << qint64(0) << "Unlimited" << qint64(0);
        QTest::newRow("1000K") << qint64(1024000) << "Unlimited" << qint64(0);
    }
    void buffer_limit_mapping() {
        QFETCH(qint64, stored);
        QFETCH(QString, shown);
        QFETCH(qint64, after_ok);
        config::set(config::key::recv_buffer_max_bytes, stored);
        SettingWidget dialog(nullptr);
        QCOMPARE(dialog.content_widget_max_bytes->currentText(), shown);
        dialog.ok_btn->click();
        QCOMPARE(config::get(config::key::recv_buffer_max_bytes), after_ok);
        QVERIFY(replaced.isEmpty());
    }

    // Builds the dialog from known settings and checks what each row shows and where it sits in
    // the grid. A new row shifts positions below it, so the expectations here have to move
    // together with the dialog.
    void initial_values() {
        config::set(config::key::language, QStringLiteral("English"));
        config::set(config::key::theme, QStringLiteral("qdss_dark"));
        config::set(config::key::encoding_format, QStringLiteral("gbk"));
        // Starts from the other value on purpose: the constructor has to turn the 0 into 1 because
        // there is no tray, and the check below would prove nothing if 1 were stored already.
        config::set(config::key::close_action, 0);
        SettingWidget dialog(nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
        QVERIFY(dialog.isWindow());
        QVERIFY(dialog.objectName().isEmpty());
        QCOMPARE(dialog.language->currentText(), QStringLiteral("English"));
        QCOMPARE(dialog.theme->count(), int(theme::theme_list().size()));
        QCOMPARE(dialog.theme->currentText(), QStringLiteral("qdss_dark"));
        QCOMPARE(dialog.encoding->currentText(), QStringLiteral("gbk"));
        QCOMPARE(dialog.font_name->currentText(), first_family);
        QCOMPARE(dialog.font_size->text(), QStringLiteral("13"));
        QCOMPARE(dialog.font_name->count(), int(QFontDatabase::families().size()));
        // No tray here: the row is hidden and the program always exits on close.
        QVERIFY(dialog.close_action->isHidden());
        QVERIFY(dialog.close_action_label->isHidden());
        QCOMPARE(config::get(config::key::close_action), 1);
        QCOMPARE(dialog.close_action->currentText(), QStringLiteral("Exit"));
        // Grid: rows 1..8, columns 1 and 2.
        QCOMPARE(dialog.layout->itemAtPosition(1, 2)->widget(), dialog.language);
        QCOMPARE(dialog.layout->itemAtPosition(6, 2)->widget(), dialog.font_size);
        QCOMPARE(dialog.layout->itemAtPosition(7, 1)->widget(), dialog.close_action_label);
        // The log file rows follow the close action; Restore Default and OK stay last.
        QCOMPARE(dialog.layout->itemAtPosition(8, 2)->widget(), dialog.log_name);
        QCOMPARE(dialog.layout->itemAtPosition(9, 1)->widget(), dialog.save_on_open);
        QCOMPARE(dialog.layout->itemAtPosition(10, 2)->widget(), dialog.rotate_at);
        QCOMPARE(dialog.layout->itemAtPosition(11, 1)->widget(), dialog.reset_btn);
        QCOMPARE(dialog.layout->itemAtPosition(11, 2)->widget(), dialog.ok_btn);
        // The counts include index 0, so a last row of 11 gives 12 rows and a last column of 4
        // gives 5 columns. A larger number means that a widget was added which the positions above
        // do not cover.
        QCOMPARE(dialog.layout->rowCount(), 12);
        // Sending, then the modem lines, in the second pair of columns.
        QCOMPARE(dialog.layout->itemAtPosition(1, 4)->widget(), dialog.send_ending);
        QCOMPARE(dialog.layout->itemAtPosition(2, 4)->widget(), dialog.char_delay);
        QCOMPARE(dialog.layout->itemAtPosition(3, 4)->widget(), dialog.line_delay);
        QCOMPARE(dialog.layout->itemAtPosition(4, 4)->widget(), dialog.send_check);
        QCOMPARE(dialog.layout->itemAtPosition(5, 3)->widget(), dialog.send_check_low_first);
        QCOMPARE(dialog.layout->itemAtPosition(6, 3)->widget(), dialog.live_lines);
        QCOMPARE(dialog.layout->itemAtPosition(7, 3)->widget(), dialog.keep_lines);
        QCOMPARE(dialog.layout->itemAtPosition(8, 4)->widget(), dialog.break_ms);
        QCOMPARE(dialog.layout->columnCount(), 5);
        QCOMPARE(dialog.layout->itemAtPosition(0, 0), nullptr);
        // Enter confirms instead of restoring the defaults.
        QVERIFY(dialog.ok_btn->isDefault());
    }

    // The log file rows show their settings and OK stores what they hold; a value back at its
    // default leaves the file, and a rotation size set by hand without an entry is kept.
    void log_file_rows_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("on_open");
        QTest::addColumn<qint64>("rotate");
        QTest::addColumn<QString>("rotate_shown");
        QTest::newRow("defaults") << "" << false << qint64(0) << "Never";
        QTest::newRow("all set") << "{port}-{date}.log" << true << qint64(10485760) << "10M";
        QTest::newRow("size set by hand") << "x.txt" << false << qint64(4096) << "4096";
    }
    // Presses OK three times on the same dialog: once unchanged, once with different values in all
    // three rows and once with the defaults. click() reaches the button although the dialog is not
    // shown here, or was closed by an earlier OK.
    void log_file_rows() {
        QFETCH(QString, pattern);
        QFETCH(bool, on_open);
        QFETCH(qint64, rotate);
        QFETCH(QString, rotate_shown);
        config::set(config::key::autosave_pattern, pattern);
        config::set(config::key::autosave_on_open, on_open);
        config::set(config::key::autosave_rotate_bytes, rotate);
        SettingWidget dialog(nullptr);
        QCOMPARE(dialog.log_name->text(), pattern);
        QCOMPARE(dialog.save_on_open->isChecked(), on_open);
        QCOMPARE(dialog.rotate_at->currentText(), rotate_shown);
        QCOMPARE(dialog.rotate_at->itemText(0), QStringLiteral("Never"));
        dialog.ok_btn->click();
        QCOMPARE(config::get(config::key::autosave_rotate_bytes), rotate);
        // Now the other way: every row changed, then all back to the defaults.
        dialog.log_name->setText(QStringLiteral(" logs/{port}.txt "));
        dialog.save_on_open->setChecked(!on_open);
        dialog.rotate_at->setCurrentText(QStringLiteral("100M"));
        dialog.ok_btn->click();
        QCOMPARE(config::get(config::key::autosave_pattern), QStringLiteral("logs/{port}.txt"));
        QCOMPARE(config::get(config::key::autosave_on_open), !on_open);
        // The entry "100M" counts in units of 1024: 100 * 1024 * 1024 = 104857600.
        QCOMPARE(config::get(config::key::autosave_rotate_bytes), qint64(104857600));
        dialog.log_name->clear();
        dialog.save_on_open->setChecked(false);
        dialog.rotate_at->setCurrentIndex(0);
        dialog.ok_btn->click();
        // Looks for the keys themselves, not their values. Reading a setting at its default would
        // give the same answer whether the key is stored or absent, so only this shows that OK
        // took the entries out of the configuration.
        for (const char* key : {"autosave_pattern", "autosave_on_open", "autosave_rotate_bytes"})
            QVERIFY2(!config::cfg().contains(key), key);
        QVERIFY(replaced.isEmpty());
    }

    // The sending rows show their settings and OK stores what they hold; values back at their
    // defaults leave the file, and a model the file names but the list lacks shows as none.
    void sending_rows_data() {
        QTest::addColumn<qint64>("ending");
        QTest::addColumn<qint64>("char_ms");
        QTest::addColumn<qint64>("line_ms");
        QTest::addColumn<QString>("check");
        QTest::addColumn<bool>("low_first");
        QTest::addColumn<QString>("ending_shown");
        QTest::addColumn<QString>("check_shown");
        QTest::newRow("defaults") << qint64(config::send_ending_crlf) << qint64(0) << qint64(0) << "" << false
                                  << "CR LF"
                                  << "None";
        QTest::newRow("Modbus RTU") << qint64(config::send_ending_none) << qint64(0) << qint64(5)
                                    << "CRC_16_MODBUS" << true << "None"
                                    << "CRC_16_MODBUS";
        QTest::newRow("slow device") << qint64(config::send_ending_cr) << qint64(20) << qint64(300)
                                     << "CheckSum" << false << "CR"
                                     << "CheckSum";
        QTest::newRow("LF") << qint64(config::send_ending_lf) << qint64(0) << qint64(0) << "" << false << "LF"
                            << "None";
    }
    // Goes through the same cycle as log_file_rows: show and keep, change everything, return to
    // the defaults. None of these settings may cause a restart, which the look at replaced
    // confirms after all three presses of OK.
    void sending_rows() {
        QFETCH(qint64, ending);
        QFETCH(qint64, char_ms);
        QFETCH(qint64, line_ms);
        QFETCH(QString, check);
        QFETCH(bool, low_first);
        QFETCH(QString, ending_shown);
        QFETCH(QString, check_shown);
        config::set(config::key::send_line_ending, ending);
        config::set(config::key::char_delay_ms, char_ms);
        config::set(config::key::line_delay_ms, line_ms);
        config::set(config::key::send_check, check);
        config::set(config::key::send_check_low_first, low_first);
        SettingWidget dialog(nullptr);
        QCOMPARE(dialog.send_ending->currentText(), ending_shown);
        QCOMPARE(qint64(dialog.char_delay->value()), char_ms);
        QCOMPARE(qint64(dialog.line_delay->value()), line_ms);
        QCOMPARE(dialog.send_check->currentText(), check_shown);
        QCOMPARE(dialog.send_check_low_first->isChecked(), low_first);
        dialog.ok_btn->click();
        QCOMPARE(config::get(config::key::send_line_ending), ending);
        QCOMPARE(config::get(config::key::char_delay_ms), char_ms);
        QCOMPARE(config::get(config::key::line_delay_ms), line_ms);
        QCOMPARE(config::get(config::key::send_check), check);
        QCOMPARE(config::get(config::key::send_check_low_first), low_first);
        // Every row changed, then all back to the defaults.
        dialog.send_ending->setCurrentIndex(int(config::send_ending_lf));
        dialog.char_delay->setValue(7);
        dialog.line_delay->setValue(70);
        dialog.send_check->setCurrentText(QStringLiteral("CRC_32"));
        dialog.send_check_low_first->setChecked(!low_first);
        dialog.ok_btn->click();
        QCOMPARE(config::get(config::key::send_line_ending), qint64(config::send_ending_lf));
        QCOMPARE(config::get(config::key::char_delay_ms), qint64(7));
        QCOMPARE(config::get(config::key::line_delay_ms), qint64(70));
        QCOMPARE(config::get(config::key::send_check), QStringLiteral("CRC_32"));
        QCOMPARE(config::get(config::key::send_check_low_first), !low_first);
        dialog.send_ending->setCurrentIndex(int(config::send_ending_crlf));
        dialog.char_delay->setValue(0);
        dialog.line_delay->setValue(0);
        dialog.send_check->setCurrentIndex(0);
        dialog.send_check_low_first->setChecked(false);
        dialog.ok_btn->click();
        for (const char* key :
             {"send_line_ending", "char_delay_ms", "line_delay_ms", "send_check", "send_check_low_first"})
            QVERIFY2(!config::cfg().contains(key), key);
        QVERIFY(replaced.isEmpty());
        // A model the list lacks shows as none.
        config::set(config::key::send_check, QStringLiteral("MD5"));
        // A new dialog, because the first one was built and filled before this value was stored.
        SettingWidget other(nullptr);
        QCOMPARE(other.send_check->currentIndex(), 0);
    }

    // Stored values without an entry show the first entry, and OK then stores that.
    void unknown_stored_texts_take_first_entry() {
        config::set(config::key::font, QStringLiteral("No Such Family 1234"));
        config::set(config::key::encoding_format, QStringLiteral("latin1"));
        config::set(config::key::language, QStringLiteral("Klingon"));
        SettingWidget dialog(nullptr);
        QCOMPARE(dialog.font_name->currentText(), first_family);
        QCOMPARE(dialog.encoding->currentText(), QStringLiteral("ascii"));
        QCOMPARE(dialog.language->currentText(),
                 QString::fromUtf8("\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87"));
        dialog.ok_btn->click();
        QCOMPARE(config::get(config::key::encoding_format), QStringLiteral("ascii"));
        QCOMPARE(config::get(config::key::font), first_family);
        QCOMPARE(replaced.size(), 1);
    }

    // A stored size of 0 means that none was chosen, and building the dialog replaces it with the
    // pixel size of the application font. Any other number is kept, even a negative one: with -3
    // stored and a font of 23 pixels the result is still -3.
    void font_size_fill_in_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("app_pixels"); // application font pixel size; 0: a point size
        QTest::addColumn<int>("expected");   // 0: the resolved pixel size of the point font
        QTest::newRow("0 takes the pixel font") << 0 << 17 << 17;
        QTest::newRow("0 takes another pixel font") << 0 << 23 << 23;
        QTest::newRow("0 resolves a point font") << 0 << 0 << 0;
        QTest::newRow("set stays") << 15 << 23 << 15;
        QTest::newRow("negative stays") << -3 << 23 << -3;
    }
    // Sets the application font in pixels or in points, builds the dialog and expects the same
    // number in the configuration and in the field.
    void font_size_fill_in() {
        QFETCH(int, stored);
        QFETCH(int, app_pixels);
        QFETCH(int, expected);
        QFont f = default_font;
        if (app_pixels > 0)
            f.setPixelSize(app_pixels);
        else
            f.setPointSize(14);
        QApplication::setFont(f);
        // How many pixels 14 points make depends on the screen's resolution, so the row cannot
        // name the number. It is taken from the font here, and the check for a positive value
        // keeps a failed lookup from passing as a match.
        if (expected == 0) {
            expected = QFontInfo(f).pixelSize();
            QVERIFY(expected > 0);
        }
        config::set(config::key::font_size, stored);
        SettingWidget dialog(nullptr);
        QCOMPARE(config::get(config::key::font_size), qint64(expected));
        QCOMPARE(dialog.font_size->text(), QString::number(expected));
        // Filled in during construction, never written by the dialog itself.
        QVERIFY(!QFile::exists(config::config_file()));
    }

    void ok_without_restart_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("encoding") << "encoding";
        QTest::newRow("buffer") << "buffer";
        QTest::newRow("close action") << "close";
        QTest::newRow("font size text the same number") << "same size";
    }
    // Changes one control, presses OK and expects the dialog to close as accepted with no restart
    // and no file. The comparisons at the end cover all four settings in each row, so a change
    // that spills over into another setting is noticed too.
    void ok_without_restart() {
        QFETCH(QString, control);
        SettingWidget dialog(nullptr);
        // Shown first, so that finding the dialog invisible after OK means that it was closed.
        dialog.show();
        if (control == QLatin1String("encoding")) dialog.encoding->setCurrentText(QStringLiteral("ascii"));
        if (control == QLatin1String("buffer"))
            dialog.content_widget_max_bytes->setCurrentText(QStringLiteral("10M"));
        if (control == QLatin1String("close")) dialog.close_action->setCurrentIndex(0);
        // The text differs from the stored one but the number does not. "+13" reads as 13, so a
        // dialog that compared texts would restart here for nothing.
        if (control == QLatin1String("same size")) dialog.font_size->setText(QStringLiteral("+13"));
        dialog.ok_btn->click();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(replaced.isEmpty());
        QVERIFY(!QFile::exists(config::config_file())); // reaches the file at the end of the run
        QCOMPARE(config::get(config::key::encoding_format),
                 control == QLatin1String("encoding") ? QStringLiteral("ascii") : QStringLiteral("utf-8"));
        QCOMPARE(config::get(config::key::recv_buffer_max_bytes),
                 control == QLatin1String("buffer") ? 10485760 : 102400);
        QCOMPARE(config::get(config::key::close_action), control == QLatin1String("close") ? 0 : 1);
        QCOMPARE(config::get(config::key::font_size), 13);
    }

    // A field that holds no size from 6 to 72 is no change: the stored size stays and shows
    // again. Typing cannot even produce one above the range.
    void font_size_field_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("restarts");
        QTest::addColumn<int>("stored");
        QTest::newRow("empty") << "" << false << 13;
        QTest::newRow("minus") << "-" << false << 13;
        QTest::newRow("plus") << "+" << false << 13;
        QTest::newRow("zero") << "0" << false << 13;
        QTest::newRow("negative") << "-5" << false << 13;
        QTest::newRow("below the range") << "5" << false << 13;
        QTest::newRow("above the range") << "73" << false << 13;
        QTest::newRow("500") << "500" << false << 13;
        QTest::newRow("bigger") << "20" << true << 20;
        QTest::newRow("smallest") << "6" << true << 6;
        QTest::newRow("largest") << "72" << true << 72;
    }
    // setText bypasses the field's validator, so the rows test the check made on OK, including
    // texts that could not be typed. An accepted size restarts and writes the file; a refused one
    // does neither, and the field returns to 13.
    void font_size_field() {
        QFETCH(QString, text);
        QFETCH(bool, restarts);
        QFETCH(int, stored);
        SettingWidget dialog(nullptr);
        dialog.font_size->setText(text);
        dialog.ok_btn->click();
        QCOMPARE(replaced.size(), restarts ? 1 : 0);
        QCOMPARE(config::get(config::key::font_size), stored);
        QCOMPARE(dialog.font_size->text(), restarts ? text : QStringLiteral("13"));
        QCOMPARE(QFile::exists(config::config_file()), restarts);

        // Now through real key presses, where the validator does apply: "5" and "50" are let
        // through, and the last "0" is refused because 500 lies above the range.
        dialog.font_size->clear();
        QTest::keyClicks(dialog.font_size, QStringLiteral("500"));
        QCOMPARE(dialog.font_size->text(), QStringLiteral("50"));
    }

    // OK with a change that needs a new run: the panels are released (rows stored, timers
    // stopped), cfg is written, then the process is replaced without "-restore".
    void ok_with_restart_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QByteArray>("in_file");
        QTest::newRow("language") << "language"
                                  << QByteArray("\"language\": \"\\u7b80\\u4f53\\u4e2d\\u6587\"");
        QTest::newRow("theme") << "theme" << QByteArray("\"theme\": \"manjaro\"");
        QTest::newRow("font") << "font" << QByteArray("\"font\": \"");
        QTest::newRow("font size") << "size" << QByteArray("\"font_size\": 31");
    }
    void ok_with_restart() {
        QFETCH(QString, control);
        QFETCH(QByteArray, in_file);
        const QStringList families = QFontDatabase::families();
        // With a single family installed there is no other one to choose, so the change that
        // should cause the restart cannot be made.
        if (control == QLatin1String("font") && families.size() < 2) QSKIP("one font family only");
        // Writable arrays, since argv consists of char pointers and string literals must not be
        // bound to those.
        char a0[] = "/opt/korvel/korvel", a1[] = "-restore", a2[] = "-style", a3[] = "Fusion";
        char* argv[] = {a0, a1, a2, a3};
        // Stands in for the real command line. "-restore" is given so that the test can see it
        // disappear: taken over, it would make the new run start from the defaults and ignore the
        // settings just saved.
        restart::remember_arguments(4, argv);

        MainWindow window;
        SettingWidget* dialog = window.bottom_bar->setting_dialog;
        QCOMPARE(dialog->context, &window);
        // This text sits in the input widget alone. It can reach the file only if the panels store
        // their rows before the configuration is written, so finding it in the file below checks
        // the order of the two steps.
        window.tab_widget->multi_widget->singles->widgets[0]->input->setText(
            QStringLiteral("row-before-restart"));
        QVERIFY(window.bottom_bar->timer->isActive());
        dialog->show();
        if (control == QLatin1String("language")) dialog->language->setCurrentIndex(0);
        if (control == QLatin1String("theme")) dialog->theme->setCurrentText(QStringLiteral("manjaro"));
        if (control == QLatin1String("font")) dialog->font_name->setCurrentText(families.last());
        if (control == QLatin1String("size")) dialog->font_size->setText(QStringLiteral("31"));
        // The encoding needs no new run by itself, but a restart caused by another control has to
        // carry it along, so it is expected in the file as well.
        dialog->encoding->setCurrentText(QStringLiteral("gbk"));
        dialog->ok_btn->click();

        QCOMPARE(replaced.size(), 1);
        QCOMPARE(replaced[0], (QList<QByteArray>{"/opt/korvel/korvel", "-style", "Fusion"}));
        QVERIFY(!window.bottom_bar->timer->isActive());
        const QByteArray file = read_all(config::config_file());
        QVERIFY2(file.contains(in_file), file.constData());
        QVERIFY(file.contains("\"encoding_format\": \"gbk\""));
        QVERIFY(file.contains("row-before-restart"));
        if (control == QLatin1String("font")) QCOMPARE(config::get(config::key::font), families.last());
        // Drops the arguments of this row, whose arrays end with the function, so that later tests
        // do not restart with them.
        restart::remember_arguments(0, nullptr);
    }

    void restore_default_data() {
        QTest::addColumn<bool>("file_present");
        QTest::newRow("with file") << true;
        QTest::newRow("file removed meanwhile") << false;
    }
    // Restore Default deletes the configuration file and replaces the process, so that the next
    // run creates the defaults. Without a file nothing is replaced and the dialog stays open. The
    // settings in memory keep their values in both cases.
    void restore_default() {
        QFETCH(bool, file_present);
        char a0[] = "korvel", a1[] = "-restore", a2[] = "-restore", a3[] = "x";
        char* argv[] = {a0, a1, a2, a3};
        restart::remember_arguments(4, argv);
        // Writes the file that the button is meant to delete, since init removed it.
        if (file_present) QVERIFY(config::update());
        SettingWidget dialog(nullptr);
        dialog.show();
        dialog.language->setCurrentIndex(0); // unconfirmed changes are not written either
        dialog.reset_btn->click();
        QVERIFY(!QFile::exists(config::config_file()));
        if (file_present) {
            // Both leading "-restore" arguments are gone and "x" is kept, so a command line that
            // has gathered several of them is cleaned up in one go.
            QCOMPARE(replaced, (QList<QList<QByteArray>>{{"korvel", "x"}}));
        } else {
            QVERIFY(replaced.isEmpty());
            QVERIFY(dialog.isVisible());
        }
        QCOMPARE(config::get(config::key::language), QStringLiteral("English"));
        restart::remember_arguments(0, nullptr);
    }

    // After the program name, the unbroken run of "-restore" arguments is dropped and everything
    // from the first other argument on is kept. {k, -restore, -restore} therefore becomes {k},
    // while {k, x, -restore} stays whole. The program name is not examined, and upper and lower
    // case count as different.
    void restart_arguments_data() {
        QTest::addColumn<QList<QByteArray>>("argv");
        QTest::addColumn<QList<QByteArray>>("next");
        using L = QList<QByteArray>;
        QTest::newRow("none") << L{"k"} << L{"k"};
        QTest::newRow("restore") << L{"k", "-restore"} << L{"k"};
        QTest::newRow("restore then more")
            << L{"k", "-restore", "-style", "Fusion"} << L{"k", "-style", "Fusion"};
        QTest::newRow("restore twice") << L{"k", "-restore", "-restore"} << L{"k"};
        QTest::newRow("restore second, ignored anyway") << L{"k", "x", "-restore"} << L{"k", "x", "-restore"};
        QTest::newRow("other case") << L{"k", "-Restore"} << L{"k", "-Restore"};
        QTest::newRow("program named -restore") << L{"-restore", "a"} << L{"-restore", "a"};
        // Arguments are handled as raw bytes because a file name on the command line need not be
        // valid UTF-8. These two bytes would not survive a conversion to QString and back.
        QTest::newRow("non-UTF-8 bytes")
            << L{"k", QByteArray("\xff\xfe", 2)} << L{"k", QByteArray("\xff\xfe", 2)};
    }
    void restart_arguments() {
        QFETCH(QList<QByteArray>, argv);
        QFETCH(QList<QByteArray>, next);
        QCOMPARE(restart::restart_arguments(argv), next);
    }

    // Closing by the title bar stores nothing, and the one dialog keeps what was chosen.
    void closing_keeps_selection_and_stores_nothing() {
        MainWindow window;
        SettingWidget* dialog = window.bottom_bar->setting_dialog;
        // Set up before the button's handler is called, because that call does not return until
        // the dialog has been closed. The answer runs while the dialog is open.
        answer_modal([](QWidget* w) {
            auto* d = qobject_cast<SettingWidget*>(w);
            QVERIFY(d);
            d->language->setCurrentIndex(0);
            d->content_widget_max_bytes->setCurrentIndex(0);
            d->close();
        });
        window.bottom_bar->setting_btn_handler();
        QCOMPARE(config::get(config::key::language), QStringLiteral("English"));
        QCOMPARE(config::get(config::key::recv_buffer_max_bytes), 102400);
        QString shown;
        answer_modal([&shown](QWidget* w) {
            auto* d = qobject_cast<SettingWidget*>(w);
            QVERIFY(d);
            shown = d->language->currentText();
            d->reject();
        });
        window.bottom_bar->setting_btn_handler();
        QCOMPARE(window.bottom_bar->setting_dialog, dialog);
        QCOMPARE(shown, QString::fromUtf8("\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87"));
        QVERIFY(replaced.isEmpty());
    }

    // ---- Status bar -------------------------------------------------------------------

    void status_bar_layout() {
        MainWindow window;
        BottomBar* bar = window.bottom_bar;
        QCOMPARE(bar->setting_btn->text(), QStringLiteral("Settings"));
        QCOMPARE(bar->setting_btn->minimumWidth(), 60);
        QCOMPARE(bar->setting_btn->maximumWidth(), 60);
        QCOMPARE(bar->send_cnt->maximumWidth(), 130);
        QCOMPARE(bar->recv_cnt->minimumWidth(), 130);
        QCOMPARE(bar->layout->contentsMargins(), QMargins(5, 5, 5, 5));
        QCOMPARE(bar->layout->spacing(), 0);
        QCOMPARE(bar->layout->count(), 10);
        QCOMPARE(bar->layout->itemAt(0)->widget(), bar->setting_btn);
        QCOMPARE(bar->layout->itemAt(1)->spacerItem()->sizeHint().width(), 140);
        QCOMPARE(bar->layout->itemAt(2)->widget(), bar->send_cnt);
        QCOMPARE(bar->layout->itemAt(3)->widget(), bar->recv_cnt);
        // The rates and the line errors come after the counters; the clock stays at the edge.
        QCOMPARE(bar->layout->itemAt(4)->widget(), bar->send_rate);
        QCOMPARE(bar->layout->itemAt(5)->widget(), bar->recv_rate);
        QCOMPARE(bar->layout->itemAt(6)->widget(), bar->line_errors);
        QCOMPARE(bar->layout->itemAt(7)->widget(), bar->modem_lines);
        QCOMPARE(bar->layout->stretch(8), 1);
        QCOMPARE(bar->layout->itemAt(9)->widget(), bar->time_label);
        QCOMPARE(window.main_layout->itemAt(window.main_layout->count() - 1)->widget(), bar);
    }

    // Lets the real timer run. Before the first tick the labels read "S:0" without a blank,
    // afterwards "S: 5" with one, so the two states can be told apart even when a counter is 0.
    void status_bar_ticks() {
        MainWindow window;
        BottomBar* bar = window.bottom_bar;
        QCOMPARE(bar->send_cnt->text(), QStringLiteral("S:0"));
        QCOMPARE(bar->recv_cnt->text(), QStringLiteral("R:0"));
        QCOMPARE(bar->time_label->text(), QStringLiteral("Now ----/--/-- --:--:-- ----"));
        QVERIFY(bar->timer->isActive());
        QCOMPARE(bar->timer->interval(), 1000);
        com().send_cnt = 5;
        // Too large for 32 bits, so a counter or a format that cuts the number off would show
        // here.
        com().recv_cnt = 12345678901234LL;
        // The timer fires once a second, so three seconds leave room for a slow machine. The other
        // labels can be read straight afterwards, since one tick updates them together.
        QTRY_COMPARE_WITH_TIMEOUT(bar->send_cnt->text(), QStringLiteral("S: 5"), 3000);
        QCOMPARE(bar->recv_cnt->text(), QStringLiteral("R: 12345678901234"));
        const QString clock = bar->time_label->text();
        QVERIFY2(clock.startsWith(QLatin1String("Now ")), qPrintable(clock));
        const QString stamp = clock.mid(4);
        static const QRegularExpression form(
            QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} (\\S+)$"));
        const auto m = form.match(stamp);
        QVERIFY2(m.hasMatch(), qPrintable(stamp));
        // The date and time take up 19 characters: ten for the date, a blank and eight for the
        // time. The name of the day follows and is compared on its own further down.
        const QDateTime shown = QDateTime::fromString(stamp.left(19), QStringLiteral("yyyy/MM/dd hh:mm:ss"));
        QVERIFY(shown.isValid());
        // Allows for the age of the last tick, up to a second, and for a delay between reading the
        // label and this comparison.
        QVERIFY(qAbs(shown.secsTo(QDateTime::currentDateTime())) <= 3);
        QCOMPARE(m.captured(1), shown.toString(QStringLiteral("dddd"))); // the day of the shown date
        // Later ticks follow the counters, reset included.
        com().send_cnt = 0;
        QTRY_COMPARE_WITH_TIMEOUT(bar->send_cnt->text(), QStringLiteral("S: 0"), 3000);
        window.release();
        QVERIFY(!bar->timer->isActive());
    }

    // Each tick shows the rates from the counters, and the line errors once there are any,
    // with one log line each time they grow. A pseudo-terminal has no counts, so the test
    // plays the driver's; the clock is played too, so that a tick is exactly one second.
    void status_bar_rates_and_line_errors_data() {
        QTest::addColumn<QList<int>>("overruns"); // per tick; -1: the driver keeps no counts
        QTest::addColumn<QString>("shown");       // empty: the label is hidden
        QTest::addColumn<int>("logged");
        QTest::newRow("counts stay at 0") << QList<int>{0, 0, 0} << "" << 0;
        QTest::newRow("no counts (pseudo-terminal)") << QList<int>{-1, -1} << "" << 0;
        QTest::newRow("0 to 3 overruns") << QList<int>{0, 0, 3} << "Line errors: overrun 3" << 1;
        QTest::newRow("grows twice") << QList<int>{0, 3, 3, 5} << "Line errors: overrun 5" << 2;
    }
    void status_bar_rates_and_line_errors() {
        QFETCH(QList<int>, overruns);
        QFETCH(QString, shown);
        QFETCH(int, logged);
        LogCapture log;
        MainWindow window;
        // A child widget counts as visible only when its window is shown, and the check of the
        // error label at the end depends on that.
        window.show();
        BottomBar* bar = window.bottom_bar;
        // From here on the ticks come from the loop alone. A tick of the real timer in between
        // would shift the differences from which the rates are computed.
        bar->timer->stop();
        QCOMPARE(bar->send_rate->text(), QStringLiteral("S: 0 B/s"));
        QCOMPARE(bar->recv_rate->text(), QStringLiteral("R: 0 B/s"));
        QVERIFY(bar->line_errors->isHidden());
        qint64 ms = 0;
        int overrun = -1;
        bar->stats.clock = [&ms] { return ms; };
        // Refers to the local overrun, so the loop changes what the driver reports just by setting
        // it. The byte counts are still the real counters; the port name is made up and comes back
        // in the expected log line.
        bar->stats.source = [&overrun] {
            PortStats::Reading r{com().recv_cnt.load(), com().send_cnt.load(), std::nullopt, 1,
                                 QStringLiteral("/dev/ttyS0")};
            // With -1 the field stays empty, which says that there are no counts, as opposed to
            // counts that are all 0. Both cases have to leave the label hidden.
            if (overrun >= 0) r.errors = LineErrors{.overrun = std::uint64_t(overrun)};
            return r;
        };
        // Between one tick and the next, 1200 bytes are received, 300 are sent and the clock moves
        // on by 1000 ms. That gives 1200 B/s, shown as "1.2 KB/s" since the unit is 1000 bytes,
        // and 300 B/s, which stays in plain bytes.
        for (int i = 0; i < overruns.size(); ++i) {
            overrun = overruns[i];
            com().recv_cnt += 1200;
            com().send_cnt += 300;
            bar->time_update();
            ms += 1000;
        }
        QCOMPARE(bar->recv_rate->text(), QStringLiteral("R: 1.2 KB/s"));
        QCOMPARE(bar->send_rate->text(), QStringLiteral("S: 300 B/s"));
        QCOMPARE(bar->line_errors->isVisible(), !shown.isEmpty());
        if (!shown.isEmpty()) QCOMPARE(bar->line_errors->text(), shown);
        const QStringList lines = log.errors(QStringLiteral("port_stats"));
        QCOMPARE(lines.size(), logged);
        // The first line names the increase since the previous tick, and in both rows that log
        // anything it is 3. The later growth from 3 to 5 would appear in a second line.
        if (logged)
            QVERIFY2(lines[0].contains(QStringLiteral("line errors on /dev/ttyS0: overrun +3")),
                     qPrintable(lines[0]));
        window.release();
    }

    void window_top_around_dialog_data() {
        QTest::addColumn<bool>("on_top");
        QTest::newRow("window top on") << true;
        QTest::newRow("window top off") << false;
    }
    // A main window that stays on top could cover its own dialog, so the flag has to be off while
    // the dialog is open and back afterwards. When it was off from the start, the flags must not
    // change at all.
    void window_top_around_dialog() {
        QFETCH(bool, on_top);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Ticked from code: the window follows the box itself, not only a click on it.
        window.side_bar->window_top->setChecked(on_top);
        // The flags are read from the native window object. The same handle is used before, during
        // and after the dialog, so the main window must not be created anew when the flag changes.
        QWindow* handle = window.windowHandle();
        QVERIFY(handle);
        const Qt::WindowFlags before = handle->flags();
        QCOMPARE(bool(before & Qt::WindowStaysOnTopHint), on_top);
        Qt::WindowFlags during;
        bool ran = false;
        answer_modal([&](QWidget* w) {
            ran = true;
            during = handle->flags();
            static_cast<QDialog*>(w)->reject();
        });
        window.bottom_bar->setting_btn_handler();
        // Without this a dialog that never opened would go unnoticed: the captured flags would
        // still be empty and would pass the next check.
        QVERIFY(ran);
        QVERIFY(!(during & Qt::WindowStaysOnTopHint));
        QCOMPARE(bool(handle->flags() & Qt::WindowStaysOnTopHint), on_top);
        if (!on_top) QCOMPARE(during, before);
    }

    // ---- The real program ---------------------------------------------------------------

    void real_restart_data() {
        QTest::addColumn<QString>("route");
        QTest::newRow("OK after changing the language") << "ok";
        QTest::newRow("Restore Default") << "reset";
    }
    // Defined after the class because it uses the Desktop helper, which is declared further down.
    void real_restart();
};

namespace {

// A private X server with the built program on it, driven by xdotool.
class Desktop {
public:
    // Ends the program before the server, so that it does not lose its display while still
    // running. After a test that went well the program has already finished and only the server is
    // left to stop.
    ~Desktop() {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
        xvfb.kill();
        xvfb.waitForFinished(5000);
    }
    // With -displayfd the server picks a free display number itself and prints it to the given
    // descriptor, here standard output. Several test runs can therefore work side by side without
    // agreeing on a number.
    bool start() {
        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
        if (!xvfb.waitForStarted(5000)) return false;
        QByteArray number;
        QElapsedTimer t;
        t.start();
        // The number is complete once the newline has arrived; until then a "1" could be the start
        // of "12". The loop waits in short steps and gives up after ten seconds.
        while (!number.contains('\n') && t.elapsed() < 10000) {
            xvfb.waitForReadyRead(200);
            number += xvfb.readAllStandardOutput();
        }
        if (!number.contains('\n')) return false;
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(number.trimmed()));
        // The program has to open real X windows for xdotool to find, whatever platform the test
        // process itself was told to use.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return true;
    }
    // Runs xdotool; its output, or a null text when it failed or timed out.
    QString xdo(const QStringList& args, int timeout_ms = 20000) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        if (!p.waitForFinished(timeout_ms)) {
            p.kill();
            p.waitForFinished();
            return QString();
        }
        if (p.exitCode() != 0) return QString();
        // The blank at the end keeps the text from being null or empty when a command succeeds
        // without printing anything, as a click or a key press does. Callers can therefore take
        // isNull() as the sign of failure.
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed() + QStringLiteral(" ");
    }
    // The first visible window whose title is exactly title.
    QString find(const QString& title) {
        const QString out =
            xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral("^") + title + QStringLiteral("$")});
        return out.isNull() ? QString() : out.split(QRegularExpression(QStringLiteral("\\s+"))).first();
    }
    // Clicks the status bar's settings button and returns the dialog's window.
    QString open_settings(const QString& dialog_title) {
        const QString win = find(QStringLiteral("Korvel v0.1"));
        if (win.isEmpty()) return {};
        // Mapped is not yet laid out at its size: wait until the window has its minimum height.
        static const QRegularExpression height(QStringLiteral("HEIGHT=(\\d+)"));
        int window_height = 0;
        // An xdotool call that fails yields a null text, the pattern does not match and the height
        // counts as 0, so the question is simply asked again until the time is up.
        const bool laid_out = QTest::qWaitFor(
            [&] {
                const auto m =
                    height.match(xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), win}));
                window_height = m.hasMatch() ? m.captured(1).toInt() : 0;
                return window_height >= 650;
            },
            20000);
        if (!laid_out) return {};
        // The bar is the last item of the window, so the click is placed from the bottom: a height
        // of 650 gives y = 633. The x of 35 is the middle of the button, 60 pixels wide behind a
        // margin of 5, as status_bar_layout checks it. Changing either there moves the target
        // here.
        const int y = window_height - 17;
        if (xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), win, QStringLiteral("35"),
                 QString::number(y), QStringLiteral("click"), QStringLiteral("1")})
                .isNull())
            return {};
        const QString dialog = find(dialog_title);
        if (dialog.isEmpty()) return {};
        // The server runs without a window manager that would hand the focus to a new window, so
        // it is set here. Otherwise the keys that follow might not reach the dialog.
        xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
        return dialog;
    }
    // Sends the keys one at a time with a pause after each, so that the program can react before
    // the next one arrives. Stops at the first key that could not be sent.
    bool keys(const QStringList& names) {
        for (const QString& k : names) {
            if (xdo({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80"), k}).isNull())
                return false;
            QTest::qWait(150);
        }
        return true;
    }

    QProcess xvfb;
    QProcess program;
    QProcessEnvironment env;
};

// The kernel ends each argument with a zero byte, the last one included, so the expected values
// have to contain these bytes too.
QByteArray cmdline(qint64 pid) {
    return read_all(QStringLiteral("/proc/%1/cmdline").arg(pid));
}

} // namespace

// Drives the built program: the new run is the same process (execv), has the command line
// without "-restore", and reads the configuration written just before.
void TestPresentation::real_restart() {
    QFETCH(QString, route);
    for (const char* tool : {"Xvfb", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP("Xvfb or xdotool missing");
    const QString built = qEnvironmentVariable("KORVEL_PROGRAM_DIR") + QStringLiteral("/korvel");
    QVERIFY2(QFile::exists(built), qPrintable(built));
    // The program keeps config.json beside its executable, so it is copied into a directory of its
    // own and the build directory stays untouched. As run_dir is declared before desktop it is
    // destroyed after it, when the program has been stopped.
    QTemporaryDir run_dir;
    const QString exe = run_dir.filePath(QStringLiteral("korvel"));
    QVERIFY(QFile::copy(built, exe));
    const QString file = run_dir.filePath(QStringLiteral("config.json"));
    const QString chinese_settings = QString::fromUtf8("\xe8\xae\xbe\xe7\xbd\xae");

    Desktop desktop;
    QVERIFY(desktop.start());
    desktop.program.setProcessEnvironment(desktop.env);
    // Sends the program's error output to that of the test, so that its messages can be read when
    // a step fails.
    desktop.program.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    if (route == QLatin1String("ok")) {
        // The file says Chinese and holds a send text; "-restore" makes this run start from
        // the defaults, texts still in the file's language.
        QByteArray text = default_config_line;
        // Marks the content of the file. If the run took its settings from there in spite of
        // "-restore", "hello" would turn up again in the file that is written before the restart.
        text.replace("\"stand_send_text\": \"\"", "\"stand_send_text\": \"hello\"");
        QVERIFY(write_all(file, text));
        desktop.program.start(exe, {QStringLiteral("-restore"), QStringLiteral("-style"),
                                    QStringLiteral("Fusion"), QStringLiteral("x")});
        QVERIFY(desktop.program.waitForStarted());
        // Noted before the restart. execv keeps the process number, so the command line is read
        // later under this same number, and QProcess goes on watching the new run as its child.
        const qint64 pid = desktop.program.processId();
        QVERIFY(!desktop.open_settings(chinese_settings).isEmpty());
        // Language from the defaults' Chinese to English, then Enter confirms.
        QVERIFY(desktop.keys({QStringLiteral("Down"), QStringLiteral("Return")}));
        // The length is given because the text contains zero bytes, at the first of which it would
        // otherwise end. It counts 1 + 6 + 1 + 6 + 1 + 1 + 1 = 17, where the first zero byte ends
        // the program's path.
        const QByteArray next = exe.toLocal8Bit() + QByteArray("\0-style\0Fusion\0x\0", 17);
        QTRY_COMPARE_WITH_TIMEOUT(cmdline(pid), next, 20000);
        QCOMPARE(desktop.program.state(), QProcess::Running);
        // Read once the command line has changed. The configuration is written before the process
        // is replaced, so by now the file is complete.
        const QByteArray written = read_all(file);
        QVERIFY2(written.contains("\"language\": \"English\""), written.constData());
        QVERIFY(written.contains("\"stand_send_text\": \"\"")); // this run's cfg, from the defaults
        // The new run reads that file: its texts are English.
        QVERIFY(!desktop.open_settings(QStringLiteral("Settings")).isEmpty());
        QVERIFY(desktop.keys({QStringLiteral("Escape")}));
        ::kill(pid_t(pid), SIGTERM);
        // The dialog was closed with Escape first, so the signal meets the main window alone. The
        // program has to end on SIGTERM in an orderly way, with exit code 0.
        QVERIFY(desktop.program.waitForFinished(20000));
        QCOMPARE(desktop.program.exitCode(), 0);
        // A new run started with "-restore" would have stored the default language.
        QVERIFY(read_all(file).contains("\"language\": \"English\""));
    } else {
        QByteArray text = default_config_line;
        // Here the file says English, so the first run shows English titles although "-restore"
        // makes it start from the defaults. Chinese titles later on can then come only from a new
        // run with a newly created file.
        text.replace("\"\\u7b80\\u4f53\\u4e2d\\u6587\"", "\"English\"");
        QVERIFY(write_all(file, text));
        desktop.program.start(exe, {QStringLiteral("-restore")});
        QVERIFY(desktop.program.waitForStarted());
        const qint64 pid = desktop.program.processId();
        QVERIFY(!desktop.open_settings(QStringLiteral("Settings")).isEmpty());
        // From the first field back past OK to Restore Default, then press it.
        QVERIFY(desktop.keys(
            {QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("space")}));
        // No argument is left, so the expected command line is the path and its closing zero byte.
        QTRY_COMPARE_WITH_TIMEOUT(cmdline(pid), exe.toLocal8Bit() + QByteArray("\0", 1), 20000);
        // The new run found no file and created the defaults: Chinese texts.
        QTRY_COMPARE_WITH_TIMEOUT(read_all(file), default_config_line, 20000);
        QVERIFY(!desktop.open_settings(chinese_settings).isEmpty());
        QVERIFY(desktop.keys({QStringLiteral("Escape")}));
        ::kill(pid_t(pid), SIGTERM);
        QVERIFY(desktop.program.waitForFinished(20000));
        QCOMPARE(desktop.program.exitCode(), 0);
    }
}

// Creates the application object and runs the test class. The generated moc code is included below
// because a class with Q_OBJECT that is defined in a source file needs it in the same translation
// unit.
QTEST_MAIN(TestPresentation)
#include "test_presentation.moc"

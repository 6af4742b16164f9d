// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The plot's line panel driven as the user drives it: lines added, edited (an unusable edit
// keeps the line in use and says why) and removed, line files saved and loaded back (and at
// the next start), refused files that leave the lines alone, and the "Show plot" switch.
#include "config.h"
#include "gui_helpers.h"
#include "language.h"
#include "plot_lines_widget.h"
#include "program_fixture.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Lines = std::vector<plot::Line>;

namespace {

// Goes through real key events, so the panel reacts to each partial text as well: "2.5" over an
// old value passes through an empty field, "2" and "2." on the way. With an empty text the field
// is just cleared.
void type_into(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Setting the index from code does not emit activated, which Qt keeps for a choice by the user, so
// it is emitted by hand after the index is in place.
void choose(ComboBox* box, int index) {
    box->setCurrentIndex(index);
    Q_EMIT box->activated(index);
}

QColor text_color(QWidget* w) {
    return w->palette().color(QPalette::Text);
}

// One line for each way of taking a value: a byte, a text field by key, a text field by column and
// a frame. The tests address them by position (row 3 is the frame), so the order matters.
Lines sample_lines() {
    plot::Line b;
    b.name = QStringLiteral("raw");
    b.zoom = 0.5;
    b.offset = -3;
    plot::Line t;
    t.name = QStringLiteral("温度");
    t.source = plot::Source::TextField;
    t.key = QStringLiteral("t");
    t.color = QStringLiteral("#ff8800");
    t.visible = false;
    // The copy keeps the source, colour and hidden state of t. Its key has to be emptied, because
    // a line taken by column has no key, which is also what the panel gives for a field of digits.
    plot::Line c = t;
    c.name = QStringLiteral("third column");
    c.key.clear();
    c.column = 2;
    plot::Line f;
    f.name = QStringLiteral("frame");
    f.source = plot::Source::Frame;
    f.start = QByteArray::fromHex("aa55");
    f.frame_size = 8;
    // An F32 takes 4 bytes, so from byte 4 it fills bytes 4 to 7, the last place that fits in a
    // frame of 8.
    f.value_at = 4;
    f.type = plot::ValueType::F32;
    f.big_endian = true;
    return {b, t, c, f};
}

} // namespace

// Every test gets a new panel, while the folder and the program's settings last for the whole run.
// What one test leaves in the settings therefore has to be undone in init before the next panel is
// built.
class TestPlotLinesWidget : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<PlotLinesWidget> w;
    // Each list the current panel has announced, oldest first. Tests compare its last entry with
    // lines(), or its size before and after an edit that must announce nothing.
    std::vector<Lines> announced;

    // Also stands for the next program start when a test calls it again, since the new panel reads
    // the remembered line file while it is constructed. The old panel and all row pointers taken
    // from it are gone afterwards.
    void make_panel() {
        announced.clear();
        w = std::make_unique<PlotLinesWidget>(nullptr);
        // Connected after construction, so lines loaded by the constructor itself are not recorded
        // in announced.
        connect(w.get(), &PlotLinesWidget::lines_changed, this,
                [this](const Lines& l) { announced.push_back(l); });
        w->resize(900, 150);
        w->show();
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

private Q_SLOTS:
    void initTestCase() { fixture::start_program(dir.path()); }
    void init() {
        // Must come before make_panel: save_and_load leaves a remembered file, and the next test
        // would otherwise start with its lines.
        config::set(config::key::plot_file, QString());
        make_panel();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    void cleanup() { w.reset(); }

    void add_edit_remove() {
        QTest::mouseClick(w->add_btn, Qt::LeftButton);
        QTest::mouseClick(w->add_btn, Qt::LeftButton);
        QCOMPARE(w->rows.size(), 2);
        QCOMPARE(announced.size(), std::size_t(2));
        const Lines two = w->lines();
        QCOMPARE(two[0].name, QStringLiteral("line 1"));
        QCOMPARE(two[1].name, QStringLiteral("line 2"));
        QCOMPARE(two[0].source, plot::Source::Byte);
        QVERIFY(two[0].color != two[1].color);

        // Valid only until this row is removed at the end of the test; the second row is reached
        // through w->rows.
        PlotLineRow* row = w->rows[0];
        QVERIFY(!row->field->isVisible());
        // Index 1 is the text field source: its field input appears while the frame inputs stay
        // hidden.
        choose(row->source, 1);
        QVERIFY(row->field->isVisible());
        QVERIFY(!row->start->isVisible());
        type_into(row->field, QStringLiteral("volt"));
        type_into(row->zoom, QStringLiteral("2.5"));
        type_into(row->offset, QStringLiteral("-1"));
        plot::Line l = w->lines()[0];
        QCOMPARE(l.source, plot::Source::TextField);
        QCOMPARE(l.key, QStringLiteral("volt"));
        QCOMPARE(l.zoom, 2.5);
        QCOMPARE(l.offset, -1.0);
        QCOMPARE(announced.back(), w->lines());
        // Digits alone are a column number and empty the key, whereas "volt" before was taken as a
        // key.
        type_into(row->field, QStringLiteral("3"));
        QCOMPARE(w->lines()[0].key, QString());
        QCOMPARE(w->lines()[0].column, 3);

        // The colour field shows its colour once it names one.
        type_into(row->color, QStringLiteral("#00ff00"));
        QCOMPARE(w->lines()[0].color, QStringLiteral("#00ff00"));
        QCOMPARE(text_color(row->color), QColor(QStringLiteral("#00ff00")));
        QVERIFY(w->problem->isHidden());
        // Counted after the last accepted colour, so the size check below covers every step of
        // typing "green": the emptied field and the five partial texts must all announce nothing.
        const std::size_t before = announced.size();
        type_into(row->color, QStringLiteral("green"));
        QCOMPARE(w->lines()[0].color, QStringLiteral("#00ff00"));
        // QColor itself knows the name "green", but the panel takes only the # forms, so the text
        // goes back to the normal colour instead of turning green.
        QCOMPARE(text_color(row->color), QApplication::palette().color(QPalette::Text));
        QVERIFY(w->problem->isVisible());
        QVERIFY2(w->problem->text().startsWith(QStringLiteral("Line 1: the colour must be")),
                 qPrintable(w->problem->text()));
        QCOMPARE(announced.size(), before); // nothing in use changed
        // "#", "#a" and "#ab" are refused on the way and only the full text is taken. It is kept
        // as typed, not widened to six digits.
        type_into(row->color, QStringLiteral("#abc"));
        QCOMPARE(w->lines()[0].color, QStringLiteral("#abc"));
        QVERIFY(w->problem->isHidden());

        // A zoom of 0 or a name left empty is not taken either.
        type_into(row->zoom, QStringLiteral("0"));
        type_into(w->rows[1]->name, QString());
        QCOMPARE(w->lines()[0].zoom, 2.5);
        QCOMPARE(w->lines()[1].name, QStringLiteral("line 2"));
        QVERIFY(w->problem->text().startsWith(QStringLiteral("Line 1: the zoom")));
        type_into(row->zoom, QStringLiteral("1"));
        QVERIFY2(w->problem->text().startsWith(QStringLiteral("Line 2: the line needs a name")),
                 qPrintable(w->problem->text()));

        const plot::Line second = w->lines()[1];
        QTest::mouseClick(w->rows[0]->remove_btn, Qt::LeftButton);
        QCOMPARE(w->rows.size(), 1);
        QCOMPARE(w->lines(), Lines{second});
        QCOMPARE(announced.back(), Lines{second});
    }

    // Zoom and offset take digits with an optional sign, '.' and exponent, whatever the
    // locale; anything else (a thousands separator above all) is refused with what is wrong,
    // and the line keeps its last usable value.
    void number_fields_data() {
        QTest::addColumn<bool>("offset");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("taken");
        // An empty reason marks a text that must be taken; otherwise it is a part of the message
        // expected, and the taken column is not looked at.
        QTest::addColumn<QString>("reason");
        auto take = [](const char* name, bool offset, const char* text, double value) {
            QTest::newRow(name) << offset << QString::fromUtf8(text) << value << QString();
        };
        auto refuse = [](const char* name, bool offset, const char* text, const char* reason) {
            QTest::newRow(name) << offset << QString::fromUtf8(text) << 0.0 << QString::fromUtf8(reason);
        };
        take("whole", false, "1500", 1500);
        take("sign, point and exponent", false, "-1.5e3", -1500);
        take("leading point and plus", false, "+.5", 0.5);
        take("trailing point", true, "7.", 7);
        take("exponent with sign", true, "25E-1", 2.5);
        // "1,500" could mean 1500 or 1.5 depending on the locale, so a comma is refused rather
        // than interpreted.
        refuse("grouping", false, "1,500", "Line 1: the zoom \"1,500\" holds a comma");
        refuse("decimal comma", false, "1,5", "Line 1: the zoom \"1,5\" holds a comma");
        refuse("offset with a comma", true, "-0,25", "Line 1: the offset \"-0,25\" holds a comma");
        refuse("blank grouping", false, "1 500", "Line 1: the zoom \"1 500\" is not a number");
        refuse("hex", false, "0x10", "is not a number");
        refuse("infinity", false, "inf", "is not a number");
        // Arabic-Indic digits: Unicode counts them as digits, but only 0 to 9 are accepted.
        refuse("other digits", true, "١٢", "is not a number");
        refuse("exponent without digits", false, "2e", "is not a number");
        refuse("sign only", true, "-", "is not a number");
        refuse("empty", true, "", "Line 1: the offset is empty");
        // The largest double is about 1.8e308, so this is well formed but has no finite value.
        refuse("too large", false, "1e999", "Line 1: the zoom \"1e999\" is out of the range of numbers");
        refuse("zero", false, "0", "Line 1: the zoom must be a number other than 0");
    }
    void number_fields() {
        QFETCH(bool, offset);
        QFETCH(QString, text);
        QFETCH(double, taken);
        QFETCH(QString, reason);
        QTest::mouseClick(w->add_btn, Qt::LeftButton);
        PlotLineRow* row = w->rows[0];
        QLineEdit* field = offset ? row->offset : row->zoom;
        // A known usable value to fall back on. None of the accepted rows expects 3, so a text
        // that was silently ignored cannot pass for one that was taken.
        type_into(field, QStringLiteral("3"));
        // Pasted whole, so that no partial text is taken on the way.
        field->setText(text);
        // setText does not emit textEdited, so it is sent by hand. Typed key by key, "1,5" would
        // first be taken as 1, and the refused text would then leave 1 instead of 3.
        Q_EMIT field->textEdited(text);
        const plot::Line l = w->lines()[0];
        const double value = offset ? l.offset : l.zoom;
        if (reason.isEmpty()) {
            QCOMPARE(value, taken);
            QVERIFY2(w->problem->isHidden(), qPrintable(w->problem->text()));
        } else {
            QCOMPARE(value, 3.0);
            QVERIFY2(w->problem->isVisible() && w->problem->text().contains(reason),
                     qPrintable(w->problem->text()));
        }
    }

    // A frame value outside the frame is refused as typed; the line stays what it was.
    void frame_row() {
        QTest::mouseClick(w->add_btn, Qt::LeftButton);
        PlotLineRow* row = w->rows[0];
        // Index 2 is the frame source. With no frame start yet the line is unusable, so the line
        // in use stays a byte line although the row already shows the frame inputs.
        choose(row->source, 2);
        QVERIFY(row->start->isVisible());
        QVERIFY(!row->field->isVisible());
        QVERIFY(w->problem->text().contains(QStringLiteral("frame start")));
        QCOMPARE(w->lines()[0].source, plot::Source::Byte);
        type_into(row->start, QStringLiteral("AA 55"));
        // Unlike in choose, no signal is sent by hand: setValue is enough for the panel to take
        // the number.
        row->frame_size->setValue(6);
        choose(row->type, 2); // u16
        // A u16 at byte 5 needs bytes 5 and 6, but a frame of 6 bytes ends at byte 5. At byte 4,
        // set further down, it just fits.
        row->value_at->setValue(5);
        QVERIFY2(w->problem->text().endsWith(
                     QStringLiteral("the value (2 bytes at byte 5) lies outside the frame of 6 bytes")),
                 qPrintable(w->problem->text()));
        // The last usable state: the u16 at 0 of a six-byte frame.
        QCOMPARE(w->lines()[0].source, plot::Source::Frame);
        QCOMPARE(w->lines()[0].value_at, 0);
        row->value_at->setValue(4);
        QTest::mouseClick(row->big_endian, Qt::LeftButton);
        const plot::Line l = w->lines()[0];
        QCOMPARE(l.source, plot::Source::Frame);
        QCOMPARE(l.start, QByteArray::fromHex("aa55"));
        QCOMPARE(l.frame_size, 6);
        QCOMPARE(l.value_at, 4);
        QCOMPARE(l.type, plot::ValueType::U16);
        QVERIFY(l.big_endian);
        QVERIFY(w->problem->isHidden());
    }

    // Saved through the panel, loaded back through it, and loaded again at the next start.
    void save_and_load() {
        const Lines lines = sample_lines();
        w->set_lines(lines);
        QCOMPARE(w->lines(), lines);
        QCOMPARE(w->rows[1]->field->text(), QStringLiteral("t"));
        // A line without a key shows its column number in the same field.
        QCOMPARE(w->rows[2]->field->text(), QStringLiteral("2"));
        QCOMPARE(w->rows[3]->start->text(), QStringLiteral("AA 55"));

        const QString file = path("lines.json");
        // Set before the click that opens the dialog. The same answer serves the load further
        // down, so saving and loading use one file.
        answer_file_dialog(file);
        QTest::mouseClick(w->save_btn, Qt::LeftButton);
        QVERIFY(QFile::exists(file));
        QCOMPARE(config::get(config::key::plot_file), file);

        // Emptied first, so that the lines found after loading can only come from the file. The
        // file stays remembered, which the restart at the end relies on.
        w->set_lines({});
        QCOMPARE(w->rows.size(), 0);
        QCOMPARE(announced.back(), Lines{});
        QTest::mouseClick(w->load_btn, Qt::LeftButton);
        QCOMPARE(w->lines(), lines);
        QCOMPARE(announced.back(), lines);
        // The rows show what was loaded: editing one field changes only that member.
        type_into(w->rows[3]->name, QStringLiteral("frame 2"));
        Lines edited = lines;
        edited[3].name = QStringLiteral("frame 2");
        QCOMPARE(w->lines(), edited);

        // The new panel loads the remembered file. The rename to "frame 2" was never saved, so the
        // lines expected are the original ones.
        make_panel();
        QCOMPARE(w->lines(), lines);
    }

    void refused_file_keeps_the_lines_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << QByteArray("lines: 1") << "not valid JSON";
        QTest::newRow("wrong member")
            << QByteArray("{\"lines\": [{\"name\": \"a\", \"source\": \"byte\", \"colour\": \"#fff\"}]}")
            << "Line 1: unknown member \"colour\"";
        // A u16 at byte 1 needs bytes 1 and 2, while a frame of 2 bytes has only 0 and 1.
        QTest::newRow("value outside the frame")
            << QByteArray("{\"lines\": [{\"name\": \"a\", \"source\": \"frame\", \"start\": \"AA\", "
                          "\"frame_size\": 2, "
                          "\"value_at\": 1, \"type\": \"u16\"}]}")
            << "lies outside the frame";
        // Empty content tells the test to create no file at all.
        QTest::newRow("no file") << QByteArray() << "Cannot read";
    }
    void refused_file_keeps_the_lines() {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const Lines lines = sample_lines();
        w->set_lines(lines);
        // Taken after set_lines, which announces its lines too; from here on the refused load must
        // add nothing.
        const std::size_t before = announced.size();
        const QString file = path("refused.json");
        // All rows use the same name, so a file from an earlier row has to go or "no file" would
        // find it.
        QFile::remove(file);
        if (!content.isEmpty()) {
            // The file is closed at the end of this block, which puts the content on disk before
            // the panel reads it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        answer_file_dialog(file);
        QString shown;
        answer_message_box(&shown);
        QTest::mouseClick(w->load_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 10000);
        QVERIFY2(shown.contains(reason), qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral("The lines already defined are kept.")), qPrintable(shown));
        QCOMPARE(w->lines(), lines);
        QCOMPARE(announced.size(), before);
        // A refused file is not remembered either; the setting is still the empty one from init.
        QCOMPARE(config::get(config::key::plot_file), QString());
    }

    // A remembered line file that is now a FIFO (or the user picks one) is not opened: opening
    // it would block the start until someone wrote to it. A helper opens the FIFO's other end
    // after a while, which frees a panel that waits, so that such a fault fails instead of hanging.
    void fifo_line_file_does_not_block() {
        const QString fifo = path("lines.fifo");
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        std::atomic<bool> done{false};
        std::atomic<bool> freed{false};
        std::thread helper([&] {
            // Five seconds give a panel that does not wait ample time to finish, so freed then
            // stays false.
            const auto from = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (std::chrono::steady_clock::now() < from) continue;
                // A non-blocking open for writing succeeds only while a reader waits.
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                // Success means that something was waiting to read. Closing the descriptor ends
                // that read, and the loop goes on so that a second wait, at the load, is freed
                // too.
                if (fd >= 0) {
                    freed = true;
                    ::close(fd);
                }
            }
        });
        // A failed check returns from the test at once, and destroying a thread that was not
        // joined would end the whole program. The guard joins it on every such path.
        auto stop = qScopeGuard([&] {
            done = true;
            helper.join();
        });
        config::set(config::key::plot_file, fifo);
        make_panel();
        // Read before the load below, to tell a wait at start from a wait at the button.
        const bool start_waited = freed;
        QCOMPARE(w->lines(), Lines{});
        // The path stays remembered although no lines could be loaded from it.
        QCOMPARE(config::get(config::key::plot_file), fifo);

        answer_file_dialog(fifo);
        QString shown;
        answer_message_box(&shown);
        QTest::mouseClick(w->load_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 10000);
        // From here the join is done by hand, and a second one by the guard would throw.
        stop.dismiss();
        done = true;
        helper.join();
        QVERIFY(!start_waited);
        // Checked only after the join, when the helper can no longer set it.
        QVERIFY(!freed);
        QVERIFY2(shown.contains(language::tr("File not regular")), qPrintable(shown));
        QFile::remove(fifo);
    }

    // Unticked at start, announced on the user's click, and not stored.
    void show_plot_switch() {
        QVERIFY(!w->show_plot->isChecked());
        std::vector<bool> toggled;
        connect(w.get(), &PlotLinesWidget::show_plot_toggled, this, [&](bool on) { toggled.push_back(on); });
        // The whole configuration is compared, so a change under any key would be noticed.
        const QByteArray stored = config::dump(config::cfg());
        QTest::mouseClick(w->show_plot, Qt::LeftButton);
        QTest::mouseClick(w->show_plot, Qt::LeftButton);
        QCOMPARE(toggled, (std::vector<bool>{true, false}));
        QCOMPARE(config::dump(config::cfg()), stored);
        // After two clicks the box is unticked, so this really changes its state, and still
        // nothing may be announced.
        w->show_plot->setChecked(true); // a state the program gives says nothing
        QCOMPARE(toggled.size(), std::size_t(2));
    }
};

QTEST_MAIN(TestPlotLinesWidget)
#include "test_plot_lines_widget.moc"

// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Search in the receive view and highlight rules, through the window as a user drives them.
#include "ansyc.h"
#include "config.h"
#include "content_widget.h"
#include "find_bar.h"
#include "highlight_rule.h"
#include "highlight_rules.h"
#include "main_window.h"
#include "notice_bar.h"
#include "program_fixture.h"
#include "stall_meter.h"
#include "tab_widget.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace {

// The ranges of a block coloured by the highlighter, as "start+length:#rrggbb".
QStringList coloured(const QTextBlock& b) {
    QStringList out;
    for (const QTextLayout::FormatRange& r : b.layout()->formats())
        out << QStringLiteral("%1+%2:%3")
                   .arg(r.start)
                   .arg(r.length)
                   .arg(r.format.foreground().color().name());
    return out;
}

} // namespace

class TestViewSearch : public QObject, public WindowOnDevice {
    Q_OBJECT
    QTemporaryDir dir;

    ContentWidget* view() { return w->content_widget; }
    FindBar* bar_of_find() { return w->find_bar; }
    void chunk(const QByteArray& bytes) {
        ansyc::Task t = view()->update_text(bytes, int(bytes.size()));
        QTRY_VERIFY(t->done());
        view()->flush_view();
    }
    void search(const QString& pattern, bool case_on, bool regex_on) {
        FindBar* f = bar_of_find();
        f->open();
        f->case_box->setChecked(case_on);
        f->regex_box->setChecked(regex_on);
        f->field->setText(pattern);
    }
    QAction* menu_entry(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() { fixture::start_program(dir.path()); }
    void init() { make_window(); }
    void cleanup() { drop_window(); }

    void find_counts_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("case_on");
        QTest::addColumn<bool>("regex_on");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("label");
        QTest::newRow("match across chunks") << QList<QByteArray>{"an ERR", "OR here\nERROR"} << "ERROR"
                                             << false << false << 2 << "Matches: 2";
        QTest::newRow("case off") << QList<QByteArray>{"error ERROR Error"} << "error" << false << false << 3
                                  << "Matches: 3";
        QTest::newRow("case on") << QList<QByteArray>{"error ERROR Error"} << "error" << true << false << 1
                                 << "Matches: 1";
        QTest::newRow("regex") << QList<QByteArray>{"t=12 t=345\nt=x"} << "t=\\d+" << false << true << 2
                               << "Matches: 2";
        QTest::newRow("plain text is no regex")
            << QList<QByteArray>{"a.c abc"} << "a.c" << false << false << 1 << "Matches: 1";
        QTest::newRow("invalid regex")
            << QList<QByteArray>{"((("} << "(" << false << true << 0 << "Invalid regular expression";
        QTest::newRow("empty matches left out")
            << QList<QByteArray>{"abc"} << "x*" << false << true << 0 << "No matches";
    }
    void find_counts() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, pattern);
        QFETCH(bool, case_on);
        QFETCH(bool, regex_on);
        QFETCH(int, count);
        QFETCH(QString, label);
        for (const QByteArray& c : chunks)
            chunk(c);
        search(pattern, case_on, regex_on);
        QCOMPARE(bar_of_find()->match_count(), count);
        QCOMPARE(bar_of_find()->count_label->text(), label);
        // Every match is in sight in a view this short, and each is highlighted.
        QCOMPARE(view()->extraSelections().size(), count);
        bar_of_find()->find_next();
        QCOMPARE(bar_of_find()->current_index(), count > 0 ? 1 : 0);
    }

    // The count follows text as it arrives, a pattern cut across chunks included, without
    // being asked; a Clear brings it back to none.
    void count_follows_arriving_text() {
        search(QStringLiteral("OK"), false, false);
        QCOMPARE(bar_of_find()->count_label->text(), QStringLiteral("No matches"));
        chunk("OK\n");
        QTRY_COMPARE(bar_of_find()->match_count(), 1);
        chunk("O");
        chunk("K ok\nlast ");
        QTRY_COMPARE(bar_of_find()->match_count(), 3);
        chunk("OK");
        QTRY_COMPARE(bar_of_find()->count_label->text(), QStringLiteral("Matches: 4"));
        bar()->clear_recv_btn->click();
        QTRY_COMPARE(bar_of_find()->match_count(), 0);
        chunk("ok");
        QTRY_COMPARE(bar_of_find()->match_count(), 1);
    }

    void next_previous_wrap_data() {
        QTest::addColumn<QString>("steps"); // n: next, p: previous
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<QString>("label");
        // The cursor starts at the end: next goes on at the start, previous takes the last.
        QTest::newRow("next wraps to the start") << "nnnn" << QList<int>{1, 2, 3, 1} << "1 of 3";
        QTest::newRow("previous wraps to the end") << "p" << QList<int>{3} << "3 of 3";
        QTest::newRow("back and forth") << "nppn" << QList<int>{1, 3, 2, 3} << "3 of 3";
    }
    void next_previous_wrap() {
        QFETCH(QString, steps);
        QFETCH(QList<int>, positions);
        QFETCH(QString, label);
        chunk("x\nfoo 1\nbar\nfo");
        chunk("o 2 foo 3");
        search(QStringLiteral("foo"), false, false);
        QCOMPARE(bar_of_find()->match_count(), 3);
        const QString text = view()->toPlainText();
        QList<int> seen;
        for (const QChar s : steps) {
            if (s == u'n')
                bar_of_find()->find_next();
            else
                bar_of_find()->find_previous();
            const QTextCursor c = bar_of_find()->current_match();
            QCOMPARE(c.selectedText(), QStringLiteral("foo"));
            QCOMPARE(view()->textCursor().selectedText(), QStringLiteral("foo"));
            // Which foo: the digit after it.
            QCOMPARE(text.mid(c.selectionEnd() + 1, 1).toInt(), bar_of_find()->current_index());
            seen << int(bar_of_find()->current_index());
        }
        QCOMPARE(seen, positions);
        QCOMPARE(bar_of_find()->count_label->text(), label);
    }

    // Ctrl+F opens the bar at its field from anywhere in the window; Enter and Shift+Enter
    // go to the next and previous match; Escape closes it and takes the highlights away.
    void keys() {
        chunk("one\ntwo one\none");
        QVERIFY(bar_of_find()->isHidden());
        w->activateWindow();
        QTest::keyClick(w->tab_widget, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(bar_of_find()->isVisible());
        QTRY_VERIFY(bar_of_find()->field->hasFocus());
        QTest::keyClicks(bar_of_find()->field, QStringLiteral("one"));
        QCOMPARE(bar_of_find()->count_label->text(), QStringLiteral("Matches: 3"));
        QTest::keyClick(bar_of_find()->field, Qt::Key_Return);
        QCOMPARE(bar_of_find()->current_index(), 1);
        QTest::keyClick(bar_of_find()->field, Qt::Key_Return);
        QCOMPARE(bar_of_find()->current_index(), 2);
        QTest::keyClick(bar_of_find()->field, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(bar_of_find()->field, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(bar_of_find()->count_label->text(), QStringLiteral("3 of 3"));
        QCOMPARE(view()->extraSelections().size(), 3);
        QTest::keyClick(bar_of_find()->field, Qt::Key_Escape);
        QVERIFY(bar_of_find()->isHidden());
        QVERIFY(view()->extraSelections().isEmpty());
        bar_of_find()->open();
        QTest::keyClick(bar_of_find()->regex_box, Qt::Key_Escape);
        QVERIFY(bar_of_find()->isHidden());
        // The view's menu opens it too.
        std::unique_ptr<QMenu> menu(view()->create_context_menu());
        QAction* find = menu_entry(menu.get(), QStringLiteral("Find..."));
        QVERIFY(find);
        find->trigger();
        QVERIFY(bar_of_find()->isVisible());
        QCOMPARE(bar_of_find()->match_count(), 3);
    }

    void highlight_rules_data() {
        QTest::addColumn<QString>("rules"); // stored form
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("first_block");
        const QString red =
            QStringLiteral("[{\"pattern\":\"ERROR\",\"color\":\"#ff0000\",\"regex\":false,\"case\":true}]");
        QTest::newRow("none") << QStringLiteral("[]") << QList<QByteArray>{"an ERROR"} << QStringList{};
        QTest::newRow("pattern across chunks")
            << red << QList<QByteArray>{"an ERR", "OR!\n"} << QStringList{"3+5:#ff0000"};
        QTest::newRow("case on") << red << QList<QByteArray>{"error ERROR"} << QStringList{"6+5:#ff0000"};
        QTest::newRow("case off")
            << QStringLiteral("[{\"pattern\":\"warn\",\"color\":\"#ffa500\",\"regex\":false,\"case\":false}]")
            << QList<QByteArray>{"WARN warn"} << QStringList{"0+4:#ffa500", "5+4:#ffa500"};
        QTest::newRow("regex and a second rule")
            << QStringLiteral(
                   "[{\"pattern\":\"t=\\\\d+\",\"color\":\"#0000ff\",\"regex\":true,\"case\":false},"
                   "{\"pattern\":\"OK\",\"color\":\"#008000\",\"regex\":false,\"case\":false}]")
            << QList<QByteArray>{"t=42 ok"} << QStringList{"0+4:#0000ff", "5+2:#008000"};
        QTest::newRow("invalid regex never applied")
            << QStringLiteral("[{\"pattern\":\"(\",\"color\":\"#ff0000\",\"regex\":true,\"case\":false}]")
            << QList<QByteArray>{"a ( b"} << QStringList{};
    }
    void highlight_rules() {
        QFETCH(QString, rules);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, first_block);
        config::set(config::key::highlight_rules, config::Json::parse(rules.toStdString()));
        view()->apply_highlight_rules();
        // No highlighter at all while there is nothing to colour.
        QCOMPARE(view()->highlighting(), !first_block.isEmpty());
        for (const QByteArray& c : chunks)
            chunk(c);
        QCOMPARE(coloured(view()->document()->firstBlock()), first_block);
    }

    // The editor from the view's menu: an invalid expression is refused with a message and
    // neither stored nor applied; a valid one is stored and colours the view at once.
    void highlight_rules_editor() {
        chunk("boot ERROR 7\n");
        std::unique_ptr<QMenu> menu(view()->create_context_menu());
        QAction* entry = menu_entry(menu.get(), QStringLiteral("Highlight rules..."));
        QVERIFY(entry);
        entry->trigger();
        auto* dialog = view()->findChild<HighlightRulesDialog*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->table->rowCount(), 0);
        dialog->add_btn->click();
        QCOMPARE(dialog->table->rowCount(), 1);
        dialog->table->item(0, 0)->setText(QStringLiteral("ERROR ("));
        dialog->table->item(0, 2)->setCheckState(Qt::Checked);
        HighlightRulesDialog::choose_color = [](QWidget*, const QColor&) { return QColor(0, 128, 255); };
        Q_EMIT dialog->table->cellClicked(0, 1);
        dialog->accept();
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->error_label->text().contains(QStringLiteral("ERROR (")));
        QVERIFY(config::get(config::key::highlight_rules).empty());
        QVERIFY(!view()->highlighting());
        dialog->table->item(0, 0)->setText(QStringLiteral("ERROR \\d"));
        dialog->accept();
        QTRY_VERIFY(!view()->findChild<HighlightRulesDialog*>());
        const std::vector<highlight::Rule> stored =
            highlight::from_json(config::get(config::key::highlight_rules));
        QCOMPARE(stored.size(), size_t(1));
        QCOMPARE(stored[0],
                 (highlight::Rule{QStringLiteral("ERROR \\d"), QStringLiteral("#0080ff"), true, false}));
        QVERIFY(view()->highlighting());
        QCOMPARE(coloured(view()->document()->firstBlock()), QStringList{"5+7:#0080ff"});
        // All rules removed: the highlighter goes.
        dialog = view()->edit_highlight_rules();
        QCOMPARE(dialog->table->rowCount(), 1);
        dialog->table->setCurrentCell(0, 0);
        dialog->remove_btn->click();
        dialog->accept();
        QVERIFY(!view()->highlighting());
        QVERIFY(config::get(config::key::highlight_rules).empty());
    }

    // A backtracking expression against lines it almost matches costs the engine tens of
    // milliseconds a line; over a view of such lines the window froze for seconds. The search
    // and the highlight rules give such an expression up within a fraction of a second and
    // say so; the window goes on answering, and other searches and rules still work.
    void slow_pattern_is_given_up_data() {
        QTest::addColumn<bool>("find");
        QTest::newRow("find bar") << true;
        QTest::newRow("highlight rule") << false;
    }
    void slow_pattern_is_given_up() {
        QFETCH(bool, find);
        const QString slow = QStringLiteral("(a+)+b");
        QByteArray text;
        for (int i = 0; i < 200; ++i)
            text += QByteArray(40, 'a') + "!b\n";
        chunk(text);
        StallMeter meter;
        QElapsedTimer took;
        took.start();
        if (find) {
            search(slow, false, true);
        } else {
            config::set(config::key::highlight_rules,
                        config::Json::array({{{"pattern", slow.toStdString()},
                                              {"color", "#ff0000"},
                                              {"regex", true},
                                              {"case", false}},
                                             {{"pattern", "!b"}, {"color", "#00ff00"}}}));
            view()->apply_highlight_rules();
        }
        const qint64 first_pass = took.elapsed();
        // Whatever is still to do runs on later turns of the loop.
        QTest::qWait(300);
        const qint64 stall = meter.longest_stall();
        // The promise is a tenth of a second; the margin is for a loaded machine.
        QVERIFY2(first_pass < 1000, qPrintable(QStringLiteral("first pass took %1 ms").arg(first_pass)));
        QVERIFY2(stall < 1000, qPrintable(QStringLiteral("longest stall %1 ms").arg(stall)));
        if (find) {
            QVERIFY(bar_of_find()->too_slow());
            QCOMPARE(bar_of_find()->count_label->text(), QStringLiteral("Pattern too slow"));
            QVERIFY(view()->extraSelections().isEmpty());
            // More text does not bring the slow search back; a new search starts afresh.
            chunk(QByteArray(40, 'a') + "!b\n");
            QTest::qWait(2 * FindBar::count_interval_ms);
            QCOMPARE(bar_of_find()->count_label->text(), QStringLiteral("Pattern too slow"));
            bar_of_find()->field->setText(QStringLiteral("!b"));
            QVERIFY(!bar_of_find()->too_slow());
            QTRY_COMPARE(bar_of_find()->match_count(), qsizetype(201));
        } else {
            QVERIFY(view()->highlighter());
            QCOMPARE(view()->highlighter()->too_slow(), QStringList{slow});
            QTRY_VERIFY(w->notice_bar->isVisible());
            QVERIFY(w->notice_bar->text_label->text().contains(slow));
            QVERIFY(!w->notice_bar->has_failure());
            // The other rule still colours, in new text as well.
            chunk(QByteArray(40, 'a') + "!b\n");
            const QTextBlock last_line = view()->document()->lastBlock().previous();
            QCOMPARE(coloured(last_line), QStringList{"40+2:#00ff00"});
        }
    }

    // A fast expression over a large view is counted a slice at a time and arrives at the
    // whole count.
    void large_view_counted_in_slices() {
        QByteArray text;
        for (int i = 0; i < 40000; ++i)
            text += "line " + QByteArray::number(i) + " ok\n";
        config::set(config::key::recv_buffer_max_bytes, 0);
        chunk(text);
        search(QStringLiteral("ok"), false, false);
        QTRY_COMPARE_WITH_TIMEOUT(bar_of_find()->match_count(), qsizetype(40000), 20000);
        QVERIFY(!bar_of_find()->too_slow());
        QTRY_COMPARE(bar_of_find()->count_label->text(), QStringLiteral("Matches: 40000"));
    }
};

QTEST_MAIN(TestViewSearch)
#include "test_view_search.moc"

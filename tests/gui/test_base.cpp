// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "base.h"
#include "tary.h"

#include <QApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

// Delivers a drop the way the editor's viewport hands it over.
class DropProbe : public TextEdit {
public:
    using TextEdit::dropEvent;
};

// Each slot builds its own widgets and shares no state with the others. A slot whose name ends in
// _data fills the table that the slot of the same name reads through QFETCH, so column names and
// types must match on both sides.
class TestBase : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void combo_box_items_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("current");
        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("three") << QStringList{"8", "7", "6"} << QStringLiteral("8");
    }
    void combo_box_items() {
        QFETCH(QStringList, items);
        QFETCH(QString, current);
        ComboBox box(items);
        QCOMPARE(box.items, items);
        QCOMPARE(box.count(), items.size());
        QCOMPARE(box.currentText(), current);
    }

    // The signal has to come from showPopup itself and before the list opens, so that a slot can
    // still refill it. Two entries plus the one the slot adds make the count of 3.
    void combo_box_announces_each_opening_only() {
        ComboBox box({QStringLiteral("a"), QStringLiteral("b")});
        QSignalSpy spy(&box, &ComboBox::clicked);
        // The list is refilled by the slot before it is shown.
        connect(&box, &ComboBox::clicked, &box, [&box] { box.addItem(QStringLiteral("added")); });
        box.show();
        box.showPopup();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(box.count(), 3);
        box.hidePopup();
        // Moves the choice from entry 1 to entry 2 without opening the list. A second signal here
        // would make the slot refill the list on a mere key press.
        box.setCurrentIndex(1); // keyboard or wheel choice: no opening
        QTest::keyClick(&box, Qt::Key_Down);
        QCOMPARE(spy.count(), 1);
    }

    void dropped_path_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("path");
#ifdef Q_OS_WIN
        // The slash in front of the drive letter is cut with the scheme here, while elsewhere it
        // stays as the root of the path.
        QTest::newRow("windows") << "file:///C:/data/log.bin"
                                 << "C:/data/log.bin";
#else
        QTest::newRow("linux") << "file:///home/user/log.bin"
                               << "/home/user/log.bin";
        // With several lines the single path is the last one, and %20 stays as it was dropped. The
        // list from drop_files decodes it instead.
        QTest::newRow("several") << "file:///a/one.bin\nfile:///b/two%20x.bin"
                                 << "/b/two%20x.bin";
#endif
        QTest::newRow("plain text") << "just text"
                                    << "just text";
    }
    // The widget announces the drop and must not insert it: the text set beforehand has to
    // survive.
    void dropped_path() {
        QFETCH(QString, text);
        QFETCH(QString, path);
        DropProbe edit;
        edit.setPlainText(QStringLiteral("keep"));
        QSignalSpy spy(&edit, &TextEdit::drop_event);
        QMimeData mime;
        mime.setText(text);
        // The event keeps only a pointer to the mime data, so mime has to outlive the call to
        // dropEvent.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        edit.dropEvent(&drop);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), path);
        QCOMPARE(edit.toPlainText(), QStringLiteral("keep"));
    }

    // Every file of a drop, after the single path: from its file URLs, or else
    // from each line of its text.
    void dropped_files_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QStringList>("paths");
#ifndef Q_OS_WIN
        QTest::newRow("urls") << QString() << QStringList{"file:///a/one.bin", "file:///b/two%20x.bin"}
                              << QStringList{"/a/one.bin", "/b/two x.bin"};
        // The mixed line ends and the closing line break must give two paths, with no stray
        // carriage return and no empty third entry.
        QTest::newRow("lines of text") << "file:///a/one.bin\r\nfile:///b/two.bin\n"
                                       << QStringList() << QStringList{"/a/one.bin", "/b/two.bin"};
#endif
        QTest::newRow("plain text") << "just text" << QStringList() << QStringList{"just text"};
    }
    void dropped_files() {
        QFETCH(QString, text);
        QFETCH(QStringList, urls);
        QFETCH(QStringList, paths);
        DropProbe edit;
        // Both lambdas run directly inside the emit, so this list records the order in which the
        // two signals leave the widget: the single path first, then the files.
        QStringList order;
        connect(&edit, &TextEdit::drop_event, this, [&](const QString&) { order << QStringLiteral("path"); });
        QSignalSpy spy(&edit, &TextEdit::drop_files);
        connect(&edit, &TextEdit::drop_files, this,
                [&](const QStringList&) { order << QStringLiteral("files"); });
        QMimeData mime;
        // Text and URLs are set only when the row has them. An empty URL list must stay unset, so
        // that the row really tests the way through the text.
        if (!text.isEmpty()) mime.setText(text);
        QList<QUrl> list;
        for (const QString& u : urls)
            list << QUrl(u);
        if (!list.isEmpty()) mime.setUrls(list);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        edit.dropEvent(&drop);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toStringList(), paths);
        QCOMPARE(order, (QStringList{QStringLiteral("path"), QStringLiteral("files")}));
    }

    // Qt takes unset spacing and margins from the style, so the zeros must come from the layout
    // classes themselves, with a parent widget or without one.
    void layouts_have_no_spacing_or_margins() {
        QWidget w;
        auto* v = new VBoxLayout(&w);
        QCOMPARE(v->spacing(), 0);
        QCOMPARE(v->contentsMargins(), QMargins(0, 0, 0, 0));
        HBoxLayout h;
        GridLayout g;
        QCOMPARE(h.spacing(), 0);
        QCOMPARE(g.contentsMargins(), QMargins(0, 0, 0, 0));
    }

    void label_signals() {
        Label label(QStringLiteral("caption"));
        label.show();
        QSignalSpy clicked(&label, &Label::clicked), enter(&label, &Label::enter),
            level(&label, &Label::level);
        QTest::mouseClick(&label, Qt::LeftButton);
        QTest::mouseClick(&label, Qt::LeftButton);
        QCOMPARE(clicked.count(), 2);
        // Enter and leave are sent by hand, so no real pointer has to move. sendEvent delivers at
        // once and takes no ownership, which lets the events live on the stack.
        QEnterEvent in(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(&label, &in);
        QEvent out(QEvent::Leave);
        QCoreApplication::sendEvent(&label, &out);
        QCOMPARE(enter.count(), 1);
        QCOMPARE(level.count(), 1);
    }

    // The colour may be given as a hex code or as a name, and changing it later leaves the text
    // alone.
    void line_edit_colour() {
        LineEdit e;
        e.setText(QStringLiteral("x"), QStringLiteral("#ff0000"));
        QCOMPARE(e.palette().color(QPalette::Text), QColor(255, 0, 0));
        e.change_color(QStringLiteral("blue"));
        QCOMPARE(e.text(), QStringLiteral("x"));
        QCOMPARE(e.palette().color(QPalette::Text), QColor(Qt::blue));
    }

    // The error flag decides whether a notification click brings the window back.
    void tray_error_flag() {
        QWidget window;
        Tray tray(&window);
        QCOMPARE(tray.contextMenu()->actions().size(), 2);
        QCOMPARE(tray.contextMenu()->actions()[0], tray.interface_show);
        QCOMPARE(tray.contextMenu()->actions()[1], tray.quit);
        tray.showMessage(QStringLiteral("info"), QStringLiteral("m"));
        // The tray signals are emitted directly, so the test needs no real notification. With no
        // error pending, the click leaves the window hidden.
        Q_EMIT tray.messageClicked();
        QVERIFY(!window.isVisible());
        tray.show_error_message(QStringLiteral("Tips"), QStringLiteral("one"));
        tray.show_error_message(QStringLiteral("Tips"), QStringLiteral("two"));
        QVERIFY(tray.err_msg);
        // An ordinary message that follows an error must not clear the flag, or the click on the
        // error would be lost.
        tray.showMessage(QStringLiteral("info"), QStringLiteral("m"));
        QVERIFY(tray.err_msg);
        Q_EMIT tray.messageClicked();
        QVERIFY(window.isVisible());
        QVERIFY(!tray.err_msg);
        // The first click used the flag up, even though two errors had set it, so a further click
        // does nothing.
        window.hide();
        Q_EMIT tray.messageClicked();
        QVERIFY(!window.isVisible());
        // A single click on the icon is ignored. The double click and the menu entry show the
        // window whatever the flag says.
        Q_EMIT tray.activated(QSystemTrayIcon::Trigger);
        QVERIFY(!window.isVisible());
        Q_EMIT tray.activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(window.isVisible());
        window.hide();
        tray.interface_show->trigger();
        QVERIFY(window.isVisible());
    }
};

// Creates the QApplication the widgets need and runs the slots. The moc include after it is
// required because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(TestBase)
#include "test_base.moc"

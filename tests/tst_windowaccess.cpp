// The window and its dialogs for a user who works them by keyboard or through a screen reader,
// and whose palette may be light or dark: names on every control, shortcuts and mnemonics, Tab
// past the table, and text that reaches a contrast of 4.5:1 on its background.

#include "tst_mainwindow_common.h"

#include "ui/AboutDialog.h"
#include "ui/HelpDialog.h"
#include "ui/JobDialog.h"
#include "ui/PreviewDialog.h"
#include "ui/ProgressBarDelegate.h"
#include "ui/ScheduleRuleDialog.h"
#include "ui/TextColours.h"
#include "ui/UpdateDialog.h"

#include <QAccessible>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTextBrowser>

using namespace WindowTests;
using Column = JobTableModel::Column;

namespace {
using TextColours::readableContrast;

QPalette darkPalette()
{
    QPalette dark;
    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor base(0x1e, 0x1e, 0x1e);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x5a, 0x9a));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Mid, QColor(0x50, 0x50, 0x50));
    return dark;
}

// Every colour a piece of markup names, as "#rrggbb".
QStringList markupColours(const QString &html)
{
    QStringList colours;
    static const QRegularExpression colour(QStringLiteral("color:\\s*(#[0-9a-fA-F]{3,6})"));
    for (auto it = colour.globalMatch(html); it.hasNext();)
        colours << it.next().captured(1);
    return colours;
}

// The controls a user works, which a screen reader must be able to name.
bool needsName(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Table:
    case QAccessible::List:
    case QAccessible::PageTab:
    case QAccessible::ToolTip:
        return true;
    default:
        return false;
    }
}

// The unnamed controls below the interface, each as its role and class.
void collectUnnamed(QAccessibleInterface *node, QStringList *unnamed, int depth = 0)
{
    if (!node || depth > 40)
        return;
    const bool invisible = node->state().invisible;
    if (!invisible && needsName(node->role()) &&
        node->text(QAccessible::Name).trimmed().isEmpty()) {
        const QObject *object = node->object();
        *unnamed << QStringLiteral("%1 %2 '%3'")
                        .arg(QString::number(int(node->role())),
                             QLatin1String(object ? object->metaObject()->className() : "?"),
                             object ? object->objectName() : QString());
    }
    // Rows and cells of a table are its contents, named by the model, not controls.
    if (node->role() == QAccessible::Table || node->role() == QAccessible::List)
        return;
    for (int i = 0; i < node->childCount(); ++i)
        collectUnnamed(node->child(i), unnamed, depth + 1);
}

QStringList unnamedControls(QWidget *top)
{
    QStringList unnamed;
    collectUnnamed(QAccessible::queryAccessibleInterface(top), &unnamed);
    return unnamed;
}

// Buttons, check boxes and radio buttons whose text offers no key; the standard OK and Cancel
// answer to Return and Escape instead.
QStringList buttonsWithoutMnemonic(const QWidget *top)
{
    QStringList missing;
    for (const QAbstractButton *button : top->findChildren<QAbstractButton *>()) {
        const QString text = button->text();
        if (text.isEmpty() || text.contains(QLatin1Char('&')) || text == QLatin1String("..."))
            continue;
        // The dialogs' standard answers, which Return and Escape give.
        if (text == QLatin1String("OK") || text == QLatin1String("Cancel") ||
            text == QLatin1String("Close"))
            continue;
        missing << text;
    }
    return missing;
}
} // namespace

class WindowAccessTest : public MainWindowFixture
{
    Q_OBJECT
private Q_SLOTS:
    void everyControlHasAName();
    void panelTellsItsState();
    void everyCommandHasAKey();
    void f1OpensTheManual();
    void shortcutsReachTheCommands();
    void removeAsksWithCancelFirst();
    void tabLeavesTheTable();
    void textIsReadable_data();
    void textIsReadable();
    void progressBarIsReadable_data();
    void progressBarIsReadable();
};

// Walks the accessibility tree of the window and each of its dialogs.
void WindowAccessTest::everyControlHasAName()
{
    start({makeJob(QStringLiteral("A"))});
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QStringList unnamed = unnamedControls(window.get());
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));

    SyncJob job = makeJob(QStringLiteral("A"));
    job.scheduleMode = ScheduleMode::SetTimes;
    JobDialog jobDialog(job);
    ScheduleRuleDialog ruleDialog{ScheduleRule()};
    AboutDialog about;
    HelpDialog help;
    for (QDialog *dialog :
         std::initializer_list<QDialog *>{&jobDialog, &ruleDialog, &about, &help}) {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto *tabs = dialog->findChild<QTabWidget *>();
        for (int page = 0; page < (tabs ? tabs->count() : 1); ++page) {
            if (tabs)
                tabs->setCurrentIndex(page);
            unnamed = unnamedControls(dialog);
            QVERIFY2(unnamed.isEmpty(),
                     qPrintable(QStringLiteral("%1: %2").arg(dialog->windowTitle(),
                                                             unnamed.join(QStringLiteral(", ")))));
        }
        dialog->hide();
    }
}

void WindowAccessTest::panelTellsItsState()
{
    const SyncJob failed = failedJob(QStringLiteral("Nightly"));
    start({failed});
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(statusPanel(*window));
    QVERIFY(node);
    QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Status"));
    const QString told = node->text(QAccessible::Description);
    for (const char *part : {"Mode: OFF", "Connection: error", "Job: NIGHTLY", "Last run: 08:00"})
        QVERIFY2(told.contains(QLatin1String(part)), qPrintable(told));

    window->onWorkerProgress(QStringLiteral("a.txt"), 1, 2); // shown only while a run goes on
    QVERIFY(!node->text(QAccessible::Description).contains(QLatin1String("a.txt")));
    syncRow(*window, 0);
    window->onWorkerProgress(QStringLiteral("b.txt"), 1, 2);
    QVERIFY2(node->text(QAccessible::Description).contains(QLatin1String("Current file: b.txt")),
             qPrintable(node->text(QAccessible::Description)));
}

// Every button and menu item offers a key; the window's common commands have the desktop's
// usual shortcuts.
void WindowAccessTest::everyCommandHasAKey()
{
    start({makeJob(QStringLiteral("A"))});
    QStringList missing = buttonsWithoutMnemonic(window.get());
    for (const QMenu *menu : window->menuBar()->findChildren<QMenu *>()) {
        if (!menu->title().contains(QLatin1Char('&')))
            missing << menu->title();
        for (const QAction *action : menu->actions()) {
            if (!action->isSeparator() && !action->text().contains(QLatin1Char('&')))
                missing << action->text();
        }
    }
    JobDialog dialog(makeJob(QStringLiteral("A")));
    missing << buttonsWithoutMnemonic(&dialog);
    MirrorResult found;
    found.ok = true;
    found.preview = true;
    PreviewDialog preview(QStringLiteral("A"), found);
    UpdateInfo newer;
    newer.latestVersion = QStringLiteral("9.0.0");
    newer.downloadUrl = QStringLiteral("https://example.net/quorvane");
    UpdateDialog update(newer, QStringLiteral("1.0.0"));
    HelpDialog help;
    for (const QWidget *other : std::initializer_list<const QWidget *>{&preview, &update, &help})
        missing << buttonsWithoutMnemonic(other);
    auto *tabs = dialog.findChild<QTabWidget *>();
    for (int page = 0; page < tabs->count(); ++page) {
        if (!tabs->tabText(page).contains(QLatin1Char('&')))
            missing << tabs->tabText(page);
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));

    const QList<std::pair<QString, QKeySequence>> shortcuts = {
        {QStringLiteral("&Add..."), QKeySequence(Qt::CTRL | Qt::Key_N)},
        {QStringLiteral("&Edit..."), QKeySequence(Qt::Key_F2)},
        {QStringLiteral("D&uplicate"), QKeySequence(Qt::CTRL | Qt::Key_D)},
        {QStringLiteral("&Test Connection"), QKeySequence(Qt::CTRL | Qt::Key_T)},
        {QStringLiteral("&Preview"), QKeySequence(Qt::SHIFT | Qt::Key_F5)},
        {QStringLiteral("&Remove"), QKeySequence(Qt::Key_Delete)},
        {QStringLiteral("Sync &Selected Now"), QKeySequence(Qt::Key_F5)},
        {QStringLiteral("&Stop"), QKeySequence(Qt::Key_Escape)},
        {QStringLiteral("E&xit"), QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {QStringLiteral("Quorvane &Help"), QKeySequence(Qt::Key_F1)}};
    for (const auto &[text, key] : shortcuts) {
        const QAction *action = menuAction(*window, text);
        QVERIFY2(action && action->shortcuts().contains(key), qPrintable(text));
    }
}

// F1 shows the manual built into the program, the README's parts for users, and leaves the
// window free to work in beside it.
void WindowAccessTest::f1OpensTheManual()
{
    Q_INIT_RESOURCE(assets); // as the program does first
    start({makeJob(QStringLiteral("A"))});
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    jobTable(*window)->setFocus();
    QTest::keyClick(jobTable(*window), Qt::Key_F1);
    auto *help = window->findChild<HelpDialog *>();
    QVERIFY(help);
    QTRY_VERIFY(help->isVisible());
    QVERIFY(!help->isModal());
    QCOMPARE(help->windowTitle(), QStringLiteral("Quorvane Help"));
    const QString shown = namedChild<QTextBrowser>(*help, QStringLiteral("manual"))->toPlainText();
    for (const char *part : {"What it never does to your files", "The window",
                             "Where the settings live", "Headless runner"})
        QVERIFY2(shown.contains(QLatin1String(part)), part);
    QVERIFY(!shown.contains(QLatin1String("scripts/test")));
    QVERIFY(!shown.contains(QLatin1String("##"))); // read as Markdown, not shown as its source

    // A second F1 brings back the one manual rather than opening another.
    help->hide();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(jobTable(*window), Qt::Key_F1);
    QTRY_VERIFY(help->isVisible());
    QCOMPARE(window->findChildren<HelpDialog *>().size(), 1);
}

// Keys typed into the window reach the commands, and keys meant for a row act only while the
// table has the focus.
void WindowAccessTest::shortcutsReachTheCommands()
{
    start({makeJob(QStringLiteral("A")), makeJob(QStringLiteral("B"))});
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTableView *table = jobTable(*window);
    table->setFocus();
    table->selectRow(1);

    const auto dialogTitleAfter = [this, table](const std::function<void()> &keys) {
        // Each closed dialog hands the focus back to the window first.
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            return QStringLiteral("window not active");
        table->setFocus();
        QString title;
        ModalAnswerer answerer([&title](QWidget *dialog) {
            title = dialog->windowTitle();
            QMetaObject::invokeMethod(dialog, "reject");
        });
        keys();
        return title;
    };
    QCOMPARE(dialogTitleAfter([table] { QTest::keyClick(table, Qt::Key_N, Qt::ControlModifier); }),
             QStringLiteral("Add Job"));
    QCOMPARE(dialogTitleAfter([table] { QTest::keyClick(table, Qt::Key_Return); }),
             QStringLiteral("Edit Job"));
    QCOMPARE(dialogTitleAfter([table] { QTest::keyClick(table, Qt::Key_F2); }),
             QStringLiteral("Edit Job"));

    // In the filter box Return and Delete are the box's own.
    auto *filter = namedChild<QLineEdit>(*window, QStringLiteral("filterEdit"));
    filter->setFocus();
    QTest::keyClicks(filter, QStringLiteral("B"));
    QTest::keyClick(filter, Qt::Key_Return);
    QTest::keyClick(filter, Qt::Key_Backspace);
    QTest::keyClick(filter, Qt::Key_Delete);
    QCOMPARE(window->jobList().size(), 2);

    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    table->setFocus();
    table->selectRow(1);
    QTest::keyClick(table, Qt::Key_F5);
    QCOMPARE(started->size(), 1);
    QCOMPARE(runningRow(*window), 1);
    QTest::keyClick(table, Qt::Key_Escape);
    QVERIFY(logMessages(logView(*window)).contains(QStringLiteral("Stopping 'B'...")));
}

void WindowAccessTest::removeAsksWithCancelFirst()
{
    start({makeJob(QStringLiteral("A"))});
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTableView *table = jobTable(*window);
    table->setFocus();
    table->selectRow(0);
    QStringList buttons;
    QString defaultButton;
    ModalAnswerer answerer([&](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        QVERIFY(box);
        for (QAbstractButton *button : box->buttons())
            buttons << button->text();
        defaultButton = box->defaultButton()->text();
        // Return takes the default, which keeps the job.
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::keyClick(table, Qt::Key_Delete);
    QVERIFY(answerer.answered);
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("&Remove"), QStringLiteral("Cancel")}));
    QCOMPARE(defaultButton, QStringLiteral("Cancel"));
    QCOMPARE(window->jobList().size(), 1);
}

// Tab moves from the table to the next control, not from cell to cell.
void WindowAccessTest::tabLeavesTheTable()
{
    start({makeJob(QStringLiteral("A")), makeJob(QStringLiteral("B"))});
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTableView *table = jobTable(*window);
    table->setFocus();
    table->selectRow(0);
    QTest::keyClick(table, Qt::Key_Tab);
    QVERIFY(!table->hasFocus());
    QCOMPARE(selectedRow(*window), 0);
    QVERIFY(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QVERIFY(table->hasFocus());
}

void WindowAccessTest::textIsReadable_data()
{
    QTest::addColumn<QPalette>("palette");
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QTest::addRow("light") << QApplication::style()->standardPalette();
    QTest::addRow("dark") << darkPalette();
}

// Each coloured text against the background it is drawn on, as the widgets draw them.
void WindowAccessTest::textIsReadable()
{
    QFETCH(QPalette, palette);
    QApplication::setPalette(palette);
    const auto check = [](const QString &what, const QColor &text, const QColor &background) {
        const double contrast = TextColours::contrast(text, background);
        QVERIFY2(contrast >= readableContrast,
                 qPrintable(QStringLiteral("%1: %2 on %3 is %4:1")
                                .arg(what, text.name(), background.name())
                                .arg(contrast, 0, 'f', 2)));
    };

    // The table's last results: never run, failed, warned; and the selected row.
    SyncJob failed = makeJob(QStringLiteral("Failed"));
    failed.lastRun = QDateTime::currentDateTime();
    failed.lastOk = false;
    failed.lastWarning = QStringLiteral("Login rejected by the server");
    SyncJob warned = makeJob(QStringLiteral("Warned"));
    warned.lastRun = QDateTime::currentDateTime();
    warned.lastWarning = QStringLiteral("2 skipped");
    start({makeJob(QStringLiteral("Never")), failed, warned});
    QTableView *table = jobTable(*window);
    for (int row = 0; row < 3; ++row) {
        const QColor text =
            cell(*window, row, Column::LastResult, Qt::ForegroundRole).value<QColor>();
        QVERIFY(text.isValid());
        const QString what = cellText(*window, row, Column::Name);
        check(what, text, table->palette().color(QPalette::Base));
        check(what + QStringLiteral(" (alternate row)"), text,
              table->palette().color(QPalette::AlternateBase));
    }
    check(QStringLiteral("selected row"), table->palette().color(QPalette::HighlightedText),
          table->palette().color(QPalette::Highlight));
    auto *version = window->statusBar()->findChildren<QLabel *>().constLast();
    for (const QString &colour : markupColours(version->styleSheet()))
        check(QStringLiteral("version"), QColor(colour), window->palette().color(QPalette::Window));

    // The log draws on its own dark glass in every palette.
    const QColor glass(0x06, 0x08, 0x0a);
    for (LogLevel level : {LogLevel::Info, LogLevel::Warning, LogLevel::Error, LogLevel::Detail}) {
        window->onWorkerLog(QStringLiteral("line"), level);
        check(QStringLiteral("log level %1").arg(int(level)),
              QColor(lastLineColour(logView(*window))), glass);
    }

    // The schedule previews, in boxes of their own background whatever the palette.
    SyncJob scheduled = makeJob(QStringLiteral("S"));
    JobDialog jobDialog(scheduled);
    ScheduleRuleDialog ruleDialog{ScheduleRule()};
    for (QLabel *preview : {namedChild<QLabel>(jobDialog, QStringLiteral("previewLabel")),
                            namedChild<QLabel>(ruleDialog, QStringLiteral("preview"))}) {
        static const QRegularExpression background(
            QStringLiteral("background:\\s*(#[0-9a-fA-F]{6})"));
        const QRegularExpressionMatch box = background.match(preview->styleSheet());
        QVERIFY2(box.hasMatch(), qPrintable(preview->styleSheet()));
        const QColor boxColour(box.captured(1));
        const QStringList colours = markupColours(preview->styleSheet() + preview->text());
        QVERIFY(colours.size() >= 2);
        for (const QString &colour : colours)
            check(QStringLiteral("preview"), QColor(colour), boxColour);
    }

    // The about box's links, on the dialog's background.
    AboutDialog about;
    int links = 0;
    for (const QLabel *label : about.findChildren<QLabel *>()) {
        if (!label->text().contains(QLatin1String("<a ")))
            continue;
        ++links;
        for (const QString &colour : markupColours(label->text()))
            check(QStringLiteral("link"), QColor(colour), about.palette().color(QPalette::Window));
    }
    QVERIFY(links > 0);
    window.reset();
    QApplication::setPalette(QApplication::style()->standardPalette());
}

void WindowAccessTest::progressBarIsReadable_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("selected");
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette light = QApplication::style()->standardPalette();
    QTest::addRow("light") << light << false;
    QTest::addRow("light, selected row") << light << true;
    QTest::addRow("dark") << darkPalette() << false;
    QTest::addRow("dark, selected row") << darkPalette() << true;
}

namespace {
// A cell of the table holding a bar of the fraction given, drawn by the delegate as a table view
// draws it.
QImage progressCell(const QPalette &palette, bool selected, double fraction)
{
    constexpr int role = Qt::UserRole + 1;
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), fraction, role);
    QTableView table;
    table.setPalette(palette);
    table.setModel(&model);
    ProgressBarDelegate delegate(role);
    QImage image(200, 24, QImage::Format_RGB32);
    image.fill(palette.color(QPalette::Base));
    QStyleOptionViewItem option;
    option.initFrom(&table);
    option.rect = image.rect();
    option.widget = &table;
    option.showDecorationSelected = true;
    option.state |= QStyle::State_Enabled | QStyle::State_Active;
    if (selected)
        option.state |= QStyle::State_Selected;
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0, 0));
    return image;
}

// The colour in the bar's middle band that stands out most from the fill there: the
// percentage's own colour, where a stem of its digits is drawn in full.
QColor textOn(const QImage &image, const QColor &fill)
{
    QColor text = fill;
    for (int y = 4; y < image.height() - 4; ++y) {
        for (int x = 60; x < 140; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (TextColours::contrast(pixel, fill) > TextColours::contrast(text, fill))
                text = pixel;
        }
    }
    return text;
}
} // namespace

// A running job's bar as the table draws it: the part done stands out from the part to come and
// from the row around it, selected or not, and the percentage reads on either part.
void WindowAccessTest::progressBarIsReadable()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, selected);
    QApplication::setPalette(palette);
    const auto check = [](const QString &what, const QColor &a, const QColor &b, double least) {
        const double contrast = TextColours::contrast(a, b);
        QVERIFY2(contrast >= least, qPrintable(QStringLiteral("%1: %2 against %3 is %4:1")
                                                   .arg(what, a.name(), b.name())
                                                   .arg(contrast, 0, 'f', 2)));
    };
    // Left of the middle is done, right of it to come, and the row's own colour shows in the
    // margin around the bar. Parts of a control need 3:1 to be seen, text 4.5:1.
    const QImage half = progressCell(palette, selected, 0.5);
    const int middle = half.height() / 2;
    const QColor done = half.pixelColor(20, middle);
    const QColor toCome = half.pixelColor(180, middle);
    const QColor row = half.pixelColor(0, 0);
    check(QStringLiteral("done against to come"), done, toCome, 3.0);
    check(QStringLiteral("done against the row"), done, row, 3.0);

    const QImage full = progressCell(palette, selected, 1.0);
    const QColor fullFill = full.pixelColor(20, middle);
    check(QStringLiteral("percentage on the part done"), textOn(full, fullFill), fullFill,
          readableContrast);
    const QImage none = progressCell(palette, selected, 0.0);
    const QColor emptyFill = none.pixelColor(20, middle);
    check(QStringLiteral("percentage on the part to come"), textOn(none, emptyFill), emptyFill,
          readableContrast);
    QApplication::setPalette(QApplication::style()->standardPalette());
}

QTEST_MAIN(WindowAccessTest)
#include "moc_tst_mainwindow_common.cpp"
#include "tst_windowaccess.moc"

/*
 * Builds preview dialogs from plans and results made by hand and reads back what their widgets
 * show, so no server or worker is needed. Small helpers make the planned changes and add up their
 * counts; the test rows pair such a result with the summary, plan lines and message expected of
 * it. Further cases check tooltips, the contrast of warning colours under several palettes, and
 * what the two buttons do. A palette has to be set before the dialog under test is built, and the
 * dialog shown before a button is clicked.
 */
#include "mirror/MirrorResult.h"
#include "ui/PreviewDialog.h"
#include "ui/TextColours.h"

#include "NamedChild.h"
#include "ScopedPalette.h"
#include "ShownPlan.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

namespace {
// Leaves the action at its default, which preview() has to count as a download. A negative size
// means the size is not known.
PlannedChange download(const QString &path, const QString &reason, qint64 size)
{
    PlannedChange change;
    change.path = path;
    change.reason = reason;
    change.size = size;
    return change;
}

// For a folder, the number is that of the files that go with it, so one planned change can stand
// for several deletions.
PlannedChange deletion(const QString &path, int files = 1, bool folder = false)
{
    PlannedChange change;
    change.action = PlannedChange::Action::Delete;
    change.path = path;
    change.files = files;
    change.folder = folder;
    return change;
}

// A preview's result with counts that match its plan.
MirrorResult preview(bool ok, const QList<PlannedChange> &plan, const QString &message = {},
                     int skipped = 0)
{
    // Fills in both base folders, which the dialog takes off the front of the paths it shows, and
    // derives the counts from the plan so that a row cannot contradict itself.
    MirrorResult result;
    result.preview = true;
    result.ok = ok;
    result.message = message;
    result.plan = plan;
    result.skipped = skipped;
    result.remoteFolder = QStringLiteral("/pub/rec");
    result.localFolder = QStringLiteral("/home/u/rec");
    // None of the expected texts mentions these files.
    result.upToDate = 5;
    for (const PlannedChange &change : plan) {
        if (change.action == PlannedChange::Action::Download) {
            ++result.downloaded;
            // An unknown size of -1 adds nothing instead of lowering the sum: 1536 and -1 give
            // 1536 bytes, shown as 1.5 KiB.
            result.bytes += qMax<qint64>(0, change.size);
        } else {
            // Counts files, not planned changes: three single files and a folder of three make 6.
            result.deleted += change.files;
        }
    }
    return result;
}

// The label may be absent when there is nothing to say, so a missing label and an empty one both
// read as no message.
QString shownMessage(const PreviewDialog &dialog)
{
    const auto *label = dialog.findChild<QLabel *>(QStringLiteral("messageLabel"));
    return label ? label->text() : QString();
}
} // namespace

// The preview dialog built from results made by hand, as the window gets them from the worker.
class PreviewDialogTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsThePlan_data();
    void showsThePlan();
    void pathsKeepTheirNames();
    void contrastOfKnownPairs_data();
    void contrastOfKnownPairs();
    void warningsReadableInEveryPalette_data();
    void warningsReadableInEveryPalette();
    void runNowAsksForTheRun();
};

// Each expected plan line is one row of the tree, indented by two spaces for each level, with the
// columns parted by a bar.
void PreviewDialogTest::showsThePlan_data()
{
    QTest::addColumn<MirrorResult>("result");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("plan");
    QTest::addColumn<QString>("message"); // empty: none shown

    // Deletions are grouped by the folder they lie in. old.txt and the folder "gone" lie directly
    // in the job's folder, 1 + 3 = 4 files, and sub/deep holds the other 2. The download of
    // unknown size shows its reason alone.
    QTest::addRow("downloads and deletions")
        << preview(true, {download(QStringLiteral("/pub/rec/new.txt"), QStringLiteral("new"), 1536),
                          download(QStringLiteral("/pub/rec/sub/a.bin"),
                                   QStringLiteral("newer on server"), -1),
                          deletion(QStringLiteral("/home/u/rec/old.txt")),
                          deletion(QStringLiteral("/home/u/rec/gone"), 3, true),
                          deletion(QStringLiteral("/home/u/rec/sub/deep/x.txt")),
                          deletion(QStringLiteral("/home/u/rec/sub/deep/y.txt"))})
        << QStringLiteral("2 files to download, 1.5 KiB; 6 files to delete")
        << QStringList{QStringLiteral("Download (2 files, 1.5 KiB)"),
                       QStringLiteral("  new.txt | new, 1.5 KiB"),
                       QStringLiteral("  sub/a.bin | newer on server"),
                       QStringLiteral("Delete (6 files)"),
                       QStringLiteral("  (the job's folder) | 4 files"),
                       QStringLiteral("    old.txt | file"),
                       QStringLiteral("    gone | folder, 3 files"),
                       QStringLiteral("  sub/deep/ | 2 files"),
                       QStringLiteral("    x.txt | file"),
                       QStringLiteral("    y.txt | file")}
        << QString();
    // Checks the singular forms. 12897485 bytes divided by 1048576 are 12.3 MiB. A folder with one
    // file still reads as a folder.
    QTest::addRow("one of each")
        << preview(true, {download(QStringLiteral("/pub/rec/show.mp3"),
                                   QStringLiteral("size differs"), 12897485),
                          deletion(QStringLiteral("/home/u/rec/one"), 1, true)})
        << QStringLiteral("1 file to download, 12.3 MiB; 1 file to delete")
        << QStringList{QStringLiteral("Download (1 file, 12.3 MiB)"),
                       QStringLiteral("  show.mp3 | size differs, 12.3 MiB"),
                       QStringLiteral("Delete (1 file)"),
                       QStringLiteral("  (the job's folder) | 1 file"),
                       QStringLiteral("    one | folder, 1 file")}
        << QString();
    // The escape byte and the line break come out as the visible texts \x1b and \x0a, so a name
    // can neither break its row in two nor pass on control characters.
    QTest::addRow("names from the server escaped")
        << preview(true, {download(QStringLiteral("/pub/rec/a\x1b[31mred\nline"),
                                   QStringLiteral("new"), 3)})
        << QStringLiteral("1 file to download, 3 B")
        << QStringList{QStringLiteral("Download (1 file, 3 B)"),
                       QStringLiteral("  a\\x1b[31mred\\x0aline | new, 3 B")}
        << QString();
    // Only a successful preview with an empty plan and nothing skipped may say that nothing would
    // change.
    QTest::addRow("nothing to do")
        << preview(true, {}) << QStringLiteral("Nothing to download or delete") << QStringList()
        << QStringLiteral("Nothing would change.");
    // What the walk could not see may hold changes: the reason is shown, never "Nothing would
    // change".
    const QString incomplete = QStringLiteral("The run skipped 2 entries on the server.");
    QTest::addRow("nothing to do among what could be seen")
        << preview(true, {}, incomplete, 2) << QStringLiteral("2 entries skipped on the server")
        << QStringList() << incomplete;
    // A plan does not push the reason aside: both are shown, and the summary names the skipped
    // entry in the singular.
    QTest::addRow("downloads beside what could not be seen")
        << preview(true, {download(QStringLiteral("/pub/rec/new.txt"), QStringLiteral("new"), 10)},
                   incomplete, 1)
        << QStringLiteral("1 file to download, 10 B; 1 entry skipped on the server")
        << QStringList{QStringLiteral("Download (1 file, 10 B)"),
                       QStringLiteral("  new.txt | new, 10 B")}
        << incomplete;
    // A failed preview never reads as a plan, nor as nothing to do.
    QTest::addRow("a failed preview")
        << preview(false, {}, QStringLiteral("Login failed: 530 Login incorrect."))
        << QStringLiteral("Preview failed") << QStringList()
        << QStringLiteral("Login failed: 530 Login incorrect.");
    // The result failed but still carries a plan. The summary puts the failure first and calls the
    // counts "so far", while the download stays listed.
    QTest::addRow("deletions held back")
        << preview(false, {download(QStringLiteral("/pub/rec/new.txt"), QStringLiteral("new"), 10)},
                   QStringLiteral("Nothing would be deleted: 12 of the 20 entries of /rec would "
                                  "go, more than half."))
        << QStringLiteral("Preview failed; so far 1 file to download, 10 B")
        << QStringList{QStringLiteral("Download (1 file, 10 B)"),
                       QStringLiteral("  new.txt | new, 10 B")}
        << QStringLiteral("Nothing would be deleted: 12 of the 20 entries of /rec would go, more "
                          "than half.");
    // Built by hand without the job's folders, the paths are shown as planned.
    MirrorResult bare =
        preview(true, {download(QStringLiteral("/new.txt"), QStringLiteral("new"), 10)});
    // With no base folder to take off, the path keeps its leading slash.
    bare.remoteFolder.clear();
    QTest::addRow("paths without the job's folder")
        << bare << QStringLiteral("1 file to download, 10 B")
        << QStringList{QStringLiteral("Download (1 file, 10 B)"),
                       QStringLiteral("  /new.txt | new, 10 B")}
        << QString();
}

void PreviewDialogTest::showsThePlan()
{
    QFETCH(MirrorResult, result);
    QFETCH(QString, summary);
    QFETCH(QStringList, plan);
    QFETCH(QString, message);
    PreviewDialog dialog(QStringLiteral("Recordings"), result);
    QCOMPARE(namedChild<QLabel>(dialog, QStringLiteral("summaryLabel"))->text(), summary);
    QCOMPARE(shownPlan(dialog), plan);
    QCOMPARE(shownMessage(dialog), message);
    // Left to itself a QLabel guesses whether its text is rich text, so a name or message from the
    // server that looks like markup would be rendered. Every label in the dialog has to be set to
    // plain text.
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        QCOMPARE(label->textFormat(), Qt::PlainText);
}

// A narrow column cuts a long path in the middle, and the whole path stays in the tooltip.
void PreviewDialogTest::pathsKeepTheirNames()
{
    // The same relative path is used for a download and a deletion, as the two are laid out
    // differently in the tree.
    const QString deep = QStringLiteral("2026/a-very-long-folder-name-of-recordings/and-another/"
                                        "show-of-the-week.mp3");
    PreviewDialog dialog(
        QStringLiteral("Recordings"),
        preview(true, {download(QStringLiteral("/pub/rec/") + deep, QStringLiteral("new"), 10),
                       deletion(QStringLiteral("/home/u/rec/") + deep)}));
    const auto *tree = namedChild<QTreeWidget>(dialog, QStringLiteral("planTree"));
    QCOMPARE(tree->textElideMode(), Qt::ElideMiddle);
    // The first top-level row holds the downloads, with the files directly below it. The second
    // holds the deletions, where a folder row comes between.
    const QTreeWidgetItem *downloadRow = tree->topLevelItem(0)->child(0);
    QCOMPARE(downloadRow->toolTip(0), deep);
    const QTreeWidgetItem *folder = tree->topLevelItem(1)->child(0);
    // The part up to and including the last slash, as folder rows keep the slash at their end.
    QCOMPARE(folder->toolTip(0), deep.left(deep.lastIndexOf(QLatin1Char('/')) + 1));
    // Below its folder row a deleted file shows only its own name; the tooltip still gives the
    // whole relative path.
    QCOMPARE(folder->child(0)->text(0), QStringLiteral("show-of-the-week.mp3"));
    QCOMPARE(folder->child(0)->toolTip(0), deep);
}

void PreviewDialogTest::contrastOfKnownPairs_data()
{
    QTest::addColumn<QColor>("first");
    QTest::addColumn<QColor>("second");
    QTest::addColumn<double>("ratio");
    // The ratio is (lighter + 0.05) / (darker + 0.05) of the relative luminances, here 1.05 / 0.05
    // = 21, the largest there is. Equal colours give 1, the smallest.
    QTest::addRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::addRow("the same grey") << QColor(0x77, 0x77, 0x77) << QColor(0x77, 0x77, 0x77) << 1.0;
    // The WCAG's own example of the smallest grey readable on white.
    QTest::addRow("#767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
}

void PreviewDialogTest::contrastOfKnownPairs()
{
    QFETCH(QColor, first);
    QFETCH(QColor, second);
    QFETCH(double, ratio);
    // Both orders have to give the same ratio, so callers need not know which colour is lighter.
    // The tolerance covers expected values rounded to two places.
    QVERIFY(qAbs(TextColours::contrast(first, second) - ratio) < 0.01);
    QVERIFY(qAbs(TextColours::contrast(second, first) - ratio) < 0.01);
}

void PreviewDialogTest::warningsReadableInEveryPalette_data()
{
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("window");
    QTest::addRow("light") << QColor(Qt::white) << QColor(0xef, 0xef, 0xef);
    QTest::addRow("dark") << QColor(0x1e, 0x1e, 0x1e) << QColor(0x2d, 0x2d, 0x2d);
    // A red warning on a red background is where a fixed warning colour would fail.
    QTest::addRow("dark red base") << QColor(0x40, 0x08, 0x08) << QColor(0x30, 0x30, 0x30);
    // On the grey 0x80 white reaches only about 3.9 and black about 5.3, so a readable colour has
    // to be dark here, although the background is no light one.
    QTest::addRow("mid grey") << QColor(0x80, 0x80, 0x80) << QColor(0x90, 0x90, 0x90);
}

// Every deletion row and every reason stays readable on the background it is drawn on.
void PreviewDialogTest::warningsReadableInEveryPalette()
{
    QFETCH(QColor, base);
    QFETCH(QColor, window);
    // Stays in force until the function ends, so both dialogs below are built under it.
    const ScopedPalette palette(base, window);

    // Takes a successful and a failed preview in turn. The successful one gets a skipped entry, so
    // there is a reason to show in both.
    for (const bool ok : {true, false}) {
        PreviewDialog dialog(QStringLiteral("Recordings"),
                             preview(ok,
                                     {deletion(QStringLiteral("/home/u/rec/old.txt")),
                                      deletion(QStringLiteral("/home/u/rec/sub/gone"), 2, true)},
                                     QStringLiteral("Not everything could be mirrored."),
                                     ok ? 1 : 0));
        const auto *tree = namedChild<QTreeWidget>(dialog, QStringLiteral("planTree"));
        // The plan has deletions only, so the first top-level row is their heading.
        QList<const QTreeWidgetItem *> rows{tree->topLevelItem(0)};
        // The list grows while it is walked, which brings in every level of the tree. An index is
        // used because appending may invalidate iterators.
        for (int i = 0; i < rows.size(); ++i) {
            for (int child = 0; child < rows.at(i)->childCount(); ++child)
                rows << rows.at(i)->child(child);
        }
        for (const QTreeWidgetItem *row : rows) {
            const double contrast = TextColours::contrast(row->foreground(0).color(),
                                                          tree->palette().color(QPalette::Base));
            // 4.5 is the least contrast the WCAG ask of normal text at level AA.
            QVERIFY2(contrast >= 4.5,
                     qPrintable(QStringLiteral("%1: %2").arg(row->text(0)).arg(contrast)));
        }
        const auto *reason = namedChild<QLabel>(dialog, QStringLiteral("messageLabel"));
        // The label is drawn on the window colour and not on the base colour of the tree, so the
        // two can need different shades.
        const double contrast = TextColours::contrast(reason->palette().color(QPalette::WindowText),
                                                      reason->palette().color(QPalette::Window));
        QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
        // Ordinary text would pass the contrast check as well; this makes sure that the reason
        // stands out from it.
        QVERIFY(reason->palette().color(QPalette::WindowText) !=
                tree->palette().color(QPalette::Text));
    }
}

// Both buttons have to close the dialog, but only one may ask for the run. Each gets a fresh
// dialog, since the click closes it.
void PreviewDialogTest::runNowAsksForTheRun()
{
    for (const char *name : {"runNowButton", "closeButton"}) {
        PreviewDialog dialog(QStringLiteral("Recordings"), preview(true, {}));
        QSignalSpy asked(&dialog, &PreviewDialog::runRequested);
        // Without this the dialog would be hidden from the start and the last check would pass
        // whatever the button did.
        dialog.show();
        namedChild<QPushButton>(dialog, QLatin1String(name))->click();
        QCOMPARE(asked.size(), qstrcmp(name, "runNowButton") == 0 ? 1 : 0);
        QVERIFY(!dialog.isVisible());
    }
}

// Widgets need a QApplication, which this macro creates; the guiless variant would not do.
QTEST_MAIN(PreviewDialogTest)
#include "tst_previewdialog.moc"

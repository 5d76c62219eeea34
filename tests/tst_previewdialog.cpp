#include "mirror/MirrorResult.h"
#include "ui/PreviewDialog.h"

#include "NamedChild.h"
#include "ShownPlan.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {
PlannedChange download(const QString &path, const QString &reason, qint64 size)
{
    PlannedChange change;
    change.path = path;
    change.reason = reason;
    change.size = size;
    return change;
}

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
    MirrorResult result;
    result.preview = true;
    result.ok = ok;
    result.message = message;
    result.plan = plan;
    result.skipped = skipped;
    result.upToDate = 5;
    for (const PlannedChange &change : plan) {
        if (change.action == PlannedChange::Action::Download) {
            ++result.downloaded;
            result.bytes += qMax<qint64>(0, change.size);
        } else {
            result.deleted += change.files;
        }
    }
    return result;
}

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
    void runNowAsksForTheRun();
};

void PreviewDialogTest::showsThePlan_data()
{
    QTest::addColumn<MirrorResult>("result");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("plan");
    QTest::addColumn<QString>("message"); // empty: none shown

    QTest::addRow("downloads and deletions")
        << preview(true,
                   {download(QStringLiteral("/new.txt"), QStringLiteral("new"), 1536),
                    download(QStringLiteral("/sub/a.bin"), QStringLiteral("newer on server"), -1),
                    deletion(QStringLiteral("/home/u/rec/old.txt")),
                    deletion(QStringLiteral("/home/u/rec/gone"), 3, true)})
        << QStringLiteral("PREVIEW · 2 NEW · 5 SAME · 4 DEL · 0 FAIL · 1.5 KB")
        << QStringList{QStringLiteral("Download (2 files, 1.5 KB)"),
                       QStringLiteral("  /new.txt | new, 1.5 KB"),
                       QStringLiteral("  /sub/a.bin | newer on server"),
                       QStringLiteral("Delete (2 entries)"),
                       QStringLiteral("  /home/u/rec/old.txt | file"),
                       QStringLiteral("  /home/u/rec/gone | folder, 3 files")}
        << QString();
    QTest::addRow("one of each")
        << preview(true,
                   {download(QStringLiteral("/show.mp3"), QStringLiteral("size differs"), 12897485),
                    deletion(QStringLiteral("/home/u/rec/one"), 1, true)})
        << QStringLiteral("PREVIEW · 1 NEW · 5 SAME · 1 DEL · 0 FAIL · 12.3 MB")
        << QStringList{QStringLiteral("Download (1 file, 12.3 MB)"),
                       QStringLiteral("  /show.mp3 | size differs, 12.3 MB"),
                       QStringLiteral("Delete (1 entry)"),
                       QStringLiteral("  /home/u/rec/one | folder, 1 file")}
        << QString();
    QTest::addRow("names from the server escaped")
        << preview(true,
                   {download(QStringLiteral("/a\x1b[31mred\nline"), QStringLiteral("new"), 3)})
        << QStringLiteral("PREVIEW · 1 NEW · 5 SAME · 0 DEL · 0 FAIL · 3 B")
        << QStringList{QStringLiteral("Download (1 file, 3 B)"),
                       QStringLiteral("  /a\\x1b[31mred\\x0aline | new, 3 B")}
        << QString();
    QTest::addRow("nothing to do")
        << preview(true, {}) << QStringLiteral("PREVIEW · 0 NEW · 5 SAME · 0 DEL · 0 FAIL · 0 B")
        << QStringList() << QStringLiteral("Nothing would change.");
    // What the walk could not see may hold changes: the reason is shown, never "Nothing would
    // change".
    const QString incomplete = QStringLiteral("Not everything could be mirrored: the run skipped 2 "
                                              "entries on the server.");
    QTest::addRow("nothing to do among what could be seen")
        << preview(true, {}, incomplete, 2)
        << QStringLiteral("PREVIEW · 0 NEW · 5 SAME · 0 DEL · 0 FAIL · 2 SKIPPED · 0 B")
        << QStringList() << incomplete;
    QTest::addRow("downloads beside what could not be seen")
        << preview(true, {download(QStringLiteral("/new.txt"), QStringLiteral("new"), 10)},
                   incomplete, 2)
        << QStringLiteral("PREVIEW · 1 NEW · 5 SAME · 0 DEL · 0 FAIL · 2 SKIPPED · 10 B")
        << QStringList{QStringLiteral("Download (1 file, 10 B)"),
                       QStringLiteral("  /new.txt | new, 10 B")}
        << incomplete;
    QTest::addRow("a failed preview")
        << preview(false, {}, QStringLiteral("Login failed: 530 Login incorrect."))
        << QStringLiteral("PREVIEW · 0 NEW · 5 SAME · 0 DEL · 0 FAIL · 0 B") << QStringList()
        << QStringLiteral("Login failed: 530 Login incorrect.");
    QTest::addRow("deletions held back")
        << preview(false, {download(QStringLiteral("/new.txt"), QStringLiteral("new"), 10)},
                   QStringLiteral("Nothing would be deleted: 12 of the 20 entries of /rec would "
                                  "go, more than half."))
        << QStringLiteral("PREVIEW · 1 NEW · 5 SAME · 0 DEL · 0 FAIL · 10 B")
        << QStringList{QStringLiteral("Download (1 file, 10 B)"),
                       QStringLiteral("  /new.txt | new, 10 B")}
        << QStringLiteral("Nothing would be deleted: 12 of the 20 entries of /rec would go, more "
                          "than half.");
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
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        QCOMPARE(label->textFormat(), Qt::PlainText);
}

void PreviewDialogTest::runNowAsksForTheRun()
{
    for (const char *name : {"runNowButton", "closeButton"}) {
        PreviewDialog dialog(QStringLiteral("Recordings"), preview(true, {}));
        QSignalSpy asked(&dialog, &PreviewDialog::runRequested);
        dialog.show();
        namedChild<QPushButton>(dialog, QLatin1String(name))->click();
        QCOMPARE(asked.size(), qstrcmp(name, "runNowButton") == 0 ? 1 : 0);
        QVERIFY(!dialog.isVisible());
    }
}

QTEST_MAIN(PreviewDialogTest)
#include "tst_previewdialog.moc"

/*
 * Checks DownloadRule::reason as a table of cases: reason_data fills in the rows, and reason turns
 * a row into a DownloadFacts and compares the returned text with the expected one. The local file
 * is held fixed by two shared constants, so rows vary the listing's size and time, the mode, the
 * comparison basis and whether a local file exists. Expected texts are compared exactly, so
 * rewording a reason means changing its rows too.
 */
#include "mirror/DownloadRule.h"

#include <QtTest>

// Whether a listed file is fetched over its local namesake, decided from the facts alone: the
// listing's size and time, and the local file's.
class DownloadRuleTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs the two slots by name: reason_data runs first, then reason runs once per row,
    // so renaming one means renaming the other.
    void reason_data();
    void reason();
};

namespace {

// A fixed UTC instant keeps the rows independent of the machine's clock and time zone.
const QDateTime localTime = QDateTime(QDate(2026, 3, 14), QTime(12, 0), QTimeZone::utc());
constexpr qint64 localSize = 1000;

} // namespace

void DownloadRuleTest::reason_data()
{
    // Values are streamed into a row in this column order and with these exact types, which is why
    // a bare -1 is wrapped as qint64(-1) below.
    QTest::addColumn<SyncMode>("mode");
    QTest::addColumn<CompareBy>("compareBy");
    QTest::addColumn<bool>("localExists");
    QTest::addColumn<qint64>("remoteSize");    // -1: the listing gave none
    QTest::addColumn<QDateTime>("remoteTime"); // invalid: the listing gave none
    QTest::addColumn<QString>("reason");

    const SyncMode changed = SyncMode::NewAndChanged;
    const CompareBy both = CompareBy::SizeAndTime;
    const QDateTime same = localTime;
    const QDateTime none;
    // Expected in the rows where the local copy is kept.
    const QString stays;

    QTest::addRow("new") << changed << both << false << localSize << same << "new";
    QTest::addRow("new, new-only")
        << SyncMode::NewOnly << both << false << localSize << same << "new";
    // A missing local file settles the matter before the lack of size and time is considered.
    QTest::addRow("new, nothing known of it")
        << changed << both << false << qint64(-1) << none << "new";
    QTest::addRow("full sync, unchanged")
        << SyncMode::FullSync << both << true << localSize << same << "full re-sync";
    // Both facts differ here, 1001 bytes against 1000 and a day later, yet an existing file is
    // kept in this mode.
    QTest::addRow("new-only, changed")
        << SyncMode::NewOnly << both << true << localSize + 1 << same.addDays(1) << stays;
    QTest::addRow("new-only, neither size nor time")
        << SyncMode::NewOnly << both << true << qint64(-1) << none << stays;
    QTest::addRow("unchanged") << changed << both << true << localSize << same << stays;

    QTest::addRow("size changed") << changed << both << true << localSize + 1 << same
                                  << "size changed";
    QTest::addRow("size changed, by size only")
        << changed << CompareBy::SizeOnly << true << localSize - 1 << same << "size changed";
    QTest::addRow("size changed, by time only")
        << changed << CompareBy::TimeOnly << true << localSize - 1 << same << stays;
    // When both differ, the size is the reason reported.
    QTest::addRow("size changed and newer")
        << changed << both << true << localSize + 1 << same.addSecs(60) << "size changed";

    // The limit itself still counts as equal: 3 s later is newer, while 2 s later, further down,
    // is not.
    QTest::addRow("newer beyond the 2 s tolerance")
        << changed << both << true << localSize << same.addSecs(3) << "newer on server";
    QTest::addRow("newer beyond the tolerance, by time only")
        << changed << CompareBy::TimeOnly << true << localSize << same.addSecs(3)
        << "newer on server";
    QTest::addRow("newer beyond the tolerance, by size only")
        << changed << CompareBy::SizeOnly << true << localSize << same.addSecs(3) << stays;
    QTest::addRow("newer within the tolerance")
        << changed << both << true << localSize << same.addSecs(2) << stays;
    // Time counts in one direction only; an hour older with an equal size leaves the local file
    // alone.
    QTest::addRow("older on server")
        << changed << both << true << localSize << same.addSecs(-3600) << stays;
    // The same instant in another zone is no newer.
    QTest::addRow("same time in another zone")
        << changed << both << true << localSize
        << same.toTimeZone(QTimeZone(QByteArrayLiteral("Asia/Tokyo"))) << stays;

    QTest::addRow("no time, size changed")
        << changed << both << true << localSize + 1 << none << "size changed";
    QTest::addRow("no time, size changed, by size only")
        << changed << CompareBy::SizeOnly << true << localSize + 1 << none << "size changed";
    QTest::addRow("no time, size changed, by time only")
        << changed << CompareBy::TimeOnly << true << localSize + 1 << none << stays;
    QTest::addRow("no time, same size") << changed << both << true << localSize << none << stays;
    QTest::addRow("no size, newer")
        << changed << both << true << qint64(-1) << same.addSecs(3) << "newer on server";
    QTest::addRow("no size, same time") << changed << both << true << qint64(-1) << same << stays;
    // The listing does give a time, so this is not the "neither" case, even though the chosen
    // basis has nothing to compare.
    QTest::addRow("no size, same time, by size only")
        << changed << CompareBy::SizeOnly << true << qint64(-1) << same << stays;
    // With nothing to compare by, a changed file could not be told from the local copy.
    const QString unknown = QStringLiteral("no size or timestamp available");
    QTest::addRow("neither size nor time")
        << changed << both << true << qint64(-1) << none << unknown;
    QTest::addRow("neither size nor time, by size only")
        << changed << CompareBy::SizeOnly << true << qint64(-1) << none << unknown;
    QTest::addRow("neither size nor time, by time only")
        << changed << CompareBy::TimeOnly << true << qint64(-1) << none << unknown;
}

void DownloadRuleTest::reason()
{
    QFETCH(SyncMode, mode);
    QFETCH(CompareBy, compareBy);
    QFETCH(bool, localExists);
    QFETCH(qint64, remoteSize);
    QFETCH(QDateTime, remoteTime);
    QFETCH(QString, reason);

    DownloadFacts facts;
    facts.remoteSize = remoteSize;
    facts.remoteModified = remoteTime;
    facts.localExists = localExists;
    // For an absent file the local fields keep their defaults, so the rule gets no local size or
    // time from the test.
    if (localExists) {
        facts.localSize = localSize;
        facts.localModified = localTime;
    }
    QCOMPARE(DownloadRule::reason(facts, mode, compareBy), reason);
}

// Needs no display, since this main creates a QCoreApplication; the moc include after it supplies
// the meta-object code for a Q_OBJECT class defined in a source file.
QTEST_GUILESS_MAIN(DownloadRuleTest)
#include "tst_downloadrule.moc"

#include "model/ProgramIdentity.h"
#include "update/UpdateDecision.h"

#include <QtTest>

// When the program asks the update service on its own, where it asks, and which answers reach
// the user.
class UpdateDecisionTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void automaticCheckDue_data();
    void automaticCheckDue();
    void endpointUrl_data();
    void endpointUrl();
    void judge_data();
    void judge();
};

void UpdateDecisionTest::automaticCheckDue_data()
{
    QTest::addColumn<bool>("checkForUpdates");
    QTest::addColumn<bool>("checkedBefore");
    QTest::addColumn<qint64>("secondsAgo"); // negative: the last check lies in the future
    QTest::addColumn<bool>("due");

    const qint64 hour = 3600;
    QTest::addRow("never checked") << true << false << qint64(0) << true;
    QTest::addRow("switched off, never checked") << false << false << qint64(0) << false;
    QTest::addRow("switched off, long ago") << false << true << 100 * hour << false;
    QTest::addRow("just now") << true << true << qint64(0) << false;
    QTest::addRow("19 hours ago") << true << true << 19 * hour << false;
    QTest::addRow("a second short of 20 hours") << true << true << 20 * hour - 1 << false;
    QTest::addRow("exactly 20 hours ago") << true << true << 20 * hour << true;
    QTest::addRow("21 hours ago") << true << true << 21 * hour << true;
    QTest::addRow("a second in the future") << true << true << qint64(-1) << true;
    QTest::addRow("two days in the future") << true << true << -48 * hour << true;
}

void UpdateDecisionTest::automaticCheckDue()
{
    QFETCH(bool, checkForUpdates);
    QFETCH(bool, checkedBefore);
    QFETCH(qint64, secondsAgo);
    QFETCH(bool, due);
    const QDateTime now(QDate(2026, 3, 2), QTime(12, 0, 0));
    const QDateTime lastCheck = checkedBefore ? now.addSecs(-secondsAgo) : QDateTime();
    QCOMPARE(UpdateDecision::automaticCheckDue(checkForUpdates, lastCheck, now), due);
}

void UpdateDecisionTest::endpointUrl_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QUrl>("endpoint");

    const QUrl builtIn(ProgramIdentity::updateEndpoint());
    QTest::addRow("empty") << "" << builtIn;
    QTest::addRow("blank") << " \t " << builtIn;
    QTest::addRow("own address, trimmed")
        << "  https://mirror.example.net/q/latest.json?channel=beta \n"
        << QUrl(QStringLiteral("https://mirror.example.net/q/latest.json?channel=beta"));
    QTest::addRow("read tolerantly")
        << "https://mirror.example.net/latest file.json"
        << QUrl(QStringLiteral("https://mirror.example.net/latest%20file.json"));
}

void UpdateDecisionTest::endpointUrl()
{
    QFETCH(QString, setting);
    QFETCH(QUrl, endpoint);
    QCOMPARE(UpdateDecision::endpointUrl(setting), endpoint);
}

void UpdateDecisionTest::judge_data()
{
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("critical");
    QTest::addColumn<QString>("skipped");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<int>("verdict");

    const int upToDate = UpdateDecision::UpToDate;
    const int skippedOne = UpdateDecision::Skipped;
    const int offered = UpdateDecision::Offered;
    // The running version is 1.0.0 in every row.
    QTest::addRow("same version") << "1.0.0" << false << "" << false << upToDate;
    QTest::addRow("same version, shorter") << "1.0" << false << "" << true << upToDate;
    QTest::addRow("older version") << "0.9.5" << false << "" << false << upToDate;
    QTest::addRow("older, critical") << "0.9.5" << true << "" << false << upToDate;
    QTest::addRow("newer") << "1.2.0" << false << "" << false << offered;
    QTest::addRow("newer, by hand") << "1.2.0" << false << "" << true << offered;
    QTest::addRow("skipped, automatic") << "1.2.0" << false << "1.2.0" << false << skippedOne;
    QTest::addRow("older than the skipped one")
        << "1.1.0" << false << "1.2.0" << false << skippedOne;
    QTest::addRow("skipped, by hand") << "1.2.0" << false << "1.2.0" << true << offered;
    QTest::addRow("newer than the skipped one") << "1.3.0" << false << "1.2.0" << false << offered;
    QTest::addRow("critical despite skipped") << "1.2.0" << true << "1.2.0" << false << offered;
    QTest::addRow("an older one skipped") << "1.2.0" << false << "1.1.0" << false << offered;
}

void UpdateDecisionTest::judge()
{
    QFETCH(QString, latest);
    QFETCH(bool, critical);
    QFETCH(QString, skipped);
    QFETCH(bool, manual);
    QFETCH(int, verdict);
    UpdateInfo info;
    info.latestVersion = latest;
    info.critical = critical;
    QCOMPARE(int(UpdateDecision::judge(info, QStringLiteral("1.0.0"), skipped, manual)), verdict);
}

QTEST_GUILESS_MAIN(UpdateDecisionTest)
#include "tst_updatedecision.moc"

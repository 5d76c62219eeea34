#include "model/JobChoices.h"

#include <QtTest>

#include <QFile>
#include <QRegularExpression>

// The tables every part of the program reads a job's choices from, and the one copy of them
// that cannot read them: the bash completion, which must offer exactly their names.
class JobChoicesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void storedNumbersAreTheFileFormat();
    void defaultsAreTheFirstRows();
    void securityRoundTrips_data();
    void securityRoundTrips();
    void completionOffersExactlyTheNames_data();
    void completionOffersExactlyTheNames();
};

namespace {
QString completionScript()
{
    QFile file(QStringLiteral(QUORVANE_TESTS_DIR "/../dist/linux/quorvane-mirror.bash-completion"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The words the script offers in the case whose line starts with the text: after an option
// ("--mode)"), or for an option itself.
QStringList offeredAfter(const QString &script, const QString &start)
{
    const QRegularExpression offer(QStringLiteral("^\\s*") + QRegularExpression::escape(start) +
                                       QStringLiteral("[^']*?compgen -W '([^']*)'"),
                                   QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = offer.match(script);
    if (!match.hasMatch())
        return QStringList();
    QStringList words =
        match.captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    words.sort();
    return words;
}

template <typename Value> QStringList sortedNames(const QList<Choice<Value>> &choices)
{
    QStringList names = optionNames(choices);
    names.sort();
    return names;
}
} // namespace

void JobChoicesTest::storedNumbersAreTheFileFormat()
{
    // The enumerations' numbers are what the settings file has always held.
    for (const Choice<SyncMode> &choice : syncModeChoices())
        QCOMPARE(choice.stored, int(choice.value));
    for (const Choice<CompareBy> &choice : compareByChoices())
        QCOMPARE(choice.stored, int(choice.value));
    QCOMPARE(optionNames(syncModeChoices()),
             (QStringList{QStringLiteral("new-and-changed"), QStringLiteral("new-only"),
                          QStringLiteral("full")}));
    QCOMPARE(optionNames(compareByChoices()),
             (QStringList{QStringLiteral("size-and-time"), QStringLiteral("size"),
                          QStringLiteral("time")}));
    QVERIFY(!choiceStoredAs(syncModeChoices(), 3));
    QVERIFY(!choiceStoredAs(compareByChoices(), -1));
}

void JobChoicesTest::defaultsAreTheFirstRows()
{
    const MirrorConfig fresh;
    QCOMPARE(syncModeChoices().constFirst().value, fresh.syncMode);
    QCOMPARE(compareByChoices().constFirst().value, fresh.compareBy);
    QCOMPARE(securityChoices().constFirst().value, securityOf(fresh));
    QVERIFY(securityChoices().constFirst().option.isEmpty());
}

void JobChoicesTest::securityRoundTrips_data()
{
    QTest::addColumn<Security>("security");
    QTest::addColumn<bool>("useTls");
    QTest::addColumn<bool>("implicitTls");
    QTest::addRow("plain FTP") << Security::PlainFtp << false << false;
    QTest::addRow("explicit FTPS") << Security::ExplicitFtps << true << false;
    // An older version that knows only useTls still secures the connection.
    QTest::addRow("implicit FTPS") << Security::ImplicitFtps << true << true;
    // In memory the flags say nothing of an SFTP job; stored, they say implicit FTPS, all a
    // version without SFTP understands, so that it never logs in to the server unencrypted.
    QTest::addRow("SFTP") << Security::Sftp << false << false;
}

void JobChoicesTest::securityRoundTrips()
{
    QFETCH(Security, security);
    QFETCH(bool, useTls);
    QFETCH(bool, implicitTls);
    MirrorConfig config;
    config.useTls = !useTls;
    config.implicitTls = !implicitTls;
    setSecurity(config, security);
    QCOMPARE(config.sftp, security == Security::Sftp);
    QVERIFY(securityChoice(security).useTls || security == Security::PlainFtp);
    QCOMPARE(config.useTls, useTls);
    QCOMPARE(config.implicitTls, implicitTls);
    QCOMPARE(securityOf(config), security);
}

void JobChoicesTest::completionOffersExactlyTheNames_data()
{
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("names");
    QTest::addRow("--mode") << "--mode)" << sortedNames(syncModeChoices());
    QTest::addRow("--compare") << "--compare)" << sortedNames(compareByChoices());
    QStringList flags;
    for (const SecurityChoice &choice : securityChoices()) {
        if (!choice.option.isEmpty())
            flags << QStringLiteral("--") + choice.option;
    }
    flags.sort();
    QTest::addRow("security flags") << "if [[ $cur == -*" << flags;
}

void JobChoicesTest::completionOffersExactlyTheNames()
{
    QFETCH(QString, after);
    QFETCH(QStringList, names);
    const QString script = completionScript();
    QVERIFY2(!script.isEmpty(), "the completion script reads");
    QStringList offered = offeredAfter(script, after);
    QVERIFY2(!offered.isEmpty(), qPrintable(after));
    // Among all the options, the flags of the protocol and security choices are those that
    // start so.
    if (after.startsWith(QLatin1String("if")))
        offered = offered.filter(QRegularExpression(QStringLiteral("^--(tls|sftp)")));
    QCOMPARE(offered, names);
}

QTEST_GUILESS_MAIN(JobChoicesTest)
#include "tst_jobchoices.moc"

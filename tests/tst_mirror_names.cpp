// Names as real servers list them: blanks at either end, names that are not UTF-8, and the
// listing command a server's features lead to.

#include "FtpServers.h"
#include "MirrorRun.h"
#include "mirror/MirrorWorker.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

enum class Server
{
    PyMlsd,
    PyList,
    Vsftpd
};

const QDateTime serverTime(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC);

std::unique_ptr<FtpServerProcess> makeServer(Server kind, const QString &root)
{
    FtpServerOptions options = servingRoot(root);
    options.mlsd = kind == Server::PyMlsd;
    if (kind == Server::Vsftpd)
        return std::make_unique<VsftpdServer>(options);
    return std::make_unique<PyFtpServer>(options);
}

QString problems(const MirrorCapture &capture)
{
    const MirrorResult result = capture.results.value(0);
    return result.message + QLatin1Char('\n') +
           (capture.logsAt(LogLevel::Error) + capture.logsAt(LogLevel::Warning))
               .join(QLatin1Char('\n'));
}

} // namespace

class MirrorNamesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keepsBlanksAtTheEndsOfNames_data();
    void keepsBlanksAtTheEndsOfNames();
    void listsWithMlsdWhenTheServerOffersMlst();
    void listsWithListOnceMlsdIsRefused_data();
    void listsWithListOnceMlsdIsRefused();
};

void MirrorNamesTest::keepsBlanksAtTheEndsOfNames_data()
{
    QTest::addColumn<Server>("server");
    QTest::addRow("pyftpdlib, MLSD") << Server::PyMlsd;
    QTest::addRow("pyftpdlib, LIST") << Server::PyList;
    QTest::addRow("vsftpd") << Server::Vsftpd;
}

// A name read trimmed is another file: "report " would be fetched as "report", and a local
// "keep " would be pruned as gone although the server has it.
void MirrorNamesTest::keepsBlanksAtTheEndsOfNames()
{
    QFETCH(Server, server);
    QTemporaryDir served;
    QTemporaryDir local;
    const QMap<QString, QByteArray> files{
        {QStringLiteral("report"), "plain"},         {QStringLiteral("report "), "trailing blank"},
        {QStringLiteral(" lead"), "leading blank"},  {QStringLiteral("keep "), "kept"},
        {QStringLiteral(" sub  /inner "), "inside"},
    };
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY(MirrorFiles::write(served.filePath(it.key()), it.value(), serverTime));
    QVERIFY(MirrorFiles::write(local.filePath(QStringLiteral("keep ")), "kept", serverTime));

    const auto ftp = makeServer(server, served.path());
    QVERIFY2(ftp->start(), qPrintable(ftp->errorString()));
    MirrorConfig config = mirrorConfig(*ftp, local.path());
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(capture.results.constFirst().ok, qPrintable(problems(capture)));
    QCOMPARE(capture.results.constFirst().downloaded, 4);
    QCOMPARE(capture.results.constFirst().deleted, 0);
    QCOMPARE(MirrorFiles::fingerprint(local.path()), MirrorFiles::fingerprint(served.path()));
}

// pyftpdlib, as proftpd, announces MLST alone; LIST would cost an MDTM for every file.
void MirrorNamesTest::listsWithMlsdWhenTheServerOffersMlst()
{
    QTemporaryDir served;
    QTemporaryDir local;
    for (const char *name : {"a.txt", "sub/b.txt", "sub/c.txt"})
        QVERIFY(MirrorFiles::write(served.filePath(QString::fromUtf8(name)), name, serverTime));
    FtpServerOptions options = servingRoot(served.path());
    options.ownFeatures = true;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorRun run;
    const MirrorCapture capture = run.sync(mirrorConfig(ftp, local.path()));
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(capture.results.constFirst().ok, qPrintable(problems(capture)));
    const QStringList chatter = capture.logsAt(LogLevel::Detail);
    QCOMPARE(chatter.filter(QRegularExpression(QStringLiteral("^(\\[\\d+\\] )?> MLSD$"))).size(),
             2);
    QCOMPARE(chatter.filter(QStringLiteral("> LIST")), QStringList());
    QCOMPARE(chatter.filter(QStringLiteral("> MDTM")), QStringList());
    QCOMPARE(MirrorFiles::fingerprint(local.path()), MirrorFiles::fingerprint(served.path()));
}

void MirrorNamesTest::listsWithListOnceMlsdIsRefused_data()
{
    QTest::addColumn<bool>("announcesMlsd");
    QTest::addRow("MLSD announced") << true;
    QTest::addRow("only MLST announced") << false;
}

// A server may announce what it then refuses; every folder is still listed, and the run's other
// connections learn it from the first.
void MirrorNamesTest::listsWithListOnceMlsdIsRefused()
{
    QFETCH(bool, announcesMlsd);
    QTemporaryDir served;
    QTemporaryDir local;
    for (int i = 0; i < 8; ++i) {
        QVERIFY(MirrorFiles::write(served.filePath(QStringLiteral("d%1/f.txt").arg(i)), "data",
                                   serverTime));
    }
    FtpServerOptions options = servingRoot(served.path());
    options.ownFeatures = !announcesMlsd;
    options.refuseMlsd = true;
    PyFtpServer ftp(options);
    QVERIFY2(ftp.start(), qPrintable(ftp.errorString()));
    MirrorConfig config = mirrorConfig(ftp, local.path());
    config.deleteExtraneous = true;
    MirrorRun run;
    const MirrorCapture capture = run.sync(config);
    QCOMPARE(capture.results.size(), 1);
    QVERIFY2(capture.results.constFirst().ok, qPrintable(problems(capture)));
    QCOMPARE(capture.results.constFirst().downloaded, 8);
    QCOMPARE(MirrorFiles::fingerprint(local.path()), MirrorFiles::fingerprint(served.path()));
    const QStringList chatter = capture.logsAt(LogLevel::Detail);
    QCOMPARE(chatter.filter(QStringLiteral("The server refused MLSD")).size(), 1);
    // Only connections that asked before the first refusal came back ask at all.
    QVERIFY(chatter.filter(QStringLiteral("> MLSD")).size() <= config.transfers);
    QCOMPARE(chatter.filter(QStringLiteral("> LIST -a")).size(), 9);
}

QTEST_GUILESS_MAIN(MirrorNamesTest)
#include "tst_mirror_names.moc"

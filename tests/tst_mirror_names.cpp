// Names as real servers list them: blanks at either end, names that are not UTF-8, and the
// listing command a server's features lead to.

#include "FtpServers.h"
#include "MirrorRun.h"
#include "mirror/MirrorWorker.h"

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

QTEST_GUILESS_MAIN(MirrorNamesTest)
#include "tst_mirror_names.moc"

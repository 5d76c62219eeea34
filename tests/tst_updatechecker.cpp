#include "HttpsTestServer.h"
#include "TestCertificates.h"
#include "update/UpdateChecker.h"

#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
const QString malformed = QStringLiteral("The update service returned a malformed response.");
const QString noVersion = QStringLiteral("The update service did not report a version.");
const QString unreachable = QStringLiteral("Could not reach the update service: ");

HttpAnswer json(const QByteArray &body, int status = 200, const QByteArray &reason = "OK")
{
    return HttpAnswer{status, reason, {{"Content-Type", "application/json"}}, body};
}

// The outcome of one check: the version on success, the reason on failure.
struct Outcome
{
    bool finished = false;
    QString text;
    bool manual = false;
    UpdateInfo info;
};
} // namespace

class UpdateCheckerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void answers_data();
    void answers();
    void readsFieldsByType_data();
    void readsFieldsByType();
    void rejectsUnusableEndpoints_data();
    void rejectsUnusableEndpoints();
    void sendsIdentityAfterExistingQuery_data();
    void sendsIdentityAfterExistingQuery();
    void secondCheckWhileBusyDoesNothing();
    void redirects_data();
    void redirects();
    void stalledAnswerTimesOut();
    void refusesServerWithWrongCertificate();
    void compareVersions_data();
    void compareVersions();
    void platformIsTheOneBuiltFor();

private:
    // Runs one check against the endpoint and waits for its single signal.
    Outcome runCheck(const QUrl &endpoint, bool manual = false, int transferTimeoutMs = 15000);

    std::unique_ptr<HttpsTestServer> server;
    std::unique_ptr<HttpsTestServer> plainServer;
};

void UpdateCheckerTest::initTestCase()
{
    QVERIFY(TestCertificates::shared().trustInThisProcess());
    server = std::make_unique<HttpsTestServer>();
    QString why;
    QVERIFY2(server->startWithTestCertificate(&why), qPrintable(why));
    plainServer = std::make_unique<HttpsTestServer>();
    QVERIFY(plainServer->start());
    plainServer->answerWith(json(R"({"latest_version":"9.9.9"})"));
}

void UpdateCheckerTest::init()
{
    server->requests.clear();
    server->connections = 0;
    plainServer->connections = 0;
}

Outcome UpdateCheckerTest::runCheck(const QUrl &endpoint, bool manual, int transferTimeoutMs)
{
    UpdateChecker checker;
    checker.setTransferTimeout(transferTimeoutMs);
    QSignalSpy finished(&checker, &UpdateChecker::finished);
    QSignalSpy failed(&checker, &UpdateChecker::failed);
    checker.check(endpoint, manual);
    Outcome outcome;
    if (!QTest::qWaitFor([&] { return finished.size() + failed.size() > 0; }, 20000)) {
        outcome.text = QStringLiteral("(no signal)");
        return outcome;
    }
    if (checker.isChecking() || finished.size() + failed.size() != 1) {
        outcome.text = QStringLiteral("(checker not idle after one signal)");
        return outcome;
    }
    if (!finished.isEmpty()) {
        outcome.finished = true;
        outcome.info = finished.first().at(0).value<UpdateInfo>();
        outcome.text = outcome.info.latestVersion;
        outcome.manual = finished.first().at(1).toBool();
    } else {
        outcome.text = failed.first().at(0).toString();
        outcome.manual = failed.first().at(1).toBool();
    }
    return outcome;
}

void UpdateCheckerTest::answers_data()
{
    QTest::addColumn<HttpAnswer>("answer");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("text"); // the version, or the reason (a prefix for transport errors)

    const QByteArray padding(1000 * 1000, 'x');
    QTest::addRow("newer version")
        << json(R"({"latest_version":"1.2.0"})") << false << true << "1.2.0";
    QTest::addRow("same version") << json(R"({"latest_version":"1.0.0"})") << true << true
                                  << "1.0.0";
    QTest::addRow("json array") << json(R"([{"latest_version":"1.2.0"}])") << false << false
                                << malformed;
    QTest::addRow("not json") << json("<html>maintenance</html>") << true << false << malformed;
    QTest::addRow("empty body") << json("") << false << false << malformed;
    QTest::addRow("missing version") << json(R"({"notes":"x"})") << false << false << noVersion;
    QTest::addRow("numeric version")
        << json(R"({"latest_version":120})") << true << false << noVersion;
    QTest::addRow("empty version")
        << json(R"({"latest_version":""})") << false << false << noVersion;
    QTest::addRow("status 204") << json("", 204, "No Content") << true << false
                                << "The update service returned HTTP 204.";
    QTest::addRow("status 404") << json("{}", 404, "Not Found") << false << false << unreachable;
    QTest::addRow("status 500") << json(R"({"latest_version":"1.2.0"})", 500, "Oops") << true
                                << false << unreachable;
    QTest::addRow("large body within the bound")
        << json(R"({"latest_version":"1.2.0","notes":")" + padding + "\"}") << false << true
        << "1.2.0";
    QTest::addRow("body over the bound")
        << json(R"({"latest_version":"1.2.0","notes":")" + padding + padding + "\"}") << false
        << false << malformed;
}

void UpdateCheckerTest::answers()
{
    QFETCH(HttpAnswer, answer);
    QFETCH(bool, manual);
    QFETCH(bool, succeeds);
    QFETCH(QString, text);
    server->answerWith(answer);

    const Outcome outcome = runCheck(server->url(QStringLiteral("/api/latest.json")), manual);
    QCOMPARE(outcome.finished, succeeds);
    if (text == unreachable)
        QVERIFY2(outcome.text.startsWith(unreachable), qPrintable(outcome.text));
    else
        QCOMPARE(outcome.text, text);
    QCOMPARE(outcome.manual, manual);
    QCOMPARE(server->requests.size(), 1);
}

void UpdateCheckerTest::readsFieldsByType_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("texts"); // release date, download, notes url, notes, minimum
    QTest::addColumn<bool>("critical");

    QTest::addRow("all fields") << QByteArray(R"({"latest_version":"1.2.0",
            "release_date":"2026-12-01","download_url":"https://dl.example/q.exe",
            "notes_url":"https://dl.example/notes","notes":"Faster <b>listing</b>",
            "min_supported_version":"0.9","critical":true,"unknown":{"a":1}})")
                                << QStringList{QStringLiteral("2026-12-01"),
                                               QStringLiteral("https://dl.example/q.exe"),
                                               QStringLiteral("https://dl.example/notes"),
                                               QStringLiteral("Faster <b>listing</b>"),
                                               QStringLiteral("0.9")}
                                << true;
    QTest::addRow("other json types")
        << QByteArray(R"({"latest_version":"1.2.0",
            "release_date":20261201,"download_url":null,"notes_url":{},"notes":["a"],
            "min_supported_version":0.9,"critical":"true"})")
        << QStringList{QStringLiteral(""), QStringLiteral(""), QStringLiteral(""),
                       QStringLiteral(""), QStringLiteral("")}
        << false;
    QTest::addRow("numeric critical")
        << QByteArray(R"({"latest_version":"1.2.0","critical":1})")
        << QStringList{QStringLiteral(""), QStringLiteral(""), QStringLiteral(""),
                       QStringLiteral(""), QStringLiteral("")}
        << false;
}

void UpdateCheckerTest::readsFieldsByType()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, texts);
    QFETCH(bool, critical);
    server->answerWith(json(document));

    const Outcome outcome = runCheck(server->url(QStringLiteral("/api/latest.json")));
    QVERIFY2(outcome.finished, qPrintable(outcome.text));
    const UpdateInfo &info = outcome.info;
    QCOMPARE(info.latestVersion, QStringLiteral("1.2.0"));
    QCOMPARE((QStringList{info.releaseDate, info.downloadUrl, info.notesUrl, info.notes,
                          info.minSupportedVersion}),
             texts);
    QCOMPARE(info.critical, critical);
}

void UpdateCheckerTest::rejectsUnusableEndpoints_data()
{
    QTest::addColumn<QUrl>("endpoint");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("otherScheme"); // a sound address that is no https one

    const QUrl plain = plainServer->url(QStringLiteral("/api/latest.json"));
    QTest::addRow("empty") << QUrl() << "" << false;
    QTest::addRow("no scheme") << QUrl(QStringLiteral("updates.velantic.example/api/latest.json"))
                               << "updates.velantic.example/api/latest.json" << false;
    QTest::addRow("https without host")
        << QUrl(QStringLiteral("https:/api/latest.json")) << "https:/api/latest.json" << false;
    QTest::addRow("malformed host")
        << QUrl(QStringLiteral("https://exa mple.org/latest.json")) << "" << false;
    QTest::addRow("plain http") << plain << plain.toString() << true;
    QTest::addRow("plain http in capitals") << QUrl(QStringLiteral("HTTP://127.0.0.1/latest.json"))
                                            << "http://127.0.0.1/latest.json" << true;
    QTest::addRow("ftp") << QUrl(QStringLiteral("ftp://127.0.0.1/latest.json"))
                         << "ftp://127.0.0.1/latest.json" << true;
    QTest::addRow("file") << QUrl(QStringLiteral("file:///etc/passwd")) << "file:///etc/passwd"
                          << true;
    QTest::addRow("password kept out")
        << QUrl(QStringLiteral("http://reader:s3cret@127.0.0.1/latest.json"))
        << "http://reader@127.0.0.1/latest.json" << true;
}

void UpdateCheckerTest::rejectsUnusableEndpoints()
{
    QFETCH(QUrl, endpoint);
    QFETCH(QString, shown);
    QFETCH(bool, otherScheme);

    UpdateChecker checker;
    QSignalSpy finished(&checker, &UpdateChecker::finished);
    QSignalSpy failed(&checker, &UpdateChecker::failed);
    checker.check(endpoint, true);
    // Refused at once, before any event loop runs.
    QCOMPARE(failed.size(), 1);
    const QString reason =
        otherScheme ? QStringLiteral("The update endpoint '%1' is not an https address; only "
                                     "https addresses are asked.")
                    : QStringLiteral("The update endpoint '%1' is not a valid URL.");
    QCOMPARE(failed.first().at(0).toString(), reason.arg(shown));
    QCOMPARE(failed.first().at(1).toBool(), true);
    QVERIFY(!checker.isChecking());
    QTest::qWait(100);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(plainServer->connections, 0);
}

void UpdateCheckerTest::sendsIdentityAfterExistingQuery_data()
{
    QTest::addColumn<QString>("pathAndQuery");
    QTest::addColumn<QByteArray>("sentPrefix");

    QTest::addRow("no query") << "/api/latest.json" << QByteArray("/api/latest.json?");
    QTest::addRow("existing query")
        << "/api/latest.json?channel=beta" << QByteArray("/api/latest.json?channel=beta&");
}

void UpdateCheckerTest::sendsIdentityAfterExistingQuery()
{
    QFETCH(QString, pathAndQuery);
    QFETCH(QByteArray, sentPrefix);
    server->answerWith(json(R"({"latest_version":"1.0.0"})"));

    const Outcome outcome = runCheck(server->url(pathAndQuery));
    QVERIFY2(outcome.finished, qPrintable(outcome.text));
    QCOMPARE(server->requests.size(), 1);
    const HttpRequest &request = server->requests.first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, sentPrefix + "app=Quorvane&current=1.0.0&platform=" +
                                 UpdateChecker::platformId().toLatin1() +
                                 "&arch=" + QSysInfo::currentCpuArchitecture().toLatin1());
    QCOMPARE(request.header("User-Agent"), QByteArray("Quorvane/1.0.0"));
}

void UpdateCheckerTest::secondCheckWhileBusyDoesNothing()
{
    server->answerWith(json(R"({"latest_version":"1.2.0"})"));
    UpdateChecker checker;
    QSignalSpy finished(&checker, &UpdateChecker::finished);
    QSignalSpy failed(&checker, &UpdateChecker::failed);

    checker.check(server->url(QStringLiteral("/api/latest.json")), false);
    QVERIFY(checker.isChecking());
    checker.check(server->url(QStringLiteral("/other.json")), true);
    checker.check(QUrl(QStringLiteral("not a url")), true);
    QCOMPARE(failed.size(), 0);

    QVERIFY(finished.wait(20000));
    QTest::qWait(200);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(finished.first().at(1).toBool(), false); // the first check's flag
    QCOMPARE(server->requests.size(), 1);
    QVERIFY(server->requests.first().target.startsWith("/api/latest.json?"));
    QVERIFY(!checker.isChecking());
}

void UpdateCheckerTest::redirects_data()
{
    QTest::addColumn<bool>("toPlainHttp");
    QTest::addRow("https to https followed") << false;
    QTest::addRow("https to http refused") << true;
}

void UpdateCheckerTest::redirects()
{
    QFETCH(bool, toPlainHttp);
    const QUrl target = toPlainHttp ? plainServer->url(QStringLiteral("/moved.json"))
                                    : server->url(QStringLiteral("/moved.json"));
    server->setHandler([target](const HttpRequest &request) {
        if (request.target.startsWith("/moved.json"))
            return json(R"({"latest_version":"1.2.0"})");
        return HttpAnswer{302, "Found", {{"Location", target.toEncoded()}}, {}};
    });

    const Outcome outcome = runCheck(server->url(QStringLiteral("/api/latest.json")));
    if (toPlainHttp) {
        QVERIFY2(outcome.text.startsWith(unreachable), qPrintable(outcome.text));
        QCOMPARE(plainServer->connections, 0);
    } else {
        QCOMPARE(outcome.text, QStringLiteral("1.2.0"));
        QCOMPARE(server->requests.size(), 2);
    }
}

void UpdateCheckerTest::stalledAnswerTimesOut()
{
    HttpAnswer stalled = json({});
    stalled.stall = true;
    server->answerWith(stalled);

    const Outcome outcome = runCheck(server->url(QStringLiteral("/api/latest.json")), true, 600);
    QCOMPARE(outcome.finished, false);
    QCOMPARE(outcome.text, unreachable + QStringLiteral("no data arrived for 0.6 seconds."));
    QCOMPARE(outcome.manual, true);
}

void UpdateCheckerTest::refusesServerWithWrongCertificate()
{
    // A certificate from the trusted authority, but for another name than the one asked.
    const TestCertificates &certs = TestCertificates::shared();
    QFile certificateFile(certs.otherNameCertFile());
    QFile keyFile(certs.otherNameKeyFile());
    QVERIFY(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    HttpsTestServer impostor;
    QVERIFY(impostor.start(QSslCertificate(certificateFile.readAll()),
                           QSslKey(keyFile.readAll(), QSsl::Ec)));
    impostor.answerWith(json(R"({"latest_version":"9.9.9"})"));

    const Outcome outcome = runCheck(impostor.url(QStringLiteral("/api/latest.json")));
    QVERIFY2(outcome.text.startsWith(unreachable), qPrintable(outcome.text));
    QVERIFY(impostor.requests.isEmpty());
}

void UpdateCheckerTest::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");

    QTest::addRow("patch newer") << "1.0.1"
                                 << "1.0.0" << 1;
    QTest::addRow("equal") << "1.0.0"
                           << "1.0.0" << 0;
    QTest::addRow("missing parts are zero") << " 1.0 "
                                            << "1.0.0" << 0;
    QTest::addRow("numeric not textual") << "1.9"
                                         << "1.10" << -1;
    QTest::addRow("major beats minor") << "2.0"
                                       << "1.99.99" << 1;
    QTest::addRow("word counts as zero") << "beta"
                                         << "1" << -1;
    QTest::addRow("non-numeric tail counts as zero") << "2.0-beta"
                                                     << "2.0" << 0;
    QTest::addRow("empty part counts as zero") << "1..2"
                                               << "1.0.2" << 0;
    QTest::addRow("empty string") << ""
                                  << "0.0" << 0;
    QTest::addRow("beyond 32 bits counts as zero") << "1.4294967296"
                                                   << "1.0" << 0;
    QTest::addRow("largest 32-bit part") << "1.2147483647"
                                         << "1.2147483646" << 1;
    QTest::addRow("longer and newer") << "1.0.0.1"
                                      << "1.0" << 1;
}

void UpdateCheckerTest::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(UpdateChecker::compareVersions(a, b), expected);
    QCOMPARE(UpdateChecker::compareVersions(b, a), -expected);
}

void UpdateCheckerTest::platformIsTheOneBuiltFor()
{
#if defined(Q_OS_LINUX)
    QCOMPARE(UpdateChecker::platformId(), QStringLiteral("linux"));
#elif defined(Q_OS_WIN)
    QCOMPARE(UpdateChecker::platformId(), QStringLiteral("windows"));
#elif defined(Q_OS_MACOS)
    QCOMPARE(UpdateChecker::platformId(), QStringLiteral("macos"));
#endif
}

QTEST_GUILESS_MAIN(UpdateCheckerTest)
#include "tst_updatechecker.moc"

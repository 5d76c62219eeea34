// The FTP client against a scripted server: exact reply bytes, login paths, features, passive
// mode, and keeping the control connection in step.
#include "ScriptedFtpServer.h"
#include "ftp/FtpClient.h"
#include "ftp/FtpParsers.h"
#include "mirror/LocalDownload.h"
#include "mirror/PartialDownload.h"

#include <QFile>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <thread>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
const QByteArray readyGreeting = "220 Scripted server ready\r\n";
// Chosen to be unlike any other text in the scripts, so that finding it in a log line can only
// mean the password itself got there.
const QString secretPassword = QStringLiteral("s3cret-Pa55");

// The exchanges of an ordinary login in the order the client goes through them, ending with the
// TYPE and CWD that come before a transfer. Tests add their own steps behind these. The default
// features name MDTM but neither MLSD nor SIZE, so a listing goes by LIST, and the file times are
// asked for separately.
QList<ScriptedExchange> loginSteps(const QByteArray &feat = "211-Features:\r\n MDTM\r\n211 End\r\n")
{
    return {{"USER", "331 Password required\r\n"},
            {"PASS", "230 Logged in\r\n"},
            {"FEAT", feat},
            {"TYPE I", "200 Binary\r\n"},
            {"CWD", "250 OK\r\n"}};
}

// A scripted server and a client with a time-out; logIn() starts the one and logs the other in.
struct ScriptedSession
{
    // Nothing is started here. A test can still set a cancel flag, a resume key or the server's
    // habits before logIn(), and the time-out given here already governs the greeting and the
    // login.
    ScriptedSession(const QList<ScriptedExchange> &steps, int timeoutMs)
        : server(readyGreeting, steps)
    {
        client.setTimeout(timeoutMs);
    }
    // As "u" with password "p", after anything else the test sets on either; false, with
    // client.lastError(), when that fails.
    [[nodiscard]] bool logIn()
    {
        // The order matters: the server has to be listening before its port is read, and the &&
        // keeps the client from trying when the start failed.
        return server.start() && client.connectAndLogin(QStringLiteral("127.0.0.1"), server.port(),
                                                        QStringLiteral("u"), QStringLiteral("p"));
    }

    // Declared after the server, the client is destroyed first: its QUIT still finds the server.
    ScriptedFtpServer server;
    FtpClient client;
    // It is handed a pointer to the client, so it is declared last: members are destroyed in
    // reverse order, and the download goes before the client it points to.
    LocalDownload download{&client};
};

// Hands the bytes to the reply parser a line at a time, as the client takes them from its
// socket; false when they hold no complete reply.
bool parseReply(const QByteArray &bytes, int *code, QString *text)
{
    // Lives across the whole loop, because a multi-line reply builds up in it line by line until
    // its closing line is seen.
    FtpParsers::ReplyInProgress reply;
    // Each slice keeps its line feed. For "220-a\n220 b\n" the first is bytes 0 to 5 and the
    // second 6 to 11. Bytes behind the last line feed are not handed over, and lines behind a
    // complete reply are not looked at.
    for (qsizetype start = 0, end; (end = bytes.indexOf('\n', start)) >= 0; start = end + 1) {
        if (FtpParsers::takeReplyLine(bytes.mid(start, end + 1 - start), &reply) ==
            FtpParsers::ReplyStep::Complete) {
            *code = reply.code;
            *text = reply.text;
            return true;
        }
    }
    // The line feeds ran out before the reply ended; code and text keep the values the caller gave
    // them.
    return false;
}

// Connects the client to the server and logs in as "u", appending the client's log lines to
// log; false, with client->lastError(), when that fails.
bool connectTo(const ScriptedFtpServer &server, FtpClient *client, QStringList *log)
{
    // Connected before the login starts, so the greeting and each login command are in the log
    // too; several tests look for exactly those entries.
    QObject::connect(client, &FtpClient::logMessage,
                     [log](const QString &line) { log->append(line); });
    return client->connectAndLogin(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("u"),
                                   QStringLiteral("p"));
}

// Counts by prefix because commands carry arguments: "MDTM" has to match "MDTM a" as well as "MDTM
// b", where QList::count() would want the whole line equal. The cast gives QCOMPARE the same type
// as the int it is compared with.
int countStartingWith(const QList<QByteArray> &lines, const QByteArray &prefix)
{
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const QByteArray &line) { return line.startsWith(prefix); }));
}
} // namespace

// Lets a QList of exchanges be a column of the login table. It has to stand outside the unnamed
// namespace, since the macro specialises a template of Qt's at global scope.
Q_DECLARE_METATYPE(ScriptedExchange)

class FtpClientTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs these slots in the order they are declared. One whose name ends in _data is not
    // a test: it fills the table for the slot of the same name, which then runs once for each row.
    void parsesReplies_data();
    void parsesReplies();
    void readsRepliesInPieces();
    void keepsLinesAfterTheReply();
    void failsOnBrokenReplies_data();
    void failsOnBrokenReplies();
    void noticesCancelWhileWaiting();
    void logsIn_data();
    void logsIn();
    void keepsThePasswordOutOfTheLog_data();
    void keepsThePasswordOutOfTheLog();
    void keepsThePasswordOutOfLaterReplies_data();
    void keepsThePasswordOutOfLaterReplies();
    void refusesUnreachableServer();
    void noticesCancelWhileConnecting();
    void detectsFeatures_data();
    void detectsFeatures();
    void sendsTypeOncePerConnection();
    void opensPassiveConnections_data();
    void opensPassiveConnections();
    void asksForTheNextPassivePortAhead_data();
    void asksForTheNextPassivePortAhead();
    void costsOneMdtmPerListedFile_data();
    void costsOneMdtmPerListedFile();
    void staysInStepAfterALateClosingReply();
    void dropsConnectionWhenClosingReplyNeverComes();
    void dropsConnectionWhenAnMdtmReplyIsMissing();
    void asksOneAtATimeWhenTheServerDropsPipelinedCommands();
    void staysInStepAfterACancelledDownload();
    void resumeTheServerIgnoresIsFetchedWhole();
    void staysInStepAfterALatePreliminaryReply();
    void reportsUncleanTransferEnd();
    void refusesCommandsWithLineBreaks();
    void failsTlsWhenRefusedOrSilent_data();
    void failsTlsWhenRefusedOrSilent();
};

// A reply ends at the line that starts with the code of its opening line followed by a blank. The
// rows try what comes close to that: other codes, indented lines, lines without a code, and bytes
// that are not text.
void FtpClientTest::parsesReplies_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::addRow("single line") << QByteArray("220 Ready\r\n") << 220 << "220 Ready";
    QTest::addRow("multi-line greeting")
        << QByteArray("220-Welcome\r\n220-second line\r\n220 Ready\r\n") << 220
        << "220-Welcome\n220-second line\n220 Ready";
    // The blank that marks a feature line is stripped from the text, so " MDTM" is expected back
    // as "MDTM".
    QTest::addRow("blank-indented feature is text")
        << QByteArray("211-Features:\r\n MDTM\r\n211 End\r\n") << 211
        << "211-Features:\nMDTM\n211 End";
    // Stripping comes before the test for the end: " 211 more text" turns into "211 more text",
    // which closes the reply. The "211 End" behind it is therefore missing from the expected text.
    QTest::addRow("stripped code line ends the reply")
        << QByteArray("211-Features:\r\n 211 more text\r\n211 End\r\n") << 211
        << "211-Features:\n211 more text";
    // "226 Done" looks like a closing line, but the reply was opened with 150, so it is kept as
    // text and the reply runs on to "150 Go".
    QTest::addRow("other code does not end it")
        << QByteArray("150-Opening\r\n226 Done\r\n150 Go\r\n") << 150
        << "150-Opening\n226 Done\n150 Go";
    QTest::addRow("bare line feeds") << QByteArray("220-a\n220 b\n") << 220 << "220-a\n220 b";
    // The blank after the code is trimmed along with the line end, which leaves the bare "220".
    QTest::addRow("no text after the code") << QByteArray("220 \r\n") << 220 << "220";
    // "2200 four digits" begins with 220, yet its fourth character is a digit instead of a blank
    // or a dash, so it carries no code. Such lines before the opening one stay in the text.
    QTest::addRow("unmatched lines kept") << QByteArray("hello\r\n2200 four digits\r\n220 Hi\r\n")
                                          << 220 << "hello\n2200 four digits\n220 Hi";
    // The lengths are given because a plain literal would end at the NUL: 12 bytes up to \xfe,
    // then NUL, x, CR and LF. Valid UTF-8 is decoded, while a byte that isn't comes back as 0xF700
    // plus its value, so 0xff gives U+F7FF. The NUL is kept as a character.
    QTest::addRow("invalid UTF-8 and NUL")
        << QByteArray("220 caf\xc3\xa9 \xff\xfe", 12) + QByteArray("\0x\r\n", 4) << 220
        << QStringLiteral("220 caf\u00e9 \uf7ff\uf7fe") + QChar(0) + QStringLiteral("x");
}

// The out values start as 0 and empty, so a row can't pass on what an earlier one left behind.
void FtpClientTest::parsesReplies()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    QFETCH(QString, text);
    int gotCode = 0;
    QString gotText;
    QVERIFY(parseReply(bytes, &gotCode, &gotText));
    QCOMPARE(gotCode, code);
    QCOMPARE(gotText, text);
}

// A greeting whose code and lines arrive split across several reads is read whole.
void FtpClientTest::readsRepliesInPieces()
{
    // The pieces are "22", "0-a\r", "\n220 b" and "\r\n". The cuts fall inside the code, between
    // CR and LF, and between the last line's text and its end, which are the places where reading
    // by packet instead of by line would go wrong.
    ScriptedFtpServer server("22%PAUSE%0-a\r%PAUSE%\n220 b%PAUSE%\r\n", loginSteps());
    QVERIFY(server.start());
    FtpClient client;
    client.setTimeout(3000);
    QStringList log;
    QVERIFY2(connectTo(server, &client, &log), qPrintable(client.lastError()));
    // A multi-line reply is logged as one entry with its lines joined by line feeds, so a greeting
    // that was split up or cut short would not match.
    QVERIFY2(log.contains(QStringLiteral("< 220-a\n220 b")), qPrintable(log.join(u'|')));
}

// What follows a reply on the connection is the next reply: here USER is answered by what came
// right after the greeting.
void FtpClientTest::keepsLinesAfterTheReply()
{
    // The script has no steps at all. The answer to USER can only come from the lines sent along
    // with the greeting, which the client must have kept when it took the first reply.
    ScriptedFtpServer server("220 One\r\n221-Two\r\n221 End\r\n", {});
    QVERIFY(server.start());
    FtpClient client;
    client.setTimeout(3000);
    QStringList log;
    QVERIFY(!connectTo(server, &client, &log));
    // 221 neither accepts the user nor asks for a password, so the login is refused. In the error
    // the reply's lines are joined with blanks.
    QCOMPARE(client.lastError(), QStringLiteral("Login refused: 221-Two 221 End."));
    const qsizetype greeting = log.indexOf(QStringLiteral("< 220 One"));
    QVERIFY2(greeting >= 0, qPrintable(log.join(u'|')));
    // The two entries right behind the greeting prove the order: USER went out first, and the
    // leftover lines were then read as its answer instead of being joined to the greeting or
    // thrown away.
    QCOMPARE(log.mid(greeting + 1, 2),
             (QStringList{QStringLiteral("> USER u"), QStringLiteral("< 221-Two\n221 End")}));
}

void FtpClientTest::failsOnBrokenReplies_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    QTest::addRow("never ends") << QByteArray("220-Welcome\r\n")
                                << "Timed out waiting for a server reply";
    QTest::addRow("silent") << QByteArray() << "Timed out waiting for a server reply";
    QTest::addRow("hangs up mid-reply")
        << QByteArray("220-Welcome\r\n%CLOSE%") << "Control connection closed by the server";
    // 3 << 20 is 3145728 bytes without a single line feed. The client has to give up on the length
    // of a line that is still incomplete, and do so before the time-out, or the error would be the
    // other one.
    QTest::addRow("overlong line") << QByteArray(3 << 20, 'x') << "The server's reply is too long";
    // Here each line is short and complete, but together they pass 2 << 20, that is 2097152 bytes.
    // The limit has to cover the reply as a whole, not just one line.
    QByteArray endless = "220-start\r\n";
    while (endless.size() < (2 << 20))
        endless += "220-and more, and more, and more, and more\r\n";
    QTest::addRow("endless continuation") << endless << "The server's reply is too long";
    // Each piece comes well within the time-out; the reply as a whole does not.
    QByteArray trickle;
    for (const char c : QByteArray("220 Welcome to a very slow server\r\n"))
        trickle += c + QByteArray("%PAUSE%");
    QTest::addRow("trickled a byte at a time") << trickle << "Timed out waiting for a server reply";
    // The script does end in a proper "220 Ready" after 40 lines. A time-out that began anew with
    // each line would let the client reach it and succeed; one that covers the whole reply expires
    // first.
    QByteArray slowLines;
    for (int i = 0; i < 40; ++i)
        slowLines += "220-still greeting\r\n%PAUSE%";
    QTest::addRow("continuation lines without end") << slowLines + "220 Ready\r\n"
                                                    << "Timed out waiting for a server reply";
}

// The greeting is the first reply the client reads.
void FtpClientTest::failsOnBrokenReplies()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    ScriptedFtpServer server(bytes, {});
    QVERIFY(server.start());
    FtpClient client;
    // Short, because several rows can end only by the time-out, yet long enough for the two
    // oversized replies to reach the limit on length first.
    client.setTimeout(400);
    QStringList log;
    QVERIFY(!connectTo(server, &client, &log));
    QCOMPARE(client.lastError(), error);
    // A failure is also the last thing logged, in the same words as lastError(), so a reader of
    // the log alone learns the reason.
    QCOMPARE(log.last(), QStringLiteral("ERROR: ") + error);
}

void FtpClientTest::noticesCancelWhileWaiting()
{
    // The greeting opens a multi-line reply and stops there, so the client is held in its wait for
    // the next line until something ends it.
    ScriptedFtpServer server("220-Welcome\r\n", {});
    QVERIFY(server.start());
    // Set by another thread while the client reads it, hence atomic. Declared before the client,
    // so it outlives the pointer the client holds to it.
    std::atomic<bool> stop{false};
    FtpClient client;
    client.setTimeout(60000);
    client.setCancelFlag(&stop);
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    QStringList log;
    // The result is only stored here. A failing QVERIFY returns from the function, and destroying
    // a std::thread that was not joined ends the program, so the check waits until after join().
    const bool read = connectTo(server, &client, &log);
    stopper.join();
    QVERIFY(!read);
    // Had the flag been read only after the wait, this would be the time-out's text.
    QCOMPARE(client.lastError(), QStringLiteral("Cancelled"));
}

// The rows hold just the exchanges for USER and PASS; the test adds the one for FEAT. passSent
// tells whether PASS may reach the server at all, which depends on the answer to USER.
void FtpClientTest::logsIn_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QList<ScriptedExchange>>("steps");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("passSent");
    QTest::addColumn<QString>("error");

    const QByteArray feat = "211 No features\r\n";
    QTest::addRow("password asked")
        << readyGreeting
        << QList<ScriptedExchange>{{"USER", "331 Password\r\n"}, {"PASS", "230 In\r\n"}} << true
        << true << QString();
    // 230 straight after USER means the login is complete. The password must then not be sent,
    // although the client was given one.
    QTest::addRow("no password needed")
        << readyGreeting << QList<ScriptedExchange>{{"USER", "230 Welcome\r\n"}} << true << false
        << QString();
    // The server repeats the password in its refusal. The code still shows, so the cause can be
    // told, but the whole text behind it is replaced.
    QTest::addRow("password rejected, echoed back")
        << readyGreeting
        << QList<ScriptedExchange>{{"USER", "331 Password\r\n"},
                                   {"PASS",
                                    "530 Wrong password " + secretPassword.toUtf8() + "\r\n"}}
        << false << true
        << "Login refused: 530 (text withheld: it holds the password). Check the job's user name "
           "and password.";
    QTest::addRow("user rejected")
        << readyGreeting << QList<ScriptedExchange>{{"USER", "530 Not here\r\n"}} << false << false
        << "Login refused: 530 Not here. Check the job's user name and password.";
    // 332 asks for an account, not for a better password, so the advice to check user name and
    // password, which the 530 rows carry, is absent here.
    QTest::addRow("account asked")
        << readyGreeting << QList<ScriptedExchange>{{"USER", "332 Account\r\n"}} << false << false
        << "Login refused: 332 Account.";
    // With a greeting other than 220 the client stops before sending USER, so the script needs no
    // steps.
    QTest::addRow("busy greeting")
        << QByteArray("421 Too many users\r\n") << QList<ScriptedExchange>{} << false << false
        << "Unexpected greeting: 421 Too many users";
    QTest::addRow("hangs up after USER")
        << readyGreeting << QList<ScriptedExchange>{{"USER", "%CLOSE%"}} << false << false
        << "Control connection closed by the server";
}

void FtpClientTest::logsIn()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QList<ScriptedExchange>, steps);
    QFETCH(bool, loggedIn);
    QFETCH(bool, passSent);
    QFETCH(QString, error);
    // A client that gets in asks for the features next. Rows that fail earlier leave this step
    // unused.
    steps.append(ScriptedExchange("FEAT", "211 No features\r\n"));
    ScriptedFtpServer server(greeting, steps);
    QVERIFY(server.start());
    FtpClient client;
    client.setTimeout(3000);
    QStringList log;
    connect(&client, &FtpClient::logMessage, [&log](const QString &line) { log << line; });

    QCOMPARE(client.connectAndLogin(QStringLiteral("127.0.0.1"), server.port(),
                                    QStringLiteral("mirror"), secretPassword),
             loggedIn);
    // Asks for an open connection after a successful login and accepts either state after a failed
    // one.
    QCOMPARE(client.isConnected() || !loggedIn, true);
    if (!loggedIn)
        QCOMPARE(client.lastError(), error);
    client.close();
    // USER goes out exactly when the greeting was a 220, so the busy row must show that nothing
    // was sent after its 421.
    QCOMPARE(server.commands().contains("USER mirror"), greeting.startsWith("220"));
    // The server must get the real password while the log shows eight asterisks, whatever the
    // password's length; the two checks belong together.
    QCOMPARE(server.commands().contains("PASS " + secretPassword.toUtf8()), passSent);
    QCOMPARE(log.contains(QStringLiteral("> PASS ********")), passSent);
    for (const QString &line : std::as_const(log))
        QVERIFY2(!line.contains(secretPassword), qPrintable(line));
}

void FtpClientTest::keepsThePasswordOutOfTheLog_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("passReply");
    QTest::addColumn<QString>("logged");

    const QString withheld = QStringLiteral("(text withheld: it holds the password)");
    // The parser trims the end of a line, so the reply reads "pw-secret" while the password is
    // "pw-secret " with its blank. A search for the exact password would miss it; the trimmed form
    // has to be looked for as well.
    QTest::addRow("echoed with its trailing blank trimmed")
        << QStringLiteral("pw-secret ") << QByteArray("530 Wrong password pw-secret \r\n")
        << QStringLiteral("< 530 ") + withheld;
    // The same at the other end: behind the code and its blank the text begins with "pw-secret",
    // without the blank that the password starts with.
    QTest::addRow("echoed with its leading blank trimmed")
        << QStringLiteral(" pw-secret") << QByteArray("530 pw-secret is wrong\r\n")
        << QStringLiteral("< 530 ") + withheld;
    // Masking the letter inside the text would spell out where it is not.
    QTest::addRow("one letter, inside the words")
        << QStringLiteral("g") << QByteArray("230 Login successful.\r\n")
        << QStringLiteral("< 230 ") + withheld;
    QTest::addRow("not in the reply")
        << "Zq9" << QByteArray("230 Login successful.\r\n") << "< 230 Login successful.";
}

void FtpClientTest::keepsThePasswordOutOfTheLog()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, passReply);
    QFETCH(QString, logged);
    // The replies to USER and FEAT hold none of the rows' passwords, not even the letter g. Change
    // their words with care: one g would have them withheld, and the checks below that they are
    // shown as they came would fail.
    ScriptedFtpServer server(readyGreeting, {{"USER", "331 Password, please\r\n"},
                                             {"PASS", passReply},
                                             {"FEAT", "211 Features: none, sorry\r\n"}});
    QVERIFY(server.start());
    FtpClient client;
    client.setTimeout(3000);
    QStringList log;
    connect(&client, &FtpClient::logMessage, [&log](const QString &line) { log << line; });
    (void)client.connectAndLogin(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("u"),
                                 password);
    client.close();

    const qsizetype pass = log.indexOf(QStringLiteral("> PASS ********"));
    QVERIFY(pass >= 0);
    // The entry right behind PASS is its reply. value() gives an empty string when nothing
    // follows, so a missing reply fails the comparison instead of reading past the end.
    QCOMPARE(log.value(pass + 1), logged);
    // Replies that do not hold the password are shown as they came.
    QVERIFY(log.contains(QStringLiteral("< 331 Password, please")));
    // FEAT is asked for only once the login has succeeded, so the rows that answer 530 have no
    // such line.
    if (passReply.startsWith("230"))
        QVERIFY(log.contains(QStringLiteral("< 211 Features: none, sorry")));
    // A single letter turns up in ordinary log lines without giving anything away, so this search
    // is made just for the longer passwords.
    if (password.trimmed().size() > 1) {
        for (const QString &line : std::as_const(log))
            QVERIFY2(!line.contains(password.trimmed()), qPrintable(line));
    }
}

// The password in the test is " hunter2 ", with a blank on both sides. The rows echo it with both
// blanks, with one, and in the middle of a sentence. folderNamed says whether PWD is answered with
// a folder.
void FtpClientTest::keepsThePasswordOutOfLaterReplies_data()
{
    QTest::addColumn<QByteArray>("feat");
    QTest::addColumn<QByteArray>("pwd");
    QTest::addColumn<bool>("folderNamed");

    const QByteArray plainFeat = "211-Features:\r\n MDTM\r\n211 End\r\n";
    const QByteArray plainPwd = "257 \"/\" is current\r\n";
    QTest::addRow("in a line of the features")
        << QByteArray("211-Features:\r\n MDTM\r\n  hunter2  \r\n211 End\r\n") << plainPwd << true;
    QTest::addRow("in the folder's name")
        << plainFeat << QByteArray("257 \"/home/ hunter2 \" is current\r\n") << true;
    QTest::addRow("inside a multi-line reply, trimmed")
        << plainFeat << QByteArray("257-Welcome back,\r\n257- hunter2\r\n257 \"/\" is current\r\n")
        << true;
    QTest::addRow("quoted in a failure")
        << plainFeat << QByteArray("550 No home for hunter2\r\n") << false;
}

// A server may echo the password in any reply, long after the login.
void FtpClientTest::keepsThePasswordOutOfLaterReplies()
{
    QFETCH(QByteArray, feat);
    QFETCH(QByteArray, pwd);
    QFETCH(bool, folderNamed);
    const QString password = QStringLiteral(" hunter2 ");
    ScriptedFtpServer server(readyGreeting, {{"USER", "331 Password, please\r\n"},
                                             {"PASS", "230 In\r\n"},
                                             {"FEAT", feat},
                                             {"PWD", pwd}});
    QVERIFY(server.start());
    FtpClient client;
    client.setTimeout(3000);
    QStringList log;
    connect(&client, &FtpClient::logMessage, [&log](const QString &line) { log << line; });
    // The login succeeds in each row, since the echo comes in the answer to FEAT or PWD, after
    // PASS was accepted.
    QVERIFY2(client.connectAndLogin(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("u"),
                                    password),
             qPrintable(client.lastError()));
    QString folder;
    QCOMPARE(client.workingDirectory(&folder), folderNamed);
    client.close();

    // The reply is still read as it came; only what is shown leaves the password out.
    if (folderNamed)
        QVERIFY(folder.startsWith(QLatin1Char('/')));
    // Without this, a client that logged no replies at all would pass the loop below. The notice
    // shows that the reply did arrive and was withheld.
    QVERIFY(!log.filter(QStringLiteral("(text withheld: it holds the password)")).isEmpty());
    for (const QString &line : std::as_const(log))
        QVERIFY2(!line.contains(QLatin1String("hunter2")), qPrintable(line));
    // This counts in the row where PWD fails: lastError() quotes replies too, so it has to leave
    // the password out just as the log does.
    QVERIFY2(!client.lastError().contains(QLatin1String("hunter2")),
             qPrintable(client.lastError()));
}

void FtpClientTest::refusesUnreachableServer()
{
    // A port where nothing listens is had by starting a server, noting its port and letting it go
    // at the end of the block. The system then refuses the connection at once, so the test doesn't
    // wait for the time-out.
    quint16 closedPort = 0;
    {
        ScriptedFtpServer gone(readyGreeting, {});
        QVERIFY(gone.start());
        closedPort = gone.port();
    }
    FtpClient client;
    client.setTimeout(3000);
    QVERIFY(!client.connectAndLogin(QStringLiteral("127.0.0.1"), closedPort, QStringLiteral("u"),
                                    QStringLiteral("p")));
    QCOMPARE(client.lastError(),
             QStringLiteral("Cannot connect to 127.0.0.1:%1 (Connection refused). Check the job's "
                            "server address and port, and that the server is running.")
                 .arg(closedPort));
}

// A host that never answers: a listening socket whose queue is full drops every further
// connection attempt, so the attempt hangs until its time-out.
void FtpClientTest::noticesCancelWhileConnecting()
{
#ifdef Q_OS_UNIX
    // Plain system calls, because the test needs a queue of length 0 and a listener that does not
    // accept anything. A scripted server would answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    // The port is left at 0, so bind() picks a free one and getsockname() below tells which. Port
    // and address are in network byte order, hence htonl() and ntohs().
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), length) == 0);
    QVERIFY(::listen(listener, 0) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    const quint16 port = ntohs(address.sin_port);
    // Takes the one place in the queue. The system completes this handshake by itself, without an
    // accept(), so waiting for the connection works here; the client's attempt after it finds the
    // queue full.
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(filler.waitForConnected(3000));

    std::atomic<bool> stop{false};
    FtpClient client;
    client.setTimeout(20000);
    client.setCancelFlag(&stop);
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    // Kept in a variable until the thread is joined and the listener closed, because a failing
    // QVERIFY would leave the function before either was done.
    const bool connected = client.connectAndLogin(QStringLiteral("127.0.0.1"), port,
                                                  QStringLiteral("u"), QStringLiteral("p"));
    stopper.join();
    ::close(listener);
    QVERIFY(!connected);
    // Had the attempt not been watched, this would come after 20 s as the time-out's text.
    QCOMPARE(client.lastError(), QStringLiteral("Cancelled"));
#else
    QSKIP("The attempt is watched in slices on Unix only.");
#endif
}

// Each row gives the answer to FEAT and what the client should make of it. The last column is
// checked by whether OPTS UTF8 ON was sent.
void FtpClientTest::detectsFeatures_data()
{
    QTest::addColumn<QByteArray>("feat");
    QTest::addColumn<bool>("mlsd");
    QTest::addColumn<bool>("mdtm");
    QTest::addColumn<bool>("size");
    QTest::addColumn<bool>("utf8");

    QTest::addRow("all") << QByteArray(
                                "211-Features:\r\n MLSD\r\n MDTM\r\n SIZE\r\n UTF8\r\n211 End\r\n")
                         << true << true << true << true;
    // Names are matched whatever their case. What the answer doesn't name stays off, here SIZE and
    // UTF8.
    QTest::addRow("lower case") << QByteArray("211-Features:\r\n mlsd\r\n mdtm\r\n211 End\r\n")
                                << true << true << false << false;
    // A server that offers MLST offers MLSD as well; proftpd and pyftpdlib name only MLST.
    QTest::addRow("MLST alone offers MLSD")
        << QByteArray("211-Features:\r\n MLST type*;size*;modify*;\r\n211 End\r\n") << true << false
        << true << false;
    // A server without FEAT is still usable: the login has to succeed, with no feature assumed.
    QTest::addRow("refused") << QByteArray("500 Unknown command\r\n") << false << false << false
                             << false;
    // Some answers have no indented lines, so the names are looked for in the text behind the code
    // of a single-line reply too.
    QTest::addRow("in the first line")
        << QByteArray("211 MDTM SIZE\r\n") << false << true << true << false;
}

void FtpClientTest::detectsFeatures()
{
    QFETCH(QByteArray, feat);
    QFETCH(bool, mlsd);
    QFETCH(bool, mdtm);
    QFETCH(bool, size);
    QFETCH(bool, utf8);
    ScriptedSession session(
        loginSteps(feat) + QList<ScriptedExchange>{{"OPTS UTF8 ON", "200 OK\r\n"}}, 3000);
    QVERIFY2(session.logIn(), qPrintable(session.client.lastError()));
    QCOMPARE(session.client.hasMlsd(), mlsd);
    QCOMPARE(session.client.hasMdtm(), mdtm);
    QCOMPARE(session.client.hasSize(), size);
    session.client.close();
    QCOMPARE(session.server.commands().contains("OPTS UTF8 ON"), utf8);
    // What one server offers must not be assumed of the next, so closing the connection clears the
    // features.
    QVERIFY(!session.client.hasMlsd() && !session.client.hasMdtm() && !session.client.hasSize());
}

void FtpClientTest::sendsTypeOncePerConnection()
{
    ScriptedFtpServer server(readyGreeting, loginSteps("211-Features:\r\n SIZE\r\n211 End\r\n") +
                                                QList<ScriptedExchange>{{"SIZE", "213 1234\r\n"}});
    QVERIFY(server.start());
    FtpClient client;
    client.setTimeout(3000);
    client.close(); // never connected: nothing happens
    // The same client logs in twice and asks for two sizes each time. That makes 2 TYPE and 4 SIZE
    // commands. Remembering the type beyond close() would give 1 TYPE, and sending it with each
    // request would give 4.
    for (int login = 0; login < 2; ++login) {
        QVERIFY2(client.connectAndLogin(QStringLiteral("127.0.0.1"), server.port(),
                                        QStringLiteral("u"), QStringLiteral("p")),
                 qPrintable(client.lastError()));
        QCOMPARE(client.fileSize(QStringLiteral("a")), qint64(1234));
        QCOMPARE(client.fileSize(QStringLiteral("b")), qint64(1234));
        client.close();
    }
    QCOMPARE(countStartingWith(server.commands(), "TYPE I"), 2);
    QCOMPARE(countStartingWith(server.commands(), "SIZE"), 4);
}

void FtpClientTest::opensPassiveConnections_data()
{
    QTest::addColumn<QByteArray>("epsv");
    QTest::addColumn<QByteArray>("pasv");
    QTest::addColumn<bool>("pasvSent");
    QTest::addColumn<QString>("error");

    // %EPSV% and %PASV% stand where the server puts the port of its data connection. The answer to
    // PASV is empty because this row must not ask for it.
    QTest::addRow("extended") << QByteArray("229 Entering Extended Passive Mode (|||%EPSV%|)\r\n")
                              << QByteArray() << false << QString();
    QTest::addRow("extended refused, foreign address in PASV")
        << QByteArray("500 EPSV not understood\r\n")
        << QByteArray("227 Entering Passive Mode (10,9,8,7,%PASV%).\r\n") << true << QString();
    QTest::addRow("extended port 0")
        << QByteArray("229 Extended (|||0|)\r\n")
        << QByteArray("227 Passive (127,0,0,1,%PASV%)\r\n") << true << QString();
    // 65536 is one more than a port can be and would turn into 0 in 16 bits. The client has to see
    // that the number is out of range and fall back on PASV.
    QTest::addRow("extended port above 65535")
        << QByteArray("229 Extended (|||65536|)\r\n")
        << QByteArray("227 Passive (127,0,0,1,%PASV%)\r\n") << true << QString();
    // Too long for a 64-bit integer as well, so the conversion itself fails instead of giving a
    // wrong port.
    QTest::addRow("extended port of 30 digits")
        << QByteArray("229 Extended (|||123456789012345678901234567890|)\r\n")
        << QByteArray("227 Passive (127,0,0,1,%PASV%)\r\n") << true << QString();
    // 1 is a valid port, so the client tries it. The refusal shows the number was taken from the
    // reply, and that a failed connection, unlike an unusable reply, does not lead to PASV.
    QTest::addRow("port from the extended reply")
        << QByteArray("229 Entering Extended Passive Mode (|||1|)\r\n") << QByteArray() << false
        << "Cannot open the data connection to 127.0.0.1:1 (Connection refused)";
    // The last two numbers are the port's high and low byte: 0 * 256 + 1 = 1.
    QTest::addRow("port from the passive numbers")
        << QByteArray("502 No\r\n") << QByteArray("227 Entering Passive Mode (127,0,0,1,0,1)\r\n")
        << true << "Cannot open the data connection to 127.0.0.1:1 (Connection refused)";
    QTest::addRow("passive refused") << QByteArray("502 No\r\n") << QByteArray("500 No\r\n") << true
                                     << "Server refused passive mode";
    QTest::addRow("passive without numbers")
        << QByteArray("502 No\r\n") << QByteArray("227 Passive somewhere\r\n") << true
        << "Could not parse the PASV reply";
    // 300 doesn't fit a byte; taken at face value it would give 300 * 256 + 1 = 76801, beyond the
    // highest port.
    QTest::addRow("passive number above 255")
        << QByteArray("502 No\r\n") << QByteArray("227 Passive (127,0,0,1,300,1)\r\n") << true
        << "Could not parse the PASV reply";
    QTest::addRow("passive port 0")
        << QByteArray("502 No\r\n") << QByteArray("227 Passive (127,0,0,1,0,0)\r\n") << true
        << "Could not parse the PASV reply";
}

void FtpClientTest::opensPassiveConnections()
{
    QFETCH(QByteArray, epsv);
    QFETCH(QByteArray, pasv);
    QFETCH(bool, pasvSent);
    QFETCH(QString, error);
    const QByteArray listing = "-rw-r--r-- 1 ftp ftp 5 Jan 1 2024 five.txt\r\n";
    // A step with data lists the command, the reply before the data, the data itself and the
    // closing reply. The features name no MLSD, so the listing is asked for with LIST -a.
    ScriptedSession session(
        loginSteps("211 none\r\n") +
            QList<ScriptedExchange>{{"EPSV", epsv},
                                    {"PASV", pasv},
                                    {"LIST -a", "150 Here\r\n", listing, "226 Done\r\n"}},
        3000);
    QVERIFY2(session.logIn(), qPrintable(session.client.lastError()));
    QList<RemoteEntry> entries;
    const bool listed = session.client.list(QStringLiteral("/"), &entries);
    QCOMPARE(listed, error.isEmpty());
    if (listed) {
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().name, QStringLiteral("five.txt"));
    } else {
        QCOMPARE(session.client.lastError(), error);
    }
    session.client.close();
    QCOMPARE(session.server.commands().contains("PASV"), pasvSent);
}

void FtpClientTest::asksForTheNextPassivePortAhead_data()
{
    QTest::addColumn<QByteArray>("ahead"); // the answer to the EPSV sent behind a closing reply
    QTest::addColumn<int>("epsvCommands");
    // Three in each row, for different reasons. Here the first listing asks once and once more
    // ahead; the second uses that port and asks ahead again. In the other two rows the early
    // answer is of no use, so the second listing asks for itself and stops asking ahead, where
    // going on would make four.
    QTest::addRow("port taken ahead")
        << QByteArray("229 Entering Extended Passive Mode (|||%EPSV%|)\r\n") << 3;
    // The server let the early port go: the next transfer asks again, and no more ahead.
    QTest::addRow("early port gone")
        << QByteArray("229 Entering Extended Passive Mode (|||1|)\r\n") << 3;
    QTest::addRow("ahead refused") << QByteArray("425 Not now\r\n") << 3;
}

void FtpClientTest::asksForTheNextPassivePortAhead()
{
    QFETCH(QByteArray, ahead);
    QFETCH(int, epsvCommands);
    const QByteArray passive = "229 Entering Extended Passive Mode (|||%EPSV%|)\r\n";
    const QByteArray listing = "-rw-r--r-- 1 ftp ftp 5 Jan 1 2024 five.txt\r\n";
    // The three EPSV steps are answered in turn, so the row's answer goes to the second command,
    // the one sent ahead, while the first and third get a working port.
    ScriptedSession session(
        loginSteps("211 none\r\n") +
            QList<ScriptedExchange>{{"EPSV", passive},
                                    {"EPSV", ahead},
                                    {"EPSV", passive},
                                    {"LIST -a", "150 Here\r\n", listing, "226 Done\r\n"}},
        3000);
    session.client.setPassiveAhead(true);
    QVERIFY2(session.logIn(), qPrintable(session.client.lastError()));
    for (int i = 0; i < 2; ++i) {
        QList<RemoteEntry> entries;
        QVERIFY2(session.client.list(QStringLiteral("/"), &entries),
                 qPrintable(session.client.lastError()));
        QCOMPARE(entries.size(), 1);
    }
    QVERIFY(session.client.isConnected());
    session.client.close();
    // EPSV carries no argument here, so comparing whole lines counts it correctly.
    QCOMPARE(session.server.commands().count("EPSV"), epsvCommands);
}

void FtpClientTest::costsOneMdtmPerListedFile_data()
{
    QTest::addColumn<QByteArray>("feat");
    QTest::addColumn<int>("mdtmCommands");
    QTest::addColumn<bool>("timed");

    // Three commands for four entries: the folder in the listing is not asked about.
    QTest::addRow("LIST with MDTM") << QByteArray("211-F\r\n MDTM\r\n211 End\r\n") << 3 << true;
    // LIST does show dates, but to the minute or just the day and without a time zone. Without
    // MDTM the times are expected to stay invalid instead of being guessed from them.
    QTest::addRow("LIST without MDTM") << QByteArray("211 none\r\n") << 0 << false;
    // MLSD gives each entry's time to the second, so MDTM is not sent although the server offers
    // it.
    QTest::addRow("MLSD with MDTM")
        << QByteArray("211-F\r\n MLSD\r\n MDTM\r\n211 End\r\n") << 0 << true;
}

void FtpClientTest::costsOneMdtmPerListedFile()
{
    QFETCH(QByteArray, feat);
    QFETCH(int, mdtmCommands);
    QFETCH(bool, timed);
    // Both listings describe the same folder: docs first, then files of 1, 2 and 3 bytes, so a
    // file's size equals its index in the result. The loop below relies on that.
    const QByteArray list = "drwxr-xr-x 2 ftp ftp 4096 Mar  3 10:15 docs\r\n"
                            "-rw-r--r-- 1 ftp ftp 1 Mar  3 10:15 a\r\n"
                            "-rw-r--r-- 1 ftp ftp 2 Mar  3 10:15 b\r\n"
                            "-rw-r--r-- 1 ftp ftp 3 Mar  3  2020 c\r\n";
    // The cdir line is the listed folder itself and must be left out, or there would be five
    // entries and the indexes would shift.
    const QByteArray mlsd = "type=cdir; .\r\ntype=dir;modify=20240101000000; docs\r\n"
                            "type=file;size=1;modify=20240101000001; a\r\n"
                            "type=file;size=2;modify=20240101000002; b\r\n"
                            "type=file;size=3;modify=20240101000003; c\r\n";
    ScriptedSession session(
        loginSteps(feat) +
            QList<ScriptedExchange>{{"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
                                    {"LIST -a", "150 Here\r\n", list, "226 Done\r\n"},
                                    {"MLSD", "150 Here\r\n", mlsd, "226 Done\r\n"},
                                    {"MDTM", "213 20240229235959\r\n"}},
        3000);
    QVERIFY2(session.logIn(), qPrintable(session.client.lastError()));
    QList<RemoteEntry> entries;
    QVERIFY2(session.client.list(QStringLiteral("/pub"), &entries),
             qPrintable(session.client.lastError()));
    QCOMPARE(entries.size(), 4);
    QVERIFY(entries.at(0).isDir);
    for (int i = 1; i < 4; ++i) {
        QCOMPARE(entries.at(i).size, qint64(i));
        QCOMPARE(entries.at(i).modified.isValid(), timed);
    }
    session.client.close();
    QCOMPARE(countStartingWith(session.server.commands(), "MDTM"), mdtmCommands);
    // Index 4 is what follows USER, PASS, FEAT and TYPE I. The client changes into the folder and
    // lists it from there instead of naming the path to LIST.
    QCOMPARE(session.server.commands().value(4), QByteArray("CWD /pub"));
}

// The closing reply is held back by 1500 against a time-out of 1000: too late for the read, soon
// enough for the drain that follows. The connection can then be kept.
void FtpClientTest::staysInStepAfterALateClosingReply()
{
    // The listing stalls past the time-out; its closing reply comes while the client drains.
    ScriptedSession session(
        loginSteps() +
            QList<ScriptedExchange>{{"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
                                    {"LIST -a", "150 Here\r\n", "-rw-r--r-- 1 a b 1 Jan 1 2024 x",
                                     "426 Transfer aborted\r\n", 1500},
                                    {"MDTM", "213 20240101120000\r\n"}},
        1000);
    QVERIFY2(session.logIn(), qPrintable(session.client.lastError()));
    QList<RemoteEntry> entries;
    QVERIFY(!session.client.list(QStringLiteral("/"), &entries));
    QCOMPARE(session.client.lastError(),
             QStringLiteral("Timed out reading from the data connection"));
    QVERIFY(session.client.isConnected());
    // Had the 426 been left unread, it would be taken as the answer to MDTM and no time would come
    // back. Getting the right one shows that commands and replies still match.
    QCOMPARE(session.client.modificationTime(QStringLiteral("x")),
             QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC));
}

// The counterpart of the test above: 4000 against a time-out of 500 outlasts the drain too. With a
// reply still owed, the client can no longer tell whose answer comes next, so it gives the
// connection up.
void FtpClientTest::dropsConnectionWhenClosingReplyNeverComes()
{
    ScriptedSession session(loginSteps() +
                                QList<ScriptedExchange>{{"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
                                                        {"LIST -a", "150 Here\r\n", "",
                                                         "426 Transfer aborted\r\n", 4000},
                                                        {"MDTM", "213 20240101120000\r\n"}},
                            500);
    QVERIFY2(session.logIn(), qPrintable(session.client.lastError()));
    QList<RemoteEntry> entries;
    QVERIFY(!session.client.list(QStringLiteral("/"), &entries));
    QCOMPARE(session.client.lastError(),
             QStringLiteral("Timed out reading from the data connection"));
    // Any later reply would have been the wrong one.
    QVERIFY(!session.client.isConnected());
    QVERIFY(!session.client.modificationTime(QStringLiteral("x")).isValid());
    // The next command fails at once for want of a connection, instead of waiting for a reply or
    // reading the overdue 426.
    QCOMPARE(session.client.lastError(), QStringLiteral("Not connected"));
}

void FtpClientTest::dropsConnectionWhenAnMdtmReplyIsMissing()
{
    // The times of a listing are asked for several files at once; a server that falls silent
    // part-way must not leave the connection reading each later reply one behind.
    const QByteArray list = "-rw-r--r-- 1 ftp ftp 1 Mar  3 10:15 a\r\n"
                            "-rw-r--r-- 1 ftp ftp 2 Mar  3 10:15 b\r\n"
                            "-rw-r--r-- 1 ftp ftp 3 Mar  3 10:15 c\r\n";
    ScriptedSession session(
        loginSteps() + QList<ScriptedExchange>{{"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
                                               {"LIST -a", "150 Here\r\n", list, "226 Done\r\n"},
                                               {"MDTM a", "213 20240101120000\r\n"},
                                               {"MDTM b", "%MUTE%"},
                                               {"MDTM c", "213 20240202120000\r\n"},
                                               {"SIZE", "213 99\r\n"}},
        500);
    QVERIFY2(session.logIn(), qPrintable(session.client.lastError()));
    QList<RemoteEntry> entries;
    // The listing itself still succeeds. Times are an addition to it, so losing some must not lose
    // the entries.
    QVERIFY2(session.client.list(QStringLiteral("/"), &entries),
             qPrintable(session.client.lastError()));
    QCOMPARE(entries.size(), 3);
    // Only a was answered before the silence. The script gives c another date, so a reply credited
    // to the wrong file would show.
    QCOMPARE(entries.at(0).modified, QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC));
    QVERIFY(!entries.at(1).modified.isValid());
    QVERIFY(!entries.at(2).modified.isValid());
    // The reply still owed never comes, so the next command finds the connection dropped
    // instead of taking a stale reply for its own.
    QVERIFY(!session.client.modificationTime(QStringLiteral("a")).isValid());
    QVERIFY(!session.client.isConnected());
}

void FtpClientTest::asksOneAtATimeWhenTheServerDropsPipelinedCommands()
{
    QByteArray list;
    for (int i = 0; i < 20; ++i)
        list += "-rw-r--r-- 1 ftp ftp 1 Mar  3 10:15 f" + QByteArray::number(i) + "\r\n";
    ScriptedSession session(
        loginSteps() + QList<ScriptedExchange>{{"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
                                               {"LIST -a", "150 Here\r\n", list, "226 Done\r\n"},
                                               {"MDTM", "213 20240101120000\r\n"},
                                               {"NOOP", "200 OK\r\n"}},
        500);
    // Set before the login, as the server's habit for the whole session. Times asked for in a
    // batch then go unanswered in part, and the client has to notice and ask again singly.
    session.server.setDropsPipelinedCommands(true);
    QVERIFY2(session.logIn(), qPrintable(session.client.lastError()));
    // Twice: the second folder is asked one at a time from the start, without a second wait.
    for (int round = 0; round < 2; ++round) {
        QList<RemoteEntry> entries;
        QVERIFY2(session.client.list(QStringLiteral("/"), &entries),
                 qPrintable(session.client.lastError()));
        QCOMPARE(entries.size(), 20);
        for (const RemoteEntry &entry : std::as_const(entries))
            QVERIFY2(entry.modified.isValid(), qPrintable(entry.name));
    }
    QVERIFY(session.client.isConnected());
    // One NOOP over both rounds shows that the client had to find its footing just once; asking
    // for the second folder in batches again would show up as another.
    QCOMPARE(countStartingWith(session.server.commands(), "NOOP"), 1);
}

void FtpClientTest::staysInStepAfterACancelledDownload()
{
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("movie.mp4"));
    ScriptedSession session(
        loginSteps() +
            QList<ScriptedExchange>{{"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
                                    {"RETR", "150 Here\r\n", QByteArray(1000, 'm'),
                                     "426 Connection closed; transfer aborted.\r\n", 300},
                                    {"MDTM", "213 20240101120000\r\n"}},
        3000);
    std::atomic<bool> stop{false};
    session.client.setCancelFlag(&stop);
    // Stops the download from inside its own progress report, so some data has certainly arrived
    // by then. The server sends 1000 of the 5000 bytes announced, so the file can't be complete
    // first.
    connect(&session.download, &LocalDownload::transferProgress, [&stop] { stop = true; });
    QVERIFY2(session.logIn(), qPrintable(session.client.lastError()));
    QVERIFY(!session.download.fetch(QStringLiteral("/movie.mp4"), target, 5000, QDateTime()));
    QCOMPARE(session.download.lastError(), QStringLiteral("Cancelled"));
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    QVERIFY(!QFile::exists(target));
    // Going on after a stop: the aborted transfer's reply is not taken for the next one's.
    stop = false;
    QCOMPARE(session.client.modificationTime(QStringLiteral("x")),
             QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC));
}

// A server that agrees to REST yet sends the file from its start: the bytes it sends first are
// not the partial's last ones, so nothing of it is appended, the partial goes, and the whole file
// is fetched over the same connection.
void FtpClientTest::resumeTheServerIgnoresIsFetchedWhole()
{
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("movie.mp4"));
    const QString part = target + QStringLiteral(".part");
    QByteArray movie(5 << 20, Qt::Uninitialized);
    // The pattern makes the data tell its place: byte 0 is 0, while byte 4128768, where the resume
    // begins, is (28901376 + 1008) % 251 = 236. With uniform data, a server that starts over would
    // look as if it had resumed.
    for (qsizetype i = 0; i < movie.size(); ++i)
        movie[i] = char((i * 7 + i / 4093) % 251);
    const QByteArray key(32, 'k');
    // Describes the partial file. Path, size and time are passed on unchanged to fetch() below,
    // and the key is the one given to the download, so that nothing but the server's data speaks
    // against resuming.
    PartialDownload stamp;
    stamp.remotePath = QStringLiteral("/movie.mp4");
    stamp.size = movie.size();
    stamp.modified = QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC);
    // 4 << 20 is 4194304 of the 5242880 bytes. The partial holds the movie's true beginning, so it
    // is fit to be continued.
    stamp.received = 4 << 20;
    QFile partial(part);
    QVERIFY(partial.open(QIODevice::WriteOnly));
    QCOMPARE(partial.write(movie.left(stamp.received)), stamp.received);
    partial.close();
    QVERIFY(stamp.write(part, key));
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old copy") == 8);
    old.close();
    // The one RETR step answers both requests with the movie from its start, whatever REST asked
    // for.
    ScriptedSession session(
        loginSteps() + QList<ScriptedExchange>{{"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
                                               {"REST", "350 Restarting.\r\n"},
                                               {"RETR", "150 Here\r\n", movie, "226 Done.\r\n"}},
        5000);
    session.download.setResumeKey(key);
    QString refusal;
    connect(&session.download, &LocalDownload::resumeRefused,
            [&refusal](const QString &, const QString &why) { refusal = why; });
    QVERIFY2(session.logIn(), qPrintable(session.client.lastError()));
    QVERIFY2(session.download.fetch(stamp.remotePath, target, stamp.size, stamp.modified),
             qPrintable(session.download.lastError()));
    QCOMPARE(refusal, QStringLiteral("the server sent other data than the partial download holds"));
    const QList<QByteArray> commands = session.server.commands();
    // 4194304 - 65536 = 4128768: the client goes back 64 KiB into what it has, so that it can
    // compare those bytes with the first ones sent before appending anything.
    QVERIFY(commands.contains("REST 4128768"));
    QCOMPARE(commands.count("RETR /movie.mp4"), 2);
    // The second time, without REST.
    QCOMPARE(std::count_if(commands.cbegin(), commands.cend(),
                           [](const QByteArray &command) { return command.startsWith("REST"); }),
             std::ptrdiff_t(1));
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QVERIFY(kept.readAll() == movie);
    QVERIFY(!QFile::exists(part));
    QVERIFY(!QFile::exists(PartialDownload::stampPath(part)));
}

void FtpClientTest::staysInStepAfterALatePreliminaryReply()
{
    // RETR is answered after the time-out: both its 150 and its closing reply are still owed.
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("late.bin"));
    // The 50 pauses in front of the 150 outlast the time-out of 1000, so the client gives up
    // before it knows that the transfer was going to start.
    ScriptedSession session(
        loginSteps() +
            QList<ScriptedExchange>{{"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
                                    {"RETR", QByteArray("%PAUSE%").repeated(50) + "150 Here\r\n",
                                     "data", "426 Connection closed; transfer aborted.\r\n"},
                                    {"MDTM", "213 20240101120000\r\n"}},
        1000);
    QVERIFY2(session.logIn(), qPrintable(session.client.lastError()));
    QVERIFY(!session.download.fetch(QStringLiteral("late.bin"), target, 4, QDateTime()));
    QCOMPARE(session.download.lastError(), QStringLiteral("Server refused to send 'late.bin'"));
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
    // Both owed replies, the 150 and the 426, must have been read off first; either of them taken
    // for MDTM's answer would leave the time invalid.
    QCOMPARE(session.client.modificationTime(QStringLiteral("x")),
             QDateTime(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC));
}

void FtpClientTest::reportsUncleanTransferEnd()
{
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("a.bin"));
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    ScriptedSession session(
        loginSteps() +
            QList<ScriptedExchange>{{"EPSV", "229 Extended (|||%EPSV%|)\r\n"},
                                    {"RETR", "150 Here\r\n", "new", "451 Local error\r\n"}},
        3000);
    QVERIFY2(session.logIn(), qPrintable(session.client.lastError()));
    // With the size given as -1 there is no length to compare, so the 451 behind the data is the
    // one sign that the file is not whole.
    QVERIFY(!session.download.fetch(QStringLiteral("a.bin"), target, -1, QDateTime()));
    QCOMPARE(session.download.lastError(),
             QStringLiteral("Transfer did not complete cleanly: 451 Local error"));
    // The earlier copy has to be unchanged: the received "new" must not take its place, nor stay
    // behind as a partial.
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old"));
    QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
}

void FtpClientTest::refusesCommandsWithLineBreaks()
{
    ScriptedSession session(loginSteps(), 3000);
    QVERIFY2(session.logIn(), qPrintable(session.client.lastError()));
    // Sent as it is, this name would reach the server as two commands, the second being DELE b.
    // The second case below uses a bare line feed and goes through a listing.
    QVERIFY(!session.client.modificationTime(QStringLiteral("a\r\nDELE b")).isValid());
    QCOMPARE(session.client.lastError(),
             QStringLiteral("Refusing to send a command that contains a line break"));
    QList<RemoteEntry> entries;
    QVERIFY(!session.client.list(QStringLiteral("x\nDELE y"), &entries));
    // The refusal comes before anything is written, so no reply is owed and the connection can
    // stay open.
    QVERIFY(session.client.isConnected());
    session.client.close();
    for (const QByteArray &line : session.server.commands())
        QVERIFY2(!line.contains("DELE"), line.constData());
}

void FtpClientTest::failsTlsWhenRefusedOrSilent_data()
{
    QTest::addColumn<QByteArray>("authReply");
    QTest::addColumn<QString>("error");

    QTest::addRow("refused") << QByteArray("502 No TLS here\r\n") << "Server refused AUTH TLS";
    // The server agrees and then says no more, so the handshake has to be ended by the client's
    // own time-out.
    QTest::addRow("accepted, then silence") << QByteArray("234 Go ahead\r\n%MUTE%")
                                            << "TLS handshake failed: Network operation timed out";
    // Lines after the go-ahead would later pass for replies over TLS.
    QTest::addRow("accepted, with more in the clear")
        << QByteArray("234 Go ahead\r\n230 Logged in\r\n")
        << "TLS handshake failed: the server sent more in the clear after agreeing to TLS";
}

void FtpClientTest::failsTlsWhenRefusedOrSilent()
{
    QFETCH(QByteArray, authReply);
    QFETCH(QString, error);
    // AUTH TLS is the only step: it comes straight after the greeting, and nothing else may be
    // sent if it fails.
    ScriptedFtpServer server(readyGreeting, {{"AUTH TLS", authReply}});
    QVERIFY(server.start());
    FtpClient client;
    client.setTimeout(500);
    client.setTlsMode(FtpClient::TlsMode::Explicit);
    QVERIFY(!client.connectAndLogin(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("u"),
                                    QStringLiteral("p")));
    QCOMPARE(client.lastError(), error);
    // When TLS can't be had, the login must end there. Going on without it would send the user
    // name and password in the clear.
    QVERIFY(!server.commands().contains("USER u"));
}

// Runs the slots under a QCoreApplication, so no display is needed. The .moc file is included
// below because the class with Q_OBJECT is declared in this source and not in a header.
QTEST_GUILESS_MAIN(FtpClientTest)
#include "tst_ftpclient_protocol.moc"

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

class QTemporaryDir;

// Real FTP servers on loopback for tests. Each object starts one server process on a free port,
// serving a folder of the test's own, and stops it in its destructor (and the process dies with
// the test if the test crashes).
//
//     QTemporaryDir served;                      // put the files to serve in here
//     FtpServerOptions options;
//     options.root = served.path();
//     options.tls = true;                        // explicit FTPS with the test certificates
//     PyFtpServer server(options);               // or VsftpdServer
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     QVERIFY(TestCertificates::shared().trustInThisProcess());
//     client.connectAndLogin(server.host(), server.port(), server.user(), server.password());
//
// PyFtpServer runs tests/fixtures/ftpserver.py (pyftpdlib) with user "quorvane", password
// "secret", MLSD, MDTM and SIZE on unless switched off, and honours every option below.
// VsftpdServer runs Debian's vsftpd: anonymous (USER anonymous is answered with 230), read-only,
// passive only, no MLSD, and with TLS its default of requiring TLS session reuse on data
// connections; it honours root, tls, requireTls, requireDataTls, otherNameCertificate,
// implicitTls and maxPerIp only.
//
// A virtual tree with arbitrary names (PyFtpServer only): set listing to JSON text such as
//     {"/": [{"name": "../x", "type": "file", "data": "abc"}, {"name": "sub", "type": "dir"}],
//      "/sub": [{"line": "type=file;size=1; a raw MLSD line"}]}
// The format is described at the top of tests/fixtures/ftpserver.py.
struct FtpServerOptions
{
    QString root; // the served folder; its permissions are opened to 0755 for the server

    bool tls = false;                  // offer AUTH TLS, with the test certificates
    bool requireTls = false;           // refuse logins over an unsecured control connection
    bool requireDataTls = false;       // refuse unprotected data connections
    bool otherNameCertificate = false; // present the certificate made for "other.invalid"

    // pyftpdlib only.
    bool epsv = true;
    bool mlsd = true;
    bool mdtm = true;
    bool size = true;
    bool rest = true;           // REST (and REST STREAM in FEAT); without it REST gets 500
    bool refuseProt = false;    // PROT P answered with 534
    bool ownFeatures = false;   // FEAT as pyftpdlib answers it: MLST announced, MLSD never
    bool refuseMlsd = false;    // MLSD answered with 500, whatever FEAT says
    bool tlsAtMost12 = false;   // the server speaks no TLS 1.3
    int greetingLines = 1;      // more than 1 gives a multi-line 220 greeting
    qint64 dataCloseAfter = -1; // a download's data ends after this many bytes, reported as 226
    qint64 stallAfter = 0;      // with stallMs: the server stops sending after this many bytes
    int stallMs = 0;
    QString retrError;      // e.g. "450 File busy": RETR answered with this reply
    QString failRetr;       // RETR of a file of this name answered with 550, the session goes on
    QString dropRetr;       // RETR of a file of this name closes the control connection
    int dropRetrTimes = -1; // ... only the first so many times; -1 is every time
    QString failCwd;        // CWD into a folder of this name refused, so it cannot be listed
    int throttle = 0;       // bytes per second on plain data connections; 0 is full speed
    bool bareMlsd = false;  // MLSD names only each entry's type: no size, no time
    QString masquerade;     // PASV replies name this address instead of 127.0.0.1
    QString bindAddress;    // listen here instead of 127.0.0.1 (another loopback address)
    quint16 firstPassivePort = 0; // with lastPassivePort: the only ports data connections use
    quint16 lastPassivePort = 0;
    QByteArray listing; // JSON of a virtual tree served instead of root
    QStringList extraArguments;

    // vsftpd only.
    int maxPerIp = 0;         // connections it takes from one address; 0 is no limit
    bool implicitTls = false; // TLS from the first byte instead of AUTH TLS; implies tls
};

// What both servers share: the process, its lifetime and the wait until it accepts.
class FtpServerProcess
{
public:
    virtual ~FtpServerProcess();
    FtpServerProcess(const FtpServerProcess &) = delete;
    FtpServerProcess &operator=(const FtpServerProcess &) = delete;

    // Starts the server and waits (up to 15 s) until it accepts connections.
    [[nodiscard]] virtual bool start() = 0;
    void stop();

    QString host() const
    {
        return options.bindAddress.isEmpty() ? QStringLiteral("127.0.0.1") : options.bindAddress;
    }
    quint16 port() const { return listenPort; }
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    // Why start() failed, with what the server printed.
    QString errorString() const { return failure; }
    // Everything the server wrote so far.
    QString output();

protected:
    explicit FtpServerProcess(const FtpServerOptions &options);
    bool launch(const QString &program, const QStringList &arguments);
    bool waitUntilAccepting(int timeoutMs);
    bool prepareRoot();
    QString certificateFile() const;
    QString keyFile() const;

    FtpServerOptions options;
    QProcess process;
    quint16 listenPort = 0;
    QString failure;
    QByteArray collected;
    std::unique_ptr<QTemporaryDir> scratch; // configuration, listing and empty folders
};

class PyFtpServer : public FtpServerProcess
{
public:
    explicit PyFtpServer(const FtpServerOptions &options = {});
    ~PyFtpServer() override;
    [[nodiscard]] bool start() override;
    QString user() const override { return QStringLiteral("quorvane"); }
    QString password() const override { return QStringLiteral("secret"); }
};

class VsftpdServer : public FtpServerProcess
{
public:
    explicit VsftpdServer(const FtpServerOptions &options = {});
    ~VsftpdServer() override;
    [[nodiscard]] bool start() override;
    QString user() const override { return QStringLiteral("anonymous"); }
    QString password() const override { return QString(); }

private:
    bool startOnPort(quint16 port);
};

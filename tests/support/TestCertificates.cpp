/*
 * Runs the openssl command line to build a small set of certificates for tests. shared()
 * constructs the one object on first use; its constructor makes the authority and then the two
 * leaves it signs, stopping at the first step that fails. run() leaves a failed command's output
 * in failure, which error() returns and isValid() tests for being empty. trustInThisProcess()
 * comes last and needs the authority's file to exist.
 */
#include "TestCertificates.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

namespace {
QTemporaryDir &certificateDir()
{
    // Made on first use; its destructor removes the folder when static objects are destroyed at
    // exit.
    static QTemporaryDir dir;
    return dir;
}
} // namespace

const TestCertificates &TestCertificates::shared()
{
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates()
{
    if (!certificateDir().isValid()) {
        failure = QStringLiteral("Cannot create a folder for the test certificates");
        return;
    }
    dir = certificateDir().path();
    // The order matters: makeLeaf() signs with the ca.key and ca.pem that the first command
    // writes. -nodes leaves the keys without a passphrase, so nothing stops to ask for one.
    const bool made =
        run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), dir + QStringLiteral("/ca.key"), QStringLiteral("-out"),
             caFile(), QStringLiteral("-days"), QStringLiteral("3"), QStringLiteral("-subj"),
             QStringLiteral("/CN=Quorvane Test CA"), QStringLiteral("-addext"),
             QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
             QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}) &&
        makeLeaf(QStringLiteral("server"), QStringLiteral("DNS:localhost,IP:127.0.0.1")) &&
        makeLeaf(QStringLiteral("other"), QStringLiteral("DNS:other.invalid"));
    // makeLeaf() can fail without run() having failed, when its .ext file cannot be opened. An
    // empty failure would then read as success.
    if (!made && failure.isEmpty())
        failure = QStringLiteral("openssl failed");
}

bool TestCertificates::makeLeaf(const QString &name, const QString &altNames)
{
    const QString base = dir + QLatin1Char('/') + name;
    QFile extensions(base + QStringLiteral(".ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write(QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\n"
                                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                    "extendedKeyUsage=serverAuth\n")
                         .arg(altNames)
                         .toUtf8());
    extensions.close();
    const QString commonName =
        altNames.section(QLatin1Char(','), 0, 0).section(QLatin1Char(':'), 1);
    // The first command makes the key and the signing request, the second has the authority sign
    // it. The leaf's 2 days lie within the authority's 3.
    return run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), base + QStringLiteral(".key"),
                QStringLiteral("-out"), base + QStringLiteral(".csr"), QStringLiteral("-subj"),
                QStringLiteral("/CN=") + commonName}) &&
           run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                base + QStringLiteral(".csr"), QStringLiteral("-CA"), caFile(),
                QStringLiteral("-CAkey"), dir + QStringLiteral("/ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-extfile"), extensions.fileName(), QStringLiteral("-out"),
                base + QStringLiteral(".pem")});
}

bool TestCertificates::run(const QStringList &arguments)
{
    QProcess openssl;
    // Merged, so that readAll() also returns what openssl writes to its error stream.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // The wait also fails when openssl cannot be started; the message then has the subcommand but
    // no output.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        failure = QStringLiteral("openssl %1 failed: %2")
                      .arg(arguments.value(0), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

bool TestCertificates::trustInThisProcess() const
{
    if (!isValid())
        return false;
    const QList<QSslCertificate> authority = QSslCertificate::fromPath(caFile());
    if (authority.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Keeps a repeated call from adding the authority a second time.
    if (!configuration.caCertificates().contains(authority.first()))
        configuration.addCaCertificates(authority);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

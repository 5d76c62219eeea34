#pragma once

#include <QString>

// Certificates made with openssl for this test process, once, in a temporary folder that lives
// until the process ends: a test certificate authority, a server certificate for "localhost" and
// 127.0.0.1, and one for "other.invalid", both signed by that authority.
//
//     const TestCertificates &certs = TestCertificates::shared();
//     QVERIFY2(certs.isValid(), qPrintable(certs.error()));
//     QVERIFY(certs.trustInThisProcess()); // clients in this process now accept the servers
class TestCertificates
{
public:
    static const TestCertificates &shared();

    bool isValid() const { return error().isEmpty(); }
    QString error() const { return failure; }

    QString caFile() const { return dir + QStringLiteral("/ca.pem"); }
    QString serverCertFile() const { return dir + QStringLiteral("/server.pem"); }
    QString serverKeyFile() const { return dir + QStringLiteral("/server.key"); }
    QString otherNameCertFile() const { return dir + QStringLiteral("/other.pem"); }
    QString otherNameKeyFile() const { return dir + QStringLiteral("/other.key"); }

    // Adds the test authority to QSslConfiguration::defaultConfiguration() of this process.
    [[nodiscard]] bool trustInThisProcess() const;

private:
    TestCertificates();
    bool run(const QStringList &arguments);
    bool makeLeaf(const QString &name, const QString &altNames);

    QString dir;
    QString failure;
};

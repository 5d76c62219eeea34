#pragma once

// src/update: the update check (UpdateChecker, one HTTPS request at a time on the thread that
// made it, in practice the main thread) and the pure decisions about its answer and when to ask
// (UpdateDecision).

#include "update/UpdateInfo.h"

#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Asks the update endpoint whether a newer version exists: one HTTPS GET carrying the program's
// identity, answered by a small JSON object. Reports exactly one finished() or failed() per
// check; deciding what a version means is left to the caller.
class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    explicit UpdateChecker(QObject *parent = nullptr);

    // Starts one check. Does nothing at all while another check is in flight.
    void check(const QUrl &endpoint, bool manual);
    bool isChecking() const { return reply != nullptr; }

    // -1, 0 or 1 as a is older than, the same as or newer than b (dotted numbers).
    static int compareVersions(const QString &a, const QString &b);
    // The platform this build runs on, as the update service names it.
    static QString platformId();
    // True for an absolute https address with a host: the only kind the program asks or opens.
    static bool isHttpsUrl(const QUrl &url);

    // How long the transfer may stand still before it is abandoned; tests shorten it.
    void setTransferTimeout(int milliseconds) { transferTimeoutMs = milliseconds; }

Q_SIGNALS:
    void finished(const UpdateInfo &info, bool manual);
    void failed(const QString &reason, bool manual);

private Q_SLOTS:
    void onReplyFinished();

private:
    void onDownloadProgress(qint64 received, qint64 total);
    void reportDocument(const QByteArray &body);
    QString transportError(const QNetworkReply *done) const;

    QNetworkAccessManager *manager = nullptr;
    QNetworkReply *reply = nullptr;
    bool manual = false;
    bool oversized = false;
    int transferTimeoutMs = 15000;
};

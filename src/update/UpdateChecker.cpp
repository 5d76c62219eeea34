#include "update/UpdateChecker.h"

#include "model/ProgramIdentity.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QSysInfo>
#include <QUrlQuery>

namespace {
// The identity sent to the service is the program's own, whatever the application object says.

// The document is a handful of short strings; anything larger is not one, and must not be
// buffered without limit on a hostile or broken server's word.
constexpr qint64 maxBodyBytes = 1024 * 1024;

// A version part: base-10 digits only, regardless of locale; anything else counts as 0.
qint64 versionPart(const QStringList &parts, qsizetype index)
{
    if (index >= parts.size())
        return 0;
    bool ok = false;
    const int value = parts.at(index).toInt(&ok, 10);
    return ok ? value : 0;
}

// Why an address is not asked: an address of another scheme for its scheme, not as malformed.
QString refusal(const QUrl &endpoint)
{
    // The text is shown and logged, so a password in it stays out.
    const QString text = endpoint.toString(QUrl::RemovePassword);
    if (endpoint.isValid() && !endpoint.scheme().isEmpty() &&
        endpoint.scheme() != QLatin1String("https"))
        return UpdateChecker::tr("The update endpoint '%1' is not an https address; only https "
                                 "addresses are asked.")
            .arg(text);
    return UpdateChecker::tr("The update endpoint '%1' is not a valid URL.").arg(text);
}

QString textField(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}
} // namespace

UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent), manager(new QNetworkAccessManager(this))
{}

void UpdateChecker::check(const QUrl &endpoint, bool manual)
{
    if (reply)
        return;
    this->manual = manual;
    // Only an https address is asked: the answer decides which page the user is sent to.
    if (!isHttpsUrl(endpoint)) {
        Q_EMIT failed(refusal(endpoint), manual);
        return;
    }

    QUrl url = endpoint;
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("app"), ProgramIdentity::application());
    query.addQueryItem(QStringLiteral("current"), ProgramIdentity::version());
    query.addQueryItem(QStringLiteral("platform"), platformId());
    query.addQueryItem(QStringLiteral("arch"), QSysInfo::currentCpuArchitecture());
    url.setQuery(query);

    QNetworkRequest request(url);
    request.setHeader(
        QNetworkRequest::UserAgentHeader,
        QStringLiteral("%1/%2").arg(ProgramIdentity::application(), ProgramIdentity::version()));
    // Starting from https, this follows https redirects only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);

    oversized = false;
    reply = manager->get(request);
    QNetworkReply *sent = reply;
    connect(sent, &QNetworkReply::finished, this, &UpdateChecker::onReplyFinished);
    connect(sent, &QNetworkReply::downloadProgress, this, [this, sent](qint64 done, qint64 total) {
        if (sent == reply)
            onDownloadProgress(done, total);
    });
}

// Abandons an answer as soon as it announces or delivers more than a document can be.
void UpdateChecker::onDownloadProgress(qint64 received, qint64 total)
{
    if (received <= maxBodyBytes && total <= maxBodyBytes)
        return;
    oversized = true;
    reply->abort(); // finishes the reply, which reports it through onReplyFinished
}

void UpdateChecker::onReplyFinished()
{
    QNetworkReply *done = reply;
    reply = nullptr;
    if (!done)
        return;
    done->deleteLater();

    if (oversized) {
        Q_EMIT failed(tr("The update service returned a malformed response."), manual);
        return;
    }
    if (done->error() != QNetworkReply::NoError) {
        Q_EMIT failed(tr("Could not reach the update service: %1").arg(transportError(done)),
                      manual);
        return;
    }
    const int status = done->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && status != 200) {
        Q_EMIT failed(tr("The update service returned HTTP %1.").arg(status), manual);
        return;
    }
    reportDocument(done->readAll());
}

// The network layer calls its own transfer time-out a cancelled operation, which reads as if the
// user had cancelled; nothing else cancels a reply here, so say what happened.
QString UpdateChecker::transportError(const QNetworkReply *done) const
{
    if (done->error() != QNetworkReply::OperationCanceledError)
        return done->errorString();
    return tr("no data arrived for %1 seconds.")
        .arg(QLocale().toString(transferTimeoutMs / 1000.0));
}

void UpdateChecker::reportDocument(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        Q_EMIT failed(tr("The update service returned a malformed response."), manual);
        return;
    }

    const QJsonObject object = document.object();
    UpdateInfo info;
    info.latestVersion = textField(object, "latest_version");
    info.releaseDate = textField(object, "release_date");
    info.downloadUrl = textField(object, "download_url");
    info.notesUrl = textField(object, "notes_url");
    info.notes = textField(object, "notes");
    info.minSupportedVersion = textField(object, "min_supported_version");
    const QJsonValue critical = object.value(QLatin1String("critical"));
    info.critical = critical.isBool() && critical.toBool();

    if (info.latestVersion.isEmpty()) {
        Q_EMIT failed(tr("The update service did not report a version."), manual);
        return;
    }
    Q_EMIT finished(info, manual);
}

int UpdateChecker::compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.trimmed().split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList right = b.trimmed().split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const qsizetype count = qMax(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 x = versionPart(left, i);
        const qint64 y = versionPart(right, i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

QString UpdateChecker::platformId()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

bool UpdateChecker::isHttpsUrl(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

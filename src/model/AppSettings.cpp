#include "model/AppSettings.h"

#include "model/PasswordProtector.h"
#include "model/ProgramIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <limits>
#include <memory>

namespace {
const QString jobsArray = QStringLiteral("jobs");
const QStringList olderScheduleKeys{QStringLiteral("days"), QStringLiteral("hours"),
                                    QStringLiteral("minutes"), QStringLiteral("daily"),
                                    QStringLiteral("dailyTime")};

std::unique_ptr<QSettings> openStore()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       ProgramIdentity::organisation(),
                                       ProgramIdentity::application());
}

QVariant value(const QSettings &store, const char *key, const QVariant &fallback = QVariant())
{
    return store.value(QLatin1String(key), fallback);
}

bool isList(const QVariant &v)
{
    return v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList;
}

// Stored seconds as milliseconds; a count of seconds too large for that saturates rather than
// wrapping round to a nonsense value.
qint32 secondsToMs(qint64 seconds)
{
    const qint64 ms = seconds * 1000;
    return qint32(std::clamp<qint64>(ms, std::numeric_limits<qint32>::min(),
                                     std::numeric_limits<qint32>::max()));
}

QString recoverPassword(const QString &stored, PasswordProtector &protector)
{
    if (stored.isEmpty())
        return QString();
    const auto decoded = QByteArray::fromBase64Encoding(
        stored.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    QByteArray plain;
    if (!decoded || decoded.decoded.isEmpty() || !protector.unprotect(decoded.decoded, &plain))
        return QString();
    return QString::fromUtf8(plain);
}

// The oldest layout: either one daily time or an interval.
void readDailyLayout(const QSettings &store, SyncJob &job)
{
    if (!value(store, "daily", false).toBool()) {
        job.scheduleMode = Interval;
        return;
    }
    QTime time = value(store, "dailyTime", QTime(3, 0)).toTime();
    // An unreadable time falls back to the one the layout assumed when the key was absent.
    if (!time.isValid())
        time = QTime(3, 0);
    job.scheduleMode = SetTimes;
    ScheduleRule rule;
    rule.days = ScheduleRule::EveryDay;
    rule.hours = 1u << time.hour();
    rule.minutes = {time.minute()};
    job.rules << rule;
}

// The middle layout: one rule spread over three keys.
ScheduleRule readThreeKeyRule(const QSettings &store)
{
    ScheduleRule rule;
    rule.days =
        quint8(value(store, "days", ScheduleRule::EveryDay).toUInt() & ScheduleRule::EveryDay);
    rule.hours = value(store, "hours", ScheduleRule::EveryHour).toUInt() & ScheduleRule::EveryHour;
    const QVariant stored = value(store, "minutes", QStringLiteral("0"));
    const QStringList pieces = isList(stored)
                                   ? stored.toStringList()
                                   : stored.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    rule.minutes = ScheduleRule::minutesFrom(pieces);
    if (rule.minutes.isEmpty())
        rule.minutes << 0;
    return rule;
}

void readSchedule(const QSettings &store, SyncJob &job)
{
    job.rules.clear();
    if (!store.contains(QStringLiteral("scheduleMode"))) {
        readDailyLayout(store, job);
    } else {
        job.scheduleMode = ScheduleMode(value(store, "scheduleMode").toInt());
        if (store.contains(QStringLiteral("rules"))) {
            const QVariant stored = value(store, "rules");
            const QStringList texts =
                isList(stored) ? stored.toStringList()
                               : stored.toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
            for (const QString &text : texts)
                job.rules << ScheduleRule::fromStorage(text.trimmed());
        } else {
            job.rules << readThreeKeyRule(store);
        }
    }
    if (job.rules.isEmpty())
        job.rules << ScheduleRule();
}

SyncJob readJob(const QSettings &store, int position, bool withPasswords,
                PasswordProtector &protector)
{
    SyncJob job;
    MirrorConfig &c = job.config;
    job.name = value(store, "name").toString();
    job.enabled = value(store, "enabled", true).toBool();
    c.host = value(store, "host").toString();
    c.port = quint16(value(store, "port", 21).toUInt() & 0xFFFF);
    c.user = value(store, "user").toString();
    if (withPasswords)
        c.password = recoverPassword(value(store, "password").toString(), protector);
    c.useTls = value(store, "useTls", false).toBool();
    c.timeout = secondsToMs(value(store, "timeout", 30).toLongLong());
    c.remoteDir = value(store, "remoteDir", QStringLiteral("/")).toString();
    c.localDir = value(store, "localDir").toString();
    c.excludes = value(store, "excludes").toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    c.recursive = value(store, "recursive", true).toBool();
    c.deleteExtraneous = value(store, "deleteExtraneous", false).toBool();
    c.syncMode = SyncMode(value(store, "syncMode", 0).toInt());
    c.compareBy = CompareBy(value(store, "compareBy", 0).toInt());
    job.intervalMins = value(store, "intervalMins", 60).toInt();
    readSchedule(store, job);
    job.lastRun = value(store, "lastRun").toDateTime().toLocalTime();
    job.lastSummary = value(store, "lastSummary").toString();
    job.lastOk = value(store, "lastOk", true).toBool();
    if (job.name.isEmpty())
        job.name = QStringLiteral("Job %1").arg(position);
    return job;
}

void readAll(AppSettings &settings, QSettings &store, PasswordProtector &protector)
{
    settings.savePasswords = value(store, "savePasswords", true).toBool();
    settings.runOnStart = value(store, "runOnStart", false).toBool();
    settings.minimiseToTray = value(store, "minimiseToTray", true).toBool();
    settings.verbose = value(store, "verbose", false).toBool();
    settings.checkForUpdates = value(store, "checkForUpdates", true).toBool();
    settings.updateEndpoint = value(store, "updateEndpoint").toString();
    settings.skippedVersion = value(store, "skippedVersion").toString();
    settings.lastUpdateCheck = value(store, "lastUpdateCheck").toDateTime().toLocalTime();

    settings.jobs.clear();
    const int count = store.beginReadArray(jobsArray);
    for (int i = 0; i < count; ++i) {
        store.setArrayIndex(i);
        settings.jobs << readJob(store, i + 1, settings.savePasswords, protector);
    }
    store.endArray();
}

// The stored text of one password; false when it could not be protected.
bool storedPassword(const QString &password, PasswordProtector &protector, QString *text)
{
    text->clear();
    if (password.isEmpty())
        return true;
    QByteArray sealed;
    if (!protector.protect(password.toUtf8(), &sealed))
        return false;
    *text = QString::fromLatin1(sealed.toBase64());
    return true;
}

// Writes one entry; false when its password could not be protected and was left out.
bool writeJob(QSettings &store, const SyncJob &job, bool withPasswords,
              PasswordProtector &protector)
{
    const MirrorConfig &c = job.config;
    QString password;
    const bool protectedOk = !withPasswords || storedPassword(c.password, protector, &password);
    QStringList rules;
    for (const ScheduleRule &rule : job.rules)
        rules << rule.toStorage();

    store.setValue(QStringLiteral("name"), job.name);
    store.setValue(QStringLiteral("enabled"), job.enabled);
    store.setValue(QStringLiteral("host"), c.host);
    store.setValue(QStringLiteral("port"), int(c.port));
    store.setValue(QStringLiteral("user"), c.user);
    store.setValue(QStringLiteral("password"), password);
    store.setValue(QStringLiteral("useTls"), c.useTls);
    store.setValue(QStringLiteral("timeout"), c.timeout / 1000);
    store.setValue(QStringLiteral("remoteDir"), c.remoteDir);
    store.setValue(QStringLiteral("localDir"), c.localDir);
    store.setValue(QStringLiteral("excludes"), c.excludes.join(QLatin1Char(';')));
    store.setValue(QStringLiteral("recursive"), c.recursive);
    store.setValue(QStringLiteral("deleteExtraneous"), c.deleteExtraneous);
    store.setValue(QStringLiteral("syncMode"), int(c.syncMode));
    store.setValue(QStringLiteral("compareBy"), int(c.compareBy));
    store.setValue(QStringLiteral("scheduleMode"), int(job.scheduleMode));
    store.setValue(QStringLiteral("intervalMins"), job.intervalMins);
    store.setValue(QStringLiteral("rules"), rules);
    for (const QString &key : olderScheduleKeys)
        store.remove(key);
    // Times are stored in UTC: a local time is kept as bare clock time and would move with the
    // machine's time zone, or by an hour across the autumn change.
    store.setValue(QStringLiteral("lastRun"), job.lastRun.toUTC());
    store.setValue(QStringLiteral("lastSummary"), job.lastSummary);
    store.setValue(QStringLiteral("lastOk"), job.lastOk);
    return protectedOk;
}

bool writeAll(const AppSettings &settings, QSettings &store, PasswordProtector &protector,
              QString *why)
{
    store.setValue(QStringLiteral("savePasswords"), settings.savePasswords);
    store.setValue(QStringLiteral("runOnStart"), settings.runOnStart);
    store.setValue(QStringLiteral("minimiseToTray"), settings.minimiseToTray);
    store.setValue(QStringLiteral("verbose"), settings.verbose);
    store.setValue(QStringLiteral("checkForUpdates"), settings.checkForUpdates);
    store.setValue(QStringLiteral("updateEndpoint"), settings.updateEndpoint);
    store.setValue(QStringLiteral("skippedVersion"), settings.skippedVersion);
    store.setValue(QStringLiteral("lastUpdateCheck"), settings.lastUpdateCheck.toUTC());

    // Removing the group first drops the entries of a list that has since grown shorter.
    store.remove(jobsArray);
    store.beginWriteArray(jobsArray, int(settings.jobs.size()));
    QStringList unprotected;
    for (int i = 0; i < settings.jobs.size(); ++i) {
        store.setArrayIndex(i);
        const SyncJob &job = settings.jobs.at(i);
        if (!writeJob(store, job, settings.savePasswords, protector))
            unprotected << job.name;
    }
    store.endArray();

    store.sync();
    const QString file = QDir::toNativeSeparators(store.fileName());
    if (store.status() != QSettings::NoError) {
        if (why)
            *why = AppSettings::tr("The settings could not be saved: %1 could not be written.")
                       .arg(file);
        return false;
    }
    if (!unprotected.isEmpty()) {
        if (why)
            *why = AppSettings::tr(
                       "The settings were saved to %1, but the password of %2 could not be "
                       "protected and was left out.")
                       .arg(file, unprotected.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}
} // namespace

void AppSettings::load()
{
    const auto store = openStore();
    const auto protector = PasswordProtector::forSettingsFile(store->fileName());
    readAll(*this, *store, *protector);
}

void AppSettings::load(PasswordProtector &protector)
{
    const auto store = openStore();
    readAll(*this, *store, protector);
}

bool AppSettings::save(QString *why) const
{
    const auto store = openStore();
    const auto protector = PasswordProtector::forSettingsFile(store->fileName());
    return writeAll(*this, *store, *protector, why);
}

bool AppSettings::save(PasswordProtector &protector, QString *why) const
{
    const auto store = openStore();
    return writeAll(*this, *store, protector, why);
}

QString AppSettings::uniqueName(const QString &base, int ignoreIndex) const
{
    QString b = base.trimmed();
    if (b.isEmpty())
        b = AppSettings::tr("New job");
    const auto isFree = [&](const QString &candidate) {
        for (int i = 0; i < jobs.size(); ++i) {
            if (i != ignoreIndex && jobs.at(i).name.compare(candidate, Qt::CaseInsensitive) == 0)
                return false;
        }
        return true;
    };
    if (isFree(b))
        return b;
    for (int k = 2; k <= 999; ++k) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(b, QString::number(k));
        if (isFree(candidate))
            return candidate;
    }
    return b;
}

#include "model/AppSettings.h"

#include "model/DisplayText.h"
#include "model/JobChoices.h"
#include "model/PasswordProtector.h"
#include "model/ProgramIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <limits>
#include <memory>

namespace {
const QString jobsArray = QStringLiteral("jobs");
// days, hours and minutes make up the middle schedule layout, daily and dailyTime the oldest. They
// are still read when newer keys are absent, and writeJob removes them.
const QStringList olderScheduleKeys{QStringLiteral("days"), QStringLiteral("hours"),
                                    QStringLiteral("minutes"), QStringLiteral("daily"),
                                    QStringLiteral("dailyTime")};

// The explicit IniFormat keeps the settings in a file on Windows too, where the native format
// would be the registry. A QSettings cannot be copied, hence the pointer.
std::unique_ptr<QSettings> openStore()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       ProgramIdentity::organisation(),
                                       ProgramIdentity::application());
}

// The key is looked up in the store's current group, so the same helper reads preferences at the
// top level and a job's values once readAll has set the array index.
QVariant value(const QSettings &store, const char *key, const QVariant &fallback = QVariant())
{
    return store.value(QLatin1String(key), fallback);
}

// An INI value does not keep its type: QSettings reads text with unquoted commas as a string list,
// but a list of one element comes back as a plain string. Callers that expect a list have to take
// both forms.
bool isList(const QVariant &v)
{
    return v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList;
}

// Stored seconds as milliseconds; a count of seconds too large for that saturates rather than
// wrapping round to a nonsense value.
qint32 secondsToMs(qint64 seconds)
{
    // Multiplied in 64 bits and only then narrowed: 3,000,000 s gives 3,000,000,000 ms, which is
    // beyond qint32 and becomes 2,147,483,647.
    const qint64 ms = seconds * 1000;
    return qint32(std::clamp<qint64>(ms, std::numeric_limits<qint32>::min(),
                                     std::numeric_limits<qint32>::max()));
}

// Opens the stored text of a password (or the key file's passphrase) into *plainText. One that
// does not open stays sealed in *sealed, with the reason: read as empty, it would be saved over
// as empty and lost for good.
void recoverSecret(const QString &stored, PasswordProtector &protector, QString *plainText,
                   QString *sealed, SyncJob &job)
{
    if (stored.isEmpty())
        return;
    const auto decoded = QByteArray::fromBase64Encoding(
        stored.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    QByteArray plain;
    if (decoded && !decoded.decoded.isEmpty() && protector.unprotect(decoded.decoded, &plain)) {
        *plainText = QString::fromUtf8(plain);
        return;
    }
    *sealed = stored;
    job.passwordProblem =
        decoded && !decoded.decoded.isEmpty()
            ? protector.lastError()
            : AppSettings::tr("The stored text is not a sealed password of this program.");
}

// The oldest layout: either one daily time or an interval.
void readDailyLayout(const QSettings &store, SyncJob &job)
{
    if (!value(store, "daily", false).toBool()) {
        job.scheduleMode = ScheduleMode::Interval;
        return;
    }
    QTime time = value(store, "dailyTime", QTime(3, 0)).toTime();
    // An unreadable time falls back to the one the layout assumed when the key was absent.
    if (!time.isValid())
        time = QTime(3, 0);
    job.scheduleMode = ScheduleMode::SetTimes;
    ScheduleRule rule;
    rule.days = ScheduleRule::everyDay;
    rule.hours = 1u << time.hour();
    rule.minutes = {time.minute()};
    job.rules << rule;
}

// The middle layout: one rule spread over three keys.
ScheduleRule readThreeKeyRule(const QSettings &store)
{
    ScheduleRule rule;
    rule.days =
        quint8(value(store, "days", ScheduleRule::everyDay).toUInt() & ScheduleRule::everyDay);
    rule.hours = value(store, "hours", ScheduleRule::everyHour).toUInt() & ScheduleRule::everyHour;
    const QVariant stored = value(store, "minutes", QStringLiteral("0"));
    const QStringList pieces = isList(stored)
                                   ? stored.toStringList()
                                   : stored.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    rule.minutes = ScheduleRule::minutesFrom(pieces);
    if (rule.minutes.isEmpty())
        rule.minutes << 0;
    return rule;
}

// The keys present tell the layout: no scheduleMode means the oldest, scheduleMode without rules
// the middle one, both together the current one. Whichever it is, the job leaves here with at
// least one rule.
void readSchedule(const QSettings &store, SyncJob &job)
{
    job.rules.clear();
    if (!store.contains(QStringLiteral("scheduleMode"))) {
        readDailyLayout(store, job);
    } else {
        job.scheduleMode = ScheduleMode(value(store, "scheduleMode").toInt());
        if (store.contains(QStringLiteral("rules"))) {
            // writeJob stores a string list, yet a single rule reads back as a plain string. Such
            // a string is split at semicolons, and the trimming below removes blanks left around
            // the pieces.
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
    // Reached with no rules by an interval job in the oldest layout, for instance.
    if (job.rules.isEmpty())
        job.rules << ScheduleRule();
}

// The row of the stored number, or the default row for a number no row holds, such as one a
// newer version wrote: no part of a run would know what to do with it.
template <typename Value>
const Choice<Value> &storedChoice(const QList<Choice<Value>> &choices, const QVariant &stored)
{
    const Choice<Value> *choice = choiceStoredAs(choices, stored.toInt());
    return choice ? *choice : choices.constFirst();
}

// A value no row holds, which only a caller's own record can carry, is written as it is: the
// record is never changed behind its owner's back, and no run takes it (MirrorConfig::problems).
template <typename Value> QVariant storedNumber(const QList<Choice<Value>> &choices, Value value)
{
    const Choice<Value> *choice = choiceOf(choices, value);
    return choice ? choice->stored : int(value);
}

// What to tell of a choice the entry stores as a number no row holds, or an empty text. A
// value that is no number at all is damage, told of as such.
template <typename Value>
QString unknownChoice(const QSettings &store, const char *key, const QList<Choice<Value>> &choices,
                      const QString &name)
{
    bool number = false;
    const int stored = value(store, key).toInt(&number);
    if (!number || choiceStoredAs(choices, stored))
        return QString();
    return AppSettings::tr("'%1' holds %2=%3, a value this version does not know; the job runs "
                           "with the default, %4, and saving writes that.")
        .arg(name, QLatin1String(key), QString::number(stored),
             QCoreApplication::translate("JobDialog", choices.constFirst().label));
}

QStringList unknownChoices(const QSettings &store, const QString &name)
{
    QStringList told{unknownChoice(store, "syncMode", syncModeChoices(), name),
                     unknownChoice(store, "compareBy", compareByChoices(), name)};
    told.removeAll(QString());
    return told;
}

// A stored value bound once: its key, what a missing key reads as, and how it is read and
// written. The password, the schedule and the name's fallback need more than one key or more
// than the value, and are handled beside the tables.
template <typename Record> struct StoredField
{
    const char *key;
    // Used only when the key is missing. A value that is present but unreadable still goes to
    // read, which has to cope with it. An invalid QVariant, written {} in the tables, reads as an
    // empty string or an invalid date.
    QVariant fallback;
    // Plain function pointers, so the lambdas in the tables cannot capture anything.
    void (*read)(Record &record, const QVariant &stored);
    QVariant (*write)(const Record &record);
};

const QList<StoredField<SyncJob>> &jobFields()
{
    static const QList<StoredField<SyncJob>> fields{
        {"name",
         {},
         [](SyncJob &j, const QVariant &v) { j.name = v.toString(); },
         [](const SyncJob &j) -> QVariant { return j.name; }},
        {"enabled", true, [](SyncJob &j, const QVariant &v) { j.enabled = v.toBool(); },
         [](const SyncJob &j) -> QVariant { return j.enabled; }},
        {"host",
         {},
         [](SyncJob &j, const QVariant &v) { j.config.host = v.toString(); },
         [](const SyncJob &j) -> QVariant { return j.config.host; }},
        {"port", 21,
         [](SyncJob &j, const QVariant &v) { j.config.port = quint16(v.toUInt() & 0xFFFF); },
         [](const SyncJob &j) -> QVariant { return int(j.config.port); }},
        {"user",
         {},
         [](SyncJob &j, const QVariant &v) { j.config.user = v.toString(); },
         [](const SyncJob &j) -> QVariant { return j.config.user; }},
        {"useTls", false, [](SyncJob &j, const QVariant &v) { j.config.useTls = v.toBool(); },
         [](const SyncJob &j) -> QVariant { return securityChoice(securityOf(j.config)).useTls; }},
        {"timeout", 30,
         [](SyncJob &j, const QVariant &v) { j.config.timeout = secondsToMs(v.toLongLong()); },
         [](const SyncJob &j) -> QVariant { return j.config.timeout / 1000; }},
        {"remoteDir", QStringLiteral("/"),
         [](SyncJob &j, const QVariant &v) { j.config.remoteDir = v.toString(); },
         [](const SyncJob &j) -> QVariant { return j.config.remoteDir; }},
        {"localDir",
         {},
         [](SyncJob &j, const QVariant &v) { j.config.localDir = v.toString(); },
         [](const SyncJob &j) -> QVariant { return j.config.localDir; }},
        {"excludes",
         {},
         [](SyncJob &j, const QVariant &v) {
             j.config.excludes = v.toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
         },
         [](const SyncJob &j) -> QVariant { return j.config.excludes.join(QLatin1Char(';')); }},
        {"recursive", true, [](SyncJob &j, const QVariant &v) { j.config.recursive = v.toBool(); },
         [](const SyncJob &j) -> QVariant { return j.config.recursive; }},
        {"deleteExtraneous", false,
         [](SyncJob &j, const QVariant &v) { j.config.deleteExtraneous = v.toBool(); },
         [](const SyncJob &j) -> QVariant { return j.config.deleteExtraneous; }},
        {"syncMode", 0,
         [](SyncJob &j, const QVariant &v) {
             j.config.syncMode = storedChoice(syncModeChoices(), v).value;
         },
         [](const SyncJob &j) -> QVariant {
             return storedNumber(syncModeChoices(), j.config.syncMode);
         }},
        {"compareBy", 0,
         [](SyncJob &j, const QVariant &v) {
             j.config.compareBy = storedChoice(compareByChoices(), v).value;
         },
         [](const SyncJob &j) -> QVariant {
             return storedNumber(compareByChoices(), j.config.compareBy);
         }},
        {"intervalMins", 60, [](SyncJob &j, const QVariant &v) { j.intervalMins = v.toInt(); },
         [](const SyncJob &j) -> QVariant { return j.intervalMins; }},
        // Times are stored in UTC: a local time is kept as bare clock time and would move with
        // the machine's time zone, or by an hour across the autumn change.
        {"lastRun",
         {},
         [](SyncJob &j, const QVariant &v) { j.lastRun = v.toDateTime().toLocalTime(); },
         [](const SyncJob &j) -> QVariant { return j.lastRun.toUTC(); }},
        {"lastSummary",
         {},
         [](SyncJob &j, const QVariant &v) { j.lastSummary = v.toString(); },
         [](const SyncJob &j) -> QVariant { return j.lastSummary; }},
        {"lastOk", true, [](SyncJob &j, const QVariant &v) { j.lastOk = v.toBool(); },
         [](const SyncJob &j) -> QVariant { return j.lastOk; }},
        {"transfers", MirrorConfig().transfers,
         [](SyncJob &j, const QVariant &v) {
             bool number = false;
             const int n = v.toInt(&number);
             j.config.transfers =
                 number ? std::clamp(n, MirrorConfig::minTransfers, MirrorConfig::maxTransfers)
                        : MirrorConfig().transfers;
         },
         [](const SyncJob &j) -> QVariant { return j.config.transfers; }},
        {"maxDeletes", 0,
         [](SyncJob &j, const QVariant &v) { j.config.maxDeletes = qMax(0, v.toInt()); },
         [](const SyncJob &j) -> QVariant { return j.config.maxDeletes; }},
        {"allowMassDelete", false,
         [](SyncJob &j, const QVariant &v) { j.config.allowMassDelete = v.toBool(); },
         [](const SyncJob &j) -> QVariant { return j.config.allowMassDelete; }},
        {"implicitTls", false,
         [](SyncJob &j, const QVariant &v) { j.config.implicitTls = v.toBool(); },
         [](const SyncJob &j) -> QVariant {
             return securityChoice(securityOf(j.config)).implicitTls;
         }},
        {"rateLimitKBps", 0,
         [](SyncJob &j, const QVariant &v) {
             bool number = false;
             const qint64 n = v.toLongLong(&number);
             // Anything unreadable or negative reads as no limit, never as a stalled run.
             j.config.rateLimitKBps =
                 number && n > 0 ? qint32(std::min<qint64>(n, MirrorConfig::maxRateLimitKBps)) : 0;
         },
         [](const SyncJob &j) -> QVariant { return j.config.rateLimitKBps; }},
        {"encoding", QStringLiteral("auto"),
         [](SyncJob &j, const QVariant &v) {
             const QString encoding = v.toString().trimmed();
             j.config.encoding = encoding.isEmpty() ? MirrorConfig().encoding : encoding;
         },
         [](const SyncJob &j) -> QVariant { return j.config.encoding; }},
        // After the TLS flags, which an SFTP entry also stores for older versions' sake. A name
        // this version does not know holds the entry back (entryDamage).
        {"protocol", QStringLiteral("ftp"),
         [](SyncJob &j, const QVariant &v) {
             if (v.toString() == securityChoice(Security::Sftp).protocol)
                 setSecurity(j.config, Security::Sftp);
         },
         [](const SyncJob &j) -> QVariant {
             return QString(securityChoice(securityOf(j.config)).protocol);
         }},
        {"keyFile",
         {},
         [](SyncJob &j, const QVariant &v) { j.config.keyFile = v.toString(); },
         [](const SyncJob &j) -> QVariant { return j.config.keyFile; }},
    };
    return fields;
}

// The same scheme for the preferences. The geometry is not in this table because writeAll skips it
// when empty, while writeFields stores every entry.
const QList<StoredField<AppSettings>> &preferenceFields()
{
    static const QList<StoredField<AppSettings>> fields{
        {"savePasswords", true,
         [](AppSettings &a, const QVariant &v) { a.savePasswords = v.toBool(); },
         [](const AppSettings &a) -> QVariant { return a.savePasswords; }},
        {"runOnStart", false, [](AppSettings &a, const QVariant &v) { a.runOnStart = v.toBool(); },
         [](const AppSettings &a) -> QVariant { return a.runOnStart; }},
        {"minimiseToTray", true,
         [](AppSettings &a, const QVariant &v) { a.minimiseToTray = v.toBool(); },
         [](const AppSettings &a) -> QVariant { return a.minimiseToTray; }},
        {"verbose", false, [](AppSettings &a, const QVariant &v) { a.verbose = v.toBool(); },
         [](const AppSettings &a) -> QVariant { return a.verbose; }},
        {"checkForUpdates", true,
         [](AppSettings &a, const QVariant &v) { a.checkForUpdates = v.toBool(); },
         [](const AppSettings &a) -> QVariant { return a.checkForUpdates; }},
        {"updateEndpoint",
         {},
         [](AppSettings &a, const QVariant &v) { a.updateEndpoint = v.toString(); },
         [](const AppSettings &a) -> QVariant { return a.updateEndpoint; }},
        {"skippedVersion",
         {},
         [](AppSettings &a, const QVariant &v) { a.skippedVersion = v.toString(); },
         [](const AppSettings &a) -> QVariant { return a.skippedVersion; }},
        {"lastUpdateCheck",
         {},
         [](AppSettings &a, const QVariant &v) {
             // Kept in UTC for the same reason as a job's lastRun; a check that never happened
             // stays an invalid date.
             a.lastUpdateCheck = v.toDateTime().toLocalTime();
         },
         [](const AppSettings &a) -> QVariant { return a.lastUpdateCheck.toUTC(); }},
    };
    return fields;
}

// Assigns every field in the table, from the store or from its fallback, so a reload leaves no
// earlier value behind.
template <typename Record>
void readFields(const QSettings &store, const QList<StoredField<Record>> &fields, Record &record)
{
    for (const StoredField<Record> &field : fields)
        field.read(record, value(store, field.key, field.fallback));
}

// Values equal to their fallback are written too, so changing a fallback later does not alter
// settings already saved.
template <typename Record>
void writeFields(QSettings &store, const QList<StoredField<Record>> &fields, const Record &record)
{
    for (const StoredField<Record> &field : fields)
        store.setValue(QLatin1String(field.key), field.write(record));
}

SyncJob readJob(const QSettings &store, int position, bool withPasswords,
                PasswordProtector &protector)
{
    SyncJob job;
    readFields(store, jobFields(), job);
    job.lastWarning = value(store, "lastWarning").toString();
    if (withPasswords) {
        recoverSecret(value(store, "password").toString(), protector, &job.config.password,
                      &job.sealedPassword, job);
        recoverSecret(value(store, "keyPassphrase").toString(), protector,
                      &job.config.keyPassphrase, &job.sealedPassphrase, job);
    }
    readSchedule(store, job);
    if (job.name.isEmpty())
        job.name = QStringLiteral("Job %1").arg(position);
    return job;
}

const QString damagedKey = QStringLiteral("damaged");
const QStringList numberKeys{
    QStringLiteral("port"),      QStringLiteral("timeout"),      QStringLiteral("syncMode"),
    QStringLiteral("compareBy"), QStringLiteral("scheduleMode"), QStringLiteral("intervalMins"),
    QStringLiteral("transfers"), QStringLiteral("maxDeletes"),   QStringLiteral("rateLimitKBps")};
const QStringList flagKeys{QStringLiteral("enabled"),
                           QStringLiteral("useTls"),
                           QStringLiteral("implicitTls"),
                           QStringLiteral("recursive"),
                           QStringLiteral("deleteExtraneous"),
                           QStringLiteral("allowMassDelete"),
                           QStringLiteral("lastOk")};
// What the settings class writes for a flag, and what a hand may have written.
const QStringList flagTexts{QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("1"),
                            QStringLiteral("0")};
// Keys that releases before this one did not write. A file where no entry holds one was saved by
// such a release, and its entries lack nothing; where another entry holds it, it was lost.
const QStringList laterKeys{QStringLiteral("encoding"), QStringLiteral("protocol"),
                            QStringLiteral("keyFile"), QStringLiteral("keyPassphrase")};

// In a file that is damaged, an entry without one of these has lost part of itself, even one
// written by an older version: its missing keys cannot be told from keys that were lost. The
// store is in the group of the entries at positions.
QStringList keysEverySaveWrites(const QSettings &store, const QList<int> &positions)
{
    const auto anyEntryHolds = [&](const QString &key) {
        return std::any_of(positions.cbegin(), positions.cend(), [&](int position) {
            return store.contains(QString::number(position) + QLatin1Char('/') + key);
        });
    };
    QStringList candidates{QStringLiteral("password"), QStringLiteral("keyPassphrase"),
                           QStringLiteral("scheduleMode"), QStringLiteral("rules")};
    for (const StoredField<SyncJob> &field : jobFields())
        candidates << QLatin1String(field.key);
    QStringList keys;
    for (const QString &key : std::as_const(candidates)) {
        if (!laterKeys.contains(key) || anyEntryHolds(key))
            keys << key;
    }
    return keys;
}

// Bytes no save writes: a key with a control character, a text with a NUL, as a block of zero
// bytes from a failing disk leaves them.
bool holdsDamagedBytes(const QString &key, const QVariant &stored)
{
    for (const QChar c : key) {
        if (c.unicode() < 0x20)
            return true;
    }
    const QStringList texts =
        isList(stored) ? stored.toStringList() : QStringList{stored.toString()};
    for (const QString &text : texts) {
        if (text.contains(QChar(0)))
            return true;
    }
    return false;
}

// Why the entry the store is positioned on did not read cleanly, or an empty text. In a file
// that is damaged as a whole, an entry missing one of the required keys is taken as damaged too,
// and so is the one whose last line the file ends in the middle of.
QString entryDamage(const QSettings &store, const QStringList &required, bool cutShort)
{
    for (const QString &key : store.allKeys()) {
        if (holdsDamagedBytes(key, store.value(key)))
            return AppSettings::tr("It holds damaged bytes.");
    }
    for (const QString &key : numberKeys) {
        bool number = true;
        if (store.contains(key))
            store.value(key).toLongLong(&number);
        if (!number)
            return AppSettings::tr("Its %1 does not read as a number.").arg(key);
    }
    for (const QString &key : flagKeys) {
        const QString text = store.value(key, true).toString().toLower();
        if (!flagTexts.contains(text))
            return AppSettings::tr("Its %1 does not read as true or false.").arg(key);
    }
    // Read as FTP, a protocol of a newer version would send the password where it never meant to.
    const QString protocol = value(store, "protocol", QStringLiteral("ftp")).toString();
    if (std::none_of(securityChoices().cbegin(), securityChoices().cend(),
                     [&](const SecurityChoice &choice) { return choice.protocol == protocol; }))
        return AppSettings::tr("It names the protocol %1, which this version does not know.")
            .arg(protocol);
    const QVariant lastRun = value(store, "lastRun");
    if (lastRun.typeId() != QMetaType::QDateTime && !lastRun.toString().isEmpty())
        return AppSettings::tr("Its lastRun does not read as a date and time.");
    for (const QString &key : required) {
        if (!store.contains(key))
            return AppSettings::tr("It is incomplete: %1 is missing.").arg(key);
    }
    if (cutShort)
        return AppSettings::tr("It was cut short.");
    return QString();
}

QVariantMap storedEntry(const QSettings &store)
{
    QVariantMap entry;
    for (const QString &key : store.allKeys())
        entry.insert(key, store.value(key));
    return entry;
}

// The entry positions the store holds, and what is wrong with the file as a whole. Every entry
// present is read, so a count that is lost or wrong hides none.
QStringList readEntryPositions(QSettings &store, QList<int> *positions)
{
    QStringList damage;
    store.beginGroup(jobsArray);
    bool stray = false;
    for (const QString &group : store.childGroups()) {
        bool number = false;
        const int position = group.toInt(&number);
        if (number && position > 0)
            *positions << position;
        else
            stray = true;
    }
    std::sort(positions->begin(), positions->end());
    const QStringList keys = store.childKeys();
    bool counted = false;
    const int count = store.value(QStringLiteral("size")).toInt(&counted);
    store.endGroup();

    if (keys.size() > (keys.contains(QStringLiteral("size")) ? 1 : 0))
        stray = true;
    if (!keys.contains(QStringLiteral("size")) && positions->isEmpty()) {
        // No job was ever saved.
    } else if (!counted) {
        damage << AppSettings::tr("Its count of jobs is missing.");
    } else if (count != positions->size() || (count > 0 && positions->last() != count)) {
        damage << AppSettings::tr("It counts %1 but holds %2.")
                      .arg(pluralCount(count, AppSettings::tr("job"), AppSettings::tr("jobs")),
                           QString::number(positions->size()));
    }
    if (stray)
        damage << AppSettings::tr("It holds damaged bytes among the jobs.");
    return damage;
}

// The position of the entry whose line the file ends in the middle of: 0 for none, -1 when the
// file is cut short elsewhere. A save ends every line, so a file that does not end with a line
// feed was cut off.
int cutPosition(const QString &file)
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = source.readAll();
    if (bytes.isEmpty() || bytes.endsWith('\n'))
        return 0;
    const QByteArray lastLine = bytes.mid(bytes.lastIndexOf('\n') + 1);
    const qsizetype slash = lastLine.indexOf('\\');
    bool number = false;
    const int position = slash > 0 ? lastLine.left(slash).toInt(&number) : 0;
    return number && position > 0 ? position : -1;
}

QString quotedNames(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted << QStringLiteral("'%1'").arg(name);
    return quoted.join(QStringLiteral(", "));
}

// Reads every entry present into the job list; returns the names of those held back now.
QStringList readEntries(AppSettings &settings, QSettings &store, const QList<int> &positions,
                        bool fileDamaged, int cut, PasswordProtector &protector)
{
    QStringList held;
    settings.jobs.clear();
    store.beginGroup(jobsArray);
    const QStringList required =
        fileDamaged ? keysEverySaveWrites(store, positions) : QStringList();
    for (const int position : positions) {
        store.beginGroup(QString::number(position));
        SyncJob job = readJob(store, position, settings.savePasswords, protector);
        // An entry held back at an earlier load was told of then, and the file copied.
        const QString marked = value(store, "damaged").toString();
        job.damage = marked.isEmpty() ? entryDamage(store, required, position == cut) : marked;
        if (!job.damage.isEmpty())
            job.damagedEntry = storedEntry(store);
        if (marked.isEmpty() && !job.damage.isEmpty())
            held << job.name;
        // A job held back is told of as such.
        if (job.damage.isEmpty())
            job.readAsDefault = unknownChoices(store, job.name);
        store.endGroup();
        settings.jobs << job;
    }
    store.endGroup();
    return held;
}

void readAll(AppSettings &settings, QSettings &store, PasswordProtector &protector)
{
    readFields(store, preferenceFields(), settings);
    settings.windowGeometry = value(store, "geometry").toByteArray();
    settings.tableState = value(store, "tableState").toByteArray();
    settings.splitterState = value(store, "splitterState").toByteArray();

    QList<int> positions;
    QStringList damage = readEntryPositions(store, &positions);
    if (store.status() != QSettings::NoError)
        damage << AppSettings::tr("It is not in the INI format throughout.");
    const int cut = cutPosition(store.fileName());
    if (cut != 0)
        damage << AppSettings::tr("It ends part-way through a line, as a file cut short does.");

    const QStringList held =
        readEntries(settings, store, positions, !damage.isEmpty(), cut, protector);
    if (!held.isEmpty())
        damage << AppSettings::tr("%1 could not be read in full.").arg(quotedNames(held));
    settings.damage.clear();
    if (!damage.isEmpty())
        settings.damage =
            AppSettings::tr("The settings file %1 did not read cleanly. %2")
                .arg(QDir::toNativeSeparators(store.fileName()), damage.join(QLatin1Char(' ')));
}

// The stored text of one password; false when it could not be protected.
bool storedPassword(const QString &password, PasswordProtector &protector, QString *text)
{
    // An empty password counts as success with empty text, so a job that has none is not reported
    // as unprotected.
    text->clear();
    if (password.isEmpty())
        return true;
    // The sealed bytes are binary; Base64 turns them into text that an INI value can hold.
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
    QString password;
    QString passphrase;
    const bool protectedOk =
        !withPasswords || (storedPassword(job.config.password, protector, &password) &&
                           storedPassword(job.config.keyPassphrase, protector, &passphrase));
    // A password that did not open goes back as it was until a new one is stored in its place.
    if (withPasswords && password.isEmpty())
        password = job.sealedPassword;
    if (withPasswords && passphrase.isEmpty())
        passphrase = job.sealedPassphrase;
    QStringList rules;
    for (const ScheduleRule &rule : job.rules)
        rules << rule.toStorage();

    writeFields(store, jobFields(), job);
    // Only when there is one: an entry without it, as older versions wrote, is no less complete.
    if (!job.lastWarning.isEmpty())
        store.setValue(QStringLiteral("lastWarning"), job.lastWarning);
    store.setValue(QStringLiteral("password"), password);
    store.setValue(QStringLiteral("keyPassphrase"), passphrase);
    store.setValue(QStringLiteral("scheduleMode"), int(job.scheduleMode));
    store.setValue(QStringLiteral("rules"), rules);
    for (const QString &key : olderScheduleKeys)
        store.remove(key);
    return protectedOk;
}

// An entry that did not read cleanly goes back as it was stored, marked, so that it is held
// back again at the next load; only the erasing of passwords reaches it.
void writeStoredEntry(QSettings &store, const SyncJob &job, bool withPasswords)
{
    for (auto it = job.damagedEntry.cbegin(); it != job.damagedEntry.cend(); ++it)
        store.setValue(it.key(), it.value());
    store.setValue(damagedKey, job.damage);
    if (!withPasswords) {
        store.setValue(QStringLiteral("password"), QString());
        store.setValue(QStringLiteral("keyPassphrase"), QString());
    }
}

bool writeAll(const AppSettings &settings, QSettings &store, PasswordProtector &protector,
              QString *why)
{
    writeFields(store, preferenceFields(), settings);
    // Until the window first closes there is no geometry to keep.
    if (!settings.windowGeometry.isEmpty())
        store.setValue(QStringLiteral("geometry"), settings.windowGeometry);
    if (!settings.tableState.isEmpty())
        store.setValue(QStringLiteral("tableState"), settings.tableState);
    if (!settings.splitterState.isEmpty())
        store.setValue(QStringLiteral("splitterState"), settings.splitterState);

    // Removing the group first drops the entries of a list that has since grown shorter.
    store.remove(jobsArray);
    // Without a size up front the count is written after the entries, so it is the file's last
    // line also where the settings class keeps keys in the order they were set (Windows): a file
    // cut short at a line end always lacks it and reads as damaged.
    store.beginWriteArray(jobsArray);
    QStringList unprotected;
    for (int i = 0; i < settings.jobs.size(); ++i) {
        store.setArrayIndex(i);
        const SyncJob &job = settings.jobs.at(i);
        if (!job.damagedEntry.isEmpty())
            writeStoredEntry(store, job, settings.savePasswords);
        else if (!writeJob(store, job, settings.savePasswords, protector))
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

// The store is opened first because the protector is chosen by the path of its file.
void AppSettings::load()
{
    const auto store = openStore();
    const auto protector = PasswordProtector::forSettingsFile(store->fileName());
    readAll(*this, *store, *protector);
}

// Does the same with a protector the caller supplies and keeps.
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

QString AppSettings::fileName()
{
    return openStore()->fileName();
}

QString AppSettings::knownHostsFile()
{
    return QFileInfo(fileName()).dir().filePath(QStringLiteral("Quorvane-known_hosts"));
}

bool AppSettings::keepDamagedCopy(QString *copy, QString *why)
{
    const QString file = fileName();
    const QString stem =
        file + QStringLiteral(".damaged-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
    QString target = stem;
    for (int k = 2; QFile::exists(target); ++k)
        target = QStringLiteral("%1-%2").arg(stem).arg(k);
    if (!QFile::copy(file, target)) {
        *why = AppSettings::tr("No copy of the settings file %1 could be kept.")
                   .arg(QDir::toNativeSeparators(file));
        return false;
    }
    *copy = QDir::toNativeSeparators(target);
    return true;
}

QString AppSettings::unopenedPasswords() const
{
    QStringList names;
    QString problem;
    for (const SyncJob &job : jobs) {
        // A job held back as damaged is told of as such.
        if (job.damagedEntry.isEmpty() && !job.sealedPassword.isEmpty() &&
            job.config.password.isEmpty()) {
            names << job.name;
            if (problem.isEmpty())
                problem = job.passwordProblem;
        }
    }
    if (names.isEmpty())
        return QString();
    return AppSettings::tr("The stored password of %1 could not be opened. %2 Each is kept as "
                           "stored, and these jobs do not run until their password is entered "
                           "again.")
        .arg(quotedNames(names), problem);
}

QString AppSettings::uniqueName(const QString &base, int ignoreIndex) const
{
    return uniqueJobName(jobs, base, ignoreIndex);
}

QString uniqueJobName(const QList<SyncJob> &jobs, const QString &base, int ignoreIndex)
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

#include "model/AppSettings.h"
#include "model/JobChoices.h"
#ifdef Q_OS_WIN
#include "model/WindowsPasswordProtector.h"
#else
#include "model/SodiumPasswordProtector.h"
#endif

#include <QtTest>

#include <ctime>

#include <memory>

// Every test works on its own INI file inside a temporary folder, never the user's store.
class AppSettingsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void emptyStoreGivesDefaults();
    void loadEntry_data();
    void loadEntry();
    void transfersKey_data();
    void transfersKey();
    void tlsKeys_data();
    void tlsKeys();
    void sftpJob_data();
    void sftpJob();
    void valuesThisVersionDoesNotKnow_data();
    void valuesThisVersionDoesNotKnow();
    void rateLimitKey_data();
    void rateLimitKey();
    void roundTrip();
    void shorterListDropsEntries();
    void passwordsOffErasesThem();
    void damagedFileLosesNoJob_data();
    void damagedFileLosesNoJob();
    void protectorRoundTrip_data();
    void protectorRoundTrip();
#ifdef Q_OS_WIN
    void platformProtectorNeedsNoKey();
#else
    void timesSurviveAZoneChange();
    void foreignPasswordsAreKept_data();
    void foreignPasswordsAreKept();
    void keyThatDoesNotOpenKeepsPasswords_data();
    void keyThatDoesNotOpenKeepsPasswords();
    void platformProtectorKeepsKeyBesideStore();
    void unprotectablePasswordIsReported();
#endif
    void saveFailureIsReported_data();
    void saveFailureIsReported();
    void uniqueName_data();
    void uniqueName();

private:
    void useStoreIn(const QString &dir);
    QString iniPath() const;
    void writeIni(const QByteArray &text) const;
    QByteArray iniText() const;
    // Points the store at a copy of the current file, so that what is read next comes from the
    // bytes on disk rather than from what this process wrote a moment ago.
    void reopenCopy();
    QString keyPath(const char *name) const;
    // The protector a store of this platform seals with: the user's Windows data protection,
    // or a key file of the test's own tied to one machine.
    std::unique_ptr<PasswordProtector> userProtector() const;

    // Owns the folder that holds the stores and the test's key files; resetting it deletes them
    // all.
    std::unique_ptr<QTemporaryDir> root;
    // The folder last given to useStoreIn(). iniPath() builds on it, so both always mean the same
    // store.
    QString storeDir;
    // Counts up and is not reset between tests, so each copy gets a folder name that was not used
    // before.
    int copies = 0;
};

namespace {
#ifndef Q_OS_WIN
// Two machine identities: what is sealed under one must not open under the other, even with the
// same key file.
const QByteArray machineA = "3d1219c7c4c5404aaa1f6d2a48adfda4";
const QByteArray machineB = "9a0e5b7b20f44c6d8d5e4a1b2c3d4e5f";
#endif

SyncJob fullJob()
{
    SyncJob job;
    job.name = QStringLiteral("Nightly, recordings; \"main\"");
    job.enabled = false;
    MirrorConfig &c = job.config;
    c.host = QStringLiteral("ftp.example.test");
    c.port = 2121;
    c.user = QStringLiteral("rec");
    c.password = QStringLiteral("pä$$ wörd, with; symbols=\\ \"");
    c.useTls = true;
    c.implicitTls = true;
    c.timeout = 45500;
    c.remoteDir = QStringLiteral("/pub/rec");
    c.localDir = QStringLiteral("/srv/mirror/rec");
    c.syncMode = SyncMode::FullSync;
    c.compareBy = CompareBy::TimeOnly;
    c.deleteExtraneous = true;
    c.recursive = false;
    c.excludes = {QStringLiteral("*.tmp"), QStringLiteral(" a,b*")};
    c.transfers = 7;
    c.maxDeletes = 40;
    c.allowMassDelete = true;
    c.rateLimitKBps = 1536;
    // One that every system reads, Qt without ICU (Windows) included: a job whose encoding the
    // system does not know may not run.
    c.encoding = QStringLiteral("Windows-1252");
    c.keyFile = QStringLiteral("/home/rec/.ssh/id_ed25519");
    job.scheduleMode = ScheduleMode::SetTimes;
    job.intervalMins = 15;
    ScheduleRule weekdays;
    weekdays.days = 31;
    weekdays.hours = 262208;
    weekdays.minutes = {0, 30};
    ScheduleRule sunday;
    sunday.days = 64;
    sunday.hours = 1;
    sunday.minutes = {5};
    job.rules = {weekdays, sunday};
    job.lastRun = QDateTime(QDate(2026, 6, 1), QTime(3, 4, 5));
    job.lastSummary = QStringLiteral("3 files, 12.5 MB");
    job.lastOk = false;
    job.lastWarning = QStringLiteral("The run skipped 1 entry on the server.");
    return job;
}

SyncJob namedJob(const char *name, const char *localDir)
{
    SyncJob job = fullJob();
    job.name = QString::fromLatin1(name);
    job.config.localDir = QString::fromLatin1(localDir);
    return job;
}

// The bytes with length bytes (-1: all to the end) replaced from where the bar in marker stands;
// false when marker is not there. The bar names the spot by the text around it, not by an
// offset, since the order of a saved file's lines is the platform's.
bool damageAt(QByteArray *bytes, const QByteArray &marker, const QByteArray &replacement,
              qsizetype length)
{
    const qsizetype bar = marker.indexOf('|');
    const qsizetype at = bytes->indexOf(QByteArray(marker).remove(bar, 1));
    if (bar < 0 || at < 0)
        return false;
    const qsizetype from = at + bar;
    *bytes =
        bytes->left(from) + replacement + (length < 0 ? QByteArray() : bytes->mid(from + length));
    return true;
}

// Gives each rule as its stored text, days:hours:minutes with the minutes joined by "+", such as
// "31:262208:0+30". Comparing texts also makes a failed check print something readable.
QStringList storageOf(const QList<ScheduleRule> &rules)
{
    QStringList texts;
    for (const ScheduleRule &rule : rules)
        texts << rule.toStorage();
    return texts;
}

void compareJobs(const SyncJob &a, const SyncJob &b)
{
    QCOMPARE(a.name, b.name);
    QCOMPARE(a.enabled, b.enabled);
    QCOMPARE(a.config.host, b.config.host);
    QCOMPARE(a.config.port, b.config.port);
    QCOMPARE(a.config.user, b.config.user);
    QCOMPARE(a.config.password, b.config.password);
    QCOMPARE(a.config.useTls, b.config.useTls);
    QCOMPARE(a.config.implicitTls, b.config.implicitTls);
    // The store keeps whole seconds.
    QCOMPARE(a.config.timeout / 1000, b.config.timeout / 1000);
    QCOMPARE(a.config.remoteDir, b.config.remoteDir);
    QCOMPARE(a.config.localDir, b.config.localDir);
    QCOMPARE(a.config.syncMode, b.config.syncMode);
    QCOMPARE(a.config.compareBy, b.config.compareBy);
    QCOMPARE(a.config.deleteExtraneous, b.config.deleteExtraneous);
    QCOMPARE(a.config.recursive, b.config.recursive);
    QCOMPARE(a.config.excludes, b.config.excludes);
    QCOMPARE(a.config.transfers, b.config.transfers);
    QCOMPARE(a.config.maxDeletes, b.config.maxDeletes);
    QCOMPARE(a.config.allowMassDelete, b.config.allowMassDelete);
    QCOMPARE(a.config.rateLimitKBps, b.config.rateLimitKBps);
    QCOMPARE(a.config.encoding, b.config.encoding);
    QCOMPARE(a.config.sftp, b.config.sftp);
    QCOMPARE(a.config.keyFile, b.config.keyFile);
    QCOMPARE(a.config.keyPassphrase, b.config.keyPassphrase);
    QCOMPARE(a.scheduleMode, b.scheduleMode);
    QCOMPARE(a.intervalMins, b.intervalMins);
    QCOMPARE(storageOf(a.rules), storageOf(b.rules));
    QCOMPARE(a.lastRun, b.lastRun);
    QCOMPARE(a.lastSummary, b.lastSummary);
    QCOMPARE(a.lastOk, b.lastOk);
    QCOMPARE(a.lastWarning, b.lastWarning);
}
} // namespace

void AppSettingsTest::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    // Only the path is set here. The folder does not exist until something writes to it, so a test
    // can also start with no store at all.
    useStoreIn(root->filePath(QStringLiteral("config")));
}

void AppSettingsTest::cleanup()
{
    root.reset();
}

// QSettings::setPath() does not affect QSettings objects that already exist, so the store has to
// be chosen before the settings under test open it.
void AppSettingsTest::useStoreIn(const QString &dir)
{
    storeDir = dir;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
}

QString AppSettingsTest::iniPath() const
{
    // QSettings keeps a user-scope INI store at organisation/application.ini under the path set
    // for it, and this must name the same file.
    return storeDir + QStringLiteral("/Velantic/Quorvane.ini");
}

// Replaces the whole file. The folder is made first, because opening a file for writing does not
// create the folders above it. The file is closed, and so flushed, when the function returns.
void AppSettingsTest::writeIni(const QByteArray &text) const
{
    QVERIFY(QDir().mkpath(QFileInfo(iniPath()).absolutePath()));
    QFile file(iniPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

QByteArray AppSettingsTest::iniText() const
{
    QFile file(iniPath());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // In the line ends of Linux, which the tests' markers are written in; Windows writes CR LF,
    // and reads both.
    return file.readAll().replace("\r\n", "\n");
}

// Copies the INI file alone. A key file lying beside the store stays behind, which the test of a
// store copied without its key relies on.
void AppSettingsTest::reopenCopy()
{
    // Read before the store moves, since iniPath() follows storeDir.
    const QByteArray text = iniText();
    QVERIFY(!text.isEmpty());
    useStoreIn(root->filePath(QStringLiteral("copy%1").arg(++copies)));
    writeIni(text);
}

// Builds a path in the test's folder and creates nothing, so it can also name a key file that is
// meant to be missing.
QString AppSettingsTest::keyPath(const char *name) const
{
    return root->filePath(QString::fromLatin1(name));
}

// Each call makes a new object, but off Windows with the same key file and machine, so what one of
// them seals the next can open.
std::unique_ptr<PasswordProtector> AppSettingsTest::userProtector() const
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsPasswordProtector>();
#else
    return std::make_unique<SodiumPasswordProtector>(keyPath("user.key"), machineA);
#endif
}

void AppSettingsTest::emptyStoreGivesDefaults()
{
    AppSettings settings;
    // These values differ from the defaults, so the checks below show that load() resets them and
    // does not merely leave them alone.
    settings.jobs << SyncJob();
    settings.savePasswords = false;
    settings.minimiseToTray = false;
    settings.lastUpdateCheck = QDateTime::currentDateTime();
    settings.load();
    QVERIFY(settings.jobs.isEmpty());
    QVERIFY(settings.savePasswords);
    QVERIFY(!settings.runOnStart);
    QVERIFY(settings.minimiseToTray);
    QVERIFY(!settings.verbose);
    QVERIFY(settings.checkForUpdates);
    QVERIFY(settings.updateEndpoint.isEmpty());
    QVERIFY(settings.skippedVersion.isEmpty());
    QVERIFY(!settings.lastUpdateCheck.isValid());
    // Reading must not create the file.
    QVERIFY(!QFile::exists(iniPath()));
}

// Each row is the "jobs" section of a hand-made store; the last entry is checked after a
// load, then saved and read back from disk, which must keep the same job in the current
// layout with no older key left.
void AppSettingsTest::loadEntry_data()
{
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QStringList>("excludes");
    QTest::addColumn<int>("scheduleMode");
    QTest::addColumn<QStringList>("rules");

    const QStringList none;
    const QStringList defaultRule{QStringLiteral("127:16777215:0")};
    QTest::addRow("all keys missing")
        << QByteArray("size=1\n1\\host=h\n") << "Job 1" << 21 << 30000 << none << 0 << defaultRule;
    QTest::addRow("no name at position 2") << QByteArray("size=2\n1\\name=a\n2\\host=h\n")
                                           << "Job 2" << 21 << 30000 << none << 0 << defaultRule;
    QTest::addRow("blank name kept") << QByteArray("size=1\n1\\name=\"   \"\n") << "   " << 21
                                     << 30000 << none << 0 << defaultRule;
    QTest::addRow("timeout in seconds") << QByteArray("size=1\n1\\name=a\n1\\timeout=45\n") << "a"
                                        << 21 << 45000 << none << 0 << defaultRule;
    QTest::addRow("huge timeout saturates")
        << QByteArray("size=1\n1\\name=a\n1\\timeout=99999999999\n") << "a" << 21
        << std::numeric_limits<int>::max() << none << 0 << defaultRule;
    QTest::addRow("port keeps its low 16 bits") << QByteArray("size=1\n1\\name=a\n1\\port=70000\n")
                                                << "a" << 4464 << 30000 << none << 0 << defaultRule;
    QTest::addRow("excludes split, blanks kept")
        << QByteArray("size=1\n1\\name=a\n1\\excludes=\"*.tmp;;cache*; .htaccess\"\n") << "a" << 21
        << 30000
        << QStringList{QStringLiteral("*.tmp"), QStringLiteral("cache*"),
                       QStringLiteral(" .htaccess")}
        << 0 << defaultRule;
    QTest::addRow("oldest layout, daily")
        << QByteArray("size=1\n1\\name=a\n1\\daily=true\n1\\dailyTime=22:15\n") << "a" << 21
        << 30000 << none << 1 << QStringList{QStringLiteral("127:4194304:15")};
    QTest::addRow("oldest layout, daily without a time")
        << QByteArray("size=1\n1\\name=a\n1\\daily=true\n") << "a" << 21 << 30000 << none << 1
        << QStringList{QStringLiteral("127:8:0")};
    QTest::addRow("oldest layout, unreadable time")
        << QByteArray("size=1\n1\\name=a\n1\\daily=true\n1\\dailyTime=25:99\n") << "a" << 21
        << 30000 << none << 1 << QStringList{QStringLiteral("127:8:0")};
    QTest::addRow("oldest layout, not daily")
        << QByteArray("size=1\n1\\name=a\n1\\intervalMins=5\n") << "a" << 21 << 30000 << none << 0
        << defaultRule;
    QTest::addRow("middle layout, minute list")
        << QByteArray("size=1\n1\\name=a\n1\\scheduleMode=1\n1\\days=31\n1\\hours=4194368\n"
                      "1\\minutes=30, 0, 30, 75\n")
        << "a" << 21 << 30000 << none << 1 << QStringList{QStringLiteral("31:4194368:0+30")};
    QTest::addRow("middle layout, one minute, masks cut")
        << QByteArray("size=1\n1\\name=a\n1\\scheduleMode=1\n1\\days=255\n1\\hours=4294967295\n"
                      "1\\minutes=\"7,,x,\"\n")
        << "a" << 21 << 30000 << none << 1 << QStringList{QStringLiteral("127:16777215:7")};
    QTest::addRow("middle layout, no minute usable")
        << QByteArray("size=1\n1\\name=a\n1\\scheduleMode=1\n1\\days=1\n1\\minutes=99\n") << "a"
        << 21 << 30000 << none << 1 << QStringList{QStringLiteral("1:16777215:0")};
    QTest::addRow("rules as one text")
        << QByteArray("size=1\n1\\name=a\n1\\scheduleMode=1\n1\\rules=\"31:64:0;;96:512:30\"\n")
        << "a" << 21 << 30000 << none << 1
        << QStringList{QStringLiteral("31:64:0"), QStringLiteral("96:512:30")};
    QTest::addRow("rules as a list")
        << QByteArray("size=1\n1\\name=a\n1\\scheduleMode=1\n1\\rules=31:64:0, 96:512:30\n") << "a"
        << 21 << 30000 << none << 1
        << QStringList{QStringLiteral("31:64:0"), QStringLiteral("96:512:30")};
    QTest::addRow("rules empty") << QByteArray("size=1\n1\\name=a\n1\\scheduleMode=1\n1\\rules=\n")
                                 << "a" << 21 << 30000 << none << 1 << defaultRule;
    QTest::addRow("rules damaged")
        << QByteArray("size=1\n1\\name=a\n1\\scheduleMode=1\n1\\rules=\"abc:12:0; 31:8\"\n") << "a"
        << 21 << 30000 << none << 1
        << QStringList{QStringLiteral("0:12:0"), QStringLiteral("127:16777215:0")};
    QTest::addRow("rules win over older keys")
        << QByteArray("size=1\n1\\name=a\n1\\scheduleMode=0\n1\\rules=1:1:1\n1\\days=31\n"
                      "1\\daily=true\n")
        << "a" << 21 << 30000 << none << 0 << QStringList{QStringLiteral("1:1:1")};
}

void AppSettingsTest::loadEntry()
{
    QFETCH(QByteArray, entries);
    QFETCH(QString, name);
    QFETCH(int, port);
    QFETCH(int, timeout);
    QFETCH(QStringList, excludes);
    QFETCH(int, scheduleMode);
    QFETCH(QStringList, rules);

    // The geometry value lies outside the job list; it is here to show that a save leaves it in
    // place.
    writeIni("[General]\ngeometry=@ByteArray(kept)\n\n[jobs]\n" + entries);
    AppSettings settings;
    settings.load();
    QVERIFY(!settings.jobs.isEmpty());
    // The last entry, because one row is about the name given at position 2.
    const SyncJob loaded = settings.jobs.last();
    QCOMPARE(loaded.name, name);
    QCOMPARE(int(loaded.config.port), port);
    QCOMPARE(loaded.config.timeout, timeout);
    QCOMPARE(loaded.config.excludes, excludes);
    QCOMPARE(int(loaded.scheduleMode), scheduleMode);
    QCOMPARE(storageOf(loaded.rules), rules);
    // The run state of a job starts clear after a load.
    QVERIFY(!loaded.nextRun.isValid() && !loaded.queued && !loaded.running);

    QString why;
    QVERIFY2(settings.save(&why), qPrintable(why));
    const QByteArray saved = iniText();
    // The saved job has its schedule under the rules key, so the keys of both older layouts must
    // be gone.
    for (const char *old : {"\\days=", "\\hours=", "\\minutes=", "\\daily=", "\\dailyTime="})
        QVERIFY2(!saved.contains(old), old);
    QVERIFY(saved.contains("geometry=@ByteArray(kept)"));
    QVERIFY(saved.contains(QByteArray("\\scheduleMode=") + QByteArray::number(scheduleMode)));

    reopenCopy();
    AppSettings again;
    again.load();
    QCOMPARE(again.jobs.size(), settings.jobs.size());
    // The saturated time-out comes back as 2147483000 and not 2147483647; compareJobs() divides
    // both by 1000 and gets 2147483 twice.
    compareJobs(again.jobs.last(), loaded);
}

void AppSettingsTest::transfersKey_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("transfers");
    QTest::addRow("missing") << QByteArray() << 4;
    QTest::addRow("one") << QByteArray("1\\transfers=1\n") << 1;
    QTest::addRow("ten") << QByteArray("1\\transfers=10\n") << 10;
    // 0 is a readable number below the range of 1 to 10, so it moves to the nearest end, as 50
    // does at the top.
    QTest::addRow("below the range") << QByteArray("1\\transfers=0\n") << 1;
    QTest::addRow("above the range") << QByteArray("1\\transfers=50\n") << 10;
    // Unreadable text falls back to the default of 4, the same as a missing key.
    QTest::addRow("not a number") << QByteArray("1\\transfers=x\n") << 4;
}

void AppSettingsTest::transfersKey()
{
    QFETCH(QByteArray, entry);
    QFETCH(int, transfers);
    writeIni("[jobs]\nsize=1\n1\\name=a\n" + entry);
    AppSettings settings;
    settings.load();
    QCOMPARE(settings.jobs.size(), 1);
    QCOMPARE(settings.jobs.first().config.transfers, transfers);
    // Without their keys the deletion guards stay as older versions behaved: off.
    QCOMPARE(settings.jobs.first().config.maxDeletes, 0);
    QVERIFY(!settings.jobs.first().config.allowMassDelete);
}

void AppSettingsTest::tlsKeys_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("useTls");
    QTest::addColumn<bool>("implicitTls");
    QTest::addRow("neither, as a plain FTP job was stored") << QByteArray() << false << false;
    QTest::addRow("explicit, as it was always stored")
        << QByteArray("1\\useTls=true\n") << true << false;
    QTest::addRow("implicit, as it is stored")
        << QByteArray("1\\useTls=true\n1\\implicitTls=true\n") << true << true;
    // A file edited by hand may name implicit TLS alone: still TLS, from the first byte.
    QTest::addRow("implicit alone, edited by hand")
        << QByteArray("1\\implicitTls=true\n") << false << true;
}

void AppSettingsTest::tlsKeys()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, useTls);
    QFETCH(bool, implicitTls);
    // Each row stores port 990, so the last check shows that no mix of the two TLS keys changes
    // it.
    writeIni("[jobs]\nsize=1\n1\\name=a\n1\\port=990\n" + entry);
    AppSettings settings;
    settings.load();
    QCOMPARE(settings.jobs.size(), 1);
    const MirrorConfig &config = settings.jobs.first().config;
    QCOMPARE(config.useTls, useTls);
    QCOMPARE(config.implicitTls, implicitTls);
    QCOMPARE(config.usesTls(), useTls || implicitTls);
    QCOMPARE(config.port, quint16(990)); // the port is the stored one, whatever the security
}

// An SFTP job stores its protocol by name and both TLS flags too. A version that knows no
// protocol key reads those flags alone, as implicit FTPS, and never sends the password to the
// SSH server unencrypted; a protocol this version does not know holds the job back.
void AppSettingsTest::sftpJob_data()
{
    QTest::addColumn<QByteArray>("protocolLine"); // replaces what the save wrote
    QTest::addColumn<bool>("runnable");
    QTest::addColumn<Security>("security");
    QTest::addRow("as saved") << QByteArray("1\\protocol=sftp\n") << true << Security::Sftp;
    QTest::addRow("as a version without the key reads it")
        << QByteArray() << true << Security::ImplicitFtps;
    QTest::addRow("a protocol of a newer version")
        << QByteArray("1\\protocol=webdav\n") << false << Security::PlainFtp;
}

void AppSettingsTest::sftpJob()
{
    QFETCH(QByteArray, protocolLine);
    QFETCH(bool, runnable);
    QFETCH(Security, security);
    const std::unique_ptr<PasswordProtector> protector = userProtector();
    AppSettings settings;
    settings.jobs << namedJob("S", "/srv/s");
    setSecurity(settings.jobs[0].config, Security::Sftp);
    settings.jobs[0].config.port = MirrorConfig::sftpPort;
    settings.jobs[0].config.keyPassphrase = QStringLiteral("passphräse; of=\\ the key");
    QString why;
    QVERIFY2(settings.save(*protector, &why), qPrintable(why));
    QByteArray text = iniText();
    for (const char *line : {"1\\protocol=sftp\n", "1\\useTls=true\n", "1\\implicitTls=true\n",
                             "1\\keyFile=/home/rec/.ssh/id_ed25519\n", "1\\port=22\n"})
        QVERIFY2(text.contains(line), text.constData());
    QVERIFY2(!text.contains("passphr") && !text.contains("the key"), text.constData());
    text.replace("1\\protocol=sftp\n", protocolLine);
    writeIni(text);

    AppSettings loaded;
    loaded.load(*protector);
    QCOMPARE(loaded.jobs.size(), 1);
    const SyncJob &job = loaded.jobs.first();
    QCOMPARE(job.isRunnable(&why), runnable);
    if (!runnable) {
        QVERIFY2(why.contains(QStringLiteral("webdav")), qPrintable(why));
        return;
    }
    QCOMPARE(securityOf(job.config), security);
    QCOMPARE(job.config.keyFile, settings.jobs[0].config.keyFile);
    QCOMPARE(job.config.keyPassphrase, settings.jobs[0].config.keyPassphrase);
    if (security == Security::Sftp)
        compareJobs(job, settings.jobs.first());
    else
        QVERIFY(job.config.usesTls());
}

// A file written by a newer version may hold a transfer mode or a comparison this one has no
// name for. Read as it is, it would reach a run that handles no such value and, for one, stops
// downloading changed files without a word; it is read as the default, and said so.
void AppSettingsTest::valuesThisVersionDoesNotKnow_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<SyncMode>("mode");
    QTest::addColumn<CompareBy>("compare");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<QByteArray>("saved");
    const auto unknown = [](const char *setting, const char *byDefault) {
        return QStringLiteral("'a' holds %1, a value this version does not know; the job runs "
                              "with the default, %2, and saving writes that.")
            .arg(QLatin1String(setting), QLatin1String(byDefault));
    };
    QTest::addRow("a newer version's mode")
        << QByteArray("1\\syncMode=7\n") << SyncMode::NewAndChanged << CompareBy::SizeAndTime
        << QStringList{unknown("syncMode=7", "New and changed files")}
        << QByteArray("1\\syncMode=0\n");
    QTest::addRow("a negative mode")
        << QByteArray("1\\syncMode=-1\n1\\compareBy=2\n") << SyncMode::NewAndChanged
        << CompareBy::TimeOnly << QStringList{unknown("syncMode=-1", "New and changed files")}
        << QByteArray("1\\compareBy=2\n");
    QTest::addRow("a newer comparison beside a known mode")
        << QByteArray("1\\syncMode=1\n1\\compareBy=3\n") << SyncMode::NewOnly
        << CompareBy::SizeAndTime << QStringList{unknown("compareBy=3", "Size and timestamp")}
        << QByteArray("1\\compareBy=0\n");
    QTest::addRow("both") << QByteArray("1\\syncMode=3\n1\\compareBy=9\n")
                          << SyncMode::NewAndChanged << CompareBy::SizeAndTime
                          << QStringList{unknown("syncMode=3", "New and changed files"),
                                         unknown("compareBy=9", "Size and timestamp")}
                          << QByteArray("1\\syncMode=0\n");
    QTest::addRow("every value this version knows")
        << QByteArray("1\\syncMode=2\n1\\compareBy=1\n") << SyncMode::FullSync
        << CompareBy::SizeOnly << QStringList() << QByteArray("1\\syncMode=2\n");
    QTest::addRow("none stored") << QByteArray() << SyncMode::NewAndChanged
                                 << CompareBy::SizeAndTime << QStringList()
                                 << QByteArray("1\\compareBy=0\n");
}

void AppSettingsTest::valuesThisVersionDoesNotKnow()
{
    QFETCH(QByteArray, entry);
    QFETCH(SyncMode, mode);
    QFETCH(CompareBy, compare);
    QFETCH(QStringList, told);
    QFETCH(QByteArray, saved);
    writeIni("[jobs]\nsize=1\n1\\name=a\n1\\host=h\n1\\localDir=/l\n" + entry);
    AppSettings settings;
    settings.load();
    QCOMPARE(settings.jobs.size(), 1);
    const SyncJob &job = settings.jobs.first();
    QCOMPARE(job.config.syncMode, mode);
    QCOMPARE(job.config.compareBy, compare);
    QCOMPARE(job.readAsDefault, told);
    QVERIFY2(job.isRunnable(), "the job runs, with the default");
    QVERIFY(settings.damage.isEmpty());
    QVERIFY(settings.save());
    QVERIFY2(iniText().contains(saved), iniText().constData());
}

void AppSettingsTest::rateLimitKey_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("kilobytesPerSecond");
    // A limit that cannot be read must never stall a run: it reads as none.
    QTest::addRow("missing") << QByteArray() << 0;
    QTest::addRow("not a number") << QByteArray("1\\rateLimitKBps=fast\n") << 0;
    // 0 means no limit, and a negative number is taken as that and not as a very small rate.
    QTest::addRow("negative") << QByteArray("1\\rateLimitKBps=-50\n") << 0;
    QTest::addRow("none") << QByteArray("1\\rateLimitKBps=0\n") << 0;
    QTest::addRow("50 KB/s") << QByteArray("1\\rateLimitKBps=50\n") << 50;
    // Larger than an int can hold, so it must end at the maximum and not wrap to some other rate.
    QTest::addRow("above the range")
        << QByteArray("1\\rateLimitKBps=99999999999\n") << MirrorConfig::maxRateLimitKBps;
}

void AppSettingsTest::rateLimitKey()
{
    QFETCH(QByteArray, entry);
    QFETCH(int, kilobytesPerSecond);
    writeIni("[jobs]\nsize=1\n1\\name=a\n" + entry);
    AppSettings settings;
    settings.load();
    QCOMPARE(settings.jobs.size(), 1);
    QCOMPARE(settings.jobs.first().config.rateLimitKBps, kilobytesPerSecond);
}

void AppSettingsTest::roundTrip()
{
    const std::unique_ptr<PasswordProtector> protector = userProtector();
    AppSettings settings;
    settings.savePasswords = true;
    settings.runOnStart = true;
    settings.minimiseToTray = false;
    settings.verbose = true;
    settings.checkForUpdates = false;
    settings.updateEndpoint = QStringLiteral("https://127.0.0.1:8443/api/latest.json");
    settings.skippedVersion = QStringLiteral("1.2.0");
    settings.lastUpdateCheck = QDateTime(QDate(2026, 12, 1), QTime(8, 0));
    settings.jobs << fullJob() << SyncJob();
    settings.jobs[1].name = QStringLiteral("Second");
    settings.jobs[1].rules.clear();
    settings.jobs[1].nextRun = QDateTime::currentDateTime();
    settings.jobs[1].queued = true;

    QString why;
    QVERIFY2(settings.save(*protector, &why), qPrintable(why));
    const QByteArray first = iniText();
    QVERIFY(!first.contains("w\xc3\xb6rd"));
    QVERIFY(!first.contains("symbols"));
    QVERIFY2(first.contains("1\\rules=31:262208:0+30, 64:1:5"), first.constData());
    QVERIFY2(first.contains("1\\useTls=true") && first.contains("1\\implicitTls=true") &&
                 first.contains("2\\implicitTls=false"),
             first.constData());
    QVERIFY(!first.contains("nextRun") && !first.contains("queued") && !first.contains("running"));
    // A warning is written only where there is one, so an entry of an older version, which has
    // none, is no less complete.
    QVERIFY2(first.contains("1\\lastWarning=") && !first.contains("2\\lastWarning"),
             first.constData());

    // The stored text is sealed afresh on every save; off Windows it is a version byte, a nonce
    // and the sealed bytes.
    const auto storedPassword = [this](const char *key) {
        return QSettings(iniPath(), QSettings::IniFormat).value(QLatin1String(key)).toString();
    };
    const QString firstText = storedPassword("jobs/1/password");
#ifndef Q_OS_WIN
    const QByteArray sealed = QByteArray::fromBase64(firstText.toLatin1());
    QCOMPARE(sealed.at(0), '\x01');
    QCOMPARE(sealed.size(), 1 + 24 + 16 + fullJob().config.password.toUtf8().size());
#endif
    QVERIFY(storedPassword("jobs/2/password").isEmpty());
    QVERIFY(settings.save(*protector));
    QVERIFY(storedPassword("jobs/1/password") != firstText);

    reopenCopy();
    AppSettings loaded;
    loaded.load(*protector);
    QCOMPARE(loaded.savePasswords, true);
    QCOMPARE(loaded.runOnStart, true);
    QCOMPARE(loaded.minimiseToTray, false);
    QCOMPARE(loaded.verbose, true);
    QCOMPARE(loaded.checkForUpdates, false);
    QCOMPARE(loaded.updateEndpoint, settings.updateEndpoint);
    QCOMPARE(loaded.skippedVersion, settings.skippedVersion);
    QCOMPARE(loaded.lastUpdateCheck, settings.lastUpdateCheck);
    QCOMPARE(loaded.jobs.size(), 2);
    compareJobs(loaded.jobs[0], fullJob());
    // A job saved without rules comes back with the default one.
    QCOMPARE(storageOf(loaded.jobs[1].rules), QStringList{QStringLiteral("127:16777215:0")});
    QVERIFY(!loaded.jobs[1].nextRun.isValid() && !loaded.jobs[1].queued);
    // Sub-second parts of the time-out are not stored.
    QCOMPARE(loaded.jobs[0].config.timeout, 45000);
}

void AppSettingsTest::shorterListDropsEntries()
{
    const std::unique_ptr<PasswordProtector> protector = userProtector();
    AppSettings settings;
    for (const char *name : {"one", "two", "three"}) {
        SyncJob job;
        job.name = QString::fromLatin1(name);
        settings.jobs << job;
    }
    QVERIFY(settings.save(*protector));
    // Only "two" is left, and it moves from position 2 to position 1.
    settings.jobs.removeFirst();
    settings.jobs.removeLast();
    QVERIFY(settings.save(*protector));
    // The file held three entries before, so what was stored at positions 2 and 3 has to be
    // removed and not just left beyond the new size.
    QVERIFY(!iniText().contains("3\\name") && !iniText().contains("2\\name"));

    reopenCopy();
    AppSettings loaded;
    loaded.load(*protector);
    QCOMPARE(loaded.jobs.size(), 1);
    QCOMPARE(loaded.jobs[0].name, QStringLiteral("two"));
}

#ifndef Q_OS_WIN
// The zone is switched through TZ, which the Windows C runtime reads only in its POSIX form.
// A laptop taken to another zone, or a run in the repeated autumn hour, keeps the moment of the
// last run, so interval jobs do not stall for hours.
void AppSettingsTest::timesSurviveAZoneChange()
{
    // Remembered so that the zone can be put back at the end for the tests that follow.
    const QByteArray zone = qgetenv("TZ");
    const auto setZone = [](const char *name) {
        qputenv("TZ", name);
        tzset();
    };
    setZone("Europe/Berlin");
    // 02:30 CEST, the first of the two 02:30s of that night.
    const QDateTime lastRun(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC);
    const QDateTime checked(QDate(2026, 7, 1), QTime(9, 0), Qt::UTC);
    AppSettings settings;
    SyncJob job;
    job.name = QStringLiteral("Interval");
    // Berlin's clocks show 02:30 again an hour later, at 01:30 UTC. A bare wall-clock text could
    // not tell the two apart, which is why the comparisons below are made in UTC.
    job.lastRun = lastRun.toLocalTime();
    settings.jobs << job;
    settings.lastUpdateCheck = checked.toLocalTime();
    QVERIFY(settings.save());

    // Berlin checks the repeated hour in the zone of the save, New York a zone that changed
    // between save and load.
    for (const char *name : {"Europe/Berlin", "America/New_York"}) {
        setZone(name);
        AppSettings loaded;
        loaded.load();
        QCOMPARE(loaded.jobs.value(0).lastRun.toUTC(), lastRun);
        QCOMPARE(loaded.lastUpdateCheck.toUTC(), checked);
        // The moment is kept, but the value is handed out as local time and not in UTC.
        QCOMPARE(loaded.jobs.value(0).lastRun.timeSpec(), Qt::LocalTime);
    }
    // A null array means TZ was not set at all. It must then be removed, since an empty TZ is not
    // the same as none.
    zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
    tzset();
}

#endif

void AppSettingsTest::passwordsOffErasesThem()
{
    const std::unique_ptr<PasswordProtector> protector = userProtector();
    AppSettings settings;
    settings.jobs << fullJob() << fullJob();
    QVERIFY(settings.save(*protector));

    settings.savePasswords = false;
    QVERIFY(settings.save(*protector));
    QSettings raw(iniPath(), QSettings::IniFormat);
    for (const char *key : {"jobs/1/password", "jobs/2/password"}) {
        QVERIFY(raw.contains(QLatin1String(key)));
        QVERIFY(raw.value(QLatin1String(key)).toString().isEmpty());
    }

    AppSettings off;
    off.load(*protector);
    QVERIFY(!off.savePasswords);
    QVERIFY(off.jobs[0].config.password.isEmpty() && off.jobs[1].config.password.isEmpty());

    // Switching the preference back on does not bring the erased passwords back.
    off.savePasswords = true;
    QVERIFY(off.save(*protector));
    reopenCopy();
    AppSettings on;
    on.load(*protector);
    QVERIFY(on.savePasswords);
    QVERIFY(on.jobs[0].config.password.isEmpty());
    QCOMPARE(on.jobs[0].config.host, fullJob().config.host);
}

// Each row damages a file holding two jobs, A and then B, as a disk or an interrupted write
// does. Whatever the damage, no job is lost: every entry present loads, one that did not read
// cleanly does not run, the file is copied before anything writes over it, and a save writes a
// held entry back as it was, still held.
void AppSettingsTest::damagedFileLosesNoJob_data()
{
    QTest::addColumn<QByteArray>("marker"); // the damage starts at its bar
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<int>("length"); // bytes replaced; -1: all to the end of the file
    QTest::addColumn<QStringList>("held");
    // written by a release that stored none of the later keys: the server encoding, the
    // protocol, the key file and its passphrase
    QTest::addColumn<bool>("older");

    const QStringList none;
    const QStringList a{QStringLiteral("A")};
    const QStringList b{QStringLiteral("B")};
    QTest::addRow("cut short in a value")
        << QByteArray("2\\remoteDir=/pub/r|") << QByteArray() << -1 << b << false;
    QTest::addRow("cut short at a line end")
        << QByteArray("2\\timeout=45\n|") << QByteArray() << -1 << b << false;
    QTest::addRow("NUL block in a job")
        << QByteArray("1\\host=ftp.|") << QByteArray(24, '\0') << 24 << a << false;
    QTest::addRow("lost count line")
        << QByteArray("|size=2\n") << QByteArray() << 7 << none << false;
    QTest::addRow("count too small")
        << QByteArray("|size=2\n") << QByteArray("size=1\n") << 7 << none << false;
    QTest::addRow("number that does not read")
        << QByteArray("1\\port=|") << QByteArray("x") << 4 << a << false;
    QTest::addRow("flag that does not read")
        << QByteArray("2\\recursive=|") << QByteArray("yes") << 5 << b << false;
    QTest::addRow("section header broken")
        << QByteArray("[jobs|") << QByteArray() << 1 << none << false;
    // A key that older releases did not write is no sign of loss in their files; in a file whose
    // other entries hold it, it is.
    QTest::addRow("lost count line, older release")
        << QByteArray("|size=2\n") << QByteArray() << 7 << none << true;
    QTest::addRow("NUL block in a job, older release")
        << QByteArray("1\\host=ftp.|") << QByteArray(24, '\0') << 24 << a << true;
    QTest::addRow("server encoding lost in a broken line")
        << QByteArray("|2\\encoding=Windows-1252\n") << QByteArray("2\\en\n") << 24 << b << false;
    QTest::addRow("protocol lost in a broken line")
        << QByteArray("|2\\protocol=ftp\n") << QByteArray("2\\pr\n") << 15 << b << false;
}

void AppSettingsTest::damagedFileLosesNoJob()
{
    QFETCH(QByteArray, marker);
    QFETCH(QByteArray, replacement);
    QFETCH(int, length);
    QFETCH(QStringList, held);
    QFETCH(bool, older);

    const std::unique_ptr<PasswordProtector> protector = userProtector();
    AppSettings original;
    original.jobs << namedJob("A", "/srv/a") << namedJob("B", "/srv/b");
    QVERIFY(original.save(*protector));
    QByteArray damaged = iniText();
    if (older) {
        for (const char *key : {"encoding", "protocol", "keyFile", "keyPassphrase"}) {
            const QRegularExpression line(
                QStringLiteral("(?m)^\\d+\\\\%1=.*\n").arg(QLatin1String(key)));
            QString text = QString::fromUtf8(damaged);
            QVERIFY2(text.contains(line), key);
            damaged = text.remove(line).toUtf8();
        }
        for (SyncJob &job : original.jobs) {
            job.config.encoding = MirrorConfig().encoding;
            job.config.keyFile.clear();
            job.config.keyPassphrase.clear();
        }
    }
    QVERIFY2(damageAt(&damaged, marker, replacement, length), damaged.constData());
    writeIni(damaged);
    reopenCopy();

    AppSettings loaded;
    loaded.load(*protector);
    QCOMPARE(loaded.jobs.size(), 2);
    QVERIFY2(loaded.damage.contains(QDir::toNativeSeparators(iniPath())),
             qPrintable(loaded.damage));
    for (int i = 0; i < 2; ++i) {
        const SyncJob &job = loaded.jobs.at(i);
        QCOMPARE(job.name, original.jobs.at(i).name);
        QString why;
        QCOMPARE(job.isRunnable(&why), !held.contains(job.name));
        if (held.contains(job.name)) {
            QVERIFY2(why.contains(QStringLiteral("'%1'").arg(job.name)), qPrintable(why));
            QVERIFY2(loaded.damage.contains(QStringLiteral("'%1'").arg(job.name)),
                     qPrintable(loaded.damage));
        } else {
            compareJobs(job, original.jobs.at(i));
        }
    }

    QString copy;
    QString why;
    QVERIFY2(AppSettings::keepDamagedCopy(&copy, &why), qPrintable(why));
    QVERIFY2(QRegularExpression(QStringLiteral("^Quorvane\\.ini\\.damaged-\\d{4}-\\d\\d-\\d\\d"
                                               "T\\d\\d-\\d\\d-\\d\\d$"))
                 .match(QFileInfo(copy).fileName())
                 .hasMatch(),
             qPrintable(copy));
    QFile copied(copy);
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), damaged);

    QVERIFY2(loaded.save(*protector, &why), qPrintable(why));
    reopenCopy();
    AppSettings again;
    again.load(*protector);
    QCOMPARE(again.jobs.size(), 2);
    // The file now reads cleanly; what was held stays held, without a new word or copy.
    QVERIFY2(again.damage.isEmpty(), qPrintable(again.damage));
    for (int i = 0; i < 2; ++i) {
        const SyncJob &job = again.jobs.at(i);
        if (held.contains(job.name)) {
            QVERIFY(!job.isRunnable());
            QVariantMap stored = job.damagedEntry;
            stored.remove(QStringLiteral("damaged"));
            QCOMPARE(stored, loaded.jobs.at(i).damagedEntry);
        } else {
            compareJobs(job, original.jobs.at(i));
        }
    }
}

#ifdef Q_OS_WIN
// Windows seals with the user's own data protection: no key file is made, and the store holds
// no password in the clear.
void AppSettingsTest::platformProtectorNeedsNoKey()
{
    AppSettings settings;
    settings.jobs << fullJob();
    QString why;
    QVERIFY2(settings.save(&why), qPrintable(why));
    QCOMPARE(QDir(storeDir + QStringLiteral("/Velantic")).entryList(QDir::Files),
             QStringList{QStringLiteral("Quorvane.ini")});
    QVERIFY(!iniText().contains("symbols"));

    reopenCopy();
    AppSettings loaded;
    loaded.load();
    compareJobs(loaded.jobs.value(0), fullJob());
}
#else
void AppSettingsTest::foreignPasswordsAreKept_data()
{
    QTest::addColumn<QByteArray>("key"); // file name in the test's folder
    QTest::addColumn<QByteArray>("machine");
    QTest::addColumn<QString>("stored"); // replaces the stored text when not empty

    const QByteArray own = "user.key";
    QTest::addRow("another key file") << QByteArray("other.key") << machineA << QString();
    QTest::addRow("no key file") << QByteArray("missing.key") << machineA << QString();
    QTest::addRow("another machine") << own << machineB << QString();
    QTest::addRow("not Base64") << own << machineA << QStringLiteral("**not base64**");
    QTest::addRow("plain text") << own << machineA << QStringLiteral("hunter2");
    QTest::addRow("too short") << own << machineA << QStringLiteral("AQID");
    QTest::addRow("unknown version")
        << own << machineA << QString::fromLatin1(QByteArray(60, '\x02').toBase64());
    QTest::addRow("damaged") << own << machineA << QStringLiteral("flip");
}

// A password that does not open loads as empty, with every other field, but it is no empty
// password: the job does not run, and a save writes the stored text back as it was.
void AppSettingsTest::foreignPasswordsAreKept()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, machine);
    QFETCH(QString, stored);

    {
        SodiumPasswordProtector own(keyPath("user.key"), machineA);
        SodiumPasswordProtector other(keyPath("other.key"), machineA);
        AppSettings settings;
        settings.jobs << fullJob();
        QVERIFY(settings.save(own));
        // The other key exists too, so that case is a real second key, not a missing one.
        QVERIFY(settings.save(other));
        QVERIFY(settings.save(own));
    }
    if (!stored.isEmpty()) {
        QSettings raw(iniPath(), QSettings::IniFormat);
        QString text = stored;
        if (stored == QLatin1String("flip")) {
            QByteArray bytes = QByteArray::fromBase64(
                raw.value(QStringLiteral("jobs/1/password")).toString().toLatin1());
            QVERIFY(!bytes.isEmpty());
            bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 1);
            text = QString::fromLatin1(bytes.toBase64());
        }
        raw.setValue(QStringLiteral("jobs/1/password"), text);
    }

    reopenCopy();
    const QString storedText = QSettings(iniPath(), QSettings::IniFormat)
                                   .value(QStringLiteral("jobs/1/password"))
                                   .toString();
    SodiumPasswordProtector reader(keyPath(key.constData()), machine);
    AppSettings loaded;
    loaded.load(reader);
    QCOMPARE(loaded.jobs.size(), 1);
    QVERIFY(loaded.jobs[0].config.password.isEmpty());
    SyncJob expected = fullJob();
    expected.config.password.clear();
    compareJobs(loaded.jobs[0], expected);
    QString why;
    QVERIFY(!loaded.jobs[0].isRunnable(&why));
    QVERIFY2(why.contains(fullJob().name), qPrintable(why));
    QVERIFY2(loaded.unopenedPasswords().contains(fullJob().name),
             qPrintable(loaded.unopenedPasswords()));

    QVERIFY2(loaded.save(reader, &why), qPrintable(why));
    QCOMPARE(QSettings(iniPath(), QSettings::IniFormat)
                 .value(QStringLiteral("jobs/1/password"))
                 .toString(),
             storedText);
    QVERIFY(!QFile::exists(keyPath("missing.key")));
}

// The key file beside the store is gone or unusable. Every password stays sealed in the file
// through each save, no new key replaces the one they need, and with the key back they open.
void AppSettingsTest::keyThatDoesNotOpenKeepsPasswords_data()
{
    QTest::addColumn<QString>("state"); // what became of the key file
    QTest::addColumn<QString>("problem");
    QTest::addRow("missing key") << "missing"
                                 << "is missing";
    QTest::addRow("unreadable key") << "folder"
                                    << "cannot be read";
    QTest::addRow("key cut short") << "cut"
                                   << "is damaged";
}

void AppSettingsTest::keyThatDoesNotOpenKeepsPasswords()
{
    QFETCH(QString, state);
    QFETCH(QString, problem);
    const QString keyFile = keyPath("user.key");
    AppSettings original;
    original.jobs << namedJob("A", "/srv/a") << namedJob("B", "/srv/b");
    QVERIFY(original.save(*userProtector()));
    const QByteArray sealedFile = iniText();
    QFile key(keyFile);
    QVERIFY(key.open(QIODevice::ReadOnly));
    const QByteArray keyBytes = key.readAll();
    key.close();

    QVERIFY(QFile::remove(keyFile));
    if (state == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(keyFile));
    if (state == QLatin1String("cut")) {
        QVERIFY(key.open(QIODevice::WriteOnly));
        QCOMPARE(key.write(keyBytes.left(10)), 10);
        key.close();
    }
    const auto keyState = [&] {
        QFile file(keyFile);
        return QFileInfo(keyFile).isDir() ? QByteArray("folder")
               : file.open(QIODevice::ReadOnly) ? file.readAll()
                                                : QByteArray("missing");
    };
    const QByteArray damagedKey = keyState();

    AppSettings loaded;
    loaded.load(*userProtector());
    QVERIFY(loaded.damage.isEmpty());
    QCOMPARE(loaded.jobs.size(), 2);
    const QString unopened = loaded.unopenedPasswords();
    for (const SyncJob &job : std::as_const(loaded.jobs)) {
        QVERIFY(job.config.password.isEmpty());
        QString why;
        QVERIFY(!job.isRunnable(&why));
        QVERIFY2(why.contains(QStringLiteral("'%1'").arg(job.name)), qPrintable(why));
        QVERIFY2(why.contains(keyFile) && why.contains(problem), qPrintable(why));
        QVERIFY2(unopened.contains(QStringLiteral("'%1'").arg(job.name)), qPrintable(unopened));
    }
    QVERIFY2(unopened.contains(keyFile), qPrintable(unopened));

    // Saves, other changes among them, leave the sealed passwords and the key as they were.
    loaded.jobs[1].enabled = true;
    QString why;
    QVERIFY2(loaded.save(*userProtector(), &why), qPrintable(why));
    QVERIFY2(loaded.save(*userProtector(), &why), qPrintable(why));
    QCOMPARE(keyState(), damagedKey);
    QSettings sealed(iniPath(), QSettings::IniFormat);
    QSettings before(root->filePath(QStringLiteral("before.ini")), QSettings::IniFormat);
    {
        QFile file(before.fileName());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(sealedFile);
    }
    before.sync();
    for (const char *password : {"jobs/1/password", "jobs/2/password"}) {
        QVERIFY(!before.value(QLatin1String(password)).toString().isEmpty());
        QCOMPARE(sealed.value(QLatin1String(password)), before.value(QLatin1String(password)));
    }
    QCOMPARE(sealed.value(QStringLiteral("jobs/2/enabled")).toString(), QStringLiteral("true"));

    // A new password for A: a missing key may be made for it, an unusable one is not replaced.
    AppSettings entered = loaded;
    entered.jobs[0].config.password = QStringLiteral("new one");
    const bool saved = entered.save(*userProtector(), &why);
    QCOMPARE(saved, state == QLatin1String("missing"));
    if (state != QLatin1String("missing")) {
        QVERIFY2(why.contains(QStringLiteral("password of A")), qPrintable(why));
        QCOMPARE(keyState(), damagedKey);
    }

    // The key put back opens both passwords, which every save kept; but for A's where a new
    // one was sealed under a new key meanwhile.
    QVERIFY(QDir(keyFile).removeRecursively() || QFile::remove(keyFile) || !QFile::exists(keyFile));
    QVERIFY(key.open(QIODevice::WriteOnly));
    QCOMPARE(key.write(keyBytes), keyBytes.size());
    key.close();
    reopenCopy();
    AppSettings restored;
    restored.load(*userProtector());
    QCOMPARE(restored.jobs.value(1).config.password, fullJob().config.password);
    QVERIFY(restored.jobs.value(1).isRunnable());
    if (state != QLatin1String("missing"))
        QCOMPARE(restored.jobs.value(0).config.password, fullJob().config.password);
}

void AppSettingsTest::platformProtectorKeepsKeyBesideStore()
{
    const QString keyFile = storeDir + QStringLiteral("/Velantic/Quorvane.key");
    AppSettings settings;
    settings.jobs << fullJob();
    settings.jobs[0].config.password.clear();
    QVERIFY(settings.save());
    QVERIFY2(!QFile::exists(keyFile), "no key is made while there is nothing to protect");

    settings.jobs[0].config.password = fullJob().config.password;
    QString why;
    QVERIFY2(settings.save(&why), qPrintable(why));
    QVERIFY(QFile::exists(keyFile));
    QCOMPARE(QFileInfo(keyFile).size(), 32);
    QCOMPARE(QFile::permissions(keyFile) & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(QDir(storeDir + QStringLiteral("/Velantic"))
                .entryList(QDir::Files | QDir::Hidden)
                .filter(QStringLiteral(".key."))
                .isEmpty());

    AppSettings loaded;
    loaded.load();
    QCOMPARE(loaded.jobs[0].config.password, fullJob().config.password);

    // A key file someone opened up to others is closed again at the next save; a load, which
    // a preview makes, only reads it.
    const QFile::Permissions open =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(keyFile, open));
    AppSettings reread;
    reread.load();
    QCOMPARE(reread.jobs[0].config.password, fullJob().config.password);
    QCOMPARE(QFile::permissions(keyFile) & (QFile::ReadGroup | QFile::ReadOther),
             QFile::ReadGroup | QFile::ReadOther);
    QVERIFY(reread.save());
    QCOMPARE(QFile::permissions(keyFile) & (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());

    // The store copied without its key loads with no password, everything else intact.
    reopenCopy();
    AppSettings copied;
    copied.load();
    QVERIFY(copied.jobs[0].config.password.isEmpty());
    QCOMPARE(copied.jobs[0].config.host, fullJob().config.host);
}

#endif

void AppSettingsTest::protectorRoundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addRow("one byte") << QByteArray("x");
    QTest::addRow("UTF-8") << QStringLiteral("pässwörd ☃").toUtf8();
    // The length is given because a QByteArray made from the literal alone would end at the first
    // zero byte, and here that is the very first one.
    QTest::addRow("binary with zeros") << QByteArray("\0\1\2\0", 4);
    QTest::addRow("long") << QByteArray(100000, 'p');
    QTest::addRow("empty") << QByteArray();
}

void AppSettingsTest::protectorRoundTrip()
{
    QFETCH(QByteArray, plain);
    QByteArray sealed;
    QVERIFY(userProtector()->protect(plain, &sealed));
    // This holds for the empty row too: a sealed text is never just the empty input handed back.
    QVERIFY(!sealed.isEmpty());
    // A short text can turn up in random ciphertext by chance; a longer one must not.
    if (plain.size() >= 8)
        QVERIFY(!sealed.contains(plain));

    // A new protector of the same user (and key file and machine) opens it; it is the key, not
    // the object, that matters.
    QByteArray opened("left over");
    // opened starts with other text that has to be replaced, which matters most in the empty row,
    // where an untouched output would otherwise go unseen.
    QVERIFY(userProtector()->unprotect(sealed, &opened));
    QCOMPARE(opened, plain);

    // Damaged sealed bytes open to nothing, and leave the output alone.
    QByteArray damaged = sealed;
    damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x20);
    QByteArray untouched("untouched");
    QVERIFY(!userProtector()->unprotect(damaged, &untouched));
    QCOMPARE(untouched, QByteArray("untouched"));
#ifndef Q_OS_WIN
    // The key file is the right one and the sealed bytes are intact, so the other machine alone
    // has to make this fail.
    SodiumPasswordProtector elsewhere(keyPath("user.key"), machineB);
    QVERIFY(!elsewhere.unprotect(sealed, &untouched));
    QCOMPARE(untouched, QByteArray("untouched"));
#endif
}

#ifndef Q_OS_WIN
void AppSettingsTest::unprotectablePasswordIsReported()
{
    // The key's folder is a regular file, so no key can be made there.
    QFile blocker(keyPath("blocker"));
    // Creating the file is enough: a path that goes through it as if it were a folder cannot be
    // opened.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString keyFile = keyPath("blocker") + QStringLiteral("/user.key");
    SodiumPasswordProtector protector(keyFile, machineA);

    AppSettings settings;
    settings.jobs << fullJob();
    QString why;
    // save() returns false although it still writes the rest, as the load further down shows. A
    // caller can't take false to mean that the file is unchanged.
    QVERIFY(!settings.save(protector, &why));
    // The message names the job and the store's path as the platform writes it, but neither the
    // key's path nor the password.
    QVERIFY2(why.contains(fullJob().name), qPrintable(why));
    QVERIFY2(why.contains(QDir::toNativeSeparators(iniPath())), qPrintable(why));
    QVERIFY(!why.contains(QStringLiteral("blocker")));
    QVERIFY(!why.contains(fullJob().config.password));

    // Everything but the password was still written.
    reopenCopy();
    AppSettings loaded;
    loaded.load(protector);
    SyncJob expected = fullJob();
    expected.config.password.clear();
    compareJobs(loaded.jobs.value(0), expected);
}

#endif

void AppSettingsTest::saveFailureIsReported_data()
{
    QTest::addColumn<QString>("blocked");
    // With a plain file under the folder's name, the folder for the store cannot be made.
    QTest::addRow("folder is a regular file") << QStringLiteral("Velantic");
    // The slash at the end tells the test to make a folder here, at the store's own path, where it
    // cannot be opened as a file.
    QTest::addRow("file is a folder") << QStringLiteral("Velantic/Quorvane.ini/");
}

void AppSettingsTest::saveFailureIsReported()
{
    QFETCH(QString, blocked);
    // Root ignores permissions, so the store is made unwritable by its shape instead.
    QVERIFY(QDir().mkpath(storeDir));
    if (blocked.endsWith(QLatin1Char('/'))) {
        QVERIFY(QDir().mkpath(storeDir + QLatin1Char('/') + blocked));
    } else {
        QFile file(storeDir + QLatin1Char('/') + blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const std::unique_ptr<PasswordProtector> protector = userProtector();
    AppSettings settings;
    settings.jobs << fullJob();
    QString why;
    QVERIFY(!settings.save(*protector, &why));
    QVERIFY2(why.contains(QDir::toNativeSeparators(iniPath())), qPrintable(why));
    QVERIFY(!why.contains(fullJob().config.password));
    // The reason is optional: without a place for it, the failure still comes back as false.
    QVERIFY(!settings.save(*protector));
    // A failed save leaves the jobs in memory, so they are not lost with it.
    QCOMPARE(settings.jobs.size(), 1);
}

void AppSettingsTest::uniqueName_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("ignoreIndex");
    QTest::addColumn<QString>("expected");

    // A base that is empty after trimming is replaced by "New job"; -1 means that no entry is to
    // be ignored.
    QTest::addRow("blank base on an empty list") << QStringList() << "  " << -1 << "New job";
    QTest::addRow("free base trimmed")
        << QStringList{QStringLiteral("Other")} << "  Daily pull " << -1 << "Daily pull";
    QTest::addRow("taken base gets (2)")
        << QStringList{QStringLiteral("Daily pull")} << "Daily pull" << -1 << "Daily pull (2)";
    // The empty base becomes "New job", which is taken, and "new JOB (2)" blocks the next name
    // because case does not count. The first free one is (3).
    QTest::addRow("case ignored, case of base kept")
        << QStringList{QStringLiteral("New job"), QStringLiteral("new JOB (2)")} << "" << -1
        << "New job (3)";
    // Index 4 is the job being renamed, so its own name does not count as taken.
    QTest::addRow("own name kept")
        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                       QStringLiteral("d"), QStringLiteral("Mine")}
        << "Mine" << 4 << "Mine";
    // Entry 0 has the name as well, so leaving out entry 4 is not enough to free it.
    QTest::addRow("own name taken elsewhere")
        << QStringList{QStringLiteral("Mine"), QStringLiteral("b"), QStringLiteral("c"),
                       QStringLiteral("d"), QStringLiteral("Mine")}
        << "Mine" << 4 << "Mine (2)";
    // A "(2)" already in the base is ordinary text and not a counter to raise, so the new suffix
    // goes after it.
    QTest::addRow("search starts at 2 again")
        << QStringList{QStringLiteral("X (2)")} << "X (2)" << -1 << "X (2) (2)";
    // The lowest free number is used, not the one after the highest.
    QTest::addRow("gap is filled")
        << QStringList{QStringLiteral("X"), QStringLiteral("X (3)")} << "X" << -1 << "X (2)";
    // "%1" is also the placeholder of QString::arg(); in a job's name it has to stay as it is and
    // not take up the number.
    QTest::addRow("placeholder in the name kept")
        << QStringList{QStringLiteral("Rec%1")} << "Rec%1" << -1 << "Rec%1 (2)";
    // Index 7 in a list of one name leaves nothing out, so "X" counts as taken.
    QTest::addRow("index outside the list")
        << QStringList{QStringLiteral("X")} << "X" << 7 << "X (2)";

    QStringList full{QStringLiteral("Full")};
    // Together with "Full" itself this makes 999 names, up to "Full (999)". With all of them taken
    // the base comes back unchanged, so a caller can't rely on the result being unique.
    for (int k = 2; k <= 999; ++k)
        full << QStringLiteral("Full (%1)").arg(k);
    QTest::addRow("all taken repeats the base") << full << "Full" << -1 << "Full";
}

void AppSettingsTest::uniqueName()
{
    QFETCH(QStringList, names);
    QFETCH(QString, base);
    QFETCH(int, ignoreIndex);
    QFETCH(QString, expected);
    AppSettings settings;
    for (const QString &name : names) {
        SyncJob job;
        job.name = name;
        settings.jobs << job;
    }
    QCOMPARE(settings.uniqueName(base, ignoreIndex), expected);
}

// Runs on QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(AppSettingsTest)
#include "tst_appsettings.moc"

/*
 * Pins down the rules and wordings around a sync job: what a fresh one holds, which settings keep
 * it from running, and how its server, mode, sizes, stored summaries, outcomes and exclusion
 * patterns read or match. Most checks are tables: a function ending in _data fills named columns,
 * and its partner fetches them by the same names and runs once per row. Each check builds its own
 * job, configuration or result, so no state passes between them and their order does not matter.
 */
#include "mirror/MirrorResult.h"
#include "model/DisplayText.h"
#include "model/SyncJob.h"

#include <QDir>
#include <QtTest>

// Qt Test pairs the slots by name: it calls foo_data() before foo() and does not count it as a
// test. Renaming one without the other leaves the test without its rows, and a QFETCH then has
// nothing to fetch.
class SyncJobTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void isRunnable_data();
    void isRunnable();
    void isRunnableAsksEverySetting_data();
    void isRunnableAsksEverySetting();
    void problemsListsEach();
    void serverLabel_data();
    void serverLabel();
    void syncModeLabel_data();
    void syncModeLabel();
    void pluralCount_data();
    void pluralCount();
    void transferSizeText_data();
    void transferSizeText();
    void storedSummaryInTodaysUnits_data();
    void storedSummaryInTodaysUnits();
    void outcomeWords_data();
    void outcomeWords();
    void exclusionMatches_data();
    void exclusionMatches();
};

void SyncJobTest::defaults()
{
    const SyncJob job;
    QCOMPARE(job.name, QString());
    QVERIFY(job.enabled);
    QCOMPARE(job.scheduleMode, ScheduleMode::Interval);
    QCOMPARE(job.intervalMins, 60);
    // QCOMPARE leaves the function when it fails, so this count also guards the indexing of
    // rules[0] below.
    QCOMPARE(job.rules.size(), 1);
    // 127 is 2^7 - 1, the seven lowest bits set; the hours below are 2^24 - 1, the 24 lowest bits
    // set.
    QCOMPARE(job.rules[0].days, quint8(127));
    QCOMPARE(job.rules[0].hours, quint32(16777215));
    QCOMPARE(job.rules[0].minutes, QList<qint32>{0});
    QVERIFY(!job.lastRun.isValid());
    QVERIFY(job.lastSummary.isEmpty());
    QVERIFY(job.lastOk);
    QVERIFY(!job.nextRun.isValid());
    QVERIFY(!job.queued);
    QVERIFY(!job.running);

    const MirrorConfig &c = job.config;
    QCOMPARE(c.host, QString());
    QCOMPARE(c.port, quint16(21));
    QVERIFY(c.user.isEmpty() && c.password.isEmpty());
    // usesTls() is asked besides the two flags because it is an answer of its own: with both flags
    // off it has to be false.
    QVERIFY(!c.useTls && !c.implicitTls && !c.usesTls());
    QCOMPARE(c.timeout, 30000);
    QCOMPARE(c.remoteDir, QStringLiteral("/"));
    QVERIFY(c.localDir.isEmpty());
    QCOMPARE(c.syncMode, SyncMode::NewAndChanged);
    QCOMPARE(c.compareBy, CompareBy::SizeAndTime);
    QVERIFY(!c.deleteExtraneous);
    QVERIFY(c.recursive);
    QVERIFY(c.excludes.isEmpty());

    // The numeric values are part of the settings format.
    QCOMPARE(int(SyncMode::NewOnly), 1);
    QCOMPARE(int(SyncMode::FullSync), 2);
    QCOMPARE(int(CompareBy::SizeOnly), 1);
    QCOMPARE(int(CompareBy::TimeOnly), 2);
    QCOMPARE(int(ScheduleMode::SetTimes), 1);
}

void SyncJobTest::isRunnable_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("localDir");
    QTest::addColumn<bool>("runnable");
    QTest::addColumn<QString>("why");
    // "untouched" is the text the test puts into the reason beforehand, so this row demands that a
    // runnable job leaves the caller's string alone.
    QTest::addRow("complete") << "ftp.example.org"
                              << "/data" << true << "untouched";
    // Blanks alone count as no host; the next row asks the same of the folder, with a tab among
    // the blanks.
    QTest::addRow("blank host") << "   "
                                << "/data" << false << "'Nightly' has no FTP host set.";
    QTest::addRow("no folder") << "h"
                               << " \t" << false << "'Nightly' has no local folder set.";
    // Two settings are missing, but only one sentence comes back, and the host has precedence over
    // the folder.
    QTest::addRow("neither: host first") << ""
                                         << "" << false << "'Nightly' has no FTP host set.";
}

void SyncJobTest::isRunnable()
{
    QFETCH(QString, host);
    QFETCH(QString, localDir);
    QFETCH(bool, runnable);
    QFETCH(QString, why);
    SyncJob job;
    job.name = QStringLiteral("Nightly");
    job.config.host = host;
    job.config.localDir = localDir;
    QString reason = QStringLiteral("untouched");
    QCOMPARE(job.isRunnable(&reason), runnable);
    QCOMPARE(reason, why);
    // The reason is optional: a null pointer must be accepted and must not change the answer.
    QCOMPARE(job.isRunnable(nullptr), runnable);
}

// What the window, the job dialog, the runner and the worker each refused before is refused by
// all of them now, through this one test.
void SyncJobTest::isRunnableAsksEverySetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("why"); // empty: runnable
    QTest::addRow("relative folder") << "localDir"
                                     << "recordings"
                                     << "The local folder of 'Nightly', recordings, is not a full "
                                        "path.";
    // The sentence shows the path with the platform's own separators, so the expected text is
    // built at run time; a fixed one would fail on Windows. The home sign is not expanded, which
    // leaves the path a relative one.
    QTest::addRow("folder below the home sign")
        << "localDir"
        << "~/recordings"
        << QStringLiteral("The local folder of 'Nightly', %1, is not a full path.")
               .arg(QDir::toNativeSeparators(QStringLiteral("~/recordings")));
    // The path is judged without its outer blanks: taken literally, " /data " would start with a
    // blank and not with the root.
    QTest::addRow("full folder with outer blanks") << "localDir"
                                                   << " /data "
                                                   << "";
    // The test splits this value at the semicolon into two patterns. The first is valid, so the
    // sentence has to name the second, whose bracket is never closed.
    QTest::addRow("exclusion that is no wildcard")
        << "excludes"
        << "*.tmp;[notes"
        << "The exclusion '[notes' is not a valid wildcard.";
    QTest::addRow("unknown encoding") << "encoding"
                                      << "klingon"
                                      << "The server encoding 'klingon' is not known.";
    // Latin-1, which every system's Qt reads, ICU or not.
    QTest::addRow("known encoding") << "encoding"
                                    << "ISO-8859-1"
                                    << "";
    // The test narrows the number to 16 bits, so 65535 is the highest port a row can express;
    // 65536 would wrap round to 0 and be refused as this row is.
    QTest::addRow("port 0") << "port"
                            << "0"
                            << "The server port must be from 1 to 65535.";
    // This row and the next hold the limit from both sides, in milliseconds: 999 is refused, 1000
    // is accepted.
    QTest::addRow("time-out below a second") << "timeout"
                                             << "999"
                                             << "The network time-out must be at least one second.";
    QTest::addRow("time-out of a second") << "timeout"
                                          << "1000"
                                          << "";
    QTest::addRow("mode of a newer version")
        << "syncMode"
        << "7"
        << "The transfer mode 7 is not one this version knows.";
    QTest::addRow("negative comparison") << "compareBy"
                                         << "-1"
                                         << "The comparison -1 is not one this version knows.";
    // 2 is CompareBy::TimeOnly, the highest comparison checked here, so a range check that stops
    // one short fails on this row.
    QTest::addRow("last comparison") << "compareBy"
                                     << "2"
                                     << "";
}

// Starts from a job that is complete and changes one setting, so a refusal can only come from the
// setting the row names.
void SyncJobTest::isRunnableAsksEverySetting()
{
    QFETCH(QString, setting);
    QFETCH(QString, value);
    QFETCH(QString, why);
    SyncJob job;
    job.name = QStringLiteral("Nightly");
    job.config.host = QStringLiteral("ftp.example.org");
    job.config.localDir = QStringLiteral("/data");
    MirrorConfig &c = job.config;
    // A setting new to the table needs a branch of its own here: a name that none matches ends in
    // the last else and is taken as a comparison.
    if (setting == QLatin1String("localDir"))
        c.localDir = value;
    else if (setting == QLatin1String("excludes"))
        c.excludes = value.split(QLatin1Char(';'));
    else if (setting == QLatin1String("encoding"))
        c.encoding = value;
    else if (setting == QLatin1String("port"))
        c.port = quint16(value.toUInt());
    else if (setting == QLatin1String("timeout"))
        c.timeout = value.toInt();
    else if (setting == QLatin1String("syncMode"))
        c.syncMode = SyncMode(value.toInt());
    else
        c.compareBy = CompareBy(value.toInt());
    QString reason;
    // An empty sentence in the row stands for a runnable job, so one column gives both
    // expectations. The reason starts out empty and has to stay so on success.
    QCOMPARE(job.isRunnable(&reason), why.isEmpty());
    QCOMPARE(reason, why);
}

// Where isRunnable() hands back one sentence, problems() returns an entry for each setting at
// fault. Five are wrong at once here, the host by being left at its empty default, and comparing
// whole lists checks the order too.
void SyncJobTest::problemsListsEach()
{
    using Field = ConfigProblem::Field;
    MirrorConfig config;
    config.localDir = QStringLiteral("mirror");
    config.excludes = QStringList{QStringLiteral("[notes")};
    config.encoding = QStringLiteral("klingon");
    config.timeout = 0;
    QList<Field> fields;
    QStringList values;
    for (const ConfigProblem &problem : config.problems()) {
        fields << problem.field;
        values << problem.value;
    }
    // The extra parentheses keep the braced list one macro argument; the preprocessor would
    // otherwise split it at its commas.
    QCOMPARE(fields, (QList<Field>{Field::Host, Field::RelativeLocalFolder, Field::Exclusion,
                                   Field::Encoding, Field::Timeout}));
    // Each problem carries the offending value as text: the number 0 becomes "0", and a missing
    // host has an empty string.
    QCOMPARE(values, (QStringList{QString(), QStringLiteral("mirror"), QStringLiteral("[notes"),
                                  QStringLiteral("klingon"), QStringLiteral("0")}));
    // Unnamed, as the worker and the runner's command line ask.
    QCOMPARE(config.problems().constFirst().sentence, QStringLiteral("No FTP host is set."));
}

// The label leaves out what says nothing: the port appears only when it is not 21, and the "user@"
// part only when a user is set.
void SyncJobTest::serverLabel_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("label");
    QTest::addRow("plain") << "ftp.example.org" << 21 << ""
                           << "ftp.example.org";
    QTest::addRow("port and user") << "ftp.example.org" << 990 << "rec"
                                   << "rec@ftp.example.org:990";
    QTest::addRow("port only") << "h" << 2121 << ""
                               << "h:2121";
    // Blanks stay in the label, although isRunnable() disregards them when it judges a host to be
    // empty.
    QTest::addRow("host kept as stored") << " h " << 21 << " u"
                                         << " u@ h ";
}

void SyncJobTest::serverLabel()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, label);
    SyncJob job;
    job.config.host = host;
    job.config.port = quint16(port);
    job.config.user = user;
    QCOMPARE(job.serverLabel(), label);
}

// The mode is an int column so that rows can hold values outside the enum. Such values are
// labelled like mode 0, even though isRunnable() refuses a job with mode 7, and the prune suffix
// is added whatever the mode.
void SyncJobTest::syncModeLabel_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("prune");
    QTest::addColumn<QString>("label");
    QTest::addRow("new and changed") << 0 << false << "NEW + CHANGED";
    QTest::addRow("new only") << 1 << false << "NEW ONLY";
    QTest::addRow("full sync pruning") << 2 << true << "FULL SYNC + PRUNE";
    QTest::addRow("hand-written 7") << 7 << false << "NEW + CHANGED";
    QTest::addRow("negative, pruning") << -1 << true << "NEW + CHANGED + PRUNE";
}

void SyncJobTest::syncModeLabel()
{
    QFETCH(int, mode);
    QFETCH(bool, prune);
    QFETCH(QString, label);
    SyncJob job;
    job.config.syncMode = SyncMode(mode);
    job.config.deleteExtraneous = prune;
    QCOMPARE(job.syncModeLabel(), label);
}

// Only exactly 1 takes the singular; 0 and -1 take the plural.
void SyncJobTest::pluralCount_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("text");
    QTest::addRow("one") << 1 << "1 run";
    QTest::addRow("zero") << 0 << "0 runs";
    QTest::addRow("many") << 14 << "14 runs";
    QTest::addRow("negative") << -1 << "-1 runs";
}

void SyncJobTest::pluralCount()
{
    QFETCH(int, n);
    QFETCH(QString, text);
    // The leading :: is needed: inside the class the plain name finds the test slot, which hides
    // the free function under test.
    QCOMPARE(::pluralCount(n, QStringLiteral("run"), QStringLiteral("runs")), text);
}

// One unit system everywhere: the units of 1024 bytes the rate limit has always meant.
void SyncJobTest::transferSizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    constexpr qint64 kib = 1024;
    // The casts matter: a value streamed into a row must have exactly the type of its column, and
    // a bare 0 would be an int.
    QTest::addRow("nothing") << qint64(0) << "0 B";
    QTest::addRow("bytes") << qint64(1023) << "1023 B";
    QTest::addRow("one KiB") << kib << "1.0 KiB";
    QTest::addRow("a KiB and a half") << kib + 512 << "1.5 KiB";
    // 1048575 bytes are 1023.999 KiB, which one decimal would round to 1024.0. The unit therefore
    // has to be chosen by the rounded figure, which gives 1.0 MiB.
    QTest::addRow("never 1024.0 KiB") << kib * kib - 1 << "1.0 MiB";
    // 12.4 * 1048576 is 13002342.4; the cast drops the fraction, too little to change the one
    // decimal shown.
    QTest::addRow("MiB") << qint64(12.4 * kib * kib) << "12.4 MiB";
    QTest::addRow("GiB") << qint64(1.2 * kib * kib * kib) << "1.2 GiB";
    QTest::addRow("TiB") << 3 * kib * kib * kib * kib << "3.0 TiB";
    // TiB is the largest unit, so the figure simply grows past 1024 instead of moving on.
    QTest::addRow("beyond TiB") << 2048 * kib * kib * kib * kib << "2048.0 TiB";
}

void SyncJobTest::transferSizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(::transferSizeText(bytes), text);
    // A rate is worded as the size of one second's bytes plus "/s", so the same rows serve both
    // functions, rounding included.
    QCOMPARE(transferRateText(double(bytes)), text + QStringLiteral("/s"));
}

// Earlier releases wrote 1024 bytes as "KB" and 1024 KiB as "MB", without a larger unit.
void SyncJobTest::storedSummaryInTodaysUnits_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    // Puts the same counts before each size, so a row also shows that the text ahead of the size
    // comes through unchanged.
    const auto counts = [](const char *size) {
        return QStringLiteral("2 NEW · 5 SAME · 0 DEL · 0 FAIL · ") + QLatin1String(size);
    };
    QTest::addRow("KB") << counts("1.5 KB") << counts("1.5 KiB");
    QTest::addRow("almost a MB") << counts("1023.9 KB") << counts("1023.9 KiB");
    // Renaming the unit is not enough: 1024.0 has reached the next one, so the figure is divided
    // by 1024 as well. In the same way 1536.0 MB becomes 1.5 GiB two rows down.
    QTest::addRow("a KB that rounded up") << counts("1024.0 KB") << counts("1.0 MiB");
    QTest::addRow("MB") << counts("12.4 MB") << counts("12.4 MiB");
    QTest::addRow("MB past a GiB") << counts("1536.0 MB") << counts("1.5 GiB");
    QTest::addRow("stopped") << QStringLiteral("STOPPED · ") + counts("3.0 MB")
                             << QStringLiteral("STOPPED · ") + counts("3.0 MiB");
    QTest::addRow("skipped") << "0 NEW · 1 SAME · 0 DEL · 0 FAIL · 2 SKIPPED · 10.0 KB"
                             << "0 NEW · 1 SAME · 0 DEL · 0 FAIL · 2 SKIPPED · 10.0 KiB";
    QTest::addRow("bytes") << counts("1023 B") << counts("1023 B");
    // Text already in the new units passes through unchanged, so converting a summary twice does
    // no harm.
    QTest::addRow("today's units") << counts("1.5 KiB") << counts("1.5 KiB");
    // Only a size at the very end is converted; the same characters earlier in the text are left
    // alone.
    QTest::addRow("no size at its end") << "1.5 KB of something"
                                        << "1.5 KB of something";
    QTest::addRow("empty") << ""
                           << "";
}

void SyncJobTest::storedSummaryInTodaysUnits()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QCOMPARE(summaryInTodaysUnits(stored), shown);
}

// Each way a run can end, in the words the log, the table, the panel, the tray and the runner
// share.
void SyncJobTest::outcomeWords_data()
{
    QTest::addColumn<MirrorResult>("result");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("counts");

    MirrorResult finished;
    finished.ok = true;
    finished.downloaded = 2;
    finished.upToDate = 5;
    finished.bytes = 1536;
    QTest::addRow("finished") << finished << "Finished"
                              << "2 NEW · 5 SAME · 0 DEL · 0 FAIL · 1.5 KiB"
                              << "2 downloaded, 5 up to date, 0 deleted, 0 failed";
    // A run that skipped files is still ok but counts as incomplete. The skipped part appears in
    // both texts only when its count is not 0, as the row above shows.
    MirrorResult incomplete = finished;
    incomplete.skipped = 3;
    QTest::addRow("incomplete") << incomplete << "Incomplete"
                                << "2 NEW · 5 SAME · 0 DEL · 0 FAIL · 3 SKIPPED · 1.5 KiB"
                                << "2 downloaded, 5 up to date, 0 deleted, 0 failed, 3 skipped";
    // Copied from finished, not from incomplete, so no skipped count carries over into this result
    // or the two built on it.
    MirrorResult failed = finished;
    failed.ok = false;
    failed.failed = 1;
    QTest::addRow("failed") << failed << "Failed"
                            << "FAILED · 2 NEW · 5 SAME · 0 DEL · 1 FAIL · 1.5 KiB"
                            << "2 downloaded, 5 up to date, 0 deleted, 1 failed";
    // A stop says so over the failures it caused.
    MirrorResult stopped = failed;
    stopped.stopped = true;
    QTest::addRow("stopped") << stopped << "Stopped"
                             << "STOPPED · 2 NEW · 5 SAME · 0 DEL · 1 FAIL · 1.5 KiB"
                             << "2 downloaded, 5 up to date, 0 deleted, 1 failed";
    // Built on failed, so the stop flag is off. A preview changes the summary's prefix, PREVIEW in
    // place of FAILED, but not the outcome, which is still "Failed".
    MirrorResult preview = failed;
    preview.preview = true;
    QTest::addRow("preview") << preview << "Failed"
                             << "PREVIEW · 2 NEW · 5 SAME · 0 DEL · 1 FAIL · 1.5 KiB"
                             << "2 downloaded, 5 up to date, 0 deleted, 1 failed";
}

void SyncJobTest::outcomeWords()
{
    QFETCH(MirrorResult, result);
    QFETCH(QString, word);
    QFETCH(QString, summary);
    QFETCH(QString, counts);
    // The word depends on the outcome alone, while the summary and the counts are made from the
    // whole result.
    QCOMPARE(outcomeWord(result.outcome()), word);
    QCOMPARE(resultSummary(result), summary);
    QCOMPARE(runCounts(result), counts);
}

// A pattern with no slash inside it is held against the last name of the path; one with a slash is
// held against the path's last folders and name, or against the whole path if it starts with a
// slash.
void SyncJobTest::exclusionMatches_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("path"); // below the job's folder
    QTest::addColumn<bool>("matches");
    // Two rules in one row: the blank after the pattern is dropped, and upper case matches lower
    // case.
    QTest::addRow("a name, at the top") << "*.TMP "
                                        << "a.tmp" << true;
    QTest::addRow("a name, at any depth") << "*.tmp"
                                          << "x/y/a.tmp" << true;
    QTest::addRow("a name is no folder of the path") << "x"
                                                     << "x/a.txt" << false;
    // The closing slash goes before the pattern is sorted into name or path, so "logs/" acts as
    // "logs" and matches at any depth.
    QTest::addRow("a trailing slash makes no path") << "logs/"
                                                    << "a/logs" << true;
    QTest::addRow("a path, its last folders") << "keep/*"
                                              << "a/keep/b.txt" << true;
    QTest::addRow("a path, at the top") << "keep/*"
                                        << "keep/b.txt" << true;
    // The match has to begin at a folder boundary; a plain comparison of endings would find
    // "keep/b.txt" inside "akeep/b.txt".
    QTest::addRow("a path, the whole of the last name") << "keep/*"
                                                        << "akeep/b.txt" << false;
    QTest::addRow("* stays in one folder") << "keep/*"
                                           << "keep/deep/b.txt" << false;
    QTest::addRow("? stays in one folder") << "a?b/c"
                                           << "a/b/c" << false;
    QTest::addRow("a leading slash ties it to the top") << "/keep/*"
                                                        << "a/keep/b.txt" << false;
    QTest::addRow("tied to the top") << "/keep/*"
                                     << "keep/b.txt" << true;
    QTest::addRow("** crosses folders") << "/keep/**"
                                        << "keep/a/b/c.txt" << true;
    // The slash before ** is required, so the pattern covers what lies below keep and not keep
    // itself.
    QTest::addRow("** is not the folder itself") << "/keep/**"
                                                 << "keep" << false;
    QTest::addRow("**/ may stand for no folder") << "keep/**/c.txt"
                                                 << "keep/c.txt" << true;
    QTest::addRow("**/ for several") << "keep/**/c.txt"
                                     << "keep/a/b/c.txt" << true;
    // Here ** stands for "b/y", so it crosses a slash even when it has none beside it.
    QTest::addRow("** inside a name") << "/a**z"
                                      << "ab/yz" << true;
    QTest::addRow("case is ignored") << "Keep/*.MP3"
                                     << "keep/a.mp3" << true;
    QTest::addRow("brackets") << "/r[0-9]/x"
                              << "r7/x" << true;
#ifdef Q_OS_WIN
    // Tested on Windows alone, where a backslash separates folders; on other systems it can be
    // part of a file name.
    QTest::addRow("a backslash is a slash") << "keep\\*"
                                            << "a/keep/b.txt" << true;
#endif
}

void SyncJobTest::exclusionMatches()
{
    QFETCH(QString, pattern);
    QFETCH(QString, path);
    QFETCH(bool, matches);
    const Exclusion exclusion = exclusionFor(pattern);
    // Checked before matching, because a broken expression finds nothing and the rows that expect
    // no match would then pass for the wrong reason.
    QVERIFY(exclusion.expression.isValid());
    QCOMPARE(exclusion.matches(path), matches);
}

// Runs the tests on a QCoreApplication, so no display is needed. The .moc include has to follow
// because a Q_OBJECT class defined in a .cpp file gets its meta-object code from there.
QTEST_GUILESS_MAIN(SyncJobTest)
#include "tst_syncjob.moc"

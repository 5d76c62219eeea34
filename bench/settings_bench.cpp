// Times the schedule search and the settings store on workloads larger than a user would have:
// the next run of rules that make the search walk whole days, and loading and saving a store
// of many jobs with sealed passwords. The store lives in a temporary folder, never the user's.
#include "model/AppSettings.h"
#include "model/SodiumPasswordProtector.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {
// Runs work repeatedly for about half a second and prints the mean time of one call.
void measure(const char *what, const std::function<void()> &work)
{
    work(); // warm-up
    QElapsedTimer timer;
    timer.start();
    qint64 calls = 0;
    // The body runs before the clock is checked, so calls is at least 1 in the division below, and
    // work that takes longer than half a second is timed once.
    do {
        work();
        ++calls;
    } while (timer.elapsed() < 500);
    // Nanoseconds to microseconds per call: 500,000,000 ns over 1000 calls give 500 us.
    const double us = double(timer.nsecsElapsed()) / 1000.0 / double(calls);
    std::printf("%-58s %12.1f us\n", what, us);
}

// Spreads the minutes evenly over the hour: 4 gives 0, 15, 30 and 45, and 60 gives every minute.
// minuteCount must lie between 1 and 60, as the step is a whole-number division.
ScheduleRule rule(quint8 days, quint32 hours, int minuteCount)
{
    ScheduleRule r;
    r.days = days;
    r.hours = hours;
    r.minutes.clear();
    for (int m = 0; m < minuteCount; ++m)
        r.minutes << m * (60 / minuteCount);
    return r;
}

// The index goes into the name, host, user, password and folder, so no two jobs share a password
// and the check in main() can tell the last job from the others.
SyncJob benchJob(int i)
{
    SyncJob job;
    job.name = QStringLiteral("Job number %1").arg(i);
    job.config.host = QStringLiteral("ftp%1.example.test").arg(i);
    job.config.user = QStringLiteral("user%1").arg(i);
    job.config.password = QStringLiteral("secret-%1-passphrase").arg(i);
    job.config.localDir = QStringLiteral("/srv/mirror/%1").arg(i);
    job.config.excludes = {QStringLiteral("*.tmp"), QStringLiteral("*.part")};
    job.scheduleMode = ScheduleMode::SetTimes;
    // Day bits start at Monday, so 31 is Monday to Friday and 96 the weekend. 0x3FFC0 sets bits 6
    // to 17, the hours from 06:00 to 17:00.
    job.rules = {rule(31, 0x3FFC0, 4), rule(96, 1u << 9, 1)};
    job.lastRun = QDateTime::currentDateTime();
    job.lastSummary = QStringLiteral("12 files, 3.4 MB");
    return job;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A fixed date keeps the searches the same from run to run.
    const QDateTime monday = QDateTime(QDate(2026, 1, 5), QTime(0, 0, 10));

    std::printf("Schedule search\n");
    const ScheduleRule hourly;
    measure("nextAfter, every hour", [&] { (void)hourly.nextAfter(monday); });
    // Sunday is bit 6, or 64, and 16777215 sets all 24 hour bits. Asked on a Monday, the search
    // has six days to get past.
    const ScheduleRule sundayAll = rule(64, 16777215, 60);
    measure("nextAfter, Sunday only, every minute, asked Monday",
            [&] { (void)sundayAll.nextAfter(monday); });
    const ScheduleRule lateSaturday = rule(32, 1u << 23, 1);
    measure("nextAfter, Saturday 23:00 only, asked Sunday",
            [&] { (void)lateSaturday.nextAfter(monday.addDays(-1)); });
    SyncJob busy;
    busy.scheduleMode = ScheduleMode::SetTimes;
    busy.rules = {sundayAll, lateSaturday, hourly, rule(31, 0x3FFC0, 4)};
    measure("computeNextRun, four rules", [&] { (void)busy.computeNextRun(monday); });
    measure("upcomingRuns, four rules, 10 runs", [&] { (void)busy.upcomingRuns(monday, 10); });

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // Has to come before the first AppSettings is saved, so that the store lands in the temporary
    // folder.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    SodiumPasswordProtector protector(dir.filePath(QStringLiteral("bench.key")),
                                      QByteArrayLiteral("bench-machine"));
    for (int count : {10, 200, 1000}) {
        AppSettings settings;
        for (int i = 0; i < count; ++i)
            settings.jobs << benchJob(i);
        std::printf("Settings store, %d jobs with passwords\n", count);
        measure("  save (platform protector)", [&] { (void)settings.save(); });
        // This save must be the last one before the load, which needs passwords sealed by the same
        // protector.
        measure("  save (one protector)", [&] { (void)settings.save(protector); });
        AppSettings loaded;
        measure("  load (one protector)", [&] { loaded.load(protector); });
        // The load has run many times into the same object, so a right count also shows that
        // loading replaces the jobs instead of adding to them.
        if (loaded.jobs.size() != count ||
            loaded.jobs.last().config.password != settings.jobs.last().config.password) {
            std::printf("  the store did not read back what was saved\n");
            return 1;
        }
    }
    return 0;
}

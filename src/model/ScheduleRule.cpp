#include "model/ScheduleRule.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace {
// A firing this close after the moment asked about is treated as the one that just happened.
constexpr int firingMarginSecs = 30;
// A usable rule repeats every seven days; nine covers any start time within the first day.
constexpr int searchDays = 9;
constexpr int hoursPerDay = 24;

int bitCount(quint32 mask)
{
    int count = 0;
    for (; mask != 0; mask &= mask - 1)
        ++count;
    return count;
}

bool hasHour(const ScheduleRule &rule, int hour)
{
    return (rule.hours >> hour) & 1u;
}

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString clockTime(int hour, int minute)
{
    return twoDigits(hour) + QLatin1Char(':') + twoDigits(minute);
}

QString dayPart(quint8 days)
{
    if (days == ScheduleRule::everyDay)
        return QString();
    if (days == ScheduleRule::weekdays)
        return ScheduleRule::tr("Weekdays");
    if (days == ScheduleRule::weekend)
        return ScheduleRule::tr("Weekends");
    QStringList set;
    for (int day = 0; day < 7; ++day) {
        if ((days >> day) & 1u)
            set << ScheduleRule::dayName(day);
    }
    return set.join(QStringLiteral(", "));
}

int lowestHour(quint32 hours)
{
    int hour = 0;
    while (!((hours >> hour) & 1u))
        ++hour;
    return hour;
}

// The first three firing times of a day in order, with a count of the ones left out.
QString firstTimes(const ScheduleRule &rule, int hourCount)
{
    const int wanted = 3;
    QStringList times;
    for (int h = 0; h < hoursPerDay && times.size() < wanted; ++h) {
        if (!hasHour(rule, h))
            continue;
        for (int m : rule.minutes) {
            if (times.size() == wanted)
                break;
            times << clockTime(h, m);
        }
    }
    QString text = times.join(QStringLiteral(", "));
    const qint64 total = qint64(hourCount) * rule.minutes.size();
    if (total > times.size())
        text += ScheduleRule::tr(" +%1 more").arg(total - times.size());
    return text;
}

// A wall-clock time of a day. A time the clocks skip when they go forward happens as much later
// as they jumped (01:30 in a one-hour gap at 01:00 becomes 02:30), so that a job set inside the
// gap still runs that day rather than silently missing it.
QDateTime wallClock(const QDate &date, const QTime &time)
{
    const QDateTime exact(date, time, Qt::LocalTime);
    if (exact.isValid())
        return exact;
    const int offsetBefore = QDateTime(date.addDays(-1), time, Qt::LocalTime).offsetFromUtc();
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetBefore).toLocalTime();
}

// An unsigned 32-bit field of a storage text; anything unreadable counts as no bits at all.
quint32 storedMask(const QString &field)
{
    bool ok = false;
    const uint value = field.toUInt(&ok, 10);
    return ok ? value : 0;
}
} // namespace

QString ScheduleRule::dayName(int day)
{
    static const char *const names[] = {
        QT_TRANSLATE_NOOP("ScheduleRule", "Mon"), QT_TRANSLATE_NOOP("ScheduleRule", "Tue"),
        QT_TRANSLATE_NOOP("ScheduleRule", "Wed"), QT_TRANSLATE_NOOP("ScheduleRule", "Thu"),
        QT_TRANSLATE_NOOP("ScheduleRule", "Fri"), QT_TRANSLATE_NOOP("ScheduleRule", "Sat"),
        QT_TRANSLATE_NOOP("ScheduleRule", "Sun")};
    return ScheduleRule::tr(names[day]);
}

QDateTime ScheduleRule::nextAfter(const QDateTime &from) const
{
    if (!isUsable() || !from.isValid())
        return QDateTime();
    const QDateTime threshold = from.addSecs(firingMarginSecs);
    QList<qint32> sorted = minutes;
    std::sort(sorted.begin(), sorted.end());
    const QDate start = from.toLocalTime().date();
    for (int d = 0; d < searchDays; ++d) {
        const QDate date = start.addDays(d);
        if (!((days >> (date.dayOfWeek() - 1)) & 1u))
            continue;
        // The earliest of the day rather than the first found: a time moved out of a gap
        // shorter than an hour may land after a later time of the same hour.
        QDateTime earliest;
        for (int h = 0; h < hoursPerDay; ++h) {
            if (!hasHour(*this, h))
                continue;
            for (int m : sorted) {
                if (m < 0 || m > 59)
                    continue;
                const QDateTime candidate = wallClock(date, QTime(h, m));
                if (candidate.isValid() && candidate > threshold &&
                    (!earliest.isValid() || candidate < earliest))
                    earliest = candidate;
            }
        }
        if (earliest.isValid())
            return earliest;
    }
    return QDateTime();
}

int ScheduleRule::runsPerWeek() const
{
    if (!isUsable())
        return 0;
    const qint64 runs = qint64(bitCount(days)) * bitCount(hours) * minutes.size();
    return int(std::min<qint64>(runs, std::numeric_limits<int>::max()));
}

QString ScheduleRule::label() const
{
    if (!isUsable())
        return ScheduleRule::tr("Never (nothing selected)");
    const QString day = dayPart(days);
    const int hourCount = bitCount(hours);
    QString time;
    if (hourCount == hoursPerDay) {
        QStringList marks;
        for (int m : minutes)
            marks << QLatin1Char(':') + twoDigits(m);
        time = ScheduleRule::tr("every hour at %1").arg(marks.join(QStringLiteral(", ")));
    } else if (hourCount == 1 && minutes.size() == 1) {
        time = clockTime(lowestHour(hours), minutes.first());
        if (days == everyDay)
            return ScheduleRule::tr("Daily at %1").arg(time);
    } else {
        time = firstTimes(*this, hourCount);
    }
    if (!day.isEmpty())
        return QStringLiteral("%1 %2").arg(day, time);
    if (!time.isEmpty())
        time[0] = time[0].toUpper();
    return time;
}

QString ScheduleRule::toStorage() const
{
    QStringList parts;
    for (int m : minutes)
        parts << QString::number(m);
    return QStringLiteral("%1:%2:%3").arg(days).arg(hours).arg(parts.join(QLatin1Char('+')));
}

ScheduleRule ScheduleRule::fromStorage(const QString &text)
{
    ScheduleRule rule;
    const QStringList fields = text.split(QLatin1Char(':'));
    if (fields.size() < 3)
        return rule;
    rule.days = quint8(storedMask(fields[0]) & everyDay);
    rule.hours = storedMask(fields[1]) & everyHour;
    rule.minutes = minutesFrom(fields[2].split(QLatin1Char('+'), Qt::SkipEmptyParts));
    if (rule.minutes.isEmpty())
        rule.minutes << 0;
    return rule;
}

namespace {
// A piece that is a minute past the hour, 0 to 59, written in decimal.
bool minuteIn(const QString &piece, int *minute)
{
    bool ok = false;
    *minute = piece.trimmed().toInt(&ok, 10);
    return ok && *minute >= 0 && *minute <= 59;
}
} // namespace

QList<qint32> ScheduleRule::minutesFrom(const QStringList &pieces)
{
    QList<qint32> minutes;
    for (const QString &piece : pieces) {
        int m = 0;
        if (minuteIn(piece, &m) && !minutes.contains(m))
            minutes << m;
    }
    std::sort(minutes.begin(), minutes.end());
    return minutes;
}

QStringList ScheduleRule::notMinutes(const QStringList &pieces)
{
    QStringList wrong;
    for (const QString &piece : pieces) {
        int m = 0;
        if (!minuteIn(piece, &m))
            wrong << piece.trimmed();
    }
    return wrong;
}

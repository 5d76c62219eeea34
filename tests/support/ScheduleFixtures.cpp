/*
 * Pins the process to London's clock and builds the times, rules and hour masks that schedule
 * tables are written with.
 */
#include "ScheduleFixtures.h"

#include <QTimeZone>

#include <ctime>

namespace ScheduleFixtures {
bool useLondonTime(QString *why)
{
#ifdef Q_OS_WIN
    qunsetenv("TZ");
    _tzset();
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (zone != "Europe/London") {
        *why = QStringLiteral("The system time zone is %1, not London's.")
                   .arg(QString::fromUtf8(zone));
        return false;
    }
#else
    qputenv("TZ", "Europe/London");
    // The C library goes on using the zone it last read until it is told to look at TZ again.
    tzset();
#endif
    // 2026-03-29 is the Sunday of the spring change: the zone must really be the one asked for.
    if (local("2026-03-29 12:00:00").offsetFromUtc() != 3600 ||
        local("2026-03-28 12:00:00").offsetFromUtc() != 0) {
        *why = QStringLiteral("Local time does not follow London's clock changes.");
        return false;
    }
    return true;
}

QDateTime local(const QString &text)
{
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Stops a debug build on a mistyped time; where asserts are compiled out, the invalid value is
    // returned.
    Q_ASSERT(t.isValid());
    return t;
}

QDateTime local(const char *text)
{
    return local(QString::fromLatin1(text));
}

QList<QDateTime> locals(std::initializer_list<const char *> texts)
{
    QList<QDateTime> list;
    for (const char *text : texts)
        list << local(text);
    return list;
}

ScheduleRule rule(quint8 days, quint32 hours, const QList<qint32> &minutes)
{
    ScheduleRule r;
    r.days = days;
    r.hours = hours;
    r.minutes = minutes;
    return r;
}

// Bit h stands for hour h, so {6, 18} gives 64 + 262144 = 262208. The shift needs hours from 0 to
// 31.
quint32 hourBits(std::initializer_list<int> hours)
{
    quint32 mask = 0;
    for (int h : hours)
        mask |= 1u << h;
    return mask;
}
} // namespace ScheduleFixtures

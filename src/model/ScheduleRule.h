#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// One weekly rule: the job fires at each listed minute of each set hour of each set day.
struct ScheduleRule
{
    static constexpr quint8 everyDay = 0x7F;       // bit 0 = Monday ... bit 6 = Sunday
    static constexpr quint8 weekdays = 0x1F;       // Monday to Friday
    static constexpr quint8 weekend = 0x60;        // Saturday and Sunday
    static constexpr quint32 everyHour = 0xFFFFFF; // bit h = hour h, 0 to 23

    quint8 days = everyDay;
    quint32 hours = everyHour;
    QList<qint32> minutes{0}; // minutes past the hour, 0 to 59

    // A rule fires at all only with a day, an hour and a minute set.
    bool isUsable() const { return days != 0 && hours != 0 && !minutes.isEmpty(); }
    // "Mon" to "Sun" for day 0 to 6, translated.
    static QString dayName(int day);

    // The first firing later than from + 30 seconds, or invalid when the rule never fires.
    QDateTime nextAfter(const QDateTime &from) const;
    int runsPerWeek() const;
    QString label() const;
    QString toStorage() const;
    // Never fails: damaged text gives the parts that could be read, defaults for the rest.
    static ScheduleRule fromStorage(const QString &text);
    // The distinct minutes 0 to 59 among the pieces, ascending; other pieces are ignored.
    static QList<qint32> minutesFrom(const QStringList &pieces);
    // The pieces minutesFrom() ignores, in the order given: what the user must be told of.
    static QStringList notMinutes(const QStringList &pieces);

    // The translation context of its texts; it adds no data.
    Q_DECLARE_TR_FUNCTIONS(ScheduleRule)
};

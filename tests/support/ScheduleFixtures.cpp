#include "ScheduleFixtures.h"

namespace ScheduleFixtures {
QDateTime local(const QString &text)
{
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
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

quint32 hourBits(std::initializer_list<int> hours)
{
    quint32 mask = 0;
    for (int h : hours)
        mask |= 1u << h;
    return mask;
}
} // namespace ScheduleFixtures

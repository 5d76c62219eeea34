#pragma once

#include "model/ScheduleRule.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <initializer_list>

// Small builders the schedule tests share.
namespace ScheduleFixtures {
// Puts the process on London's clock, whose spring and autumn changes the schedule tables
// name; false, with the reason, when that cannot be done here. Windows takes its zone from
// the system, and its C runtime reads TZ only in the POSIX form with American change dates, so
// there TZ is cleared and the system zone must already be London's.
bool useLondonTime(QString *why);
// A local wall-clock time written "yyyy-MM-dd HH:mm:ss".
QDateTime local(const QString &text);
// The same for a literal, so the tables of times stay one time a cell.
QDateTime local(const char *text);
QList<QDateTime> locals(std::initializer_list<const char *> texts);
ScheduleRule rule(quint8 days, quint32 hours, const QList<qint32> &minutes);
// The hours mask with these hours set.
quint32 hourBits(std::initializer_list<int> hours);
} // namespace ScheduleFixtures

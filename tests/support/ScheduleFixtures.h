#pragma once

#include "model/ScheduleRule.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <initializer_list>

// Small builders the schedule tests share.
namespace ScheduleFixtures {
// A local wall-clock time written "yyyy-MM-dd HH:mm:ss".
QDateTime local(const QString &text);
// The same for a literal, so the tables of times stay one time a cell.
QDateTime local(const char *text);
QList<QDateTime> locals(std::initializer_list<const char *> texts);
ScheduleRule rule(quint8 days, quint32 hours, const QList<qint32> &minutes);
// The hours mask with these hours set.
quint32 hourBits(std::initializer_list<int> hours);
} // namespace ScheduleFixtures

/*
 * Table-driven checks of ScheduleRule: when it fires next, how often it fires in a week, how it is
 * described to the user, and how it is written to and read from text. Each data function builds
 * rules from a day mask, an hour mask and a list of minutes, and the test of the same name
 * compares one result per row. The firing tables depend on London's clock changes, so
 * initTestCase() has to set the zone before they are built. The storage tests also check that
 * reading repairs or drops what a rule cannot hold.
 */
#include "ScheduleFixtures.h"
#include "model/SyncJob.h"

#include <QtTest>

// Lets a rule be a column of a test table, which stores its values by metatype. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(ScheduleRule)

// Every time below is wall-clock time in London, which has daylight saving: in 2026 the clocks
// go forward at 01:00 on 29 March and back at 02:00 on 25 October.
class ScheduleRuleTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void nextAfter_data();
    void nextAfter();
    void nextAfterAcrossClockChanges_data();
    void nextAfterAcrossClockChanges();
    void runsPerWeek_data();
    void runsPerWeek();
    void label_data();
    void label();
    void toStorage_data();
    void toStorage();
    void fromStorage_data();
    void fromStorage();
};

namespace {
using ScheduleFixtures::hourBits;
using ScheduleFixtures::local;
using ScheduleFixtures::rule;

// As numbers, 127 (seven day bits) and 16777215 (24 hour bits), as the storage table below shows.
constexpr quint8 everyDay = ScheduleRule::everyDay;
constexpr quint32 everyHour = ScheduleRule::everyHour;
// Bit 0 is Monday, so Saturday is 32 and Sunday 64. The tables also use plain sums: 31 is Monday
// to Friday, 96 the weekend, 5 Monday and Wednesday, 21 Monday, Wednesday and Friday.
constexpr quint8 saturday = 1 << 5;
constexpr quint8 sunday = 1 << 6;
} // namespace

// Qt Test calls this once, before any data function, so the local() times in the tables are
// already London's. A skip or a failure here keeps the other tests from running.
void ScheduleRuleTest::initTestCase()
{
    QString why;
    const bool london = ScheduleFixtures::useLondonTime(&why);
#ifdef Q_OS_WIN
    // A Windows machine keeps its zone; these tables need London's.
    if (!london)
        QSKIP(qPrintable(why));
#endif
    // Elsewhere a zone that cannot be set is a failure and not a reason to skip.
    QVERIFY2(london, qPrintable(why));
}

// A firing counts only if it is more than 30 s after the moment asked about. From 09:59:30 the
// limit is 10:00:00 itself, so 10:00 is passed over and 11:00 returned; from 09:59:29 the limit is
// 09:59:59 and 10:00 still counts.
void ScheduleRuleTest::nextAfter_data()
{
    QTest::addColumn<ScheduleRule>("rule");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("expected");

    // A default rule fires each day, each hour, at minute 0.
    const ScheduleRule hourly;
    // 2026-01-05 is a Monday.
    QTest::addRow("on the hour gives the next hour")
        << hourly << local("2026-01-05 10:00:00") << local("2026-01-05 11:00:00");
    QTest::addRow("15 s before the hour is within the margin")
        << hourly << local("2026-01-05 09:59:45") << local("2026-01-05 11:00:00");
    QTest::addRow("exactly 30 s before is within the margin")
        << hourly << local("2026-01-05 09:59:30") << local("2026-01-05 11:00:00");
    QTest::addRow("31 s before is outside the margin")
        << hourly << local("2026-01-05 09:59:29") << local("2026-01-05 10:00:00");
    QTest::addRow("last hour of the day rolls to midnight")
        << hourly << local("2026-01-05 23:30:00") << local("2026-01-06 00:00:00");
    // The margin reaches across midnight: 23:59:59 plus 30 s is 00:00:29, so the new year's first
    // firing is at 01:00.
    QTest::addRow("year end") << hourly << local("2026-12-31 23:59:59")
                              << local("2027-01-01 01:00:00");

    const ScheduleRule saturdayLate = rule(saturday, hourBits({23}), {30});
    QTest::addRow("Saturday rule from Sunday wraps the week")
        << saturdayLate << local("2026-01-11 00:10:00") << local("2026-01-17 23:30:00");
    // 10 January is the Saturday itself. Its 23:30 is only 10 s away and does not count, so the
    // search has to get as far as the same weekday a week later.
    QTest::addRow("Saturday rule inside its margin goes a week on")
        << saturdayLate << local("2026-01-10 23:29:50") << local("2026-01-17 23:30:00");
    QTest::addRow("Saturday rule from Saturday morning")
        << saturdayLate << local("2026-01-10 08:00:00") << local("2026-01-10 23:30:00");

    // The minutes are listed as 45, 5; taking the first that fits in list order would give 10:45.
    QTest::addRow("unsorted minutes fire in time order")
        << rule(everyDay, everyHour, {45, 5}) << local("2026-01-05 10:00:00")
        << local("2026-01-05 10:05:00");
    QTest::addRow("unsorted minutes, second of the hour")
        << rule(everyDay, everyHour, {45, 5}) << local("2026-01-05 10:06:00")
        << local("2026-01-05 10:45:00");
    // Asked at the very moment of a firing, the second 20 must not give 10:20 again.
    QTest::addRow("duplicate minutes fire once")
        << rule(everyDay, everyHour, {20, 20}) << local("2026-01-05 10:20:00")
        << local("2026-01-05 11:20:00");
    QTest::addRow("Sunday only, asked on Monday")
        << rule(sunday, hourBits({0}), {0}) << local("2026-01-05 00:00:00")
        << local("2026-01-11 00:00:00");
    // 75 is not carried over to 07:15 and -3 not to 05:57; only minute 10 is left.
    QTest::addRow("minutes outside the hour never fire")
        << rule(everyDay, hourBits({6}), {75, -3, 10}) << local("2026-01-05 05:00:00")
        << local("2026-01-05 06:10:00");
    // Nothing valid is selected, so there is no next time. The answer is an invalid QDateTime, the
    // same as for a rule with no days, hours or minutes.
    QTest::addRow("hour bits above 23 never fire")
        << rule(everyDay, hourBits({24, 30}), {0}) << local("2026-01-05 05:00:00") << QDateTime();
    QTest::addRow("no days") << rule(0, everyHour, {0}) << local("2026-01-05 05:00:00")
                             << QDateTime();
    QTest::addRow("no hours") << rule(everyDay, 0, {0}) << local("2026-01-05 05:00:00")
                              << QDateTime();
    QTest::addRow("no minutes") << rule(everyDay, everyHour, {}) << local("2026-01-05 05:00:00")
                                << QDateTime();
    QTest::addRow("from invalid") << hourly << QDateTime() << QDateTime();
}

void ScheduleRuleTest::nextAfter()
{
    QFETCH(ScheduleRule, rule);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, expected);
    const QDateTime next = rule.nextAfter(from);
    // Compared first, so a missing or unexpected firing is reported as such; rows that expect none
    // end here.
    QCOMPARE(next.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(next, expected);
        // Equality of two QDateTime values compares the moment only, so a right answer given in
        // UTC would pass the line above.
        QCOMPARE(next.timeSpec(), Qt::LocalTime);
    }
}

// A time the clocks skip fires as much later as they jumped; a time that happens twice is the
// date library's to pick, so there only a real moment past the margin and no day lost counts.
void ScheduleRuleTest::nextAfterAcrossClockChanges_data()
{
    // With exact set, latest is the expected answer; otherwise it is only the bound the answer may
    // not pass.
    QTest::addColumn<ScheduleRule>("rule");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("latest");
    QTest::addColumn<bool>("exact");

    const QDateTime beforeSpring = local("2026-03-29 00:50:00");
    QTest::addRow("spring: firing inside the gap runs after it")
        << rule(everyDay, hourBits({1}), {30}) << beforeSpring << local("2026-03-29 02:30:00")
        << true;
    // 01:00 does not exist that day and moves to 02:00, where the rule's own 02:00 firing falls
    // too. The next row asks from 02:00 and expects 03:00, so the two count as one.
    QTest::addRow("spring: hourly across the gap")
        << ScheduleRule() << beforeSpring << local("2026-03-29 02:00:00") << true;
    QTest::addRow("spring: hourly after the gap")
        << ScheduleRule() << local("2026-03-29 02:00:00") << local("2026-03-29 03:00:00") << true;
    // The shift belongs to the one day: the next firing is at 01:30 again, not 02:30.
    QTest::addRow("spring: the day after is untouched")
        << rule(everyDay, hourBits({1}), {30}) << local("2026-03-29 03:00:00")
        << local("2026-03-30 01:30:00") << true;
    // The wall-clock firings are 01:10, 01:50, 02:10 and 02:50. The two skipped ones move to 02:10
    // and 02:50, so the earliest after 02:05 is 02:10.
    QTest::addRow("spring: gap firing and a later one in the same hour")
        << rule(everyDay, hourBits({1, 2}), {50, 10}) << local("2026-03-29 02:05:00")
        << local("2026-03-29 02:10:00") << true;

    // 01:10 happens twice on 25 October; ask from the first 01:10 and from the second.
    const QDateTime firstPass = QDateTime::fromSecsSinceEpoch(
        QDateTime(QDate(2026, 10, 25), QTime(0, 10), Qt::UTC).toSecsSinceEpoch());
    // The first pass is made from 00:10 UTC, which is 01:10 in summer time; an hour later it is
    // 01:10 UTC, and the clock shows 01:10 again in winter time. Made from a local 01:10, the
    // choice of pass would be the library's.
    const QDateTime secondPass = firstPass.addSecs(3600);
    // Either 01:30 of that night will do, or the one a day later; anything beyond that would have
    // lost a day.
    QTest::addRow("autumn: firing inside the overlap, first pass")
        << rule(everyDay, hourBits({1}), {30}) << firstPass << local("2026-10-26 01:30:00")
        << false;
    QTest::addRow("autumn: firing inside the overlap, second pass")
        << rule(everyDay, hourBits({1}), {30}) << secondPass << local("2026-10-26 01:30:00")
        << false;
    // Exact again, because 02:00 comes only once that day.
    QTest::addRow("autumn: hourly from the second pass")
        << ScheduleRule() << secondPass << local("2026-10-25 02:00:00") << true;
}

void ScheduleRuleTest::nextAfterAcrossClockChanges()
{
    QFETCH(ScheduleRule, rule);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, latest);
    QFETCH(bool, exact);
    const QDateTime next = rule.nextAfter(from);
    QVERIFY(next.isValid());
    // Kept in a variable because the failure messages below use a pointer into it.
    const QByteArray shown = next.toString(Qt::ISODate).toUtf8();
    // Measured in seconds since the epoch: in autumn the wall clock repeats an hour, so a later
    // moment can show an earlier time.
    QVERIFY2(next.toSecsSinceEpoch() > from.toSecsSinceEpoch() + 30, shown.constData());
    if (exact)
        QCOMPARE(next, latest);
    else
        QVERIFY2(next <= latest, shown.constData());
}

// The count is days times hours times minutes: 7 x 24 x 1 for the default, 5 x 13 x 2 = 130 for
// the weekday rule. An empty part makes it 0.
void ScheduleRuleTest::runsPerWeek_data()
{
    QTest::addColumn<ScheduleRule>("rule");
    QTest::addColumn<int>("expected");

    QTest::addRow("default") << ScheduleRule() << 7 * 24;
    QTest::addRow("weekdays x 13 hours x 2 minutes")
        << rule(31, hourBits({6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}), {0, 30}) << 130;
    // Counts the entries in the list, although nextAfter() fires only once for equal minutes.
    QTest::addRow("duplicate minutes count twice") << rule(1, hourBits({6}), {5, 5}) << 2;
    QTest::addRow("no days") << rule(0, everyHour, {0}) << 0;
    QTest::addRow("no hours") << rule(everyDay, 0, {0}) << 0;
    QTest::addRow("no minutes") << rule(everyDay, everyHour, {}) << 0;
}

void ScheduleRuleTest::runsPerWeek()
{
    QFETCH(ScheduleRule, rule);
    QFETCH(int, expected);
    QCOMPARE(rule.runsPerWeek(), expected);
}

// At most three times are spelled out and the rest counted. Two hours with two minutes each make
// four times, so three are shown and "+1 more" follows.
void ScheduleRuleTest::label_data()
{
    QTest::addColumn<ScheduleRule>("rule");
    QTest::addColumn<QString>("expected");

    QTest::addRow("daily") << rule(everyDay, hourBits({6}), {0}) << "Daily at 06:00";
    QTest::addRow("weekdays once") << rule(31, hourBits({6}), {0}) << "Weekdays 06:00";
    QTest::addRow("every hour") << ScheduleRule() << "Every hour at :00";
    // The label keeps the order of the list, unlike nextAfter(), which goes by time.
    QTest::addRow("every hour, minutes in list order")
        << rule(everyDay, everyHour, {30, 5}) << "Every hour at :30, :05";
    QTest::addRow("weekdays every hour")
        << rule(31, everyHour, {0}) << "Weekdays every hour at :00";
    QTest::addRow("Monday and Wednesday, four times")
        << rule(5, hourBits({9, 17}), {0, 30}) << "Mon, Wed 09:00, 09:30, 17:00 +1 more";
    QTest::addRow("Mon, Wed, Fri once") << rule(21, hourBits({6}), {0}) << "Mon, Wed, Fri 06:00";
    QTest::addRow("weekends, four times")
        << rule(96, hourBits({9, 12, 15, 18}), {0}) << "Weekends 09:00, 12:00, 15:00 +1 more";
    // Three times fit without a remainder. With several times the every-day rule has no day
    // prefix; "Daily at" is for a single one.
    QTest::addRow("every day, three times exactly")
        << rule(everyDay, hourBits({6}), {0, 20, 40}) << "06:00, 06:20, 06:40";
    // 13 hours by 2 minutes are 26 times; three shown leave 23.
    QTest::addRow("every day, many")
        << rule(everyDay, hourBits({6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}), {0, 30})
        << "06:00, 06:30, 07:00 +23 more";
    // Two equal entries are two times here, so the "Daily at" form is not used.
    QTest::addRow("duplicate minutes counted")
        << rule(everyDay, hourBits({6}), {15, 15}) << "06:15, 06:15";
    QTest::addRow("single weekend day") << rule(sunday, hourBits({23}), {59}) << "Sun 23:59";
    QTest::addRow("all days but Sunday")
        << rule(63, hourBits({0}), {5}) << "Mon, Tue, Wed, Thu, Fri, Sat 00:05";
    // One empty part is enough for this text, since such a rule has no firing.
    QTest::addRow("no days") << rule(0, everyHour, {0}) << "Never (nothing selected)";
    QTest::addRow("no hours") << rule(everyDay, 0, {0}) << "Never (nothing selected)";
    QTest::addRow("no minutes") << rule(everyDay, everyHour, {}) << "Never (nothing selected)";
}

void ScheduleRuleTest::label()
{
    QFETCH(ScheduleRule, rule);
    QFETCH(QString, expected);
    QCOMPARE(rule.label(), expected);
}

// Three fields parted by colons: day mask and hour mask in decimal, then the minutes joined by
// plus signs.
void ScheduleRuleTest::toStorage_data()
{
    QTest::addColumn<ScheduleRule>("rule");
    QTest::addColumn<QString>("expected");

    QTest::addRow("default") << ScheduleRule() << "127:16777215:0";
    // Hour bits 6 and 18 are 64 + 262144 = 262208.
    QTest::addRow("weekdays, 6 and 18, half hours")
        << rule(31, hourBits({6, 18}), {0, 30}) << "31:262208:0+30";
    QTest::addRow("list order kept") << rule(1, 1, {30, 5}) << "1:1:30+5";
    // The second colon stays, so the text still has three fields when it is read back.
    QTest::addRow("no minutes") << rule(everyDay, everyHour, {}) << "127:16777215:";
}

void ScheduleRuleTest::toStorage()
{
    QFETCH(ScheduleRule, rule);
    QFETCH(QString, expected);
    QCOMPARE(rule.toStorage(), expected);
    // What the store reads back is the same rule, minutes in ascending order.
    const ScheduleRule back = ScheduleRule::fromStorage(rule.toStorage());
    QCOMPARE(back.days, rule.days);
    QCOMPARE(back.hours, rule.hours);
    // An empty list does not survive the round trip: it is read back as minute 0, so there is
    // nothing to compare.
    if (!rule.minutes.isEmpty()) {
        // Writing keeps the list order and reading sorts, so {30, 5} comes back as {5, 30}.
        QList<qint32> sorted = rule.minutes;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(back.minutes, sorted);
    }
}

// Text with fewer than three fields gives the default rule as a whole. With three or more, each
// field is read on its own and a bad one does not affect the others.
void ScheduleRuleTest::fromStorage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("days");
    QTest::addColumn<quint32>("hours");
    QTest::addColumn<QList<qint32>>("minutes");

    QTest::addRow("empty text") << "" << 127 << everyHour << QList<qint32>{0};
    // The 31 and the 8 are readable but not used; a half-read rule would fire at times nobody
    // chose.
    QTest::addRow("two fields") << "31:8" << 127 << everyHour << QList<qint32>{0};
    // 255 is cut to the seven day bits and the hours to 24 bits. Of the minutes, 60 is out of
    // range, the second 5 a duplicate and x no number, which leaves 5.
    QTest::addRow("masks and minutes cleaned")
        << "255:4294967295:60+5+5+x" << 127 << everyHour << QList<qint32>{5};
    // An unreadable mask becomes 0 and not the default, so this rule has no firing.
    QTest::addRow("days not a number") << "abc:12:0" << 0 << 12u << QList<qint32>{0};
    // With no usable minute left, minute 0 stands in.
    QTest::addRow("empty minute field") << "31:8:" << 31 << 8u << QList<qint32>{0};
    QTest::addRow("minutes sorted, blanks trimmed")
        << "31:262208: 30 + 0 ++15" << 31 << 262208u << QList<qint32>{0, 15, 30};
    QTest::addRow("extra fields ignored") << "1:2:3:4:5" << 1 << 2u << QList<qint32>{3};
    QTest::addRow("days above 32 bits") << "4294967296:1:0" << 0 << 1u << QList<qint32>{0};
    // Taken as no hours; read as a bit pattern, -1 would have selected all of them.
    QTest::addRow("negative hours") << "1:-1:0" << 1 << 0u << QList<qint32>{0};
    // 33554431 has bits 0 to 24 set; bit 24 is no hour and is cut off.
    QTest::addRow("hours above 23 masked") << "1:33554431:0" << 1 << everyHour << QList<qint32>{0};
    QTest::addRow("negative and huge minutes")
        << "1:1:-1+99999999999+59" << 1 << 1u << QList<qint32>{59};
    // Three empty fields are still three fields, so this is not the default rule: both masks are 0
    // and only the minute is filled in.
    QTest::addRow("only separators") << "::" << 0 << 0u << QList<qint32>{0};
}

void ScheduleRuleTest::fromStorage()
{
    QFETCH(QString, text);
    QFETCH(int, days);
    QFETCH(quint32, hours);
    QFETCH(QList<qint32>, minutes);
    const ScheduleRule r = ScheduleRule::fromStorage(text);
    // The day mask is a quint8 and the column an int; QCOMPARE needs the same type on both sides.
    QCOMPARE(int(r.days), days);
    QCOMPARE(r.hours, hours);
    QCOMPARE(r.minutes, minutes);
}

QTEST_GUILESS_MAIN(ScheduleRuleTest)
#include "tst_schedulerule.moc"

/*
 * Drives a ScheduleRuleDialog with key and mouse events and checks what it shows and which rule it
 * hands back. A test with a _data twin runs once for each row the twin adds, and QFETCH reads that
 * row's columns by name. The private helpers look widgets up by object name, so those names are a
 * contract with the dialog. Days and hours travel as bit masks, bit 0 being Monday or midnight.
 * MessageBoxAnswerer closes the warnings that would otherwise block a click on OK. initTestCase()
 * runs first and sets the time zone and locale for the whole run.
 */
#include "NamedChild.h"
#include "ScheduleFixtures.h"
#include "ScopedPalette.h"
#include "ui/ScheduleRuleDialog.h"
#include "ui/TextColours.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QtTest>

#include <ctime>

// Finds the dialog's widgets by their object names and works them as a user would.
class ScheduleRuleDialogTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void showsDefaultRule();
    void showsGivenRule();
    void minuteList_data();
    void minuteList();
    void marksWhatIsNoMinute();
    void readableInADarkPalette();
    void shortcuts_data();
    void shortcuts();
    void preview_data();
    void preview();
    void validation_data();
    void validation();
    void keyboard();

private:
    static void type(ScheduleRuleDialog &dialog, const QString &minutes);
    static QToolButton *shortcut(ScheduleRuleDialog &dialog, const QString &name);
    // The check box of a day, 0 for Monday, and of an hour.
    static QCheckBox *dayBox(ScheduleRuleDialog &dialog, int day);
    static QCheckBox *hourBox(ScheduleRuleDialog &dialog, int hour);
    static QLineEdit *minutesEdit(ScheduleRuleDialog &dialog);
    static QString previewText(ScheduleRuleDialog &dialog);
};

namespace {
// Closes every message box that a blocking call opens, keeping what each one said.
class MessageBoxAnswerer
{
public:
    // A modal box runs its own event loop inside the click that opened it, so the test cannot go
    // on to close it. Timers still fire in that loop, which is why the answer comes from one. The
    // object has to exist before the blocking call is made.
    MessageBoxAnswerer()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { answer(); });
        timer.start(5);
    }

    QStringList texts;
    QStringList titles;
    QList<QMessageBox::Icon> icons;

private:
    void answer()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The timer repeats, so it may find the same box again before that box is gone. Without
        // this check its text would be recorded twice and the comparison with a single message
        // would fail.
        if (!box || box == answered)
            return;
        answered = box;
        texts << box->text();
        titles << box->windowTitle();
        icons << box->icon();
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }

    // Declared here as a plain member, so it stops with the object and no answer() can run on a
    // destroyed answerer.
    QTimer timer;
    // A QPointer turns null when its box is destroyed, so a later box that happens to get the same
    // address is still taken as new.
    QPointer<QMessageBox> answered;
};

const auto makeRule = ScheduleFixtures::rule;

// One run time as the preview writes it, with English names whatever the locale.
const QString runTimePattern = QStringLiteral("(Mon|Tue|Wed|Thu|Fri|Sat|Sun) \\d{1,2} "
                                              "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                              "\\d\\d:\\d\\d");

// Cuts the run times out of the preview: everything after "Next: " less the closing tag, split at
// the separators. "Next: A &nbsp;|&nbsp; B</span>" gives A and B. The closing tag has to be the
// very end of the text, since its length is chopped off unseen. A preview without the marker gives
// an empty list.
QStringList nextTimes(const QString &preview)
{
    const QString marker = QStringLiteral("Next: ");
    const int at = preview.indexOf(marker);
    if (at < 0)
        return {};
    QString line = preview.mid(at + marker.size());
    line.chop(QStringLiteral("</span>").size());
    return line.split(QStringLiteral(" &nbsp;|&nbsp; "));
}
} // namespace

void ScheduleRuleDialogTest::initTestCase()
{
    // Run times are local times, so the zone is fixed to keep them independent of the machine.
    // tzset() makes the C library read the changed variable.
    qputenv("TZ", "Europe/London");
    tzset();
    // Day and month names in the preview must stay English under any locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

// Replaces the field's content by key events, so the dialog reacts as it does to a user. The
// events go straight to the field, whether or not it has the focus.
void ScheduleRuleDialogTest::type(ScheduleRuleDialog &dialog, const QString &minutes)
{
    minutesEdit(dialog)->selectAll();
    // Typing an empty string sends no key at all, so this Delete is what empties the field for the
    // rows that want it empty. Without it the default 0 would stay.
    QTest::keyClick(minutesEdit(dialog), Qt::Key_Delete);
    QTest::keyClicks(minutesEdit(dialog), minutes);
}

QToolButton *ScheduleRuleDialogTest::shortcut(ScheduleRuleDialog &dialog, const QString &name)
{
    auto *button = dialog.findChild<QToolButton *>(name);
    Q_ASSERT(button);
    return button;
}

QCheckBox *ScheduleRuleDialogTest::dayBox(ScheduleRuleDialog &dialog, int day)
{
    // Names run from day0 for Monday to day6 for Sunday, matching the bits of the days mask.
    auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("day%1").arg(day));
    Q_ASSERT(box);
    return box;
}

QCheckBox *ScheduleRuleDialogTest::hourBox(ScheduleRuleDialog &dialog, int hour)
{
    // The object name has no leading zero although the label does: hour 7 is found as hour7 and
    // reads 07.
    auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("hour%1").arg(hour));
    Q_ASSERT(box);
    return box;
}

QLineEdit *ScheduleRuleDialogTest::minutesEdit(ScheduleRuleDialog &dialog)
{
    auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("minutes"));
    Q_ASSERT(edit);
    return edit;
}

QString ScheduleRuleDialogTest::previewText(ScheduleRuleDialog &dialog)
{
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("preview"));
    Q_ASSERT(label);
    return label->text();
}

// A default rule has every day and hour ticked and minute 0, which makes 7 x 24 x 1 = 168 runs per
// week.
void ScheduleRuleDialogTest::showsDefaultRule()
{
    ScheduleRuleDialog dialog{ScheduleRule()};
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Schedule"));
    QVERIFY(dialog.isModal());
    for (int day = 0; day < 7; ++day)
        QVERIFY(dayBox(dialog, day)->isChecked());
    for (int hour = 0; hour < 24; ++hour)
        QVERIFY(hourBox(dialog, hour)->isChecked());
    QCOMPARE(dayBox(dialog, 0)->text(), QStringLiteral("Mon"));
    QCOMPARE(dayBox(dialog, 6)->text(), QStringLiteral("Sun"));
    QCOMPARE(hourBox(dialog, 7)->text(), QStringLiteral("07"));
    QCOMPARE(hourBox(dialog, 23)->text(), QStringLiteral("23"));
    QCOMPARE(minutesEdit(dialog)->text(), QStringLiteral("0"));

    const QString preview = previewText(dialog);
    QVERIFY2(preview.startsWith(QStringLiteral("<b>Every hour at :00</b><br>168 runs per week."
                                               "<br><span style='color:#555;'>Next: ")),
             qPrintable(preview));
    const QStringList times = nextTimes(preview);
    QCOMPARE(times.size(), 4);
    // The pattern is anchored at both ends so that markup left over from the split fails the
    // match. English names must match although initTestCase() set a German locale.
    const QRegularExpression format(QStringLiteral("^%1$").arg(runTimePattern));
    for (const QString &time : times) {
        QVERIFY2(format.match(time).hasMatch(), qPrintable(time));
        QVERIFY2(time.endsWith(QStringLiteral(":00")), qPrintable(time));
    }
    // A set drops duplicates, so four entries left in it mean that no run time was listed twice.
    QCOMPARE(QSet<QString>(times.begin(), times.end()).size(), 4);
}

void ScheduleRuleDialogTest::showsGivenRule()
{
    // Monday and Wednesday at 09 and 17, on the hour and the half hour.
    const ScheduleRule given = makeRule(5, (1u << 9) | (1u << 17), {0, 30});
    // The days mask 5 is binary 101, bits 0 and 2, hence Monday and Wednesday. Each day has 2
    // hours x 2 minutes = 4 runs: the preview spells out three, counts "+1 more", and gives 2 x 4
    // = 8 per week.
    ScheduleRuleDialog dialog(given);
    QCOMPARE(dialog.daysMask(), quint8(5));
    QVERIFY(dayBox(dialog, 0)->isChecked() && dayBox(dialog, 2)->isChecked());
    QVERIFY(!dayBox(dialog, 1)->isChecked() && !dayBox(dialog, 6)->isChecked());
    QCOMPARE(dialog.hoursMask(), given.hours);
    QCOMPARE(minutesEdit(dialog)->text(), QStringLiteral("0, 30"));
    QVERIFY(previewText(dialog).startsWith(
        QStringLiteral("<b>Mon, Wed 09:00, 09:30, 17:00 +1 more</b><br>8 runs per week.")));

    // Untouched, the dialog must give back the rule it was given, so opening and accepting it
    // changes nothing.
    const ScheduleRule back = dialog.rule();
    QCOMPARE(back.days, given.days);
    QCOMPARE(back.hours, given.hours);
    QCOMPARE(back.minutes, given.minutes);
}

void ScheduleRuleDialogTest::minuteList_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("minutes");
    // Split at semicolon, comma and spaces this is 55, 5, 5, 70 and x. The second 5 is a
    // duplicate, 70 is above 59 and x is no number, which leaves 5 and 55 in ascending order.
    QTest::addRow("mixed separators, junk and a duplicate") << "55; 5 5,70 x" << QList<int>{5, 55};
    QTest::addRow("empty") << "" << QList<int>{};
    QTest::addRow("only separators") << " ,;  ; " << QList<int>{};
    QTest::addRow("negative") << "-5" << QList<int>{};
    QTest::addRow("bounds") << "0 59 60" << QList<int>{0, 59};
    QTest::addRow("sorted ascending") << "45, 15, 30" << QList<int>{15, 30, 45};
    QTest::addRow("leading zero and plus sign") << "05 +7" << QList<int>{5, 7};
    // 4294967301 is 2^32 + 5, so a reader that cut the number to 32 bits would take it for minute
    // 5.
    QTest::addRow("beyond 32 bits") << "4294967301 12" << QList<int>{12};
    // Read as hexadecimal or floating point these would be 31, 10 and 3; only plain decimal whole
    // numbers count.
    QTest::addRow("not decimal") << "0x1f 1e1 3.0" << QList<int>{};
}

void ScheduleRuleDialogTest::marksWhatIsNoMinute()
{
    ScheduleRuleDialog dialog{ScheduleRule()};
    // isVisible() is false for any child of a hidden window, so the dialog must be on screen
    // before the label's visibility means anything.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const auto *problem = namedChild<QLabel>(dialog, QStringLiteral("minutesProblem"));
    QVERIFY(!problem->isVisible());
    // The good 5 is left out of the message; only the pieces that cannot be used are named, in the
    // order typed.
    type(dialog, QStringLiteral("75, x; 5"));
    QVERIFY(problem->isVisible());
    QCOMPARE(problem->text(), QStringLiteral("75 and x are not minutes past the hour; enter "
                                             "whole minutes from 0 to 59, such as 0, 30."));
    QCOMPARE(minutesEdit(dialog)->accessibleDescription(), problem->text());
    QCOMPARE(dialog.notMinutes(), (QStringList{QStringLiteral("75"), QStringLiteral("x")}));
    type(dialog, QStringLiteral("5, 35"));
    QVERIFY(!problem->isVisible());
    // The description has to go together with the label, or a screen reader would go on announcing
    // a problem already corrected.
    QVERIFY(minutesEdit(dialog)->accessibleDescription().isEmpty());
}

// The preview is a light box whose text stays dark, and the minutes' problem is a red readable on
// the dark window.
void ScheduleRuleDialogTest::readableInADarkPalette()
{
    // Declared before the dialog, so it is in place when the dialog is built and is destroyed only
    // after it.
    const ScopedPalette dark(QColor(0x1e, 0x1e, 0x1e), QColor(0x2d, 0x2d, 0x2d),
                             QColor(0xee, 0xee, 0xee));

    ScheduleRuleDialog dialog{ScheduleRule()};
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    type(dialog, QStringLiteral("75"));
    const auto *preview = namedChild<QLabel>(dialog, QStringLiteral("preview"));
    const auto *problem = namedChild<QLabel>(dialog, QStringLiteral("minutesProblem"));
    // The preview's text is measured against the light box's own fixed colour, while the problem's
    // text is measured against the window colour of its palette.
    QVERIFY(TextColours::contrast(preview->palette().color(QPalette::WindowText),
                                  QColor(0xf4, 0xf7, 0xf6)) >= TextColours::readableContrast);
    QVERIFY(TextColours::contrast(problem->palette().color(QPalette::WindowText),
                                  problem->palette().color(QPalette::Window)) >=
            TextColours::readableContrast);
}

// Compares two answers to the same text: minuteList() reports just what could be read, possibly
// nothing, while the rule always carries at least one minute.
void ScheduleRuleDialogTest::minuteList()
{
    QFETCH(QString, typed);
    QFETCH(QList<int>, minutes);
    ScheduleRuleDialog dialog{ScheduleRule()};
    type(dialog, typed);
    QCOMPARE(dialog.minuteList(), minutes);
    // rule() falls back to minute 0 rather than returning a rule that never fires.
    const QList<qint32> expected = minutes.isEmpty() ? QList<qint32>{0} : minutes;
    QCOMPARE(dialog.rule().minutes, expected);
}

void ScheduleRuleDialogTest::shortcuts_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<quint8>("daysBefore");
    QTest::addColumn<quint32>("hoursBefore");
    QTest::addColumn<quint8>("daysAfter");
    QTest::addColumn<quint32>("hoursAfter");
    // 16777215 is 2^24 - 1, one bit for each of the 24 hours. In the days masks 127 is the whole
    // week, 31 is bits 0 to 4 for Monday to Friday, and 96 = 32 + 64 is Saturday and Sunday.
    const quint32 allHours = 16777215;
    QTest::addRow("All days") << "allDays" << quint8(0) << allHours << quint8(127) << allHours;
    QTest::addRow("Mon-Fri") << "weekdays" << quint8(127) << allHours << quint8(31) << allHours;
    // Starting from the weekend shows that the button replaces the days: adding to them would give
    // 127, and keeping the common ones 0.
    QTest::addRow("Mon-Fri from weekend")
        << "weekdays" << quint8(96) << allHours << quint8(31) << allHours;
    QTest::addRow("Sat/Sun") << "weekend" << quint8(127) << allHours << quint8(96) << allHours;
    QTest::addRow("All hours") << "allHours" << quint8(1) << quint32(0) << quint8(1) << allHours;
    // 524224 is 2^19 - 2^6, bits 6 to 18, so the hour 18 is included and the button ticks 13
    // hours.
    QTest::addRow("06-18") << "daytime" << quint8(1) << allHours << quint8(1) << quint32(524224);
    QTest::addRow("None") << "noHours" << quint8(1) << allHours << quint8(1) << quint32(0);
}

void ScheduleRuleDialogTest::shortcuts()
{
    QFETCH(QString, button);
    QFETCH(quint8, daysBefore);
    QFETCH(quint32, hoursBefore);
    QFETCH(quint8, daysAfter);
    QFETCH(quint32, hoursAfter);
    ScheduleRuleDialog dialog(makeRule(daysBefore, hoursBefore, {0}));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QString before = previewText(dialog);
    QTest::mouseClick(shortcut(dialog, button), Qt::LeftButton);
    QCOMPARE(dialog.daysMask(), daysAfter);
    QCOMPARE(dialog.hoursMask(), hoursAfter);
    // Each row starts from masks that its button changes, so an unchanged preview means it was not
    // refreshed. A new row has to keep to that.
    QVERIFY(previewText(dialog) != before);
}

void ScheduleRuleDialogTest::preview_data()
{
    QTest::addColumn<quint8>("days");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("hasNext");
    const QString nothing = QStringLiteral("<b>Nothing selected.</b> Pick at least one day, one "
                                           "hour and one minute past the hour.");
    // 13 hours x 2 minutes make 26 runs a day, of which three are spelled out and 23 counted; over
    // five days that is 130.
    QTest::addRow("weekdays, daytime, half hours")
        << quint8(127) << QStringList{QStringLiteral("weekdays"), QStringLiteral("daytime")}
        << "0, 30"
        << "<b>Weekdays 06:00, 06:30, 07:00 +23 more</b><br>130 runs per week.<br>" << true;
    QTest::addRow("no hour") << quint8(127) << QStringList{QStringLiteral("noHours")} << "0"
                             << nothing << false;
    QTest::addRow("no minute") << quint8(127) << QStringList{} << "" << nothing << false;
    // The 15 could be read, yet no schedule is previewed while x stands beside it.
    QTest::addRow("not a minute")
        << quint8(127) << QStringList{} << "15, x"
        << "<b>Not a schedule yet.</b> Correct the minutes past the hour first." << false;
    QTest::addRow("no day") << quint8(0) << QStringList{} << "0" << nothing << false;
    // The second button overrides the first, leaving 5 x 24 = 120 runs.
    QTest::addRow("weekend then weekdays")
        << quint8(127) << QStringList{QStringLiteral("weekend"), QStringLiteral("weekdays")} << "0"
        << "<b>Weekdays every hour at :00</b><br>120 runs per week.<br>" << true;
    QTest::addRow("06-18 then None")
        << quint8(127) << QStringList{QStringLiteral("daytime"), QStringLiteral("noHours")} << "0"
        << nothing << false;
}

void ScheduleRuleDialogTest::preview()
{
    QFETCH(quint8, days);
    QFETCH(QStringList, buttons);
    QFETCH(QString, minutes);
    QFETCH(QString, start);
    QFETCH(bool, hasNext);
    ScheduleRuleDialog dialog(makeRule(days, 16777215, {0}));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (const QString &button : buttons)
        QTest::mouseClick(shortcut(dialog, button), Qt::LeftButton);
    type(dialog, minutes);

    const QString preview = previewText(dialog);
    // The run times that follow depend on the clock, so with a next run only the beginning is
    // compared, plus the number of times. Without one the whole text is fixed and must match
    // exactly.
    QVERIFY2(preview.startsWith(start), qPrintable(preview));
    QCOMPARE(nextTimes(preview).size(), hasNext ? 4 : 0);
    if (!hasNext)
        QCOMPARE(preview, start);
}

void ScheduleRuleDialogTest::validation_data()
{
    QTest::addColumn<quint8>("days");
    QTest::addColumn<quint32>("hours");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("focusOnMinutes");
    const QString noMinute =
        QStringLiteral("Enter at least one minute past the hour, for example 0 or 55.");
    // Day, hour and minutes are all missing here, and just the message about the day may appear.
    QTest::addRow("nothing at all, day first") << quint8(0) << quint32(0) << ""
                                               << "Select at least one day." << false;
    QTest::addRow("no hour") << quint8(31) << quint32(0) << "0"
                             << "Select at least one hour." << false;
    const QString enter = QStringLiteral("; enter whole minutes from 0 to 59, such as 0, 30.");
    // The hours mask 64 is bit 6, the hour 06, so days and hours are fine and the minutes alone
    // are at fault.
    QTest::addRow("negative minute")
        << quint8(31) << quint32(64) << "-5"
        << QLatin1String("-5 is not a minute past the hour") + enter << true;
    // The minute that reads is not taken without the ones that do not.
    QTest::addRow("a minute too large and a word")
        << quint8(31) << quint32(64) << "75, x"
        << QLatin1String("75 and x are not minutes past the hour") + enter << true;
    QTest::addRow("a good minute beside bad ones")
        << quint8(31) << quint32(64) << "15, 60; 1e1 x"
        << QLatin1String("60, 1e1 and x are not minutes past the hour") + enter << true;
    QTest::addRow("empty minutes") << quint8(127) << quint32(1) << "" << noMinute << true;
    // Saturday and Sunday at 23:59 use the highest day, hour and minute there are. An empty
    // message stands for a dialog that accepts.
    QTest::addRow("usable") << quint8(96) << quint32(1u << 23) << "59"
                            << "" << false;
}

void ScheduleRuleDialogTest::validation()
{
    QFETCH(quint8, days);
    QFETCH(quint32, hours);
    QFETCH(QString, minutes);
    QFETCH(QString, message);
    QFETCH(bool, focusOnMinutes);
    ScheduleRuleDialog dialog{ScheduleRule()};
    dialog.setDays(days);
    dialog.setHours(hours);
    type(dialog, minutes);
    dialog.show();
    // Focus is checked at the end, and a window has to be active for its widgets to take keyboard
    // focus.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QPushButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    // With the focus on OK to begin with, finding it in the minutes field afterwards shows that
    // the dialog moved it there.
    ok->setFocus();

    MessageBoxAnswerer answerer;
    QTest::mouseClick(ok, Qt::LeftButton);

    if (message.isEmpty()) {
        QVERIFY(answerer.texts.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.rule().days, days);
        return;
    }
    // Comparing whole lists also checks the count: one click may bring up one box, not a chain of
    // them.
    QCOMPARE(answerer.texts, QStringList{message});
    QCOMPARE(answerer.titles, QStringList{QStringLiteral("Schedule")});
    QCOMPARE(answerer.icons.value(0), QMessageBox::Warning);
    QVERIFY(dialog.isVisible());
    // Rejected is also the result of a dialog that was never closed, so it is the visibility check
    // above that shows it stayed open.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // The window's focus widget is where typing goes once the dialog is active again.
    QCOMPARE(dialog.focusWidget() == minutesEdit(dialog), focusOnMinutes);
}

void ScheduleRuleDialogTest::keyboard()
{
    ScheduleRuleDialog dialog(makeRule(31, 1u << 6, {0}));
    QPushButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    QVERIFY(ok->isDefault());

    // Return in the minutes field presses OK; Escape cancels.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    minutesEdit(dialog)->setFocus();
    type(dialog, QStringLiteral("15"));
    QTest::keyClick(minutesEdit(dialog), Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.rule().minutes, QList<qint32>{15});

    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dayBox(dialog, 5)->setFocus();
    QTest::keyClick(dayBox(dialog, 5), Qt::Key_Space);
    // Space ticked Saturday, bit 5 with the value 32, on top of Monday to Friday.
    QCOMPARE(dialog.daysMask(), quint8(31 | 32));
    QTest::keyClick(dayBox(dialog, 5), Qt::Key_Escape);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());

    // Tab walks the day boxes in week order.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dayBox(dialog, 0)->setFocus();
    for (int day = 1; day < 7; ++day) {
        // The key goes to whichever widget has the focus, so any widget slipped in between two day
        // boxes makes the next comparison fail.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dayBox(dialog, day));
    }
}

// Widgets need the full QApplication that this macro creates. The moc output is included below it
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(ScheduleRuleDialogTest)
#include "tst_scheduleruledialog.moc"

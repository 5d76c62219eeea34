/*
 * Edits a schedule rule as ticked days, ticked hours and typed minutes, and shows in words what
 * the choice means. The widgets hold the state: the masks and the minute list are read from them
 * afresh whenever they are needed. A change to a box or to the minutes field leads to
 * refreshPreview(), which shows the problem with the minutes, a hint that something is not
 * selected, or the next runs. accept() repeats these checks with a message box and closes the
 * dialog once they pass; rule() then gives the result.
 */
#include "ui/ScheduleRuleDialog.h"
#include "model/DisplayText.h"
#include "ui/TextColours.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Bit n stands for hour n, so bits 6 to 18 are set: 0x7FFFF less its low six bits, 0x3F, which
// makes thirteen hours.
constexpr quint32 sixToSix = 0x7FFC0; // 06 to 18 inclusive

// Run times are shown with English names whatever the user's locale, like the rest of the
// schedule texts.
QString formatRunTime(const QDateTime &time)
{
    return QLocale::c().toString(time, QStringLiteral("ddd d MMM HH:mm"));
}

QToolButton *addShortcut(QHBoxLayout *row, const QString &text, const QString &name)
{
    // Created without a parent; the dialog takes the button over when its row is added to the
    // outer layout.
    auto *button = new QToolButton;
    button->setText(text);
    button->setObjectName(name);
    row->addWidget(button);
    return button;
}
} // namespace

ScheduleRuleDialog::ScheduleRuleDialog(const ScheduleRule &rule, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Schedule"));
    setModal(true);

    auto *outer = new QVBoxLayout(this);
    outer->setSpacing(8);
    buildDaysRow(outer);
    buildHoursRows(outer);
    buildMinutesRow(outer);
    buildPreview(outer);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &ScheduleRuleDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ScheduleRuleDialog::reject);
    outer->addWidget(buttons);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true); // now that the dialog owns it

    // The boxes, the field and the labels must all exist by now, because setDays() and setHours()
    // run refreshPreview(), which reads them. What it shows before the hours and minutes are
    // loaded is replaced as they come in.
    setDays(rule.days);
    setHours(rule.hours);
    QStringList minutes;
    // Minutes 0 and 30 become "0, 30", a form that typedMinutes() splits back into the same two
    // numbers.
    for (qint32 minute : rule.minutes)
        minutes << QString::number(minute);
    minutesEdit->setText(minutes.join(QStringLiteral(", ")));
    refreshPreview();

    resize(540, 340);
}

void ScheduleRuleDialog::buildDaysRow(QVBoxLayout *outer)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(new QLabel(tr("Days:")));
    for (int day = 0; day < 7; ++day) {
        // The index is also the day's bit in the mask, so daysMask() and setDays() depend on this
        // order.
        dayBoxes[day] = new QCheckBox(ScheduleRule::dayName(day));
        dayBoxes[day]->setObjectName(QStringLiteral("day%1").arg(day));
        // Raised by setChecked() in code as well as by a click, which is why setDays() blocks it.
        connect(dayBoxes[day], &QCheckBox::toggled, this, &ScheduleRuleDialog::refreshPreview);
        row->addWidget(dayBoxes[day]);
    }
    row->addStretch();
    connect(addShortcut(row, tr("All"), QStringLiteral("allDays")), &QToolButton::clicked, this,
            [this] { setDays(ScheduleRule::everyDay); });
    connect(addShortcut(row, tr("Mon-Fri"), QStringLiteral("weekdays")), &QToolButton::clicked,
            this, [this] { setDays(ScheduleRule::weekdays); });
    connect(addShortcut(row, tr("Sat/Sun"), QStringLiteral("weekend")), &QToolButton::clicked, this,
            [this] { setDays(ScheduleRule::weekend); });
    outer->addLayout(row);
}

void ScheduleRuleDialog::buildHoursRows(QVBoxLayout *outer)
{
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Hours:")));
    row->addStretch();
    connect(addShortcut(row, tr("All"), QStringLiteral("allHours")), &QToolButton::clicked, this,
            [this] { setHours(ScheduleRule::everyHour); });
    connect(addShortcut(row, tr("06-18"), QStringLiteral("daytime")), &QToolButton::clicked, this,
            [this] { setHours(sixToSix); });
    // Leaves a mask of 0, a clean start for picking single hours; accept() refuses it as it
    // stands.
    connect(addShortcut(row, tr("None"), QStringLiteral("noHours")), &QToolButton::clicked, this,
            [this] { setHours(0); });
    outer->addLayout(row);

    auto *grid = new QGridLayout;
    grid->setSpacing(2);
    for (int hour = 0; hour < 24; ++hour) {
        // Padded to two digits for the eye, so hour 7 reads "07", while its object name stays
        // "hour7".
        hourBoxes[hour] = new QCheckBox(QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')));
        hourBoxes[hour]->setObjectName(QStringLiteral("hour%1").arg(hour));
        hourBoxes[hour]->setMaximumWidth(46);
        connect(hourBoxes[hour], &QCheckBox::toggled, this, &ScheduleRuleDialog::refreshPreview);
        // Two rows of twelve: hour 15 goes to row 1, column 3.
        grid->addWidget(hourBoxes[hour], hour / 12, hour % 12);
    }
    auto *gridRow = new QHBoxLayout;
    gridRow->addLayout(grid);
    gridRow->addStretch();
    outer->addLayout(gridRow);
}

void ScheduleRuleDialog::buildMinutesRow(QVBoxLayout *outer)
{
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(tr("Minutes past the hour:"));
    minutesEdit = new QLineEdit;
    minutesEdit->setObjectName(QStringLiteral("minutes"));
    minutesEdit->setPlaceholderText(tr("0    or    0, 30    or    55"));
    minutesEdit->setMaximumWidth(180);
    label->setBuddy(minutesEdit);
    connect(minutesEdit, &QLineEdit::textChanged, this, &ScheduleRuleDialog::refreshPreview);
    row->addWidget(label);
    row->addWidget(minutesEdit);
    row->addStretch();
    outer->addLayout(row);

    // Beside the field it is about, in the warning colour, and gone once the text is right.
    minutesProblemLabel = new QLabel;
    minutesProblemLabel->setObjectName(QStringLiteral("minutesProblem"));
    // The line quotes what the user typed, which must not be taken for markup.
    minutesProblemLabel->setTextFormat(Qt::PlainText);
    minutesProblemLabel->setWordWrap(true);
    QPalette warning = minutesProblemLabel->palette();
    warning.setColor(QPalette::WindowText, TextColours::warningOnWindow(warning));
    minutesProblemLabel->setPalette(warning);
    // Hidden until refreshPreview() finds an entry to complain about.
    minutesProblemLabel->hide();
    outer->addWidget(minutesProblemLabel);
}

void ScheduleRuleDialog::buildPreview(QVBoxLayout *outer)
{
    previewLabel = new QLabel;
    previewLabel->setObjectName(QStringLiteral("preview"));
    previewLabel->setWordWrap(true);
    // The texts from refreshPreview() carry their own tags for bold and line breaks.
    previewLabel->setTextFormat(Qt::RichText);
    previewLabel->setMinimumHeight(52);
    // Dark text on a light box of its own, readable whatever the palette.
    previewLabel->setStyleSheet(QStringLiteral("QLabel { background:#f4f7f6; color:#1d2422; "
                                               "border:1px solid #d4dedb; border-radius:3px; "
                                               "padding:6px; }"));
    outer->addWidget(previewLabel);
}

// Reads the widgets as they stand, valid or not. accept() lets no empty minute list through, so
// the fallback to minute 0 matters to a caller that asks without a successful accept().
ScheduleRule ScheduleRuleDialog::rule() const
{
    ScheduleRule result;
    result.days = daysMask();
    result.hours = hoursMask();
    result.minutes = minuteList();
    if (result.minutes.isEmpty())
        result.minutes = {0};
    return result;
}

// Bit n is set when box n is ticked: boxes 0 and 2 give 1 + 4 = 5. Seven days fit the eight bits.
quint8 ScheduleRuleDialog::daysMask() const
{
    quint8 mask = 0;
    for (int day = 0; day < 7; ++day) {
        if (dayBoxes[day]->isChecked())
            mask |= quint8(1u << day);
    }
    return mask;
}

// Built like daysMask(), but 24 hours need the wider type: hours 6 and 18 give 0x40 + 0x40000 =
// 0x40040.
quint32 ScheduleRuleDialog::hoursMask() const
{
    quint32 mask = 0;
    for (int hour = 0; hour < 24; ++hour) {
        if (hourBoxes[hour]->isChecked())
            mask |= 1u << hour;
    }
    return mask;
}

QStringList ScheduleRuleDialog::typedMinutes() const
{
    // Commas, semicolons and spaces separate alike, in runs of any length: "0, 30;55" gives "0",
    // "30" and "55". A field with nothing but separators gives an empty list.
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    return minutesEdit->text().split(separators, Qt::SkipEmptyParts);
}

QList<int> ScheduleRuleDialog::minuteList() const
{
    return ScheduleRule::minutesFrom(typedMinutes());
}

QStringList ScheduleRuleDialog::notMinutes() const
{
    // Works on the same pieces as minuteList(), so both judge the same text.
    return ScheduleRule::notMinutes(typedMinutes());
}

// An empty result means there is nothing to complain about; refreshPreview() and accept() both
// rely on that.
QString ScheduleRuleDialog::minutesProblem() const
{
    QStringList wrong = notMinutes();
    if (wrong.isEmpty())
        return {};
    if (wrong.size() == 1)
        return tr("%1 is not a minute past the hour; enter whole minutes from 0 to 59, such as "
                  "0, 30.")
            .arg(wrong.constFirst());
    // The last entry is split off for the "and": 75, 80 and 99 are named as "75, 80 and 99".
    const QString last = wrong.takeLast();
    // Both values go in with one arg() call. Chained calls would take a "%2" typed by the user for
    // a place to fill in.
    return tr("%1 and %2 are not minutes past the hour; enter whole minutes from 0 to 59, such as "
              "0, 30.")
        .arg(wrong.join(QStringLiteral(", ")), last);
}

void ScheduleRuleDialog::setDays(quint8 mask)
{
    // One preview for the whole mask rather than one per box.
    for (int day = 0; day < 7; ++day) {
        const QSignalBlocker blocker(dayBoxes[day]);
        // Boxes outside the mask are unticked, so a shortcut replaces the selection rather than
        // adding to it.
        dayBoxes[day]->setChecked(mask & (1u << day));
    }
    refreshPreview();
}

void ScheduleRuleDialog::setHours(quint32 mask)
{
    for (int hour = 0; hour < 24; ++hour) {
        // Holds back the toggles as in setDays(), for one box at a time; the single refresh
        // follows the loop.
        const QSignalBlocker blocker(hourBoxes[hour]);
        hourBoxes[hour]->setChecked(mask & (1u << hour));
    }
    refreshPreview();
}

void ScheduleRuleDialog::refreshPreview()
{
    // Widgets created later in construction toggle boxes before the label exists.
    if (!previewLabel || !minutesEdit)
        return;

    // A preview of the minutes that were understood would hide the ones that were not; the
    // field's own line says which they are.
    const QString problem = minutesProblem();
    minutesProblemLabel->setText(problem);
    minutesProblemLabel->setVisible(!problem.isEmpty());
    // Gives screen readers the problem together with the field, not just as a separate label.
    minutesEdit->setAccessibleDescription(problem);
    if (!problem.isEmpty()) {
        previewLabel->setText(
            tr("<b>Not a schedule yet.</b> Correct the minutes past the hour first."));
        return;
    }

    // Without the {0} fallback of rule(), so that an empty minutes field reads as unusable.
    ScheduleRule shown;
    // A missing day, hour or minute ends here, before nextAfter() is asked for runs of a rule that
    // has none.
    shown.days = daysMask();
    shown.hours = hoursMask();
    shown.minutes = minuteList();
    if (shown.days == 0 || shown.hours == 0 || shown.minutes.isEmpty()) {
        previewLabel->setText(tr("<b>Nothing selected.</b> Pick at least one day, one hour and "
                                 "one minute past the hour."));
        return;
    }

    QStringList times;
    QDateTime from = QDateTime::currentDateTime();
    for (int i = 0; i < 4; ++i) {
        // The time found is the start of the next search, which gives up to four runs in a row. An
        // invalid time means there is no further run and ends the list early.
        from = shown.nextAfter(from);
        if (!from.isValid())
            break;
        times << formatRunTime(from);
    }

    const QString perWeek =
        tr("%1 per week.").arg(pluralCount(shown.runsPerWeek(), tr("run"), tr("runs")));
    QString text = QStringLiteral("<b>%1</b><br>%2").arg(shown.label(), perWeek);
    // Without a single run to name, the "Next:" line is left out.
    if (!times.isEmpty()) {
        text += QStringLiteral("<br><span style='color:#555;'>%1 %2</span>")
                    .arg(tr("Next:"), times.join(QStringLiteral(" &nbsp;|&nbsp; ")));
    }
    previewLabel->setText(text);
}

// Takes the place of the default slot behind OK: a return before the last line keeps the dialog
// open with its entries untouched.
void ScheduleRuleDialog::accept()
{
    if (daysMask() == 0) {
        warn(tr("Select at least one day."));
        return;
    }
    if (hoursMask() == 0) {
        warn(tr("Select at least one hour."));
        return;
    }
    // Comes before the test for an empty list, so that someone who typed just 75 is told about the
    // 75 rather than asked to enter a minute.
    if (const QString problem = minutesProblem(); !problem.isEmpty()) {
        warn(problem);
        // warn() returns once its box is closed, so the cursor lands in the field ready for the
        // correction.
        minutesEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (minuteList().isEmpty()) {
        warn(tr("Enter at least one minute past the hour, for example 0 or 55."));
        minutesEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::accept();
}

void ScheduleRuleDialog::warn(const QString &message)
{
    // Blocks until the user dismisses it, under the same title as the dialog.
    QMessageBox::warning(this, windowTitle(), message);
}

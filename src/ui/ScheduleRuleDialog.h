#pragma once

#include "model/SyncJob.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

// Edits one weekly rule: its days, its hours and its minutes past the hour, with a live preview.
// The dialog keeps no copy of the rule; every query reads the widgets.
class ScheduleRuleDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ScheduleRuleDialog(const ScheduleRule &rule, QWidget *parent = nullptr);

    // The rule the widgets describe; an empty minutes field gives minute 0.
    ScheduleRule rule() const;
    quint8 daysMask() const;
    quint32 hoursMask() const;
    // The distinct valid minutes typed (0 to 59), ascending; anything else typed is left out
    // here and listed by notMinutes(), and OK refuses it.
    QList<int> minuteList() const;
    QStringList notMinutes() const;

    void setDays(quint8 mask);
    void setHours(quint32 mask);
    void refreshPreview();

    void accept() override;

private:
    void buildDaysRow(QVBoxLayout *outer);
    void buildHoursRows(QVBoxLayout *outer);
    void buildMinutesRow(QVBoxLayout *outer);
    void buildPreview(QVBoxLayout *outer);
    void warn(const QString &message);

    QCheckBox *dayBoxes[7] = {};
    QCheckBox *hourBoxes[24] = {};
    QStringList typedMinutes() const;
    // The refusal of what was typed that is no minute; empty when all of it is.
    QString minutesProblem() const;

    QLineEdit *minutesEdit = nullptr;
    QLabel *minutesProblemLabel = nullptr;
    QLabel *previewLabel = nullptr;
};

#pragma once

#include "model/JobList.h"

#include <QAbstractTableModel>

// The job table over the job list: a row for each job in the list's order, and the texts,
// colours, icons, tooltips and sort keys of its cells. A failed run shows its reason in the row
// and the whole message in the tooltip; colours are fitted to the application's palette. It follows
// the list's signals. A click on a job's check box changes nothing by itself: it is handed on as
// enableRequested(), and the box shows what the list then holds.
class JobTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum class Column
    {
        Enabled,
        Name,
        Server,
        Mode,
        Schedule,
        NextRun,
        Progress,
        LastResult
    };
    Q_ENUM(Column)
    static constexpr int numberOfColumns = int(Column::LastResult) + 1;
    // What a column sorts by: the time itself for times, which their texts do not sort by.
    static constexpr int sortRole = Qt::UserRole;
    // The running job's share of its run done, from 0 to 1, in its Progress cell; no value for
    // any other job, nor while the run knows nothing to fetch yet.
    static constexpr int fractionRole = Qt::UserRole + 1;

    explicit JobTableModel(const JobList &jobs, QObject *parent = nullptr);

    // The cell of the job in row; invalid outside the list.
    QModelIndex cell(int row, Column column) const { return index(row, int(column)); }
    // The job a cell shows; noJob for an invalid one.
    JobId jobAt(const QModelIndex &index) const;
    // The row that shows the job; -1 for a job not in the list.
    int rowOf(JobId id) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    // The running job and how far its run has come (-1 while not known); noJob when none runs.
    void setRunProgress(JobId id, double fraction);

Q_SIGNALS:
    // The user ticked or unticked the job's check box.
    void enableRequested(JobId id, bool enabled);

private:
    QVariant display(const SyncJob &job, Column column) const;
    QVariant toolTip(const SyncJob &job, Column column) const;
    QVariant sortKey(const SyncJob &job, Column column) const;
    QVariant foreground(const SyncJob &job, Column column) const;
    QVariant decoration(const SyncJob &job, Column column) const;
    QString nextRunText(const SyncJob &job) const;
    void connectList();

    QVariant runFraction(JobId id) const;

    const JobList &jobs;
    JobId progressJob = noJob;
    double progressFraction = -1.0;
};

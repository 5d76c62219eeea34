/*
 * Puts the job list before Qt's views as a flat table and keeps no copy of the jobs: each cell is
 * worked out from the list when a view asks. Requests enter through data(), which picks the job by
 * row and hands it, with the column, to a helper for the role. The list's paired signals are
 * turned into the begin and end calls that Qt requires around a change of rows. The one state held
 * here is the running job and its fraction, set by setRunProgress() and read back through
 * runFraction().
 */
#include "ui/JobTableModel.h"

#include "mirror/MirrorResult.h"
#include "model/DisplayText.h"
#include "ui/TextColours.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QStyle>

#include <limits>

namespace {
// A run that failed tells why in its row: the first line of its message, the rest in the
// tooltip.
QString shortReason(const QString &message)
{
    // Without a line break the whole message is taken; "Login failed\nTry again" gives "Login
    // failed".
    return printableText(message.section(QLatin1Char('\n'), 0, 0).trimmed());
}

// lastOk counts only once there has been a run, so a job that has never run is not a failed one.
bool lastRunFailed(const SyncJob &job)
{
    return job.lastRun.isValid() && !job.lastOk;
}
} // namespace

// The list is held by reference, so it must outlive the model.
JobTableModel::JobTableModel(const JobList &jobs, QObject *parent)
    : QAbstractTableModel(parent), jobs(jobs)
{
    connectList();
}

void JobTableModel::connectList()
{
    // The whole row is announced, since one change to a job can alter several cells, such as the
    // check box and the next run.
    connect(&jobs, &JobList::jobChanged, this, [this](int row) {
        Q_EMIT dataChanged(index(row, 0), index(row, numberOfColumns - 1));
    });
    // beginInsertRows() has to come before the list grows and endInsertRows() after, or views and
    // proxies lose track of their rows. The signals must therefore arrive in pairs; removal and
    // reset below follow the same rule.
    connect(&jobs, &JobList::jobAboutToBeAdded, this,
            [this](int row) { beginInsertRows(QModelIndex(), row, row); });
    connect(&jobs, &JobList::jobAdded, this, [this] { endInsertRows(); });
    connect(&jobs, &JobList::jobAboutToBeRemoved, this,
            [this](int row) { beginRemoveRows(QModelIndex(), row, row); });
    connect(&jobs, &JobList::jobRemoved, this, [this] { endRemoveRows(); });
    connect(&jobs, &JobList::aboutToReset, this, [this] { beginResetModel(); });
    connect(&jobs, &JobList::wasReset, this, [this] { endResetModel(); });
}

JobId JobTableModel::jobAt(const QModelIndex &index) const
{
    return index.isValid() ? jobs.idAt(index.row()) : noJob;
}

int JobTableModel::rowOf(JobId id) const
{
    return jobs.rowOf(id);
}

int JobTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children in a table.
    return parent.isValid() ? 0 : jobs.size();
}

int JobTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : numberOfColumns;
}

QVariant JobTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headings and other roles get the base class's answer, which for the text is the row
    // number counted from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (Column(section)) {
    case Column::Enabled:
        return QString();
    case Column::Name:
        return tr("Job");
    case Column::Server:
        return tr("Server");
    case Column::Mode:
        return tr("Mode");
    case Column::Schedule:
        return tr("Schedule");
    case Column::NextRun:
        return tr("Next run");
    case Column::Progress:
        return tr("Progress");
    case Column::LastResult:
        return tr("Last result");
    }
    return QVariant();
}

Qt::ItemFlags JobTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Only the check box changes by the user's hand; no cell is edited as text.
    if (Column(index.column()) == Column::Enabled)
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QVariant JobTableModel::data(const QModelIndex &index, int role) const
{
    // An index kept from before a removal may point past the end, so the row is checked before the
    // list is read.
    if (!index.isValid() || index.row() >= jobs.size())
        return QVariant();
    const SyncJob &job = jobs.at(index.row());
    const Column column = Column(index.column());
    switch (role) {
    case Qt::DisplayRole:
        // Drawn as a bar by the window's delegate; the text is for whatever else shows the model.
        if (column == Column::Progress) {
            // The cast cuts off the decimals: 0.996 reads "99%", and "100%" appears only when the
            // fraction reaches 1.
            const QVariant fraction = runFraction(jobs.idAt(index.row()));
            return fraction.isValid()
                       ? QVariant(QStringLiteral("%1%").arg(int(fraction.toDouble() * 100.0)))
                       : QVariant();
        }
        return display(job, column);
    case Qt::ToolTipRole:
        return toolTip(job, column);
    case fractionRole:
        return column == Column::Progress ? runFraction(jobs.idAt(index.row())) : QVariant();
    case Qt::CheckStateRole:
        if (column == Column::Enabled)
            return job.enabled ? Qt::Checked : Qt::Unchecked;
        // No value, unlike Unchecked, keeps views from drawing a check box in the other columns.
        return QVariant();
    case Qt::ForegroundRole:
        return foreground(job, column);
    case Qt::DecorationRole:
        return decoration(job, column);
    case sortRole:
        return sortKey(job, column);
    default:
        return QVariant();
    }
}

QVariant JobTableModel::display(const SyncJob &job, Column column) const
{
    switch (column) {
    case Column::Enabled:
        return QVariant();
    case Column::Name:
        return job.name;
    case Column::Server:
        return job.serverLabel();
    case Column::Mode:
        return job.syncModeLabel();
    case Column::Schedule:
        return job.scheduleLabel();
    case Column::NextRun:
        return nextRunText(job);
    case Column::Progress:
        return QVariant(); // the run's, not the job's: see data()
    case Column::LastResult:
        if (!job.lastRun.isValid())
            return tr("never run");
        // The reason stands in for the summary only when the run failed and left a text; a
        // successful run with a warning keeps its summary. Both values are filled in by one arg()
        // call, so a "%1" or "%2" inside a message stays as it is.
        return QStringLiteral("%1  %2").arg(job.lastRun.toString(QStringLiteral("HH:mm")),
                                            lastRunFailed(job) && !job.lastWarning.isEmpty()
                                                ? shortReason(job.lastWarning)
                                                : summaryInTodaysUnits(job.lastSummary));
    }
    return QVariant();
}

// A selected row is drawn in the palette's highlighted text, whatever colour is asked here; a
// last run that went well, or was stopped, has no colour of its own.
QVariant JobTableModel::foreground(const SyncJob &job, Column column) const
{
    if (column != Column::LastResult)
        return QVariant();
    const QPalette palette = QGuiApplication::palette();
    if (!job.lastRun.isValid())
        return TextColours::muted(palette);
    // Failure is tested before the warning, because a failed run can carry its reason in
    // lastWarning too and would otherwise take the warning colour.
    if (!job.lastOk)
        return TextColours::failure(palette);
    if (!job.lastWarning.isEmpty())
        return TextColours::warning(palette);
    return QVariant();
}

// The icon tells a failure from a warning without relying on colour alone.
QVariant JobTableModel::decoration(const SyncJob &job, Column column) const
{
    if (column != Column::LastResult || !job.lastRun.isValid())
        return QVariant();
    // The same order as in foreground(), so that icon and colour agree.
    if (!job.lastOk)
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
    if (!job.lastWarning.isEmpty())
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    return QVariant();
}

// Jobs without a time sort after those with one.
QVariant JobTableModel::sortKey(const SyncJob &job, Column column) const
{
    const auto orLast = [](const QDateTime &when) {
        return when.isValid() ? when.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
    };
    switch (column) {
    case Column::Enabled:
        return job.enabled;
    case Column::NextRun:
        // nextRun may hold a time that is not going to be kept while the job is disabled or AUTO
        // is off, so it is not used for sorting then.
        if (!job.enabled || !jobs.isAuto())
            return std::numeric_limits<qint64>::max();
        return orLast(job.nextRun);
    case Column::LastResult:
        return orLast(job.lastRun);
    default:
        // Lower case makes the order ignore capitals: "beta" comes before "Zeta", which plain
        // character codes would reverse. Progress cells have no text here and so all compare
        // equal.
        return display(job, column).toString().toLower();
    }
}

QVariant JobTableModel::toolTip(const SyncJob &job, Column column) const
{
    switch (column) {
    case Column::Enabled:
        return tr("Include this job when AUTO is on");
    case Column::Server:
        return QStringLiteral("%1  ->  %2").arg(job.config.remoteDir, job.config.localDir);
    case Column::LastResult:
        // Offered after successful runs as well, whose cell shows only the summary.
        return job.lastWarning.isEmpty() ? QVariant() : printableText(job.lastWarning, true);
    default:
        return QVariant();
    }
}

QString JobTableModel::nextRunText(const SyncJob &job) const
{
    // The first state that holds wins, so what the job is doing now outranks its settings: a
    // disabled job that is running reads "running...", not "disabled".
    if (job.previewing)
        return tr("previewing...");
    if (job.running)
        return tr("running...");
    if (job.queued)
        return tr("queued");
    if (!job.enabled)
        return tr("disabled");
    if (jobs.isAuto() && job.nextRun.isValid())
        return job.nextRun.toString(QStringLiteral("ddd HH:mm:ss"));
    // Reached with AUTO off, and also with AUTO on when the job has no valid next time.
    return tr("manual");
}

bool JobTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || Column(index.column()) != Column::Enabled)
        return false;
    // Nothing is stored, so no dataChanged() is sent from here; the repaint follows when the list
    // reports the change through jobChanged.
    Q_EMIT enableRequested(jobAt(index), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

void JobTableModel::setRunProgress(JobId id, double fraction)
{
    // The former job's cell must be repainted too, or its bar would stay on screen when the run
    // passes to another job.
    const JobId before = progressJob;
    // Both fields are set before the signals go out, because a view may call data() while it
    // handles them.
    progressJob = id;
    progressFraction = fraction;
    for (const JobId changed : {before, id}) {
        const int row = jobs.rowOf(changed);
        // noJob, or a job removed meanwhile, has no row and is passed over.
        if (row >= 0)
            Q_EMIT dataChanged(cell(row, Column::Progress), cell(row, Column::Progress));
    }
}

QVariant JobTableModel::runFraction(JobId id) const
{
    // noJob needs its own test: with no run going, progressJob is noJob as well and the two would
    // match.
    if (id == noJob || id != progressJob || progressFraction < 0)
        return QVariant();
    return qBound(0.0, progressFraction, 1.0);
}

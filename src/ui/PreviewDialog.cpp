#include "ui/PreviewDialog.h"

#include "model/DisplayText.h"
#include "ui/TextColours.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
using Action = PlannedChange::Action;

// Keeps the order of the plan. An empty result makes buildPlan leave out the whole group.
QList<PlannedChange> changesOf(const QList<PlannedChange> &plan, Action action)
{
    QList<PlannedChange> changes;
    for (const PlannedChange &change : plan) {
        if (change.action == action)
            changes.append(change);
    }
    return changes;
}

// Sizes the server does not give add nothing: the total is what is known to come.
qint64 knownBytes(const QList<PlannedChange> &downloads)
{
    qint64 bytes = 0;
    // A negative size means unknown and counts as zero: 100, -1 and 50 add up to 150, not 149.
    for (const PlannedChange &change : downloads)
        bytes += qMax<qint64>(0, change.size);
    return bytes;
}

QString downloadDetail(const PlannedChange &change)
{
    // Zero is a known size and is shown; only a negative one leaves the reason standing alone.
    if (change.size < 0)
        return change.reason;
    return PreviewDialog::tr("%1, %2").arg(change.reason, transferSizeText(change.size));
}

QString files(int count)
{
    return pluralCount(count, PreviewDialog::tr("file"), PreviewDialog::tr("files"));
}

QString deletionDetail(const PlannedChange &change)
{
    if (!change.folder)
        return PreviewDialog::tr("file");
    return PreviewDialog::tr("folder, %1").arg(files(change.files));
}

// The deletions of one folder of the job, in the order the walk planned them.
struct FolderDeletions
{
    QString folder; // below the job's folder; empty for the job's folder itself
    QList<PlannedChange> changes;
    int files = 0;
};

QList<FolderDeletions> byFolder(const MirrorResult &result, const QList<PlannedChange> &deletions)
{
    QList<FolderDeletions> folders;
    for (const PlannedChange &change : deletions) {
        const QString path = pathInJob(result, change);
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : path.left(slash);
        auto found = std::find_if(folders.begin(), folders.end(),
                                  [&](const FolderDeletions &f) { return f.folder == folder; });
        if (found == folders.end())
            found = folders.insert(folders.end(), FolderDeletions{folder, {}, 0});
        found->changes << change;
        found->files += change.files;
    }
    return folders;
}

// A path cut short in the middle when the column is narrow, so that the file's name stays; the
// tooltip holds it whole.
void setPath(QTreeWidgetItem *item, const QString &path)
{
    item->setText(0, path);
    item->setToolTip(0, path);
}

QLabel *plainLabel(const QString &text, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    // Server text (names, replies) may stand in it, which must never be taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}
} // namespace

PreviewDialog::PreviewDialog(const QString &jobName, const MirrorResult &result, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Preview of '%1'").arg(jobName));
    resize(640, 440);

    auto *root = new QVBoxLayout(this);
    root->addWidget(
        plainLabel(printableText(previewSummary(result)), QStringLiteral("summaryLabel"), this));
    addMessages(result);
    if (!result.plan.isEmpty())
        root->addWidget(buildPlan(result), 1);
    else
        root->addStretch(1);
    root->addWidget(buildButtons());
}

// A failure says why, and so, as a warning, does a preview that could not see everything, whose
// unseen entries may hold changes; a clean preview without changes says so instead of showing an
// empty list.
void PreviewDialog::addMessages(const MirrorResult &result)
{
    auto *root = qobject_cast<QVBoxLayout *>(layout());
    if ((!result.ok || result.incomplete()) && !result.message.isEmpty()) {
        QLabel *reason =
            plainLabel(printableText(result.message, true), QStringLiteral("messageLabel"), this);
        QPalette shown = reason->palette();
        shown.setColor(QPalette::WindowText, result.ok ? TextColours::cautionOnWindow(shown)
                                                       : TextColours::warningOnWindow(shown));
        reason->setPalette(shown);
        root->addWidget(reason);
    } else if (result.ok && result.plan.isEmpty()) {
        root->addWidget(
            plainLabel(tr("Nothing would change."), QStringLiteral("messageLabel"), this));
    }
}

QTreeWidget *PreviewDialog::buildPlan(const MirrorResult &result)
{
    auto *tree = new QTreeWidget(this);
    tree->setObjectName(QStringLiteral("planTree"));
    tree->setColumnCount(2);
    tree->setHeaderLabels({tr("Path"), tr("Details")});
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setStretchLastSection(false);
    tree->setSelectionMode(QAbstractItemView::NoSelection);
    tree->setTextElideMode(Qt::ElideMiddle);

    const QList<PlannedChange> downloads = changesOf(result.plan, Action::Download);
    if (!downloads.isEmpty()) {
        QTreeWidgetItem *group = addGroup(
            tree, tr("Download (%1, %2)")
                      .arg(files(int(downloads.size())), transferSizeText(knownBytes(downloads))));
        for (const PlannedChange &change : downloads) {
            auto *item = new QTreeWidgetItem(group);
            setPath(item, printableText(pathInJob(result, change)));
            item->setText(1, downloadDetail(change));
        }
    }
    const QList<PlannedChange> deletions = changesOf(result.plan, Action::Delete);
    if (!deletions.isEmpty())
        addDeletions(tree, result, deletions);
    tree->expandAll();
    tree->resizeColumnToContents(1);
    return tree;
}

// Each folder that loses entries gets a heading with how many files it loses, and every line of
// the group is in the warning colour: what goes is what a user must not miss.
void PreviewDialog::addDeletions(QTreeWidget *tree, const MirrorResult &result,
                                 const QList<PlannedChange> &deletions)
{
    const QBrush warning(TextColours::warningOnBase(tree->palette()));
    int total = 0;
    for (const PlannedChange &change : deletions)
        total += change.files;
    QTreeWidgetItem *group = addGroup(tree, tr("Delete (%1)").arg(files(total)));
    group->setForeground(0, warning);
    for (const FolderDeletions &folder : byFolder(result, deletions)) {
        auto *heading = new QTreeWidgetItem(group);
        setPath(heading, folder.folder.isEmpty() ? tr("(the job's folder)")
                                                 : printableText(folder.folder + QLatin1Char('/')));
        heading->setText(1, files(folder.files));
        for (const PlannedChange &change : folder.changes) {
            auto *item = new QTreeWidgetItem(heading);
            const QString path = pathInJob(result, change);
            item->setText(0, printableText(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)));
            item->setToolTip(0, printableText(path));
            item->setText(1, deletionDetail(change));
            item->setForeground(0, warning);
            item->setForeground(1, warning);
        }
        heading->setForeground(0, warning);
        heading->setForeground(1, warning);
    }
}

QTreeWidgetItem *PreviewDialog::addGroup(QTreeWidget *tree, const QString &title)
{
    // Created inside the tree, because spanning the columns takes effect only on an item that
    // already belongs to one.
    auto *group = new QTreeWidgetItem(tree, {title});
    group->setFirstColumnSpanned(true);
    QFont bold = group->font(0);
    bold.setBold(true);
    group->setFont(0, bold);
    return group;
}

QDialogButtonBox *PreviewDialog::buildButtons()
{
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *run = buttons->addButton(tr("&Run Now"), QDialogButtonBox::AcceptRole);
    run->setObjectName(QStringLiteral("runNowButton"));
    QPushButton *close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setDefault(true);
    connect(run, &QPushButton::clicked, this, [this] {
        Q_EMIT runRequested();
        accept();
    });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    return buttons;
}

#include "ui/PreviewDialog.h"

#include "model/DisplayText.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
using Action = PlannedChange::Action;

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
    for (const PlannedChange &change : downloads)
        bytes += qMax<qint64>(0, change.size);
    return bytes;
}

QString downloadDetail(const PlannedChange &change)
{
    if (change.size < 0)
        return change.reason;
    return PreviewDialog::tr("%1, %2").arg(change.reason, transferSizeText(change.size));
}

QString deletionDetail(const PlannedChange &change)
{
    if (!change.folder)
        return PreviewDialog::tr("file");
    return PreviewDialog::tr("folder, %1")
        .arg(pluralCount(change.files, PreviewDialog::tr("file"), PreviewDialog::tr("files")));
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
        plainLabel(printableText(runSummary(result)), QStringLiteral("summaryLabel"), this));
    addMessages(result);
    if (!result.plan.isEmpty())
        root->addWidget(buildPlan(result.plan), 1);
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
        reason->setStyleSheet(result.ok ? QStringLiteral("color:#b07010;")
                                        : QStringLiteral("color:#c03020;"));
        root->addWidget(reason);
    } else if (result.ok && result.plan.isEmpty()) {
        root->addWidget(
            plainLabel(tr("Nothing would change."), QStringLiteral("messageLabel"), this));
    }
}

QTreeWidget *PreviewDialog::buildPlan(const QList<PlannedChange> &plan)
{
    auto *tree = new QTreeWidget(this);
    tree->setObjectName(QStringLiteral("planTree"));
    tree->setColumnCount(2);
    tree->setHeaderLabels({tr("Path"), tr("Details")});
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setStretchLastSection(false);
    tree->setSelectionMode(QAbstractItemView::NoSelection);

    const QList<PlannedChange> downloads = changesOf(plan, Action::Download);
    if (!downloads.isEmpty()) {
        QTreeWidgetItem *group =
            addGroup(tree, tr("Download (%1, %2)")
                               .arg(pluralCount(int(downloads.size()), tr("file"), tr("files")),
                                    transferSizeText(knownBytes(downloads))));
        for (const PlannedChange &change : downloads)
            new QTreeWidgetItem(group, {printableText(change.path), downloadDetail(change)});
    }
    const QList<PlannedChange> deletions = changesOf(plan, Action::Delete);
    if (!deletions.isEmpty()) {
        QTreeWidgetItem *group = addGroup(
            tree,
            tr("Delete (%1)").arg(pluralCount(int(deletions.size()), tr("entry"), tr("entries"))));
        for (const PlannedChange &change : deletions)
            new QTreeWidgetItem(group, {printableText(change.path), deletionDetail(change)});
    }
    tree->expandAll();
    tree->resizeColumnToContents(1);
    return tree;
}

QTreeWidgetItem *PreviewDialog::addGroup(QTreeWidget *tree, const QString &title)
{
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
    QPushButton *run = buttons->addButton(tr("Run now"), QDialogButtonBox::AcceptRole);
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

#pragma once

#include "mirror/MirrorResult.h"

#include <QDialog>

class QDialogButtonBox;
class QTreeWidget;
class QTreeWidgetItem;

// Shows what a run of a job would do, from the result of its preview: the downloads and the
// deletions (by folder) in two groups, with paths below the job's folders, the summary in
// words, and why the preview failed or held deletions back. "Run Now" asks for the real run through
// runRequested() and closes the dialog.
class PreviewDialog : public QDialog
{
    Q_OBJECT
public:
    PreviewDialog(const QString &jobName, const MirrorResult &result, QWidget *parent = nullptr);

Q_SIGNALS:
    void runRequested();

private:
    void addMessages(const MirrorResult &result);
    QTreeWidget *buildPlan(const MirrorResult &result);
    void addDeletions(QTreeWidget *tree, const MirrorResult &result,
                      const QList<PlannedChange> &deletions);
    QTreeWidgetItem *addGroup(QTreeWidget *tree, const QString &title);
    QDialogButtonBox *buildButtons();
};

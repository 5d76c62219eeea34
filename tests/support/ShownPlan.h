#pragma once

#include "ui/PreviewDialog.h"

#include <QStringList>
#include <QTreeWidget>

// The rows below item, each indented by its depth, path and detail.
inline void addShownRows(const QTreeWidgetItem *item, const QString &indent, QStringList *lines)
{
    for (int row = 0; row < item->childCount(); ++row) {
        const QTreeWidgetItem *child = item->child(row);
        *lines << QStringLiteral("%1%2 | %3").arg(indent, child->text(0), child->text(1));
        addShownRows(child, indent + QLatin1String("  "), lines);
    }
}

// A preview's plan as its dialog shows it: each group's title, then its rows indented, path and
// detail, a folder's rows below it; nothing when it shows no plan at all.
inline QStringList shownPlan(const PreviewDialog &dialog)
{
    const auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("planTree"));
    if (!tree)
        return {};
    QStringList lines;
    for (int group = 0; group < tree->topLevelItemCount(); ++group) {
        const QTreeWidgetItem *item = tree->topLevelItem(group);
        lines << item->text(0);
        addShownRows(item, QStringLiteral("  "), &lines);
    }
    return lines;
}

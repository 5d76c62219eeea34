#pragma once

#include "ui/PreviewDialog.h"

#include <QStringList>
#include <QTreeWidget>

// A preview's plan as its dialog shows it: each group's title, then its rows indented, path and
// detail; nothing when it shows no plan at all.
inline QStringList shownPlan(const PreviewDialog &dialog)
{
    const auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("planTree"));
    if (!tree)
        return {};
    QStringList lines;
    for (int group = 0; group < tree->topLevelItemCount(); ++group) {
        const QTreeWidgetItem *item = tree->topLevelItem(group);
        lines << item->text(0);
        for (int row = 0; row < item->childCount(); ++row)
            lines << QStringLiteral("  %1 | %2")
                         .arg(item->child(row)->text(0), item->child(row)->text(1));
    }
    return lines;
}

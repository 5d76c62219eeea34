#include "ui/TransfersView.h"

#include "model/DisplayText.h"
#include "ui/ProgressBarDelegate.h"

#include <QHeaderView>

TransfersView::TransfersView(QWidget *parent) : QTreeWidget(parent)
{
    setHeaderLabels({tr("Connection"), tr("File"), tr("Progress"), tr("Rate"), tr("Size")});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setItemDelegateForColumn(int(Column::Progress), new ProgressBarDelegate(fractionRole, this));
    QHeaderView *columns = header();
    columns->setStretchLastSection(false);
    columns->setSectionResizeMode(int(Column::File), QHeaderView::Stretch);
    columns->resizeSection(int(Column::Progress), 140);
}

void TransfersView::showTransfers(const QList<TransferProgress> &transfers)
{
    // Rows are kept and refilled, so the view does not flicker ten times a second.
    while (topLevelItemCount() > transfers.size())
        delete takeTopLevelItem(topLevelItemCount() - 1);
    while (topLevelItemCount() < transfers.size())
        addTopLevelItem(new QTreeWidgetItem(this));
    for (int i = 0; i < transfers.size(); ++i) {
        const TransferProgress &transfer = transfers.at(i);
        QTreeWidgetItem *row = topLevelItem(i);
        // Names come from the server: shown as plain, printable text.
        const QString name = printableText(transfer.name);
        row->setText(int(Column::Connection), QString::number(transfer.connection));
        row->setText(int(Column::File), name);
        row->setToolTip(int(Column::File), name);
        const double fraction = transfer.fraction();
        row->setData(int(Column::Progress), fractionRole,
                     fraction >= 0 ? QVariant(fraction) : QVariant());
        row->setText(int(Column::Progress),
                     fraction >= 0 ? QString() : transferSizeText(transfer.done));
        row->setText(int(Column::Rate), transferRateText(transfer.rate));
        row->setText(int(Column::Size),
                     transfer.total >= 0 ? transferSizeText(transfer.total) : tr("unknown"));
        row->setTextAlignment(int(Column::Rate), Qt::AlignRight | Qt::AlignVCenter);
        row->setTextAlignment(int(Column::Size), Qt::AlignRight | Qt::AlignVCenter);
    }
}

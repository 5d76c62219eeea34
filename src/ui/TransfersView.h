#pragma once

#include "mirror/RunProgress.h"

#include <QTreeWidget>

// The downloads of a run under way, a row for each connection that is fetching: its number, the
// file, a bar with the file's share, its rate and its size. It shows what the mirror last
// reported and is emptied when the run ends.
class TransfersView : public QTreeWidget
{
    Q_OBJECT
public:
    enum class Column
    {
        Connection,
        File,
        Progress,
        Rate,
        Size
    };
    // Where a row's progress cell holds its fraction for the bar; none for a file of unknown
    // size.
    static constexpr int fractionRole = Qt::UserRole + 1;

    explicit TransfersView(QWidget *parent = nullptr);

    void showTransfers(const QList<TransferProgress> &transfers);
};

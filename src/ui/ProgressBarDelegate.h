#pragma once

#include <QStyledItemDelegate>

// Draws a cell as a progress bar with its percentage, as file-transfer and torrent clients draw
// their queues, wherever the model gives a fraction from 0 to 1 under its role; any other cell
// is drawn as usual.
class ProgressBarDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ProgressBarDelegate(int fractionRole, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    // The percentage a fraction is shown as: rounded down, so that 100% means all of it.
    static int percentOf(double fraction);

private:
    // The bar's colours on a row of the palette, each readable on what it is drawn on.
    struct Colours
    {
        QColor track;
        QColor done;
        QColor textOnDone;
        QColor textOnTrack;
    };
    static Colours coloursFor(const QPalette &palette, bool selected);
    static void paintBar(QPainter *painter, const QStyleOptionViewItem &option, int percent);

    const int role;
};

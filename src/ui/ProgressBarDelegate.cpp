#include "ui/ProgressBarDelegate.h"
#include "ui/TextColours.h"

#include <QApplication>
#include <QPainter>

ProgressBarDelegate::ProgressBarDelegate(int fractionRole, QObject *parent)
    : QStyledItemDelegate(parent), role(fractionRole)
{}

int ProgressBarDelegate::percentOf(double fraction)
{
    return int(qBound(0.0, fraction, 1.0) * 100.0);
}

void ProgressBarDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    const QVariant fraction = index.data(role);
    if (!fraction.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's selection and alternating colour stay behind the bar.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    paintBar(painter, option, percentOf(fraction.toDouble()));
}

ProgressBarDelegate::Colours ProgressBarDelegate::coloursFor(const QPalette &palette, bool selected)
{
    Colours colours;
    colours.track = palette.color(QPalette::Base);
    // On a selected row the highlight lies all around the bar, and a part done in the same
    // colour would vanish into it: there it takes the colour of the text.
    const QColor wanted = palette.color(selected ? QPalette::Text : QPalette::Highlight);
    colours.done = TextColours::readableOn(wanted, colours.track);
    colours.textOnDone = TextColours::readableOn(colours.track, colours.done);
    colours.textOnTrack = TextColours::readableOn(palette.color(QPalette::Text), colours.track);
    return colours;
}

// Drawn by hand rather than by the style, whose bars take the highlight for the part done
// and shade it as they like, so that each colour is one checked against the palette.
void ProgressBarDelegate::paintBar(QPainter *painter, const QStyleOptionViewItem &option,
                                   int percent)
{
    const Colours colours = coloursFor(option.palette, option.state & QStyle::State_Selected);
    const QRect bar = option.rect.adjusted(3, 3, -4, -4);
    const QRect done(bar.topLeft(), QSize(bar.width() * percent / 100, bar.height()));
    const QString text = QStringLiteral("%1%").arg(percent);
    painter->save();
    painter->fillRect(bar, colours.track);
    painter->fillRect(done, colours.done);
    painter->setPen(colours.done);
    painter->drawRect(bar);
    painter->setFont(option.font);
    painter->setClipRect(done);
    painter->setPen(colours.textOnDone);
    painter->drawText(bar, Qt::AlignCenter, text);
    painter->setClipRegion(QRegion(bar.adjusted(0, 0, 1, 1)).subtracted(done));
    painter->setPen(colours.textOnTrack);
    painter->drawText(bar, Qt::AlignCenter, text);
    painter->restore();
}

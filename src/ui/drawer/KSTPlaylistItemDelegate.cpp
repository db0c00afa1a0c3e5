#include "ui/drawer/KSTPlaylistItemDelegate.h"

#include "ui/drawer/KSTPlaylistRowModel.h"
#include "ui/drawer/KSTPlaylistTableView.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>

void KSTPlaylistItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    panel.text.clear();
    const QStyle *style = panel.widget ? panel.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, panel.widget);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (const auto *table = qobject_cast<const KSTPlaylistTableView *>(option.widget)) {
        const double flash = table->flashValue(index.row());
        if (flash > 0)
            painter->fillRect(option.rect, QColor::fromRgbF(1, 1, 1, 0.1 * flash));
    }

    const bool selectedRow = option.state & QStyle::State_Selected;
    QColor text = option.palette.color(selectedRow ? QPalette::HighlightedText : QPalette::Text);
    text.setAlphaF(float(index.data(KSTPlaylistRowModel::TextAlphaRole).toDouble()));

    // The pie: an outlined disc filled clockwise from twelve o'clock by the progress.
    const int side = std::min(option.rect.height() - 8, 14);
    const QRectF pie(option.rect.left() + 6, option.rect.center().y() - side / 2.0, side, side);
    const double progress = std::clamp(index.data(KSTPlaylistRowModel::ProgressRole).toDouble(), 0.0, 1.0);
    painter->setPen(QPen(text, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(pie);
    if (progress > 0) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(text);
        painter->drawPie(pie.adjusted(2, 2, -2, -2), 90 * 16, -int(progress * 360 * 16));
    }

    QFont font = option.font;
    font.setBold(index.data(KSTPlaylistRowModel::SelectedMovieRole).toBool());
    painter->setFont(font);
    painter->setPen(text);
    const QRect titleRect = option.rect.adjusted(int(pie.right()) - option.rect.left() + 8, 0, -6, 0);
    const QString title =
        QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, titleRect.width());
    painter->drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft, title);
    painter->restore();
}

#include "ui/drawer/KSTPlaylistItemDelegate.h"

#include "ui/common/KSTPieProgressIndicator.h"

#include "ui/drawer/KSTPlaylistRowModel.h"
#include "ui/drawer/KSTPlaylistTableView.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

void KSTPlaylistItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    panel.text.clear();
    const QStyle *style = panel.widget ? panel.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, panel.widget);

    painter->save();
    if (const auto *table = qobject_cast<const KSTPlaylistTableView *>(option.widget)) {
        const double flash = table->flashValue(index.row());
        if (flash > 0)
            painter->fillRect(option.rect, QColor::fromRgbF(1, 1, 1, 0.1 * flash));
    }

    // On the selection's colour dimmed titles would not read: selected rows are drawn opaque.
    const bool selectedRow = option.state & QStyle::State_Selected;
    QColor text = option.palette.color(selectedRow ? QPalette::HighlightedText : QPalette::Text);
    if (!selectedRow)
        text.setAlphaF(float(index.data(KSTPlaylistRowModel::TextAlphaRole).toDouble()));

    // The pie: the part not yet watched filled, the watched part opening clockwise from twelve o'clock.
    const int side = std::min(option.rect.height() - 8, 14);
    const QRectF disc(option.rect.left() + 6, option.rect.center().y() - side / 2.0, side, side);
    const double progress = std::clamp(index.data(KSTPlaylistRowModel::ProgressRole).toDouble(), 0.0, 1.0);
    const double top = std::floor(disc.top());
    const Pie pie{text.rgba(), side, int(std::lround(progress * WatchedSteps)), disc.top() - top,
                  painter->device()->devicePixelRatioF()};
    painter->drawPixmap(QPointF(disc.left() - 1, top - 1), pixmap(pie));

    QFont font = option.font;
    font.setBold(index.data(KSTPlaylistRowModel::SelectedMovieRole).toBool());
    painter->setFont(font);
    painter->setPen(text);
    const QRect titleRect = option.rect.adjusted(int(disc.right()) - option.rect.left() + 8, 0, -6, 0);
    const QStaticText &title = this->title(index.data(Qt::DisplayRole).toString(), font, titleRect.width());
    painter->drawStaticText(
        QPointF(titleRect.left(), titleRect.top() + (titleRect.height() - title.size().height()) / 2), title);
    painter->restore();
}

const QStaticText &KSTPlaylistItemDelegate::title(const QString &text, const QFont &font, int width) const
{
    // Bold and regular titles share the font's other properties.
    QFont regular = font;
    regular.setBold(false);
    if (regular != m_titleFont) {
        m_titles.clear();
        m_titleFont = regular;
    }
    const QString key = QStringLiteral("%1\n%2\n%3").arg(font.bold()).arg(width).arg(text);
    if (const QStaticText *cached = m_titles.object(key))
        return *cached;
    auto *title = new QStaticText(QFontMetrics(font).elidedText(text, Qt::ElideMiddle, width));
    title->setTextFormat(Qt::PlainText);
    title->prepare(QTransform(), font);
    m_titles.insert(key, title);
    return *title;
}

const QPixmap &KSTPlaylistItemDelegate::pixmap(const Pie &pie) const
{
    if (const QPixmap *cached = m_pies.object(pie))
        return *cached;
    auto *pixmap = new QPixmap(QSize(pie.side + 2, pie.side + 2) * pie.pixelRatio);
    pixmap->setDevicePixelRatio(pie.pixelRatio);
    pixmap->fill(Qt::transparent);
    QPainter painter(pixmap);
    KSTPieProgressIndicator::draw(painter, QRectF(1, 1 + pie.offset, pie.side, pie.side),
                                  double(pie.watched) / WatchedSteps, QColor::fromRgba(pie.color));
    painter.end();
    m_pies.insert(pie, pixmap);
    return *pixmap;
}

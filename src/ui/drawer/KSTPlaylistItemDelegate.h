#pragma once

#include <QStyledItemDelegate>

// Paints one drawer row: the selection background, the row's flash (from the table), a pie of the movie's
// relative progress and the title at the row's alpha, bold for the playlist's selected movie.
//
// Threads: main thread only. Owned by the table it paints for.
class KSTPlaylistItemDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

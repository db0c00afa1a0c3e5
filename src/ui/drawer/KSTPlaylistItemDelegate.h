#pragma once

#include <QCache>
#include <QFont>
#include <QPixmap>
#include <QStaticText>
#include <QStyledItemDelegate>

// Paints one drawer row: the selection background, the row's flash (from the table), a pie of the movie's relative
// progress and the title at the row's alpha (opaque on the selection), bold for the playlist's selected movie. Elided
// titles and pies are kept once made: a reload repaints mostly the rows it painted before.
//
// Threads: main thread only. Owned by the table it paints for.
class KSTPlaylistItemDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // Pies differ in steps of 1/16°.
    static constexpr int WatchedSteps = 360 * 16;

    // The progress pie (KSTPieProgressIndicator's drawing) of the side for `watched` / WatchedSteps, drawn in the
    // colour `offset` pixels below a pixel boundary.
    struct Pie
    {
        QRgb color;
        int side;
        int watched;
        double offset;
        double pixelRatio;

        bool operator==(const Pie &) const = default;
        friend size_t qHash(const Pie &pie, size_t seed = 0)
        {
            return qHashMulti(seed, pie.color, pie.side, pie.watched, pie.offset, pie.pixelRatio);
        }
    };

    // The title elided in the middle to the width, laid out in the font.
    const QStaticText &title(const QString &text, const QFont &font, int width) const;
    // The pie in a pixmap one pixel larger than the disc on each side.
    const QPixmap &pixmap(const Pie &pie) const;

    // The font the titles were laid out in.
    mutable QFont m_titleFont;
    mutable QCache<QString, QStaticText> m_titles{512};
    mutable QCache<Pie, QPixmap> m_pies{64};
};

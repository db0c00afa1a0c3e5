#include "ui/KSTPlayerIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// The shapes on a 32 × 32 grid.
QPainterPath shape(const QString &name)
{
    QPainterPath path;
    const auto triangle = [&path](double left, double right) {
        path.moveTo(left, 8);
        path.lineTo(right, 16);
        path.lineTo(left, 24);
        path.closeSubpath();
    };
    if (name == QLatin1String("PlayIcon")) {
        triangle(10, 24);
    } else if (name == QLatin1String("PauseIcon")) {
        path.addRect(9, 8, 5, 16);
        path.addRect(18, 8, 5, 16);
    } else if (name == QLatin1String("StopIcon")) {
        path.addRect(9, 9, 14, 14);
    } else if (name == QLatin1String("ForwardIcon")) {
        triangle(6, 16);
        triangle(16, 26);
    } else if (name == QLatin1String("AudioIcon")) {
        // A loudspeaker.
        path.addRect(6, 12, 6, 8);
        path.moveTo(12, 12);
        path.lineTo(20, 6);
        path.lineTo(20, 26);
        path.lineTo(12, 20);
        path.closeSubpath();
        path.addRect(23, 14, 2, 4);
    } else if (name == QLatin1String("SubtitlesIcon") || name == QLatin1String("SubtitleIconLarge")) {
        // A frame with two lines of text.
        path.addRoundedRect(4, 7, 24, 18, 3, 3);
        path.addRect(8, 15, 10, 2);
        path.addRect(20, 15, 4, 2);
        path.addRect(8, 19, 16, 2);
        path.setFillRule(Qt::OddEvenFill);
    } else if (name == QLatin1String("DeviceIcon")) {
        // A screen on a stand.
        path.addRect(4, 6, 24, 15);
        path.addRect(7, 9, 18, 9);
        path.addRect(11, 23, 10, 2);
        path.setFillRule(Qt::OddEvenFill);
    } else if (name == QLatin1String("PlaceholderIcon")) {
        // A film frame with a play triangle.
        path.addRoundedRect(3, 5, 26, 22, 3, 3);
        path.addRoundedRect(5, 7, 22, 18, 2, 2);
        path.moveTo(13, 11);
        path.lineTo(21, 16);
        path.lineTo(13, 21);
        path.closeSubpath();
        path.setFillRule(Qt::OddEvenFill);
    } else if (name == QLatin1String("AirplayIconLarge")) {
        // A screen with a triangle rising into it.
        path.addRect(3, 5, 26, 17);
        path.addRect(5, 7, 22, 13);
        path.moveTo(16, 17);
        path.lineTo(23, 27);
        path.lineTo(9, 27);
        path.closeSubpath();
        path.setFillRule(Qt::OddEvenFill);
    } else if (name == QLatin1String("ChromecastIconLarge")) {
        // A screen with the cast waves in its lower left corner.
        path.addRect(3, 5, 26, 20);
        path.addRect(5, 7, 22, 16);
        path.addEllipse(QPointF(5, 25), 3, 3);
        path.addEllipse(QPointF(5, 25), 9, 9);
        path.addEllipse(QPointF(5, 25), 7, 7);
        path.setFillRule(Qt::OddEvenFill);
    } else if (name == QLatin1String("PlaylistIcon") || name == QLatin1String("PlaylistIconLarge")
               || name == QLatin1String("AddToPlaylistIcon")) {
        // Lines of a list; a plus beside them for adding.
        const bool add = name == QLatin1String("AddToPlaylistIcon");
        const double width = add ? 16 : 24;
        for (const double y : {8.0, 15.0, 22.0})
            path.addRect(4, y, width, 3);
        if (add) {
            path.addRect(21, 20, 9, 3);
            path.addRect(24, 17, 3, 9);
        }
    } else if (name == QLatin1String("BackIcon")) {
        path.moveTo(16, 8);
        path.lineTo(6, 16);
        path.lineTo(16, 24);
        path.closeSubpath();
        path.moveTo(26, 8);
        path.lineTo(16, 16);
        path.lineTo(26, 24);
        path.closeSubpath();
    }
    return path;
}

} // namespace

QIcon KSTPlayerIcons::icon(const QString &name)
{
    const QPainterPath path = shape(name);
    if (path.isEmpty())
        return {};
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(2, 2);
    painter.fillPath(path, Qt::white);
    painter.end();
    QIcon icon(pixmap);
    // A disabled button shows the same shape, dimmed.
    QPixmap dimmed(pixmap.size());
    dimmed.fill(Qt::transparent);
    QPainter dim(&dimmed);
    dim.setOpacity(0.35);
    dim.drawPixmap(0, 0, pixmap);
    dim.end();
    icon.addPixmap(dimmed, QIcon::Disabled);
    return icon;
}

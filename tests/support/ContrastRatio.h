#pragma once

// Contrast as web accessibility measures it, for the tests that read drawn pixels: text needs 4.5:1, a control's
// edge 3:1.

#include <QColor>
#include <QImage>
#include <QMap>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace KSTContrastRatio {

// Relative luminance.
inline double luminance(const QColor &color)
{
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

inline double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most pixels of the area have: the background of what is drawn there.
inline QColor commonestColor(const QImage &image, const QRect &area)
{
    QMap<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    return QColor::fromRgb(std::max_element(counts.cbegin(), counts.cend()).key());
}

// The strongest contrast against the background among the pixels of the area: how well what is drawn there reads.
inline double strongestContrast(const QImage &image, const QRect &area, const QColor &background)
{
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), background));
    return best;
}

} // namespace KSTContrastRatio

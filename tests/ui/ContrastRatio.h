#pragma once

// The contrast ratio of web accessibility between two colours, for tests that measure drawn pixels.

#include <QColor>

#include <algorithm>
#include <cmath>

namespace ContrastRatio {

// Relative luminance as the contrast ratio defines it.
inline double luminance(const QColor &color)
{
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

// From 1 (the same luminance) to 21 (black on white).
inline double between(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace ContrastRatio

/*
 * Turns a text-track style into the receiver's JSON. Colours become "#RRGGBBAA" strings, and edge
 * type, generic family and font style become names taken from fixed tables by position. The font
 * scale is always written; colours and the font family appear only when set. An enumerated value
 * outside its table gives an empty name, so its key is left out.
 */
#include "cast/halyard/HYMediaTextTrackStyle.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Picks the name by its position in the list; a negative or past-the-end value gives an empty
// string. For example, stringForFontStyle(2) gives "BOLD_ITALIC" and stringForFontStyle(4) gives
// an empty string.
QString nameAt(qint64 value, std::initializer_list<const char *> names)
{
    if (value < 0 || value >= qint64(names.size()))
        return {};
    return QString::fromLatin1(*std::next(names.begin(), value));
}

// Truncates rather than rounds: 0.5 gives 127.5 and then 127, 1.2 is clamped to 255, and -0.1 is
// clamped to 0.
unsigned long colorByte(double component)
{
    // NaN fails both comparisons of clamp's contract, so it is mapped to 0 first.
    const double scaled = std::isnan(component) ? 0.0 : std::clamp(component * 255.0, 0.0, 255.0);
    return static_cast<unsigned long>(scaled);
}

} // namespace

HYMediaTextTrackStyle::HYMediaTextTrackStyle(std::optional<HYColor> backgroundColor, std::optional<HYColor> edgeColor,
                                             qint64 edgeType, std::optional<QString> fontFamily,
                                             qint64 fontGenericFamily, double fontScale, qint64 fontStyle,
                                             std::optional<HYColor> foregroundColor)
    : m_backgroundColor(backgroundColor)
    , m_edgeColor(edgeColor)
    , m_edgeType(edgeType)
    , m_fontFamily(std::move(fontFamily))
    , m_fontGenericFamily(fontGenericFamily)
    , m_fontScale(fontScale)
    , m_fontStyle(fontStyle)
    , m_foregroundColor(foregroundColor)
{
}

QJsonObject HYMediaTextTrackStyle::dictionaryRepresentation() const
{
    // fontScale is written unconditionally; every other key depends on being set or named.
    QJsonObject json{{"fontScale", m_fontScale}};
    // An empty name means the value is outside its table, so the key is left out instead of being
    // sent as an empty string.
    const auto insertIfNamed = [&json](const char *key, const QString &name) {
        if (!name.isEmpty())
            json.insert(key, name);
    };
    if (m_backgroundColor)
        json.insert("backgroundColor", hexNotationForColor(*m_backgroundColor));
    if (m_edgeColor)
        json.insert("edgeColor", hexNotationForColor(*m_edgeColor));
    if (m_foregroundColor)
        json.insert("foregroundColor", hexNotationForColor(*m_foregroundColor));
    // A family that is present but empty is still sent; only the enumerated names are filtered for
    // emptiness.
    if (m_fontFamily)
        json.insert("fontFamily", *m_fontFamily);
    insertIfNamed("edgeType", stringForEdgeType(m_edgeType));
    insertIfNamed("fontGenericFamily", stringForFontGenericFamily(m_fontGenericFamily));
    insertIfNamed("fontStyle", stringForFontStyle(m_fontStyle));
    return json;
}

QString HYMediaTextTrackStyle::stringForEdgeType(qint64 edgeType)
{
    return nameAt(edgeType, {"NONE", "OUTLINE", "DROP_SHADOW", "RAISED", "DEPRESSED"});
}

QString HYMediaTextTrackStyle::stringForFontGenericFamily(qint64 family)
{
    return nameAt(
        family,
        {"SANS_SERIF", "MONOSPACED_SANS_SERIF", "SERIF", "MONOSPACED_SERIF", "CASUAL", "CURSIVE", "SMALL_CAPITALS"});
}

QString HYMediaTextTrackStyle::stringForFontStyle(qint64 style)
{
    return nameAt(style, {"NORMAL", "BOLD", "BOLD_ITALIC", "ITALIC"});
}

QString HYMediaTextTrackStyle::hexNotationForColor(const HYColor &color)
{
    // Each byte is an unsigned long to match %lX. For example, {1, 0.5, 0, 1} gives "#FF7F00FF".
    return QString::asprintf("#%02lX%02lX%02lX%02lX", colorByte(color.red), colorByte(color.green),
                             colorByte(color.blue), colorByte(color.alpha));
}

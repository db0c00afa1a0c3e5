#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// A colour as the receiver wants it: red, green, blue and alpha, each from 0 to 1.
struct HYColor
{
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

// How the receiver draws text tracks. Enumerated members outside their tables are left out of the JSON.
class HYMediaTextTrackStyle final
{
public:
    enum EdgeType : qint64 { EdgeNone = 0, EdgeOutline = 1, EdgeDropShadow = 2, EdgeRaised = 3, EdgeDepressed = 4 };
    enum FontGenericFamily : qint64 {
        FontSansSerif = 0,
        FontMonospacedSansSerif = 1,
        FontSerif = 2,
        FontMonospacedSerif = 3,
        FontCasual = 4,
        FontCursive = 5,
        FontSmallCapitals = 6,
    };
    enum FontStyle : qint64 { FontStyleNormal = 0, FontStyleBold = 1, FontStyleBoldItalic = 2, FontStyleItalic = 3 };

    HYMediaTextTrackStyle(std::optional<HYColor> backgroundColor, std::optional<HYColor> edgeColor, qint64 edgeType,
                          std::optional<QString> fontFamily, qint64 fontGenericFamily, double fontScale,
                          qint64 fontStyle, std::optional<HYColor> foregroundColor);

    const std::optional<HYColor> &backgroundColor() const { return m_backgroundColor; }
    const std::optional<HYColor> &edgeColor() const { return m_edgeColor; }
    qint64 edgeType() const { return m_edgeType; }
    const std::optional<QString> &fontFamily() const { return m_fontFamily; }
    qint64 fontGenericFamily() const { return m_fontGenericFamily; }
    double fontScale() const { return m_fontScale; }
    qint64 fontStyle() const { return m_fontStyle; }
    const std::optional<HYColor> &foregroundColor() const { return m_foregroundColor; }

    QJsonObject dictionaryRepresentation() const;

    // The receiver's names of the enumerated values; empty for values outside the tables.
    static QString stringForEdgeType(qint64 edgeType);
    static QString stringForFontGenericFamily(qint64 family);
    static QString stringForFontStyle(qint64 style);
    // "#RRGGBBAA" in upper-case hexadecimal; each component scaled by 255, limited to 0..255, truncated.
    static QString hexNotationForColor(const HYColor &color);

private:
    std::optional<HYColor> m_backgroundColor;
    std::optional<HYColor> m_edgeColor;
    qint64 m_edgeType;
    std::optional<QString> m_fontFamily;
    qint64 m_fontGenericFamily;
    double m_fontScale;
    qint64 m_fontStyle;
    std::optional<HYColor> m_foregroundColor;
};

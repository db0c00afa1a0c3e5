#pragma once

#include <QProxyStyle>

// The application's widget style: Fusion, with the edges of its controls drawn so they can be seen. Fusion draws the
// frame of a check box, a radio button, a text field or area, a pop-up and a button a shade darker than the window behind
// it, which on the dark palette is all but invisible (an empty check box reads as a bare label). Here those edges
// are a mid grey that stands out by at least 3:1 from the dark backgrounds and from a light one (the device
// picker's); a focused control's edge is the accent colour instead. Dialog buttons carry their words only: the
// desktop's icons for them (a black "×" on Close) are drawn for light buttons and all but vanish on dark ones.
//
// Threads: main thread only. Owned by the application once set (QApplication::setStyle, KSTDarkAppearance).
class KSTDarkStyle final : public QProxyStyle
{
    Q_OBJECT

public:
    KSTDarkStyle();

    // The edge of a control at rest, and of the control with the keyboard focus.
    static QColor edgeColor();
    static QColor focusEdgeColor();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};

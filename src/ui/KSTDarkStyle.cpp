#include "ui/KSTDarkStyle.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>

namespace {

QColor edgeFor(const QStyleOption &option)
{
    return option.state & QStyle::State_HasFocus ? KSTDarkStyle::focusEdgeColor() : KSTDarkStyle::edgeColor();
}

} // namespace

KSTDarkStyle::KSTDarkStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

QColor KSTDarkStyle::edgeColor()
{
    return {0x86, 0x86, 0x94};
}

QColor KSTDarkStyle::focusEdgeColor()
{
    return {0x2D, 0xBF, 0xFF};
}

int KSTDarkStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                            QStyleHintReturn *returnData) const
{
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

// Each edge is drawn over Fusion's own, on the same outline, so sizes and fills stay Fusion's.
void KSTDarkStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    const QRect r = option->rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    switch (element) {
    case PE_Frame:
        // Only a text area's frame is a control's edge; other frames (the playlist's) stay as they are.
        if (!qobject_cast<const QPlainTextEdit *>(widget) && !qobject_cast<const QTextEdit *>(widget))
            break;
        [[fallthrough]];
    case PE_IndicatorCheckBox:
        painter->setPen(edgeFor(*option));
        painter->translate(0.5, 0.5);
        painter->drawRect(r.adjusted(0, 0, -1, -1));
        break;
    case PE_IndicatorRadioButton: {
        painter->setPen(edgeFor(*option));
        const qreal radius = (r.width() + (r.width() + 1) % 2) / 2.0 - 1;
        painter->drawEllipse(QPointF(r.center() + QPoint(1, 1)), radius, radius);
        break;
    }
    case PE_FrameLineEdit:
        painter->setPen(edgeFor(*option));
        painter->translate(0.5, 0.5);
        painter->drawRoundedRect(r.adjusted(0, 0, -1, -1), 2, 2);
        break;
    case PE_PanelButtonCommand:
        // A pop-up's face and a push button's.
        painter->setPen(edgeFor(*option));
        painter->translate(0.5, -0.5);
        painter->drawRoundedRect(r.adjusted(0, 1, -1, 0), 2, 2);
        break;
    default:
        break;
    }
    painter->restore();
}

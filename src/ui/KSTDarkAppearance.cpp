#include "ui/KSTDarkAppearance.h"

#include "ui/KSTDarkStyle.h"

#include <QApplication>
#include <QToolTip>

QPalette KSTDarkAppearance::palette()
{
    const QColor window(0x1A, 0x1A, 0x25);
    const QColor text(0xE8, 0xE8, 0xEE);
    const QColor dimmed(0x75, 0x75, 0x80);
    QPalette palette(text, window);
    palette.setColor(QPalette::Base, QColor(0x1F, 0x1F, 0x2A));
    palette.setColor(QPalette::AlternateBase, QColor(0x25, 0x25, 0x31));
    palette.setColor(QPalette::Button, QColor(0x2C, 0x2C, 0x39));
    palette.setColor(QPalette::Light, QColor(0x45, 0x45, 0x55));
    palette.setColor(QPalette::Midlight, QColor(0x36, 0x36, 0x44));
    palette.setColor(QPalette::Mid, QColor(0x26, 0x26, 0x31));
    palette.setColor(QPalette::Dark, QColor(0x11, 0x11, 0x18));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0x3B, 0x5F, 0xA8));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x7A, 0xAE, 0xFF));
    palette.setColor(QPalette::LinkVisited, QColor(0xB0, 0x8C, 0xFF));
    palette.setColor(QPalette::PlaceholderText, dimmed);
    palette.setColor(QPalette::ToolTipBase, QColor(0x2C, 0x2C, 0x39));
    palette.setColor(QPalette::ToolTipText, text);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, role, dimmed);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x33, 0x33, 0x40));
    return palette;
}

void KSTDarkAppearance::applyToApplication()
{
    QApplication::setStyle(new KSTDarkStyle);
    QApplication::setPalette(palette());
    QToolTip::setPalette(palette());
}

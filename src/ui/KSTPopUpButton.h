#pragma once

#include <QAbstractButton>

// The flat title button of the player pane that opens a track menu: its title (white, 13 px) and,
// while active and enabled, a small white ▾ 6 px right of the title that fades in and out over 0.1 s. A title
// wider than the button leaves is elided, so the arrow stays inside it.
//
// Threads: main thread only. Owned by its parent widget.
class KSTPopUpButton final : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(double arrowOpacity READ arrowOpacity WRITE setArrowOpacity)

public:
    explicit KSTPopUpButton(QWidget *parent = nullptr);

    bool isActive() const { return m_active; }
    void setActive(bool active, bool animated = false);
    double arrowOpacity() const { return m_arrowOpacity; }
    void setArrowOpacity(double opacity);

    // The arrow's rectangle: 8 × 6, vertically centred, 6 px right of the title as drawn.
    QRectF arrowRect() const;
    // The title as drawn: elided to the width the arrow leaves.
    QString shownTitle() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont titleFont() const;

    bool m_active = false;
    double m_arrowOpacity = 0;
};

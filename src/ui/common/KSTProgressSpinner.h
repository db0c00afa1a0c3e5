#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// An indeterminate progress indicator: twelve spokes turning, drawn in a colour that can be set (the palette's
// text colour until then). Still until started; it turns only while it is visible.
//
// Threads: main thread only. Owned by its parent widget.
class KSTProgressSpinner final : public QWidget
{
    Q_OBJECT

public:
    explicit KSTProgressSpinner(QWidget *parent = nullptr);

    // Invalid: the palette's window text colour.
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    bool isAnimating() const { return m_animating; }
    void startAnimation();
    void stopAnimation();

    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateTimer();

    QColor m_color;
    bool m_animating = false;
    QTimer m_timer;
    int m_step = 0;
};

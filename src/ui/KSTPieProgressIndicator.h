#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

// The small pie of a playlist row: a circle outline with the part not yet watched filled, the watched part
// opening clockwise from the top. Light tint on a dark or selected row (background style 1), dark tint otherwise.
//
// Threads: main thread only. Owned by its parent widget.
class KSTPieProgressIndicator final : public QWidget
{
    Q_OBJECT

public:
    explicit KSTPieProgressIndicator(QWidget *parent = nullptr);

    // The watched fraction; NaN and values outside [0, 1] are drawn as the nearest of 0 and 1 (NaN as 0).
    double progress() const { return m_progress; }
    void setProgress(double progress);
    int backgroundStyle() const { return m_backgroundStyle; }
    void setBackgroundStyle(int style);
    QColor lightTintColor() const { return m_lightTintColor; }
    void setLightTintColor(const QColor &color);
    QColor darkTintColor() const { return m_darkTintColor; }
    void setDarkTintColor(const QColor &color);

    QSize sizeHint() const override { return {16, 16}; }

    // Draws the pie of `progress` (as setProgress() takes it) in the square, filled and outlined in `color`:
    // what the indicator shows, and what the playlist's rows show.
    static void draw(QPainter &painter, const QRectF &square, double progress, const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_progress = 0;
    int m_backgroundStyle = 1;
    QColor m_lightTintColor = Qt::white;
    QColor m_darkTintColor = Qt::black;
};

#pragma once

#include <QLabel>
#include <QStringList>
#include <QTimer>

// A label that cycles through texts, one every 0.66 s, wrapping around ("Connecting", "Connecting.", …). Its
// width is that of the widest text, so the cycle does not move what is beside it.
//
// Threads: main thread only. Owned by its parent widget.
class KSTAnimatedTextField final : public QLabel
{
    Q_OBJECT

public:
    explicit KSTAnimatedTextField(QWidget *parent = nullptr);

    const QStringList &stringValues() const { return m_stringValues; }
    // Shows the first text at once; a running cycle goes on from its position (wrapping when the new list is
    // shorter). With fewer than two texts the cycle stops and the field shows the one text, or nothing.
    void setStringValues(const QStringList &values);

    bool isAnimating() const { return m_timer.isActive(); }
    // Turning it on with fewer than two texts is an error and leaves it off; the same value again keeps the timer.
    void setAnimating(bool animating);

private:
    void update();

    QStringList m_stringValues;
    qsizetype m_currentValueIndex = 0;
    QTimer m_timer;
};

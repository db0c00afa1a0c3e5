#pragma once

#include <QObject>

class QWidget;

// Follows the keyboard modifiers for one window: through an application event filter it sees every key press and
// release while the window is active and reports the modifiers then held; when the window is deactivated it
// reports none, so a key released while another window was active is not taken as still held.
//
// Threads: main thread only. Owned by its creator, which must delete it before the watched widget goes (a window
// being torn down still sends deactivation events).
class KSTModifierKeyMonitor final : public QObject
{
    Q_OBJECT

public:
    explicit KSTModifierKeyMonitor(QWidget *watched);
    ~KSTModifierKeyMonitor() override;

signals:
    void modifiersChanged(Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    QWidget *m_watched;
};

#pragma once

#include <QObject>

#include <deque>
#include <functional>

// The AirPlay session's queue of control requests (rate, scrub, stop, playback information): operations run
// first in, first out, each in a later turn of the main thread's event loop than the one that added it. While
// suspended, operations wait; cancelAll drops the waiting ones. Owned by the control connection, a member of its
// session, which is released with deleteLater: no operation destroys the queue that runs it. Main thread only.
class KSTAirplayControlQueue final : public QObject
{
    Q_OBJECT

public:
    using Operation = std::function<void()>;

    explicit KSTAirplayControlQueue(QObject *parent = nullptr);

    void add(Operation operation);
    void suspend();
    void resume();
    void cancelAll();

    bool isSuspended() const { return m_suspended; }

private:
    void scheduleRun();
    void run();

    std::deque<Operation> m_waiting;
    bool m_suspended = false;
    bool m_runScheduled = false;
};

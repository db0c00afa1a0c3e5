#pragma once

// Turns SIGINT and SIGTERM into a Qt signal on the main thread: the handler only writes one byte into a pipe
// that a socket notifier watches, which is all a signal handler may safely do.

#include <QObject>

class QSocketNotifier;

class KSTStopSignals final : public QObject
{
    Q_OBJECT

public:
    explicit KSTStopSignals(QObject *parent = nullptr);
    ~KSTStopSignals() override;
    // False when the pipe or the handlers could not be set up.
    bool isValid() const { return m_notifier != nullptr; }

signals:
    void stopRequested(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};

#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the main thread: the handler only writes the signal's number
// into a pipe, whose read end the event loop watches. One per process; made on the main thread after the
// application object, before the event loop runs; main() owns it. Destroying it restores the default handlers.
class KSTSignalPipe final : public QObject
{
    Q_OBJECT

public:
    explicit KSTSignalPipe(QObject *parent = nullptr);
    ~KSTSignalPipe() override;

signals:
    void signalReceived(int signalNumber);

private:
    void readSignals();

    QSocketNotifier *m_notifier = nullptr;
};

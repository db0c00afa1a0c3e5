#pragma once

#include <QObject>

// Progress of one piece of work, observable by property: the work's owner sets the unit counts, views bind to
// them. Each setter announces a change only when the value changes, on the thread that changed it; the derived
// `fractionCompleted` and `finished` are announced whenever a change of a count changes them.
// Observe with a context object (`connect(progress, &KSTProgress::…, observer, …)`) so the connection ends with
// the observer. An object made on a worker thread is handed to the main thread (moveToThread) before anyone
// observes it; from then on only the main thread sets it.
class KSTProgress final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint64 totalUnitCount READ totalUnitCount WRITE setTotalUnitCount NOTIFY totalUnitCountChanged)
    Q_PROPERTY(
        qint64 completedUnitCount READ completedUnitCount WRITE setCompletedUnitCount NOTIFY completedUnitCountChanged)
    Q_PROPERTY(double fractionCompleted READ fractionCompleted NOTIFY fractionCompletedChanged)
    Q_PROPERTY(bool finished READ isFinished NOTIFY finishedChanged)

public:
    explicit KSTProgress(QObject *parent = nullptr);

    qint64 totalUnitCount() const { return m_total; }
    void setTotalUnitCount(qint64 total);

    qint64 completedUnitCount() const { return m_completed; }
    void setCompletedUnitCount(qint64 completed);

    // completed ÷ total, within 0…1; 0 while the total is unknown (0 or less).
    double fractionCompleted() const;
    // Some work was expected and all of it is done.
    bool isFinished() const { return m_total > 0 && m_completed >= m_total; }

signals:
    void totalUnitCountChanged(qint64 total);
    void completedUnitCountChanged(qint64 completed);
    void fractionCompletedChanged(double fraction);
    void finishedChanged(bool finished);

private:
    // Runs a change of the counts and announces the derived properties that it changed.
    template <class Change>
    void changeCounts(Change change);

    qint64 m_total = 0;
    qint64 m_completed = 0;
};

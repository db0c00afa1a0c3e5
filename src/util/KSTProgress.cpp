#include "util/KSTProgress.h"

#include <algorithm>

KSTProgress::KSTProgress(QObject *parent)
    : QObject(parent)
{
}

template <class Change>
void KSTProgress::changeCounts(Change change)
{
    const double fraction = fractionCompleted();
    const bool finished = isFinished();
    change();
    if (fractionCompleted() != fraction)
        emit fractionCompletedChanged(fractionCompleted());
    if (isFinished() != finished)
        emit finishedChanged(isFinished());
}

void KSTProgress::setTotalUnitCount(qint64 total)
{
    if (total == m_total)
        return;
    changeCounts([&] {
        m_total = total;
        emit totalUnitCountChanged(total);
    });
}

void KSTProgress::setCompletedUnitCount(qint64 completed)
{
    if (completed == m_completed)
        return;
    changeCounts([&] {
        m_completed = completed;
        emit completedUnitCountChanged(completed);
    });
}

double KSTProgress::fractionCompleted() const
{
    if (m_total <= 0)
        return 0.0;
    return std::clamp(double(m_completed) / double(m_total), 0.0, 1.0);
}

/*
 * Runs queued operations in order, always in a posted main-thread turn, never inside add or
 * resume; suspend holds them and resume posts again.
 */
#include "airplay/KSTAirplayControlQueue.h"
#include "util/KSTMainThread.h"

KSTAirplayControlQueue::KSTAirplayControlQueue(QObject *parent)
    : QObject(parent)
{
}

void KSTAirplayControlQueue::add(Operation operation)
{
    m_waiting.push_back(std::move(operation));
    scheduleRun();
}

void KSTAirplayControlQueue::suspend()
{
    m_suspended = true;
}

void KSTAirplayControlQueue::resume()
{
    m_suspended = false;
    scheduleRun();
}

void KSTAirplayControlQueue::cancelAll()
{
    m_waiting.clear();
}

void KSTAirplayControlQueue::scheduleRun()
{
    if (m_suspended || m_runScheduled || m_waiting.empty())
        return;
    m_runScheduled = true;
    KSTMainThread::post(this, [this] { run(); });
}

void KSTAirplayControlQueue::run()
{
    // Cleared first, so an operation that adds another posts a new run; the loop may drain it
    // already, and that run then finds nothing.
    m_runScheduled = false;
    // An operation may suspend or cancel the queue.
    while (!m_suspended && !m_waiting.empty()) {
        Operation operation = std::move(m_waiting.front());
        m_waiting.pop_front();
        operation();
    }
}

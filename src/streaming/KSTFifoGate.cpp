/*
 * A Passage draws the next ticket and waits until m_serving reaches it; its destructor advances
 * m_serving and wakes every waiter.
 */
#include "streaming/KSTFifoGate.h"

KSTFifoGate::Passage::Passage(KSTFifoGate &gate)
    : m_gate(gate)
{
    std::unique_lock lock(gate.m_mutex);
    const quint64 ticket = gate.m_nextTicket++;
    gate.m_turnChanged.wait(lock, [&] { return gate.m_serving == ticket; });
}

KSTFifoGate::Passage::~Passage()
{
    {
        std::lock_guard lock(m_gate.m_mutex);
        ++m_gate.m_serving;
    }
    m_gate.m_turnChanged.notify_all();
}

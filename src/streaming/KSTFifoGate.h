#pragma once

// Lets threads through one at a time, in the order they arrived (a plain mutex may let a late thread barge
// ahead of one that has waited for a long time).

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

class KSTFifoGate final
{
public:
    // Holds the gate from construction to destruction.
    class Passage final
    {
    public:
        explicit Passage(KSTFifoGate &gate);
        ~Passage();
        Passage(const Passage &) = delete;
        Passage &operator=(const Passage &) = delete;

    private:
        KSTFifoGate &m_gate;
    };

private:
    std::mutex m_mutex;
    std::condition_variable m_turnChanged;
    quint64 m_nextTicket = 0; // guarded by m_mutex
    quint64 m_serving = 0;    // guarded by m_mutex
};

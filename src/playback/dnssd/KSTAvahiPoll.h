#pragma once

#include <avahi-common/watch.h>

#include <QObject>

// Avahi's event-loop interface on the Qt event loop of the thread that makes it: watches are QSocketNotifiers,
// time-outs single-shot QTimers set from Avahi's absolute times (gettimeofday clock). Avahi may free a watch or
// time-out inside its own callback; it is then disabled at once and deleted on a later turn.
//
// Owns every watch and time-out Avahi made through it (deleted with it); must outlive the Avahi client using it.
// Threads: the thread that made it.
class KSTAvahiPoll final : public QObject
{
public:
    KSTAvahiPoll();

    const AvahiPoll *api() const { return &m_api; }

private:
    AvahiPoll m_api{};
};

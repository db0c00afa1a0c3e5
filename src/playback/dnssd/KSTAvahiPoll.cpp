#include "playback/dnssd/KSTAvahiPoll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

#include <chrono>

// Avahi declares these types and leaves their contents to the poll implementation. Both are children of the poll;
// `dead` marks one Avahi freed, kept until the current event is over because its callback may still be running.
struct AvahiWatch : QObject
{
    AvahiWatchCallback callback = nullptr;
    void *userdata = nullptr;
    int fd = -1;
    AvahiWatchEvent happening = AvahiWatchEvent(0);
    QSocketNotifier *readable = nullptr;
    QSocketNotifier *writable = nullptr;
    bool dead = false;

    void setEvents(AvahiWatchEvent events)
    {
        readable->setEnabled(!dead && (events & AVAHI_WATCH_IN));
        writable->setEnabled(!dead && (events & AVAHI_WATCH_OUT));
    }

    void dispatch(AvahiWatchEvent event)
    {
        if (dead)
            return;
        happening = event;
        callback(this, fd, event, userdata);
        happening = AvahiWatchEvent(0);
    }
};

struct AvahiTimeout : QObject
{
    AvahiTimeoutCallback callback = nullptr;
    void *userdata = nullptr;
    QTimer timer;
    bool dead = false;

    void setTime(const struct timeval *tv)
    {
        if (!tv || dead) {
            timer.stop();
            return;
        }
        timeval now{};
        gettimeofday(&now, nullptr);
        const qint64 milliseconds =
            (qint64(tv->tv_sec) - now.tv_sec) * 1000 + (qint64(tv->tv_usec) - now.tv_usec + 999) / 1000;
        // A time already past fires on the next turn.
        timer.start(std::chrono::milliseconds(std::max<qint64>(0, milliseconds)));
    }
};

namespace {

KSTAvahiPoll *pollOf(const AvahiPoll *api)
{
    return static_cast<KSTAvahiPoll *>(api->userdata);
}

AvahiWatch *watchNew(const AvahiPoll *api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void *userdata)
{
    auto *watch = new AvahiWatch;
    watch->setParent(pollOf(api));
    watch->callback = callback;
    watch->userdata = userdata;
    watch->fd = fd;
    watch->readable = new QSocketNotifier(fd, QSocketNotifier::Read, watch);
    watch->writable = new QSocketNotifier(fd, QSocketNotifier::Write, watch);
    QObject::connect(watch->readable, &QSocketNotifier::activated, watch, [watch] { watch->dispatch(AVAHI_WATCH_IN); });
    QObject::connect(watch->writable, &QSocketNotifier::activated, watch,
                     [watch] { watch->dispatch(AVAHI_WATCH_OUT); });
    watch->setEvents(events);
    return watch;
}

void watchUpdate(AvahiWatch *watch, AvahiWatchEvent events)
{
    watch->setEvents(events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch *watch)
{
    return watch->happening;
}

void watchFree(AvahiWatch *watch)
{
    watch->dead = true;
    watch->setEvents(AvahiWatchEvent(0));
    watch->deleteLater();
}

AvahiTimeout *timeoutNew(const AvahiPoll *api, const struct timeval *tv, AvahiTimeoutCallback callback, void *userdata)
{
    auto *timeout = new AvahiTimeout;
    timeout->setParent(pollOf(api));
    timeout->callback = callback;
    timeout->userdata = userdata;
    timeout->timer.setSingleShot(true);
    timeout->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeout->timer, &QTimer::timeout, timeout, [timeout] {
        if (!timeout->dead)
            timeout->callback(timeout, timeout->userdata);
    });
    timeout->setTime(tv);
    return timeout;
}

void timeoutUpdate(AvahiTimeout *timeout, const struct timeval *tv)
{
    timeout->setTime(tv);
}

void timeoutFree(AvahiTimeout *timeout)
{
    timeout->dead = true;
    timeout->timer.stop();
    timeout->deleteLater();
}

} // namespace

KSTAvahiPoll::KSTAvahiPoll()
{
    m_api.userdata = this;
    m_api.watch_new = watchNew;
    m_api.watch_update = watchUpdate;
    m_api.watch_get_events = watchGetEvents;
    m_api.watch_free = watchFree;
    m_api.timeout_new = timeoutNew;
    m_api.timeout_update = timeoutUpdate;
    m_api.timeout_free = timeoutFree;
}

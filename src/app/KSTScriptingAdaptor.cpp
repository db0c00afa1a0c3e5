#include "app/KSTScriptingAdaptor.h"

#include "app/KSTScriptingAdditions.h"
#include "app/KSTScriptingTarget.h"

#include <QDBusMessage>
#include <QTimer>

KSTScriptingAdaptor::KSTScriptingAdaptor(KSTScriptingTarget *target, QDBusConnection bus, QObject *carrier)
    : QDBusAbstractAdaptor(carrier)
    , m_target(target)
    , m_bus(std::move(bus))
{
}

KSTScriptingAdaptor::~KSTScriptingAdaptor() = default;

uint KSTScriptingAdaptor::playerState() const
{
    return KSTScriptingAdditions::playerState(m_target);
}

double KSTScriptingAdaptor::playerPosition() const
{
    return KSTScriptingAdditions::playerPosition(m_target);
}

void KSTScriptingAdaptor::setPlayerPosition(double seconds)
{
    KSTScriptingAdditions::setPlayerPosition(m_target, seconds);
}

QString KSTScriptingAdaptor::currentMovieTitle() const
{
    return KSTScriptingAdditions::currentMovieTitle(m_target);
}

double KSTScriptingAdaptor::currentMovieDuration() const
{
    return KSTScriptingAdditions::currentMovieDuration(m_target);
}

void KSTScriptingAdaptor::togglePlay()
{
    KSTScriptingAdditions::togglePlay(m_target);
}

void KSTScriptingAdaptor::stop()
{
    KSTScriptingAdditions::stop(m_target);
}

void KSTScriptingAdaptor::previous()
{
    KSTScriptingAdditions::previous(m_target);
}

void KSTScriptingAdaptor::next()
{
    KSTScriptingAdditions::next(m_target);
}

void KSTScriptingAdaptor::open(const QStringList &uris, const QDBusMessage &message)
{
    QString refusal;
    const std::optional<QList<QUrl>> urls = KSTScriptingAdditions::fileURLsToOpen(uris, &refusal);
    if (!urls) {
        // QtDBus hands an adaptor's call context to the carrier only: answer the message ourselves.
        message.setDelayedReply(true);
        m_bus.send(message.createErrorReply(QDBusError::InvalidArgs, refusal));
        return;
    }
    // Opening may make and show a window: the caller has its answer first.
    QTimer::singleShot(0, this, [target = m_target, urls = *urls] {
        if (target)
            target->openURLs(urls);
    });
}

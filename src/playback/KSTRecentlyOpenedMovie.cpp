#include "playback/KSTRecentlyOpenedMovie.h"

KSTRecentlyOpenedMovie::KSTRecentlyOpenedMovie(const KSTMovie &movie)
    : m_title(movie.title())
    , m_URLReference(movie.urlReference())
{
}

KSTRecentlyOpenedMovie::KSTRecentlyOpenedMovie(const KSTUnarchiver &coder)
    : m_title(coder.decodeString(QStringLiteral("_title")))
    , m_URLReference(coder.decodeObject<KSTURLReference>(QStringLiteral("_URLReference")))
{
}

void KSTRecentlyOpenedMovie::encodeWithCoder(KSTArchiver &coder) const
{
    coder.encodeString(QStringLiteral("_title"), m_title);
    coder.encodeObject(QStringLiteral("_URLReference"), m_URLReference.get());
}

void KSTRecentlyOpenedMovie::registerArchiveClass()
{
    KSTMovie::registerArchiveClasses();
    KSTUnarchiver::registerClass<KSTRecentlyOpenedMovie>(QStringLiteral("KSTRecentlyOpenedMovie"));
}

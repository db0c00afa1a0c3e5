/*
 * Fills buffers from OpenSSL's RAND_bytes, or from a per-thread replacement.
 * ScopedRandomSourceOverride swaps its source in on construction and restores the previous one on
 * destruction, so overrides nest and unwind in reverse order.
 */
#include "airplay/vividovuvovu/crypto/RandomSource.h"

#include <openssl/rand.h>

namespace vividovuvovu::crypto {

namespace {

// Only tests install a replacement; the library itself is called from one thread.
ScopedRandomSourceOverride::Source &overrideSource()
{
    // Because the source is thread_local, an override installed on one thread has no effect on any
    // other thread.
    static thread_local ScopedRandomSourceOverride::Source source;
    return source;
}

} // namespace

Fallible<QByteArray> randomBytes(qsizetype count)
{
    QByteArray buffer(count, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(buffer.data());
    // An empty std::function means no override is installed. Either source reports failure as
    // false, which becomes an error text.
    const bool filled = overrideSource() ? overrideSource()(out, count) : RAND_bytes(out, int(count)) == 1;
    if (!filled)
        return Fallible<QByteArray>::failure(QStringLiteral("The system's random source failed"));
    return buffer;
}

ScopedRandomSourceOverride::ScopedRandomSourceOverride(Source source)
    : m_previous(std::exchange(overrideSource(), std::move(source)))
{
}

ScopedRandomSourceOverride::~ScopedRandomSourceOverride()
{
    overrideSource() = std::move(m_previous);
}

} // namespace vividovuvovu::crypto

#pragma once

#include "airplay/vividovuvovu/util/Fallible.h"

#include <QByteArray>

#include <functional>

namespace vividovuvovu::crypto {

// Every random draw of the library (SRP exponent, X25519 private keys, identity seed, hexadecimal
// texts) goes through here, so that a failing system source becomes an error instead of weak keys.
Fallible<QByteArray> randomBytes(qsizetype count);

// Test seam, not part of the public interface: replaces the source while the object lives.
// The replacement gets a buffer to fill and returns false to report a failure.
class ScopedRandomSourceOverride final
{
public:
    using Source = std::function<bool(unsigned char *buffer, qsizetype count)>;
    explicit ScopedRandomSourceOverride(Source source);
    ~ScopedRandomSourceOverride();
    ScopedRandomSourceOverride(const ScopedRandomSourceOverride &) = delete;
    ScopedRandomSourceOverride &operator=(const ScopedRandomSourceOverride &) = delete;

private:
    Source m_previous;
};

} // namespace vividovuvovu::crypto

/*
 * Produces a random 32-character hexadecimal text from 16 secure random bytes, passing any
 * random-source failure on as its error.
 */
#include "airplay/vividovuvovu/util/RandomHex.h"

#include "airplay/vividovuvovu/crypto/RandomSource.h"

namespace vividovuvovu::util {

Fallible<QString> RandomHexString()
{
    const Fallible<QByteArray> random = crypto::randomBytes(16);
    if (!random)
        return Fallible<QString>::failure(random.error());
    return QString::fromLatin1(random->toHex());
}

} // namespace vividovuvovu::util

#include "airplay/vividovuvovu/Device.h"

#include "airplay/vividovuvovu/crypto/Ed25519.h"
#include "airplay/vividovuvovu/crypto/RandomSource.h"

namespace vividovuvovu {

std::optional<QByteArray> Device::PublicKey() const
{
    return absentIfEmpty(m_publicKey);
}

std::optional<QByteArray> Device::PrivateKey() const
{
    return absentIfEmpty(m_privateKey);
}

Device NewDevice(const QString &name, QByteArrayView publicKey, QByteArrayView privateKey)
{
    Device device;
    device.m_username = name;
    device.m_publicKey = publicKey.toByteArray();
    device.m_privateKey = privateKey.toByteArray();
    return device;
}

Result<Device> NewDeviceWithRandomKeys(const QString &name)
{
    // A full 32-byte seed from the random source (RFC 8032 §5.1.5), not the text of a random hex string,
    // which would carry only 128 random bits. The private key keeps the seed ‖ public key layout.
    Fallible<QByteArray> seed = crypto::randomBytes(32);
    if (!seed)
        return Result<Device>::failure(Error(seed.error()));
    Fallible<crypto::Ed25519KeyPair> keys = crypto::ED25519GenerateKey(*seed);
    crypto::cleanse(*seed);
    if (!keys)
        return Result<Device>::failure(Error(keys.error()));
    Device device = NewDevice(name, keys->publicKey, keys->privateKey);
    crypto::cleanse(keys->privateKey);
    return device;
}

} // namespace vividovuvovu

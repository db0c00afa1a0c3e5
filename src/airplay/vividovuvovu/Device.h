#pragma once

#include "airplay/vividovuvovu/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vividovuvovu {

// This computer's pairing identity: its identifier and Ed25519 key pair. Immutable; holds its own
// copies of the bytes it was made from.
class Device final
{
public:
    QString Name() const { return m_username; }
    // Absent when empty, as every byte string the library hands out.
    std::optional<QByteArray> PublicKey() const;  // 32 bytes
    std::optional<QByteArray> PrivateKey() const; // 64 bytes: seed ‖ public key

private:
    friend Device NewDevice(const QString &, QByteArrayView, QByteArrayView);

    QString m_username;
    QByteArray m_publicKey;
    QByteArray m_privateKey;
};

// Sizes are not checked here: a damaged private key fails at its first signature.
Device NewDevice(const QString &name, QByteArrayView publicKey, QByteArrayView privateKey);

// A new key pair from a 32-byte seed drawn from the secure random source; fails when that source does.
Result<Device> NewDeviceWithRandomKeys(const QString &name);

} // namespace vividovuvovu

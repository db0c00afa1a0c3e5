#pragma once

#include <QString>

// Namespaces and endpoint ids of the Cast v2 channels.
namespace HYCastNamespace {
inline const QString connection = QStringLiteral("urn:x-cast:com.google.cast.tp.connection");
inline const QString heartbeat = QStringLiteral("urn:x-cast:com.google.cast.tp.heartbeat");
inline const QString receiver = QStringLiteral("urn:x-cast:com.google.cast.receiver");
inline const QString media = QStringLiteral("urn:x-cast:com.google.cast.media");
} // namespace HYCastNamespace

namespace HYCastEndpoint {
inline const QString defaultSender = QStringLiteral("sender-0");
inline const QString defaultReceiver = QStringLiteral("receiver-0");
} // namespace HYCastEndpoint

// The receiver application that plays media URLs.
inline const QString HYDefaultMediaReceiverApplicationID = QStringLiteral("CC1AD845");

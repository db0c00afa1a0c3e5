/*
 * Pairs a KSTHTTPSocket with a receiver as that socket's delegate, so each step starts from a
 * socket callback. The connection opening starts pair-setup. Each /pair-setup answer either posts
 * the next setup request or, once the receiver's long-term key arrives, puts a verify client on
 * the socket and starts pair-verify. A finished verify puts the cipher on the socket and sends the
 * sealed GET. The public fields hold the outcome, and isDone turns true at the first answer or
 * failure.
 */
#pragma once

#include "airplay/KSTFairplayController.h"
#include "airplay/KSTHTTPSocket.h"

#include <QObject>

// Pairs one KSTHTTPSocket as the AirPlay session does: pair-setup with the PIN once the connection opens,
// pair-verify on the same connection with the receiver's long-term key, then one sealed GET of `path`.
// Results are kept for the test to check; the first failure stops the exchange. The controller's identity is made
// first (its store must not wait).
class PairingDriver final : public QObject, public KSTHTTPSocketDelegate
{
public:
    PairingDriver(KSTFairplayController &controller, QString pin, QString path)
        : m_controller(controller)
        , m_pin(std::move(pin))
        , m_path(std::move(path))
    {
        m_controller.prepareIdentity(nullptr, {});
    }

    // Body of the sealed GET's answer. An empty body is stored as "(empty)", so isDone still turns
    // true.
    QByteArray sealedAnswer;
    QString failure;
    // Receiver's error code from a failed pair-setup answer, or -1 when the answer could not be
    // handled at all.
    vividovuvovu::errCode setupErrCode = 0;
    // Counts every /pair-setup answer, whether or not it failed.
    int setupAnswers = 0;
    QString serverUsername;

    bool isDone() const { return !sealedAnswer.isEmpty() || !failure.isEmpty(); }

    void socketDidConnect(KSTSocket *socket) override
    {
        KSTError error;
        // Each connection gets a fresh setup client. Without one there is nothing to post, so the
        // failure is recorded and the exchange stops here.
        m_setup = m_controller.newSetupClientWithPin(m_pin, &error);
        if (!m_setup) {
            failure = error.localizedDescription();
            return;
        }
        post(static_cast<KSTHTTPSocket *>(socket), "/pair-setup", "application/x-apple-binary-plist",
             m_setup->InitialPairingRequest());
    }
    void socketDidDisconnect(KSTSocket *, const std::optional<KSTError> &error) override
    {
        // Only a disconnect before any result counts as a failure, so a close after the sealed
        // answer or after an earlier failure keeps that outcome.
        if (!isDone())
            failure =
                QStringLiteral("connection lost: %1").arg(error ? error->debugDescription() : QStringLiteral("closed"));
    }
    void socketDidReceiveResponse(KSTHTTPSocket *socket, KSTHTTPRequestId, int, const QString &url, const QByteArray &,
                                  const KSTHTTPHeaders &, const QByteArray &body) override
    {
        if (url == "/pair-setup") {
            ++setupAnswers;
            auto result = m_setup->HandleResponse(body);
            if (!result.ok() || result->ErrCode() != 0) {
                setupErrCode = result.ok() ? result->ErrCode() : -1;
                failure = QStringLiteral("pair-setup failed");
            } else if (result->ServerLTPK()) {
                serverUsername = result->ServerUsername();
                KSTError error;
                socket->setVerifyClient(m_controller.newVerifyClientWithServerLTPK(*result->ServerLTPK(), &error));
                if (!socket->verifyClient()) {
                    failure = error.localizedDescription();
                    return;
                }
                post(socket, "/pair-verify", "application/octet-stream",
                     socket->verifyClient()->InitialKeyVerifyRequest());
            } else {
                post(socket, "/pair-setup", "application/x-apple-binary-plist", *result->NextRequestBody());
            }
        } else if (url == "/pair-verify") {
            auto result = socket->verifyClient()->HandleResponse(body);
            if (!result.ok() || result->ErrCode() != 0) {
                failure = QStringLiteral("pair-verify failed");
            } else if (result->SecureSession()) {
                // The cipher is installed before the GET, so this request and its answer are the
                // first sealed traffic.
                socket->setCipher(result->SecureSession());
                socket->sendRequest("GET", m_path);
            } else {
                post(socket, "/pair-verify", "application/octet-stream", *result->NextRequestBody());
            }
        } else {
            // Any URL other than the two pairing paths can only be the answer to the sealed GET.
            sealedAnswer = body.isEmpty() ? QByteArray("(empty)") : body;
        }
    }

private:
    static void post(KSTHTTPSocket *socket, const QString &path, const QByteArray &contentType, const QByteArray &body)
    {
        // Every pairing POST carries the same three headers; only the path, content type and body
        // differ.
        socket->sendRequest("POST", path,
                            {{"X-Apple-HKP", "3"}, {"X-Apple-Client-Name", "iPhone"}, {"Content-Type", contentType}},
                            body);
    }

    KSTFairplayController &m_controller;
    QString m_pin;
    QString m_path;
    std::unique_ptr<vividovuvovu::PairSetupClient> m_setup;
};

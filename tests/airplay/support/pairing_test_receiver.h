#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// A simulated AirPlay receiver's pairing: answers pair-setup (M1, M3, M5) and pair-verify (M1, M3)
// request bodies with the bytes a receiver sends, then seals and opens the frames of the verified
// connection. Written with raw OpenSSL calls; each fault switch makes one answer wrong on purpose.
class PairingTestReceiver final
{
public:
    enum class Fault {
        None,
        ErrorAtSetupM2, // Error 2 in place of M2 (with a bad salt beside it)
        ErrorAtSetupM4,
        ErrorAtSetupM6,
        ShortSalt, // 15-byte salt and 383-byte B
        ZeroB,
        BEqualsN,
        WrongSetupProof, // M4 proof not the expected one
        DamagedM6Tag,
        M6WithoutPublicKey,
        M6WithoutIdentifier,
        ShortM6Key, // 31-byte long-term key in M6
        BadM6Signature,
        MethodMFi,       // Method 1 in every answer
        SetupM4BeforeM2, // M1 answered with a State 4 message
        ForeignVerifySigningKey,
        ShortVerifyKey,   // 31-byte X25519 key in pair-verify M2
        VerifyM4BeforeM2, // pair-verify M1 answered with State 4
        ErrorAtVerifyM4,  // Error 2 at pair-verify M4 whatever the controller sent
    };

    PairingTestReceiver(QString pin, QByteArray identifier = "AA:BB:CC:DD:EE:FF");
    ~PairingTestReceiver();

    void setFault(Fault fault) { m_fault = fault; }
    Fault fault() const { return m_fault; }
    // The code pair-setup checks from now on (a receiver shows a new one for each "/pair-pin-start").
    void setPin(QString pin) { m_pin = std::move(pin); }
    QString pin() const { return m_pin; }
    // Fixed values in place of random ones, for known-answer checks (salt 16 bytes, b 32 bytes).
    void setFixedSaltAndExponent(QByteArray salt, QByteArray serverExponent);

    QByteArray identifier() const { return m_identifier; }
    QByteArray longTermPublicKey() const { return m_longTermPublicKey; }
    // Controllers known from pair-setup (identifier → long-term key); a test may add one.
    QHash<QByteArray, QByteArray> &controllers() { return m_controllers; }

    QByteArray handlePairSetup(const QByteArray &requestBody);
    QByteArray handlePairVerify(const QByteArray &requestBody);
    // True once pair-verify completed; the frame operations below need it.
    bool isVerified() const { return m_verified; }

    // The session key K of the last pair-setup, for known-answer checks.
    QByteArray lastSessionKey() const { return m_sessionKey; }

    // Starts the encrypted channel from an X25519 shared secret, as a successful pair-verify does.
    void startSession(const QByteArray &sharedSecret);

    // Frames the receiver sends: sealed with the "Control-Read" key, one counter per direction.
    QByteArray sealMessage(const QByteArray &plaintext);
    QByteArray sealEmptyFrame();
    QByteArray sealDamagedFrame(const QByteArray &plaintext); // tag bit flipped; uses a counter value
    static QByteArray oversizeFrameHeader();                  // announces 1025 bytes
    // Opens frames the controller sealed with the "Control-Write" key; absent when any frame fails.
    std::optional<QList<QByteArray>> openFrames(const QByteArray &frames);

    // HKDF-SHA-512 built by hand from HMAC (RFC 5869 extract and expand), 32 bytes.
    static QByteArray hkdfSha512(const QByteArray &key, const QByteArray &salt, const QByteArray &info);

private:
    using Items = QList<std::pair<std::uint8_t, QByteArray>>;

    QByteArray setupM2();
    QByteArray setupM4(const Items &request);
    QByteArray setupM6(const Items &request);
    QByteArray verifyM2(const Items &request);
    QByteArray verifyM4(const Items &request);
    QByteArray encode(const Items &items) const;
    QByteArray sealFrame(const QByteArray &block, bool damageTag);

    QString m_pin;
    QByteArray m_identifier;
    QByteArray m_longTermSeed;
    QByteArray m_longTermPublicKey;
    Fault m_fault = Fault::None;
    QByteArray m_fixedSalt;
    QByteArray m_fixedExponent;
    QHash<QByteArray, QByteArray> m_controllers;

    // Pair-setup state.
    QByteArray m_salt;
    QByteArray m_serverExponent;
    QByteArray m_serverPublic;
    QByteArray m_verifier;
    QByteArray m_sessionKey;
    // Pair-verify state.
    QByteArray m_verifySecret;
    QByteArray m_verifyPublic;
    QByteArray m_controllerVerifyPublic;
    QByteArray m_sharedSecret;
    bool m_verified = false;
    QByteArray m_sealKey;
    QByteArray m_openKey;
    std::uint64_t m_sealCount = 0;
    std::uint64_t m_openCount = 0;
};

// Two figures, each a ratio against a reference measured in the same run:
// - frames: SecureSession::Encrypt and SecureFrameReader over 64 MiB in 1024-byte blocks, against a raw
//   EVP ChaCha20-Poly1305 seal and open of the same blocks;
// - pair-setup: the client's work (NewSetupClient, handling M2, M4 and M6) against three raw constant-time
//   exponentiations modulo the 3072-bit prime with exponents of the same sizes.
#include "../BenchDryRun.h"
#include "airplay/vividovuvovu/PairSetupClient.h"
#include "airplay/vividovuvovu/SecureFrameReader.h"

#include "../../tests/airplay/support/pairing_test_receiver.h"

#include <QElapsedTimer>
#include <QtEndian>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace vividovuvovu;

namespace {

// 64 MiB in 1024-byte blocks is 65536 frames per pass.
constexpr qsizetype kBlock = 1024;
constexpr qsizetype kTotal = 64 * 1024 * 1024;
constexpr int kSetupRounds = 20;

// Raw reference: one context per direction, key set once, nonce, length bytes as associated data.
qint64 rawFrames(const QByteArray &data)
{
    // A fresh random key for each call; the cipher and key are set once per context, so the loop
    // only resets the nonce.
    unsigned char key[32];
    RAND_bytes(key, sizeof key);
    EVP_CIPHER_CTX *seal = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX *open = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(seal, EVP_chacha20_poly1305(), nullptr, key, nullptr);
    EVP_DecryptInit_ex(open, EVP_chacha20_poly1305(), nullptr, key, nullptr);
    // The ciphertext fills the first kBlock bytes and the 16-byte tag is stored right after it.
    QByteArray sealed(kBlock + 16, Qt::Uninitialized);
    QByteArray opened(kBlock, Qt::Uninitialized);
    auto *sealedBytes = reinterpret_cast<unsigned char *>(sealed.data());
    auto *openedBytes = reinterpret_cast<unsigned char *>(opened.data());
    // Twelve-byte nonce: the first four bytes stay zero and the last eight hold the block index in
    // little-endian order.
    unsigned char nonce[12] = {};
    unsigned char length[2];
    // The block length goes in as two little-endian bytes of associated data, the same on both
    // sides and for every block.
    qToLittleEndian(std::uint16_t(kBlock), length);
    int written = 0;
    bool ok = true;
    QElapsedTimer timer;
    timer.start();
    for (qsizetype offset = 0; offset < data.size(); offset += kBlock) {
        // For example, offset 2048 is block 2, so the counter is 2.
        qToLittleEndian(std::uint64_t(offset / kBlock), nonce + 4);
        const auto *block = reinterpret_cast<const unsigned char *>(data.constData()) + offset;
        // Each chain of && stops at its first failed call, and &= keeps ok false from then on.
        ok &= EVP_EncryptInit_ex(seal, nullptr, nullptr, nullptr, nonce) == 1
            && EVP_EncryptUpdate(seal, nullptr, &written, length, 2) == 1
            && EVP_EncryptUpdate(seal, sealedBytes, &written, block, int(kBlock)) == 1
            && EVP_EncryptFinal_ex(seal, nullptr, &written) == 1
            && EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_AEAD_GET_TAG, 16, sealedBytes + kBlock) == 1;
        // Opening works on the bytes just sealed; the tag is set before Final, and Final is the
        // step that checks it.
        ok &= EVP_DecryptInit_ex(open, nullptr, nullptr, nullptr, nonce) == 1
            && EVP_DecryptUpdate(open, nullptr, &written, length, 2) == 1
            && EVP_DecryptUpdate(open, openedBytes, &written, sealedBytes, int(kBlock)) == 1
            && EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_AEAD_SET_TAG, 16, sealedBytes + kBlock) == 1
            && EVP_DecryptFinal_ex(open, nullptr, &written) == 1;
    }
    // The clock stops before the contexts are freed, so cleanup is not timed.
    const qint64 elapsed = timer.nsecsElapsed();
    EVP_CIPHER_CTX_free(seal);
    EVP_CIPHER_CTX_free(open);
    if (!ok)
        std::fprintf(stderr, "raw reference failed\n");
    return elapsed;
}

qint64 libraryFrames(const QByteArray &data)
{
    // The sender's session and the receiver use the same fixed secret, so the receiver's sealed
    // frames open in the reader.
    const QByteArray secret(32, '\x33');
    auto session = *newSecureClientSessionFromSharedKey(secret);
    // The reader opens what a receiver sends, so its input is sealed beforehand by the test receiver.
    PairingTestReceiver receiver(QStringLiteral("000-00-000"));
    receiver.startSession(secret);
    // The whole 64 MiB is sealed before the clock starts.
    const QByteArray incoming = receiver.sealMessage(data);
    SecureFrameReader reader(*newSecureClientSessionFromSharedKey(secret));
    qsizetype opened = 0;
    QElapsedTimer timer;
    timer.start();
    for (qsizetype offset = 0; offset < data.size(); offset += kBlock) {
        const auto frames = session->Encrypt(QByteArrayView(data).sliced(offset, kBlock));
        // Each 1024-byte block takes kBlock + 18 bytes of the sealed stream, so block n starts at
        // n × 1042. For example, offset 2048 is block 2 and starts at 2084.
        reader.append(QByteArrayView(incoming).sliced(offset / kBlock * (kBlock + 18), kBlock + 18));
        // Drains every frame the reader can complete; it stops on an error or when next() has
        // nothing yet.
        for (auto frame = reader.next(); frame.ok() && frame->has_value(); frame = reader.next())
            opened += (*frame)->size();
        // Encrypt's output is not used; only a failure ends the loop.
        if (!frames.ok())
            break;
    }
    const qint64 elapsed = timer.nsecsElapsed();
    // Every pass should open exactly 64 MiB. A shortfall is reported, but the time is still
    // returned.
    if (opened != data.size())
        std::fprintf(stderr, "library frames opened %lld of %lld bytes\n", static_cast<long long>(opened),
                     static_cast<long long>(data.size()));
    return elapsed;
}

qint64 librarySetup()
{
    // The device and its keys are made once, outside the timed part.
    const Device device = *NewDeviceWithRandomKeys(QStringLiteral("bench"));
    const QString pin = QStringLiteral("123-45-678");
    qint64 clientTime = 0;
    for (int round = 0; round < kSetupRounds; ++round) {
        // A fresh receiver each round, created before the clock starts.
        PairingTestReceiver receiver(pin);
        QElapsedTimer timer;
        timer.start();
        // The client's creation and its first request are timed.
        auto client = NewSetupClient(device, pin);
        QByteArray request = client->InitialPairingRequest();
        clientTime += timer.nsecsElapsed();
        for (;;) {
            // The timer restarts after this call, so the receiver's work is left out of
            // clientTime.
            const QByteArray response = receiver.handlePairSetup(request); // receiver work, not counted
            timer.restart();
            const auto result = client->HandleResponse(response);
            clientTime += timer.nsecsElapsed();
            // The exchange ends on an error or when the client has no further request to send.
            if (!result.ok() || !result->NextRequestBody())
                break;
            request = *result->NextRequestBody();
        }
    }
    return clientTime;
}

// a (256 bits), x (512 bits) and a + u·x (about 1024 bits), as pair-setup uses them.
qint64 rawSetup()
{
    // Generator 5 modulo the 3072-bit RFC 3526 prime; the Montgomery setup below is done once,
    // outside the timing.
    BIGNUM *prime = BN_get_rfc3526_prime_3072(nullptr);
    BIGNUM *generator = BN_new();
    BIGNUM *result = BN_new();
    BIGNUM *exponents[3] = {BN_new(), BN_new(), BN_new()};
    BN_CTX *context = BN_CTX_new();
    BN_MONT_CTX *montgomery = BN_MONT_CTX_new();
    BN_MONT_CTX_set(montgomery, prime, context);
    BN_set_word(generator, 5);
    qint64 elapsed = 0;
    for (int round = 0; round < kSetupRounds; ++round) {
        // The exponents are drawn before the clock starts. BN_RAND_TOP_ANY lets the top bit be
        // zero, so an exponent can be a few bits shorter.
        BN_rand(exponents[0], 256, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_rand(exponents[1], 512, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        BN_rand(exponents[2], 1024, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
        QElapsedTimer timer;
        timer.start();
        // Three exponentiations per round, 60 over the 20 rounds.
        for (BIGNUM *exponent : exponents)
            BN_mod_exp_mont_consttime(result, generator, exponent, prime, context, montgomery);
        elapsed += timer.nsecsElapsed();
    }
    for (BIGNUM *exponent : exponents)
        BN_free(exponent);
    BN_free(prime), BN_free(generator), BN_free(result);
    BN_CTX_free(context);
    BN_MONT_CTX_free(montgomery);
    return elapsed;
}

void report(const char *name, qint64 library, qint64 reference, double target)
{
    // A ratio above 1 means the library was slower; a suffix marks a ratio above the target.
    const double ratio = double(library) / double(reference);
    std::printf("%-10s library %9.1f ms  reference %9.1f ms  ratio %.2f  (target <= %.1f)%s\n", name, library / 1e6,
                reference / 1e6, ratio, target, ratio <= target ? "" : "  ABOVE TARGET");
}

} // namespace

// The best of several interleaved runs of each, so that a busy machine disturbs both sides alike.
template <typename Library, typename Reference>
void compare(const char *name, Library library, Reference reference)
{
    constexpr int kRuns = 5;
    qint64 bestLibrary = std::numeric_limits<qint64>::max();
    qint64 bestReference = std::numeric_limits<qint64>::max();
    for (int run = 0; run < kRuns; ++run) {
        // The reference runs first in each pass, and only the fastest time of each side is kept.
        bestReference = std::min(bestReference, reference());
        bestLibrary = std::min(bestLibrary, library());
    }
    // Both figures use the same target of 1.3.
    report(name, bestLibrary, bestReference, 1.3);
}

int main(int argc, char **argv)
{
    // The random input is built before the dry-run check, so a dry run still allocates and fills
    // it.
    QByteArray data(kTotal, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char *>(data.data()), int(data.size()));
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;
    compare(
        "frames", [&data] { return libraryFrames(data); }, [&data] { return rawFrames(data); });
    compare("pair-setup", librarySetup, rawSetup);
    return 0;
}

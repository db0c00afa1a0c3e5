// Bad input for the pairing library's parsers: nothing may crash or leak, no frame may exceed 1024
// plaintext bytes, and nothing may come out of the frame reader after its first error.
#include "pairing_input_fuzz.h"

#include "fuzz_support.h"

#include "airplay/vividovuvovu/PairSetupClient.h"
#include "airplay/vividovuvovu/PairVerifyClient.h"
#include "airplay/vividovuvovu/SecureFrameReader.h"
#include "airplay/vividovuvovu/crypto/Ed25519.h"
#include "airplay/vividovuvovu/crypto/RandomSource.h"
#include "airplay/vividovuvovu/util/Tlv8.h"

#include "../airplay/support/pairing_test_receiver.h"

#include <cstring>

using namespace vividovuvovu;
using KSTFuzz::require;

namespace {

// The first input byte is reduced modulo TargetCount, so every value selects a target.
enum Target : std::uint8_t { Tlv8Reader = 0, PairSetup = 1, PairVerify = 2, FrameReader = 3, TargetCount = 4 };

// The same PIN is given to the test receiver and to every setup client, so the proofs in the
// cached setup messages match.
const QString kPin = QStringLiteral("111-22-333");
const QByteArray kSharedSecret(32, '\x2a');

// Every random draw (SRP a, X25519 key) returns the same bytes, so that cached receiver messages fit.
bool fixedRandom(unsigned char *buffer, qsizetype count)
{
    // Every draw is filled with one constant and always succeeds. A fresh client therefore makes
    // the same keys as the one that built the fixture, and the cached receiver replies stay valid
    // for it.
    std::memset(buffer, 0x5c, std::size_t(count));
    return true;
}

// Valid receiver messages for the fixed client, computed once.
struct Fixture
{
    Device device;
    QByteArray receiverKey;
    QByteArray setupM2;
    QByteArray setupM4;
    QByteArray setupM6;
    QByteArray verifyM2;
    QByteArray verifyM4;
    QByteArray frames;

    Fixture()
    {
        // A fixed 32-byte seed gives the controller the same identity in every process.
        const auto keys = crypto::ED25519GenerateKey(QByteArray(32, '\x07'));
        device = NewDevice(QStringLiteral("fuzz-controller"), keys->publicKey, keys->privateKey);
        // The override lasts to the end of the constructor, covering every client and receiver
        // draw below.
        crypto::ScopedRandomSourceOverride fixed(fixedRandom);
        PairingTestReceiver receiver(kPin);
        // A fixed salt and exponent make the receiver's side deterministic too, so setupM2 matches
        // what the fuzzed clients expect.
        receiver.setFixedSaltAndExponent(QByteArray(16, '\x11'), QByteArray(32, '\x22'));
        receiverKey = receiver.longTermPublicKey();

        // A full pair-setup records each receiver reply, M2, M4 and M6. The fixture aborts the
        // process if the exchange does not end with the receiver's long-term key.
        auto setup = NewSetupClient(device, kPin);
        setupM2 = receiver.handlePairSetup(setup->InitialPairingRequest());
        setupM4 = receiver.handlePairSetup(*setup->HandleResponse(setupM2)->NextRequestBody());
        setupM6 = receiver.handlePairSetup(*setup->HandleResponse(setupM4)->NextRequestBody());
        require(setup->HandleResponse(setupM6)->ServerLTPK().has_value(), "fixture pair-setup failed");

        // Pair-verify needs the receiver's long-term key, taken above, and records replies M2 and
        // M4.
        auto verify = NewVerifyClient(device, receiverKey);
        verifyM2 = receiver.handlePairVerify(verify->InitialKeyVerifyRequest());
        verifyM4 = receiver.handlePairVerify(*verify->HandleResponse(verifyM2)->NextRequestBody());
        require(verify->HandleResponse(verifyM4)->SecureSession() != nullptr, "fixture pair-verify failed");

        // These frames are sealed with the same shared secret fuzzFrames gives its reader, so
        // seeds built from them decrypt.
        receiver.startSession(kSharedSecret);
        frames = receiver.sealMessage(QByteArray(1500, 'f'));
        frames += receiver.sealEmptyFrame();
        frames += receiver.sealMessage("tail");
    }
};

const Fixture &fixture()
{
    // The fixture is built on first use and kept, so the exchanges run once per process however
    // many inputs follow.
    static const Fixture instance;
    return instance;
}

void fuzzSetup(std::uint8_t stepsDone, QByteArrayView input)
{
    // This override is scoped to one input, so the new client draws the same values as the
    // fixture's client.
    crypto::ScopedRandomSourceOverride fixed(fixedRandom);
    auto client = NewSetupClient(fixture().device, kPin);
    require(client.ok(), "setup client");
    const QByteArray steps[] = {fixture().setupM2, fixture().setupM4};
    // The step byte modulo 3 sets how many cached replies are fed first. At 0 the input is
    // answered as M2, at 1 as M4, and at 2 as M6; a step byte of 5 gives 2.
    for (std::uint8_t i = 0; i < stepsDone % 3; ++i)
        require(client->HandleResponse(steps[i]).ok(), "cached setup step");
    const auto result = client->HandleResponse(input);
    // Only an accepted M6 yields ServerLTPK. It must then hold a 32-byte key and a non-empty
    // username.
    if (result.ok() && result->ServerLTPK())
        require(result->ServerLTPK()->size() == 32 && !result->ServerUsername().isEmpty(), "unchecked M6 accepted");
}

void fuzzVerify(std::uint8_t stepsDone, QByteArrayView input)
{
    crypto::ScopedRandomSourceOverride fixed(fixedRandom);
    auto client = NewVerifyClient(fixture().device, fixture().receiverKey);
    require(client.ok(), "verify client");
    // An odd step byte feeds M2 first, so the input is taken as M4. A session may come only from
    // that path.
    if (stepsDone % 2 == 1)
        require(client->HandleResponse(fixture().verifyM2).ok(), "cached verify step");
    const auto result = client->HandleResponse(input);
    if (result.ok() && result->SecureSession())
        require(stepsDone % 2 == 1, "session without a verified start");
}

// The rest of the input is alternately a chunk size byte and that many bytes of frame stream.
void fuzzFrames(QByteArrayView input)
{
    SecureFrameReader reader(*newSecureClientSessionFromSharedKey(kSharedSecret));
    bool failed = false;
    qsizetype position = 0;
    while (position < input.size()) {
        // Each size byte gives 1 to 256 bytes. The last chunk is cut at the end of the input.
        const qsizetype wanted = qsizetype(std::uint8_t(input[position])) + 1;
        ++position;
        const qsizetype chunk = qMin(wanted, input.size() - position);
        reader.append(input.sliced(position, chunk));
        position += chunk;
        // An error ends the drain and marks failure. An ok result without a frame means more bytes
        // are needed.
        for (;;) {
            const auto frame = reader.next();
            if (!frame.ok()) {
                failed = true;
                break;
            }
            require(!failed, "a frame after a fatal error");
            if (!frame->has_value())
                break;
            require((*frame)->size() <= SecureSession::kMaximumFrameLength, "frame over 1024 bytes");
        }
        // The reader's own failure flag must match whether next ever returned an error.
        require(reader.hasFailed() == failed, "failure not sticky");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const QByteArrayView input(reinterpret_cast<const char *>(data) + 2, qsizetype(size) - 2);
    switch (data[0] % TargetCount) {
    case Tlv8Reader: {
        const auto container = util::Tlv8Container::NewTLV8ContainerFromReader(input);
        // Any accepted TLV8 input must re-encode to exactly its own bytes.
        if (container.ok())
            require(container->BytesBuffer() == input, "TLV8 does not re-encode to its input");
        break;
    }
    case PairSetup:
        fuzzSetup(data[1], input);
        break;
    case PairVerify:
        fuzzVerify(data[1], input);
        break;
    case FrameReader:
        fuzzFrames(input);
        break;
    }
    return 0;
}

QList<QByteArray> pairingFuzzSeeds()
{
    const Fixture &f = fixture();
    auto seed = [](Target target, std::uint8_t step, const QByteArray &payload) {
        return QByteArray(1, char(target)) + char(step) + payload;
    };
    QByteArray chunked;
    // Each 100-byte slice is preceded by 99, which fuzzFrames reads as 99 + 1 = 100 bytes, so the
    // seed replays the frames in 100-byte chunks.
    for (qsizetype position = 0; position < f.frames.size(); position += 100)
        chunked += char(99) + f.frames.mid(position, 100);
    // Each step byte matches the step its cached message answers: setupM4 with 1 follows M2,
    // setupM6 with 2 follows M2 and M4, and verifyM4 with 1 follows verifyM2.
    return {
        seed(Tlv8Reader, 0, f.setupM2), seed(PairSetup, 0, f.setupM2),   seed(PairSetup, 1, f.setupM4),
        seed(PairSetup, 2, f.setupM6),  seed(PairVerify, 0, f.verifyM2), seed(PairVerify, 1, f.verifyM4),
        seed(FrameReader, 0, chunked),
    };
}

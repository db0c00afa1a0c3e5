// Bad input for the receivers' HTTP reading: nothing may crash or leak, the bytes held stay within the head
// and body limits plus one frame, nothing comes out after a fatal error, and every message delivered
// serialises and parses again to an equal message.
#include "http_message_fuzz.h"

#include "airplay/http/KSTHTTPInput.h"
#include "airplay/http/KSTHTTPWriter.h"

#include "../airplay/support/pairing_test_receiver.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The first input byte is reduced modulo PathCount, so every byte value selects one of the three
// paths.
enum Path : std::uint8_t { ResponseMode = 0, RequestMode = 1, SealedInput = 2, PathCount = 3 };

// The same secret keys the sealing test receiver and the client session that decrypts, so
// undamaged sealed payloads open.
const QByteArray kSharedSecret(32, '\x3c');
// This is the bound checked on heldBytes after every appended chunk.
constexpr qsizetype kHeldLimit = KSTHTTPParser::kMaximumHeadSize + KSTHTTPParser::kMaximumBodySize + 2
    + vividovuvovu::SecureSession::kMaximumFrameLength + 16;

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "http fuzz: %s\n", what);
        std::abort();
    }
}

// The message is serialised and fed whole to a fresh parser of the same mode. Exactly one equal
// message must come back, with nothing left held, so writer and parser agree on every delivered
// message.
void checkRoundTrip(const KSTHTTPMessage &message, KSTHTTPParser::Mode mode)
{
    const std::optional<QByteArray> wire = KSTHTTPWriter::serialize(message);
    require(wire.has_value(), "a parsed message does not serialise");
    KSTHTTPParser again(mode);
    again.append(*wire);
    const std::optional<KSTHTTPMessage> reparsed = again.next();
    require(reparsed.has_value() && *reparsed == message, "a message does not parse back to itself");
    require(again.heldBytes() == 0, "bytes left after a round trip");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const Path path = Path(data[0] % PathCount);
    // Chunk sizes depend only on the second byte, so a given input is always cut the same way.
    std::uint32_t chunkState = data[1] * 2654435761u + 1;
    QByteArray payload(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    // Sealed input is parsed as responses.
    const KSTHTTPParser::Mode mode = path == RequestMode ? KSTHTTPParser::Mode::Request : KSTHTTPParser::Mode::Response;
    KSTHTTPInput input(mode);
    if (path == SealedInput) {
        PairingTestReceiver receiver(QStringLiteral("000-00-000"));
        receiver.startSession(kSharedSecret);
        QByteArray sealed = receiver.sealMessage(payload);
        // The seed byte's low bits sometimes damage one byte, so failing frames are reached too.
        if ((data[1] & 7) == 0 && !sealed.isEmpty())
            sealed[data[1] % sealed.size()] = char(sealed[data[1] % sealed.size()] ^ 0x20);
        payload = sealed;
        // The session is set before any append, so every payload byte passes through the frame
        // reader.
        input.setSecureSession(*vividovuvovu::newSecureClientSessionFromSharedKey(kSharedSecret));
    }

    bool failed = false;
    for (qsizetype offset = 0; offset < payload.size();) {
        // The state advances one step per chunk. The chunk is 1 + (state >> 8) % 4096 bytes, so 1
        // to 4096, cut at the payload's end.
        chunkState = chunkState * 1103515245u + 12345u;
        const qsizetype chunk = qMin<qsizetype>(payload.size() - offset, 1 + (chunkState >> 8) % 4096);
        input.append(QByteArrayView(payload).sliced(offset, chunk));
        offset += chunk;
        // All complete messages are drained after each append, so messages split across chunks are
        // delivered as soon as their last byte arrives.
        while (std::optional<KSTHTTPMessage> message = input.next()) {
            require(!failed, "a message after a fatal error");
            checkRoundTrip(*message, mode);
        }
        require(input.heldBytes() <= kHeldLimit, "held bytes above the limits");
        // Failure is recorded only after draining, so any message delivered in a later iteration
        // trips the check above.
        if (input.failure())
            failed = true;
    }
    return 0;
}

// Each seed is the path tag, the chunk seed and the payload. Payloads hold several messages back
// to back, so one input reaches pipelined parsing.
QList<QByteArray> httpFuzzSeeds()
{
    auto seed = [](Path path, std::uint8_t chunkSeed, const QByteArray &payload) {
        return QByteArray(1, char(path)) + char(chunkSeed) + payload;
    };
    const QByteArray plist = "<?xml version=\"1.0\"?><plist><dict><key>duration</key><real>83.5</real></dict></plist>";
    const QByteArray answers = "HTTP/1.1 200 OK\r\nContent-Type: text/x-apple-plist+xml\r\nContent-Length: "
        + QByteArray::number(plist.size()) + "\r\n\r\n" + plist
        + "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"AirPlay\", nonce=\"abc\"\r\nContent-Length: "
          "0\r\n\r\n"
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: PTTH/1.0\r\nConnection: Upgrade\r\n\r\n"
          "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n";
    const QByteArray events = "POST /event HTTP/1.1\r\nContent-Type: text/x-apple-plist+xml\r\nContent-Length: "
        + QByteArray::number(plist.size()) + "\r\nX-Apple-Session-ID: 42\r\n\r\n" + plist
        + "POST /event HTTP/1.1\r\n\r\n";
    // The sealed seeds 8 and 77 differ in their low bits: 8 & 7 is 0, so that seed is damaged. 77
    // & 7 is 5, as is 9 & 7 for seed 9, so those two stay intact.
    return {seed(ResponseMode, 1, answers),
            seed(ResponseMode, 200, answers),
            seed(RequestMode, 3, events),
            seed(SealedInput, 9, answers),
            seed(SealedInput, 8, answers),
            seed(SealedInput, 77, events),
            seed(ResponseMode, 5, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")};
}

// Two figures, each a ratio against a reference measured in the same run (median of nine):
// - input: 20,000 sealed answers with 600-byte plist bodies, cut into random chunks of 1 to 1500 bytes,
//   through the socket's input core (frame reader + HTTP parser) against SecureFrameReader alone on the
//   same chunks. Target ≤ 2.0: a parser that re-scans or copies its buffer per chunk shows here.
// - output: 20,000 requests serialised and sealed against SecureSession::Encrypt of the same serialised
//   bytes. Target ≤ 1.3.
#include "../BenchDryRun.h"
#include "airplay/http/KSTHTTPInput.h"
#include "airplay/http/KSTHTTPWriter.h"
#include "airplay/vividovuvovu/SecureFrameReader.h"

#include "../../tests/airplay/support/pairing_test_receiver.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

using namespace vividovuvovu;

namespace {

// Each figure handles this many messages per timed run: answers fed to the readers on the input
// side, requests sealed on the output side. The input core must also deliver exactly this many
// answers.
constexpr int kMessages = 20000;
// An odd count gives median() a single middle value: of nine sorted times it returns the one at
// index 4.
constexpr int kRuns = 9;
// The receiver seals the stream with this secret and every newSession() builds its session from
// it. This lets the readers open what the receiver sealed.
const QByteArray kSharedSecret(32, '\x5a');

// Each timed run and each reader gets a session of its own, built from the shared secret. A run
// therefore reads the sealed stream from its first frame with a session that has not yet been
// used.
std::shared_ptr<SecureSession> newSession()
{
    return *newSecureClientSessionFromSharedKey(kSharedSecret);
}

// Builds a body of exactly 600 bytes. A fixed head is padded with repeated entries, cut to 585
// bytes, and then the 15-byte closing tags are added.
QByteArray plistBody()
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>duration</key><real>5400.5</real><key>position</key><real>83.5</real>"
                      "<key>rate</key><real>1</real><key>readyToPlay</key><true/>";
    while (body.size() < 600 - 15)
        body += "<key>k</key><true/>";
    body = body.left(600 - 15) + "</dict></plist>";
    return body;
}

// Times `run` kRuns times in nanoseconds and returns the middle of the sorted times. Every figure
// is built from two such medians taken in the same process.
template <typename F>
qint64 median(F &&run)
{
    QList<qint64> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times << timer.nsecsElapsed();
    }
    std::sort(times.begin(), times.end());
    return times[kRuns / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Input.
    PairingTestReceiver receiver(QStringLiteral("000-00-000"));
    receiver.startSession(kSharedSecret);
    const QByteArray body = plistBody();
    // Content-Length is taken from the body, so each answer announces 600 bytes.
    const QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Type: text/x-apple-plist+xml\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    QByteArray stream;
    // All answers are sealed one after another by one receiver session, so the stream is a single
    // continuous sealed sequence.
    for (int i = 0; i < kMessages; ++i)
        stream += receiver.sealMessage(answer);
    // The fixed seed gives the same chunk layout in every process. The chunks are cut once, before
    // any timing.
    QRandomGenerator random(42);
    QList<QByteArrayView> chunks;
    for (qsizetype offset = 0; offset < stream.size();) {
        // bounded(1, 1501) yields 1 to 1500; qMin shortens the last chunk to what remains. The
        // views point into `stream`, which outlives them.
        const qsizetype size = qMin<qsizetype>(stream.size() - offset, random.bounded(1, 1501));
        chunks << QByteArrayView(stream).sliced(offset, size);
        offset += size;
    }
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    // Reset inside each run, so after median() it holds the count of the last run only.
    int delivered = 0;
    const qint64 inputCore = median([&] {
        KSTHTTPInput input;
        input.setSecureSession(newSession());
        delivered = 0;
        for (QByteArrayView chunk : chunks) {
            input.append(chunk);
            // Drains every complete answer after each append, since one chunk may finish several
            // answers or none.
            while (input.next())
                ++delivered;
        }
    });
    const qint64 framesOnly = median([&] {
        SecureFrameReader reader(newSession());
        for (QByteArrayView chunk : chunks) {
            reader.append(chunk);
            // The reference opens frames only. It stops when next() fails or has no whole frame
            // yet.
            for (auto frame = reader.next(); frame.ok() && frame.value(); frame = reader.next()) {}
        }
    });
    if (delivered != kMessages) {
        std::fprintf(stderr, "input core delivered %d of %d answers\n", delivered, kMessages);
        return 1;
    }

    // Output.
    KSTHTTPMessage request = KSTHTTPMessage::request("POST", "/rate?value=1.000000");
    request.headers.append("User-Agent", "MediaControl/1.0");
    request.headers.append("X-Apple-Session-ID", "1234567890");
    request.headers.append("Content-Length", "0");
    // Serialised once, outside timing, so the reference seals the very bytes the measured loop
    // produces each time.
    const QByteArray serialised = *KSTHTTPWriter::serialize(request);
    const qint64 serialiseAndSeal = median([&] {
        const auto session = newSession();
        for (int i = 0; i < kMessages; ++i) {
            // Serialises afresh on every iteration, so the ratio shows the cost of serialising on
            // top of sealing.
            const auto sealed = session->Encrypt(*KSTHTTPWriter::serialize(request));
            Q_UNUSED(sealed);
        }
    });
    const qint64 sealOnly = median([&] {
        const auto session = newSession();
        for (int i = 0; i < kMessages; ++i) {
            const auto sealed = session->Encrypt(serialised);
            Q_UNUSED(sealed);
        }
    });

    // Times are nanoseconds, shown as milliseconds by dividing by 1e6.
    std::printf("input:  input core %.1f ms, frame reader alone %.1f ms, ratio %.2f (target <= 2.0)\n", inputCore / 1e6,
                framesOnly / 1e6, double(inputCore) / double(framesOnly));
    std::printf("output: serialise + seal %.1f ms, seal alone %.1f ms, ratio %.2f (target <= 1.3)\n",
                serialiseAndSeal / 1e6, sealOnly / 1e6, double(serialiseAndSeal) / double(sealOnly));
    return 0;
}

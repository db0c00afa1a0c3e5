// The time from KSTAirplaySession::connect() to "/play" arriving at a loopback receiver that demands device
// verification with the key already stored (the bench calls play in remoteSessionDidConnect): TCP connect,
// pair-verify M1 to M4 on the session connection, the control connection started, one sealed "/play". Reference,
// measured in the same run against the same receiver: a blocking client on a thread of its own doing the TCP
// connect, pair-verify with the pairing library and one sealed "/play" on a raw socket. Median of 200 runs each,
// alternating; target ratio <= 1.5.
#include "../BenchDryRun.h"
#include "airplay/KSTAirplayDevice.h"
#include "airplay/KSTAirplaySession.h"
#include "airplay/KSTFairplayController.h"
#include "airplay/keychain/KSTMemoryKeyStore.h"
#include "playback/KSTRemoteSessionDelegate.h"
#include "playback/KSTRemoteSessionFailure.h"

#include "../../tests/airplay/support/test_airplay_receiver.h"
#include "FakeNetService.h"
#include "PlayerTestSupport.h"
#include "TestDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

// Runs per side. The two sides alternate inside one loop, so both see the same machine state.
constexpr int kRuns = 200;

// Starts playback as soon as the session is connected.
class Player final : public QObject, public KSTRemoteSessionDelegate
{
public:
    // Set in main before any session connects. Its server port goes into the "/play" URL.
    std::shared_ptr<KSTPlaybackSession> served;
    // Asks for playback at position 0 from within the connect callback, so the measured span ends
    // with the receiver seeing "/play".
    void remoteSessionDidConnect(KSTRemoteSession &session) override { session.playStartPosition(served, 0); }
    // The remaining callbacks do nothing. A failed connect shows up only as waitForPlay() running
    // into its time limit.
    void remoteSessionDidFailToConnect(KSTRemoteSession &, const KSTRemoteSessionFailure &) override {}
    void remoteSessionDidReceiveError(KSTRemoteSession &, const KSTRemoteSessionFailure &) override {}
    void remoteSessionDidMoveToPosition(KSTRemoteSession &, double) override {}
    void remoteSessionDidStop(KSTRemoteSession &, bool) override {}
};

// Loops because write() may send fewer bytes than asked. It returns false as soon as a write
// returns 0 or an error.
bool writeAll(int descriptor, const QByteArray &bytes)
{
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t written = ::write(descriptor, bytes.constData() + sent, size_t(bytes.size() - sent));
        if (written <= 0)
            return false;
        sent += written;
    }
    return true;
}

// One answer's body, read to its Content-Length.
std::optional<QByteArray> readAnswerBody(int descriptor)
{
    // Reads until the head ends and the body is complete. Content-Length is searched in a
    // lowercased copy; 15 is the length of "content-length:". An absent header means an empty
    // body. For example, "Content-Length: 32" needs headEnd + 4 + 32 bytes before returning.
    QByteArray input;
    char buffer[4096];
    for (;;) {
        const qsizetype headEnd = input.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            const qsizetype at = input.toLower().indexOf("content-length:");
            const qsizetype length =
                at < 0 ? 0 : input.mid(at + 15, input.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            if (input.size() >= headEnd + 4 + length)
                return input.mid(headEnd + 4, length);
        }
        // End of stream or an error before the answer is complete yields nullopt. Bytes past the
        // body go away with the buffer, which a one-request, one-answer exchange allows.
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt;
        input.append(buffer, got);
    }
}

// Wraps one pair-verify message body in a fixed POST head whose Content-Length matches the body.
QByteArray pairVerifyRequest(const QByteArray &body)
{
    return "POST /pair-verify HTTP/1.1\r\nX-Apple-HKP: 3\r\nX-Apple-Client-Name: iPhone\r\nContent-Type: "
           "application/octet-stream\r\nX-Apple-Session-ID: 1\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The reference client: blocking calls only, on the calling thread.
bool referenceExchange(KSTFairplayController &fairplay, const QByteArray &serverLTPK, quint16 port,
                       const QByteArray &playBody)
{
    // The socket connects to loopback at `port`. TCP_NODELAY makes the small verify messages leave
    // at once rather than wait to be coalesced.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int noDelay = 1;
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // A failed connect leaves `ok` false, which skips the exchange and goes straight to close.
    bool ok = ::connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    // The verify client is built from the server key stored during pairing, so only verification
    // runs, never pairing.
    std::unique_ptr<vividovuvovu::PairVerifyClient> client = fairplay.newVerifyClientWithServerLTPK(serverLTPK);
    std::shared_ptr<vividovuvovu::SecureSession> cipher;
    QByteArray next = client ? client->InitialKeyVerifyRequest() : QByteArray();
    // Each round posts the current body, reads the answer and hands it to the client. The loop
    // ends with a cipher, an error or a nonzero ErrCode. Otherwise the client's next request body
    // is sent, or an empty one if it gives none.
    while (ok && !cipher) {
        std::optional<QByteArray> answer;
        ok = writeAll(descriptor, pairVerifyRequest(next)) && (answer = readAnswerBody(descriptor)).has_value();
        if (!ok)
            break;
        const auto result = client->HandleResponse(*answer);
        ok = result.ok() && result.value().ErrCode() == 0;
        if (ok && result.value().SecureSession())
            cipher = result.value().SecureSession();
        else if (ok)
            next = result.value().NextRequestBody().value_or(QByteArray());
    }
    // The "/play" request has plain HTTP framing. It is sealed with the negotiated cipher and
    // written whole.
    if (ok) {
        const QByteArray play = "POST /play HTTP/1.1\r\nX-Apple-Session-ID: 1\r\nContent-Length: "
            + QByteArray::number(playBody.size()) + "\r\n\r\n" + playBody;
        const auto sealed = cipher->Encrypt(play);
        ok = sealed.ok() && writeAll(descriptor, sealed.value().value_or(QByteArray()));
    }
    // Closed once the receiver has the request (the caller waits for it).
    return ok ? (::shutdown(descriptor, SHUT_WR), ::close(descriptor), true) : (::close(descriptor), false);
}

// Runs the event loop until the receiver has one more "/play" (blocking in the dispatcher, never sleeping in steps).
bool waitForPlay(TestAirplayReceiver &receiver)
{
    // Quits only on "/play"; other paths, such as the pair-verify requests, are ignored.
    QEventLoop loop;
    bool arrived = false;
    QObject::connect(&receiver, &TestAirplayReceiver::requestReceived, &loop, [&](const QByteArray &path) {
        if (path == "/play") {
            arrived = true;
            loop.quit();
        }
    });
    // A 10-second cap, so a request that never comes ends the benchmark with false instead of
    // hanging.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return arrived;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Set from a build-time path before anything in the process reads it.
    qputenv("KESTRO_TOOLS_DIR", KST_TOOLS_DIR);
    // The settings live in a temporary directory that lasts as long as main.
    QTemporaryDir settings;
    PlayerTestSupport::isolateSettings(settings);
    const auto defaults = PlayerTestSupport::makeDefaults(settings.filePath(QStringLiteral("Kestro.ini")));
    QDir().mkpath(QStringLiteral(KST_BENCH_DATA_DIR));
    // The 10-second clip is cached in the bench data folder and made only when absent.
    const QString clip = QStringLiteral(KST_BENCH_DATA_DIR "/clip-10s.mp4");
    if (!QFile::exists(clip) && !PlayerTestSupport::makeClip(clip, 10))
        return 1;
    Player player;
    KSTError error;
    // Port 0 lets the system choose a free loopback port; serverPort() later reports it.
    player.served = std::shared_ptr<KSTPlaybackSession>(KSTPlaybackSession::initWithMovie(
        PlayerTestSupport::loadedMovie(clip), KSTPlaybackSessionSettings::fromUserDefaults(*defaults), &error,
        {QHostAddress::LocalHost, 0}));
    if (!player.served) {
        std::fprintf(stderr, "cannot serve the clip: %s\n", qPrintable(error.debugDescription()));
        return 1;
    }

    TestAirplayReceiver receiver;
    // Both key stores are in memory, so pairing lasts only as long as this process.
    KSTMemoryKeyStore identityKeys, deviceKeys;
    KSTFairplayController fairplay(identityKeys);
    auto device = std::make_shared<KSTAirplayDevice>(std::make_unique<FakeNetService>(), deviceKeys, fairplay);
    // Valid because the device was given a FakeNetService just above.
    auto &service = static_cast<FakeNetService &>(device->netService());
    // Reports what discovery would, pointing the device at the in-process receiver's loopback
    // port.
    service.reportTXTRecord(TestDevice::txtRecord({{"deviceid", "AA:BB:CC:DD:EE:FF"}, {"flags", "0x244"}}));
    service.reportAddress(QStringLiteral("receiver.local."), receiver.port(), QHostAddress::LocalHost);

    // Paired once, so that every run verifies with the stored key.
    device->setPassword(receiver.shownPin());
    {
        // This session exists only to pair. The wait ends once a server key is stored, or after 30
        // s, and the session is destroyed at the end of the block.
        auto session = KSTRemoteSession::create<KSTAirplaySession>(device, fairplay);
        session->connect();
        if (!QTest::qWaitFor([&] { return device->serverLTPK().has_value(); }, 30000)) {
            std::fprintf(stderr, "cannot pair with the test receiver\n");
            return 1;
        }
    }
    // Built once for the reference client, with the same URL the session's play request uses.
    const QByteArray playBody =
        KSTAirplaySession::playRequestBody(QStringLiteral("http://127.0.0.1:%1/").arg(player.served->serverPort()), 0);
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    std::vector<double> sessionTimes, referenceTimes;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        // A new session per run, so every measurement includes the TCP connect and verification.
        auto session = KSTRemoteSession::create<KSTAirplaySession>(device, fairplay);
        session->setDelegate(&player);
        session->connect();
        if (!waitForPlay(receiver))
            return 1;
        sessionTimes.push_back(double(timer.nsecsElapsed()));
        // Disconnected before the reference side starts, so the two exchanges do not overlap.
        session->disconnect();

        timer.restart();
        bool ok = false;
        // The reference runs on its own thread because its calls block, while the main thread must
        // keep the event loop running for the in-process receiver.
        std::thread client([&] { ok = referenceExchange(fairplay, *device->serverLTPK(), receiver.port(), playBody); });
        const bool arrived = waitForPlay(receiver);
        // The reference time ends when the receiver reports "/play", not when the thread ends; the
        // join comes after.
        referenceTimes.push_back(double(timer.nsecsElapsed()));
        client.join();
        if (!ok || !arrived)
            return 1;
    }
    // Returns the middle element; of 200 sorted values that is the one at index 100.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double measured = median(sessionTimes);
    const double reference = median(referenceTimes);
    std::printf("connect to \"/play\": session %.2f ms, blocking client %.2f ms, ratio %.2f (target <= 1.5)\n",
                measured / 1e6, reference / 1e6, measured / reference);
    return 0;
}

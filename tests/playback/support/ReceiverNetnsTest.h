#pragma once

// What the receiver tests in a network namespace of their own share (AirPlay and Cast discovery and sessions, the
// SSDP search): the program runs inside the namespace (AvahiTestNamespace::runTestInside, through
// KST_RECEIVER_NETNS_TEST_MAIN), with settings of the test's own, the namespace's avahi-daemon, and a clip served
// as the application serves it (on every address, so inside the namespace only). Main thread only.

#include "AvahiTestNamespace.h"
#include "PlayerTestSupport.h"

#include "streaming/KSTPlaybackSession.h"
#include "util/KSTError.h"
#include "util/KSTUserDefaults.h"

#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class ReceiverNetnsTest : public QObject
{
public:
    // A guard against a hung step, not a measurement.
    static constexpr int Guard = AvahiTestNamespace::WaitMilliseconds;
    // Where a receiver in the namespace listens (v0).
    inline static const QHostAddress ServiceAddress{QString::fromLatin1(AvahiTestNamespace::ServiceAddress)};

protected:
    explicit ReceiverNetnsTest(AvahiTestNamespace &world)
        : world(world)
    {
    }

    // The start of every test program: settings of its own, and the daemon announcing over IPv4. Empty when done,
    // else why not.
    QString setUpWorld()
    {
        PlayerTestSupport::isolateSettings(folder);
        defaults = PlayerTestSupport::makeDefaults(folder.filePath(QStringLiteral("Kestro.ini")));
        return world.startDaemon();
    }

    // A playback session serving a ten-second clip (made at the first call); null when there is none, with `error`
    // set when the server could not start.
    std::shared_ptr<KSTPlaybackSession> servedClip(KSTError &error)
    {
        const QString clip = folder.filePath(QStringLiteral("clip.mp4"));
        if (!QFile::exists(clip) && !PlayerTestSupport::makeClip(clip, 10))
            return nullptr;
        const KSTMoviePtr movie = PlayerTestSupport::loadedMovie(clip);
        if (!movie)
            return nullptr;
        return KSTPlaybackSession::initWithMovie(movie, KSTPlaybackSessionSettings::fromUserDefaults(*defaults),
                                                 &error);
    }

    AvahiTestNamespace &world;
    QTemporaryDir folder;
    std::unique_ptr<KSTUserDefaults> defaults;
};

// The main() of a ReceiverNetnsTest: runs `TestClass` inside a namespace of its own, or skips (77) where none can
// be made.
#define KST_RECEIVER_NETNS_TEST_MAIN(TestClass)                                                                        \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        return AvahiTestNamespace::runTestInside(argc, argv, [&](AvahiTestNamespace &world) {                          \
            TestClass test(world);                                                                                     \
            return QTest::qExec(&test, argc, argv);                                                                    \
        });                                                                                                            \
    }

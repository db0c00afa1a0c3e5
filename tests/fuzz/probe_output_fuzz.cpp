// Bad prober output for the media properties reader: nothing may crash or leak, and what it reports stays in
// range (rotations in quarter turns, chapters inside the movie's duration).
//
// Input: the prober's standard output, as is.
#include "fuzz_support.h"

#include "loading/KSTMediaProperties.h"
#include "util/KSTError.h"

#include <QUrl>

#include <cmath>
#include <cstdint>

using KSTFuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    KSTFuzz::ensureApplication();
    // An HTTP(S) reference is held as is: no file identity, no watcher.
    static const KSTURLReferencePtr reference =
        KSTURLReference::create(QUrl(QStringLiteral("http://127.0.0.1/movie.mkv")));
    KSTError error;
    const auto properties = KSTMediaProperties::createWithProbeOutput(
        reference, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), &error);
    if (!properties)
        return 0;
    properties->containerFormat();
    properties->isDRMProtected();
    properties->audioTracks();
    properties->subtitleTracks();
    for (const KSTVideoTrackPtr &track : properties->videoTracks())
        require(track->rotation() % 90 == 0, "rotation not in quarter turns");
    const double duration = properties->duration();
    if (const std::optional<KSTChapterList> chapters = properties->chapters(); chapters && duration >= 0) {
        for (const KSTChapterPtr &chapter : *chapters) {
            require(chapter->startTime() >= 0 && chapter->startTime() <= duration, "chapter start outside the movie");
            require(chapter->endTime() >= 0 && chapter->endTime() <= duration, "chapter end outside the movie");
        }
    }
    return 0;
}

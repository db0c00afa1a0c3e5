// Bad request targets and Range headers for the HLS server's pure parsers: nothing may crash, every route's
// numbers name it again through the path the playlists print, and a partial reply stays inside the body.
//
// Input: an even first byte makes the rest a request target. An odd one makes the next eight bytes the body
// length (big-endian) and the rest the Range header.
#include "fuzz_support.h"

#include "streaming/KSTHLSRoute.h"
#include "streaming/KSTHTTPByteRangeReply.h"

#include <QtEndian>

#include <cstdint>

using KSTFuzz::require;

namespace {

// The path the server itself prints for the route (the subtitle track's as a client would write it); empty for
// the master playlist.
QString printedPath(const KSTHLSRoute &route)
{
    using Kind = KSTHLSRoute::Kind;
    switch (route.kind) {
    case Kind::StreamPlaylist:
        return route.audioVariant() ? KSTHLSRoute::streamPlaylistPath(*route.audioVariant()) : QString();
    case Kind::SubtitlePlaylist:
        return KSTHLSRoute::subtitlePlaylistPath(route.first);
    case Kind::IFramePlaylist:
        return QString::fromLatin1(KSTHLSIFramePlaylistPath);
    case Kind::TSSegment:
        return route.audioVariant() ? KSTHLSRoute::TSSegmentPath(*route.audioVariant(), route.second) : QString();
    case Kind::WebVTTSegment:
        return KSTHLSRoute::webVTTSegmentPath(route.first, route.second);
    case Kind::IFrameSegment:
        return KSTHLSRoute::IFrameSegmentPath(route.first);
    case Kind::SubtitleTrack:
        return QStringLiteral("/subtitles/%1").arg(route.first);
    case Kind::None:
    case Kind::MasterPlaylist:
        break;
    }
    return {};
}

void checkRoute(QByteArrayView target)
{
    const KSTHLSRoute route = KSTHLSRoute::forTarget(target);
    if (route.kind == KSTHLSRoute::Kind::None)
        return;
    require(target.startsWith('/'), "a route for a target without a leading slash");
    const QString path = printedPath(route);
    if (path.isEmpty())
        return;
    const KSTHLSRoute again = KSTHLSRoute::forTarget(path.toLatin1());
    require(again.kind == route.kind && again.first == route.first && again.second == route.second,
            "the printed path names another resource");
}

void checkRange(quint64 bodyLength, QByteArrayView header)
{
    using Kind = KSTHTTPByteRangeReply::Kind;
    const KSTHTTPByteRangeReply reply = KSTHTTPByteRangeReply::forRangeHeader(header, bodyLength);
    if (reply.kind == Kind::WholeBody)
        return;
    require(bodyLength > 0, "a range of an empty body");
    if (reply.kind == Kind::Unsatisfiable)
        return;
    require(reply.first <= reply.last && reply.last < bodyLength, "partial reply outside the body");
    require(reply.length() >= 1 && reply.length() <= bodyLength, "partial reply longer than the body");
    // The range as a client would ask for exactly these bytes gives the same reply, unclamped.
    const QByteArray exact = "bytes=" + QByteArray::number(reply.first) + '-' + QByteArray::number(reply.last);
    const KSTHTTPByteRangeReply again = KSTHTTPByteRangeReply::forRangeHeader(exact, bodyLength);
    require(again.kind == Kind::Partial && again.first == reply.first && again.last == reply.last && !again.clamped,
            "the served range does not ask for itself");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const QByteArrayView rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);
    if (data[0] % 2 == 0) {
        checkRoute(rest);
    } else if (rest.size() >= 8) {
        checkRange(qFromBigEndian<quint64>(rest.data()), rest.sliced(8));
    }
    return 0;
}

#pragma once

#include <QByteArrayView>

#include <optional>

// What a movie file's own structure says in its first bytes: from a server that sends only whole files, that is all
// there is to learn without downloading it. Pure; callable from any thread.
namespace KSTContainerHead {

// The least length in bytes the file says it has: where a Matroska or WebM file's segment ends, or where the last
// top-level box of an MP4 (ISO base media) file whose header lies in `head` ends. None for other formats, for a
// length left open (a segment of unknown size, a box that runs to the file's end), or for a malformed start.
std::optional<qint64> declaredLength(QByteArrayView head);
// An MP4 file whose media data comes before its index among the top-level boxes in `head`: it is read by going back
// to its media once the index at its end has been read.
bool mediaBeforeIndex(QByteArrayView head);
// An MP4 start whose top-level boxes do not reach its media yet: more of the file would tell more of its length.
bool endsBeforeMedia(QByteArrayView head);

} // namespace KSTContainerHead

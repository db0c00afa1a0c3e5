#pragma once

#include "util/KSTIndexSet.h"

#include <QMimeData>

#include <optional>

namespace KSTPlaylistIndexes {

// Playlist rows dragged within the application travel as the keyed archive of an index set under this type.
inline constexpr char MimeType[] = "com.norva.kestro.playlistIndexes";

// The dragged rows, or none when the data holds no (readable) index set.
std::optional<KSTIndexSet> playlist_indexes(const QMimeData &mimeData);
void setPlaylist_indexes(QMimeData &mimeData, const KSTIndexSet &indexes);

} // namespace KSTPlaylistIndexes

/*
 * Reads and writes dragged playlist rows on QMimeData as an index set archived under one key in
 * the playlist index format.
 */
#include "util/KSTPlaylistIndexes.h"

#include "util/KSTArchiver.h"
#include "util/KSTUnarchiver.h"

namespace {
const QString indexesKey = QStringLiteral("indexes");
}

std::optional<KSTIndexSet> KSTPlaylistIndexes::playlist_indexes(const QMimeData &mimeData)
{
    const QString type = QString::fromLatin1(KSTPlaylistIndexes::MimeType);
    // Data without this format, an archive that does not parse, or an index set that cannot be
    // decoded each give no value.
    if (!mimeData.hasFormat(type))
        return std::nullopt;
    const std::optional<KSTUnarchiver> archive = KSTUnarchiver::fromData(mimeData.data(type));
    if (!archive)
        return std::nullopt;
    return archive->decodeIndexSet(indexesKey);
}

void KSTPlaylistIndexes::setPlaylist_indexes(QMimeData &mimeData, const KSTIndexSet &indexes)
{
    KSTArchiver archiver;
    archiver.encodeIndexSet(indexesKey, indexes);
    // Replaces any data already stored under this format.
    mimeData.setData(QString::fromLatin1(KSTPlaylistIndexes::MimeType), archiver.encodedData());
}

// Bad archives (window state files, archived objects) read through the flat CBOR reader: it must accept exactly
// the inputs QCborValue::fromCbor accepts as one whole item, give back the same values, and find under each text
// key of a map the value QCborMap::value finds.
//
// Input: the bytes of one CBOR item.
#include "fuzz_support.h"

#include "util/KSTCborDocument.h"
#include "util/KSTUnarchiver.h"

#include <QCborMap>
#include <QCborStreamReader>

#include <cstdint>

using KSTFuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QCborStreamReader reader(bytes);
    const QCborValue tree = QCborValue::fromCbor(reader);
    const bool wellFormed = reader.lastError() == QCborError::NoError && reader.currentOffset() == bytes.size();
    const std::optional<KSTCborDocument> document = KSTCborDocument::parse(bytes);
    require(document.has_value() == wellFormed, "accepts what QCborValue refuses, or the other way round");
    if (!document)
        return 0;
    // Compared as CBOR again, so that NaN equals NaN.
    require(document->value(0).toCbor() == tree.toCbor(), "reads another value than QCborValue");

    const std::optional<KSTUnarchiver> archive = KSTUnarchiver::fromData(bytes);
    require(archive.has_value() == tree.isMap(), "an archive is not exactly a map");
    if (!archive)
        return 0;
    const QCborMap map = tree.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.key().isString())
            continue;
        const QString key = it.key().toString();
        require(archive->value(key).toCbor() == map.value(key).toCbor(), "finds another value under a key");
    }
    return 0;
}

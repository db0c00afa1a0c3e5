// Bad subtitle files for the character-set detection and the SRT reader: nothing may crash or leak, a byte-order
// mark never survives decoding, and the cues do not depend on how the bytes are cut into chunks.
//
// Input: the first byte sets the chunk length (1 to 64) for the chunked read, the rest is the file.
#include "fuzz_support.h"

#include "streaming/DetectEncoding.h"
#include "streaming/KSTSRTParser.h"

#include <QList>

#include <cmath>
#include <cstdint>

using KSTFuzz::require;

namespace {

struct Cue
{
    QString text;
    std::int64_t index;
    double start;
    double end;
    bool operator==(const Cue &) const = default;
};

QList<Cue> readCues(QByteArrayView bytes, qsizetype chunkLength)
{
    QList<Cue> cues;
    KSTSRTParser parser([&cues](const QString &text, std::int64_t index, double start, double end) {
        require(!std::isnan(start) && !std::isnan(end), "cue without a time");
        require(!text.isEmpty() && !text.startsWith(u'\n') && !text.endsWith(u'\n') && !text.contains(u"\n\n"),
                "cue text holds an empty line");
        cues.append({text, index, start, end});
    });
    for (qsizetype position = 0; position < bytes.size(); position += chunkLength)
        parser.appendData(bytes.sliced(position, qMin(chunkLength, bytes.size() - position)));
    parser.finish();
    return cues;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype chunkLength = data[0] % 64 + 1;
    const QByteArray file(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);

    // As a subtitle file the user adds: decoded in its detected character set, then read as the encoder's UTF-8.
    if (const std::optional<QString> text = nv_stringWithDataDetectEncoding(file)) {
        require(!text->startsWith(QChar::ByteOrderMark), "byte-order mark left in the text");
        const QByteArray utf8 = text->toUtf8();
        require(readCues(utf8, utf8.size() + 1) == readCues(utf8, chunkLength), "cues depend on the chunks");
    }
    // As the encoder's output, which may be damaged UTF-8.
    require(readCues(file, file.size() + 1) == readCues(file, chunkLength), "cues depend on the chunks");
    return 0;
}

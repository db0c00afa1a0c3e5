// Bad subtitle files for the character-set detection, the SRT reader and the WebVTT the cues become: nothing may
// crash or leak, a byte-order mark never survives decoding, the cues do not depend on how the bytes are cut into
// chunks, and the WebVTT text holds one timing line per cue (no cue text can end a cue early).
//
// Input: the first byte sets the chunk length (1 to 64) for the chunked read, the rest is the file.
#include "fuzz_support.h"

#include "streaming/KSTSRTParser.h"
#include "streaming/KSTWebVTT.h"
#include "util/KSTDetectEncoding.h"

#include <QList>

#include <algorithm>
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

// The cues as the subtitle load operation stores them, written as WebVTT.
void checkWebVTT(const QList<Cue> &cues)
{
    KSTWebVTT store;
    for (const Cue &cue : cues) {
        if (cue.start < cue.end)
            store.addCueWithText(cue.text, cue.start, cue.end);
    }
    store.setComplete(true);
    const QStringList lines = store.webVTTString().split(u'\n');
    const qsizetype timingLines =
        std::count_if(lines.cbegin(), lines.cend(), [](const QString &line) { return line.contains(u"-->"); });
    require(timingLines == store.cueCount(), "WebVTT cue text holds a timing line");
    if (!cues.isEmpty())
        store.webVTTDataForSegmentWithStartTime(cues.first().start, cues.first().start + 5);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype chunkLength = data[0] % 64 + 1;
    const QByteArray file(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);

    // As a subtitle file the user adds: decoded in its detected character set, then read as the encoder's UTF-8.
    if (const std::optional<QString> text = KSTDetectEncoding::nv_stringWithDataDetectEncoding(file)) {
        require(!text->startsWith(QChar::ByteOrderMark), "byte-order mark left in the text");
        const QByteArray utf8 = text->toUtf8();
        const QList<Cue> cues = readCues(utf8, utf8.size() + 1);
        require(cues == readCues(utf8, chunkLength), "cues depend on the chunks");
        checkWebVTT(cues);
    }
    // As the encoder's output, which may be damaged UTF-8.
    require(readCues(file, file.size() + 1) == readCues(file, chunkLength), "cues depend on the chunks");
    return 0;
}

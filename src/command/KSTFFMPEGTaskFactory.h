#pragma once

#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

#include "command/KSTTranscodeRequest.h"
#include "command/KSTTranscodeSettings.h"
#include "media/KSTAudioTrack.h"
#include "media/KSTSubtitleTrack.h"
#include "media/KSTURLReference.h"
#include "media/KSTVideoTrack.h"

class KSTMovie;
class KSTProcess;

// Builds every process the application runs on its two tools, argument by argument, never through a shell:
// the segmenting and i-frame commands for the segmenting ffmpeg front-end, and the snapshot, subtitle, probe
// and problem-report commands, which run unchanged on stock ffmpeg and ffprobe. Each process is returned
// unlaunched; the caller launches it and reads its output. Keeps no state; callable from any thread.
class KSTFFMPEGTaskFactory final
{
public:
    KSTFFMPEGTaskFactory() = delete;

    // User-defaults keys of the segmenting command's settings (read by whoever makes the KSTTranscodeSettings).

    // Segments of `request.segmentDuration` seconds as one MPEG-TS stream on standard output, separated by the
    // front-end. An MPEG program or transport stream (as the probe names the container, whatever the file's name),
    // which has no index to seek by, is sought a little earlier and trimmed, so its runs start where an indexed
    // file's do. Transcoded key frames fall on the segment grid of the movie's timeline when the request's end is
    // known. Every run has pictures and sound from its start to its end: black pictures for a movie without, silence
    // for a movie without sound and after sound that ends early, and encoded pictures that start after the run does
    // begin with their first one held from its start. Copied pictures that end more than a second before the movie
    // does are copied by runs that start before the segment their last one falls in (see encodedTailSegment), and
    // encoded with the black pictures after them by runs from there. A text subtitle file in UTF-16 or UTF-32 is burned from a temporary UTF-8 copy that
    // the returned pointer owns: keep it until the process has ended. Settings without an HD threshold are an
    // internal-inconsistency failure.
    static std::shared_ptr<KSTProcess> transcoderTask(const KSTTranscodeRequest &request,
                                                      const KSTTranscodeSettings &settings);
    // Where the runs of a movie whose copied pictures end first stop copying them: the segment its last picture falls
    // in. A run that starts before it copies the movie as it is, to be read only up to that segment's start; one from
    // it on encodes, black pictures after the last. None when every run of the movie copies or every run encodes
    // (request.offset does not matter).
    static std::optional<unsigned> encodedTailSegment(const KSTTranscodeRequest &request,
                                                      const KSTTranscodeSettings &settings);

    // One one-frame MPEG-TS segment of the picture at `position` seconds (the first at or after it), stamped with
    // that time; the subtitle track only sizes the picture.
    static std::shared_ptr<KSTProcess> IFrameTaskWithVideoTrack(const KSTVideoTrackPtr &videoTrack,
                                                                const KSTSubtitleTrackPtr &subtitleTrack,
                                                                double position);
    // One JPEG image of the picture at `position` seconds on standard output.
    static std::shared_ptr<KSTProcess> snapshotTaskWithVideoTrack(const KSTVideoTrackPtr &videoTrack, double position);
    // The subtitle stream as SRT text on standard output.
    static std::shared_ptr<KSTProcess> subtitleTaskWithSubtitleTrack(const KSTSubtitleTrackPtr &subtitleTrack);
    // SRT text on standard output from the text fed (UTF-8) on standard input.
    static std::shared_ptr<KSTProcess> subtitleTaskWithSubtitleString(const QString &subtitles);
    // The prober's XML description of streams, format and chapters on standard output.
    static std::shared_ptr<KSTProcess> probeTaskWithURLReference(const KSTURLReferencePtr &reference);
    // The probe's document with the packets near the end: those from `lookBack` seconds before the last key picture
    // to the end, at most `packetLimit` of them, as "packet" elements with stream_index, pts_time, dts_time,
    // duration_time (seconds or "N/A") and flags ("K" key, "D" discarded, as an edit list drops them). The first
    // packet element is the one read at the last key picture to find it, listed again among the rest. When the read
    // fails (a seek that fails, nothing past the last key picture), the document has no streams.
    static std::shared_ptr<KSTProcess> probeWithEndPacketsTaskWithURLReference(const KSTURLReferencePtr &reference,
                                                                               double lookBack, quint64 packetLimit);
    // The probe's document with the first packet read from the start, as above: none where the file cannot be read
    // from its start without seeking back (an mp4 whose index follows its media, from a server that sends only
    // whole files).
    static std::shared_ptr<KSTProcess> probeWithFirstPacketTaskWithURLReference(const KSTURLReferencePtr &reference);
    // The packets from `from` seconds of the file's own clock (none: from its start) to its end, at most
    // `packetLimit` of them, as "packet" elements of an XML document as above. It seeks to a key picture near `from`
    // and reads packets without decoding them.
    static std::shared_ptr<KSTProcess> packetTimesTaskWithURLReference(const KSTURLReferencePtr &reference,
                                                                       std::optional<double> from, quint64 packetLimit);
    // The first packet read from each of `positions` (seconds of the file's own clock), as above: where a file
    // that stops early still has packets. A position past them gives none.
    static std::shared_ptr<KSTProcess> firstPacketTimesTaskWithURLReference(const KSTURLReferencePtr &reference,
                                                                            const QList<double> &positions);
    // The most a fragment may hold: a part of the user's movie that a report upload can carry. ffmpeg stops at it,
    // so a movie of a high bit rate gives a fragment shorter than 10 seconds.
    static constexpr qint64 FragmentMaximumSize = 16 * 1024 * 1024;
    // The first 10 seconds of the movie's own streams copied into `outputPath`, which is overwritten; at most
    // FragmentMaximumSize bytes.
    static std::shared_ptr<KSTProcess> fragmentTaskWithMovie(const KSTMovie &movie, const QString &outputPath);

    // The encoder with its four common arguments.
    static std::shared_ptr<KSTProcess> ffmpegTask();

    // The "-i" text of a container: "file:<path>" or the absolute HTTP(S) URL; none for anything else, such as a
    // reference whose file is gone. The task builders below answer null when an input cannot be named.
    static std::optional<QString> fileDescriptorForURLReference(const KSTURLReferencePtr &reference);
    // The picture size sent to receivers: the video's displayed size, raised for a bitmap subtitle's canvas, fit
    // into 1920 × 1080 and rounded to even numbers; 1920 × 1080 without video.
    static QSizeF outputSizeForVideoTrack(const KSTVideoTrackPtr &videoTrack, const KSTSubtitleTrackPtr &subtitleTrack);
    // Centres the picture in the output size; a picture that does not fit is first scaled down into it.
    static QString padFilterForVideoTrack(const KSTVideoTrackPtr &videoTrack, QSizeF outputSize);
    // Escapes a filter option value for the filter and again for the filter graph.
    static QString escapeForFilterGraphOptionValue(const QString &value);

    // One black 1920 × 1080 frame through the hardware encoder on the VA-API render node `device`, output dropped:
    // it exits with 0 when the node encodes H.264.
    static std::shared_ptr<KSTProcess> hardwareEncoderTrialTaskWithDevice(const QString &device);

private:
    // The probe's document with the packets of `intervals` (the prober's -read_intervals).
    static std::shared_ptr<KSTProcess> probeWithPacketsTask(const KSTURLReferencePtr &reference,
                                                            const QString &intervals);
};

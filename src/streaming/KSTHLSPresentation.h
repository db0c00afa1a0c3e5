#pragma once

#include "command/KSTTranscoderAudioCodec.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

// What the playlists of one HLS presentation say: the server builds every playlist from this one value and bounds
// every segment number by it. A plain value; any thread.
struct KSTHLSPresentation
{
    // One rendition of an EXT-X-MEDIA group.
    struct Rendition
    {
        // No code leaves LANGUAGE out; a code that is not a plain language tag is served as "und".
        std::optional<QString> language;
        QString name;
        QStringList options;
    };
    // One variant stream of the master playlist, named by its audio codec.
    struct Variant
    {
        KSTTranscoderAudioCodec audio = KSTTranscoderAudioCodec::MP3;
        qint64 bandwidth = 0; // bit/s
        QString codecs;
    };

    // Seconds: the length of every playlist and the bound of every segment number.
    double duration = 0;
    // The variants, ascending by their numbers; a variant not listed answers 404.
    std::vector<Variant> variants;
    quint64 targetDuration = 0; // seconds, of the variants' TS segments
    std::vector<Rendition> audio;
    std::vector<Rendition> subtitles;
    quint64 subtitleTargetDuration = 0; // seconds, of every subtitle stream's WebVTT segments
    // Whether the master playlist names the i-frame playlist; when not, the i-frame URLs answer 404.
    bool offersIFrames = false;
    quint64 IFrameTargetDuration = 0; // seconds between entries
    qint64 IFrameBandwidth = 0;       // bit/s
    QString IFrameCodecs;

    bool offersVariant(KSTTranscoderAudioCodec audioVariant) const
    {
        for (const Variant &variant : variants) {
            if (variant.audio == audioVariant)
                return true;
        }
        return false;
    }
};

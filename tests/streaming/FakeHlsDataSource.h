#pragma once

// A scripted data source for HLS server tests. Every answer is a public field; data requests are answered as
// `dataMode` says. It records every question in `log`, in order, and counts the main-thread turns (event-loop
// events) it was asked in. Main thread only, as the server calls it.

#include "streaming/KSTHLSPlaylist.h"
#include "streaming/KSTHLSServerDataSource.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>

#include <memory>
#include <stdexcept>

class FakeHlsDataSource final : public KSTHLSServerDataSource
{
public:
    enum class DataMode {
        Immediate, // the completion is called inside the request
        Held,      // the completion is kept in `held` until the test calls it
        Dropped,   // the completion is dropped uncalled
        Throwing,  // the request throws
    };
    struct Rendition
    {
        std::optional<QString> code;
        QString name;
        QStringList options;
    };

    double duration = 12.5;
    std::set<quint64> streams{0, 1};
    quint64 targetDuration = 5;
    quint64 subtitleTargetDuration = 10;
    quint64 iFrameTargetDuration = 3;
    bool offerIFrames = true;
    QList<Rendition> audio{{QString("und"), "Original Audio", {KSTHLSOptionDefault, KSTHLSOptionAutoselect}}};
    QList<Rendition> subtitles;
    bool throwOnMetadata = false;
    DataMode dataMode = DataMode::Immediate;
    // The answer to a data request ("ts 0 2", "vtt 1 0", "track 3", "iframe 4"): bytes, nothing, or a failure.
    std::function<KSTHLSData(const QString &request)> data = [](const QString &request) {
        return KSTHLSData(request.toUtf8());
    };

    QStringList log;
    QList<KSTHLSDataCompletion> held;
    int turns = 0;

    double playbackDurationOfHLSServer(KSTHLSServer &) override { return metadata("duration", duration); }
    std::set<quint64> streamIndicesOfHLSServer(KSTHLSServer &) override { return metadata("streams", streams); }
    QString codecsOfStreamAtIndex(KSTHLSServer &, quint64 stream) override
    {
        return metadata("codecs", stream == 1 ? QString("ac-3,avc1.640028") : QString("mp4a.69,avc1.640028"));
    }
    qint64 bandwidthOfStreamAtIndex(KSTHLSServer &, quint64) override
    {
        return metadata("bandwidth", qint64(20000000));
    }
    quint64 targetDurationOfStreamAtIndex(KSTHLSServer &, quint64) override
    {
        return metadata("target", targetDuration);
    }
    void TSDataForSegmentAtIndexPath(KSTHLSServer &, KSTHLSSegmentIndexPath path,
                                     KSTHLSDataCompletion completion) override
    {
        answer(QString("ts %1 %2").arg(path.kst_stream()).arg(path.kst_segment()), std::move(completion));
    }
    quint64 numberOfAudioStreamsOfHLSServer(KSTHLSServer &) override
    {
        return metadata("audio count", quint64(audio.size()));
    }
    std::optional<QString> languageCodeOfAudioStreamAtIndex(KSTHLSServer &, quint64 i) override
    {
        return asked(audio.at(i).code);
    }
    QString nameOfAudioStreamAtIndex(KSTHLSServer &, quint64 i) override { return asked(audio.at(i).name); }
    QStringList optionsOfAudioStreamAtIndex(KSTHLSServer &, quint64 i) override { return asked(audio.at(i).options); }
    quint64 numberOfSubtitleStreamsOfHLSServer(KSTHLSServer &) override
    {
        return metadata("subtitle count", quint64(subtitles.size()));
    }
    std::optional<QString> languageCodeOfSubtitleStreamAtIndex(KSTHLSServer &, quint64 i) override
    {
        return asked(subtitles.at(i).code);
    }
    QString nameOfSubtitleStreamAtIndex(KSTHLSServer &, quint64 i) override { return asked(subtitles.at(i).name); }
    QStringList optionsOfSubtitleStreamAtIndex(KSTHLSServer &, quint64 i) override
    {
        return asked(subtitles.at(i).options);
    }
    quint64 targetDurationOfSubtitleStreamAtIndex(KSTHLSServer &, quint64) override
    {
        return metadata("subtitle target", subtitleTargetDuration);
    }
    void webVTTDataForSegmentAtIndexPath(KSTHLSServer &, KSTHLSSegmentIndexPath path,
                                         KSTHLSDataCompletion completion) override
    {
        answer(QString("vtt %1 %2").arg(path.kst_stream()).arg(path.kst_segment()), std::move(completion));
    }
    void webVTTDataForSubtitleTrackAtIndex(KSTHLSServer &, quint64 index, KSTHLSDataCompletion completion) override
    {
        answer(QString("track %1").arg(index), std::move(completion));
    }
    bool HLSServerShouldOfferIFramesPlaylist(KSTHLSServer &) override
    {
        return metadata("offer iframes", offerIFrames);
    }
    quint64 IFramesTargetDurationOfHLSServer(KSTHLSServer &) override
    {
        return metadata("iframe target", iFrameTargetDuration);
    }
    void IFrameDataAtIndex(KSTHLSServer &, quint64 index, KSTHLSDataCompletion completion) override
    {
        answer(QString("iframe %1").arg(index), std::move(completion));
    }
    qint64 IFramesStreamBandwidthOfHLSServer(KSTHLSServer &) override { return asked(qint64(20000000)); }
    QString IFramesStreamCodecsOfHLSServer(KSTHLSServer &) override { return asked(QString("avc1.640028")); }

    // Completes the oldest held request with its scripted data.
    void releaseHeld()
    {
        if (held.isEmpty())
            return;
        log.append("release");
        held.takeFirst()(std::nullopt);
    }

private:
    // Counts the turn this question is asked in: the first question of a turn posts the turn's end, which the
    // event loop reaches once the event that asked has returned, before any event posted after it.
    template <typename T>
    T asked(T value)
    {
        if (!*m_inTurn) {
            *m_inTurn = true;
            ++turns;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [inTurn = m_inTurn] { *inTurn = false; }, Qt::QueuedConnection);
        }
        return value;
    }

    template <typename T>
    T metadata(const char *question, T value)
    {
        asked(0);
        log.append(question);
        if (throwOnMetadata)
            throw std::runtime_error("scripted metadata failure");
        return value;
    }

    void answer(const QString &request, KSTHLSDataCompletion completion)
    {
        asked(0);
        log.append(request);
        switch (dataMode) {
        case DataMode::Immediate:
            completion(data(request));
            break;
        case DataMode::Held:
            held.append([completion, result = data(request)](KSTHLSData) { completion(result); });
            break;
        case DataMode::Dropped:
            break;
        case DataMode::Throwing:
            throw std::runtime_error("scripted data failure");
        }
    }

    std::shared_ptr<bool> m_inTurn = std::make_shared<bool>(false);
};

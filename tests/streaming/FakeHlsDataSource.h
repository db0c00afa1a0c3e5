#pragma once

// A scripted data source for HLS server tests. The presentation is made of public fields; data requests are answered
// as `dataMode` says. It records every question in `log` ("presentation", then data requests), in order, and counts the main-thread turns (event-loop
// events) it was asked in. Main thread only, as the server calls it.

#include "streaming/KSTHLSPlaylist.h"
#include "streaming/KSTHLSServerDataSource.h"

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>
#include <set>
#include <stdexcept>

class FakeHlsDataSource final : public QObject, public KSTHLSServerDataSource
{
public:
    enum class DataMode {
        Immediate, // the completion is called inside the request
        Held,      // the completion is kept in `held` until the test calls it
        Dropped,   // the completion is dropped uncalled
        Throwing,  // the request throws
    };
    using Rendition = KSTHLSPresentation::Rendition;

    double duration = 12.5;
    std::set<KSTTranscoderAudioCodec> streams{KSTTranscoderAudioCodec::MP3, KSTTranscoderAudioCodec::AC3};
    quint64 targetDuration = 5;
    quint64 subtitleTargetDuration = 10;
    quint64 iFrameTargetDuration = 3;
    bool offerIFrames = true;
    QList<Rendition> audio{{QString("und"), "Original Audio", {KSTHLSOptionDefault, KSTHLSOptionAutoselect}}};
    QList<Rendition> subtitles;
    bool throwOnPresentation = false;
    DataMode dataMode = DataMode::Immediate;
    // The answer to a data request ("ts 0 2", "vtt 1 0", "track 3", "iframe 4"): bytes, nothing, or a failure.
    std::function<KSTHLSData(const QString &request)> data = [](const QString &request) {
        return KSTHLSData(request.toUtf8());
    };

    QStringList log;
    QList<KSTHLSDataCompletion> held;
    int turns = 0;

    KSTHLSPresentation presentation() override
    {
        asked();
        log.append("presentation");
        if (throwOnPresentation)
            throw std::runtime_error("scripted presentation failure");
        KSTHLSPresentation presentation;
        presentation.duration = duration;
        for (const KSTTranscoderAudioCodec stream : streams)
            presentation.variants.push_back(
                {stream, 20000000,
                 stream == KSTTranscoderAudioCodec::AC3 ? "ac-3,avc1.640028" : "mp4a.69,avc1.640028"});
        presentation.targetDuration = targetDuration;
        presentation.audio.assign(audio.begin(), audio.end());
        presentation.subtitles.assign(subtitles.begin(), subtitles.end());
        presentation.subtitleTargetDuration = subtitleTargetDuration;
        presentation.offersIFrames = offerIFrames;
        presentation.IFrameTargetDuration = iFrameTargetDuration;
        presentation.IFrameBandwidth = 20000000;
        presentation.IFrameCodecs = "avc1.640028";
        return presentation;
    }
    void TSDataForSegment(KSTTranscoderAudioCodec stream, quint64 segment, KSTHLSDataCompletion completion) override
    {
        answer(QString("ts %1 %2").arg(unsigned(stream)).arg(segment), std::move(completion));
    }
    void webVTTDataForSegment(quint64 subtitleStream, quint64 segment, KSTHLSDataCompletion completion) override
    {
        answer(QString("vtt %1 %2").arg(subtitleStream).arg(segment), std::move(completion));
    }
    void webVTTDataForSubtitleTrackAtIndex(quint64 index, KSTHLSDataCompletion completion) override
    {
        answer(QString("track %1").arg(index), std::move(completion));
    }
    void IFrameDataAtIndex(quint64 index, KSTHLSDataCompletion completion) override
    {
        answer(QString("iframe %1").arg(index), std::move(completion));
    }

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
    void asked()
    {
        if (!*m_inTurn) {
            *m_inTurn = true;
            ++turns;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [inTurn = m_inTurn] { *inTurn = false; }, Qt::QueuedConnection);
        }
    }

    void answer(const QString &request, KSTHLSDataCompletion completion)
    {
        asked();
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

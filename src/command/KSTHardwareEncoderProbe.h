#pragma once

#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class KSTUserDefaults;

// Finds out whether this computer has a hardware H.264 encoder: a VA-API render node on which a one-frame
// h264_vaapi trial encode succeeds. The render nodes are tried in name order, one trial process after the other
// (each may take up to 10 s), each started from the end of the one before on the process runner's reaper thread;
// no thread of its own. The answer is kept until the next search ends, so asking never starts a process once a
// search has been made.
//
// Threads: any; nothing here waits for a search. The application makes one probe over `RenderNodeFolder`, has it
// follow the setting from launch, and hands it to whoever asks. A search still running when a probe is destroyed
// finishes on its own (the trials hold its state) and its answer is dropped.
class KSTHardwareEncoderProbe final
{
public:
    static inline const QString RenderNodeFolder = QStringLiteral("/dev/dri");

    explicit KSTHardwareEncoderProbe(const QString &renderNodeFolder);
    ~KSTHardwareEncoderProbe();
    KSTHardwareEncoderProbe(const KSTHardwareEncoderProbe &) = delete;
    KSTHardwareEncoderProbe &operator=(const KSTHardwareEncoderProbe &) = delete;

    // The render node the last finished search found usable; none when it found none, or while no search has
    // finished. The first question starts the first search.
    std::optional<QString> device();
    // Whether a search has finished.
    bool hasSearched() const;
    // Called with the answer of the search under way once it ends, on the process runner's reaper thread (it must
    // be quick); with the kept answer at once, on the calling thread, when no search is under way. The first
    // question starts the first search.
    using Answer = std::function<void(const std::optional<QString> &device)>;
    void whenAnswered(Answer answer);
    // Starts a new search, or another one right after the one running; the kept answer stays until it ends.
    void search();
    // Searches now when `defaults` have KSTTranscodeUseHardwareAcceleratedEncoding on, and again whenever they
    // turn it on, so that the answer is known before the first encoder run wants it. Follows one settings object at
    // a time; `defaults` must outlive the following or this probe.
    void followSetting(KSTUserDefaults &defaults);

private:
    struct State;
    const std::shared_ptr<State> m_state;
    QMetaObject::Connection m_settingConnection;
};

#include "streaming/KSTWebVTTLoadOperation.h"

#include "command/KSTFFMPEGTaskFactory.h"
#include "streaming/KSTSRTParser.h"
#include "util/KSTDetectEncoding.h"
#include "util/KSTLog.h"
#include "util/KSTProcess.h"

#include <QFile>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <optional>
#include <unistd.h>
// glibc 2.36's header lacks the C linkage block.
extern "C" {
#include <sys/pidfd.h>
}

namespace {

// Every served track has at least one cue: players treat a document without cues as broken.
constexpr char kEmptyTrackCueText[] = "&nbsp;";
constexpr double kEmptyTrackCueEnd = 4.2;

// How long a cancelled encoder has to end after SIGTERM before it gets SIGKILL.
constexpr std::chrono::seconds kEncoderKillDelay{2};

// Subtitle files are small; anything this large is no subtitle file, and reading it would only waste memory.
constexpr qint64 kLargestSubtitleFile = 64 * 1024 * 1024;

bool isRightToLeftLetter(char32_t codePoint)
{
    return KSTDetectEncoding::kst_hebrewCharacterSet().contains(codePoint)
        || KSTDetectEncoding::kst_arabicCharacterSet().contains(codePoint);
}

bool containsRightToLeftLetter(const QString &text)
{
    for (const char32_t codePoint : text.toUcs4()) {
        if (isRightToLeftLetter(codePoint))
            return true;
    }
    return false;
}

bool isLineSeparator(QChar c)
{
    return (c >= u'\n' && c <= u'\r') || c == u'\u0085' || c == u'\u2028' || c == u'\u2029';
}

// Each line of Hebrew or Arabic text stands in its own left-to-right embedding, so the receiver's renderer does
// not reorder the lines' punctuation against the surrounding cue; a U+0085 left in a line reads as an ellipsis.
QString displayText(QString text)
{
    if (containsRightToLeftLetter(text)) {
        QStringList lines;
        qsizetype lineStart = 0;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            if (i == text.size() || isLineSeparator(text[i])) {
                lines.append(text.mid(lineStart, i - lineStart));
                lineStart = i + 1;
            }
        }
        text = u'\u202A' + lines.join(QStringLiteral("\u202C\n\u202A")) + u'\u202C';
    }
    text.replace(u'\u0085', u'\u2026');
    return text;
}

// The decoded text of a subtitle file, or none when it cannot be read or decoded.
std::optional<QString> readSubtitleFile(const KSTURLReferencePtr &container, const void *logObject)
{
    const QUrl url = container ? container->url() : QUrl();
    if (!url.isLocalFile()) {
        KST_LOG_WARN(KSTLogContextEncoding, logObject, "Subtitle file is not available: %s",
                     qUtf8Printable(url.toDisplayString()));
        return std::nullopt;
    }
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        KST_LOG_WARN(KSTLogContextEncoding, logObject, "Could not read subtitle file %s: %s",
                     qUtf8Printable(file.fileName()), qUtf8Printable(file.errorString()));
        return std::nullopt;
    }
    if (file.size() > kLargestSubtitleFile) {
        KST_LOG_WARN(KSTLogContextEncoding, logObject, "Subtitle file %s is too large (%lld bytes)",
                     qUtf8Printable(file.fileName()), static_cast<long long>(file.size()));
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    std::optional<QString> text = KSTDetectEncoding::nv_stringWithDataDetectEncoding(data);
    if (!text)
        KST_LOG_WARN(KSTLogContextEncoding, logObject, "Could not decode subtitle file %s",
                     qUtf8Printable(file.fileName()));
    return text;
}

QString quotedArguments(const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted.append(u'"' + argument + u'"');
    return quoted.join(u' ');
}

// Sends SIGKILL to an encoder that is still running kDelay after SIGTERM. The pidfd names exactly that child,
// even once the runner has reaped it and its pid is free again.
void scheduleKill(const std::shared_ptr<KSTProcess> &encoder)
{
    if (!encoder->isRunning())
        return;
    const int pidfd = pidfd_open(encoder->processIdentifier(), 0);
    if (pidfd < 0)
        return;
    if (!encoder->isRunning()) { // reaped meanwhile: the pid may not be ours any more
        close(pidfd);
        return;
    }
    auto closer = std::shared_ptr<void>(nullptr, [pidfd](void *) { close(pidfd); });
    KSTDeadlineTimer::shared().schedule(KSTDeadlineTimer::Clock::now() + kEncoderKillDelay, [encoder, pidfd, closer] {
        if (encoder->isRunning())
            pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
    });
}

} // namespace

// The encoder's standard output, handed from the runner's thread to the loading thread chunk by chunk, so that
// parsing and the handlers it triggers never hold up the runner.
class KSTWebVTTLoadOperation::EncoderOutput
{
public:
    void append(const QByteArray &bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_abandoned)
                return;
            m_chunks.push_back(bytes);
        }
        m_changed.notify_one();
    }

    // The encoder has ended: what it wrote is still read.
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_one();
    }

    // The operation no longer wants the output: reading stops at once.
    void abandon()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = m_abandoned = true;
            m_chunks.clear();
        }
        m_changed.notify_one();
    }

    // Waits for the next chunk; none once closed and read.
    std::optional<QByteArray> next()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_chunks.empty() || m_closed; });
        if (m_chunks.empty())
            return std::nullopt;
        QByteArray chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        return chunk;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_chunks;
    bool m_closed = false;
    bool m_abandoned = false;
};

KSTWebVTTLoadOperation::KSTWebVTTLoadOperation(KSTSubtitleTrackPtr track)
    : m_track(std::move(track))
{
}

KSTWebVTTLoadOperation::KSTWebVTTLoadOperation(KSTURLReferencePtr container)
    : m_container(std::move(container))
{
}

KSTWebVTTLoadOperation::~KSTWebVTTLoadOperation()
{
    stop();
}

void KSTWebVTTLoadOperation::addCompletionHandlerForCuesBeforeTime(double time, std::function<void()> block)
{
    std::lock_guard lock(m_mutex);
    m_waiters.add(time, std::nullopt, [block = std::move(block)](CueWaitAnswer) { block(); });
}

void KSTWebVTTLoadOperation::addCompletionHandlerForCuesBeforeTime(double time, std::chrono::milliseconds limit,
                                                                   std::function<void(CueWaitAnswer)> block)
{
    std::lock_guard lock(m_mutex);
    m_waiters.add(time, limit, std::move(block));
}

void KSTWebVTTLoadOperation::cancel()
{
    KSTOperation::cancel();
    stop();
}

void KSTWebVTTLoadOperation::stop()
{
    std::shared_ptr<KSTProcess> encoder;
    {
        std::lock_guard lock(m_mutex);
        finishTrackLocked();
        encoder = std::move(m_encoder);
        if (m_encoderOutput)
            m_encoderOutput->abandon(); // the loading thread stops waiting for output at once
    }
    if (encoder) {
        encoder->terminate();
        scheduleKill(encoder);
    }
}

void KSTWebVTTLoadOperation::main()
{
    std::shared_ptr<KSTProcess> encoder = makeEncoder();
    auto output = std::make_shared<EncoderOutput>();
    if (encoder && launchEncoder(encoder, output))
        addCuesFromEncoderOutput(*output);

    std::lock_guard lock(m_mutex);
    finishTrackLocked();
    m_encoder.reset();
    m_encoderOutput.reset();
}

std::shared_ptr<KSTProcess> KSTWebVTTLoadOperation::makeEncoder() const
{
    if (m_track) {
        // A container without a URL (its file was deleted) gives no command.
        const std::shared_ptr<KSTProcess> encoder = KSTFFMPEGTaskFactory::subtitleTaskWithSubtitleTrack(m_track);
        if (!encoder)
            KST_LOG_WARN(KSTLogContextEncoding, this, "Subtitle track has no file to extract from");
        return encoder;
    }
    const std::optional<QString> text = readSubtitleFile(m_container, this);
    return text ? KSTFFMPEGTaskFactory::subtitleTaskWithSubtitleString(*text) : nullptr;
}

bool KSTWebVTTLoadOperation::launchEncoder(const std::shared_ptr<KSTProcess> &encoder,
                                           const std::shared_ptr<EncoderOutput> &output)
{
    KST_LOG_DEBUG(KSTLogContextEncoding, this, "Starting ffmpeg with arguments: %s",
                  qUtf8Printable(quotedArguments(encoder->arguments())));
    encoder->setStandardError(KSTProcess::Output::Discard);
    encoder->setStandardOutputHandler([output](const QByteArray &bytes) { output->append(bytes); });
    encoder->setTerminationHandler([output](const KSTProcessResult &) { output->close(); });

    // Under the lock, so that a cancel either comes first (nothing is launched) or sees the encoder to end.
    std::lock_guard lock(m_mutex);
    if (m_trackFinished)
        return false;
    if (const int error = encoder->launch()) {
        KST_LOG_ERROR(KSTLogContextEncoding, this, "Could not start ffmpeg: %s", strerror(error));
        return false;
    }
    m_encoder = encoder;
    m_encoderOutput = output;
    return true;
}

void KSTWebVTTLoadOperation::addCuesFromEncoderOutput(EncoderOutput &output)
{
    KSTSRTParser parser(
        [this](const QString &text, std::int64_t, double start, double end) { addCue(displayText(text), start, end); });
    while (const std::optional<QByteArray> chunk = output.next())
        parser.appendData(*chunk);
    parser.finish();
}

void KSTWebVTTLoadOperation::addCue(QString text, double start, double end)
{
    std::lock_guard lock(m_mutex);
    if (m_trackFinished) // cancelled: the store is complete already
        return;
    if (start < end)
        m_webVTT->addCueWithText(text, start, end);
    // The encoder writes cues in order of start, so every cue before this one is known now.
    didCompleteAddingCuesBeforeTime(start);
}

void KSTWebVTTLoadOperation::didCompleteAddingCuesBeforeTime(double time)
{
    m_waiters.completeBefore(time);
}

void KSTWebVTTLoadOperation::finishTrackLocked()
{
    if (m_trackFinished)
        return;
    m_trackFinished = true;
    if (m_webVTT->cueCount() == 0)
        m_webVTT->addCueWithText(QString::fromLatin1(kEmptyTrackCueText), 0, kEmptyTrackCueEnd);
    // Complete before the handlers run, so that they can tell a whole track from part of one.
    m_webVTT->setComplete(true);
    m_waiters.completeAll();
}

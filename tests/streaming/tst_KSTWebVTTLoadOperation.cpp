/*
 * Integration tests for KSTWebVTTLoadOperation, which loads a subtitle track into a KSTWebVTT
 * store by running an encoder named ffmpeg from the directory in KESTRO_TOOLS_DIR and reading back
 * SubRip text. The track can be embedded in a media file or be a file of its own. Handlers added
 * with addCompletionHandlerForCuesBeforeTime are answered once each: as cue starts pass their
 * times, when their limit runs out, at the end of the track, on cancel, or when the operation is
 * destroyed. initTestCase builds clips with the real ffmpeg, while useFakeEncoder swaps in a shell
 * script whose printed cues the operation reads, so tests control timing and content. HandlerLog
 * keeps each answer with a snapshot of the store.
 */
#include "media/KSTSubtitleTrack.h"
#include "media/KSTURLReference.h"
#include "streaming/KSTWebVTTLoadOperation.h"
#include "util/KSTOperationQueue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <random>
#include <thread>

using namespace std::chrono_literals;
using Answer = KSTWebVTTLoadOperation::CueWaitAnswer;

namespace {

struct Cue
{
    double start;
    double end;
    QString text;
};

// Reads back the cues of a WebVTT document the store wrote.
QList<Cue> cuesOf(const QByteArray &webVTT)
{
    // Matches only a timing line with no settings; hours may have any number of digits.
    static const QRegularExpression timing(R"(^(\d+):(\d\d):(\d\d)\.(\d\d\d) --> (\d+):(\d\d):(\d\d)\.(\d\d\d)$)");
    QList<Cue> cues;
    // Blocks are separated by blank lines; the header block has no timing line and is skipped
    // below.
    const QStringList blocks = QString::fromUtf8(webVTT).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    for (const QString &block : blocks) {
        const qsizetype lineEnd = block.indexOf(u'\n');
        const QRegularExpressionMatch match = timing.match(block.left(lineEnd));
        if (!match.hasMatch())
            continue;
        // Four captures to seconds: "01:02:05.500" gives 3600 + 120 + 5 + 0.5 = 3725.5.
        auto seconds = [&match](int first) {
            return match.captured(first).toInt() * 3600 + match.captured(first + 1).toInt() * 60
                + match.captured(first + 2).toInt() + match.captured(first + 3).toInt() / 1000.0;
        };
        // The text is everything after the timing line, so a multi-line cue keeps its "\n".
        cues.append({seconds(1), seconds(5), block.mid(lineEnd + 1)});
    }
    return cues;
}

QString describe(const QList<Cue> &cues)
{
    QStringList lines;
    for (const Cue &cue : cues)
        lines << QStringLiteral("%1-%2 %3").arg(cue.start).arg(cue.end).arg(cue.text);
    return lines.join(QStringLiteral(" | "));
}

// Times match within 1.5 ms, above the 1 ms step the store writes; text must be equal.
bool sameCues(const QList<Cue> &actual, const QList<Cue> &expected)
{
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (std::abs(actual[i].start - expected[i].start) > 0.0015 || std::abs(actual[i].end - expected[i].end) > 0.0015
            || actual[i].text != expected[i].text)
            return false;
    }
    return true;
}

bool processIsGone(pid_t pid)
{
    // Signal 0 sends nothing and only checks the process; only ESRCH counts as gone, so an error
    // such as EPERM still counts as alive.
    return kill(pid, 0) != 0 && errno == ESRCH;
}

const QString kEmptyTrack = QStringLiteral("&nbsp;");

const char kSourceSRT[] = "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n"
                          "2\n00:00:12,250 --> 00:00:14,000\nTwo\nlines\n\n"
                          "3\n00:00:31,000 --> 00:00:33,000\nLast & <i>least</i>\n\n";

// The store's read-back of kSourceSRT: "&" comes back escaped as "&amp;", while the i tag is kept.
const QList<Cue> kSourceCues = {{1, 2.5, "Hello"}, {12.25, 14, "Two\nlines"}, {31, 33, "Last &amp; <i>least</i>"}};

// Hebrew: שלום עולם, מה שלומך היום? / אני בסדר, תודה רבה לך. / זה משפט נוסף בעברית כדי שהזיהוי יעבוד היטב. / עוד שורה עם מילים רבות בשפה העברית.
const char kHebrewWindows1255[] =
    "\x31\x0d\x0a\x30\x30\x3a\x30\x30\x3a\x30\x31\x2c\x30\x30\x30\x20\x2d\x2d\x3e\x20\x30\x30\x3a\x30"
    "\x30\x3a\x30\x32\x2c\x35\x30\x30\x0d\x0a\xf9\xec\xe5\xed\x20\xf2\xe5\xec\xed\x2c\x20\xee\xe4\x20"
    "\xf9\xec\xe5\xee\xea\x20\xe4\xe9\xe5\xed\x3f\x0d\x0a\xe0\xf0\xe9\x20\xe1\xf1\xe3\xf8\x2c\x20\xfa"
    "\xe5\xe3\xe4\x20\xf8\xe1\xe4\x20\xec\xea\x2e\x0d\x0a\x0d\x0a\x32\x0d\x0a\x30\x30\x3a\x30\x30\x3a"
    "\x30\x33\x2c\x30\x30\x30\x20\x2d\x2d\x3e\x20\x30\x30\x3a\x30\x30\x3a\x30\x34\x2c\x30\x30\x30\x0d"
    "\x0a\xe6\xe4\x20\xee\xf9\xf4\xe8\x20\xf0\xe5\xf1\xf3\x20\xe1\xf2\xe1\xf8\xe9\xfa\x20\xeb\xe3\xe9"
    "\x20\xf9\xe4\xe6\xe9\xe4\xe5\xe9\x20\xe9\xf2\xe1\xe5\xe3\x20\xe4\xe9\xe8\xe1\x2e\x0d\x0a\xf2\xe5"
    "\xe3\x20\xf9\xe5\xf8\xe4\x20\xf2\xed\x20\xee\xe9\xec\xe9\xed\x20\xf8\xe1\xe5\xfa\x20\xe1\xf9\xf4"
    "\xe4\x20\xe4\xf2\xe1\xf8\xe9\xfa\x2e\x0d\x0a\x0d\x0a";
// Arabic: مرحبا بالعالم، كيف حالك اليوم؟ / أنا بخير، شكرا جزيلا لك. / هذه جملة أخرى باللغة العربية لكي يعمل الكشف جيدا. / سطر آخر مع كلمات كثيرة باللغة العربية.
const char kArabicWindows1256[] =
    "\x31\x0d\x0a\x30\x30\x3a\x30\x30\x3a\x30\x31\x2c\x30\x30\x30\x20\x2d\x2d\x3e\x20\x30\x30\x3a\x30"
    "\x30\x3a\x30\x32\x2c\x35\x30\x30\x0d\x0a\xe3\xd1\xcd\xc8\xc7\x20\xc8\xc7\xe1\xda\xc7\xe1\xe3\xa1"
    "\x20\xdf\xed\xdd\x20\xcd\xc7\xe1\xdf\x20\xc7\xe1\xed\xe6\xe3\xbf\x0d\x0a\xc3\xe4\xc7\x20\xc8\xce"
    "\xed\xd1\xa1\x20\xd4\xdf\xd1\xc7\x20\xcc\xd2\xed\xe1\xc7\x20\xe1\xdf\x2e\x0d\x0a\x0d\x0a\x32\x0d"
    "\x0a\x30\x30\x3a\x30\x30\x3a\x30\x33\x2c\x30\x30\x30\x20\x2d\x2d\x3e\x20\x30\x30\x3a\x30\x30\x3a"
    "\x30\x34\x2c\x30\x30\x30\x0d\x0a\xe5\xd0\xe5\x20\xcc\xe3\xe1\xc9\x20\xc3\xce\xd1\xec\x20\xc8\xc7"
    "\xe1\xe1\xdb\xc9\x20\xc7\xe1\xda\xd1\xc8\xed\xc9\x20\xe1\xdf\xed\x20\xed\xda\xe3\xe1\x20\xc7\xe1"
    "\xdf\xd4\xdd\x20\xcc\xed\xcf\xc7\x2e\x0d\x0a\xd3\xd8\xd1\x20\xc2\xce\xd1\x20\xe3\xda\x20\xdf\xe1"
    "\xe3\xc7\xca\x20\xdf\xcb\xed\xd1\xc9\x20\xc8\xc7\xe1\xe1\xdb\xc9\x20\xc7\xe1\xda\xd1\xc8\xed\xc9"
    "\x2e\x0d\x0a\x0d\x0a";

// Every handler's answers, and what the store held when it ran.
struct HandlerLog
{
    std::mutex mutex;
    QMap<QString, QList<Answer>> answers;
    QMap<QString, qsizetype> cueCountSeen;
    QMap<QString, bool> completeSeen;
    QMap<QString, QByteArray> webVTTSeen;

    // Snapshots cue count, completion and the written document at the moment of the answer, under
    // the mutex. It holds a shared_ptr to the store and captures this, so the log must outlive the
    // operation's handlers.
    std::function<void(Answer)> handler(const QString &name, const std::shared_ptr<KSTWebVTT> &store)
    {
        return [this, name, store](Answer answer) {
            std::lock_guard lock(mutex);
            answers[name].append(answer);
            cueCountSeen[name] = store->cueCount();
            completeSeen[name] = store->isComplete();
            webVTTSeen[name] = store->webVTTData();
        };
    }
    QList<Answer> of(const QString &name)
    {
        std::lock_guard lock(mutex);
        return answers.value(name);
    }
};

} // namespace

class TestKSTWebVTTLoadOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void extractsEmbeddedTracks_data();
    void extractsEmbeddedTracks();
    void convertsFiles_data();
    void convertsFiles();
    void emptyAndFailedInputGiveOneCue_data();
    void emptyAndFailedInputGiveOneCue();
    void answersWaitsAsCuesArrive();
    void storesNegativeTimesFromZero();
    void spoiledByteCostsOneCharacter();
    void boundedWaitAnswersOnceWithCuesSoFar();
    void cuesBeforeTheLimitAnswerAsKnown();
    void cancelEndsEncoderAndAnswersEveryone();
    void cancelKillsEncoderIgnoringTerm();
    void unrunOperationsAnswerTheirHandlers();
    void handlersFromManyThreadsRunOnce();

private:
    std::shared_ptr<KSTWebVTTLoadOperation> fileOperation(const QString &fileName, const QByteArray &contents);
    void useFakeEncoder(const QString &script);
    void runToEnd(const std::shared_ptr<KSTWebVTTLoadOperation> &operation);

    // Clips built once for all tests, whereas m_work is replaced for each test.
    QTemporaryDir m_clips;
    QString m_realTools;
    std::unique_ptr<QTemporaryDir> m_work;
    KSTOperationQueue m_queue;
};

void TestKSTWebVTTLoadOperation::initTestCase()
{
    // Kept so init can undo useFakeEncoder, which points the variable at a fake for the rest of
    // the process.
    m_realTools = qEnvironmentVariable("KESTRO_TOOLS_DIR");
    QVERIFY(QFile::exists(m_realTools + "/ffmpeg"));
    QVERIFY(m_clips.isValid());
    QFile srt(m_clips.filePath("source.srt"));
    QVERIFY(srt.open(QIODevice::WriteOnly));
    srt.write(kSourceSRT);
    srt.close();
    // A 40-s clip with the subtitles muxed in, once as SRT in Matroska and once as mov_text in MP4.
    for (const auto &[name, codec] : {std::pair{"subtitled.mkv", "srt"}, std::pair{"subtitled.mp4", "mov_text"}}) {
        QProcess ffmpeg;
        ffmpeg.start("/usr/bin/ffmpeg",
                     {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=32x32:r=1:d=40", "-i", srt.fileName(),
                      "-map", "0:v", "-map", "1:s", "-c:v", "mpeg4", "-c:s", codec, m_clips.filePath(name)});
        QVERIFY(ffmpeg.waitForFinished(60000));
        // On failure, the message is ffmpeg's standard error.
        QVERIFY2(ffmpeg.exitCode() == 0, ffmpeg.readAllStandardError().constData());
    }
}

void TestKSTWebVTTLoadOperation::init()
{
    // Restores the real tools directory, since an earlier test may have pointed it at a fake
    // encoder.
    qputenv("KESTRO_TOOLS_DIR", m_realTools.toUtf8());
    // A fresh work directory per test keeps one test's fake encoder, pid file and subtitle file
    // out of the next; assigning deletes the previous directory.
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
}

// Writes contents to a file in the work directory and returns an operation over that file, not yet
// queued; returns nullptr if the file cannot be written.
std::shared_ptr<KSTWebVTTLoadOperation> TestKSTWebVTTLoadOperation::fileOperation(const QString &fileName,
                                                                                  const QByteArray &contents)
{
    QFile file(m_work->filePath(fileName));
    if (!file.open(QIODevice::WriteOnly))
        return nullptr;
    file.write(contents);
    file.close();
    return std::make_shared<KSTWebVTTLoadOperation>(KSTURLReference::create(QUrl::fromLocalFile(file.fileName())));
}

// An "ffmpeg" that runs the script instead, whatever it is asked; $PIDFILE gets its pid.
void TestKSTWebVTTLoadOperation::useFakeEncoder(const QString &script)
{
    const QString tools = m_work->filePath("tools");
    QVERIFY(QDir().mkpath(tools));
    QFile fake(tools + "/ffmpeg");
    QVERIFY(fake.open(QIODevice::WriteOnly));
    // The shell writes its own pid before the script runs; a script ending in exec keeps that pid,
    // so the file names the process still running.
    fake.write(("#!/bin/sh\necho $$ > " + m_work->filePath("encoder.pid") + "\n" + script + "\n").toUtf8());
    fake.close();
    // Owner-only read, write and execute; without execute the operation could not start it.
    QVERIFY(fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("KESTRO_TOOLS_DIR", tools.toUtf8());
}

// Blocks the test thread until the operation has finished, whatever its outcome.
void TestKSTWebVTTLoadOperation::runToEnd(const std::shared_ptr<KSTWebVTTLoadOperation> &operation)
{
    m_queue.addOperation(operation);
    operation->waitUntilFinished();
}

void TestKSTWebVTTLoadOperation::extractsEmbeddedTracks_data()
{
    QTest::addColumn<QString>("clip");
    QTest::newRow("Matroska, SRT") << "subtitled.mkv";
    QTest::newRow("MP4, mov_text") << "subtitled.mp4";
}

void TestKSTWebVTTLoadOperation::extractsEmbeddedTracks()
{
    QFETCH(QString, clip);
    KSTTrackFields fields;
    fields.container = KSTURLReference::create(QUrl::fromLocalFile(m_clips.filePath(clip)));
    // Stream 0 is the video and 1 the subtitles, as muxed in initTestCase.
    fields.streamIndex = 1;
    auto operation = std::make_shared<KSTWebVTTLoadOperation>(KSTSubtitleTrack::create(fields, QSizeF(), 0));
    runToEnd(operation);
    QVERIFY(operation->webVTT()->isComplete());
    const QList<Cue> cues = cuesOf(operation->webVTT()->webVTTData());
    // Both containers must give back the three cues of kSourceSRT.
    QVERIFY2(sameCues(cues, kSourceCues), qPrintable(describe(cues)));
}

void TestKSTWebVTTLoadOperation::convertsFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("expectedTexts");

    // The marks U+202A and U+202C: in the two right-to-left rows, each expected line is wrapped in
    // them, and the lines of a cue are joined with "\n".
    const QString lre = QStringLiteral("\u202A"), pdf = QStringLiteral("\u202C");
    auto embedded = [&](const QStringList &lines) {
        QStringList wrapped;
        for (const QString &line : lines)
            wrapped << lre + line + pdf;
        return wrapped.join(u'\n');
    };
    // One pair of cues serves the UTF-8, BOM and UTF-16 rows, which must all convert to
    // latinTexts.
    const QByteArray latin = "1\n00:00:01,000 --> 00:00:02,000\nCaf\xc3\xa9 cr\xc3\xa8me\n\n"
                             "2\n00:00:03,000 --> 00:00:04,000\nWait\xc2\x85 what\n\n";
    const QStringList latinTexts{QString::fromUtf8("Café crème"), QString::fromUtf8("Wait… what")};
    QTest::newRow("UTF-8") << latin << latinTexts;
    // The byte order mark must not end up in the first cue's text.
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xef\xbb\xbf") + latin << latinTexts;
    QByteArray utf16("\xff\xfe", 2);
    const QString latinText = QString::fromUtf8(latin);
    // Appends the text's UTF-16 code units, two bytes each, after the mark.
    utf16.append(reinterpret_cast<const char *>(latinText.utf16()), latinText.size() * 2);
    QTest::newRow("UTF-16LE with BOM") << utf16 << latinTexts;
    // No byte order mark here: the operation has to tell the encoding from the bytes alone.
    QTest::newRow("windows-1255 Hebrew")
        << QByteArray(kHebrewWindows1255)
        << QStringList{
               embedded({QString::fromUtf8("שלום עולם, מה שלומך היום?"), QString::fromUtf8("אני בסדר, תודה רבה לך.")}),
               embedded({QString::fromUtf8("זה משפט נוסף בעברית כדי שהזיהוי יעבוד היטב."),
                         QString::fromUtf8("עוד שורה עם מילים רבות בשפה העברית.")})};
    QTest::newRow("windows-1256 Arabic")
        << QByteArray(kArabicWindows1256)
        << QStringList{embedded({QString::fromUtf8("مرحبا بالعالم، كيف حالك اليوم؟"),
                                 QString::fromUtf8("أنا بخير، شكرا جزيلا لك.")}),
                       embedded({QString::fromUtf8("هذه جملة أخرى باللغة العربية لكي يعمل الكشف جيدا."),
                                 QString::fromUtf8("سطر آخر مع كلمات كثيرة باللغة العربية.")})};
}

void TestKSTWebVTTLoadOperation::convertsFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, expectedTexts);
    auto operation = fileOperation("subtitles.srt", contents);
    runToEnd(operation);
    QStringList texts;
    // Only the texts are compared; the times are checked elsewhere.
    for (const Cue &cue : cuesOf(operation->webVTT()->webVTTData()))
        texts << cue.text;
    QCOMPARE(texts, expectedTexts);
}

void TestKSTWebVTTLoadOperation::emptyAndFailedInputGiveOneCue_data()
{
    QTest::addColumn<QString>("fakeEncoder"); // empty: the real one
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("empty SRT") << QString() << QByteArray() << true;
    // Bytes that form no subtitle file; the size is given because the data holds NUL bytes.
    QTest::newRow("no subtitle") << QString() << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR garbage", 24) << true;
    // The file is written and then removed before the operation runs.
    QTest::newRow("missing file") << QString() << QByteArray() << false;
    QTest::newRow("encoder exits 1") << QString("exit 1") << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nx\n")
                                     << true;
    // The fake reads its input and prints nothing.
    QTest::newRow("encoder writes nothing") << QString("cat > /dev/null") << QByteArray("x") << true;
}

void TestKSTWebVTTLoadOperation::emptyAndFailedInputGiveOneCue()
{
    QFETCH(QString, fakeEncoder);
    QFETCH(QByteArray, contents);
    QFETCH(bool, fileExists);
    if (!fakeEncoder.isEmpty())
        useFakeEncoder(fakeEncoder);
    auto operation = fileOperation("subtitles.srt", contents);
    if (!fileExists)
        QVERIFY(QFile::remove(m_work->filePath("subtitles.srt")));
    HandlerLog log;
    // Bounded by kCueWaitLimit, yet every row expects CuesKnown, the answer the end of the track
    // gives.
    operation->addCompletionHandlerForCuesBeforeTime(10, KSTWebVTTLoadOperation::kCueWaitLimit,
                                                     log.handler("10", operation->webVTT()));
    runToEnd(operation);
    // Every row, an empty result and a failure alike, ends with the same single cue and a complete
    // store.
    QCOMPARE(operation->webVTT()->webVTTData(),
             "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:126000, LOCAL:00:00:00.000\n\n00:00:00.000 --> 00:00:04.200\n&nbsp;\n\n");
    QVERIFY(operation->webVTT()->isComplete());
    QCOMPARE(log.of("10"), QList<Answer>{Answer::CuesKnown});
}

void TestKSTWebVTTLoadOperation::answersWaitsAsCuesArrive()
{
    // Four cues 0.2 s apart; the second runs from 7 to 7, so it has no length.
    useFakeEncoder("printf '1\\n00:00:00,000 --> 00:00:01,000\\nzero\\n\\n'; sleep 0.2\n"
                   "printf '2\\n00:00:07,000 --> 00:00:07,000\\nempty\\n\\n'; sleep 0.2\n"
                   "printf '3\\n00:00:12,000 --> 00:00:13,000\\ntwelve\\n\\n'; sleep 0.2\n"
                   "printf '4\\n00:00:31,000 --> 00:00:32,000\\nthirty-one\\n\\n'; sleep 0.2");
    auto operation = fileOperation("subtitles.srt", "x");
    const auto store = operation->webVTT();
    HandlerLog log;
    // "20" is added twice under one name, so its log gets two answers; every handler here is
    // untimed.
    for (const QString name : {"7", "12", "20", "20", "40", "nan", "inf"}) {
        const double time = name == "nan" ? std::nan("") : name == "inf" ? INFINITY : name.toDouble();
        // The untimed overload takes a handler with no argument, so it is wrapped to log CuesKnown
        // with a snapshot.
        operation->addCompletionHandlerForCuesBeforeTime(
            time, [&log, store, name] { log.handler(name, store)(Answer::CuesKnown); });
    }
    runToEnd(operation);

    // What each handler saw tells when it ran: the cue whose start reached its time was just read.
    const QMap<QString, qsizetype> expectedCueCount{{"7", 1}, {"12", 2}, {"20", 3}, {"40", 3}, {"nan", 3}, {"inf", 3}};
    // Worked through: "7" sees 1 cue, so the 7–7 cue answered it without being stored. "12" sees
    // the 0 and 12 cues. "20" is answered by the cue at 31, with 3 stored and the track not yet
    // complete. "40", NaN and infinity also see 3, but come only at the end.
    QCOMPARE(log.cueCountSeen, expectedCueCount);
    QCOMPARE(log.answers.value("20").size(), 2);
    for (const QString name : {"7", "12", "40", "nan", "inf"})
        QCOMPARE(log.answers.value(name).size(), 1);
    QVERIFY(!log.completeSeen.value("20"));
    QVERIFY(log.completeSeen.value("40"));

    // After the end: at once, on this thread.
    std::thread::id ranOn;
    operation->addCompletionHandlerForCuesBeforeTime(1000, [&ranOn] { ranOn = std::this_thread::get_id(); });
    QCOMPARE(ranOn, std::this_thread::get_id());
}

void TestKSTWebVTTLoadOperation::storesNegativeTimesFromZero()
{
    // The cue starting at -3600 s must come out from 00:00:00.000, with its end still at 2 s.
    useFakeEncoder("printf '1\\n-1:00:00,000 --> 00:00:02,000\\nearly\\n\\n'");
    auto operation = fileOperation("subtitles.srt", "x");
    runToEnd(operation);
    const QList<Cue> cues = cuesOf(operation->webVTT()->webVTTData());
    QVERIFY2(sameCues(cues, {{0, 2, "early"}}), qPrintable(describe(cues)));
}

void TestKSTWebVTTLoadOperation::spoiledByteCostsOneCharacter()
{
    // "\377" is octal for one byte that is never valid in UTF-8; the cues before and after must
    // come through unharmed.
    useFakeEncoder("printf '1\\n00:00:01,000 --> 00:00:02,000\\nbefore\\n\\n"
                   "2\\n00:00:03,000 --> 00:00:04,000\\nca\\377f\\303\\251\\n\\n"
                   "3\\n00:00:05,000 --> 00:00:06,000\\nafter\\n\\n'");
    auto operation = fileOperation("subtitles.srt", "x");
    runToEnd(operation);
    const QList<Cue> cues = cuesOf(operation->webVTT()->webVTTData());
    // The bad byte becomes one U+FFFD, written in UTF-8 bytes, followed by "f" and the valid
    // sequence after it.
    QVERIFY2(sameCues(cues,
                      {{1, 2, "before"},
                       {3, 4,
                        QString::fromUtf8("ca\xef\xbf\xbd"
                                          "f\xc3\xa9")},
                       {5, 6, "after"}}),
             qPrintable(describe(cues)));
}

void TestKSTWebVTTLoadOperation::boundedWaitAnswersOnceWithCuesSoFar()
{
    // One cue at 3 s, then exec keeps the shell's pid on a 60 s sleep, so the track does not end
    // on its own.
    useFakeEncoder("printf '1\\n00:00:03,000 --> 00:00:04,000\\nthree\\n\\n'; exec sleep 60");
    auto operation = fileOperation("subtitles.srt", "x");
    HandlerLog log;
    QElapsedTimer clock;
    clock.start();
    // No cue reaches 20, so only the limit can answer.
    operation->addCompletionHandlerForCuesBeforeTime(20, KSTWebVTTLoadOperation::kCueWaitLimit,
                                                     log.handler("20", operation->webVTT()));
    m_queue.addOperation(operation);
    // Up to 10 s for the answer and at least 5 s before it: the two checks bracket kCueWaitLimit.
    QTRY_COMPARE_WITH_TIMEOUT(log.of("20"), QList<Answer>{Answer::TimeLimit}, 10000);
    QVERIFY(clock.elapsed() >= 5000); // never before the limit
    {
        // webVTTSeen is read directly, so the log's own mutex is held.
        std::lock_guard lock(log.mutex);
        // The snapshot taken at the limit already holds the cue read before it.
        const QList<Cue> cues = cuesOf(log.webVTTSeen.value("20"));
        QVERIFY2(sameCues(cues, {{3, 4, "three"}}), qPrintable(describe(cues)));
    }
    operation->cancel(); // the end of the track must not answer it again
    operation->waitUntilFinished();
    QCOMPARE(log.of("20"), QList<Answer>{Answer::TimeLimit});
}

void TestKSTWebVTTLoadOperation::cuesBeforeTheLimitAnswerAsKnown()
{
    // The cue at 12 comes after 1 s, well inside the limit.
    useFakeEncoder("sleep 1; printf '1\\n00:00:12,000 --> 00:00:13,000\\ntwelve\\n\\n'; exec sleep 60");
    auto operation = fileOperation("subtitles.srt", "x");
    HandlerLog log;
    operation->addCompletionHandlerForCuesBeforeTime(10, KSTWebVTTLoadOperation::kCueWaitLimit,
                                                     log.handler("10", operation->webVTT()));
    m_queue.addOperation(operation);
    // A cue start past 10 answers with CuesKnown before the limit; cancel then ends the sleeping
    // encoder.
    QTRY_COMPARE_WITH_TIMEOUT(log.of("10"), QList<Answer>{Answer::CuesKnown}, 10000);
    operation->cancel();
    operation->waitUntilFinished();
}

void TestKSTWebVTTLoadOperation::cancelEndsEncoderAndAnswersEveryone()
{
    useFakeEncoder("printf '1\\n00:00:03,000 --> 00:00:04,000\\nthree\\n\\n'; exec sleep 60");
    auto operation = fileOperation("subtitles.srt", "x");
    const auto store = operation->webVTT();
    HandlerLog log;
    // Three waits: 2 is passed by the cue at 3, the bounded 20 is not reached, and NaN waits for
    // the end.
    operation->addCompletionHandlerForCuesBeforeTime(
        2, [handler = log.handler("2", store)] { handler(Answer::CuesKnown); });
    operation->addCompletionHandlerForCuesBeforeTime(20, KSTWebVTTLoadOperation::kCueWaitLimit,
                                                     log.handler("20", store));
    operation->addCompletionHandlerForCuesBeforeTime(
        std::nan(""), [handler = log.handler("end", store)] { handler(Answer::CuesKnown); });
    m_queue.addOperation(operation);
    QTRY_COMPARE_WITH_TIMEOUT(log.of("2"), QList<Answer>{Answer::CuesKnown}, 10000);
    QTRY_VERIFY(QFile::exists(m_work->filePath("encoder.pid")));
    QFile pidFile(m_work->filePath("encoder.pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
    // The encoder must still be running before cancel, or its later end would show nothing.
    QVERIFY(pid > 0 && !processIsGone(pid));

    operation->cancel();
    // At once, before cancel() returned, with the cue known so far.
    QCOMPARE(log.of("20"), QList<Answer>{Answer::CuesKnown});
    QCOMPARE(log.of("end"), QList<Answer>{Answer::CuesKnown});
    // Cancel completes the store with the single cue read so far.
    QVERIFY(store->isComplete());
    QVERIFY2(sameCues(cuesOf(store->webVTTData()), {{3, 4, "three"}}), store->webVTTData().constData());
    // The encoder process ends within 2 s of cancel.
    QTRY_VERIFY_WITH_TIMEOUT(processIsGone(pid), 2000);
    operation->waitUntilFinished();
    // The cue at 3 answered "2" once; neither cancel nor the end of the operation answers it
    // again.
    QCOMPARE(log.of("2"), QList<Answer>{Answer::CuesKnown});
}

void TestKSTWebVTTLoadOperation::cancelKillsEncoderIgnoringTerm()
{
    // The script ignores SIGTERM and, without exec, loops in the very shell whose pid is in the
    // file, so a plain SIGTERM cannot end it.
    useFakeEncoder("trap '' TERM; printf '1\\n00:00:03,000 --> 00:00:04,000\\nthree\\n\\n'\n"
                   "while :; do sleep 0.1; done");
    auto operation = fileOperation("subtitles.srt", "x");
    m_queue.addOperation(operation);
    // Waiting for the one cue makes sure the trap is set before cancel.
    QTRY_VERIFY_WITH_TIMEOUT(operation->webVTT()->cueCount() == 1, 10000);
    QFile pidFile(m_work->filePath("encoder.pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
    operation->cancel();
    operation->waitUntilFinished(); // the loading thread does not wait for the encoder
    // The process is gone within 10 s even though it ignores SIGTERM.
    QTRY_VERIFY_WITH_TIMEOUT(processIsGone(pid), 10000);
}

void TestKSTWebVTTLoadOperation::unrunOperationsAnswerTheirHandlers()
{
    HandlerLog log;
    std::shared_ptr<KSTWebVTT> store;
    {
        auto cancelled = fileOperation("subtitles.srt", "x");
        // Cancelled before it ever runs: cancel itself answers the handler, well before its 5 s
        // limit.
        cancelled->addCompletionHandlerForCuesBeforeTime(10, 5s, log.handler("cancelled", cancelled->webVTT()));
        cancelled->cancel();
        QCOMPARE(log.of("cancelled"), QList<Answer>{Answer::CuesKnown});
        m_queue.addOperation(cancelled); // a queue does not run it any more
        cancelled->waitUntilFinished();

        // Never queued: its destruction at the end of this block answers the handler and completes
        // the store, which the outer store pointer keeps alive with one cue.
        auto destroyed = fileOperation("subtitles.srt", "x");
        store = destroyed->webVTT();
        destroyed->addCompletionHandlerForCuesBeforeTime(10, KSTWebVTTLoadOperation::kCueWaitLimit,
                                                         log.handler("destroyed", store));
    }
    QCOMPARE(log.of("destroyed"), QList<Answer>{Answer::CuesKnown});
    QVERIFY(store->isComplete());
    QCOMPARE(store->cueCount(), 1);

    auto finished = fileOperation("subtitles.srt", "1\n00:00:01,000 --> 00:00:02,000\nx\n");
    runToEnd(finished);
    finished.reset(); // harmless
}

void TestKSTWebVTTLoadOperation::handlersFromManyThreadsRunOnce()
{
    constexpr int kCues = 2000;
    // awk prints 2000 cues, cue i from i to i + 0.5 s, written as minutes i / 60 and seconds i %
    // 60: i = 75 gives 00:01:15,000 --> 00:01:15,500.
    useFakeEncoder("awk 'BEGIN { for (i = 0; i < " + QString::number(kCues)
                   + "; i++) printf \"%d\\n00:%02d:%02d,000 --> 00:%02d:%02d,500\\ncue %d\\n\\n\", "
                     "i + 1, i / 60, i % 60, i / 60, i % 60, i }'");
    auto operation = fileOperation("subtitles.srt", "x");
    constexpr int kThreads = 4, kHandlersPerThread = 300;
    // Atomic because handlers run on other threads; sized once and never resized, so the
    // references taken below stay valid.
    std::vector<std::atomic<int>> calls(kThreads * kHandlersPerThread);
    m_queue.addOperation(operation);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Seeded with the thread index, so the times repeat from run to run.
            std::mt19937 random(t);
            for (int h = 0; h < kHandlersPerThread; ++h) {
                std::atomic<int> &count = calls[t * kHandlersPerThread + h];
                // Times up to 2010 exceed the last cue start at 1999, so some handlers are
                // answered only at the end.
                const double time = std::uniform_real_distribution<double>(0, kCues + 10)(random);
                // Odd h uses the untimed overload and even h a 1 ms limit, so limits race cue
                // arrival and the end of the track.
                if (h % 2)
                    operation->addCompletionHandlerForCuesBeforeTime(time, [&count] { ++count; });
                else
                    operation->addCompletionHandlerForCuesBeforeTime(time, 1ms, [&count](Answer) { ++count; });
                // Short pauses spread the additions over the loading, some before and some after
                // cues arrive.
                if (h % 50 == 0)
                    std::this_thread::sleep_for(1ms);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // Every handler is added by now; any added after the end was answered at once on its own
    // thread.
    operation->waitUntilFinished();
    QTest::qWait(50); // past every limit: nothing may answer twice
    for (size_t i = 0; i < calls.size(); ++i)
        QVERIFY2(calls[i] == 1, qPrintable(QStringLiteral("handler %1 ran %2 times").arg(i).arg(calls[i].load())));
    // All 2000 cues are stored, none lost while handlers were being added.
    QCOMPARE(operation->webVTT()->cueCount(), kCues);
}

QTEST_GUILESS_MAIN(TestKSTWebVTTLoadOperation)
#include "tst_KSTWebVTTLoadOperation.moc"

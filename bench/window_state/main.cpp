// A window state of 1,000 movies (made from file URLs, not loaded) and 500 history entries: encoded and written
// atomically, then read, checked and decoded; against a plain CBOR map of the same strings, numbers and bytes (one
// flat map per movie and entry) written with QSaveFile and read back with QCborValue::fromCbor. Both ratios
// (ours / plain) are printed.

#include "../BenchDryRun.h"
#include "ui/window/KSTPlayerWindowState.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <limits>

namespace {

constexpr int kMovies = 1000;
constexpr int kHistory = 500;

void write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(bytes) < 0 || !file.commit())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// The strings, numbers and bytes of one archived object in one flat map: what the state holds without its
// structure and class names.
QCborMap flattened(const QCborMap &archived, QCborMap flat = {})
{
    for (auto it = archived.begin(); it != archived.end(); ++it) {
        if (it.value().isMap())
            flat = flattened(it.value().toMap(), flat);
        else if (!it.value().isArray() && it.key().toString() != QLatin1String("$class"))
            flat.insert(it.key(), it.value());
    }
    return flat;
}

QCborMap plainState(const KSTPlayerWindowState &state)
{
    const QCborMap archived = QCborValue::fromCbor(state.encoded()).toMap();
    QCborMap plain;
    for (auto it = archived.begin(); it != archived.end(); ++it) {
        if (!it.value().isArray()) {
            plain.insert(it.key(), it.value());
            continue;
        }
        QCborArray entries;
        for (const QCborValue &entry : it.value().toArray())
            entries.append(flattened(entry.toMap()));
        plain.insert(it.key(), entries);
    }
    return plain;
}

struct Times
{
    qint64 save = std::numeric_limits<qint64>::max();
    qint64 load = std::numeric_limits<qint64>::max();
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir root;
    KSTPlayerWindowState state;
    for (int i = 0; i < kMovies + kHistory; ++i) {
        const QString path = root.filePath(QStringLiteral("Movie %1 (Director's Cut).mkv").arg(i));
        QFile(path).open(QIODevice::WriteOnly);
        const KSTMoviePtr movie = KSTMovie::create(QUrl::fromLocalFile(path));
        if (i < kMovies)
            state.movies << movie;
        else
            state.history << std::make_shared<KSTRecentlyOpenedMovie>(*movie);
    }
    state.selectionIndex = 500;
    state.position = 1234.5;
    state.deviceID = QByteArrayLiteral("AA:BB:CC:DD:EE:FF");
    const QCborMap plain = plainState(state);
    const QString ours = root.filePath(QStringLiteral("window.cbor"));
    const QString reference = root.filePath(QStringLiteral("plain.cbor"));
    if (KSTBenchDryRun::requested(argc, argv))
        return 0;

    // Alternate the two sides and keep the best of each, so a busy moment of the machine hits both alike.
    Times best, bestReference;
    qsizetype decoded = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        write(ours, state.encoded());
        best.save = std::min(best.save, timer.nsecsElapsed());
        timer.restart();
        const std::optional<KSTPlayerWindowState> back = KSTPlayerWindowState::decode(read(ours));
        best.load = std::min(best.load, timer.nsecsElapsed());
        decoded = back ? back->movies.size() + back->history.size() : 0;

        timer.restart();
        write(reference, plain.toCborValue().toCbor());
        bestReference.save = std::min(bestReference.save, timer.nsecsElapsed());
        timer.restart();
        const QCborValue plainBack = QCborValue::fromCbor(read(reference));
        bestReference.load = std::min(bestReference.load, timer.nsecsElapsed());
        if (!plainBack.isMap())
            qFatal("the plain state did not read back");
    }
    if (decoded != kMovies + kHistory)
        qFatal("decoded %lld of %d entries", qint64(decoded), kMovies + kHistory);

    QTextStream out(stdout);
    out << "state: " << kMovies << " movies, " << kHistory << " history entries, " << QFileInfo(ours).size()
        << " bytes (plain " << QFileInfo(reference).size() << ")\n"
        << "encode+write: " << best.save / 1000 << " us, plain " << bestReference.save / 1000 << " us, ratio "
        << QString::number(double(best.save) / double(bestReference.save), 'f', 2) << " (target <= 3.0)\n"
        << "read+decode: " << best.load / 1000 << " us, plain " << bestReference.load / 1000 << " us, ratio "
        << QString::number(double(best.load) / double(bestReference.load), 'f', 2) << " (target <= 3.0)\n";
    return 0;
}

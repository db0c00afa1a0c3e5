/*
 * Data-driven QtTest cases for small string, URL, language-name and playlist-index helpers. Each
 * `_data` slot builds a table of inputs and expected results, and the slot of the same name
 * fetches one row at a time and compares the helper's answer. The regular-expression helper is
 * called twice per row and also from four threads at once, which exercises its compiled-pattern
 * cache for reuse and for concurrent access. The last case stores an index set in a QMimeData and
 * reads it back, covering the absent, empty and malformed cases as well.
 */
#include "util/KSTLanguageNames.h"
#include "util/KSTPlaylistIndexes.h"
#include "util/KSTStringAdditions.h"
#include "util/KSTUrlAdditions.h"

#include <QTest>

#include <thread>

class TestAdditions : public QObject
{
    Q_OBJECT

private slots:
    // Letters, digits and "-_.~" stay as they are. The rows also show that "[" and "]" are left
    // alone, while every other reserved character becomes an uppercase %XX escape.
    void urlEncode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Non-ASCII characters are escaped byte by byte from their UTF-8 form, so "é" yields two
        // escapes.
        QTest::newRow("reserved") << QStringLiteral(":/?&=;+!@#$()',*%[]._~é")
                                  << "%3A%2F%3F%26%3D%3B%2B%21%40%23%24%28%29%27%2C%2A%25[]._~%C3%A9";
        QTest::newRow("unreserved") << "AZaz09-_.~"
                                    << "AZaz09-_.~";
        // A space becomes %20, not "+".
        QTest::newRow("space and quote") << "a b\"<>"
                                         << "a%20b%22%3C%3E";
        // A character outside the Basic Multilingual Plane is four UTF-8 bytes, and so four
        // escapes.
        QTest::newRow("emoji") << QStringLiteral("🎬") << "%F0%9F%8E%AC";
        QTest::newRow("empty") << ""
                               << "";
    }

    void urlEncode()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(KSTStringAdditions::nv_urlEncode(text), expected);
    }

    // A pattern must match the whole text: the prefix and suffix rows fail even though the pattern
    // occurs inside them.
    void regularExpressions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matches");
        QTest::newRow("whole") << "/stream/0.m3u8"
                               << "/stream/\\d+\\.m3u8" << true;
        QTest::newRow("prefix only") << "/stream/0.m3u8x"
                                     << "/stream/\\d+\\.m3u8" << false;
        QTest::newRow("suffix only") << "x/stream/0.m3u8"
                                     << "/stream/\\d+\\.m3u8" << false;
        // Anchoring must cover the whole alternation, so "ab" matches through its longer branch.
        QTest::newRow("alternation") << "ab"
                                     << "a|ab" << true;
        // Character classes and properties are Unicode-aware: "\w" covers "Ä" and "\p{Han}" covers
        // CJK ideographs.
        QTest::newRow("unicode letters") << QStringLiteral("Ärger") << "\\w+" << true;
        QTest::newRow("unicode property") << QStringLiteral("日本") << "\\p{Han}+" << true;
        QTest::newRow("empty") << ""
                               << ".*" << true;
        // A pattern that cannot be parsed reports no match instead of failing the call.
        QTest::newRow("invalid pattern") << "a"
                                         << "(a" << false;
    }

    void regularExpressions()
    {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(bool, matches);
        QCOMPARE(KSTStringAdditions::nv_matchesRegularExpression(text, pattern), matches);
        QCOMPARE(KSTStringAdditions::nv_matchesRegularExpression(text, pattern),
                 matches); // again, from the compiled cache
    }

    // Four threads each make 300 calls over 80 distinct patterns, so they fill and read the
    // pattern cache at the same time. Each text ends in its thread number, which is digits, so
    // every call should match; any false result is counted as wrong.
    void regularExpressionsFromManyThreads()
    {
        std::atomic<int> wrong = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&wrong, t] {
                for (int i = 0; i < 300; ++i) {
                    const QString pattern = QStringLiteral("/s/%1/\\d+").arg(i % 80);
                    if (!KSTStringAdditions::nv_matchesRegularExpression(QStringLiteral("/s/%1/%2").arg(i % 80).arg(t),
                                                                         pattern))
                        ++wrong;
                }
            });
        }
        for (auto &thread : threads)
            thread.join();
        QCOMPARE(wrong.load(), 0);
    }

    // The rows show the rule. The subtitle's name, less its extension and an optional language
    // part such as ".en", must equal the movie's name less its extension. Directory and letter
    // case are ignored.
    void baseNames_data()
    {
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("movie");
        QTest::addColumn<bool>("matches");
        QTest::newRow("language") << "/a/Movie.en.srt"
                                  << "/b/movie.mkv" << true;
        QTest::newRow("plain") << "/a/Movie.srt"
                               << "/a/Movie.mkv" << true;
        // A file is never a match for itself.
        QTest::newRow("itself") << "/a/Movie.mkv"
                                << "/a/Movie.mkv" << false;
        // Names must match exactly, not by prefix in either direction.
        QTest::newRow("longer word") << "/a/Movies.srt"
                                     << "/a/Movie.mkv" << false;
        QTest::newRow("shorter") << "/a/Mov.srt"
                                 << "/a/Movie.mkv" << false;
        // A base name that contains dots still matches.
        QTest::newRow("dotted base") << "/a/a.b.srt"
                                     << "/a/a.b.mkv" << true;
        QTest::newRow("no extension") << "/a/Movie.srt"
                                      << "/a/Movie" << true;
        // Case is ignored for non-ASCII letters too.
        QTest::newRow("unicode case") << QStringLiteral("/a/ÄRGER.srt") << QStringLiteral("/a/ärger.mkv") << true;
    }

    void baseNames()
    {
        QFETCH(QString, subtitle);
        QFETCH(QString, movie);
        QFETCH(bool, matches);
        QCOMPARE(KSTUrlAdditions::nv_matchesBaseNameOfURL(QUrl::fromLocalFile(subtitle), QUrl::fromLocalFile(movie)),
                 matches);
    }

    // The expected name is written in the language itself, as with "Deutsch" for "de", not in the
    // user's language.
    void languageNames_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::newRow("German") << "de"
                                << "Deutsch";
        QTest::newRow("French") << "fr" << QStringLiteral("français");
        QTest::newRow("Japanese") << "ja" << QStringLiteral("日本語");
        QTest::newRow("English") << "en"
                                 << "English";
        // An empty code and an unknown code both return no value, which value_or turns into an
        // empty string for the comparison.
        QTest::newRow("no code") << ""
                                 << "";
        QTest::newRow("unknown") << "zz"
                                 << "";
    }

    void languageNames()
    {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        QCOMPARE(KSTLanguageNames::nv_localizedNameForLanguageWithLanguageCode(code).value_or(QString()), expected);
    }

    // With no playlist-index data present, the reader returns no value. After a write, the custom
    // format is present and the same set reads back.
    void playlistIndexesTravelThroughMimeData()
    {
        QMimeData mimeData;
        QVERIFY(!KSTPlaylistIndexes::playlist_indexes(mimeData));
        KSTPlaylistIndexes::setPlaylist_indexes(mimeData, {0, 3, 9});
        QVERIFY(mimeData.hasFormat(QStringLiteral("com.norva.kestro.playlistIndexes")));
        QCOMPARE(KSTPlaylistIndexes::playlist_indexes(mimeData), std::optional<KSTIndexSet>({0, 3, 9}));
        // An empty set is stored and read back as an empty set, which is distinct from the
        // no-value result for absent data.
        KSTPlaylistIndexes::setPlaylist_indexes(mimeData, {});
        QCOMPARE(KSTPlaylistIndexes::playlist_indexes(mimeData), std::optional<KSTIndexSet>(KSTIndexSet{}));
        // Bytes that cannot be read as an index set give no value, just as absent data does.
        mimeData.setData(QStringLiteral("com.norva.kestro.playlistIndexes"), QByteArray("\xff\x00garbage", 9));
        QVERIFY(!KSTPlaylistIndexes::playlist_indexes(mimeData));
    }
};

QTEST_GUILESS_MAIN(TestAdditions)
#include "tst_additions.moc"

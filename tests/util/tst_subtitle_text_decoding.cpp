/*
 * Checks that charset detection reports the expected name and that decoding gives back the
 * original text, using fixtures made by piping UTF-8 sample text through the system iconv. Sample
 * subtitles in several scripts are built once as SRT cues and kept in function-local statics. Each
 * *_data slot fills rows that its matching slot reads through QFETCH. Other slots cover converter
 * edge cases and converter reuse, the retry from ISO-8859-6 as Windows-1256, confidence
 * thresholds, the mapping from ICU names to encoder names, and the bounds of the Hebrew and Arabic
 * character sets.
 */
#include "command/KSTEncoderCharsetName.h"
#include "util/KSTDetectEncoding.h"
#include "util/NVDetectEncodingStringConverter.h"
#include "util/NVDetectEncodingStringEncodingDetector.h"

#include <QProcess>
#include <QTest>

// Character-set detection and conversion with ICU, against fixtures encoded by the system's iconv.
class SubtitleTextDecodingTest : public QObject
{
    Q_OBJECT

private:
    // Feeds the text's UTF-8 to iconv's stdin and returns its stdout. Closing the write channel
    // sends end of input so iconv can finish. A run that takes over 30 s or exits nonzero stops
    // the whole test binary through qFatal, so no fixture is ever built from partial output.
    static QByteArray iconv(const QString &text, const QString &toCharset)
    {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/iconv"), {"-f", "UTF-8", "-t", toCharset});
        process.write(text.toUtf8());
        process.closeWriteChannel();
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            qFatal("iconv failed");
        return process.readAllStandardOutput();
    }

    // Builds one SRT cue per entry, numbered from 1, with cue i shown from second i+1 to i+2; the
    // second entry becomes "2\n00:00:02,000 --> 00:00:03,000\n<text>\n\n".
    static QString srt(const QStringList &cueTexts)
    {
        QString text;
        for (int i = 0; i < cueTexts.size(); ++i)
            text +=
                QStringLiteral("%1\n00:00:0%1,000 --> 00:00:0%2,000\n%3\n\n").arg(i + 1).arg(i + 2).arg(cueTexts[i]);
        return text;
    }

    // Each sample is built on the first call and then kept in a function-local static, so every
    // row and slot compares against the same text.
    static const QString &hebrew()
    {
        static const QString text =
            srt({QStringLiteral("שלום עולם, מה שלומך היום?"), QStringLiteral("זה סרט יפה מאוד")});
        return text;
    }
    static const QString &arabic()
    {
        static const QString text =
            srt({QStringLiteral("مرحبا بكم في هذا الفيلم الجميل"), QStringLiteral("كيف حالك اليوم يا صديقي")});
        return text;
    }

    static const QString &french()
    {
        static const QString text = srt({QStringLiteral("Où est passée la clé du château, déjà ?"),
                                         QStringLiteral("À côté de la fenêtre, près du bureau élégant."),
                                         QStringLiteral("Ça, c'est une idée très étrange, même pour vous.")});
        return text;
    }
    static const QString &russian()
    {
        static const QString text = srt({QStringLiteral("Где ключ от замка? Я его нигде не вижу."),
                                         QStringLiteral("Рядом с окном, возле старого письменного стола."),
                                         QStringLiteral("Это очень странная мысль, даже для тебя.")});
        return text;
    }
    static const QString &japanese()
    {
        static const QString text = srt({QStringLiteral("城の鍵はどこにありますか？どこにも見えません。"),
                                         QStringLiteral("窓のそばの古い机の近くにあります。"),
                                         QStringLiteral("それはとても奇妙な考えですね。")});
        return text;
    }
    static const QString &chinese()
    {
        static const QString text =
            srt({QStringLiteral("城堡的钥匙在哪里？我到处都找不到。"), QStringLiteral("在窗户旁边，靠近那张旧书桌。"),
                 QStringLiteral("这真是一个非常奇怪的想法，即使对你来说也是如此。")});
        return text;
    }
    // UTF-8 of the text with the bytes at `offsets` of it replaced by a byte that is never valid UTF-8, and the
    // text as it reads with U+FFFD for each of them.
    static std::pair<QByteArray, QString> withStrayBytes(const QString &text, const QList<qsizetype> &offsets)
    {
        QByteArray bytes = text.toUtf8();
        QString expected = text;
        // Walks the offsets from last to first, so an insertion never shifts the offsets still to
        // come. Offsets count QChars and are turned into byte positions by the UTF-8 length of the
        // prefix. Offset 30 in the French text falls in the ASCII cue header, so the byte also
        // goes at 30. Offset 40 in the Japanese text is the ninth kanji or kana after a 32-char
        // header, so the byte goes at 32 + 8 × 3 = 56, between two three-byte sequences.
        for (auto offset = offsets.rbegin(); offset != offsets.rend(); ++offset) {
            // The byte is inserted before the character at the offset, not written over it, so the
            // expected text gains one U+FFFD and loses nothing.
            bytes.insert(text.left(*offset).toUtf8().size(), '\xff');
            expected.insert(*offset, QChar::ReplacementCharacter);
        }
        return {bytes, expected};
    }

private slots:
    void detectsAndDecodes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("detected");
        QTest::addColumn<QString>("text");

        // Encoded as WINDOWS-1255, but the row expects the detector to name ISO-8859-8-I, and
        // decoding under that name must still give the original Hebrew.
        QTest::newRow("windows-1255 Hebrew") << iconv(hebrew(), "WINDOWS-1255") << "ISO-8859-8-I" << hebrew();
        QTest::newRow("windows-1256 Arabic") << iconv(arabic(), "WINDOWS-1256") << "windows-1256" << arabic();
        QTest::newRow("ISO-8859-6 Arabic") << iconv(arabic(), "ISO-8859-6") << "ISO-8859-6" << arabic();
        // The BOM is encoded along with the text, but the expected text leaves it out, so decoding
        // must drop the mark.
        QTest::newRow("UTF-16LE with BOM") << iconv(QChar(0xFEFF) + hebrew(), "UTF-16LE") << "UTF-16LE" << hebrew();
        QTest::newRow("UTF-8 with BOM") << iconv(QChar(0xFEFF) + arabic(), "UTF-8") << "UTF-8" << arabic();
        QTest::newRow("ISO-8859-1 French") << iconv(french(), "ISO-8859-1") << "ISO-8859-1" << french();
        QTest::newRow("windows-1251 Russian") << iconv(russian(), "WINDOWS-1251") << "windows-1251" << russian();
        QTest::newRow("Shift_JIS Japanese") << iconv(japanese(), "SHIFT_JIS") << "Shift_JIS" << japanese();
        QTest::newRow("GB18030 Chinese") << iconv(chinese(), "GB18030") << "GB18030" << chinese();
        const auto [oneStray, oneStrayText] = withStrayBytes(french(), {30});
        QTest::newRow("UTF-8 French, one stray byte") << oneStray << "UTF-8" << oneStrayText;
        const auto [strays, straysText] = withStrayBytes(russian(), {26, 90, 140});
        QTest::newRow("UTF-8 Russian, three stray bytes") << strays << "UTF-8" << straysText;
        const auto [strayJapanese, strayJapaneseText] = withStrayBytes(japanese(), {40});
        QTest::newRow("UTF-8 Japanese, one stray byte") << strayJapanese << "UTF-8" << strayJapaneseText;
        // What iconv makes of a UTF-8 file with a mark: the converted mark and its own.
        QTest::newRow("UTF-16LE with two BOMs")
            << iconv(QString(2, QChar(0xFEFF)) + hebrew(), "UTF-16LE") << "UTF-16LE" << hebrew();
        // Pure ASCII input is expected to be reported as ISO-8859-1.
        QTest::newRow("ASCII") << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nHello there\n") << "ISO-8859-1"
                               << "1\n00:00:01,000 --> 00:00:02,000\nHello there\n";
    }

    // A row passes only when both the detected name and the decoded text match the row.
    void detectsAndDecodes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, detected);
        QFETCH(QString, text);
        QCOMPARE(KSTDetectEncoding::nv_bestStringEncoding(bytes), std::optional<QString>(detected));
        QCOMPARE(KSTDetectEncoding::nv_stringWithDataDetectEncoding(bytes), std::optional<QString>(text));
    }

    // Detection still names ISO-8859-6, and that converter alone leaves U+FFFD for the appended
    // word. The decoding entry point must fall back to Windows-1256 and match that converter's
    // output exactly.
    void undefinedISO88596BytesRetryAsWindows1256()
    {
        // Mostly ISO-8859-6 text with one word whose Windows-1256 bytes are undefined in ISO-8859-6.
        const QByteArray bytes = iconv(arabic(), "ISO-8859-6") + iconv(QStringLiteral("شكرا\n"), "WINDOWS-1256");
        QCOMPARE(KSTDetectEncoding::nv_bestStringEncoding(bytes), std::optional<QString>("ISO-8859-6"));
        const auto iso = NVDetectEncodingStringConverter::converterForEncoding("ISO-8859-6")->convertData(bytes);
        QVERIFY(iso && iso->contains(QChar::ReplacementCharacter));

        const std::optional<QString> text = KSTDetectEncoding::nv_stringWithDataDetectEncoding(bytes);
        QVERIFY(text);
        QVERIFY(!text->contains(QChar::ReplacementCharacter));
        QVERIFY(text->endsWith(QStringLiteral("شكرا\n")));
        QCOMPARE(text, NVDetectEncodingStringConverter::converterForEncoding("Windows-1256")->convertData(bytes));
    }

    // Three rows end in bytes that cannot complete a sequence. "ab\xe2\x82" is two bytes of a
    // three-byte sequence, and "a\0b" is one UTF-16LE unit plus a lone byte; each gives exactly
    // one U+FFFD. The last row is 3 << 20 = 3,145,728 bytes of 0xE9, each of which decodes to é.
    void conversionEdges_data()
    {
        QTest::addColumn<QString>("charset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");

        QTest::newRow("empty") << "UTF-8" << QByteArray() << QString();
        QTest::newRow("truncated last sequence") << "UTF-8" << QByteArray("ab\xe2\x82") << QStringLiteral("ab\uFFFD");
        QTest::newRow("invalid byte in the middle") << "UTF-8" << QByteArray("a\xffz") << QStringLiteral("a\uFFFDz");
        QTest::newRow("truncated UTF-16") << "UTF-16LE" << QByteArray("a\0b", 3) << QStringLiteral("a\uFFFD");
        QTest::newRow("larger than one work buffer")
            << "ISO-8859-1" << QByteArray(3 << 20, '\xe9') << QString(3 << 20, u'é');
    }

    void conversionEdges()
    {
        QFETCH(QString, charset);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        // An unknown name gives a null converter, as the unknown-converter slot checks, so the
        // check that follows keeps a bad row from dereferencing null.
        auto converter = NVDetectEncodingStringConverter::converterForEncoding(charset);
        QVERIFY(converter);
        // Twice through one converter: the work buffer and the converter state are reused.
        QCOMPARE(converter->convertData(bytes), std::optional<QString>(text));
        QCOMPARE(converter->convertData(bytes), std::optional<QString>(text));
    }

    void emptyDataDecodesToEmptyText()
    {
        // Empty input must give an empty string that is present, not nullopt.
        QCOMPARE(KSTDetectEncoding::nv_stringWithDataDetectEncoding(QByteArray()), std::optional<QString>(QString()));
    }

    // Built from the Windows-1255 Hebrew fixture, the detector must give a result at minimal
    // confidence 0 and none at 100. So 100 lies above what this input reaches.
    void unknownConverterAndConfidence()
    {
        QVERIFY(!NVDetectEncodingStringConverter::converterForEncoding("no-such-charset"));
        const auto detector = NVDetectEncodingStringEncodingDetector::detectorWithData(iconv(hebrew(), "WINDOWS-1255"));
        QVERIFY(detector);
        QVERIFY(detector->bestEncodingWithMinimalConfidence(0));
        QVERIFY(!detector->bestEncodingWithMinimalConfidence(100));
    }

    // ICU names with the -I, _rtl or _ltr suffix map to their base name. Names iconv knows pass
    // through unchanged, and unknown or empty names fall back to "UTF-8".
    void encoderCharsetNames_data()
    {
        QTest::addColumn<QString>("icuName");
        QTest::addColumn<QString>("encoderName");
        QTest::newRow("Hebrew logical") << "ISO-8859-8-I"
                                        << "ISO-8859-8";
        QTest::newRow("IBM424 rtl") << "IBM424_rtl"
                                    << "IBM424";
        QTest::newRow("IBM424 ltr") << "IBM424_ltr"
                                    << "IBM424";
        QTest::newRow("IBM420 rtl") << "IBM420_rtl"
                                    << "IBM420";
        QTest::newRow("IBM420 ltr") << "IBM420_ltr"
                                    << "IBM420";
        QTest::newRow("accepted as is") << "windows-1256"
                                        << "windows-1256";
        QTest::newRow("ISO-8859-1") << "ISO-8859-1"
                                    << "ISO-8859-1";
        QTest::newRow("unknown to iconv") << "x-no-such-charset"
                                          << "UTF-8";
        QTest::newRow("empty") << ""
                               << "UTF-8";
    }

    void encoderCharsetNames()
    {
        QFETCH(QString, icuName);
        QFETCH(QString, encoderName);
        QCOMPARE(KSTEncoderCharsetName::forICUName(icuName), encoderName);
    }

    // Only the edges are checked: Hebrew holds U+0590 through U+05FE but not U+05FF, Arabic holds
    // U+0600 through U+06FE but not U+06FF, and the last Hebrew code point is not in the Arabic
    // set.
    void characterSets()
    {
        QVERIFY(KSTDetectEncoding::kst_hebrewCharacterSet().contains(0x0590));
        QVERIFY(KSTDetectEncoding::kst_hebrewCharacterSet().contains(0x05FE));
        QVERIFY(!KSTDetectEncoding::kst_hebrewCharacterSet().contains(0x05FF));
        QVERIFY(KSTDetectEncoding::kst_arabicCharacterSet().contains(0x0600));
        QVERIFY(KSTDetectEncoding::kst_arabicCharacterSet().contains(0x06FE));
        QVERIFY(!KSTDetectEncoding::kst_arabicCharacterSet().contains(0x06FF));
        QVERIFY(!KSTDetectEncoding::kst_arabicCharacterSet().contains(0x05FE));
    }
};

QTEST_GUILESS_MAIN(SubtitleTextDecodingTest)
#include "tst_subtitle_text_decoding.moc"

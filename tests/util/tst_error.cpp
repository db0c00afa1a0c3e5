/*
 * Checks that a KSTError keeps all its parts through a copy made via QVariant, including a chained
 * underlying error. It also checks that file error codes have fixed numbers and that a failed
 * KST_ASSERT in a test function raises with its text.
 */
#include "util/KSTError.h"
#include "util/KSTInternalInconsistencyException.h"

#include <QTest>

#include <cerrno>

class TestError : public QObject
{
    Q_OBJECT

private slots:
    void carriesEveryPart()
    {
        // A POSIX error describes itself with the standard text for its code.
        KSTError cause = KSTError::posix(ENOENT);
        QCOMPARE(cause.domain(), QString(KSTPOSIXErrorDomain));
        QCOMPARE(cause.code(), qint64(ENOENT));
        QCOMPARE(cause.localizedDescription(), QStringLiteral("No such file or directory"));

        KSTError error(KSTMovieLoadingErrorDomain, 2, QStringLiteral("The movie could not be opened."));
        // Each setter returns the error itself, so the calls chain.
        error.setRecoverySuggestion(QStringLiteral("Check that the file exists."))
            .setUrl(QUrl::fromLocalFile(QStringLiteral("/tmp/a.mkv")))
            .setUserInfoValue(QStringLiteral("KSTMovieLoadingLogKey"), QStringLiteral("probe log"))
            .setUnderlyingError(cause);
        cause.setLocalizedDescription(QStringLiteral("changed later")); // the error keeps its own copy

        // A QVariant round trip must keep every part, including the underlying error.
        const KSTError copy = QVariant::fromValue(error).value<KSTError>();
        QVERIFY(copy.is(KSTMovieLoadingErrorDomain, 2));
        QVERIFY(!copy.is(KSTMovieSubtitleLoadingErrorDomain, 2));
        QCOMPARE(copy.recoverySuggestion(), QStringLiteral("Check that the file exists."));
        QCOMPARE(copy.url().toLocalFile(), QStringLiteral("/tmp/a.mkv"));
        QCOMPARE(copy.userInfoValue(QStringLiteral("KSTMovieLoadingLogKey")).toString(), QStringLiteral("probe log"));
        QVERIFY(copy.underlyingError());
        QCOMPARE(copy.underlyingError()->localizedDescription(), QStringLiteral("No such file or directory"));
        // The debug text gives each error's domain, code and description, and follows the chain
        // with "←" to the underlying error.
        QCOMPARE(copy.debugDescription(),
                 QStringLiteral("KSTMovieLoadingErrorDomain 2: The movie could not be opened. "
                                "\u2190 KSTPOSIXErrorDomain 2: No such file or directory"));
        // An unknown code still gets a non-empty description.
        QVERIFY(!KSTError::posix(123456).localizedDescription().isEmpty());
    }

    void fileCodes()
    {
        // These codes are pinned to exact numbers, so renumbering the enum fails the test.
        QCOMPARE(int(KSTFileNoSuchFileError), 4);
        QCOMPARE(int(KSTFileReadNoPermissionError), 257);
    }

    void assertionRaisesWithItsText()
    {
        int calls = 0;
        // The condition is evaluated exactly once, and a true condition raises nothing.
        KST_ASSERT(++calls == 1, "never raised");
        QCOMPARE(calls, 1);
        // A false condition in a test function raises, so QFAIL is never reached and what()
        // returns the message.
        try {
            KST_ASSERT(calls == 2, "start should be called once");
            QFAIL("no exception");
        } catch (const KSTInternalInconsistencyException &exception) {
            QCOMPARE(QString::fromUtf8(exception.what()), QStringLiteral("start should be called once"));
        }
    }
};

QTEST_GUILESS_MAIN(TestError)
#include "tst_error.moc"

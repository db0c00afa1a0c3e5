// kestro-screenshot as CI runs it: one run writes the five states, each 640 × 400 and not of one colour.

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestScreenshotTool : public QObject
{
    Q_OBJECT

private slots:
    void writesEveryState();
};

void TestScreenshotTool::writesEveryState()
{
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral(KST_SCREENSHOT_TOOL), {QStringLiteral("--out"), out.path()});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
    for (const char *state : {"empty", "paused", "hover-playing", "connecting", "missing-file"}) {
        const QImage image(out.filePath(QString::fromLatin1(state) + QStringLiteral(".png")));
        QVERIFY2(!image.isNull(), state);
        QCOMPARE(image.size(), QSize(640, 400));
        int distinct = 0;
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); y += 7) {
            for (int x = 0; x < image.width(); x += 7)
                distinct += image.pixel(x, y) != first;
        }
        QVERIFY2(distinct > 100, state);
    }
}

QTEST_MAIN(TestScreenshotTool)
#include "tst_screenshot_tool.moc"

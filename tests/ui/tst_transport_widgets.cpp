// The small widgets of the transport strip and the playlist rows, rendered offscreen: the scrubber's knob, bar and
// tracking, the animated status field, and the progress pie, sampled at a few points.

#include "ui/KSTAnimatedTextField.h"
#include "ui/KSTPopUpButton.h"
#include "ui/KSTScrubber.h"
#include "ui/KSTUIAnimation.h"
#include "ui/common/KSTPieProgressIndicator.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

// A delegate that implements only the end of tracking.
class EndOnlyDelegate final : public QObject, public KSTScrubberDelegate
{
public:
    void scrubberDidEndTracking(KSTScrubber &scrubber) override { ends << scrubber.doubleValue(); }
    QList<double> ends;
};

QColor pixel(QWidget &widget, int x, int y)
{
    return widget.grab().toImage().pixelColor(x, y);
}

bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// A scrubber on an opaque dark-grey backdrop, 200 × 12.
struct ScrubberOnBackdrop
{
    ScrubberOnBackdrop()
    {
        backdrop.setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(40, 40, 40));
        backdrop.setPalette(palette);
        backdrop.resize(200, 12);
        scrubber.setGeometry(0, 0, 200, 12);
        scrubber.setMaxValue(100);
    }
    QWidget backdrop;
    KSTScrubber scrubber{&backdrop};
};

} // namespace

class TestTransportWidgets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { KSTUIAnimation::setEnabled(false); }
    void knob_data();
    void knob();
    void barPixels();
    void tracking();
    void popUpButtonArrow();
    void animatedField();
    void pie_data();
    void pie();
};

void TestTransportWidgets::knob_data()
{
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("left");
    QTest::newRow("at the minimum") << 0.0 << 100.0 << 0.0 << 2.0;
    QTest::newRow("below the minimum") << 10.0 << 100.0 << 5.0 << 2.0;
    QTest::newRow("half") << 0.0 << 100.0 << 50.0 << 97.0;
    QTest::newRow("at the maximum") << 0.0 << 100.0 << 100.0 << 192.0;
    QTest::newRow("past the maximum") << 0.0 << 100.0 << 130.0 << 192.0;
    QTest::newRow("empty range") << 0.0 << 0.0 << 0.0 << 2.0;
    QTest::newRow("empty range, value above") << 5.0 << 5.0 << 8.0 << 2.0;
    QTest::newRow("NaN value") << 0.0 << 100.0 << qQNaN() << 2.0;
}

void TestTransportWidgets::knob()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, value);
    QFETCH(double, left);
    KSTScrubber scrubber;
    scrubber.resize(200, 12);
    scrubber.setMinValue(minimum);
    scrubber.setMaxValue(maximum);
    scrubber.setDoubleValue(value);
    QCOMPARE(scrubber.knobRect(), QRectF(left, 0, 6, 12));
}

void TestTransportWidgets::barPixels()
{
    ScrubberOnBackdrop rig;
    rig.scrubber.setDoubleValue(50); // knob centre at 100
    const QColor accent(0x2D, 0xBF, 0xFF);
    const int restLevel = 40 + (255 - 40) * 115 / 255; // the unplayed part: white at 45 %
    const QColor rest(restLevel, restLevel, restLevel);

    // Inactive: a 2-px line along the bottom, nothing above it, no knob.
    QVERIFY(near(pixel(rig.backdrop, 50, 11), accent));
    QVERIFY(near(pixel(rig.backdrop, 150, 11), rest));
    QVERIFY(near(pixel(rig.backdrop, 50, 5), QColor(40, 40, 40)));
    QVERIFY(near(pixel(rig.backdrop, 100, 5), QColor(40, 40, 40)));

    // Active: the full height, and the white knob.
    rig.scrubber.setActive(true, true);
    QCOMPARE(rig.scrubber.relativeBarHeight(), 1.0);
    QVERIFY(near(pixel(rig.backdrop, 50, 1), accent));
    QVERIFY(near(pixel(rig.backdrop, 150, 1), rest));
    QVERIFY(near(pixel(rig.backdrop, 100, 6), Qt::white));

    // Disabled: nothing at all.
    rig.scrubber.setEnabled(false);
    for (const QPoint &point : {QPoint(50, 11), QPoint(100, 6), QPoint(150, 11)})
        QVERIFY(near(pixel(rig.backdrop, point.x(), point.y()), QColor(40, 40, 40)));
}

void TestTransportWidgets::tracking()
{
    ScrubberOnBackdrop rig;
    EndOnlyDelegate delegate;
    rig.scrubber.setDelegate(&delegate);
    QSignalSpy moves(&rig.scrubber, &KSTScrubber::didMoveScrubber);
    bool trackingDuringMove = false;
    connect(&rig.scrubber, &KSTScrubber::didMoveScrubber, &delegate,
            [&] { trackingDuringMove = rig.scrubber.isTracking(); });

    // The knob goes under the pointer: f = (x − 6) / (W − 12).
    QTest::mousePress(&rig.scrubber, Qt::LeftButton, {}, QPoint(100, 6));
    QVERIFY(rig.scrubber.isTracking());
    QCOMPARE(rig.scrubber.doubleValue(), 50.0);
    QTest::mouseMove(&rig.scrubber, QPoint(194, 6));
    QCOMPARE(rig.scrubber.doubleValue(), 100.0);
    QTest::mouseMove(&rig.scrubber, QPoint(-40, 6));
    QCOMPARE(rig.scrubber.doubleValue(), 0.0);
    QTest::mouseMove(&rig.scrubber, QPoint(53, 6));
    QVERIFY(delegate.ends.isEmpty());
    QTest::mouseRelease(&rig.scrubber, Qt::LeftButton, {}, QPoint(53, 6));
    QVERIFY(!rig.scrubber.isTracking());
    QVERIFY(trackingDuringMove);
    QCOMPARE(moves.size(), 4);
    QCOMPARE(delegate.ends, QList<double>{25.0});
}

void TestTransportWidgets::popUpButtonArrow()
{
    QWidget backdrop;
    backdrop.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(40, 40, 40));
    backdrop.setPalette(palette);
    backdrop.resize(200, 20);
    KSTPopUpButton button(&backdrop);
    button.setText(QStringLiteral("Off"));
    button.setGeometry(0, 0, 200, 20);
    const QPoint arrow = button.arrowRect().center().toPoint() - QPoint(0, 1);
    QCOMPARE(button.arrowOpacity(), 0.0);
    QVERIFY(near(pixel(backdrop, arrow.x(), arrow.y()), QColor(40, 40, 40)));

    // At once without animation; none while disabled, active or not.
    button.setActive(true);
    QCOMPARE(button.arrowOpacity(), 1.0);
    QVERIFY(near(pixel(backdrop, arrow.x(), arrow.y()), Qt::white, 40));
    button.setEnabled(false);
    QVERIFY(near(pixel(backdrop, arrow.x(), arrow.y()), QColor(40, 40, 40)));
    button.setEnabled(true);

    // Fading: the arrow goes over time, and a new change stops the running fade.
    KSTUIAnimation::setEnabled(true);
    button.setActive(false, true);
    QVERIFY(!button.isActive());
    QCOMPARE(button.arrowOpacity(), 1.0);
    QTRY_COMPARE(button.arrowOpacity(), 0.0);
    button.setActive(true, true);
    button.setActive(false, false);
    QTest::qWait(150);
    QCOMPARE(button.arrowOpacity(), 0.0);
    KSTUIAnimation::setEnabled(false);
}

void TestTransportWidgets::animatedField()
{
    KSTAnimatedTextField field;
    field.setStringValues({"A", "B", "C"});
    QCOMPARE(field.text(), QStringLiteral("A"));
    field.setAnimating(true);
    QVERIFY(field.isAnimating());
    QStringList seen;
    for (int i = 0; i < 4; ++i) {
        const QString before = field.text();
        QTRY_VERIFY_WITH_TIMEOUT(field.text() != before, 5000);
        seen << field.text();
        // The same value again keeps the running timer and its position.
        field.setAnimating(true);
    }
    QCOMPARE(seen, (QStringList{"B", "C", "A", "B"}));

    // New texts: the first shows at once; the cycle goes on from its position, wrapping.
    field.setStringValues({"X", "Y", "Z"});
    QCOMPARE(field.text(), QStringLiteral("X"));
    QTRY_COMPARE_WITH_TIMEOUT(field.text(), QStringLiteral("Z"), 5000);
    // At the last index of three, two texts wrap to the first.
    field.setStringValues({"P", "Q"});
    QTRY_COMPARE_WITH_TIMEOUT(field.text(), QStringLiteral("Q"), 5000);

    // Fewer than two texts: the one text (or nothing), and no cycle.
    field.setStringValues({"Only"});
    QCOMPARE(field.text(), QStringLiteral("Only"));
    QVERIFY(!field.isAnimating());
    field.setStringValues({});
    QCOMPARE(field.text(), QString());
    field.setAnimating(true);
    QVERIFY(!field.isAnimating());
    QCOMPARE(field.width(), 0);
}

void TestTransportWidgets::pie_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("quadrants"); // top-left, top-right, bottom-left, bottom-right: F filled, E empty
    QTest::newRow("0") << 0.0 << "FFFF";
    QTest::newRow("0.25") << 0.25 << "FEFF";
    QTest::newRow("0.75") << 0.75 << "FEEE";
    QTest::newRow("1") << 1.0 << "EEEE";
    QTest::newRow("NaN") << qQNaN() << "FFFF";
    QTest::newRow("1.7") << 1.7 << "EEEE";
    QTest::newRow("-0.5") << -0.5 << "FFFF";
}

void TestTransportWidgets::pie()
{
    QFETCH(double, progress);
    QFETCH(QString, quadrants);
    // As a row draws it: a 16-pixel square at the left of a grey 20 × 16 backdrop, in the light or the dark tint.
    const auto drawn = [progress](const QColor &color) {
        QImage image(20, 16, QImage::Format_ARGB32);
        image.fill(QColor(128, 128, 128));
        QPainter painter(&image);
        KSTPieProgressIndicator::draw(painter, QRectF(0, 0, 16, 16), progress, color);
        return image;
    };
    const QImage light = drawn(Qt::white);
    const QImage dark = drawn(Qt::black);
    const QList<QPoint> points{{5, 5}, {11, 5}, {5, 11}, {11, 11}};
    for (int i = 0; i < 4; ++i) {
        const bool filled = quadrants[i] == u'F';
        QCOMPARE(near(light.pixelColor(points[i]), Qt::white), filled);
        QCOMPARE(near(dark.pixelColor(points[i]), Qt::black), filled);
    }
    // The pie is 16 wide, at the left: the outline reaches x 15, nothing is drawn right of it.
    QVERIFY(near(light.pixelColor(18, 8), QColor(128, 128, 128)));
    QVERIFY(!near(light.pixelColor(15, 8), QColor(128, 128, 128), 2));
}

QTEST_MAIN(TestTransportWidgets)
#include "tst_transport_widgets.moc"

// The progress overlay on a real window (offscreen): none without a window, what it covers and how it looks
// when rendered, and show/hide without effect.

#include "ui/KSTProgressIndicatorOverlay.h"
#include "ui/common/KSTProgressSpinner.h"

#include <QLabel>
#include <QTest>

namespace {

// A white window of that size, shown.
std::unique_ptr<QWidget> whiteWindow(int width, int height)
{
    auto window = std::make_unique<QWidget>();
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->resize(width, height);
    window->show();
    return window;
}

} // namespace

class TestProgressOverlay : public QObject
{
    Q_OBJECT

private slots:
    void noWindowNoOverlay();
    void coversWindowAsMade();
    void showAndHideWithoutEffect();
};

void TestProgressOverlay::noWindowNoOverlay()
{
    QVERIFY(!KSTProgressIndicatorOverlay::create(nullptr));
}

void TestProgressOverlay::coversWindowAsMade()
{
    const auto window = whiteWindow(400, 300);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    KSTProgressIndicatorOverlay *overlay = KSTProgressIndicatorOverlay::create(window.get());
    QVERIFY(overlay);
    QVERIFY(overlay->isHidden());
    overlay->show();
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->parentWidget(), window.get());
    QCOMPARE(overlay->geometry(), QRect(0, 0, 400, 300));
    KSTProgressSpinner *spinner = overlay->progressIndicator();
    QCOMPARE(spinner->geometry(), QRect(178, 128, 44, 44));
    QCOMPARE(spinner->color(), QColor(Qt::white));
    QVERIFY(spinner->isAnimating());

    // Rendered: the white window at half brightness, and white again in the spinner.
    const QImage image = window->grab().toImage();
    for (const QPoint &corner : {QPoint(2, 2), QPoint(397, 297), QPoint(60, 250)}) {
        const QColor pixel = image.pixelColor(corner);
        QVERIFY2(qAbs(pixel.red() - 127) <= 2 && pixel.red() == pixel.green() && pixel.green() == pixel.blue(),
                 qPrintable(pixel.name()));
    }
    int whitePixels = 0;
    for (int y = 128; y < 172; ++y) {
        for (int x = 178; x < 222; ++x)
            whitePixels += image.pixelColor(x, y).lightness() > 240;
    }
    QVERIFY(whitePixels > 0);
    QCOMPARE(image.pixelColor(200, 150).lightness(), image.pixelColor(2, 2).lightness()); // the spinner's hub

    // The window grows; the overlay keeps its first size.
    window->resize(600, 500);
    QCOMPARE(overlay->geometry(), QRect(0, 0, 400, 300));
}

void TestProgressOverlay::showAndHideWithoutEffect()
{
    const auto window = whiteWindow(300, 200);
    KSTProgressIndicatorOverlay *overlay = KSTProgressIndicatorOverlay::create(window.get());
    // Made after the overlay, so above it until the overlay shows.
    auto *label = new QLabel(QStringLiteral("content"), window.get());
    label->setGeometry(0, 0, 300, 200);
    label->show();

    overlay->hide();
    QVERIFY(overlay->isHidden());
    QCOMPARE(window->childAt(150, 100), label);

    overlay->show();
    overlay->show();
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->geometry(), QRect(0, 0, 300, 200));
    QWidget *top = window->childAt(150, 100);
    QVERIFY(top == overlay || top == overlay->progressIndicator());
    QCOMPARE(window->childAt(5, 5), overlay);

    overlay->hide();
    QVERIFY(overlay->isHidden());
    QCOMPARE(window->childAt(150, 100), label);
}

QTEST_MAIN(TestProgressOverlay)
#include "tst_progress_overlay.moc"

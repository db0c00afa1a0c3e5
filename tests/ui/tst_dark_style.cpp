// The application's controls as the dark look draws them: the edge (or mark) of each kind of control, checked and
// unchecked, measured from the drawn pixels against the background around it, stands out by at least 3:1.

#include "../support/ContrastRatio.h"
#include "ui/KSTDarkAppearance.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

using KSTContrastRatio::contrast;
using KSTContrastRatio::luminance;

// The strongest contrast against the background among the pixels of the band, 3 px wide, just inside the rectangle:
// where a control's edge is drawn.
double edgeContrast(const QImage &image, const QRect &rect, const QColor &background)
{
    double best = 1;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (x - rect.left() < 3 || rect.right() - x < 3 || y - rect.top() < 3 || rect.bottom() - y < 3)
                best = std::max(best, contrast(image.pixelColor(x, y), background));
    return best;
}

} // namespace

class TestDarkStyle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { KSTDarkAppearance::applyToApplication(); }
    void controlEdgesStandOut_data();
    void controlEdgesStandOut();
    void dialogButtonsRead_data();
    void dialogButtonsRead();
};

void TestDarkStyle::controlEdgesStandOut_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("checked");
    for (const char *kind : {"check box", "radio button"}) {
        QTest::addRow("%s, unchecked", kind) << QString::fromLatin1(kind) << false;
        QTest::addRow("%s, checked", kind) << QString::fromLatin1(kind) << true;
    }
    for (const char *kind : {"pop-up", "editable pop-up", "text field", "text area", "button"})
        QTest::addRow("%s", kind) << QString::fromLatin1(kind) << false;
}

void TestDarkStyle::controlEdgesStandOut()
{
    QFETCH(QString, kind);
    QFETCH(bool, checked);
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    layout->setContentsMargins(12, 12, 12, 12);
    QWidget *control = nullptr;
    if (kind == QLatin1String("check box") || kind == QLatin1String("radio button")) {
        QAbstractButton *button = kind == QLatin1String("check box")
            ? static_cast<QAbstractButton *>(new QCheckBox(QStringLiteral("Setting")))
            : new QRadioButton(QStringLiteral("Choice"));
        button->setChecked(checked);
        control = button;
    } else if (kind.endsWith(QLatin1String("pop-up"))) {
        // No items: what shows is the pop-up's own face, no title.
        auto *popUp = new QComboBox;
        popUp->setEditable(kind.startsWith(QLatin1String("editable")));
        control = popUp;
    } else if (kind == QLatin1String("text field")) {
        control = new QLineEdit;
    } else if (kind == QLatin1String("text area")) {
        control = new QPlainTextEdit;
        control->setFixedSize(160, 60);
    } else {
        control = new QPushButton(QStringLiteral("OK"));
    }
    control->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(control);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A check box or radio button is told by its indicator; any other control by its whole face.
    QRect edge = control->geometry();
    if (auto *button = qobject_cast<QAbstractButton *>(control); button && button->isCheckable()) {
        QStyleOptionButton option;
        option.initFrom(button);
        const bool box = qobject_cast<QCheckBox *>(button);
        edge =
            button->style()
                ->subElementRect(box ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, button)
                .translated(control->pos());
    }
    const QImage image = window.grab().toImage();
    const QColor background = image.pixelColor(2, 2);
    QCOMPARE(background, window.palette().color(QPalette::Window));
    const double ratio = edgeContrast(image, edge, background);
    QVERIFY2(ratio >= 3, qPrintable(QStringLiteral("%1:1").arg(ratio, 0, 'f', 2)));
}

void TestDarkStyle::dialogButtonsRead_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("Close") << int(QDialogButtonBox::Close);
    QTest::newRow("OK") << int(QDialogButtonBox::Ok);
    QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel);
    QTest::newRow("Yes") << int(QDialogButtonBox::Yes);
    QTest::newRow("No") << int(QDialogButtonBox::No);
}

// A dialog's standard button, as the document windows and alerts show it: everything drawn on its face is light on
// the dark face and the words read at 4.5:1 at least; nothing dark (a desktop icon drawn for light buttons) sits on
// it.
void TestDarkStyle::dialogButtonsRead()
{
    QFETCH(int, button);
    const auto standardButton = QDialogButtonBox::StandardButton(button);
    QDialogButtonBox box(standardButton);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QPushButton *pushButton = box.button(standardButton);
    QVERIFY(pushButton);
    const QImage image = pushButton->grab().toImage();
    // The face: the colour most of the inside has (Fusion's face is a gentle gradient: its middle row decides).
    const QRect inside = image.rect().adjusted(3, 3, -3, -3);
    const QColor face =
        KSTContrastRatio::commonestColor(image, QRect(inside.left(), inside.center().y(), inside.width(), 1));
    double strongest = 1;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const double ratio = contrast(pixel, face);
            strongest = std::max(strongest, ratio);
            // Marks darker than the face by more than its gradient are something drawn for light buttons.
            QVERIFY2(ratio < 1.5 || luminance(pixel) > luminance(face),
                     qPrintable(QStringLiteral("dark mark at %1,%2: %3:1").arg(x).arg(y).arg(ratio, 0, 'f', 2)));
        }
    QVERIFY2(strongest >= 4.5, qPrintable(QStringLiteral("%1:1").arg(strongest, 0, 'f', 2)));
}

QTEST_MAIN(TestDarkStyle)
#include "tst_dark_style.moc"

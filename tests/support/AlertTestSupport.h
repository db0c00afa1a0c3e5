#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

// The application's modal alerts, as the tests find and answer them.
namespace AlertTestSupport {

inline QMessageBox *activeAlert()
{
    return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
}

// Clicks the button showing `text`; a missing button fails the test.
inline void clickButton(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button %1").arg(text)));
}

} // namespace AlertTestSupport

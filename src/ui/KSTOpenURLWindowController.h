#pragma once

#include <QDialog>
#include <QUrl>

class QLineEdit;

// The Open URL sheet: asks for the address of a movie. An address is accepted when it has a scheme and either a
// host or, for a file URL, an absolute path; then `resultURL` holds it and the sheet closes with `accepted`.
// Anything else brings the "Invalid URL" alert on the sheet, which stays open for another try. Cancel closes it
// with `resultURL` empty. Open it with open(), window-modal on its parent window.
//
// Threads: main thread only. Owned by the window that opens it until it is finished.
class KSTOpenURLWindowController final : public QDialog
{
    Q_OBJECT

public:
    static inline const QString InvalidURLMessage = QStringLiteral("Invalid URL");
    static inline const QString InvalidURLInformativeText =
        QStringLiteral("Kestro does not recognize this address. Make sure there are no mistakes in the address or "
                       "try entering a different address.");

    explicit KSTOpenURLWindowController(QWidget *parent = nullptr);

    QLineEdit *URLInputField() const { return m_URLInputField; }
    const QUrl &resultURL() const { return m_resultURL; }

    // The accepting button's action.
    void tryAccept();
    // The cancelling button's action, and the end of an accepted address.
    void closeWindow();

    // The address the text names when the sheet accepts it; empty otherwise.
    static QUrl acceptedURL(const QString &text);

private:
    QLineEdit *m_URLInputField;
    QUrl m_resultURL;
};

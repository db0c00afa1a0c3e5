#pragma once

#include <QWidget>

class KSTProgressSpinner;

// Darkens a window while something loads: black at half opacity over the window's rectangle as it was when
// the overlay was made (a later resize of the window is not followed), with a white 44×44 spinner turning in
// its middle. Made hidden; show() lays it over the window's other contents, hide() takes it off.
//
// Threads: main thread only. A child widget of the window it covers, owned by that window; the window may
// delete it at once when loading ends.
class KSTProgressIndicatorOverlay final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int SpinnerSize = 44;

    // An overlay for `parentWindow`, or none when there is no window.
    static KSTProgressIndicatorOverlay *create(QWidget *parentWindow);

    KSTProgressSpinner *progressIndicator() const { return m_progressIndicator; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    explicit KSTProgressIndicatorOverlay(QWidget *parentWindow);

    KSTProgressSpinner *m_progressIndicator;
};

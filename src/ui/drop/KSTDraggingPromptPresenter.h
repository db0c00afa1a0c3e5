#pragma once

class QString;

// Where the window's drop handling shows its prompt: the player pane's placeholder (empty playlist) and its
// dragging-information overlay. Images are named ("PlaceholderIcon", "ChromecastIconLarge", …). Implemented by
// a QObject (the pane); held weakly. Main thread.
class KSTDraggingPromptPresenter
{
public:
    virtual ~KSTDraggingPromptPresenter() = default;

    virtual void setPlaceholderDraggingPrompt(const QString &prompt) = 0;
    virtual void setPlaceholderImage(const QString &imageName) = 0;
    virtual void setDraggingInfoViewPrompt(const QString &prompt) = 0;
    virtual void setDraggingInfoViewImage(const QString &imageName) = 0;
    virtual void showDraggingInfoView(bool show) = 0;
};

// EyeButton: the visibility button of a mask table row. It paints an eye, green and open for a
// visible mask, grey and struck through in red for a hidden one, and nothing of a push button's
// frame. The table answers `clicked` and sets the state the mask has then.
#pragma once

#include <QPushButton>

class EyeButton : public QPushButton
{
    Q_OBJECT
public:
    explicit EyeButton(bool visible, QWidget* parent = nullptr);

    bool isMaskVisible() const { return visible; }
    // Shows `shown` (eye and tool tip), repainted only when it changed.
    void setMaskVisible(bool shown);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool visible = true;
};

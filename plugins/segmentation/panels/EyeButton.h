// EyeButton: the visibility button of a mask table row. It paints an eye, green and open for a
// visible mask, grey and struck through in red for a hidden one, and nothing of a push button's
// frame. It only shows the state it was built with; the table answers `clicked` and builds a
// new button for the new state.
#pragma once

#include <QPushButton>

class EyeButton : public QPushButton
{
    Q_OBJECT
public:
    explicit EyeButton(bool visible, QWidget* parent = nullptr);

    bool isMaskVisible() const { return visible; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool visible = true;
};

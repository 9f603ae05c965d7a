// DrawXSectionTextObj: the size text of a cross-section view: the physical width and height of
// the section shown ("20.0X20.0mm" for 128 pixels at 0.15625 mm), in the lower left corner,
// light grey with a black outline. Drawn only while its show flag is set.
#pragma once

#include "view2d/ImageDrawObj.h"

#include <QString>

class XSectionView;

class ZEROVACORE_EXPORT DrawXSectionTextObj : public ImageDrawObj
{
    Q_OBJECT
public:
    DrawXSectionTextObj() = default;

    void SetView(XSectionView* view) { m_view = view; }
    void SetShow(bool show) { m_show = show; }
    bool IsShow() const { return m_show; }
    int GetFontSize() const { return m_fontSize; }

    // The text for a view: width "X" height "mm", one decimal each; 0.0 without an image.
    static QString SizeText(XSectionView* view);

    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

private:
    XSectionView* m_view = nullptr;
    bool m_show = true;
    int m_fontSize = 12;
    double m_fontScale = 0.06;
};

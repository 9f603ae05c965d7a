/*
 * Writes the physical size of the shown section into the view, rebuilding the text from the view's
 * image and pixel spacing at each paint.
 */
#include "cpr/DrawXSectionTextObj.h"

#include "cpr/XSectionView.h"
#include "data/Image2D.h"
#include "view3d/OutlinedText.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

QString DrawXSectionTextObj::SizeText(XSectionView* view)
{
    // Both stay 0 for a null view or a view without an image, which yields "0.0X0.0mm".
    double w = 0.0, h = 0.0;
    if (view && view->GetImage()) {
        w = view->GetImage()->width * view->GetPixelSpacingX();
        h = view->GetImage()->height * view->GetPixelSpacingY();
    }
    return QString::number(w, 'f', 1) + QStringLiteral("X") + QString::number(h, 'f', 1) +
           QStringLiteral("mm");
}

bool DrawXSectionTextObj::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!widget || !m_show)
        return true;
    // A view 210 pixels high gives 12.6, truncated to 12.
    m_fontSize = std::clamp(int(widget->height() * m_fontScale), 8, 14);
    QPainter painter(widget);
    QFont font(QStringLiteral("宋体_GB2312"));
    font.setPointSize(m_fontSize);
    painter.setFont(font);
    drawOutlinedText(painter, 1, widget->height() - 5, SizeText(m_view));
    return true;
}

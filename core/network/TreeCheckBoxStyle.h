// TreeCheckBoxStyle: the item-view check boxes of the send dialog's image tree drawn in the
// suite's own look (a blue rounded box with a white tick, a white bar when partly checked, an
// outlined white box when unchecked); everything else is drawn by the base style.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QProxyStyle>

class ZEROVACORE_EXPORT TreeCheckBoxStyle : public QProxyStyle
{
public:
    // Over the application's style when `base` is null.
    explicit TreeCheckBoxStyle(QStyle* base = nullptr);
    ~TreeCheckBoxStyle() override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

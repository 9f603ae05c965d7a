/*
 * Applies one shared look and input setup to a view widget, which must not be null.
 */
#include "ViewWidgetLook.h"

#include <QPalette>
#include <QWidget>

namespace ViewWidgetLook {

void applyBlackFrameless(QWidget* view)
{
    // Qt hides a widget when its window flags change, so call this before showing the view.
    view->setWindowFlags(view->windowFlags() | Qt::FramelessWindowHint);
    view->setMouseTracking(true);
    view->setAttribute(Qt::WA_AcceptTouchEvents);
    QPalette pal = view->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Window, Qt::black);
    view->setPalette(pal);
    view->setAutoFillBackground(true);
    view->setStyleSheet(QStringLiteral("background-color: rgb(0, 0, 0);"));
}

} // namespace ViewWidgetLook

// The GUI benchmarks' AI box prompt: a box across the view's centre drawn with the AI box tool
// (key A); the prompt goes out on release.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QPoint>
#include <QTest>
#include <QWidget>

namespace benchprompt {

inline void dragAIBox(QWidget* view)
{
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A);
    const QPoint c = view->rect().center();
    QTest::mousePress(view, Qt::LeftButton, {}, c - QPoint(70, 50));
    for (const QPoint& at : {c, c + QPoint(70, 50)}) {
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, Qt::LeftButton, {}, c + QPoint(70, 50));
}

} // namespace benchprompt

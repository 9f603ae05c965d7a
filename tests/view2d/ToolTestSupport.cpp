/*
 * Drives a real slice view with synthetic input: events go straight to the widget through
 * sendEvent, so its handlers have run by the time a helper returns. A handler that opens a menu or
 * dialog blocks inside that call, so a ModalResponder has to exist before the event is sent; its
 * timer then finds the open widget and passes it to the answer, which can use chooseMenuEntry or
 * answerTextDialog. The fake views carry a real ImageMenuManager but answer its queries from
 * public fields that a test fills in beforehand.
 */
#include "ToolTestSupport.h"

#include "view2d/ImageMenuManager.h"
#include "view2d/SlicerView.h"
#include "view2d/TextInputDialog.h"

#include "data/DBDataset.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

namespace zerova::test {

SliceSpec squareImage(const QByteArray& spacing)
{
    SliceSpec spec = ctSpec(100, 100, std::vector<std::int64_t>(100 * 100, 0));
    spec.pixelSpacing = spacing;
    return spec;
}

ToolView::ToolView(const SliceSpec& spec, bool quietMenu)
{
    m_image = makeSlice(spec);
    // The image has to be in the slicer before InitSlicer binds the view to it.
    m_slicer.AddSlicer(m_image);
    m_view = new SlicerView;
    m_view->resize(400, 400);
    m_view->InitSlicer(&m_slicer, 0);
    if (quietMenu) {
        // The view gets only a raw pointer. ToolView owns the object and deletes the view in its
        // destructor body, before its members go, so the pointer stays valid for the view's whole
        // life.
        m_quietMenu = std::make_unique<RecordingDrawObj>("menu", &m_menuLog);
        m_view->SetCustomMenuManager(m_quietMenu.get());
    }
    m_view->show();
    if (!QTest::qWaitForWindowExposed(m_view.data()))
        qWarning("The slice view was not exposed");
}

ToolView::~ToolView()
{
    destroyView();
}

void ToolView::destroyView()
{
    // m_view is a QPointer and turns null when the view is deleted here or elsewhere, so a second
    // call does nothing. The data references are dropped while m_slicer still exists.
    if (m_view) {
        m_view->ClearDataReferences();
        delete m_view.data();
    }
}

QPointF ToolView::win(double x, double y) const
{
    // ImageToWindow converts in place, so the by-value parameters serve as its output. The view
    // must still exist.
    m_view->ImageToWindow(x, y);
    return {x, y};
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<QMouseEvent> mouseEvent(QWidget* widget, QEvent::Type type, QPointF pos,
                                        Qt::MouseButton button)
{
    // buttons holds what is down after the event: the given button for a press, double click or
    // move, none for a release. A move with the default argument is therefore a drag; pass
    // Qt::NoButton for hovering.
    Qt::MouseButtons buttons = Qt::NoButton;
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
        buttons = button;
    if (type == QEvent::MouseMove)
        buttons = button;
    const QPointF global = widget ? QPointF(widget->mapToGlobal(pos)) : pos;
    return std::make_unique<QMouseEvent>(
        type, pos, pos, global, type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
}

namespace {

// button is the one that changed, buttons those held afterwards. A press sets both, a release only
// the first, a move only the second.
void send(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF global = QPointF(widget->mapToGlobal(pos));
    QMouseEvent event(type, pos, pos, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

void press(QWidget* widget, QPointF pos, Qt::MouseButton button)
{
    send(widget, QEvent::MouseButtonPress, pos, button, button);
}

void release(QWidget* widget, QPointF pos, Qt::MouseButton button)
{
    send(widget, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
}

void moveTo(QWidget* widget, QPointF pos, Qt::MouseButtons buttons)
{
    send(widget, QEvent::MouseMove, pos, Qt::NoButton, buttons);
}

void click(QWidget* widget, QPointF pos, Qt::MouseButton button)
{
    // The press may run a handler that destroys the widget, so the release is sent only if it is
    // still there.
    const QPointer<QWidget> guard(widget);
    press(widget, pos, button);
    if (guard)
        release(widget, pos, button);
}

void doubleClick(QWidget* widget, QPointF pos, Qt::MouseButton button)
{
    // Only the double-click event itself is sent, without the press and release that precede it in
    // real input.
    send(widget, QEvent::MouseButtonDblClick, pos, button, button);
}

void keyPress(QWidget* widget, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// ---------------------------------------------------------------------------------------------

ModalResponder::ModalResponder(bool popup, std::function<void(QWidget*)> answer)
    : m_popup(popup), m_answer(std::move(answer))
{
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
}

ModalResponder::~ModalResponder()
{
    m_timer.stop();
}

void ModalResponder::poll()
{
    QWidget* target = m_popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
    // In repeating mode the timer keeps firing while a widget stays open; m_lastSeen prevents a
    // second answer to it. The same object shown again later is skipped too, unless another was
    // answered in between.
    if (!target || !target->isVisible() || target == m_lastSeen)
        return;
    m_lastSeen = target;
    m_answered = true;
    ++m_count;
    // The timer is not started again, so setRepeating(true) has to come before the first answer.
    if (!m_repeating)
        m_timer.stop();
    m_answer(target);
}

void chooseMenuEntry(QWidget* popup, const QString& text)
{
    const QPointer<QMenu> menu = qobject_cast<QMenu*>(popup);
    if (!menu)
        return;
    QPointer<QAction> chosen;
    // The text must match exactly, submenus are not searched, and of several equal entries the
    // last one wins.
    for (QAction* action : menu->actions())
        if (action->text() == text)
            chosen = action;
    // Closed first, so that the entry's handler does not run under an open popup. The QPointer
    // covers an action that disappears with its menu.
    menu->close();
    if (chosen)
        chosen->trigger();
}

void answerTextDialog(QWidget* dialog, const QString& text, bool accept)
{
    auto* input = qobject_cast<TextInputDialog*>(dialog);
    if (!input) {
        // An unexpected dialog is rejected, so that its exec returns and the test does not hang.
        if (auto* other = qobject_cast<QDialog*>(dialog))
            other->reject();
        return;
    }
    if (!accept) {
        input->reject();
        return;
    }
    input->setText(text);
    input->accept();
}

// ---------------------------------------------------------------------------------------------

FakeMprView::FakeMprView()
{
    menu = new ImageMenuManager(this);
    menu->SetMenuTypeToImage2D();
}

void FakeMprView::ViewWiCcChanged(int width, int center)
{
    // Recorded and then passed on to the base class, unlike FakeCprView, which only records.
    windowCalls.append({width, center});
    ImageView::ViewWiCcChanged(width, center);
}

bool FakeMprView::GetDisplayedPlaneCorners(double out[4][3]) const
{
    // Without corners, out is left untouched, so callers must check the result first.
    if (!hasCorners)
        return false;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 3; ++i)
            out[c][i] = corners[c][i];
    return true;
}

FakeCprView::FakeCprView()
{
    menu = new ImageMenuManager(this);
    menu->SetMenuTypeToImage2D();
}

bool FakeCprView::GetCurveImageData(CprCurveImageData& out) const
{
    if (!hasCurve)
        return false;
    out = curve;
    // A filled pixels vector replaces the pointer set in curve. The result borrows that memory,
    // which is valid only until the vector changes or the view is destroyed.
    out.pixels = pixels.empty() ? curve.pixels : pixels.data();
    return true;
}

Fake3DView::Fake3DView()
{
    menu = new ImageMenuManager(this);
    menu->SetMenuTypeTo3D();
    rendering = QImage(40, 30, QImage::Format_RGB32);
    rendering.fill(QColor(255, 0, 0));
    QPainter painter(&rendering);
    painter.setPen(QColor(0, 0, 255));
    // The outline of drawRect reaches one pixel beyond the given size, so 39 × 29 puts the border
    // on the last column and row of the 40 × 30 image.
    painter.drawRect(0, 0, rendering.width() - 1, rendering.height() - 1);
}

void Fake3DView::paintEvent(QPaintEvent*)
{
    // What a grab of the widget would give (say, a window in front of it): never the picture.
    QPainter painter(this);
    // Green does not occur in rendering, so a green pixel in a result shows that it was taken from
    // the widget.
    painter.fillRect(rect(), QColor(0, 255, 0));
}

} // namespace zerova::test

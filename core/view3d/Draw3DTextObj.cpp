/*
 * Draws patient and study text over the 3D view and, at the lower left, the name of the render
 * mode, which doubles as a button for a mode menu. Both paintGL and drawDcmTextInfoGL check
 * m_showText and lead to drawDcmTextInfoQPainter, which keeps the text in an off-screen image and
 * redraws it only when its key changes. mousePressEvent tests a left press against the mode label
 * and opens the menu; the chosen action arrives in SetVRStyle, which switches the render widget.
 * The next paint sees the new mode in the key and renews the image.
 */
#include "Draw3DTextObj.h"

#include "View3DWidget.h"
#include "View3DWidgetBase.h"

#include "data/DBDataset.h"
#include "foundation/GlobalStyles.h"
#include "foundation/ScaleManager.h"
#include "view2d/OverlayTextRules.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

double screenPixelRatio()
{
    if (!qGuiApp)
        return 1.0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace

Draw3DTextObj::Draw3DTextObj()
{
    m_menu = new QMenu();
    m_menu->setStyleSheet(GlobalStyles::menuStyle());
    // The order of the entries is fixed by SetVRStyle, which picks the mode by index. The actions
    // have no parent and the menu does not own them, so the destructor deletes them.
    for (const char* text : {"体渲染", "最大密度投影", "最小密度投影"}) {
        auto* action = new QAction(QString::fromUtf8(text));
        m_menu->addAction(action);
        connect(action, &QAction::triggered, this, &Draw3DTextObj::SetVRStyle);
    }
}

Draw3DTextObj::~Draw3DTextObj()
{
    // A widget must not be destroyed without an application object, hence the check. The action
    // list is fetched first, since it cannot be asked for once the menu is gone.
    if (QCoreApplication::instance() && m_menu) {
        const QList<QAction*> actions = m_menu->actions();
        delete m_menu;
        qDeleteAll(actions);
    }
}

int Draw3DTextObj::fontSizeForHeight(int height, double adaptiveScale)
{
    // At scale 1 a height of 600 gives 18.2, cut to 18; a height of 300 gives 9 and is raised to
    // 12; 1000 gives 30 and is limited to 20.
    const int f = int(height * 0.0264 * adaptiveScale * 1.15);
    return std::max(std::min(f, 20), 12);
}

QString Draw3DTextObj::renderModeText(int vrType)
{
    switch (vrType) {
    case View3DWidgetBase::VRType_MIPMax: return QStringLiteral("最大密度投影");
    case View3DWidgetBase::VRType_MIPMin: return QStringLiteral("最小密度投影");
    default: return QStringLiteral("体渲染");
    }
}

View3DWidgetBase* Draw3DTextObj::renderWidgetOf(QWidget* widget)
{
    if (auto* base = qobject_cast<View3DWidgetBase*>(widget))
        return base;
    if (auto* view = qobject_cast<View3DWidget*>(widget))
        return view->GetView3DWidgetBase();
    return nullptr;
}

bool Draw3DTextObj::paintGL(QWidget* widget)
{
    if (!qobject_cast<View3DWidgetBase*>(widget))
        return false;
    if (!m_showText)
        return true;
    QPainter painter(widget);
    // Raw OpenGL calls have to sit between begin and end so that the painter can restore its own
    // state. A depth test left on by the 3D scene could reject the pixels of the text.
    painter.beginNativePainting();
    if (QOpenGLContext* ctx = QOpenGLContext::currentContext())
        ctx->functions()->glDisable(GL_DEPTH_TEST);
    painter.endNativePainting();
    drawDcmTextInfoQPainter(widget, &painter);
    painter.end();
    return true;
}

bool Draw3DTextObj::paintEvent(QWidget*, QPaintEvent*)
{
    return false;
}

void Draw3DTextObj::drawTextWithShadowOnImage(QPainter& painter, int x, int y, const QString& text,
                                              const QColor& colour)
{
    // Four black copies, each shifted by one pixel, form an outline that keeps the text readable
    // on bright tissue; the coloured text must come last to lie on top.
    painter.setPen(Qt::black);
    painter.drawText(x - 1, y, text);
    painter.drawText(x + 1, y, text);
    painter.drawText(x, y - 1, text);
    painter.drawText(x, y + 1, text);
    painter.setPen(colour);
    painter.drawText(x, y, text);
}

void Draw3DTextObj::drawDcmTextInfoQPainter(QWidget* widget, QPainter* painter)
{
    if (!widget)
        return;
    const int w = widget->width();
    const int h = widget->height();
    m_fontSize = fontSizeForHeight(h, GlobalStyles::ScaleManager::getAdaptiveScale());
    const int f = m_fontSize;
    const double r = screenPixelRatio();

    QStringList left, right;
    if (m_dataset) {
        left = {QStringLiteral("姓名:") + OverlayText::formatPersonName(m_dataset->GetPatientName()),
                QStringLiteral("患者号:") + m_dataset->GetPatientID(),
                QStringLiteral("年龄:") + m_dataset->GetPatientAge(),
                QStringLiteral("性别:") + m_dataset->GetPatientSex()};
        right = {m_dataset->GetModality(), OverlayText::formatCompleteStudyDate(m_dataset->GetStudyDate()),
                 OverlayText::formatCompleteStudyTime(m_dataset->GetStudyTime())};
    }
    const View3DWidgetBase* base = qobject_cast<View3DWidgetBase*>(widget);
    const QString mode = renderModeText(base ? base->GetVRType() : 0);
    QFont font;
    font.setPixelSize(f);
    font.setHintingPreference(QFont::PreferNoHinting);
    // Whatever changes the image has to be in this key, or an outdated overlay stays on screen.
    // The size of the left list marks where it ends, so a line moving from one side to the other
    // also changes the key.
    QStringList key = {QString::number(w),
                       QString::number(h),
                       QString::number(r, 'g', 17),
                       font.key(),
                       QString::number(m_lineSpacing, 'g', 17),
                       mode,
                       QString::number(left.size())};
    key += left;
    key += right;

    if (key != m_overlayKey || m_overlay.isNull()) {
        // The image is sized in device pixels: 800 x 600 at a ratio of 1.5 gives 1200 x 900. With
        // the ratio set on it, the drawing below still uses widget coordinates.
        const QSize size(int(std::lround(w * r)), int(std::lround(h * r)));
        if (m_overlay.size() != size || m_overlay.format() != QImage::Format_ARGB32_Premultiplied)
            m_overlay = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_overlay.setDevicePixelRatio(r);
        // A new image has undefined content and a reused one still holds the old text.
        m_overlay.fill(Qt::transparent);
        QPainter p(&m_overlay);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setFont(font);
        const QColor text(230, 230, 230);
        const int step = int(f * m_lineSpacing);
        int y = f + 2;
        for (const QString& line : left) {
            drawTextWithShadowOnImage(p, 2, y, line, text);
            y += step;
        }
        const QFontMetrics metrics(font);
        y = f + 2;
        for (const QString& line : right) {
            drawTextWithShadowOnImage(p, w - metrics.horizontalAdvance(line) - 2, y, line, text);
            y += step;
        }
        drawTextWithShadowOnImage(p, 2, h - 6, mode, QColor(255, 128, 0));
        p.end();
        m_overlayKey = key;
    }
    if (painter) {
        painter->drawImage(0, 0, m_overlay);
    } else {
        // Opened only when the caller has no painter, as a widget can have just one active painter
        // at a time.
        QPainter own(widget);
        own.drawImage(0, 0, m_overlay);
    }
}

void Draw3DTextObj::drawDcmTextInfoGL(QWidget* widget)
{
    if (!widget || !m_showText)
        return;
    drawDcmTextInfoQPainter(widget, nullptr);
}

bool Draw3DTextObj::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    if (!event || !widget || !m_showText)
        return true;
    View3DWidgetBase* base = renderWidgetOf(widget);
    if (!base || event->button() != Qt::LeftButton)
        return true;
    const int height = base->height();
    const int h = int(height * m_fontScale);
    const int type = base->GetVRType();
    // The label's width is estimated as characters times height: six characters for the two
    // projections, three otherwise. With h = 20 in a view 600 high, the three-character label
    // covers x 2 to 62 and y 575 to 595.
    const int n = (type == View3DWidgetBase::VRType_MIPMax || type == View3DWidgetBase::VRType_MIPMin) ? 6 : 3;
    const QPoint p = event->position().toPoint();
    const bool hit = p.x() >= 2 && p.x() <= int(float(n) * float(h) + 2.0f) && p.y() >= height - 5 - h
                     && p.y() <= height - 5;
    if (!hit)
        return true;
    // exec blocks, so the flag is set while the menu is up, and a release arriving in that time is
    // answered with false by mouseReleaseEvent.
    m_menuOpen = true;
    m_menu->exec(widget->mapToGlobal(QPoint(2, height - 5 - h)));
    m_menuOpen = false;
    return false;
}

bool Draw3DTextObj::mouseReleaseEvent(QWidget*, QMouseEvent*)
{
    if (m_menuOpen) {
        m_menuOpen = false;
        return false;
    }
    return true;
}

bool Draw3DTextObj::mouseMoveEvent(QWidget*, QMouseEvent*)
{
    return true;
}

void Draw3DTextObj::SetVRStyle()
{
    // sender() is null unless the slot runs through a signal, so a direct call does nothing.
    auto* action = qobject_cast<QAction*>(sender());
    if (!m_renderWidget || !action || !m_menu)
        return;
    const int index = int(m_menu->actions().indexOf(action));
    if (index == 0)
        m_renderWidget->SetDefaultVR();
    else if (index == 1)
        m_renderWidget->SetVRMIPMax();
    else if (index == 2)
        m_renderWidget->SetVRMIPMin();
}

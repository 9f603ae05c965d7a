// Draw3DTextObj: the text overlay of the volume-rendering view ("3DTextObj") and its
// render-mode menu.
//
// After the scene is rendered it paints the patient block (top left), modality, study date and
// time (top right) and the render mode ("体渲染", "最大密度投影", "最小密度投影", bottom left,
// orange), outlined in black, with QPainter over the OpenGL picture. A left press on the
// render-mode text opens a menu with the same three entries, which switch the rendering.
#pragma once

#include "view2d/ImageDrawObj.h"

#include "foundation/ZerovaCoreExport.h"

#include <QImage>
#include <QString>
#include <QStringList>

class DBDataset;
class QAction;
class QColor;
class QMenu;
class QPainter;
class View3DWidgetBase;

class ZEROVACORE_EXPORT Draw3DTextObj : public ImageDrawObj
{
    Q_OBJECT
public:
    Draw3DTextObj();
    ~Draw3DTextObj() override;

    void SetDataset(DBDataset* dataset) { m_dataset = dataset; }
    DBDataset* GetDataset() const { return m_dataset; }
    void SetShowText(bool show) { m_showText = show; }
    bool IsShowText() const { return m_showText; }
    void SetRenderWidget(View3DWidgetBase* widget) { m_renderWidget = widget; }
    View3DWidgetBase* GetRenderWidget() const { return m_renderWidget; }
    // The render-mode menu (entries "体渲染", "最大密度投影", "最小密度投影").
    QMenu* GetRenderModeMenu() const { return m_menu; }
    bool IsMenuOpen() const { return m_menuOpen; }
    // Pixel size of the texts as computed by the last paint.
    int GetFontSize() const { return m_fontSize; }

    // f = (int)(height × 0.0264 × adaptive scale × 1.15), at most 20, at least 12.
    static int fontSizeForHeight(int height, double adaptiveScale);
    // Text of the render mode shown for a VRType.
    static QString renderModeText(int vrType);

    bool paintGL(QWidget* widget) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;
    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;

    // Paints the texts; opens its own painter on the widget when `painter` is null.
    void drawDcmTextInfoQPainter(QWidget* widget, QPainter* painter);
    // The raster-text variant of the same layout draws through the QPainter path here.
    void drawDcmTextInfoGL(QWidget* widget);
    static void drawTextWithShadowOnImage(QPainter& painter, int x, int y, const QString& text,
                                          const QColor& colour);
    static void drawTextWithShadow(QPainter& painter, int x, int y, const QString& text, const QColor& colour)
    {
        drawTextWithShadowOnImage(painter, x, y, text, colour);
    }

public Q_SLOTS:
    void SetVRStyle();

private:
    static View3DWidgetBase* renderWidgetOf(QWidget* widget);

    DBDataset* m_dataset = nullptr;
    bool m_showText = true;
    int m_fontSize = 32;
    double m_fontScale = 0.0264;
    double m_lineSpacing = 1.5;
    View3DWidgetBase* m_renderWidget = nullptr;
    QMenu* m_menu = nullptr;
    bool m_menuOpen = false;
    // The texts drawn last, kept with what they were drawn from: a frame whose texts, size and
    // mode are the same paints the same picture (no new picture to clear and fill per frame, and
    // a picture a GL painter has seen before is not uploaded again).
    QImage m_overlay;
    QStringList m_overlayKey;
};

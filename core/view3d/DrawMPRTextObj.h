// DrawMPRTextObj: the text and scale overlay of an MPR view ("MPRTextObj" in its draw-object
// manager), painted with QPainter:
//   top left     patient name, number, age and sex;
//   top right    modality, study date and time, then the slab thickness and slab mode, which
//                open their menus when pressed (thickness field 0–200 mm; mode single, max,
//                min, mean);
//   bottom left  pixel value under the mouse, mm per pixel, slice size in pixels and mm, window;
//   left edge    a scale bar of 5–300 mm;
//   edge middles the patient directions the screen directions point to.
// The texts are drawn through a cache of their layouts (OutlinedTextCache), one for every MPR
// view: a repaint only draws them, and the views of a series lay out their common lines (the
// patient's, the study's, the window, the direction letters) once.
// Handlers return false when they consume the event (a press that opened a menu).
#pragma once

#include "OutlinedText.h"

#include "view2d/ImageDrawObj.h"

#include "foundation/ZerovaCoreExport.h"

#include <QPoint>
#include <QString>

#include <memory>

class DBDataset;
class MPRView;
class QAction;
class QDoubleSpinBox;
class QMenu;
class QPainter;
class QWidget;
class QWidgetAction;

class ZEROVACORE_EXPORT DrawMPRTextObj : public ImageDrawObj
{
    Q_OBJECT
public:
    DrawMPRTextObj();
    ~DrawMPRTextObj() override;

    void SetMPRView(MPRView* view) { m_view = view; }
    MPRView* GetMPRView() const { return m_view; }

    bool paintEvent(QWidget* widget, QPaintEvent* event) override;
    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;

    // The label of the patient direction a screen direction points to: one label, or two joined
    // (head/foot first, then left/right, then front/back) for a direction between two.
    static QString OrientationLabel(const float v[3]);
    // The overlay's font size for a view height: height × 0.0264, 12 to 20.
    static int FontSizeForHeight(int height);
    struct RulerLength
    {
        int millimetres = 0;
        double pixels = 0.0;
    };
    // The scale bar for a view height and zoom (window pixels per mm).
    static RulerLength RulerFor(int viewHeight, double zoom);
    // The text for the slab mode 0–3 ("切片模式", "最大值", "最小值", "平均值"), empty otherwise.
    QString ModeText(int mode) const;

    QMenu* ThicknessMenu() const { return m_thicknessMenu; }
    QMenu* ModeMenu() const { return m_modeMenu; }
    QDoubleSpinBox* ThicknessField() const { return m_thicknessField; }
    int FontSize() const { return m_fontSize; }
    const OutlinedTextCache& TextCache() const { return *m_textCache; }

    DBDataset* dataset = nullptr; // not owned; source of the patient texts
    bool showTitle = true;
    bool showRuler = true;

public Q_SLOTS:
    void SetMPRStyle();

private:
    void onThicknessChanged(double value);
    void drawDcmTextInfo(QWidget* widget, QPainter& painter);
    void drawBottomLeftInfo(QWidget* widget, QPainter& painter);
    void drawThicknessInfo(QWidget* widget, QPainter& painter);
    void drawRuler(QWidget* widget, QPainter& painter);
    void drawOrientationIndicator(QWidget* widget, QPainter& painter);
    int thicknessBaseline() const;
    QString thicknessText() const;

    MPRView* m_view = nullptr;
    int m_fontSize = 12;
    double m_fontScale = 0.0264;
    double m_lineSpacing = 1.5;
    QPoint m_mousePos;
    QMenu* m_modeMenu = nullptr;
    QAction* m_modeActions[4] = {nullptr, nullptr, nullptr, nullptr};
    QMenu* m_thicknessMenu = nullptr;
    QWidgetAction* m_thicknessAction = nullptr;
    QWidget* m_thicknessWidget = nullptr;
    QDoubleSpinBox* m_thicknessField = nullptr;
    std::shared_ptr<OutlinedTextCache> m_textCache; // shared by every MPR view's texts
};

// DrawCPRTextObj: the text overlay of a CPR view ("DcmTextObj"): patient and study texts in
// the upper corners, the value under the mouse, spacing, size and window in the lower left,
// the slab thickness and mode in the upper right (a click on either opens its menu: a spin box
// for the thickness, the four modes) and an optional ruler on the left edge.
//
// Font size: int(widget height × 0.0264) limited to 12 .. 20, recomputed while painting; the
// hit areas of the thickness and mode texts follow the font metrics of the last paint.
// The two menus belong to this object; the spin box belongs to the menu's widget action.
#pragma once

#include "view2d/ImageDrawObj.h"

#include <QPoint>
#include <QString>

#include <memory>

class CPRView;
class DBDataset;
class QAction;
class QDoubleSpinBox;
class QFont;
class QMenu;
class QPainter;
class QWidgetAction;

class ZEROVACORE_EXPORT DrawCPRTextObj : public ImageDrawObj
{
    Q_OBJECT
public:
    DrawCPRTextObj();
    ~DrawCPRTextObj() override;

    void SetView(CPRView* view) { m_view = view; }
    void SetDataset(DBDataset* dataset) { m_dataset = dataset; }
    void SetShow(bool show) { m_show = show; }
    bool IsShow() const { return m_show; }
    void SetRuler(bool ruler) { m_ruler = ruler; }
    bool IsRuler() const { return m_ruler; }
    int GetFontSize() const { return m_fontSize; }

    QMenu* GetModeMenu() const { return m_modeMenu.get(); }
    QMenu* GetThicknessMenu() const { return m_thicknessMenu.get(); }
    QDoubleSpinBox* GetSpinBox() const { return m_spinBox; }

    // The texts as shown.
    static int FontSizeFor(int widgetHeight);
    static QString FormatStudyDate(const QString& date);
    static QString FormatStudyTime(const QString& time);
    static QString ThicknessTypeName(int type);
    QString ThicknessText() const;
    // The font of the thickness and mode texts at a size.
    static QFont ThicknessFont(int size);
    // Ruler length in millimetres and widget pixels for a widget height and the millimetres
    // per widget pixel.
    static void RulerLength(int widgetHeight, double spacing, double& millimetres, double& pixels);

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

public Q_SLOTS:
    void SetCPRStyle();

private:
    void onThicknessChanged(double value);
    void drawPatientTexts(QPainter& painter, int w);
    void drawBottomTexts(QPainter& painter, int h);
    void drawThicknessTexts(QPainter& painter, int w);
    void drawRuler(QPainter& painter, int h);

    DBDataset* m_dataset = nullptr;
    CPRView* m_view = nullptr;
    bool m_show = true;
    bool m_ruler = false;
    int m_fontSize = 12;
    double m_fontScale = 0.0264;
    double m_lineFactor = 1.5;
    QPoint m_mouse{0, 0};
    std::unique_ptr<QMenu> m_modeMenu;
    QAction* m_modeActions[4] = {};
    std::unique_ptr<QMenu> m_thicknessMenu;
    QWidgetAction* m_thicknessAction = nullptr; // child of the thickness menu
    QDoubleSpinBox* m_spinBox = nullptr;        // inside the action's widget
};

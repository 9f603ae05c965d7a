// View3DAnnText: a free text label on an MPR view or a CPR view. A left press asks for the text
// (TextInputDialog) and places the label's top left corner there; the label can be dragged,
// edited by a double click and deleted from its context menu ("删除").
//
// On an MPR view the label holds a patient point and shows on planes within the tolerance (half
// the slab thickness); on a CPR view it holds the integer CPR image pixel and shows only while
// the view keeps the sampling angle index and (within 0.01) the rotation it was placed with. On
// the volume-rendering view the tool passes every event on.
//
// A first text that is empty or cancelled cancels the tool (AnnotationDelete). A placed label
// whose text is emptied by editing is deleted as from its menu (OneAnnotationDelete), so no
// invisible label stays behind.
#pragma once

#include "viewer3d/View3DAnnotationBase.h"

#include <QList>
#include <QString>

class CPRView;

class ZEROVACORE_EXPORT View3DAnnText : public View3DAnnotationBase
{
    Q_OBJECT
public:
    View3DAnnText();
    ~View3DAnnText() override;

    // Restores a saved label: the position (when given; the label is then placed) and the text.
    void Init(double* position, QString text);
    QList<View3DAnnotationRecord::Field> RecordFields() const override;
    bool WriteRecord(View3DAnnotationRecord& record) override;
    void ReadRecord(const View3DAnnotationRecord& record) override;
    void SetVisualObject(CVisualObject* view) override;

    // The width of a block of lines in width units.
    static int CalculateTextLength(const QList<QString>& lines);
    bool IsMouseInTextArea(double mouseX, double mouseY, double anchorX, double anchorY) const;
    // Runs the text dialog preset with the text; accepted: the text becomes the answer, trimmed.
    void ShowTextInputDialog(QWidget* parent);

    bool mousePressEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseMoveEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseReleaseEvent(QWidget* widget, QMouseEvent* event) override;
    bool mouseDoubleClickEvent(QWidget* widget, QMouseEvent* event) override;
    bool paintEvent(QWidget* widget, QPaintEvent* event) override;

    const QString& GetText() const { return m_text; }
    const double* GetPosition() const { return m_position; }
    bool IsPlaced() const { return m_placed; }
    bool IsDragging() const { return m_dragging; }
    double GetPlaneTolerance() const { return m_planeTolerance; }
    // The label's window anchor (its top left corner); false when it is not shown on the view.
    bool LabelAnchor(QPointF& anchor, bool checkCprSetting = true) const;

private:
    // The bound view as the kind of view the label lives on; false on any other view.
    bool refreshViews();
    bool cprSettingMatches() const;
    QWidget* viewWidget() const;

    bool m_dragging = false;
    double m_position[3] = {0.0, 0.0, 0.0};
    bool m_placed = false;
    int m_lineStep = 15;
    double m_planeTolerance = 0.5;
    QPoint m_lastMouse;
    QString m_text;
    MPRView* m_mprView = nullptr;
    CPRView* m_cprView = nullptr;
    double m_cprRotation = 0.0;
    int m_cprSamplingAngle = 0;
};

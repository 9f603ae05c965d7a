// View3DAnnArrowWithText: an arrow from a tail to a tip with a text label tied to the tail by a
// dotted connector, on an MPR view, the volume-rendering view or a CPR view.
//
// The tail is placed by a left press, the tip by a second left press (on MPR and CPR views also
// by releasing a drag of at least 2 pixels); the text dialog then asks for the label. Tail, tip
// and label can be dragged, a double click on them edits the text, a right press on them opens
// the menu with "删除". A right press before anything is placed cancels the tool.
//
// Where the points live:
// - MPR view: tail and tip in patient coordinates; the arrow shows (and is hit) only while its
//   tip lies within half the slab thickness of the shown plane.
// - volume-rendering view: the tail in fractions of the view's width and height (it keeps its
//   place on the screen), the tip as a picked voxel index point (it follows the volume when the
//   camera turns).
// - CPR view: integer CPR image pixels; shown only with the sampling angle index and (within
//   0.01) the rotation the tail was placed with.
// The label anchor is the baseline start of the label in fractions of the view size; the box
// extends to the right and upwards, 15 pixels a line.
//
// States: 0 nothing placed, 1 tail placed, 2 complete. While disabled every handler passes the
// event on and nothing is drawn. Its operations are invokable by name (slots with their
// parameter names).
#pragma once

#include "viewer3d/View3DAnnotationBase.h"

#include <QPoint>
#include <QString>

class CPRView;

class ZEROVACORE_EXPORT View3DAnnArrowWithText : public View3DAnnotationBase
{
    Q_OBJECT
public:
    View3DAnnArrowWithText();
    ~View3DAnnArrowWithText() override;

    // Keeps the view: on an MPR view the plane tolerance becomes half its slab thickness, on a
    // CPR view 999999; builds the context menu once.
    void SetVisualObject(CVisualObject* view) override;
    QList<View3DAnnotationRecord::Field> RecordFields() const override;
    bool WriteRecord(View3DAnnotationRecord& record) override;
    void ReadRecord(const View3DAnnotationRecord& record) override;

    // The arrowhead's two ends for a segment ending at (x2, y2): 10 pixels back, 0.5 rad apart.
    static void calcVertexes(double x1, double y1, double x2, double y2, double& ax, double& ay, double& bx,
                             double& by);

    int GetState() const { return m_state; }
    double GetPlaneTolerance() const { return m_planeTolerance; }
    int GetLabelWidth() const { return m_labelWidth; }
    int GetLabelHeight() const { return m_labelHeight; }
    bool IsDragging() const { return m_tailDragged || m_tipDragged || m_labelDragged; }
    // Window positions of tail, tip and label baseline on the bound view (MPR points projected
    // onto the shown plane); false where the point has no window position.
    bool TailWindow(QPointF& window) const;
    bool TipWindow(QPointF& window) const;
    QPoint LabelWindow() const;
    // Whether the complete arrow is drawn and hit on its view: on an MPR view its tip lies within
    // the tolerance of the shown plane, on a CPR view the setting matches, on the
    // volume-rendering view the tip projects into the window.
    bool IsShown() const;

public Q_SLOTS:
    void DeleteAnnObj();
    bool paintEvent(QWidget* QImageWidget, QPaintEvent*) override;
    bool paintGL(QWidget* QImageWidget) override;
    bool mousePressEvent(QWidget* QImageWidget, QMouseEvent*) override;
    bool mouseReleaseEvent(QWidget* QImageWidget, QMouseEvent*) override;
    bool mouseMoveEvent(QWidget* QImageWidget, QMouseEvent*) override;
    bool mouseDoubleClickEvent(QWidget* QImageWidget, QMouseEvent*) override;
    // The text dialog preset with the text; accepted: the text becomes the answer, trimmed.
    void ShowTextDialog();
    // The label box: widest line in width units × 15 × 0.6 by lines × 15 (also kept).
    void ComTextSize(int& wi, int& he);
    double* GetStartPoint();
    double* GetEndPoint();
    double* GetTextPointWindow();
    QString GetDrawText();
    // Copies each array given (3, 3 and 2 doubles) and the text; complete when both points are given.
    void Init(double* StartPoint, double* EndPoint, double* TextPointWindow, QString DrawText);

private:
    enum class ViewKind { None, Mpr, Render, Cpr };
    ViewKind viewKind() const;
    // The widget events and sizes refer to: the MPR or CPR view, or the 3D view's render widget.
    QWidget* surface() const;
    CPRView* boundCprView() const;
    bool cprSettingMatches() const;
    // A window position as a point of the bound view's kind (tail: true for the tail's kind on
    // the volume-rendering view); false where none is placed there.
    bool windowToPoint(const QPoint& window, bool tail, bool insideOnly, double out[3]) const;
    bool handleHit(const QPointF& handle, const QPoint& mouse) const;
    bool labelHit(const QPoint& mouse) const;
    // Which part of a complete arrow a press hits: 1 tail, 2 tip, 3 label, 0 none.
    int partAt(const QPoint& mouse) const;
    // Places the tip at a window position and completes the arrow (label anchor, text dialog,
    // state 2). The label anchor follows `labelFrom` (+ 0.1 of the view size each way).
    // False when this annotation was deleted while its dialog ran.
    bool completeAt(const double tip[3], const QPoint& labelFrom);
    void drawArrow(QPainter& painter, const QPointF& from, const QPointF& to) const;
    // Draws the label lines upwards from the baseline start (the last line on it).
    void drawLabelLines(QPainter& painter, const QPoint& baseline);

    bool m_tailDragged = false;
    bool m_tipDragged = false;
    bool m_thirdDragged = false;
    bool m_labelDragged = false;
    double m_tail[3] = {0.0, 0.0, 0.0};
    double m_tip[3] = {0.0, 0.0, 0.0};
    double m_textPointWindow[2] = {0.5, 0.5};
    int m_state = 0;
    int m_buttonDown = 0;
    int m_handleRadius = 8;
    int m_fontSize = 15;
    int m_labelWidth = 45;
    int m_labelHeight = 15;
    double m_planeTolerance = 0.5;
    QPoint m_pressPosition;
    QString m_text;
    double m_cprRotation = 0.0;
    int m_cprSamplingAngle = 0;
};

/*
 * Holds the inputs of a curved reformation and turns them into the displayed image. InitCPR,
 * UpdataImage and a change of sampling angle lead to regenerate, which passes the new image to the
 * base view through SetImage. A window change takes a shorter path and remaps the existing pixels.
 * The thickness setters just store their value, so UpdataImage has to follow before it shows. Two
 * overlays, owned here, are registered with the draw object manager; the text overlay is created
 * once a volume is supplied.
 */
#include "cpr/CPRView.h"

#include "cpr/DrawCPRLinePos.h"
#include "cpr/DrawCPRTextObj.h"
#include "data/DBVolume.h"
#include "view2d/ImageMenuManager.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <cmath>

CPRView::CPRView(QWidget* parent) : CPRImageView(parent)
{
    setMouseTracking(true);
    m_imageMenu = new ImageMenuManager(this);
    m_imageMenu->SetMenuTypeToImage2D();
    m_linePos = new DrawCPRLinePos;
    m_linePos->SetView(this);
    GetDrawObjManager()->PushDrawObject(m_linePos, QStringLiteral("CPRLinePos"));
}

// The overlays are taken out of the manager before they are deleted, so it is not left holding
// pointers to freed objects. The image menu is absent here because Qt deletes it as a child.
CPRView::~CPRView()
{
    if (m_textObj) {
        GetDrawObjManager()->RemoveDrawObject(m_textObj);
        delete m_textObj;
        m_textObj = nullptr;
    }
    GetDrawObjManager()->RemoveDrawObject(m_linePos);
    delete m_linePos;
    m_linePos = nullptr;
    m_line.clear();
}

// Creates the overlay on the first call and afterwards just passes the dataset on, so repeated
// initialisation does not stack overlays. It reads m_volume, which must therefore be set first. A
// title switch made before the overlay existed is applied from m_showTitle.
void CPRView::attachTextObj()
{
    DBDataset* dataset = m_volume ? m_volume->GetDataset() : nullptr;
    if (m_textObj) {
        m_textObj->SetDataset(dataset);
        return;
    }
    m_textObj = new DrawCPRTextObj;
    m_textObj->SetView(this);
    m_textObj->SetDataset(dataset);
    m_textObj->SetShow(m_showTitle);
    GetDrawObjManager()->PushDrawObject(m_textObj, QStringLiteral("DcmTextObj"));
}

void CPRView::SetDBVolume(DBVolume* volume)
{
    m_volume = volume;
    if (!volume)
        return;
    m_dataset = volume->GetDataset();
    attachTextObj();
    update();
}

void CPRView::regenerate()
{
    // A line needs two points to have a direction. SetImage rejects the null and keeps the old
    // pixmaps, so a short line does not blank the view.
    if (m_line.size() < 2) {
        SetImage(nullptr, true);
        return;
    }
    SetImage(CPRAlgorithm::GenerateCPRImageThickness(m_volume, m_line, m_direction, m_thickness, m_thicknessType,
                                                     m_positive, m_negative, m_columnSpacing, m_rowSpacing,
                                                     CPRInterpolation::Tricubic, m_startExtension,
                                                     m_endExtension),
             true);
}

bool CPRView::InitCPR(DBVolume* volume, double* direction, QList<Point3D>& line, int positive, int negative,
                      double columnSpacing, double rowSpacing, int windowWidth, int windowCentre)
{
    m_volume = volume;
    if (!volume)
        return false;
    // The window has to be stored before regenerate, because SetImage maps the new pixels with the
    // current one.
    m_windowWidth = windowWidth;
    m_windowCenter = windowCentre;
    // A null direction keeps the previous one, initially (0, 0, 1); otherwise three doubles are
    // read.
    if (direction)
        std::copy(direction, direction + 3, m_direction);
    m_line = line;
    m_positive = positive;
    m_negative = negative;
    m_columnSpacing = columnSpacing;
    m_rowSpacing = rowSpacing;
    regenerate();
    SetRotate(0.0);
    // The first image fills the view; later ones keep the zoom the user chose.
    if (m_image && m_rememberedSize == QSize(-1, -1))
        FitWindow();
    update();
    m_dataset = volume->GetDataset();
    attachTextObj();
    return true;
}

bool CPRView::InitCPR(DBVolume* volume, double* direction, QList<Point3D>& line, int positive, int negative,
                      double columnSpacing, double rowSpacing)
{
    return InitCPR(volume, direction, line, positive, negative, columnSpacing, rowSpacing, int(m_windowWidth),
                   int(m_windowCenter));
}

bool CPRView::InitCPR(QList<Point3D>& line)
{
    m_line = line;
    regenerate();
    update();
    return true;
}

bool CPRView::UpdataImage()
{
    // InitCPR takes a non-const reference and assigns it to m_line; the local list keeps source
    // and target apart, and QList's implicit sharing makes it cheap.
    QList<Point3D> line = m_line;
    return InitCPR(line);
}

void CPRView::SetSamplingAngleIndex(int index)
{
    const int before = m_samplingAngleIndex;
    // The base class wraps and stores the index and emits the signal, so directly connected slots
    // run before the image is regenerated. Comparing afterwards means a full turn, such as 36
    // wrapping to 0 from 0, causes no work.
    CPRImageView::SetSamplingAngleIndex(index);
    if (m_samplingAngleIndex == before || m_line.size() < 2 || !m_volume)
        return;
    double direction[3];
    CPRAlgorithm::ComputeSamplingDirection(m_line, m_samplingAngleIndex * 10.0, direction);
    // Regeneration is skipped when no component moves by 1e-6 or more.
    if (std::fabs(direction[0] - m_direction[0]) < 1e-6 && std::fabs(direction[1] - m_direction[1]) < 1e-6 &&
        std::fabs(direction[2] - m_direction[2]) < 1e-6)
        return;
    std::copy(direction, direction + 3, m_direction);
    UpdataImage();
}

void CPRView::SetShowTitle(bool show)
{
    m_showTitle = show;
    if (m_textObj)
        m_textObj->SetShow(show);
    update();
}

bool CPRView::IsShowTitle() { return m_textObj ? m_textObj->IsShow() : m_showTitle; }

void CPRView::SetWindowWiCc(int width, int centre)
{
    if (width == m_windowWidth && centre == m_windowCenter)
        return;
    m_windowWidth = width;
    m_windowCenter = centre;
    UpdataImageWwCc();
}

void CPRView::SetCrossLinePos(float position)
{
    if (m_linePos)
        m_linePos->SetCrossLinePos(position);
    update();
}

float CPRView::GetCrossLinePos() const { return m_linePos ? m_linePos->GetCrossLinePos() : 0.5f; }

void CPRView::SetDrawCrossLine(bool draw)
{
    if (m_linePos)
        m_linePos->SetDrawFlag(draw);
    update();
}

bool CPRView::IsDrawCrossLine() const { return m_linePos && m_linePos->GetDrawFlag(); }

bool CPRView::GetCurveImageData(CprCurveImageData& out) const
{
    if (!m_image)
        return false;
    out.pixels = m_image->pixels;
    out.width = m_image->width;
    out.height = m_image->height;
    out.spacingX = m_image->columnSpacing;
    out.spacingY = m_image->rowSpacing;
    return true;
}

void CPRView::mousePressEvent(QMouseEvent* event)
{
    m_imageMenu->mousePressEvent(this, event);
    CPRImageView::mousePressEvent(event);
}

void CPRView::mouseReleaseEvent(QMouseEvent* event)
{
    // QPointer becomes null when the view is destroyed, so the test below works without touching a
    // member.
    const QPointer<CPRView> self(this);
    m_imageMenu->mouseReleaseEvent(this, event);
    if (!self)
        return; // the view went away while its menu ran
    CPRImageView::mouseReleaseEvent(event);
}

void CPRView::paintEvent(QPaintEvent* event)
{
    CPRImageView::paintEvent(event);
    if (!IsActived())
        return;
    QPainter painter(this);
    painter.setPen(QPen(QColor(57, 125, 220), 1));
    // A one-pixel pen paints one pixel beyond the rectangle's width and height; the reduction by 1
    // keeps the right and bottom edges inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

/*
 * Paints the written overlay and scale bar of an MPR view and turns presses on the thickness and
 * mode texts into menus that change the slab. One paint runs the blocks in a fixed order, and the
 * font size stored by the first text block is reused by the later blocks and by the press test, so
 * text and click area agree. A value picked in a menu goes to the view, which is then asked to
 * refresh its slice. The mouse position kept from the last move feeds the pixel value line of the
 * next paint.
 */
#include "DrawMPRTextObj.h"
#include "OutlinedText.h"

#include "MPRView.h"

#include "data/DBDataset.h"
#include "view2d/OverlayTextRules.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWidget>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace {

const QString kFontFamily = QStringLiteral("宋体_GB2312");
const QString kMenuStyle = QStringLiteral(
    "QMenu{background-color: rgb(44, 46, 67);color: rgb(255, 255, 255);}"
    "QMenu::item:selected { background-color:rgb(144, 146, 167);background:rgb(144, 146, 167);}");
const QColor kAccent(255, 128, 0);

// One row of the direction table: a unit vector, its label, and the axis index it lies on.
// Opposite directions share an axis, which keeps them from being joined into one label.
struct Direction
{
    float v[3];
    const char* label;
    int axis;
};

// Patient directions (LPS: +x left, +y back, +z head).
const Direction kDirections[6] = {
    {{1, 0, 0}, "左", 0},  {{-1, 0, 0}, "右", 0}, {{0, -1, 0}, "前", 1},
    {{0, 1, 0}, "后", 1},  {{0, 0, 1}, "头侧", 2}, {{0, 0, -1}, "足侧", 2},
};

// Ranks the axes for joined labels: z gives 3, x gives 2 and y gives 1, and the higher rank is
// written first.
int axisPriority(int axis)
{
    return axis == 2 ? 3 : (axis == 0 ? 2 : 1);
}

// Truncates to whole pixels at each step, so fractions do not add up: with size 15, baseline 20 is
// followed by 42, 64 and 86.
int nextBaseline(int baseline, int fontSize)
{
    return int(baseline + fontSize * 1.5);
}

QString g6(double value)
{
    return QString::number(value, 'g', 6);
}

// The one cache of the MPR views' texts (used on the GUI thread alone), kept while any view's
// texts are.
std::shared_ptr<OutlinedTextCache> sharedTextCache()
{
    // The static pointer is weak, so it does not keep the cache alive. The cache goes away with
    // its last holder, and the next call builds a new one.
    static std::weak_ptr<OutlinedTextCache> shared;
    std::shared_ptr<OutlinedTextCache> cache = shared.lock();
    if (!cache) {
        cache = std::make_shared<OutlinedTextCache>();
        shared = cache;
    }
    return cache;
}

} // namespace

DrawMPRTextObj::DrawMPRTextObj() : m_textCache(sharedTextCache())
{
    // Both menus are created without a parent, so this object owns them and deletes them in its
    // destructor.
    m_modeMenu = new QMenu();
    m_modeMenu->setStyleSheet(kMenuStyle);
    const QString names[4] = {QStringLiteral("切片模式"), QStringLiteral("最大值"), QStringLiteral("最小值"),
                              QStringLiteral("平均值")};
    // The index of an action is the slab mode number that SetMPRStyle passes to the view, so the
    // order of the names must match the mode values.
    for (int i = 0; i < 4; ++i) {
        m_modeActions[i] = m_modeMenu->addAction(names[i]);
        connect(m_modeActions[i], &QAction::triggered, this, &DrawMPRTextObj::SetMPRStyle);
    }

    m_thicknessMenu = new QMenu();
    m_thicknessMenu->setStyleSheet(kMenuStyle);
    m_thicknessAction = new QWidgetAction(m_thicknessMenu);
    m_thicknessWidget = new QWidget();
    auto* column = new QVBoxLayout(m_thicknessWidget);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row);
    m_thicknessField = new QDoubleSpinBox(m_thicknessWidget);
    m_thicknessField->setRange(0.0, 200.0);
    m_thicknessField->setDecimals(2);
    m_thicknessField->setSingleStep(0.05);
    row->addWidget(m_thicknessField);
    m_thicknessAction->setDefaultWidget(m_thicknessWidget);
    m_thicknessMenu->addAction(m_thicknessAction);
    // Connected after the range, decimals and step are set, so the field's setup cannot reach the
    // view.
    connect(m_thicknessField, &QDoubleSpinBox::valueChanged, this, &DrawMPRTextObj::onThicknessChanged);
}

DrawMPRTextObj::~DrawMPRTextObj()
{
    delete m_modeMenu;
    delete m_thicknessMenu; // with its widget action, which owns the field's widget
}

int DrawMPRTextObj::FontSizeForHeight(int height)
{
    // A height of 600 gives int(15.84) = 15; 300 gives 7, raised to 12; 1000 gives 26, cut to 20.
    return std::max(std::min(int(height * 0.0264), 20), 12);
}

QString DrawMPRTextObj::ModeText(int mode) const
{
    // Reads the text back from the menu action, so the overlay and the menu show the same words.
    return mode >= 0 && mode < 4 ? m_modeActions[mode]->text() : QString();
}

// Measures the angle from v to each of the six directions, keeps the two nearest and decides
// whether one or both are named. v need not have unit length, because the cosine is divided by
// both lengths.
QString DrawMPRTextObj::OrientationLabel(const float v[3])
{
    float angle[6];
    const float lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int e = 0; e < 6; ++e) {
        const float* d = kDirections[e].v;
        const float le = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (lv == 0.0f || le == 0.0f) {
            angle[e] = 0.0f;
            continue;
        }
        const float c = (v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / (lv * le);
        // Rounding can push the cosine slightly past 1, where acos would return NaN and spoil the
        // comparisons below.
        angle[e] = std::acos(std::clamp(c, -1.0f, 1.0f));
    }
    int smallest = angle[1] < angle[0] ? 1 : 0;
    int second = 1 - smallest;
    // One pass keeps the two smallest angles: a new smallest pushes the old one down to second
    // place. On a tie the earlier table entry stays.
    for (int i = 2; i < 6; ++i) {
        if (angle[smallest] > angle[i]) {
            second = smallest;
            smallest = i;
        } else if (angle[second] > angle[i]) {
            second = i;
        }
    }
    const QString first = QString::fromUtf8(kDirections[smallest].label);
    const float pi = 3.14159265358979f;
    // The limits are 22.5° and 67.5°. A direction 20° from left towards front is just "左", while
    // one at 30° has front at 60° and becomes "左前". The second limit matters for directions tilted
    // between three axes, where the nearest may be 26.6° away and the other two 71.6°: that still
    // gives one label.
    if (angle[smallest] <= pi / 8 || angle[second] > 3 * pi / 8 ||
        kDirections[smallest].axis == kDirections[second].axis)
        return first;
    const QString other = QString::fromUtf8(kDirections[second].label);
    // Halfway between left and head, left is found first as the earlier entry, but z outranks x,
    // so the result is "头侧左".
    if (axisPriority(kDirections[smallest].axis) < axisPriority(kDirections[second].axis))
        return other + first;
    return first + other;
}

// Aims at a bar of 35% of the view height and rounds its length down to a value of the table. With
// height 600 and zoom 2 that is 210 pixels or 105 mm, which becomes 100 mm and 200 pixels.
DrawMPRTextObj::RulerLength DrawMPRTextObj::RulerFor(int viewHeight, double zoom)
{
    static constexpr int kLengths[10] = {5, 10, 20, 30, 50, 100, 150, 200, 250, 300};
    RulerLength ruler;
    double pixels = viewHeight * 0.35;
    double mm = pixels / zoom;
    // At high zoom the bar stays at 5 mm and may grow past the 35%: height 600 at zoom 100 allows
    // 2.1 mm, yet the bar is 500 pixels long.
    if (mm < 5.0) {
        mm = 5.0;
        pixels = 5.0 * zoom;
    } else if (mm > 300.0) {
        mm = 300.0;
        pixels = 300.0 * zoom;
    } else {
        // Finds the first entry above the wanted length and takes the one before it. At exactly
        // 300 mm no entry is larger, and the values already computed stand.
        for (int i = 1; i < 10; ++i) {
            if (kLengths[i] > mm) {
                mm = kLengths[i - 1];
                pixels = mm * zoom;
                break;
            }
        }
    }
    ruler.millimetres = int(mm);
    ruler.pixels = pixels;
    return ruler;
}

// ---------------------------------------------------------------------------------------------
// Painting

bool DrawMPRTextObj::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!widget)
        return false;
    QPainter painter(widget);
    if (showTitle && dataset)
        drawDcmTextInfo(widget, painter);
    // drawBottomLeftInfo must run before drawThicknessInfo: it sets m_fontSize, which the
    // thickness texts use, even when there is no dataset and the patient block was skipped.
    if (m_view && showTitle) {
        drawBottomLeftInfo(widget, painter);
        drawThicknessInfo(widget, painter);
    }
    if (m_view && showRuler)
        drawRuler(widget, painter);
    if (showTitle && m_view && dataset)
        drawOrientationIndicator(widget, painter);
    painter.end();
    return true;
}

void DrawMPRTextObj::drawDcmTextInfo(QWidget* widget, QPainter& painter)
{
    m_fontSize = FontSizeForHeight(widget->height());
    QFont font(kFontFamily);
    font.setPointSize(m_fontSize);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    int y = m_fontSize + 5;
    for (const QString& line : {QStringLiteral("姓名:") + OverlayText::formatPersonName(dataset->GetPatientName()),
                                QStringLiteral("患者号:") + dataset->GetPatientID(),
                                QStringLiteral("年龄:") + dataset->GetPatientAge(),
                                QStringLiteral("性别:") + dataset->GetPatientSex()}) {
        m_textCache->draw(painter, 1, y, line);
        y = nextBaseline(y, m_fontSize);
    }
    y = m_fontSize + 5;
    for (const QString& line : {dataset->GetModality(), OverlayText::formatCompleteStudyDate(dataset->GetStudyDate()),
                                OverlayText::formatCompleteStudyTime(dataset->GetStudyTime())}) {
        // Right-aligned by measuring the line, with 5 pixels left free at the edge. The measuring
        // font must therefore equal the painter's font.
        m_textCache->draw(painter, widget->width() - metrics.horizontalAdvance(line) - 5, y, line);
        y = nextBaseline(y, m_fontSize);
    }
}

void DrawMPRTextObj::drawBottomLeftInfo(QWidget* widget, QPainter& painter)
{
    m_fontSize = FontSizeForHeight(widget->height());
    QFont font(kFontFamily);
    font.setPointSize(m_fontSize);
    painter.setFont(font);
    const double sx = m_view->GetPixelSpacingX();
    const double sy = m_view->GetPixelSpacingY();
    const int w = m_view->GetSliceWidth();
    const int h = m_view->GetSliceHeight();
    // The value under the mouse only while the mouse is over this view's slice and the pixel
    // holds an image (not the series' padding): otherwise the line stays empty.
    const QString value = widget->underMouse() ? m_view->GetPosValueText(m_mousePos) : QString();
    const QString lines[5] = {
        value.isEmpty() ? QString() : QStringLiteral("像素值") + value,
        g6(sx) + QStringLiteral(" mm/Px"),
        QString::number(w) + QStringLiteral("X") + QString::number(h),
        g6(w * sx) + QStringLiteral("X") + g6(h * sy) + QStringLiteral("mm"),
        QStringLiteral("窗宽:") + g6(m_view->GetWindowWidth()) + QStringLiteral(" , ") + QStringLiteral("窗位:") +
            g6(m_view->GetWindowCenter()),
    };
    // Reserves five lines above the lower edge. With height 600 and size 15, b starts at 487 and
    // the baselines are 502, 524, 546, 568 and 590.
    int b = int(widget->height() - m_fontSize * 1.5 * 5);
    for (const QString& line : lines) {
        // An empty line is not drawn but still takes its place, so the others do not jump when the
        // pixel value comes and goes.
        if (!line.isEmpty())
            m_textCache->draw(painter, 2, m_fontSize + b, line);
        b = nextBaseline(b, m_fontSize);
    }
}

// Baseline of the fourth line of the right column, below modality, date and time. Size 12 gives 54
// + 17 = 71. Painting and the press test both use it, so a change here moves the text and its
// click area together.
int DrawMPRTextObj::thicknessBaseline() const
{
    return int(m_fontSize * 3 * 1.5 + (m_fontSize + 5));
}

// Also measured by the press test, so the click area follows the width of the number shown. It
// needs m_view, which the callers have checked.
QString DrawMPRTextObj::thicknessText() const
{
    return QStringLiteral("厚度：") + QString::number(m_view->GetSlabThickness(), 'f', 2) + QStringLiteral("mm");
}

void DrawMPRTextObj::drawThicknessInfo(QWidget* widget, QPainter& painter)
{
    const QFont saved = painter.font();
    QFont font(kFontFamily);
    font.setPointSize(m_fontSize);
    // The underline marks the text as something to press; mousePressEvent builds the same
    // underlined font for its measurements.
    font.setUnderline(true);
    painter.setFont(font);
    painter.setPen(kAccent);
    const QFontMetrics metrics(font);
    const int yT = thicknessBaseline();
    const QString thickness = thicknessText();
    painter.drawText(widget->width() - metrics.horizontalAdvance(thickness) - 5, yT, thickness);
    const QString mode = ModeText(m_view->GetSlabMode());
    painter.drawText(widget->width() - metrics.horizontalAdvance(mode) - 5, int(m_fontSize * 1.5 + yT), mode);
    painter.setFont(saved);
}

void DrawMPRTextObj::drawRuler(QWidget* widget, QPainter& painter)
{
    const RulerLength ruler = RulerFor(widget->height(), m_view->GetZoom());
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double top = widget->height() * 0.5 - ruler.pixels * 0.5;
    const double bottom = widget->height() * 0.5 + ruler.pixels * 0.5;
    const float step = float(ruler.pixels / 10.0);
    // Two passes over the same lines: a wide translucent black one first, then a thin white one on
    // top, which leaves a dark edge visible on bright images.
    for (const QPen& pen : {QPen(QColor(0, 0, 0, 200), 3, Qt::SolidLine), QPen(QColor(255, 255, 255), 1, Qt::SolidLine)}) {
        painter.setPen(pen);
        painter.drawLine(QPointF(10, top), QPointF(10, bottom));
        // Eleven ticks divide the bar into ten equal parts; a 200-pixel bar has one every 20
        // pixels. The int cast puts each tick on a whole pixel row.
        for (int i = 0; i <= 10; ++i) {
            const int y = int(i * step + top);
            painter.drawLine(QPointF(20, y), QPointF(10, y));
        }
    }
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(10);
    painter.setFont(font);
    painter.setBrush(Qt::NoBrush);
    const QString label = QString::number(ruler.millimetres) + QStringLiteral("mm");
    m_textCache->draw(painter, 10, int(bottom + 15), label, OutlinedTextCache::Look::Shadowed);
}

void DrawMPRTextObj::drawOrientationIndicator(QWidget* widget, QPainter& painter)
{
    double m[16];
    m_view->Getmv(m);
    // The first matrix row is taken as the screen's right and the second as its up direction.
    // Their negatives label the left and bottom edges.
    const float a[3] = {float(m[0]), float(m[1]), float(m[2])};
    const float b[3] = {float(m[4]), float(m[5]), float(m[6])};
    const float na[3] = {-a[0], -a[1], -a[2]};
    const float nb[3] = {-b[0], -b[1], -b[2]};
    const int d = int(m_fontSize * 1.2);
    QFont font(kFontFamily);
    font.setPointSize(d);
    painter.setFont(font);
    const int w = widget->width(), h = widget->height();
    m_textCache->draw(painter, w / 2 - d, d + 5, OrientationLabel(b));
    m_textCache->draw(painter, w / 2 - d, h - 5, OrientationLabel(nb));
    m_textCache->draw(painter, 3 * d, h / 2 + d / 2, OrientationLabel(na));
    m_textCache->draw(painter, int(w - 6 * d), h / 2 + d / 2, OrientationLabel(a));
}

// ---------------------------------------------------------------------------------------------
// Interaction

bool DrawMPRTextObj::mousePressEvent(QWidget* widget, QMouseEvent* event)
{
    // With the title hidden the texts are not painted, so there is nothing to press and the event
    // passes on.
    if (!m_view || !event || !showTitle)
        return true;
    QFont font(kFontFamily);
    font.setPointSize(m_fontSize);
    font.setUnderline(true);
    const QFontMetrics metrics(font);
    const QPoint pos = event->position().toPoint();
    const int w = (widget ? widget : m_view)->width();
    const int yT = thicknessBaseline();
    const int a = metrics.horizontalAdvance(thicknessText());
    // The rectangle starts at the top of the glyphs, the baseline less the ascent, and adds 3
    // pixels around the text.
    if (QRect(w - a - 8, yT - metrics.ascent() - 3, a + 8, metrics.height() + 6).contains(pos)) {
        {
            // Presetting the field must not write back: a slab thicker than the field's 200 mm
            // limit stays as it is until the user changes the value.
            const QSignalBlocker blocker(m_thicknessField);
            m_thicknessField->setValue(m_view->GetSlabThickness());
            // One click of the arrows changes the thickness by one slice step when a volume is
            // loaded, otherwise by 1.
            m_thicknessField->setSingleStep(m_view->GetVolume() ? m_view->GetSliceStep() : 1.0);
        }
        // exec runs until the menu closes. The blocker has ended by then, so edits made in the
        // open menu reach onThicknessChanged.
        m_thicknessMenu->exec(m_view->mapToGlobal(QPoint(w - a - 5, yT - metrics.ascent())));
        return false;
    }
    const QString mode = ModeText(m_view->GetSlabMode());
    const int a2 = metrics.horizontalAdvance(mode);
    const int yM = int(m_fontSize * 1.5 + yT);
    if (QRect(w - a2 - 8, yM - metrics.ascent() - 3, a2 + 8, metrics.height() + 6).contains(pos)) {
        m_modeMenu->exec(m_view->mapToGlobal(QPoint(w - a2 - 5, yM - metrics.ascent())));
        return false;
    }
    return true;
}

bool DrawMPRTextObj::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    if (event)
        m_mousePos = event->position().toPoint();
    // Repaints on each move so that the pixel value line follows the mouse. The event is not
    // consumed.
    if (widget)
        widget->update();
    return true;
}

// Runs for each value change of the field, so the slice follows while the menu is still open.
void DrawMPRTextObj::onThicknessChanged(double value)
{
    if (!m_view)
        return;
    m_view->SetSlabThickness(value);
    m_view->RefreshCurrentSlice(true);
}

// Finds the mode by comparing the signal's sender with the four actions. A call that does not come
// from one of them changes nothing.
void DrawMPRTextObj::SetMPRStyle()
{
    if (!m_view)
        return;
    for (int i = 0; i < 4; ++i) {
        if (sender() == m_modeActions[i]) {
            m_view->SetSlabMode(i);
            m_view->RefreshCurrentSlice(true);
            return;
        }
    }
}

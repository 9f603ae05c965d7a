/*
 * Draws the text overlay and ruler of a CPR view and opens popup menus from its two thickness
 * labels. paintEvent chooses the font size from the widget height and keeps it in m_fontSize;
 * mousePressEvent uses that value to work out where the labels were drawn, so the position
 * formulas there and in drawThicknessTexts must change together. A choice in a menu reaches a slot
 * that updates the view, emits the view's signal and has the image rebuilt.
 */
#include "cpr/DrawCPRTextObj.h"
#include "view3d/OutlinedText.h"

#include "cpr/CPRView.h"
#include "data/DBDataset.h"

#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace {

const char* const kMenuStyle =
    "QMenu{background-color: rgb(44, 46, 67);color: rgb(255, 255, 255);}QMenu::item:selected { "
    "background-color:rgb(144, 146, 167);background:rgb(144, 146, 167);}";

// The index is cast to and from ThicknessType, so the order here must match the values of that
// enumeration.
const char* const kTypeNames[4] = {"切片模式", "最大值", "最小值", "平均值"};

QFont textFont(int size)
{
    QFont font(QStringLiteral("宋体_GB2312"));
    font.setPointSize(size);
    return font;
}

} // namespace

DrawCPRTextObj::DrawCPRTextObj()
{
    m_modeMenu = std::make_unique<QMenu>();
    m_modeMenu->setStyleSheet(QString::fromUtf8(kMenuStyle));
    for (int i = 0; i < 4; ++i) {
        m_modeActions[i] = m_modeMenu->addAction(QString::fromUtf8(kTypeNames[i]));
        // All four entries share one slot, which tells them apart by the sender.
        connect(m_modeActions[i], &QAction::triggered, this, &DrawCPRTextObj::SetCPRStyle);
    }
    m_thicknessMenu = std::make_unique<QMenu>();
    m_thicknessMenu->setStyleSheet(QString::fromUtf8(kMenuStyle));
    auto* holder = new QWidget;
    auto* outer = new QVBoxLayout(holder);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_spinBox = new QDoubleSpinBox(holder);
    m_spinBox->setRange(0.0, 200.0);
    m_spinBox->setDecimals(2);
    m_spinBox->setSingleStep(0.5);
    row->addWidget(m_spinBox);
    outer->addLayout(row);
    m_thicknessAction = new QWidgetAction(m_thicknessMenu.get());
    m_thicknessAction->setDefaultWidget(holder); // the action owns the widget from here on
    m_thicknessMenu->addAction(m_thicknessAction);
    connect(m_spinBox, &QDoubleSpinBox::valueChanged, this, &DrawCPRTextObj::onThicknessChanged);
}

DrawCPRTextObj::~DrawCPRTextObj() = default;

// Takes 2.64 percent of the height, limited to 12 to 20 points: a height of 600 gives 15, heights
// up to 492 give 12, and 758 or more gives 20.
int DrawCPRTextObj::FontSizeFor(int widgetHeight)
{
    return std::max(12, std::min(20, int(widgetHeight * 0.0264)));
}

QString DrawCPRTextObj::FormatStudyDate(const QString& date)
{
    if (date.size() <= 7)
        return date;
    QString out = date;
    out.insert(4, QLatin1Char('-'));
    // Position 7 already counts the first hyphen: 20240131 becomes 2024-01131 and then 2024-01-31.
    // Dates under eight characters are returned unchanged.
    out.insert(7, QLatin1Char('-'));
    return out;
}

QString DrawCPRTextObj::FormatStudyTime(const QString& time)
{
    // Cutting at six characters drops fractions of a second: 093015.25 becomes 09:30:15. Shorter
    // times get no colons.
    QString out = time.left(6);
    if (out.size() <= 5)
        return out;
    out.insert(2, QLatin1Char(':'));
    out.insert(5, QLatin1Char(':'));
    return out;
}

QString DrawCPRTextObj::ThicknessTypeName(int type)
{
    return type >= 0 && type < 4 ? QString::fromUtf8(kTypeNames[type]) : QString();
}

QString DrawCPRTextObj::ThicknessText() const
{
    const double thickness = m_view ? m_view->GetThickness() : 0.0;
    return QStringLiteral("厚度：") + QString::number(thickness, 'f', 2) + QStringLiteral("mm");
}

QFont DrawCPRTextObj::ThicknessFont(int size)
{
    QFont font = textFont(size);
    font.setUnderline(true);
    return font;
}

// Picks a round length near 35 percent of the widget height, rounding down to the next step. A
// height of 800 at 0.5 mm per pixel gives 140 mm, hence a 100 mm ruler 200 pixels long. The
// spacing must be positive because it is the divisor at the end.
void DrawCPRTextObj::RulerLength(int widgetHeight, double spacing, double& millimetres, double& pixels)
{
    double d = 0.35 * widgetHeight * spacing;
    if (d < 5.0) {
        d = 5.0;
    } else if (d > 300.0) {
        d = 300.0;
    } else {
        // Sorted from large to small so that the first match is the largest fitting step; from 5
        // to 300 there is a match in any case.
        static const double steps[] = {300, 250, 200, 150, 100, 50, 30, 20, 10, 5};
        for (double s : steps)
            if (s <= d) {
                d = s;
                break;
            }
    }
    millimetres = d;
    pixels = d / spacing;
}

void DrawCPRTextObj::SetCPRStyle()
{
    if (!m_view)
        return;
    int type = -1;
    for (int i = 0; i < 4; ++i)
        if (sender() == m_modeActions[i])
            type = i;
    // The type stays -1 when the slot was not triggered by one of the four menu actions, for
    // example when it is called directly.
    if (type < 0)
        return;
    // Listeners hear only of real changes, while the image is rebuilt even when the current mode
    // is picked again.
    if (m_view->GetThicknessType() != ThicknessType(type)) {
        m_view->SetThicknessType(ThicknessType(type));
        Q_EMIT m_view->EmitThicknessTypeChanged(ThicknessType(type));
    }
    m_view->UpdataImage();
}

void DrawCPRTextObj::onThicknessChanged(double value)
{
    if (!m_view)
        return;
    m_view->SetThickness(value);
    Q_EMIT m_view->EmitThicknessChanged(value);
    m_view->UpdataImage();
}

bool DrawCPRTextObj::mouseMoveEvent(QWidget* widget, QMouseEvent* event)
{
    if (event)
        m_mouse = event->position().toPoint();
    // The repaint makes the pixel value in the bottom texts follow the mouse.
    if (widget)
        widget->update();
    return true;
}

// Returns false only when a click opened a menu; in the other cases it returns true.
bool DrawCPRTextObj::mousePressEvent(QWidget*, QMouseEvent* event)
{
    if (!m_view || !event || !m_show)
        return true;
    // Uses the size from the last paint, so the areas tested match the text on the screen. The
    // width comes from the same underlined font and the same strings that drawThicknessTexts uses.
    const int t = m_fontSize;
    const int w = m_view->width();
    const QPoint p = event->position().toPoint();
    const QFontMetrics metrics(ThicknessFont(t));
    const int e = metrics.horizontalAdvance(ThicknessText());
    // Baseline of the thickness label and, below, the top of its clickable band: for t = 12 they
    // are 71 and 56.
    const int y1 = int(3 * t * 1.5 + t + 5);
    const int top1 = int(y1 - 1.2 * t);
    if (w - e - 5 < p.x() && p.x() < w && top1 < p.y() && p.y() < y1) {
        {
            // Loading the current value must not count as an edit: the spin box rounds to two
            // decimals and limits to 200, and onThicknessChanged would write that back to the
            // view. The block ends before the menu opens, so that the user's own edits do get
            // through.
            const QSignalBlocker quiet(m_spinBox);
            m_spinBox->setSingleStep(0.5);
            m_spinBox->setValue(m_view->GetThickness());
        }
        m_thicknessMenu->exec(m_view->mapToGlobal(QPoint(w - e - 5, top1)));
        return false;
    }
    const int m = metrics.horizontalAdvance(ThicknessTypeName(m_view->GetThicknessType()));
    // The mode label sits one line lower: for t = 12 the baseline is 89 and the band starts at 74.
    const int y2 = int(4 * t * 1.5 + t + 5);
    const int top2 = int(y2 - 1.2 * t);
    if (w - m - 5 < p.x() && p.x() < w && top2 < p.y() && p.y() < y2) {
        m_modeMenu->exec(m_view->mapToGlobal(QPoint(w - m - 5, top2)));
        return false;
    }
    return true;
}

// Needs a dataset, which paintEvent checks. Three lines stand at the right edge, and the thickness
// labels follow below them with a fixed factor of 1.5, so a change of m_lineFactor moves these
// lines but not those labels.
void DrawCPRTextObj::drawPatientTexts(QPainter& painter, int w)
{
    const int t = m_fontSize;
    painter.setFont(textFont(t));
    const QString left[4] = {QStringLiteral("姓名:") + m_dataset->GetPatientName(),
                             QStringLiteral("患者号:") + m_dataset->GetPatientID(),
                             QStringLiteral("年龄:") + m_dataset->GetPatientAge(),
                             QStringLiteral("性别:") + m_dataset->GetPatientSex()};
    int y = t + 5;
    for (const QString& text : left) {
        drawOutlinedText(painter, 1, y, text);
        y = int(y + t * m_lineFactor);
    }
    const QString right[3] = {QStringLiteral("CPR"), FormatStudyDate(m_dataset->GetStudyDate()),
                              FormatStudyTime(m_dataset->GetStudyTime())};
    const QFontMetrics metrics(painter.font());
    y = t + 5;
    for (const QString& text : right) {
        // Right alignment is done by measuring each text and leaving a margin of 5 pixels.
        drawOutlinedText(painter, w - metrics.horizontalAdvance(text) - 5, y, text);
        y = int(y + t * m_lineFactor);
    }
}

void DrawCPRTextObj::drawBottomTexts(QPainter& painter, int h)
{
    const int t = m_fontSize;
    painter.setFont(textFont(t));
    const QPixmap& shown = m_view->GetShowPixmap();
    const double sx = m_view->GetShowSpacingX(), sy = m_view->GetShowSpacingY();
    // The first entry is empty while the mouse is elsewhere but still takes up its line, so the
    // others do not jump.
    const QString lines[5] = {
        // The value under the mouse only while the mouse is over this view.
        m_view->underMouse() ? QStringLiteral("像素值") + QString::number(m_view->GetPosValue(m_mouse)) : QString(),
        QString::number(sx, 'f', 3) + QStringLiteral(" mm/Px"),
        QStringLiteral("%1X%2").arg(shown.width()).arg(shown.height()),
        QString::number(shown.width() * sx, 'f', 1) + QStringLiteral("X") + QString::number(shown.height() * sy, 'f', 1) +
            QStringLiteral("mm"),
        QStringLiteral("窗宽:") + QString::number(int(m_view->GetWindowWidth())) + QStringLiteral(" , ") +
            QStringLiteral("窗位:") + QString::number(int(m_view->GetWindowCenter()))};
    // Starts five line heights above the lower edge; y is the top of a line here, and adding t
    // gives the baseline.
    int y = int(h - t * m_lineFactor * 5);
    for (const QString& text : lines) {
        drawOutlinedText(painter, 2, y + t, text);
        y = int(y + t * m_lineFactor);
    }
}

void DrawCPRTextObj::drawThicknessTexts(QPainter& painter, int w)
{
    const int t = m_fontSize;
    const QFont previous = painter.font();
    painter.setFont(ThicknessFont(t));
    painter.setPen(QColor(255, 128, 0));
    const QFontMetrics metrics(painter.font());
    const int y1 = int(3 * t * 1.5 + t + 5);
    const QString thickness = ThicknessText();
    painter.drawText(w - metrics.horizontalAdvance(thickness) - 5, y1, thickness);
    const QString type = ThicknessTypeName(m_view->GetThicknessType());
    painter.drawText(w - metrics.horizontalAdvance(type) - 5, int(t * 1.5 + y1), type);
    // Only the font is put back. The pen stays orange, so whatever is drawn next has to set its
    // own, as drawRuler does.
    painter.setFont(previous);
}

void DrawCPRTextObj::drawRuler(QPainter& painter, int h)
{
    // The ruler measures the screen: millimetres per widget pixel are 1 / zoom (the displayed
    // spacing alone would be per image pixel, wrong by the zoom factor).
    double millimetres = 0.0, length = 0.0;
    // At zoom 2 and a height of 600, 0.35 * 600 * 0.5 = 105 is rounded down to 100 mm, drawn 200
    // pixels long.
    RulerLength(h, 1.0 / m_view->GetZoom(), millimetres, length);
    const double top = h / 2.0 - length / 2.0, bottom = h / 2.0 + length / 2.0;
    painter.setRenderHint(QPainter::Antialiasing, true);
    auto lines = [&](const QPen& pen) {
        painter.setPen(pen);
        painter.drawLine(QPointF(10, top), QPointF(10, bottom));
        // Eleven ticks divide the ruler into ten equal parts, both ends included; on a 100 mm
        // ruler they are 10 mm apart.
        for (int i = 0; i <= 10; ++i) {
            const int y = int(i * float(length / 10) + top);
            painter.drawLine(20, y, 10, y);
        }
    };
    // The wide dark pass goes first and leaves a rim around the thin white one, which keeps the
    // ruler legible on bright and dark images alike.
    lines(QPen(QColor(0, 0, 0, 200), 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    lines(QPen(Qt::white, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(10);
    painter.setFont(font);
    const QString label = QString::number(int(millimetres)) + QStringLiteral("mm");
    const int y = int(bottom + 15);
    painter.setPen(QPen(QColor(0, 0, 0, 200), 2));
    // Four dark copies shifted diagonally by one pixel outline the label; the white text has to
    // come last to lie on top.
    for (const QPoint& d : {QPoint(-1, -1), QPoint(1, -1), QPoint(-1, 1), QPoint(1, 1)})
        painter.drawText(10 + d.x(), y + d.y(), label);
    painter.setPen(Qt::white);
    painter.drawText(10, y, label);
}

bool DrawCPRTextObj::paintEvent(QWidget* widget, QPaintEvent*)
{
    if (!widget)
        return false;
    QPainter painter(widget);
    const int w = widget->width(), h = widget->height();
    // Patient texts need only the dataset and the other texts only the view, so either part can
    // appear alone. That is why both branches set the font size.
    if (m_show && m_dataset) {
        m_fontSize = FontSizeFor(h);
        drawPatientTexts(painter, w);
    }
    if (m_view) {
        if (m_show) {
            m_fontSize = FontSizeFor(h);
            drawBottomTexts(painter, h);
            drawThicknessTexts(painter, w);
        }
        // The ruler has its own flag and does not depend on m_show. It waits for an image with a
        // valid spacing.
        if (m_ruler && m_view->GetImageCPR() && m_view->GetShowSpacingX() > 0.0)
            drawRuler(painter, h);
    }
    return true;
}

/*
 * Reads a series' files into one slicer and turns each way of paging into an image index. Buttons,
 * keys, slider, wheel and drags all end in showImage, which sets m_currentIndex, the view, the
 * texts and the slider together. That index counts the images that were read; m_loadedRecords
 * translates it into a position in m_imageList. The widgets must exist before the load, because
 * loading fills them. When nothing could be read, the count stays 0 and showImage refuses each
 * index, so the dialog stays open but empty.
 */
#include "SeriesPreviewDialog.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "database/DataManager.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace {

void log(LogManager::LogLevel level, const QString& text)
{
    LogManager::instance()->log(level, text, false);
}

// %1 is the background, %2 both the border and the hover background, %3 the pressed background.
const QString kButtonStyle = QStringLiteral(
    "QPushButton {    background-color: %1;    color: white;    border: 1px solid %2;    border-radius: 3px;"
    "    padding: 4px 10px;    font-size: 13px;}QPushButton:hover {    background-color: %2;}"
    "QPushButton:pressed {    background-color: %3;}");

// A separate style is needed for the disabled switch button, since kButtonStyle has no :disabled
// rule and would keep its white text.
const QString kDisabledSwitchStyle = QStringLiteral(
    "QPushButton {    background-color: #4A4A4A;    color: #888888;    border: 1px solid #666666;"
    "    border-radius: 3px;    padding: 4px 10px;    font-size: 13px;}");

// A drag pages one image per 30 pixels of vertical movement.
constexpr int kDragStep = 30;

} // namespace

SeriesPreviewDialog::SeriesPreviewDialog(const QString& seriesId, const QString& currentSeriesId, QWidget* parent)
    : QDialog(parent)
    , m_seriesId(seriesId)
    , m_currentSeriesId(currentSeriesId)
{
    setWindowTitle(QStringLiteral("序列预览"));
    // This replaces the dialog's default flags, so the window gets maximise and close buttons.
    setWindowFlags(Qt::Window | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    resize(800, 600);
    setupUI();
    // A failed load shows its message box from inside the constructor, before the dialog itself is
    // visible; construction still completes.
    loadSeriesData();
}

// The empty current id means that no series counts as already shown, so the switch button stays
// enabled.
SeriesPreviewDialog::SeriesPreviewDialog(const QString& seriesId, QWidget* parent)
    : SeriesPreviewDialog(seriesId, QString(), parent)
{
}

SeriesPreviewDialog::~SeriesPreviewDialog()
{
    // The view shows the images: it goes before them.
    delete m_slicerView;
    m_slicerView = nullptr;
    // Null when the series had no records at all, which delete accepts.
    delete m_slicer;
    m_slicer = nullptr;
}

void SeriesPreviewDialog::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    m_titleLabel = new QLabel(this);
    m_titleLabel->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: bold; color: white;"));
    m_positionLabel = new QLabel(this);
    m_positionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_positionLabel->setStyleSheet(QStringLiteral("font-size: 14px; color: #8899AA;"));
    header->addWidget(m_titleLabel, 1);
    header->addWidget(m_positionLabel);
    layout->addLayout(header);

    m_slicerView = new SlicerView(this);
    m_slicerView->setMinimumSize(600, 400);
    m_slicerView->SetShowTitle(true);
    // Mouse and wheel events over the image go to the view first; without the filter the dialog
    // could not page on them.
    m_slicerView->installEventFilter(this);
    layout->addWidget(m_slicerView, 1);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(0, 0, 0, 0);
    m_prevButton = new QPushButton(QStringLiteral("上一张"), this);
    // As a shortcut the key works even while the slider has the focus, which would otherwise
    // handle the arrow itself.
    m_prevButton->setShortcut(QKeySequence(Qt::Key_Left));
    m_imageSlider = new QSlider(Qt::Horizontal, this);
    // With both ends at 0 the slider cannot move until loadSeriesData sets the real maximum.
    m_imageSlider->setMinimum(0);
    m_imageSlider->setMaximum(0);
    m_nextButton = new QPushButton(QStringLiteral("下一张"), this);
    m_nextButton->setShortcut(QKeySequence(Qt::Key_Right));
    m_switchButton = new QPushButton(QStringLiteral("切换到此序列"), this);
    controls->addWidget(m_prevButton);
    controls->addWidget(m_imageSlider, 1);
    controls->addWidget(m_nextButton);
    controls->addSpacing(20);
    controls->addWidget(m_switchButton);
    layout->addLayout(controls);

    const QString buttonStyle =
        kButtonStyle.arg(GlobalStyles::COLOR_BG_INPUT, GlobalStyles::COLOR_BORDER_LIGHT, GlobalStyles::COLOR_BG_SIDEBAR);
    m_prevButton->setStyleSheet(buttonStyle);
    m_nextButton->setStyleSheet(buttonStyle);
    m_imageSlider->setStyleSheet(
        QStringLiteral("QSlider::groove:horizontal { background: %1; height: 4px; border-radius: 2px; }"
                       "QSlider::handle:horizontal { background: %2; width: 14px; margin: -5px 0; border-radius: 7px; }"
                       "QSlider::handle:horizontal:hover { background: %3; }")
            .arg(GlobalStyles::COLOR_BG_INPUT, GlobalStyles::COLOR_ACCENT_BLUE, GlobalStyles::COLOR_ACCENT_HOVER));

    // Switching to the series already on display is pointless, so the button is disabled; an empty
    // current id never matches, even if m_seriesId were empty too.
    const bool alreadyShown = !m_currentSeriesId.isEmpty() && m_currentSeriesId == m_seriesId;
    m_switchButton->setEnabled(!alreadyShown);
    m_switchButton->setToolTip(alreadyShown ? QStringLiteral("当前已显示此序列") : QStringLiteral("将此序列加载到主窗口"));
    m_switchButton->setStyleSheet(alreadyShown ? kDisabledSwitchStyle : buttonStyle);

    setStyleSheet(QStringLiteral("QDialog {    background-color: %1;    color: white;}").arg(GlobalStyles::COLOR_BG_DARK));

    connect(m_prevButton, &QPushButton::clicked, this, &SeriesPreviewDialog::onPrevImage);
    connect(m_nextButton, &QPushButton::clicked, this, &SeriesPreviewDialog::onNextImage);
    connect(m_imageSlider, &QSlider::valueChanged, this, &SeriesPreviewDialog::onSliderChanged);
    connect(m_switchButton, &QPushButton::clicked, this, &SeriesPreviewDialog::onSwitchToSeries);
}

// Fills m_imageList, m_slicer and m_loadedRecords, then shows the first image. Both early returns
// leave m_loadedRecords empty, which the paging methods treat as nothing to show.
void SeriesPreviewDialog::loadSeriesData()
{
    DataManager* data = DataManager::instance();
    // The temporary images are asked for only when the regular list has none, so the two sources
    // are never mixed.
    m_imageList = data->getImagesList(m_seriesId);
    if (m_imageList.isEmpty())
        m_imageList = data->getTempImagesList(m_seriesId);
    if (m_imageList.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("序列无图像数据"), QMessageBox::Ok);
        log(LogManager::Warning, QStringLiteral("[SeriesPreviewDialog] 序列无图像数据: %1").arg(m_seriesId));
        return;
    }
    m_slicer = new DBSlicer;
    for (int i = 0; i < m_imageList.size(); ++i) {
        const QString& path = m_imageList.at(i).filePath;
        DBDataset* image = DBDataset::LoadFromFile(path);
        if (!image) {
            log(LogManager::Warning, QStringLiteral("[SeriesPreviewDialog] 加载DICOM失败: %1").arg(path));
            continue;
        }
        // These two appends belong together: position n in the slicer must match entry n of
        // m_loadedRecords. If record 2 of records 0 to 4 is unreadable, the entries are 0, 1, 3,
        // 4, the slider runs from 0 to 3, and position 2 shows record 3.
        m_slicer->AddSlicer(image);
        m_loadedRecords.append(i);
    }
    // The empty slicer is not handed to the view here; the destructor deletes it.
    if (m_loadedRecords.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("错误"), QStringLiteral("加载DICOM文件失败"), QMessageBox::Ok);
        log(LogManager::Error, QStringLiteral("[SeriesPreviewDialog] 加载DICOM失败: %1").arg(m_seriesId));
        return;
    }
    m_slicerView->InitSlicer(m_slicer, 0);
    m_imageSlider->setMaximum(int(m_loadedRecords.size()) - 1);
    m_currentIndex = 0;
    m_slicerView->SetShowSlicerNum(0, false);
    updateInfo();
    {
        const QSignalBlocker blocker(m_imageSlider);
        m_imageSlider->setValue(0);
    }
    log(LogManager::Info,
        QStringLiteral("[SeriesPreviewDialog] 加载序列成功: %1, 图像数: %2").arg(m_seriesId).arg(m_loadedRecords.size()));
}

// An index out of range is ignored, not clamped, so callers that want the nearest image must clamp
// first.
void SeriesPreviewDialog::showImage(int index)
{
    if (index < 0 || index >= imageCount())
        return;
    // Must be set before updateInfo, which reads it to choose the record.
    m_currentIndex = index;
    m_slicerView->SetShowSlicerNum(index, false);
    updateInfo();
    // The slider still moves and repaints, but its valueChanged would call onSliderChanged and so
    // enter showImage a second time.
    const QSignalBlocker blocker(m_imageSlider);
    m_imageSlider->setValue(index);
}

void SeriesPreviewDialog::updateInfo()
{
    if (m_loadedRecords.isEmpty())
        return;
    // m_currentIndex must not index m_imageList directly: after a skipped file the two positions
    // differ.
    const Images& record = m_imageList.at(m_loadedRecords.at(m_currentIndex));
    // Both values go into one arg call, so a description that itself contains "%2" is not filled
    // in by the modality.
    m_titleLabel->setText(QStringLiteral("%1 - %2").arg(record.seriesDescription, record.modality));
    // Counted from 1 for the reader: index 2 of 4 images gives "3 / 4".
    m_positionLabel->setText(QStringLiteral("%1 / %2").arg(m_currentIndex + 1).arg(m_loadedRecords.size()));
}

void SeriesPreviewDialog::onPrevImage()
{
    if (m_currentIndex > 0)
        showImage(m_currentIndex - 1);
}

void SeriesPreviewDialog::onNextImage()
{
    // With no images the test is 0 < -1, so nothing happens.
    if (m_currentIndex < imageCount() - 1)
        showImage(m_currentIndex + 1);
}

void SeriesPreviewDialog::onSliderChanged(int value)
{
    showImage(value);
}

void SeriesPreviewDialog::onSwitchToSeries()
{
    // Directly connected receivers run here, before the window closes. close() then ends the
    // dialog as rejected, so the result of exec() does not tell the opener that a switch was
    // requested; only the signal does.
    Q_EMIT seriesSwitchRequested(m_seriesId);
    log(LogManager::Info, QStringLiteral("[SeriesPreviewDialog] 请求切换到序列: %1").arg(m_seriesId));
    close();
}

// Keeps the press point and the index at that moment; dragTo measures from both, so rounding does
// not add up over many small moves. The point is in the coordinates of `widget`, as the later move
// positions must be.
void SeriesPreviewDialog::startDrag(QWidget* widget, const QPoint& pos)
{
    m_dragging = true;
    m_dragStartPos = pos;
    m_dragStartIndex = m_currentIndex;
    widget->setCursor(Qt::ClosedHandCursor);
}

void SeriesPreviewDialog::dragTo(const QPoint& pos, int sign)
{
    // Integer division rounds toward zero, so less than 30 pixels either way changes nothing. From
    // index 5, a drag from y 100 to y 165 gives 65 / 30 = 2 steps: index 7 with sign +1, index 3
    // with sign -1.
    const int steps = (pos.y() - m_dragStartPos.y()) / kDragStep;
    // The outer max also covers an empty series, where the inner min gives -1 and the target
    // becomes 0, equal to m_currentIndex.
    const int target = std::max(0, std::min(m_dragStartIndex + sign * steps, imageCount() - 1));
    if (target != m_currentIndex)
        showImage(target);
}

void SeriesPreviewDialog::endDrag(QWidget* widget)
{
    m_dragging = false;
    widget->setCursor(Qt::ArrowCursor);
}

bool SeriesPreviewDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_slicerView) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
                startDrag(m_slicerView, mouse->position().toPoint());
            break; // the view gets the press too
        }
        case QEvent::MouseMove:
            if (m_dragging) {
                dragTo(static_cast<QMouseEvent*>(event)->position().toPoint(), +1);
                // Moves during a drag are kept from the view, so its own mouse handling does not
                // act on them as well.
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (m_dragging && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                endDrag(m_slicerView);
            break;
        case QEvent::Wheel:
            // Paging belongs to the dialog here, not to the view's own window or zoom handling.
            wheelEvent(static_cast<QWheelEvent*>(event));
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Presses that no child widget takes arrive here, such as those on the margins.
void SeriesPreviewDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        startDrag(this, event->position().toPoint());
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SeriesPreviewDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging) {
        dragTo(event->position().toPoint(), -1);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void SeriesPreviewDialog::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragging && event->button() == Qt::LeftButton) {
        endDrag(this);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Also called by eventFilter for the wheel over the image. Each event pages by one image, however
// large its delta.
void SeriesPreviewDialog::wheelEvent(QWheelEvent* event)
{
    if (event->angleDelta().y() > 0)
        onPrevImage();
    else
        onNextImage();
    event->accept();
}

// Left and Right normally trigger the button shortcuts before they get here. Keys not listed go on
// to QDialog, which closes on Escape.
void SeriesPreviewDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        onPrevImage();
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        onNextImage();
        break;
    case Qt::Key_Home:
        showImage(0);
        break;
    case Qt::Key_End:
        showImage(imageCount() - 1);
        break;
    case Qt::Key_PageUp:
        // Clamped here because showImage would ignore a negative index: Page Up at index 5 asks
        // for -5 and must land on 0.
        showImage(std::max(0, m_currentIndex - 10));
        break;
    case Qt::Key_PageDown:
        showImage(std::min(imageCount() - 1, m_currentIndex + 10));
        break;
    default:
        QDialog::keyPressEvent(event);
        return;
    }
    event->accept();
}

/*
 * Enlarges one film cell's image in a reusable window that edits the cell's own dataset.
 * setSlicerView takes over a cell and sizes the window to its proportions; onDelayedInit then
 * fills the enlarged view, from a timer after showing or directly when the dialog is already
 * visible. From then on the dataset's fitScale holds a value meant for the enlarged view, and the
 * saved one has to return before the cell renders again. syncChangesToSourceView does that and
 * must run while the dialog is visible, because hideEvent forgets the list and the image.
 */
#include "FilmImageZoomDialog.h"

#include "FilmLog.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

FilmImageZoomDialog::FilmImageZoomDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    // The dialog outlives close() and can be shown again; deleting it is left to its parent or
    // owner.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setupUI();
    setWindowTitle(QStringLiteral("图像放大预览"));
}

FilmImageZoomDialog::~FilmImageZoomDialog()
{
    // The view lets go of the film's list and image before it is destroyed. Deleting a child
    // widget also takes it out of the parent's child list, so the QWidget destructor does not
    // delete it a second time.
    if (zoomView)
        zoomView->ClearDataReferences();
    delete zoomView;
    zoomView = nullptr;
}

void FilmImageZoomDialog::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* titleBar = new QWidget(this);
    // mousePressEvent counts on this height: its limit of y <= 35 covers exactly these 36 rows.
    titleBar->setFixedHeight(36);
    titleBar->setStyleSheet(QStringLiteral("QWidget {  background-color: #3d3d3d;}"));
    auto* barLayout = new QHBoxLayout(titleBar);
    barLayout->setContentsMargins(12, 0, 8, 0);
    barLayout->setSpacing(8);
    titleLabel = new QLabel(QStringLiteral("图像放大预览"), titleBar);
    titleLabel->setStyleSheet(QStringLiteral(
        "QLabel {  background-color: transparent;  color: #ffffff;  font-size: 13px;  font-weight: bold;}"));
    auto* hint = new QLabel(QStringLiteral("左键:缩放 | 右键:窗位 | 中键:平移"), titleBar);
    hint->setStyleSheet(QStringLiteral("QLabel {  background-color: transparent;  color: #aaaaaa;  font-size: 11px;}"));
    closeButton = new QPushButton(QStringLiteral("✕"), titleBar);
    closeButton->setFixedSize(28, 28);
    closeButton->setStyleSheet(QStringLiteral(
        "QPushButton {  background-color: transparent;  color: #aaaaaa;  border: none;  font-size: 14px;  "
        "border-radius: 4px;}QPushButton:hover {  background-color: #e81123;  color: #ffffff;}"
        "QPushButton:pressed {  background-color: #c50f1f;}"));
    closeButton->setToolTip(QStringLiteral("关闭 (ESC)"));
    connect(closeButton, &QPushButton::clicked, this, &FilmImageZoomDialog::onCloseButtonClicked);
    barLayout->addWidget(titleLabel);
    barLayout->addStretch();
    barLayout->addWidget(hint);
    barLayout->addStretch();
    barLayout->addWidget(closeButton);
    layout->addWidget(titleBar);

    zoomView = new SlicerView(this);
    zoomView->setObjectName(QStringLiteral("filmZoomDialogSlicerView"));
    zoomView->setStyleSheet(QStringLiteral("#filmZoomDialogSlicerView {  background-color: #000000;  border: none;}"));
    zoomView->SetInteractionType(WindowInteraction_Zoom);
    // Stretch 1 gives the view all the height that the fixed title bar leaves over.
    layout->addWidget(zoomView, 1);

    setStyleSheet(QStringLiteral("QDialog {  background-color: #2d2d2d;  border: 1px solid #5d5d5d;}"));
}

QString FilmImageZoomDialog::titleText() const
{
    return titleLabel->text();
}

void FilmImageZoomDialog::setSlicerView(SlicerView* view)
{
    if (!view)
        return;
    // A visible dialog that moves on to another cell gives the former image its own fit back.
    if (isVisible() && !initPending)
        if (DBDataset* former = currentImage())
            former->fitScale = savedBaseScale;

    sourceSlicerView = view;
    imageList = view->GetSlicer();
    // A cell showing no image has no index, whatever it showed before.
    imageIndex = view->GetCurrentDataset() ? view->GetSlicerNum() : -1;
    // The pointer is kept beside the index, since the index alone cannot tell whether the same
    // image still stands at that place.
    image = imageList ? imageList->GetSlicer(imageIndex) : nullptr;
    titleLabel->setText(imageIndex < 0 ? QStringLiteral("图像放大预览") : QStringLiteral("图像 %1").arg(imageIndex + 1));

    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // At least 1, so that the ratio below never divides by zero for a cell without a size.
    const int w = std::max(1, view->width());
    const int h = std::max(1, view->height());
    const double r = double(w) / double(h);
    // The longer side becomes twice the cell's longer side, capped by the shorter side of the
    // usable screen. A 400x300 cell on a 1920x1040 area gets min(800, 1040) = 800, hence 800x600.
    const int limit = std::min(2 * std::max(w, h), std::min(area.width(), area.height()));
    int width = 0, height = 0;
    if (w >= h) {
        width = limit;
        height = int(limit / r);
    } else {
        height = limit;
        width = int(limit * r);
    }
    if (width > area.width()) {
        width = area.width();
        height = int(area.width() / r);
    }
    if (height > area.height()) {
        height = area.height();
        width = int(area.height() * r);
    }
    resize(width, height);
    // Centred in the usable area; its origin is added because a task bar or panel can shift it
    // away from 0,0.
    move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);

    // Set before the dialog is shown: showEvent starts the delayed initialisation only while this
    // flag is up.
    initPending = true;
    setFocus(Qt::OtherFocusReason);
    filmlog::info(QStringLiteral("[FilmImageZoomDialog] 打开图像预览, slicerNum=%1").arg(imageIndex));
    // Shown already: no show event follows, so the enlarged view takes the new cell now.
    if (isVisible())
        onDelayedInit();
}

// Returns the taken-over image only while the list still contains it. The image pointer is merely
// compared, not dereferenced, so an image that has left the list yields null. The list itself is
// dereferenced, which is why releaseImageList has to be called before it is freed.
DBDataset* FilmImageZoomDialog::currentImage() const
{
    if (!imageList || !image)
        return nullptr;
    for (int i = 0; i < imageList->GetSlicerNum(); ++i)
        if (imageList->GetSlicer(i) == image)
            return image;
    return nullptr;
}

void FilmImageZoomDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // onDelayedInit derives the scale from the enlarged view's width, so it runs from the event
    // loop, once the layout has placed the view. If the dialog is hidden before the timer fires,
    // imageList is null and the call does nothing.
    if (initPending)
        QTimer::singleShot(10, this, &FilmImageZoomDialog::onDelayedInit);
}

void FilmImageZoomDialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Nothing of the film is kept while hidden: the list may be replaced or freed meanwhile.
    zoomView->ClearDataReferences();
    imageList = nullptr;
    image = nullptr;
}

void FilmImageZoomDialog::onDelayedInit()
{
    SlicerView* source = sourceSlicerView.data();
    if (!initPending || !source || !imageList)
        return;
    // Cleared before the checks below, so one takeover is initialised at most once.
    initPending = false;
    DBDataset* ds = imageList->GetSlicer(imageIndex);
    // The list may have changed since the takeover; another image at this index is left alone.
    if (!ds || ds != image)
        return;
    // The enlarged view is about to load this same dataset, so zoom and pan are kept aside here
    // and written back after InitSlicer.
    savedZoom = ds->zoom;
    savedCenterX = ds->centerX;
    savedCenterY = ds->centerY;
    savedBaseScale = ds->fitScale;
    const double width = source->GetWindowWidth();
    const double centre = source->GetWindowCenter();
    zoomView->m_MirrorHorizontal = source->m_MirrorHorizontal;
    zoomView->m_MirrorVertical = source->m_MirrorVertical;
    zoomView->SetInversion(source->GetInversion());
    zoomView->SetShowTitle(true);
    zoomView->InitSlicer(imageList, imageIndex);
    zoomView->SetShowTitle(true);
    ds->zoom = savedZoom;
    ds->centerX = savedCenterX;
    ds->centerY = savedCenterY;
    // Scales the cell's fit by the ratio of the two view widths, so the image fills the same share
    // of both. A fitScale of 0.5 in a cell 300 wide becomes 900 * 0.5 / 300 = 1.5 in an enlarged
    // view 900 wide.
    ds->fitScale = double(zoomView->width()) * savedBaseScale / double(std::max(1, source->width()));
    zoomView->UpdataImage();
    // Re-rendering takes the image's stored window; the enlarged view starts from the cell's.
    zoomView->SetDefaultWidthCenter(width, centre);
    zoomView->UpdataImageWwCc();
    filmlog::info(QStringLiteral("[FilmImageZoomDialog] 延迟初始化完成, slicerNum=%1, zoom=%2, baseZoom=%3, viewSize=%4x%5")
                      .arg(imageIndex)
                      .arg(savedZoom)
                      .arg(ds->fitScale)
                      .arg(zoomView->width())
                      .arg(zoomView->height()));
}

// Hands the adjustments back to the source cell. One close can get here twice, first from the
// button or Escape and again from closeEvent; the second pass writes the same values. Once the
// dialog is hidden it does nothing.
void FilmImageZoomDialog::syncChangesToSourceView()
{
    SlicerView* source = sourceSlicerView.data();
    if (!source || !zoomView || !isVisible())
        return;
    // Before initialisation the saved values do not belong to this image yet, so the dataset is
    // not touched.
    DBDataset* ds = initPending ? nullptr : currentImage();
    const double width = zoomView->GetWindowWidth();
    const double centre = zoomView->GetWindowCenter();
    // The window becomes the image's own, so the cell's next rendering keeps it.
    if (ds && source->GetCurrentDataset() == ds) {
        ds->hasWindow = true;
        ds->windowWidth = width;
        ds->windowCenter = centre;
    }
    source->SetDefaultWidthCenter(width, centre);
    source->UpdataImageWwCc();
    source->m_MirrorHorizontal = zoomView->m_MirrorHorizontal;
    source->m_MirrorVertical = zoomView->m_MirrorVertical;
    source->SetInversion(zoomView->GetInversion());
    // Has to come before the cell's UpdataImage, which would otherwise run with the enlarged scale
    // (1.5 in place of 0.5). Zoom and centre stay as the user left them.
    if (ds)
        ds->fitScale = savedBaseScale;
    source->UpdataImage();
    filmlog::info(QStringLiteral("[FilmImageZoomDialog] 同步调节效果到原视图, WW=%1, WC=%2, zoom=%3")
                      .arg(width)
                      .arg(centre)
                      .arg(ds ? ds->zoom : 1.0));
}

// hide() sends no close event, so syncChangesToSourceView is not reached from here. Clearing
// initPending also disarms a timer that is still running.
void FilmImageZoomDialog::dropEverything()
{
    zoomView->ClearDataReferences();
    imageList = nullptr;
    image = nullptr;
    imageIndex = -1;
    sourceSlicerView = nullptr;
    initPending = false;
    if (isVisible())
        hide();
}

void FilmImageZoomDialog::releaseImageList(DBSlicer* list)
{
    // The view's own list is checked as well, because it is bound separately, in onDelayedInit,
    // and can differ from imageList.
    if (!list || list == imageList || zoomView->GetSlicer() == list)
        dropEverything();
}

void FilmImageZoomDialog::onImagesLeavingFilm(const QList<DBDataset*>& images)
{
    // Both the image taken over and the one the view really holds count, for the same reason as in
    // releaseImageList.
    if ((image && images.contains(image)) ||
        (zoomView->GetCurrentDataset() && images.contains(zoomView->GetCurrentDataset())))
        dropEverything();
}

// ---------------------------------------------------------------------------------------------
// Closing

void FilmImageZoomDialog::onCloseButtonClicked()
{
    syncChangesToSourceView();
    close();
}

void FilmImageZoomDialog::keyPressEvent(QKeyEvent* event)
{
    // Handled here and not passed on, since QDialog's own Escape handling would call reject() and
    // hand back again.
    if (event->key() == Qt::Key_Escape) {
        syncChangesToSourceView();
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FilmImageZoomDialog::closeEvent(QCloseEvent* event)
{
    syncChangesToSourceView();
    // Accepted without calling QDialog::closeEvent, whose default goes through reject().
    event->accept();
}

void FilmImageZoomDialog::reject()
{
    syncChangesToSourceView();
    QDialog::reject();
}

// ---------------------------------------------------------------------------------------------
// Moving the frameless window by its title bar

void FilmImageZoomDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && event->position().y() <= 35) {
        moving = true;
        // The grip point inside the window. With the window at 100,80 and a press at 150,90 the
        // offset is 50,10; dragging to 200,120 then moves the window to 150,110.
        moveOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void FilmImageZoomDialog::mouseMoveEvent(QMouseEvent* event)
{
    // The button state is tested too, so the window stops following the pointer if the release
    // went elsewhere.
    if (moving && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - moveOffset);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void FilmImageZoomDialog::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        moving = false;
        event->accept();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

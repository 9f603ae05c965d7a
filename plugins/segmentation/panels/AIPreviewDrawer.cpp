/*
 * Runs a drawer that opens and closes by animating its own height, offers the controls for a
 * pending preview or shows an inference error, and turns the user's clicks into signals for others
 * to act on. showPreview stores the preview's id, which the decision signals carry, and collapse
 * sets it back to -1 together with the refine and propagation state. animateOpen, closeError and
 * collapse share one height animation, so each stops it before setting new values. The propagating
 * flag locks the slider and the button from the first progress report until the run ends or the
 * drawer collapses.
 */
#include "AIPreviewDrawer.h"

#include "foundation/GlobalStyles.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using namespace GlobalStyles;

// The look shared by the merge, dilate and erode buttons. The colours fill %1 to %4 by position,
// so their order in arg must follow the placeholders.
QString neutralStyle()
{
    return QStringLiteral("QPushButton { background-color: %1; border: 1px solid %2; border-radius: 4px; color: #CCC;"
                          " font-size: 11px; min-height: 28px; padding: 0px 8px; }"
                          "QPushButton:hover { background-color: %3; }"
                          "QPushButton:pressed { background-color: %4; }")
        .arg(COLOR_BG_INPUT, COLOR_BORDER_LIGHT, COLOR_BG_SIDEBAR, COLOR_BG_DARK);
}

// A separator row: a frame one pixel high, owned by the given parent, so the caller only has to
// place it in a layout.
QFrame* line(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setFixedHeight(1);
    frame->setStyleSheet(QStringLiteral("QFrame { background-color: %1; border: none; }").arg(COLOR_BORDER_DARK));
    return frame;
}

QPushButton* button(const QString& text, const QString& style, QWidget* parent)
{
    auto* result = new QPushButton(text, parent);
    result->setStyleSheet(style);
    return result;
}

} // namespace

AIPreviewDrawer::AIPreviewDrawer(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AIPreviewDrawer"));
    // The order matters: connectControls uses the widgets and the timer that buildUi creates. The
    // drawer then starts closed, at height 0.
    buildUi();
    connectControls();
    setContentHeight(0);
    watchWindow();
}

AIPreviewDrawer::~AIPreviewDrawer()
{
    if (watchedWindow)
        watchedWindow->removeEventFilter(this);
}

void AIPreviewDrawer::buildUi()
{
    // A subclass of QWidget without its own painting shows a style sheet background only with this
    // attribute set.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("AIPreviewDrawer { background-color: %1; border-radius: 4px; }"
                                 "QCheckBox { color: #BBB; font-size: 11px; background: transparent; spacing: 4px; }"
                                 "QCheckBox::indicator { width: 14px; height: 14px; }"
                                 "QCheckBox::indicator:unchecked { border: 1px solid #666; border-radius: 3px; background: #333; }"
                                 "QCheckBox::indicator:checked { border: 1px solid #2196F3; border-radius: 3px; background: #2196F3; }")
                      .arg(COLOR_BG_PANEL));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(8);

    // 1: the error strip.
    errorStrip = new QFrame(this);
    // The style sheet below selects by this name. QLabel is itself a QFrame, so a plain QFrame
    // rule would draw the strip's border and background around the message label too.
    errorStrip->setObjectName(QStringLiteral("aiErrorStrip"));
    errorStrip->setFrameShape(QFrame::NoFrame);
    errorStrip->setStyleSheet(QStringLiteral("QFrame#aiErrorStrip { background-color: rgba(200,64,64,0.15);"
                                             " border: 1px solid rgba(200,64,64,0.35); border-radius: 4px; }"));
    auto* errorRow = new QHBoxLayout(errorStrip);
    errorRow->setContentsMargins(10, 6, 10, 6);
    errorRow->setSpacing(8);
    errorLbl = new QLabel(errorStrip);
    errorLbl->setWordWrap(true);
    errorLbl->setStyleSheet(QStringLiteral("QLabel { color: #EF5350; font-size: 11px; background: transparent; border: none; }"));
    retryBtn = button(QStringLiteral("重试"),
                      QStringLiteral("QPushButton { color: #EF5350; border: 1px solid #EF5350; border-radius: 3px;"
                                     " background-color: rgba(239,83,80,0.12); font-size: 10px; padding: 0px 8px; }"
                                     "QPushButton:hover { background-color: rgba(239,83,80,0.25); }"),
                      errorStrip);
    closeBtn = button(QStringLiteral("关闭"),
                      QStringLiteral("QPushButton { background-color: %1; border: 1px solid %2; border-radius: 3px;"
                                     " color: #CCC; font-size: 10px; padding: 0px 8px; }"
                                     "QPushButton:hover { background-color: %3; }")
                          .arg(COLOR_BG_INPUT, COLOR_BORDER_LIGHT, COLOR_BG_SIDEBAR),
                      errorStrip);
    retryBtn->setFixedHeight(22);
    closeBtn->setFixedHeight(22);
    errorRow->addWidget(errorLbl, 1);
    errorRow->addWidget(retryBtn);
    errorRow->addWidget(closeBtn);
    errorStrip->hide();
    column->addWidget(errorStrip);

    // 2: the decisions.
    auto* decisions = new QHBoxLayout;
    decisions->setSpacing(8);
    keepButton = button(QStringLiteral("保留为新"),
                        QStringLiteral("QPushButton { background-color: #2196F3; border: 1px solid #1976D2; border-radius: 4px;"
                                       " color: white; font-weight: bold; font-size: 11px; min-height: 28px; padding: 0px 8px; }"
                                       "QPushButton:hover { background-color: #42A5F5; }"
                                       "QPushButton:pressed { background-color: #1976D2; }"),
                        this);
    keepButton->setToolTip(QStringLiteral("将 AI 预览 Mask 保留为一个新 Mask"));
    mergeIntoButton = button(QStringLiteral("合入当前"), neutralStyle(), this);
    mergeIntoButton->setToolTip(QStringLiteral("将预览合并到当前编辑 Mask"));
    discardBtn = button(QStringLiteral("丢弃"),
                        QStringLiteral("QPushButton { background-color: %1; border: 1px solid %2; border-radius: 4px;"
                                       " color: #999; font-size: 11px; min-height: 28px; padding: 0px 8px; }"
                                       "QPushButton:hover { background-color: rgba(200,64,64,0.25); border-color: #C84040;"
                                       " color: #EF5350; }")
                            .arg(COLOR_BG_INPUT, COLOR_BORDER_LIGHT),
                        this);
    discardBtn->setToolTip(QStringLiteral("不要此预览（Esc 快捷关闭）"));
    for (QPushButton* each : {keepButton, mergeIntoButton, discardBtn})
        decisions->addWidget(each);
    column->addLayout(decisions);

    // 3, 4: post-processing.
    column->addWidget(line(this));
    auto* post = new QHBoxLayout;
    post->setSpacing(8);
    largestBox = new QCheckBox(QStringLiteral("最大连通"), this);
    holesBox = new QCheckBox(QStringLiteral("填孔"), this);
    dilateBtn = button(QStringLiteral("膨胀"), neutralStyle(), this);
    erodeBtn = button(QStringLiteral("腐蚀"), neutralStyle(), this);
    for (QPushButton* each : {dilateBtn, erodeBtn}) {
        each->setFixedWidth(56);
        each->setMinimumHeight(28);
    }
    post->addWidget(largestBox);
    post->addWidget(holesBox);
    post->addStretch();
    post->addWidget(dilateBtn);
    post->addWidget(erodeBtn);
    column->addLayout(post);

    // 5, 6: propagation.
    propagationControls = new QWidget(this);
    auto* propagationColumn = new QVBoxLayout(propagationControls);
    propagationColumn->setContentsMargins(0, 0, 0, 0);
    propagationColumn->setSpacing(8);
    propagationColumn->addWidget(line(propagationControls));
    auto* propagation = new QHBoxLayout;
    propagation->setSpacing(8);
    auto* propagationTitle = new QLabel(QStringLiteral("层间传播"), propagationControls);
    propagationTitle->setStyleSheet(QStringLiteral("QLabel { color: #999; font-size: 11px; background: transparent; }"));
    slider = new QSlider(Qt::Horizontal, propagationControls);
    // 0 stands for no propagation: updatePropagateButton enables the button only from 1 upwards.
    slider->setRange(0, 5);
    slider->setValue(0);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setFixedWidth(120);
    slider->setStyleSheet(QStringLiteral("QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
                                         "QSlider::handle:horizontal { width: 12px; height: 12px; margin: -4px 0;"
                                         " border-radius: 6px; background: #2196F3; }"
                                         "QSlider::sub-page:horizontal { background: #2196F3; border-radius: 2px; }")
                              .arg(COLOR_BG_DARK));
    rangeLbl = new QLabel(QStringLiteral("±0 层"), propagationControls);
    rangeLbl->setMinimumWidth(56);
    rangeLbl->setStyleSheet(QStringLiteral("QLabel { color: #BBB; font-size: 11px; background: transparent; }"));
    propagateBtn =
        button(QStringLiteral("传播 ▸"),
               QStringLiteral("QPushButton { background-color: #1976D2; color: white; font-size: 11px;"
                              " border: none; border-radius: 3px; padding: 0px 8px; }"
                              "QPushButton:hover { background-color: #2196F3; }"
                              "QPushButton:disabled { background-color: #444; color: #777; }"),
               propagationControls);
    propagateBtn->setFixedHeight(20);
    propagateBtn->setCursor(Qt::PointingHandCursor);
    propagateBtn->setEnabled(false);
    propagation->addWidget(propagationTitle);
    propagation->addWidget(slider);
    propagation->addWidget(rangeLbl);
    propagation->addStretch();
    propagation->addWidget(propagateBtn);
    propagationColumn->addLayout(propagation);
    column->addWidget(propagationControls);

    // 7: progress.
    progress = new QProgressBar(this);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setFixedHeight(4);
    progress->setTextVisible(false);
    progress->setStyleSheet(QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 2px; }"
                                           "QProgressBar::chunk { background-color: #2196F3; border-radius: 2px; }")
                                .arg(COLOR_BG_DARK));
    progress->hide();
    column->addWidget(progress);
    // Hiding the container takes its separator, slider, label and button out of the layout at
    // once, so a drawer opened only for an error reserves no height for them.
    propagationControls->hide();

    // The animation looks the property up by this string at run time, so renaming the property
    // without changing the string would stop the drawer from moving, with no compile error.
    heightAnimation = new QPropertyAnimation(this, "contentHeight", this);
    autoClose = new QTimer(this);
    autoClose->setSingleShot(true);
    autoClose->setInterval(kAutoCloseMs);
}

void AIPreviewDrawer::connectControls()
{
    // Makes the click handler for one decision signal. The mask id is read when the button is
    // clicked, not when it is connected, so the signal names the preview pending at that moment.
    // The drawer does not close by itself here; that takes a call to collapse.
    const auto decision = [this](void (AIPreviewDrawer::*signal)(int)) {
        return [this, signal] {
            if (hasPendingPreview())
                emit(this->*signal)(previewMaskId);
        };
    };
    connect(keepButton, &QPushButton::clicked, this, decision(&AIPreviewDrawer::decisionKeepAsNew));
    connect(mergeIntoButton, &QPushButton::clicked, this, decision(&AIPreviewDrawer::decisionMergeIntoCurrent));
    connect(discardBtn, &QPushButton::clicked, this, decision(&AIPreviewDrawer::decisionDiscard));
    // toggled also fires when code changes the box, hence the check for a pending preview. The new
    // state travels with the signal, so unticking is reported as well as ticking.
    connect(largestBox, &QCheckBox::toggled, this, [this](bool on) {
        if (hasPendingPreview())
            emit postProcessRequested(KeepLargest, on);
    });
    connect(holesBox, &QCheckBox::toggled, this, [this](bool on) {
        if (hasPendingPreview())
            emit postProcessRequested(FillHoles, on);
    });
    connect(dilateBtn, &QPushButton::clicked, this, [this] {
        if (!hasPendingPreview())
            return;
        // Counted before the signal goes out, so during the slots the count already includes this
        // step. Every click is one more step, and since a button has no off state the flag sent is
        // always true.
        ++dilateCount;
        emit postProcessRequested(Dilate, true);
    });
    connect(erodeBtn, &QPushButton::clicked, this, [this] {
        if (!hasPendingPreview())
            return;
        ++erodeCount;
        emit postProcessRequested(Erode, true);
    });
    // Runs for changes made in code too, so setting the slider to 0 from another value also brings
    // the label and the button up to date.
    connect(slider, &QSlider::valueChanged, this, [this](int value) {
        rangeLbl->setText(QStringLiteral("±%1 层").arg(value));
        updatePropagateButton();
    });
    connect(propagateBtn, &QPushButton::clicked, this, [this] {
        if (slider->value() > 0)
            emit propagationRequested(slider->value());
    });
    connect(closeBtn, &QPushButton::clicked, this, &AIPreviewDrawer::closeError);
    connect(retryBtn, &QPushButton::clicked, this, [this] {
        autoClose->stop();
        errorStrip->hide();
        // A pending preview would otherwise stay in the mask manager with nothing showing it.
        if (hasPendingPreview())
            emit decisionDiscard(previewMaskId);
        // collapse sets previewMaskId to -1, so the discard above has to go out first. The retry
        // is announced last: a slot that shows a new preview straight away would otherwise have it
        // wiped by collapse.
        collapse();
        emit retryRequested();
    });
    connect(autoClose, &QTimer::timeout, this, &AIPreviewDrawer::closeError);
}

// Escape is caught by an event filter on the top-level window, and that window changes if the
// drawer is moved to another parent. showPreview and showError therefore call this again; it moves
// the filter from the old window to the present one, or does nothing if they are the same. Without
// a parent, window() returns the drawer itself, which gets no filter.
void AIPreviewDrawer::watchWindow()
{
    QWidget* top = window();
    if (top == watchedWindow)
        return;
    if (watchedWindow)
        watchedWindow->removeEventFilter(this);
    watchedWindow = top;
    if (top && top != this)
        top->installEventFilter(this);
}

// Equal limits pin the height, so the surrounding layout can neither stretch nor squeeze the
// drawer.
void AIPreviewDrawer::setContentHeight(int height)
{
    setMaximumHeight(height);
    setMinimumHeight(height);
}

// Opens to the larger of the layout's size hint and the given floor: with a floor of 160, a hint
// of 130 opens to 160 and a hint of 190 to 190. The hint counts only rows that are not hidden, so
// callers must show or hide rows before calling this. The movement starts from 0 whatever the
// present height.
void AIPreviewDrawer::animateOpen(int minimumHeight)
{
    setMaximumHeight(QWIDGETSIZE_MAX);
    setMinimumHeight(0);
    openHeight = qMax(sizeHint().height(), minimumHeight);
    heightAnimation->stop();
    heightAnimation->setDuration(kOpenMs);
    heightAnimation->setEasingCurve(QEasingCurve::OutCubic);
    heightAnimation->setStartValue(0);
    heightAnimation->setEndValue(openHeight);
    heightAnimation->start();
}

void AIPreviewDrawer::showPreview(int id, int slice)
{
    watchWindow();
    errorStrip->hide();
    // A countdown left over from an earlier error would otherwise call closeError and start
    // another height animation while this preview is on display.
    autoClose->stop();
    previewMaskId = id;
    sliceIndex = slice;
    // The step counts belong to one preview, so a new one starts from zero.
    dilateCount = 0;
    erodeCount = 0;
    setPropagationControlsVisible(true);
    animateOpen(kPreviewMinHeight);
}

// Leaves previewMaskId alone, so a preview that was pending stays pending behind the error, and
// closeError can return to it.
void AIPreviewDrawer::showError(const QString& reason)
{
    watchWindow();
    errorLbl->setText(QStringLiteral("⚠ AI 推理失败: %1").arg(reason));
    errorStrip->show();
    animateOpen(kErrorMinHeight);
    // start restarts a countdown that is already running, so a second error gets the full display
    // time.
    autoClose->start(kAutoCloseMs);
}

bool AIPreviewDrawer::isErrorShown() const
{
    // isHidden looks at the strip's own flag, whereas isVisible would also be false whenever a
    // parent is not on screen.
    return !errorStrip->isHidden();
}

void AIPreviewDrawer::closeError()
{
    autoClose->stop();
    if (!hasPendingPreview()) {
        collapse();
        return;
    }
    // The preview stays on display: only the strip goes and the drawer fits the rows left.
    errorStrip->hide();
    // Read before the limits are released, so that the animation sets out from the height on
    // screen. At 220 with a hint of 170 above the floor, the drawer shrinks from 220 to 170 and
    // does not open again from 0.
    const int from = height();
    setMaximumHeight(QWIDGETSIZE_MAX);
    setMinimumHeight(0);
    openHeight = qMax(sizeHint().height(), kPreviewMinHeight);
    heightAnimation->stop();
    heightAnimation->setDuration(kCloseMs);
    heightAnimation->setEasingCurve(QEasingCurve::InCubic);
    heightAnimation->setStartValue(from);
    heightAnimation->setEndValue(openHeight);
    heightAnimation->start();
}

// Closes from the present height and resets the state at once, without waiting for the animation
// to end. No decision signal is sent from here, so a caller that wants the preview discarded must
// emit that first, while previewMaskId still holds the id.
void AIPreviewDrawer::collapse()
{
    heightAnimation->stop();
    autoClose->stop();
    heightAnimation->setDuration(kCloseMs);
    heightAnimation->setEasingCurve(QEasingCurve::InCubic);
    heightAnimation->setStartValue(height());
    heightAnimation->setEndValue(0);
    heightAnimation->start();
    previewMaskId = -1;
    sliceIndex = 0;
    refineActive = false;
    // Noted before the lists are emptied. refinePointsChanged is then sent only if there were
    // points to lose, and only at the end, when the rest of the state has been reset.
    const bool hadPoints = !positiveRefinePoints.isEmpty() || !negativeRefinePoints.isEmpty();
    positiveRefinePoints.clear();
    negativeRefinePoints.clear();
    // Slots of this signal run with previewMaskId already at -1 but propagating still true; the
    // flag is cleared just below.
    if (propagating)
        emit propagationCancelled();
    slider->setValue(0);
    propagating = false;
    setPropagationControlsVisible(false);
    if (hadPoints)
        emit refinePointsChanged();
}

bool AIPreviewDrawer::isKeepLargestChecked() const
{
    return largestBox->isChecked();
}

bool AIPreviewDrawer::isFillHolesChecked() const
{
    return holesBox->isChecked();
}

// Only the counters go back to zero: no signal is sent and no mask is touched here.
void AIPreviewDrawer::resetMorphologySteps()
{
    dilateCount = 0;
    erodeCount = 0;
}

void AIPreviewDrawer::setPostProcessEnabled(bool enabled)
{
    // The casts give the braced list a single element type; with check boxes and push buttons
    // mixed, the compiler could not deduce one.
    for (QWidget* each : {static_cast<QWidget*>(largestBox), static_cast<QWidget*>(holesBox),
                          static_cast<QWidget*>(dilateBtn), static_cast<QWidget*>(erodeBtn)})
        each->setEnabled(enabled);
}

void AIPreviewDrawer::updatePropagateButton()
{
    // Depends on the slider and on the flag, so this has to be called after either of them
    // changes.
    propagateBtn->setEnabled(slider->value() > 0 && !propagating);
}

// Showing and hiding are not mirror images. Showing unlocks the slider and works out the button's
// state from the present values, while hiding puts the whole row back to idle: no progress bar,
// slider at 0, the button's first text and no run in progress.
void AIPreviewDrawer::setPropagationControlsVisible(bool visible)
{
    propagationControls->setVisible(visible);
    if (visible) {
        slider->setEnabled(true);
        updatePropagateButton();
        return;
    }
    progress->hide();
    slider->setValue(0);
    // setValue reports nothing when the slider is already at 0, so the button is disabled here
    // explicitly and does not depend on the valueChanged handler.
    propagateBtn->setEnabled(false);
    propagateBtn->setText(QStringLiteral("传播 ▸"));
    propagating = false;
}

// A positive total reports a step of a running propagation; a total of zero or less ends the
// running state and also keeps the division below away from zero.
void AIPreviewDrawer::setPropagationProgress(int done, int total)
{
    if (total > 0) {
        // The first report of a run switches the row to its busy look and locks the slider, so the
        // chosen range cannot change midway. Later reports only move the bar and the label.
        if (!propagating) {
            propagating = true;
            progress->show();
            slider->setEnabled(false);
            propagateBtn->setText(QStringLiteral("传播中..."));
            propagateBtn->setEnabled(false);
        }
        // Multiplying first keeps the integer division useful: 1 of 3 gives 33, 2 of 3 gives 66
        // and 3 of 3 gives 100, while done / total alone would stay 0 until the last step.
        progress->setValue(done * 100 / total);
        rangeLbl->setText(QStringLiteral("±%1/%2").arg(done).arg(total));
        return;
    }
    progress->hide();
    propagating = false;
    slider->setEnabled(true);
    propagateBtn->setText(QStringLiteral("传播 ▸"));
    updatePropagateButton();
}

// The argument is not used. The flag has to be cleared before updatePropagateButton, which keeps
// the button disabled as long as propagating is set.
void AIPreviewDrawer::onPropagationFinished(int)
{
    propagating = false;
    progress->hide();
    slider->setEnabled(true);
    propagateBtn->setText(QStringLiteral("传播 ▸"));
    updatePropagateButton();
    // Progress reports have overwritten the label with done and total. The slider did not move
    // during the run, so no valueChanged would bring its text back.
    rangeLbl->setText(QStringLiteral("±%1 层").arg(slider->value()));
}

// The first argument is ignored, so a failure is shown whichever request it belongs to, and a
// later one replaces the text of an earlier one.
void AIPreviewDrawer::onAIInferenceFailed(qulonglong, QString reason)
{
    showError(reason);
}

// Goes through the same strip and countdown as a failure. The 8 seconds are only wording: nothing
// in this class measures the inference time.
void AIPreviewDrawer::onAIInferenceTimeout(qulonglong)
{
    showError(QStringLiteral("推理超时（>8s），请重试"));
}

// Takes Escape from the window only while a preview is pending; returning true then keeps the key
// from reaching the window. Other events go on to the base class. The type is tested before the
// cast because only key events are QKeyEvent objects.
bool AIPreviewDrawer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watchedWindow && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && hasPendingPreview()) {
        // Only the request is sent. The preview stays pending and the drawer open until collapse
        // is called.
        emit decisionDiscard(previewMaskId);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Switching off drops the points of both kinds, while switching on keeps what is there. The signal
// goes out on each call, even if nothing has changed, so a slot must not call this again
// unconditionally.
void AIPreviewDrawer::setRefineActive(bool active)
{
    refineActive = active;
    if (!active) {
        positiveRefinePoints.clear();
        negativeRefinePoints.clear();
    }
    emit refinePointsChanged();
}

// Points are kept in the order they arrive, duplicates included. The signal carries no data, so
// listeners have to read the lists from the drawer.
void AIPreviewDrawer::addRefinePoint(QPointF point, bool positive)
{
    (positive ? positiveRefinePoints : negativeRefinePoints).append(point);
    emit refinePointsChanged();
}

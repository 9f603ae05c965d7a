// AIPreviewDrawer: the side panel's strip that slides open when an AI inference has produced a
// preview mask on a slice, and closes when the user has decided about it. It offers the three
// decisions (keep as a new mask, merge into the editable mask, discard; Esc discards too),
// post-processing of the preview, propagation to neighbouring slices with progress, and an
// error strip with retry and close that closes the drawer by itself after 5 s.
//
// It changes no mask: it emits signals that the panel turns into model operations and answers
// the panel's questions about its post-processing state. A pending preview is never left without
// the drawer showing it: while one is pending, closing the error strip (by hand or by the 5 s
// timer) hides only the strip, and retry first discards the preview.
//
// While refinement is on, points clicked on the MPR views are collected in slice-image pixels.
#pragma once

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QSlider;
class QTimer;

class AIPreviewDrawer : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int contentHeight READ contentHeight WRITE setContentHeight)
public:
    enum PostProcessOp { KeepLargest = 0, FillHoles = 1, Dilate = 2, Erode = 3 };
    Q_ENUM(PostProcessOp)

    static constexpr int kOpenMs = 200;
    static constexpr int kCloseMs = 150;
    static constexpr int kAutoCloseMs = 5000;
    static constexpr int kPreviewMinHeight = 110;
    static constexpr int kErrorMinHeight = 60;

    explicit AIPreviewDrawer(QWidget* parent = nullptr);
    ~AIPreviewDrawer() override;

    int contentHeight() const { return maximumHeight(); }
    void setContentHeight(int height);

    void showPreview(int previewMaskId, int sliceIndex);
    void showError(const QString& reason);
    void collapse();
    bool hasPendingPreview() const { return previewMaskId >= 0; }
    int pendingPreviewId() const { return previewMaskId; }
    int previewSliceIndex() const { return sliceIndex; }
    bool isKeepLargestChecked() const;
    bool isFillHolesChecked() const;
    int dilateSteps() const { return dilateCount; }
    int erodeSteps() const { return erodeCount; }
    void resetMorphologySteps();
    void setPostProcessEnabled(bool enabled);
    void setPropagationProgress(int done, int total);
    void onPropagationFinished(int totalLayers);
    bool isPropagating() const { return propagating; }
    int targetHeight() const { return openHeight; }
    bool isErrorShown() const;

    bool isRefineActive() const { return refineActive; }
    void setRefineActive(bool active);
    void addRefinePoint(QPointF point, bool positive);
    const QList<QPointF>& getPositiveRefinePoints() const { return positiveRefinePoints; }
    const QList<QPointF>& getNegativeRefinePoints() const { return negativeRefinePoints; }

    // The controls, for the panel's checks and tests.
    QPushButton* keepAsNewButton() const { return keepButton; }
    QPushButton* mergeButton() const { return mergeIntoButton; }
    QPushButton* discardButton() const { return discardBtn; }
    QCheckBox* keepLargestBox() const { return largestBox; }
    QCheckBox* fillHolesBox() const { return holesBox; }
    QPushButton* dilateButton() const { return dilateBtn; }
    QPushButton* erodeButton() const { return erodeBtn; }
    QSlider* rangeSlider() const { return slider; }
    QLabel* rangeLabel() const { return rangeLbl; }
    QPushButton* propagateButton() const { return propagateBtn; }
    QProgressBar* progressBar() const { return progress; }
    QLabel* errorLabel() const { return errorLbl; }
    QPushButton* retryButton() const { return retryBtn; }
    QPushButton* closeButton() const { return closeBtn; }
    QTimer* autoCloseTimer() const { return autoClose; }

signals:
    void decisionKeepAsNew(int previewMaskId);
    void decisionMergeIntoCurrent(int previewMaskId);
    void decisionDiscard(int previewMaskId);
    void postProcessRequested(AIPreviewDrawer::PostProcessOp op, bool checked);
    void retryRequested();
    void propagationRequested(int deltaN);
    void propagationCancelled();
    void refinePointsChanged();

public slots:
    void onAIInferenceFailed(qulonglong reqId, QString reason);
    void onAIInferenceTimeout(qulonglong reqId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildUi();
    void connectControls();
    void setPropagationControlsVisible(bool visible);
    void updatePropagateButton();
    void animateOpen(int minimumHeight);
    // Closes the error strip: hides it (keeping a pending preview open), else closes the drawer.
    void closeError();
    void watchWindow();

    QPushButton* keepButton = nullptr;
    QPushButton* mergeIntoButton = nullptr;
    QPushButton* discardBtn = nullptr;
    QCheckBox* largestBox = nullptr;
    QCheckBox* holesBox = nullptr;
    QPushButton* dilateBtn = nullptr;
    QPushButton* erodeBtn = nullptr;
    QPropertyAnimation* heightAnimation = nullptr;
    QFrame* errorStrip = nullptr;
    QLabel* errorLbl = nullptr;
    QPushButton* retryBtn = nullptr;
    QPushButton* closeBtn = nullptr;
    QTimer* autoClose = nullptr;
    int previewMaskId = -1;
    int openHeight = 200;
    int sliceIndex = 0;
    int dilateCount = 0;
    int erodeCount = 0;
    QList<QPointF> positiveRefinePoints;
    QList<QPointF> negativeRefinePoints;
    bool refineActive = false;
    // The separator and the propagation row, shown and hidden as one: each widget shown on its
    // own inside a shown window asks the display server where the pointer is.
    QWidget* propagationControls = nullptr;
    QSlider* slider = nullptr;
    QLabel* rangeLbl = nullptr;
    QPushButton* propagateBtn = nullptr;
    QProgressBar* progress = nullptr;
    bool propagating = false;
    QPointer<QWidget> watchedWindow;
};


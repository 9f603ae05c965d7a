// FilmImageZoomDialog: one film cell's image enlarged in a frameless window of its own.
//
// The enlarged view shows the same DBDataset as the cell, starting from the cell's window,
// mirroring, inversion, zoom and pan; every way of closing (Escape, the close button, the
// window's close, reject) hands the adjusted window, mirroring and inversion back to the cell
// and leaves the image's zoom and pan as adjusted, relative to the cell's own fit.
//
// Lifetime of what it shows: the source cell view is watched (a guarded pointer); the image
// list and image are not owned. The enlarged view forgets the list whenever the dialog hides,
// when releaseImageList names the list (the film list is being replaced or freed) and when
// imagesLeavingFilm names its image; in the last two cases a visible dialog closes without
// handing anything back. Closing only hides the dialog; it is reused.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QPointer>

class DBDataset;
class DBSlicer;
class QLabel;
class QPushButton;
class SlicerView;

class ZEROVACORE_EXPORT FilmImageZoomDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FilmImageZoomDialog(QWidget* parent = nullptr);
    ~FilmImageZoomDialog() override;

    // Takes over a cell view (null is ignored). On a visible dialog the enlarged view is
    // initialised at once, so a later hand-back reaches the cell named here.
    void setSlicerView(SlicerView* view);

    SlicerView* enlargedView() const { return zoomView; }
    SlicerView* sourceView() const { return sourceSlicerView.data(); }
    QString titleText() const;
    bool isInitialisationPending() const { return initPending; }

public Q_SLOTS:
    // The film list is replaced or freed: forget it (null forgets any list).
    void releaseImageList(DBSlicer* list = nullptr);
    // Images leave the film: forget the shown one when it is among them.
    void onImagesLeavingFilm(const QList<DBDataset*>& images);
    void reject() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private Q_SLOTS:
    void onCloseButtonClicked();
    void onDelayedInit();

private:
    void setupUI();
    void syncChangesToSourceView();
    // Forgets list, image and source, and hides the dialog without handing anything back.
    void dropEverything();
    DBDataset* currentImage() const;

    SlicerView* zoomView = nullptr;
    QPointer<SlicerView> sourceSlicerView;
    QLabel* titleLabel = nullptr;
    QPushButton* closeButton = nullptr;
    DBSlicer* imageList = nullptr;
    int imageIndex = -1;
    DBDataset* image = nullptr; // the image taken over, to tell when it leaves the film
    double savedZoom = 1.0;
    double savedCenterX = 0.0;
    double savedCenterY = 0.0;
    double savedBaseScale = 1.0;
    bool initPending = false;
    bool moving = false;
    QPoint moveOffset;
};

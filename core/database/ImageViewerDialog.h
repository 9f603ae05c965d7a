// ImageViewerDialog: shows one image file in a modal dialog.
//
// A file whose name ends in ".dcm" or ".dicom" (any case) is rendered through DCMTK with its
// default grey mapping (8 bits; colour images as RGB, multi-frame files by their first frame);
// any other file is read by Qt's image readers. A label above the picture names the file and its
// size, or says why nothing is shown; the picture pans by dragging and zooms with the wheel.
// A picture larger than 800 x 600 is fitted into the view whenever the view changes size (so
// it fills the dialog once that has its size), until the user zooms with the wheel.
// Everything is read synchronously in the constructor; run the dialog with exec().
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QDialog>
#include <QString>

class GraphicsView;
class QGraphicsPixmapItem;
class QEvent;
class QGraphicsScene;
class QLabel;
class QPixmap;
class QPushButton;
class QVBoxLayout;

class ZEROVACORE_EXPORT ImageViewerDialog : public QDialog
{
    Q_OBJECT
public:
    ImageViewerDialog(const QString& filePath, QWidget* parent = nullptr);
    ~ImageViewerDialog() override;

protected:
    // Watches the picture view's viewport: a new size fits the picture again, a wheel step
    // ends the fitting.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupUI();
    void loadImage();
    // Puts the picture into the emptied scene: at scale 1 up to 800 x 600, fitted above that.
    void showPixmap(const QPixmap& pixmap);

    QString filePath;
    QVBoxLayout* mainLayout = nullptr;
    GraphicsView* graphicsView = nullptr;
    QGraphicsScene* scene = nullptr;
    QPushButton* closeButton = nullptr;
    QLabel* infoLabel = nullptr;
    // The large picture kept fitted to the view; null for small pictures and once the user
    // has zoomed.
    QGraphicsPixmapItem* fittedItem = nullptr;
};

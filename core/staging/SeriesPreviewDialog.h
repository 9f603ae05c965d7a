// SeriesPreviewDialog: a modal look through one series of the study without loading it into
// the page's views, with a button that asks the opener to show it instead (seriesSwitchRequested).
// The 2D and the 3D page both open it from their series panels. The images are read once, in the
// constructor; images that cannot be read are left out, and the slider, the paging and the
// texts follow the images that were read, so the texts always describe the image shown.
//
// Paging: buttons, Left/Up and Right/Down, Home/End, Page Up/Down (ten images), the slider, the
// wheel, and a left drag of 30 pixels per image (downward forward on the image, upward forward on
// the dialog's margins). Nothing wraps around.
#pragma once

#include "database/Images.h"
#include "foundation/ZerovaCoreExport.h"

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QString>

class DBSlicer;
class QLabel;
class QPushButton;
class QSlider;
class SlicerView;

class ZEROVACORE_EXPORT SeriesPreviewDialog : public QDialog
{
    Q_OBJECT
public:
    SeriesPreviewDialog(const QString& seriesId, const QString& currentSeriesId, QWidget* parent = nullptr);
    SeriesPreviewDialog(const QString& seriesId, QWidget* parent = nullptr);
    ~SeriesPreviewDialog() override;

    QString seriesId() const { return m_seriesId; }
    // ---- read-only views for tests ----
    int currentIndex() const { return m_currentIndex; }
    // The images that were read (the records of the series less the unreadable ones).
    int imageCount() const { return int(m_loadedRecords.size()); }
    const QList<Images>& imageRecords() const { return m_imageList; }
    SlicerView* slicerView() const { return m_slicerView; }
    DBSlicer* slicer() const { return m_slicer; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* positionLabel() const { return m_positionLabel; }
    QSlider* imageSlider() const { return m_imageSlider; }
    QPushButton* prevButton() const { return m_prevButton; }
    QPushButton* nextButton() const { return m_nextButton; }
    QPushButton* switchButton() const { return m_switchButton; }

Q_SIGNALS:
    void seriesSwitchRequested(QString seriesId);

public Q_SLOTS:
    void onPrevImage();
    void onNextImage();
    void onSliderChanged(int value);
    void onSwitchToSeries();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setupUI();
    void loadSeriesData();
    void showImage(int index);
    void updateInfo();
    // Drag paging: `sign` +1 on the image (downward forward), -1 on the dialog.
    void startDrag(QWidget* widget, const QPoint& pos);
    void dragTo(const QPoint& pos, int sign);
    void endDrag(QWidget* widget);

    QString m_seriesId;
    QString m_currentSeriesId;
    SlicerView* m_slicerView = nullptr;
    DBSlicer* m_slicer = nullptr;
    QList<Images> m_imageList;
    // Index into m_imageList of each image of m_slicer, in the same order.
    QList<int> m_loadedRecords;
    int m_currentIndex = 0;
    bool m_dragging = false;
    QPoint m_dragStartPos;
    int m_dragStartIndex = 0;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_positionLabel = nullptr;
    QSlider* m_imageSlider = nullptr;
    QPushButton* m_prevButton = nullptr;
    QPushButton* m_nextButton = nullptr;
    QPushButton* m_switchButton = nullptr;
};

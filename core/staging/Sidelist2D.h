// Sidelist2D: the collapsible series panel at the right edge of the 2D page.
//
// It lists the current study's series in two groups, "当前序列" (acquired) and "分析结果"
// (derived series made inside the viewer), with SeriesBrowserWidget; turns double clicks and
// context-menu commands into signals for the page (preview, switch); renames and deletes derived
// series through its DerivedSeriesManager; sends images of the study to a DICOM peer through the
// send queue; and hosts the staging area (ImageStorageWidget), whose images it files as derived
// DICOM series of the same patient and study, exports as PNG files, or settles when the page
// closes. Collapsed it is a 15-pixel strip; a left click on the strip expands it (animated) to
// 180, 220 or 260 pixels by the primary screen's width.
//
// Filing staged images (Sidelist2DStorage.cpp): every series gets a folder of its own under
// "<app data>/Screenshots", files "IMG_%05d.dcm" carrying the patient and study identity of the
// study's own images (never placeholders), a new series UID, and for raw slices the plane they
// were staged with. The Series and Images rows are checked; on a failure nothing of the series
// stays behind and every image stays staged. Only images that were written (or exported) leave
// the staging area.
//
// Sends run on DicomSendThreads owned by the send queue's registry, so a send outlives the panel
// and is released only once its thread has finished. GUI thread only.
#pragma once

#include "ImageStorageWidget.h"

#include "database/Series.h"
#include "foundation/ZerovaCoreExport.h"

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

class DerivedSeriesManager;
class QLabel;
class QMenu;
class QPropertyAnimation;
class SeriesBrowserWidget;

class ZEROVACORE_EXPORT Sidelist2D : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCollapsedWidth = 15;
    // The expanded width on a primary screen this wide: 260 from 3840, 220 from 1920, else 180.
    static int expandedWidthFor(int screenWidth);

    explicit Sidelist2D(QWidget* parent = nullptr);
    ~Sidelist2D() override;

    void setStudyId(const QString& studyId);
    QString studyId() const { return m_currentStudyId; }
    void setCurrentSeriesId(const QString& seriesId);
    QString currentSeriesId() const { return m_currentSeriesId; }
    void clearCurrentSeriesSelection();
    void refreshSeriesList();
    QStringList getSelectedSeriesIds() const;

    void setCollapsed(bool collapsed, bool animated);
    bool isCollapsed() const { return m_collapsed; }
    void toggleCollapse();
    void setCurrentSeriesVisible(bool visible);
    bool isCurrentSeriesVisible() const;
    void setAnalysisResultsVisible(bool visible);
    bool isAnalysisResultsVisible() const;
    void setMultiSelectionMode(bool enabled);
    bool isMultiSelectionMode() const;

    QString addDerivedSeries(const QString& parentId, const QString& type, const QPixmap& capture);
    // Deletes a derived series without asking; false for an acquired or unknown series.
    bool deleteDerivedSeries(const QString& seriesId);

    void addStoredImage(const QImage& image, const QString& sourceSeries, const QString& description);
    void addStoredRawImage(const QList<short>& pixelData, int width, int height, double windowWidth,
                           double windowCenter, const QString& imagePosition, const QString& imageOrientation,
                           const QString& pixelSpacing, double sliceThickness, const QString& modality,
                           const QString& studyInstanceUID, const QString& sourceSeries, const QString& description);
    bool hasUnsavedStorageData() const;
    // Asks what becomes of the staged images when the page closes; false keeps the page open.
    bool promptHandleStorageOnClose();

    // The context menu of a series (the caller owns it); null for an empty id.
    QMenu* createContextMenu(const QString& seriesId);
    // The width the panel has in its current state.
    int targetWidth() const;

    SeriesBrowserWidget* seriesBrowser() const { return m_seriesBrowser; }
    ImageStorageWidget* storageWidget() const { return m_storageWidget; }
    DerivedSeriesManager* derivedManager() const { return m_derivedManager; }
    QWidget* collapseStrip() const { return m_collapseStrip; }
    QLabel* arrowLabel() const { return m_arrowLabel; }
    QWidget* contentWidget() const { return m_contentWidget; }

Q_SIGNALS:
    void seriesSelected(QString seriesId);
    void seriesPreviewRequested(QString seriesId);
    void derivedSeriesCreated(QString seriesId);
    void derivedSeriesDeleted(QString seriesId);
    void derivedSeriesDescriptionChanged(QString seriesId, QString newDescription);
    void statusMessage(QString message);
    void multiSeriesCompareRequested(QStringList seriesIds);

public Q_SLOTS:
    void onDeleteDerivedSeries();
    void onEditSeriesDescription();
    void onSendToPACS(const QString& seriesId = QString());
    void onMultiSeriesCompare();
    void onExportSeries();
    void onPrintSeries();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private Q_SLOTS:
    void onCollapseButtonClicked();
    void onSeriesItemClicked(const QString& seriesId);
    void onSeriesItemDoubleClicked(const QString& seriesId);
    void onShowContextMenu(const QString& seriesId, const QPoint& globalPos);
    void onAnimationFinished();
    void onStorageConvertToSeries(QList<ImageStorageWidget::StoredImage> images);
    void onStorageExport(QList<ImageStorageWidget::StoredImage> images);

private:
    void setupUI();
    void setupCollapseButton();
    void loadSeriesData();
    int getExpandedWidth() const;
    void applyCollapsed(bool collapsed, bool animated);
    // Writes the images as one derived series and records it; the new series UID, or empty when
    // nothing was filed. `written` receives the images that are now in the series.
    QString createSeriesFromImages(const QList<ImageStorageWidget::StoredImage>& images, const QString& name,
                                   const QString& type, QList<ImageStorageWidget::StoredImage>* written = nullptr);
    // Saves the images as PNG files after asking where; false when the user cancelled.
    // `saved` receives the images that were written.
    bool exportImages(const QList<ImageStorageWidget::StoredImage>& images,
                      QList<ImageStorageWidget::StoredImage>* saved);
    // Takes these images (and no others) out of the staging area.
    void removeFromStorage(const QList<ImageStorageWidget::StoredImage>& images);

    QWidget* m_collapseStrip = nullptr;
    QLabel* m_arrowLabel = nullptr;
    QWidget* m_contentWidget = nullptr;
    SeriesBrowserWidget* m_seriesBrowser = nullptr;
    ImageStorageWidget* m_storageWidget = nullptr;
    QPropertyAnimation* m_widthAnimation = nullptr;
    QString m_currentStudyId;
    QString m_currentSeriesId;
    DerivedSeriesManager* m_derivedManager = nullptr;
    bool m_collapsed = true;
    QString m_contextSeriesId;
};

// ImageStorageWidget: the staging area of captured views and raw 16-bit slices.
//
// Images wait in memory, shown as a grid of thumbnails (five columns), until the receivers of
// convertToSeriesRequested or exportRequested turn them into a series or files, or the user
// throws them away. Nothing here is written to disk. A position in the list is the index every
// operation and signal uses; a click selects one thumbnail, a double click opens the staged
// image viewer. Other pages reach the widget by its object name "ImageStorageWidget" and call
// "addImage" (1-3 arguments) and "addRawImage" (11-13 arguments, the pixel list also spelled
// "QVector<short>") through the meta-object system. GUI thread only.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QImage>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;

class ZEROVACORE_EXPORT ImageStorageWidget : public QWidget
{
    Q_OBJECT
public:
    // One staged image. type 0: a screen capture held in `image`; type 1: a raw slice held in
    // `pixelData` (row by row, `width` samples a row) with the fields after it. Cheap to copy
    // (the picture and the list are shared).
    struct StoredImage
    {
        int type = 0;
        QImage thumbnail;
        QString sourceSeries;
        QString description;
        qint64 captureTime = 0;
        QImage image;
        QList<short> pixelData;
        int width = 0;
        int height = 0;
        double windowWidth = 0.0;
        double windowCenter = 0.0;
        QString imagePosition;
        QString imageOrientation;
        QString pixelSpacing;
        double sliceThickness = 0.0;
        QString modality;
        QString studyInstanceUID;
    };

    // The memory total (bytes) from which adding asks first and the header turns red: 100 MB.
    static constexpr qint64 kMemoryWarningBytes = 104857600;

    explicit ImageStorageWidget(QWidget* parent = nullptr);
    ~ImageStorageWidget() override;

    // Stages a capture; a null picture is staged too. Refused (with a message) when the count
    // limit is reached, or when the memory total is high and the user answers No.
    Q_INVOKABLE void addImage(const QImage& image, const QString& sourceSeries = QString(),
                              const QString& description = QString());
    // Stages a raw slice. A list shorter than width x height, or a negative size, is refused
    // and logged; a 0 x 0 slice is staged with a null thumbnail.
    Q_INVOKABLE void addRawImage(const QList<short>& pixelData, int width, int height, double windowWidth,
                                 double windowCenter, const QString& imagePosition,
                                 const QString& imageOrientation, const QString& pixelSpacing,
                                 double sliceThickness, const QString& modality,
                                 const QString& studyInstanceUID, const QString& sourceSeries = QString(),
                                 const QString& description = QString());

    int imageCount() const { return int(m_storedImages.size()); }
    QList<StoredImage> getAllImages() const { return m_storedImages; }
    // Images and positions of the selection, in the selection set's order; positions outside the
    // list are left out of getSelectedImages.
    QList<StoredImage> getSelectedImages() const;
    QList<int> getSelectedIndices() const;
    // Bytes of every thumbnail plus every capture or 2 bytes per raw sample, summed on demand.
    qint64 getTotalMemoryUsage() const;
    bool isMemoryUsageHigh() const { return getTotalMemoryUsage() >= kMemoryWarningBytes; }

    void removeImage(int index);
    void removeSelectedImages();
    // Asks "确认清空", then empties.
    void clearAll();
    // Empties without asking; emits storageCleared when something was staged.
    void clearAllSilently();

    // 0 = no limit (the start value); any other value below 1 is 1.
    void setMaxImages(int max);
    int maxImages() const { return m_maxImages; }
    // Thumbnail edge in pixels, at least 40 (80 at start).
    void setThumbnailSize(int size);
    int thumbnailSize() const { return m_thumbnailSize; }

Q_SIGNALS:
    void imageClicked(int index);
    void imageDoubleClicked(int index);
    void convertToSeriesRequested(QList<ImageStorageWidget::StoredImage> images);
    void exportRequested(QList<ImageStorageWidget::StoredImage> images);
    void storageCleared();

public Q_SLOTS:
    void updateThumbnails();
    void onSelectAllClicked();
    void onClearAllClicked();
    void onClearStorageClicked();
    void onConvertToSeriesClicked();
    void onImageDoubleClicked(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // False when the count limit is reached or the user declines to add above 100 MB.
    bool mayAdd();
    void append(StoredImage record);
    void updateInfoLabel();
    void toggleThumbnailSelection(int index);
    void styleThumbnail(int index, bool selected);
    void showContextMenu(int index, const QPoint& globalPos);
    void emptyStorage();

    QGridLayout* m_gridLayout = nullptr;
    QList<QLabel*> m_thumbnailLabels;
    QPushButton* m_clearButton = nullptr;
    QPushButton* m_convertButton = nullptr;
    QLabel* m_infoLabel = nullptr;
    QList<StoredImage> m_storedImages;
    QSet<int> m_selectedIndices;
    int m_maxImages = 0;
    int m_thumbnailSize = 80;
    int m_columns = 5;
};

Q_DECLARE_METATYPE(ImageStorageWidget::StoredImage)

// Sidelist2D: the 2D page's right-hand series panel. This is its first, plain form: the study's
// series as a list (a click picks one, a drag carries its id as "application/x-series-id", the
// context menu previews one or compares the selected ones) and a store of the images staged
// from the views, counted and kept until they are filed. The full panel (series browser,
// derived series, sending, filing staged images) grows from here.
//
// Threads: GUI thread only.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QLabel;

class ZEROVACORE_EXPORT Sidelist2D : public QWidget
{
    Q_OBJECT
public:
    // One staged image: a capture of a view, or a raw slice with its geometry.
    struct StagedImage
    {
        QImage image;
        QList<short> pixelData;
        int width = 0;
        int height = 0;
        QString seriesId;
        QString description;
        bool raw = false;
    };

    explicit Sidelist2D(QWidget* parent = nullptr);
    ~Sidelist2D() override;

    // Lists the series of the study (temporary series first, then database series).
    void setStudyId(const QString& studyId);
    QString studyId() const { return m_studyId; }
    void setCurrentSeriesId(const QString& seriesId);
    QString currentSeriesId() const { return m_currentSeriesId; }
    void clearCurrentSeriesSelection();

    void addStoredImage(const QImage& image, const QString& seriesId, const QString& description);
    void addStoredRawImage(const QList<short>& pixelData, int width, int height, double windowWidth,
                           double windowCenter, const QString& imagePosition, const QString& imageOrientation,
                           const QString& pixelSpacing, double sliceThickness, const QString& modality,
                           const QString& studyInstanceUID, const QString& sourceSeries, const QString& description);
    const QList<StagedImage>& stagedImages() const { return m_staged; }
    bool hasUnsavedStorageData() const { return !m_staged.isEmpty(); }
    // Asks what becomes of staged images when the page closes; false cancels the close. The
    // staged images are kept either way.
    bool promptHandleStorageOnClose();

    QListWidget* seriesList() const { return m_list; }

Q_SIGNALS:
    void seriesSelected(QString seriesId);
    void seriesPreviewRequested(QString seriesId);
    void multiSeriesCompareRequested(QStringList seriesIds);

private:
    void showContextMenu(const QPoint& pos);
    void updateStagedLabel();

    QString m_studyId;
    QString m_currentSeriesId;
    QListWidget* m_list = nullptr;
    QLabel* m_stagedLabel = nullptr;
    QList<StagedImage> m_staged;
};

// SeriesBrowserWidget: the series list of the 2D side panel.
//
// Under a title bar ("发送数据" and a layout toggle) one list shows two collapsible groups: the
// acquired series of a study and its derived series (analysis results). An item shows the
// description, modality and image count beside a 60-pixel thumbnail (thumbnail layout) or as a
// denser two-line text (compact layout). The widget decides nothing: clicks, double clicks,
// context menus, the send button, layout changes and drags are reported by signals. A drag
// carries the series id as UTF-8 bytes, unframed, under "application/x-series-id", the format a
// slot of the 2D page accepts.
//
// Item data: Qt::UserRole = series id, Qt::UserRole + 1 = derived, Qt::UserRole + 2 = header.
// GUI thread only; thumbnails are decoded synchronously at each rebuild.
#pragma once

#include "database/Series.h"
#include "foundation/ZerovaCoreExport.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

class QListWidget;
class QMimeData;
class QListWidgetItem;
class QPushButton;
class ThumbnailManager;

class ZEROVACORE_EXPORT SeriesBrowserWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSeriesIdRole = Qt::UserRole;
    static constexpr int kDerivedRole = Qt::UserRole + 1;
    static constexpr int kHeaderRole = Qt::UserRole + 2;

    // The drag format of a series.
    static QString seriesMimeType();
    // The compact layout's time: "093015" -> "09:30"; a text with ":" or shorter than four
    // characters unchanged; an empty one "N/A".
    static QString compactTime(const QString& seriesTime);

    explicit SeriesBrowserWidget(QWidget* parent = nullptr);
    ~SeriesBrowserWidget() override;

    void setSeriesList(const QList<Series>& acquired, const QList<Series>& derived, const QString& acquiredTitle,
                       const QString& derivedTitle);
    void setSeriesList(const QList<Series>& acquired, const QList<Series>& derived);
    void clear();
    void clearSelection();
    void setCurrentSeriesId(const QString& seriesId);
    void scrollToBottomAndSelect(const QString& seriesId);
    QStringList getSelectedSeriesIds() const;

    void setThumbnailEnabled(bool enabled);
    bool isThumbnailEnabled() const { return m_thumbnailEnabled; }
    void setMultiSelectionMode(bool enabled);
    bool isMultiSelectionMode() const { return m_multiSelectionMode; }
    void setOriginalGroupVisible(bool visible);
    bool isOriginalGroupVisible() const { return m_acquiredGroupVisible; }
    void setDerivedGroupVisible(bool visible);
    bool isDerivedGroupVisible() const { return m_derivedGroupVisible; }

    // For the owner's tests and screenshots.
    QListWidget* listWidget() const { return m_listWidget; }
    QPushButton* viewModeButton() const { return m_viewModeButton; }
    QPushButton* sendButton() const { return m_sendButton; }
    QListWidgetItem* itemOf(const QString& seriesId) const { return m_itemsById.value(seriesId); }
    // The drag data of a series: its id's UTF-8 bytes under seriesMimeType(), nothing else.
    static QMimeData* createMimeData(const QString& seriesId);

Q_SIGNALS:
    void seriesClicked(QString seriesId);
    void seriesDoubleClicked(QString seriesId);
    void contextMenuRequested(QString seriesId, QPoint globalPos);
    void thumbnailEnabledChanged(bool enabled);
    void sendDataRequested();
    void multiSeriesCompareRequested(QStringList seriesIds);
    void seriesDragStarted(QString seriesId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void onThumbnailToggleClicked();
    void onSendDataClicked();

private:
    void setupUI();
    void setupTitleBar();
    void addSeriesItem(const Series& series, bool derived);
    QListWidgetItem* createGroupHeader(const QString& title);
    void updateGroupVisibility();
    void loadThumbnails();
    void updateThumbnailButtonIcon();
    void startDrag(const QString& seriesId);
    // The item layout's icon size (60 x 60 or none).
    void applyIconSize();
    QString itemText(const Series& series, int imageCount) const;

    QListWidget* m_listWidget = nullptr;
    QPushButton* m_viewModeButton = nullptr;
    QPushButton* m_sendButton = nullptr;
    QHash<QString, QListWidgetItem*> m_itemsById;
    ThumbnailManager* m_thumbnailManager = nullptr;
    QList<Series> m_allSeries;
    QList<Series> m_acquiredSeries;
    QList<Series> m_derivedSeries;
    QListWidgetItem* m_acquiredHeader = nullptr;
    QListWidgetItem* m_derivedHeader = nullptr;
    QList<QListWidgetItem*> m_acquiredItems;
    QList<QListWidgetItem*> m_derivedItems;
    bool m_acquiredGroupVisible = true;
    bool m_derivedGroupVisible = true;
    QString m_acquiredTitle;
    QString m_derivedTitle;
    bool m_thumbnailEnabled = true;
    bool m_multiSelectionMode = false;
    bool m_dragging = false;
    QPoint m_dragStartPos;
    QString m_dragSeriesId;
};

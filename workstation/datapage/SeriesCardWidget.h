// SeriesCardWidget: one series of the selected study on the data page: thumbnail, description,
// image count and protocol, segmentation status with a bar and a line counting finished masks,
// the exported badge, and the buttons. Every button only emits a signal with the series UID; the
// data page decides what happens. The thumbnail is looked up by loadThumbnail (the PNG written
// for a volume-file series, else a temporary thumbnail of the first image).
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
struct Series;

class SeriesCardWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SeriesCardWidget(QWidget* parent = nullptr);

    void setSeriesInfo(const Series& series);
    // 0 Pending, 1 InProgress, 2 Completed, 3 Reviewed; other values are only stored.
    void setStatus(int status);
    // Bar and mask line from the series' segmentation data (not for Pending).
    void updateMaskProgress();
    void setThumbnail(const QPixmap& pixmap);
    void loadThumbnail();

    QString getSeriesId() const { return seriesId; }
    int getStatus() const { return status; }
    void setInfoText(const QString& text);
    void setExportedVisible(bool visible);

    // Widgets read by the page and its tests.
    QLabel* thumbnailLabel = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* infoLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* exportedBadge = nullptr;
    QLabel* maskProgressLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* primaryButton = nullptr;
    QPushButton* secondaryButton = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* moreButton = nullptr;
    QMenu* moreMenu = nullptr;
    // Whether a thumbnail picture is shown.
    bool hasThumbnail() const { return thumbnailShown; }

Q_SIGNALS:
    void startSegRequested(QString seriesId);
    void reviewSegRequested(QString seriesId);
    void deleteSeriesRequested(QString seriesId);
    void exportOriginalRequested(QString seriesId);
    void uploadRequested(QString seriesId);
    void doubleClicked(QString seriesId);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showMoreMenu();
    // Completed and Reviewed: status text in its colour, full bar, "查看结果" and the second button.
    void showFinished(const QString& text, const QString& colour, const QString& secondaryText,
                      const QString& secondaryStyle);

    QString seriesId;
    QString protocolName;
    int status = 0;
    bool thumbnailShown = false;
};

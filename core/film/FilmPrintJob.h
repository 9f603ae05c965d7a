// FilmPrintJob: turns one film page into pixels and into print files.
//
// It holds the page's images (PrintImageInfo records, not owned), the page layout and the
// overlay settings of "print_annotation.cfg", and paints the page into any QPainter (printer,
// print preview, PDF, image): each cell gets its image windowed, mirrored and inverted as in
// its view, fitted into the cell, corner texts built from DICOM tags, a 50 mm scale ruler and a
// grey frame. For a DICOM print it writes one 8-bit grey print file per image instead, in a
// private folder of its own that goes with the job (FilmPrintJobFiles.cpp).
//
// Sizes drawn on the page (text lines, margins, the ruler's ticks) follow the device's
// resolution, so a 600 dpi printer gets the same page as a 96 dpi preview.
//
// GUI thread; synchronous. The datasets must outlive the job's use of them.
#pragma once

#include "FilmSize.h"
#include "PrintImageInfo.h"

#include "foundation/FilmPrintConfig.h"
#include "foundation/ZerovaCoreExport.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

class DBDataset;
class QPainter;
class QPrinter;
class QTemporaryDir;
class QLockFile;

class ZEROVACORE_EXPORT FilmPrintJob : public QObject
{
    Q_OBJECT
public:
    struct AnnotationItem {
        QString prefix;
        QString item;    // "gggg|eeee"
        QString suffix;
        QString itemB;   // appended right after the suffix when set
    };
    struct AnnotationRow {
        QList<AnnotationItem> items;
    };
    struct AnnotationRegion {
        QList<AnnotationRow> rows;
    };

    explicit FilmPrintJob(QObject* parent = nullptr);
    ~FilmPrintJob() override;

    // A grid of 1..8 rows and columns; also sets the layout format to that grid.
    void setLayout(int rows, int cols);
    // A page's own layout; rows and columns become its bounding grid.
    void setLayoutFormat(const QString& format);
    void setFilmSize(FilmSize size, bool horizontal);
    void setPrintConfig(const FilmPrintConfig& config);
    void addImage(const PrintImageInfo& info);
    void addImages(const QList<PrintImageInfo>& infos);
    void clearImages();

    void renderToPainter(QPainter* painter, const QRect& rect);
    QImage renderImageCell(const PrintImageInfo& info, const QSize& size);
    QImage renderPrintPage(const QSize& size);
    bool executeLocalPrint(QPrinter* printer);

    // Print files: one per image (at most one per layout cell), in page order, in this job's
    // own folder. Failed images are left out (their numbers stay free) and counted.
    QList<QString> createTempDicomFiles();
    void cleanupTempFiles();

    int getRows() const { return rows; }
    int getCols() const { return cols; }
    QString getLayoutFormat() const { return layoutFormat; }
    // The folder holding this job's print files; empty before the first createTempDicomFiles.
    QString printFolder() const;
    // Images of the last createTempDicomFiles that got no file.
    int skippedImageCount() const { return skippedImages; }
    // The overlay settings as loaded (for the film page's own checks and tests).
    const QMap<QString, AnnotationRegion>& annotations() const { return annotationRegions; }
    int overlayFontSize() const { return fontSize; }
    bool rulerEnabled() const { return drawRuler; }

    // Where the overlay settings are looked for, in order: the program folder's "config"
    // folder, then the folder of the per-user "config.ini".
    static QStringList annotationConfigCandidates();
    // The per-user parent folder of every job's print folder.
    static QString printTempRoot();

Q_SIGNALS:
    void progressChanged(int current, int total, QString message);
    void errorOccurred(QString error);

private:
    void loadAnnotationConfig();
    // `imageRect`: where the image was drawn in the cell; the ruler measures 50 mm of it.
    void drawPatientInfo(QPainter* painter, DBDataset* dataset, const QRect& cellRect, const QRect& imageRect);
    void drawAnnotationRegion(QPainter* painter, DBDataset* dataset, const QRect& cellRect, const QString& regionName);
    void drawScaleRuler(QPainter* painter, DBDataset* dataset, const QRect& cellRect, const QRect& imageRect);
    QString getTagValue(DBDataset* dataset, const QString& tag);
    QImage generateImageFromDataset(DBDataset* dataset, double windowWidth, double windowCenter, bool invert);
    QImage applyTransforms(const QImage& image, bool flipH, bool flipV);
    QString createSingleDicomFile(const PrintImageInfo& info, int index);
    bool ensurePrintFolder();

    int rows = 2;
    int cols = 2;
    QString layoutFormat;
    FilmSize filmSize = FilmSize::Size14x17In;
    bool horizontal = true;
    FilmPrintConfig printConfig;
    QMap<QString, AnnotationRegion> annotationRegions;
    int fontSize = 20;
    QString fontFace = QStringLiteral("Microsoft YaHei");
    QColor fontColor = Qt::white;
    bool drawRuler = true;
    QString rulerPosition = QStringLiteral("right");
    QList<PrintImageInfo> images;
    QList<QString> tempFiles;

    std::unique_ptr<QTemporaryDir> jobFolder;
    std::unique_ptr<QLockFile> jobLock;
    int skippedImages = 0;
};

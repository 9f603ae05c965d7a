// QuorvelDataManager: the workstation's store of per-series segmentation state.
//
// It keeps no database of its own: the core study database's Series table gets two columns,
// segStatus (one of "pending", "in_progress", "completed", "reviewed") and segData (a compact
// JSON object: "masks", "maskFiles", "createTime", "updateTime", "anonymizedExported", ...;
// writers read the whole object, change their keys and write it back, so keys unknown to a
// writer survive). Statements run on the core's main connection with bound values only. It also
// owns the series' mask folders below <database root>/segments (MaskFolderStore) and lists what
// an export of a series copies.
//
// One instance per process, created on first use on the GUI thread and never destroyed. The
// database operations belong to the GUI thread; saveMasksAtomic, saveSingleMask, readMasks,
// loadMaskMeta and setMaskFileAside may run on worker threads (they touch files only).
//
// A status change is committed on a thread of its own (a commit waits for the disk, which the
// GUI thread must not): in the order asked, each through a short-lived connection of that
// thread. Until it is committed the manager answers with the status asked for, also in the
// counts and lists by status; a write the thread could not make is made on the GUI thread's
// connection, and the writes left are made before the application quits. Statements that write
// the status column themselves (the schema's migration) wait for the writes first.
#pragma once

#include "MaskFolderStore.h"

#include "database/Series.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DataManager;
class QSqlQuery;
class vtkImageData;

class QuorvelDataManager : public QObject
{
    Q_OBJECT
public:
    enum SegStatus { Pending = 0, InProgress = 1, Completed = 2, Reviewed = 3 };
    Q_ENUM(SegStatus)

    static QuorvelDataManager* instance();
    ~QuorvelDataManager() override;
    // The core's data manager, fetched when this object was created.
    DataManager* getDataManager() const { return m_dataManager; }

    // ---- status and segmentation data ----

    // Adds the two columns, or renames those of the older layout ("annotationStatus",
    // "annotationData") and maps their old values. False at the first failed step.
    bool ensureSchema();
    // Pending when the database is closed, the series has no row or the query fails.
    SegStatus getSegStatus(const QString& seriesId) const;
    // Emits segStatusChanged on success (also when no row has that id); false when the database
    // is closed. The row is written in order on the status thread (see above).
    bool setSegStatus(const QString& seriesId, SegStatus status);
    // Returns once every status and data asked for so far is in the database (written by the
    // status thread or, where it failed, here).
    void waitForStatusWrites() const;
    // "pending", "in_progress", "completed", "reviewed"; any other value "pending".
    static QString segStatusToString(SegStatus status);
    // The status as the user reads it: "未开始", "标注中", "已完成", "已审核".
    static QString segStatusDisplayName(SegStatus status);
    // A DICOM person name as people write it: "Doe^John" reads "Doe John".
    static QString displayPersonName(const QString& name);
    // The exact stored texts; anything else (also empty and NULL) is Pending.
    static SegStatus segStatusFromString(const QString& text);
    // Empty when closed, no row, failed query or a text that is not a JSON object. Data asked
    // for and not yet written are read as written.
    QJsonObject getSegData(const QString& seriesId) const;
    // Emits segDataChanged (also when no row has that id); false when the database is closed.
    // The row is written in order on the status thread, as a status is.
    bool setSegData(const QString& seriesId, const QJsonObject& data);
    bool isAnonymizedExported(const QString& seriesId) const;
    void setAnonymizedExported(const QString& seriesId, bool exported);
    // 0 on any failure.
    int getSegStatusCount(SegStatus status) const;
    int getTotalSeriesCount() const;
    // studyId, seriesDescription, modality, numberOfSeriesRelatedInstances, patientId, seriesId
    // and createTime filled; database order.
    QList<Series> getSeriesBySegStatus(SegStatus status) const;
    // Share of "masks" entries whose "status" is "completed"; 0 without masks.
    static float maskCompletionRatio(const QJsonObject& segData);

    // ---- series files ----

    // "<patient>_<series>" from the series' patient id and description, each reduced to ASCII
    // letters, digits, "_", "-" and CJK ideographs ("unknown" and "series" when empty), capped
    // to a length every file system takes.
    QString getExportDirName(const QString& seriesId) const;
    // The series' volumeFormat; "dicom" when empty or unknown.
    QString getVolumeFormat(const QString& seriesId) const;
    // The non-empty file paths of the series' images, in list order.
    QStringList getImageFiles(const QString& seriesId) const;
    // (source, destination) pairs of an export into targetDir: the image files (files of the same
    // name get "_1", "_2", ... destinations instead of replacing each other), the detached data
    // files of MetaImage and NRRD headers, and with includeMasks the files of the mask folder
    // under targetDir/masks. Empty when the series has no image files. Copies nothing.
    // The folder name of an anonymised export: "series_" and 12 hexadecimal digits derived from
    // the series id, the same for every export of the series, telling nothing about the patient.
    static QString getAnonymousExportDirName(const QString& seriesId);
    QList<QPair<QString, QString>> collectExportFiles(const QString& seriesId, const QString& targetDir,
                                                      bool includeMasks) const;

    // ---- mask folders (MaskFolderStore) ----

    // <database root>/segments, created.
    QString getSegmentsRootPath() const;
    // The series' mask folder (it may not exist); empty for an id that names none.
    QString getMaskFolderPath(const QString& seriesId) const;
    // MaskFolderStore::saveAll: masks in `kept` are taken over from their published files.
    QStringList saveMasksAtomic(const QString& seriesId, const MaskVolumeList& masks,
                                const QJsonArray& descriptions, const QHash<int, KeptMaskFile>& kept = {});
    // The identity of a file of the series' published mask folder (MaskFolderStore::identify).
    MaskFileIdentity maskFileIdentity(const QString& seriesId, const QString& file) const;
    QString saveSingleMask(const QString& seriesId, int index, const QString& name, vtkImageData* volume,
                           const QJsonObject& description);
    // The saved masks; files that cannot be used are set aside and named in `report`. A removal
    // of the series' masks that a stopped process left unfinished is finished first.
    MaskVolumeList loadMasks(const QString& seriesId, MaskLoadReport* report = nullptr);
    // loadMasks in two halves, for a caller that reads the masks on a worker thread: the removal
    // a stopped process left unfinished, finished on the GUI thread (it changes the series' row)...
    void finishInterruptedMaskRemoval(const QString& seriesId);
    // ...then the masks read from the folder, on any thread (it touches files only).
    MaskVolumeList readMasks(const QString& seriesId, MaskLoadReport* report = nullptr);
    // Whether the series' folder holds a mask file (.nii.gz or legacy .mha).
    bool hasMaskFiles(const QString& seriesId);
    // Sets a mask file of the series aside (MaskFolderStore::setAside); the new name or empty.
    QString setMaskFileAside(const QString& seriesId, const QString& file, const QString& reason);
    QJsonArray loadMaskMeta(const QString& seriesId);
    // Removes the series' masks: the folder is retired in one rename, the series' segData then
    // stops naming masks ("masks" emptied, "maskFiles" removed), and the retired folder is
    // deleted last, so a stopped process never leaves the row naming masks that are gone.
    bool deleteMaskFiles(const QString& seriesId);
    // Start-up: resolves what stopped mask folder changes left behind (MaskFolderStore) and
    // brings the rows of series whose removal was not finished in line. Returns the number.
    int recoverMaskFolders();
    // InProgress series without mask files and with empty "maskFiles" and "masks" go back to
    // Pending; returns how many.
    int fixGhostInProgress();
    static bool saveMaskToFile(vtkImageData* volume, const QString& path);
    static vtkImageData* loadMaskFromFile(const QString& path, QString* why = nullptr);

    // ---- thumbnails of volume-file series ----

    // Draws the middle axial slice of a NIfTI, MetaImage or NRRD file in grey (the volume's
    // whole value range mapped to 0..255) into <thumbnail root>/<series folder>/<file name
    // without its last suffix>.png, the series folder named as its mask folder. The PNG path, or
    // empty (logged for the user) when the file cannot be read or the picture cannot be saved.
    // The volume is read on the background pool while the calling thread handles its events.
    QString generateNonDicomThumbnail(const QString& volumePath, const QString& seriesId);

Q_SIGNALS:
    void segStatusChanged(QString seriesId, QuorvelDataManager::SegStatus status);
    void segDataChanged(QString seriesId);

private:
    QuorvelDataManager();

    DataManager* m_dataManager = nullptr;
    // Created with the object (the database root is fixed per process), so worker threads
    // never see it being made.
    // segData of a series whose masks were removed: no "masks", no "maskFiles".
    void forgetMasks(const QString& seriesId);
    void finishRemoval(const QString& seriesId);

    const std::unique_ptr<MaskFolderStore> m_masks;

    struct StatusWrites;
    // Calls `row` for each series whose status is `status`, counting a status being written as
    // written; `columns` (selected from Series) include seriesId and segStatus. False when the
    // database is closed or the query fails.
    bool forEachSeriesWithStatus(SegStatus status, const QString& columns,
                                 const std::function<void(const QSqlQuery&)>& row) const;
    // Writes the statuses and data the status thread could not write, on this thread's
    // connection.
    void settleFailedStatusWrites() const;
    const std::unique_ptr<StatusWrites> m_statusWrites;
};

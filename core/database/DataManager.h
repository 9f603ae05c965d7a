// DataManager: the one object through which the suite reaches the local study store.
//
// It owns the SQLite study database ("database.sqlite" beside "temp_database.sqlite" in the
// folder "database" below the working folder of the process when it first asked for the
// manager; the same folder is the root of the image store), mirrors its three tables in memory
// as lists of Study, Series and Images records so that pages list, page and search without SQL,
// keeps a second set of lists for temporary data (loaded from a folder or archive, not yet
// imported), owns the ThumbnailManager every page shares, and announces changes through
// dataUpdated (network imports once per burst, through a 200 ms single-shot timer). Its
// construction connects the process-wide storage-service manager's storageRequestReceived and
// the process-wide DICOM client's getDicomFileReceived to the two network import slots.
//
// Image store: root/<study>/<series>/<sop>.dcm, where each name is the UID when it is a DICOM UID
// and a hash name otherwise (ImageStorePath); files without the three UIDs are refused.
//
// Threads: the manager, its connections and its timer belong to the thread that first calls
// instance(), which must be the GUI thread; every SQL statement (also through getDatabase) runs
// there. The lists are guarded by one mutex and handed out as copies, so the getters,
// parseDicomFile and the temporary-list operations may be called from a loader thread.
// getDatabaseRootPath may be called from any thread.
//
// Layout: other libraries of the suite compile against this class; its members keep their
// order.
#pragma once

#include "Images.h"
#include "ImportRecords.h"
#include "Series.h"
#include "Study.h"

#include "foundation/ZerovaCoreExport.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

class DcmDataset;
class QThreadPool;
class QTimer;
class ThumbnailManager;

class ZEROVACORE_EXPORT DataManager : public QObject
{
    Q_OBJECT
public:
    // Created on first use (opening, creating and migrating the database and loading it);
    // never null; lives until the process ends.
    static DataManager* instance();
    ~DataManager() override;

    // ---- schema and connection ----

    // Opens both connections, creates the missing tables and adds the columns older layouts
    // lack. False when the main database could not be opened or a table could not be made, or
    // when the temporary connection failed (the main schema is brought up to date all the same).
    bool initDatabase();
    // The main connection ("zerova_connection"); to be used only on the manager's thread.
    QSqlDatabase getDatabase() const;

    // ---- in-memory lists ----

    // Reloads the three database lists from the tables; studies newest first. A table that
    // cannot be read keeps its previous list.
    void loadDatabase();
    // The same reading on a worker thread, through a read-only connection of its own; then, on
    // this thread, the lists are replaced and `done` is called (unless `context` is gone). A
    // reload started (or a loadDatabase run) later supersedes one still reading; `done` then
    // follows that later reading, so every caller is told once the lists are at least as fresh
    // as it asked. For views that follow dataUpdated, and for the page and the main window after
    // imports and transfers, without holding the window while a large store is read.
    void loadDatabaseInBackground(QObject* context, const std::function<void()>& done);
    void addTempStudy(const Study& study);
    void addTempSeries(const Series& series);
    void addTempImages(const Images& image);
    void addTempImages(const QList<Images>& images);
    // Replace or extend the lists without touching the database (tests and loaders).
    void setImagesList(const QList<Images>& images);
    void addImages(const QList<Images>& images);
    void setTempImagesList(const QList<Images>& images);
    void clearTempImages();
    // Empties the three temporary lists.
    void clearTempData();
    // Numeric instance numbers first, ascending; then the others by text.
    void sortTempImagesByInstanceNumber();
    // Remove one entry from memory only (an index outside the list is ignored).
    void removeStudyFromDatabase(int index);
    void removeSeriesFromDatabase(int index);
    void removeImagesFromDatabase(int index);
    // Owned by the manager; never null.
    ThumbnailManager* getThumbnailManager() const;

    // ---- queries (from memory unless stated) ----

    QList<Study> getStudyList() const;
    // One page; a negative page or a size of 0 or less gives an empty list.
    QList<Study> getStudyList(int page, int pageSize) const;
    int getStudyCount() const;
    QList<Series> getSeriesList() const;
    QList<Images> getImagesList() const;
    // The database images of one series, in list order; empty when none.
    QList<Images> getImagesList(const QString& seriesId) const;
    // The number of database (or temporary) images of one series, without copying them.
    int getImageCount(const QString& seriesId, bool inTempData) const;
    // A copy sorted newest first; the manager's list keeps its insertion order.
    QList<Study> getTempStudyList() const;
    QList<Series> getTempSeriesList() const;
    QList<Images> getTempImagesList() const;
    QList<Images> getTempImagesList(const QString& seriesId) const;
    // Case-insensitive substring search over ten study fields; an empty keyword matches all.
    QList<Study> searchStudies(const QString& keyword) const;
    QList<Study> searchStudies(const QString& keyword, int page, int pageSize) const;
    int getSearchStudyCount(const QString& keyword) const;
    // The database's non-empty file paths of a study (SQL).
    QStringList getStudyDicomFiles(const QString& studyId) const;
    // The file paths of a study's database images, empty ones included.
    QStringList getStudyImagePaths(const QString& studyId) const;
    // source 0: getStudyDicomFiles; otherwise the non-empty paths of the temporary images.
    QStringList getStudyImagePaths(const QString& studyId, int source) const;
    // The series of the Images row with this file path (SQL); empty when none.
    QString getNonDicomSeriesId(const QString& filePath) const;
    // <working folder at first use>/database: the database folder and image store root.
    static QString getDatabaseRootPath();
    // The thumbnail manager's cache folder.
    QString getThumbnailRootPath() const;

    // ---- parsing into temporary data ----

    // Loads one file's header and merges its records into the temporary lists. False when the
    // file does not load as DICOM or lacks a Study, Series or SOP Instance UID.
    bool parseDicomFile(const QString& filePath);

    // ---- folder loading into temporary data ----

    // The number of files (non-directory entries) of the tree, walked as the loaders walk it;
    // 0 when the folder does not exist. No side effects; any thread.
    int countDicomFiles(const QString& folderPath) const;
    // Parses every file of the tree into the temporary data (see DirectoryWalker: links are
    // followed, each folder and file once). Adds one to `processedCount` per file handed to the
    // parser, loaded or not, and emits progressUpdated(processedCount, totalCount) per file when
    // the total is above 0. Before every entry it reads the property "interruptionRequested" of
    // `controller` (may be null) and stops when it is true; records merged so far stay. False
    // when the folder does not exist or the walk was stopped. Meant for a worker thread: it
    // touches only the temporary lists (under their lock), the counter and the controller.
    // Use an InterruptibleWorker as controller when another thread may set the property.
    bool loadDicomDirectoryThreadSafe(const QString& folderPath, int& processedCount, int totalCount,
                                      QObject* controller);
    // The same walk without counting, progress or stop; false when the folder does not exist.
    bool loadDicomDirectory(const QString& folderPath);

    // ---- volume files ----

    // Records a NIfTI (.nii, .nii.gz), MetaImage (.mha, .mhd) or NRRD (.nrrd, .nhdr) file as a
    // generated study with one series of one image: the file (and the detached data files
    // base + ".raw"/".zraw" for .mhd, base + ".raw"/".raw.gz"/".gz" for NRRD) is copied to
    // root/<id>/<id>/ and the three rows are written in one transaction. False (logged, nothing
    // left behind that a row does not name) on an unsupported name or any failure. No signal:
    // callers reload the lists. The files are copied on the background pool while the calling
    // thread handles its events (BackgroundPool::runServingEvents), before the transaction;
    // callers keep those events from starting another import meanwhile.
    bool importNonDicomFileToDatabase(const QString& filePath);

    // ---- deleting and exporting ----

    // Deletes the series' rows (and its study's row when no series of the study is left) in one
    // transaction, then its files, thumbnails and folders, and emits dataUpdated. Only files
    // inside the image store are deleted: rows that point at files where they were loaded keep
    // those files. The store files are moved out of the store's layout before the commit, so a
    // crash leaves the series whole or wholly gone. False (nothing changed) on an empty id, when
    // a statement or the commit fails, or when the files cannot be moved.
    bool deleteSeriesFromDatabase(const QString& seriesId);
    // Deletes the study with all its series the same way, in one transaction; emits dataUpdated.
    bool deleteStudyFromDatabase(const QString& studyId);
    // Remove a series or study from the temporary data and their thumbnails; files are never
    // touched. Emit dataUpdated. False only for an empty id.
    bool deleteSeriesFromTempData(const QString& seriesId);
    bool deleteStudyFromTempData(const QString& studyId);
    // Copies the study's files into target/<patient id>_<study date>/ (names made safe for a
    // folder), keeping the store's <study>/<series> sub-folders; files of the same name get
    // unique names. The two-argument form exports a database study (folder named from the
    // database list, else the temporary list); source 0 a database study, otherwise a
    // temporary one. False when there is nothing to export, a folder cannot be made, or any
    // file was missing or could not be copied (the others are copied all the same).
    bool exportStudyToFolder(const QString& studyId, const QString& targetFolder);
    bool exportStudyToFolder(const QString& studyId, const QString& targetFolder, int source);

    // ---- import ----

    // Copies one file into the image store and writes its rows in one transaction; emits
    // dataUpdated. False (rolled back, logged) on any failure.
    bool importDicomFileToDatabase(const QString& filePath);
    // Writes the rows of a file that already lies where it stays (files the network services
    // stored); dataUpdated follows through the 200 ms timer. Repeating it rewrites the same rows.
    // Its thumbnail is made afterwards on a worker thread (see waitForReceivedThumbnails).
    bool importDicomFileToDatabaseDirectly(const QString& filePath);
    // The records of a file the network services just put in the store (image.filePath), parsed
    // on their own thread from the data set they wrote: its direct import writes them without
    // reading the file again on this manager's thread. Any thread; the latest records of a path
    // count, and the oldest are dropped when very many wait (those files are read as before).
    static void noteReceivedRecords(const Study& study, const Series& series, const Images& image);
    bool importDicomDatasetToDatabase(DcmDataset* dataset, const QString& sourcePath);
    bool importDicomDatasetToDatabaseDirectly(DcmDataset* dataset, const QString& filePath);
    // Copies every temporary image into the store and writes all rows in one transaction with
    // progressUpdated per record. On success the temporary lists are emptied and dataUpdated is
    // emitted; on failure everything is rolled back and the temporary data stay as they were.
    bool importDicomFilesToDatabase();
    // Row writers. A study or series already stored has its known columns updated (columns
    // other components added stay as they are); an image is updated by SOP Instance UID, else
    // inserted. They update the database lists and drop the written study or series from the
    // temporary lists. False (logged) when the statement fails or the record has no key.
    bool importStudyToDatabase(const Study& study);
    bool importSeriesToDatabase(const Series& series);
    bool importImagesToDatabase(const Images& image);
    bool updateImageInDatabase(const Images& image);
    // Writes rows for all temporary data where the files lie (no copies) and empties the
    // temporary lists; false (temporary data kept) when a row cannot be written.
    bool importTempDataToDatabase();
    // The bulk import behind both: `records` are screened first (ImportScreen: nothing stored is
    // re-pointed; refused records go to `refused`, logged for the user). With `copyIntoStore`
    // the screening runs on a worker and every accepted image is copied into the image store
    // (and given a 100 x 100 thumbnail when `thumbnails`) on worker threads, while this thread
    // goes on handling events; then all rows
    // are written in one transaction during which no event is handled (inside a transaction the
    // caller opened, the rows join it). `progress` (may be empty) gets (done, total) on this
    // thread once per record, studies, series, then images in their order; an image counts when
    // it and every image before it are copied. False on failure: nothing written, the copies
    // removed, the database lists unchanged. Only one runs at a time: a call while another is
    // copying is refused.
    bool importRecordsToDatabase(const ImportRecords& records, bool copyIntoStore, bool thumbnails,
                                 const std::function<void(int, int)>& progress, ImportRecords* refused);
    // A bulk import is copying or writing.
    bool isImportRunning() const;
    // Waits until the thumbnails of received files being made are written, at most
    // `kReceivedThumbnailWaitMs` (one still being made then is logged and left; a thumbnail of a
    // file gone meanwhile fails and is made again when a view asks for it); with `dropQueued`
    // those not started yet are dropped first (they are made when a view asks for them). True
    // when none is left.
    bool waitForReceivedThumbnails(bool dropQueued = false);
    static constexpr int kReceivedThumbnailWaitMs = 10000;
    // At the application's end: no more received files are listed (those waiting are listed at
    // the next start, as after a crash), the thumbnails not started yet are dropped and those
    // being made are waited for, up to `waitMs`. Nothing when the manager was never created. True when no thumbnail is still
    // being made.
    static bool stopBackgroundWork(int waitMs);
    // Why the study database is not usable (the folder or file that could not be made or opened,
    // with the reason), or empty when it is.
    QString databaseFailure() const;
    bool updateSeriesDescription(const QString& seriesId, const QString& description, bool inTempData);
    bool setSeriesDerived(const QString& seriesId, bool derived, bool inTempData);
    // In the database list, else in the table.
    bool seriesExists(const QString& seriesId);
    // A file a C-GET retrieval stored: direct import.
    void onGetDicomFileReceived(const QString& filePath);
    // The process-wide DICOM client's callback-processing flag.
    bool isGetCallbackProcessing() const;
    void setGetCallbackProcessing(bool enabled);

Q_SIGNALS:
    void dataUpdated();
    void progressUpdated(int processed, int total);
    void loadCompleted();

public Q_SLOTS:
    // A file the storage server stored: direct import. Invoked by name, queued.
    void onMoveDicomFileReceived(QString filePath);
    // The end of a transfer (an association ended): the received files still waiting for their
    // batch are imported now, a slice of them at once and the rest in the following turns of the
    // event loop. Invoked by name, queued, after the transfer's last file.
    void importReceivedFilesNow();

private:
    explicit DataManager(QObject* parent = nullptr);

    void scheduleDataUpdate();
    bool imageExists(const QString& seriesId, const QString& sopInstanceUid) const;
    bool imageExistsInTemp(const QString& seriesId, const QString& sopInstanceUid) const;
    void parseDatasetInfo(DcmDataset* dataset, Study& study, Series& series, Images& image,
                          const QString& filePath);
    // Writes the rows of one parsed file (importDataset after parsing).
    bool importParsed(Study& study, Series& series, Images& image, const QString& path, bool copyIntoStore);
    bool studyExistsInTemp(const QString& patientId, const QString& studyId) const;
    bool seriesExistsInTemp(const QString& studyId, const QString& seriesId) const;
    bool studyExists(const QString& patientId, const QString& studyId) const;
    bool seriesExists(const QString& studyId, const QString& seriesId);

    // Statements without list changes; the callers decide when memory follows.
    bool execStatement(const QString& sql);
    bool writeStudyRow(const Study& study);
    bool writeSeriesRow(const Series& series);
    bool writeImagesRow(const Images& image);
    bool seriesRowExists(const QString& seriesId, bool* failed);
    bool seriesExistsInList(const QString& seriesId) const;
    // Sets one column of a series: `apply` changes the record in the temporary list, or `sql`
    // (binding `value`, then the series id) writes the row and `apply` the cached record.
    template <typename Apply>
    bool updateSeriesRecord(const QString& seriesId, bool inTempData, const QString& sql,
                            const QVariant& value, const QString& failureText, Apply apply);
    // Memory after a written row.
    void rememberStudy(const Study& study);
    void rememberSeries(const Series& series);
    void rememberImage(const Images& image);
    void rememberImages(const QList<Images>& images);
    void dropTempStudy(const QString& studyId);
    void dropTempSeries(const QString& seriesId);
    // The shared body of the two single-file imports.
    bool importDataset(DcmDataset* dataset, const QString& path, bool copyIntoStore);
    // Deletion: the rows of the series (and of the study when `wholeStudy` or when none of its
    // series is left) in one transaction, then memory, files and folders.
    bool deleteFromDatabase(const QString& studyId, const QStringList& seriesIds, bool wholeStudy);
    // After the commit (the store files are gone with the trash): the thumbnails of the deleted
    // files, the thumbnail series folders, and the study folders left empty.
    void removeDeletedFiles(const QString& studyId, const QStringList& seriesIds, const QStringList& files);
    // Export of a file list into target/folderName.
    bool exportFiles(const QStringList& files, const QString& targetFolder, const QString& folderName,
                     bool twoArgumentTexts);
    QString exportFolderName(const QString& studyId, bool searchDatabase, bool searchTemp) const;

    QList<Study> tempStudyList;
    QList<Series> tempSeriesList;
    QList<Images> tempImagesList;
    int importProgressCount = 0;
    QList<Study> studyList;
    QList<Series> seriesList;
    QList<Images> imagesList;
    // The position in imagesList of each SOP instance UID (of its first entry when the list
    // holds one twice), so that a written image finds its entry without a scan of the store.
    // Kept in step by the writes that look images up; any other change of the list marks it
    // stale, and it is rebuilt on its next use. Guarded by listMutex, as the list.
    QHash<QString, qsizetype> imagePositions;
    bool imagePositionsValid = false;
    QHash<QString, qsizetype>& imagePositionIndex();
    // Replaces the entry of the image's UID or appends it (listMutex held).
    void placeImage(const Images& image);
    QSqlDatabase database;
    QSqlDatabase tempDatabase;
    QString databasePath;
    QString tempDatabasePath;
    ThumbnailManager* thumbnailManager = nullptr;
    QTimer* updateTimer = nullptr;

    // Guards the six lists.
    mutable QMutex listMutex;

    // A transaction is open on the main connection (ours or another component's).
    bool transactionOpen() const;
    // Records (and logs for the user) why the database cannot be used.
    void noteDatabaseFailure(const QString& what, const QString& reason);
    // Runs the direct imports that arrived while a transaction was open, once none is.
    void runPendingDirectImports();
    // Reads the files' headers on every core and merges their records into the temporary data in
    // the files' order, counting each file and reporting progress; false when stopped.
    bool loadFilesIntoTempData(const QStringList& files, int* processedCount, int totalCount,
                               const std::function<bool()>& stop);
    // The direct import of a received file, or its place in the queue of waiting ones.
    void importDirectlyWhenFree(const QString& filePath);
    // The thumbnail of a received file, made on receivedThumbnailPool.
    void makeReceivedThumbnail(const QString& filePath, const QString& studyUid, const QString& seriesUid,
                               const QString& sopInstanceUid);

    struct DatabaseTables;
    static DatabaseTables readTables(const QSqlDatabase& connection);
    void applyTables(const DatabaseTables& tables);

    bool bulkImportRunning = false;
    quint64 reloadGeneration = 0;
    QStringList pendingDirectImports;
    QTimer* pendingImportTimer = nullptr;
    QString databaseFailureText;
    // Since the last batch of received files was committed (invalid before the first).
    QElapsedTimer sinceReceivedBatch;
    // Makes the thumbnails of received files (two threads; child of the manager).
    QThreadPool* receivedThumbnailPool = nullptr;
    // Set at the application's end: no thumbnail of a received file is started any more.
    bool receivedThumbnailsStopped = false;
    // Callers of loadDatabaseInBackground waiting for a reading of at least their generation.
    struct ReloadWaiter
    {
        quint64 generation = 0;
        QPointer<QObject> context;
        std::function<void()> done;
    };
    QList<ReloadWaiter> reloadWaiters;
    // The generation of the newest background reading started.
    quint64 latestBackgroundRead = 0;
    // Reads the tables on a worker and applies them here unless out of date by then.
    void startBackgroundRead();
    // Calls (and forgets) the waiters of generations up to `upTo` whose context still exists.
    void notifyReloadWaiters(quint64 upTo);

    // Removes a copy an import made and could not keep, unless it is no longer that copy
    // (`inode`, when not 0, tells the file written) or a committed row names it: another process
    // on the same store may have written or committed the same instance meanwhile.
    void removeUnclaimedCopy(const QString& path, quint64 inode);
    // Received files whose rows could not be written yet, with the attempts made.
    QHash<QString, int> receivedImportAttempts;
    // Start-up: settles deletions a crash interrupted (DeletionTrash: what the rows still name
    // goes back at once, the rest is removed on a worker), imports every stored file that has no
    // row (a crash or a busy database came between storing and listing it) and removes temporary
    // files of writers that are gone; the store is walked on a worker thread (never into the
    // trash), the rows are written in the received files' batches.
    void recoverStore();

    static DataManager* s_instance;
};

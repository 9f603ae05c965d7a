// DeletionTrash: keeps a deletion from the image store whole across a crash.
//
// The rows of a deletion are committed in one transaction; its files cannot go in the same
// step. Were they removed after the commit, a crash in between would leave files without rows,
// and the start-up rescan (which imports every stored file without a row) would bring part of
// the deleted series back. So before the commit the files are moved out of the store's layout
// into a trash folder of the deletion's own, root/".deleting"/<pid>-<n>, which the rescan never
// enters: a series folder root/<study>/<series> in one rename to trash/"folders"/<study>/<series>,
// a single store file root/<path> (a row naming a file outside its series folder) to
// trash/"files"/<path>. The moves are flushed to disk before the commit. Then:
//   - committed: the trash folder is removed (discard);
//   - rolled back: everything goes back where it was (restore).
// A deletion killed on the way leaves its trash folder behind. The next start-up settles it by
// the rows the database holds (restoreAbandoned): a series folder some row still names a file in
// was not deleted (the commit did not happen) and goes back; a single file goes back when a row
// still names it; the rest is what a committed deletion removed, and goes (removeAbandoned).
//
// The deleting process holds an exclusive lock (flock) on its trash folder for as long as the
// deletion runs, so a process starting meanwhile leaves it alone; on a file system without
// locks the process id in the name tells whether the owner still runs.
//
// Used by one thread at a time (the deletion runs on the database's thread); the static
// functions may run on any thread.
#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

class DeletionTrash
{
public:
    // A trash for one deletion from the store below `root`; its folder is made with the first
    // move.
    explicit DeletionTrash(const QString& root);
    // Releases the lock; moved files stay where they are (restore or discard first).
    ~DeletionTrash();
    DeletionTrash(const DeletionTrash&) = delete;
    DeletionTrash& operator=(const DeletionTrash&) = delete;

    // Moves the folder root/<study>/<series> (or deeper) into the trash. True when it was moved
    // or there is no such folder; false (logged by the caller) when it could not be moved.
    bool takeFolder(const QString& folder);
    // Moves one file (or link) below the root into the trash; true when moved or absent.
    bool takeFile(const QString& file);
    // Whether `path` lies in a folder taken so far.
    bool covers(const QString& path) const;
    // Writes the moves to disk (the folders whose entries changed); false when that failed.
    bool flush();
    // Puts every moved file and folder back; what cannot go back stays in the trash, which then
    // remains for the next start-up.
    void restore();
    // Removes the trash folder with everything in it.
    void discard();

    // The folder below `root` that holds the trash folders.
    static QString trashRoot(const QString& root);

    struct Settled
    {
        QStringList abandoned;      // trash folders now holding only deleted files
        QStringList deletedFolders; // "<study>/<series>" of series folders whose deletion was committed
    };
    // Start-up: puts back, from the trash folders of deletions no longer running, everything
    // whose rows still exist. `listed`: the clean paths of every file a row names.
    static Settled restoreAbandoned(const QString& root, const QSet<QString>& listed);
    // Removes trash folders restoreAbandoned settled (those another process took up meanwhile
    // are left to it), then the trash root when it is empty.
    static void removeAbandoned(const QString& root, const QStringList& folders);

private:
    bool open();
    bool move(const QString& from, const QString& to);
    QString relative(const QString& path) const;

    QString m_root;
    QString m_folder;
    int m_lock = -1;
    QList<QPair<QString, QString>> m_moves; // (original, place in the trash), in order
    QStringList m_takenFolders;              // originals of the folders moved
    QSet<QString> m_touched;                 // folders whose entries changed
};

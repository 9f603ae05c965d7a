// ImageStoreWriter: puts one file into the image store.
//
// The copy is written beside the target under a temporary name and renamed over it, so the
// store never holds half a file: a failed copy (disk full, file size limit, unreadable source)
// leaves the previous file, or nothing, at the target. A durable copy is flushed to the disk
// before the rename; a bulk import copies without that and flushes the whole store once with
// syncStore before it commits its rows.
#pragma once

#include <QByteArray>
#include <QString>

class ImageStoreWriter
{
public:
    ImageStoreWriter() = delete;

    enum class Result {
        Copied,
        SameFile,             // source and target are one file: nothing to do
        TargetNotReplaceable, // a folder stands at the target, or the rename over it failed
        CopyFailed,           // reading the source or writing the copy failed
    };

    // `created` (optional) tells whether a successful copy made the target's name: false when a
    // file stood there, also one another writer put there while the copy was written (only a
    // created copy may be removed again by the import that made it). `inode` (optional) gets the
    // inode of the copy written, taken before it was renamed into place: a later writer's file at
    // the target has another.
    static Result copy(const QString& source, const QString& target, bool durable, bool* created = nullptr,
                       quint64* inode = nullptr);
    // A new file for writing beside `target` (an encoded path) under a name no other writer uses
    // (`temporary`, to be renamed over the target or removed); its descriptor, or -1 with errno
    // set.
    static int createTemporary(const QByteArray& target, QByteArray& temporary, int mode);
    // Flushes the file system that holds `folder`; false when that fails.
    static bool syncStore(const QString& folder);
    // Puts a complete file (`temporary`, beside `target`) in place for good: its content is
    // flushed to the disk, it is renamed over the target and the folder's entry is flushed too,
    // so a crash right after the call finds the whole file under its name. False (the temporary
    // file removed, the target as it was) when any step fails.
    static bool installDurably(const QByteArray& temporary, const QByteArray& target);
    // Flushes the entries of `folder` (a file created or renamed in it) to the disk.
    static bool syncFolder(const QByteArray& folder);

    // A file written for the store before its name is known, or before it may have it. Where
    // the file system allows, it has no name at all until it is installed (O_TMPFILE in the
    // folder given): a failed write or a killed process leaves nothing behind, and flushing it
    // writes no folder entry, so installing it costs one folder write, not two. Elsewhere it is
    // a named temporary file as createTemporary makes it. Either way path() opens it again
    // while the object lives, and the object removes what was not installed.
    class PendingFile
    {
    public:
        PendingFile() = default;
        ~PendingFile();
        PendingFile(const PendingFile&) = delete;
        PendingFile& operator=(const PendingFile&) = delete;

        // Makes the file in `folder` (unnamed), or else as createTemporary(`namedBeside`);
        // false with errno set when neither can be made.
        bool open(const QByteArray& folder, const QByteArray& namedBeside, int mode);
        bool isOpen() const { return !m_path.isEmpty(); }
        // Opens the file (an encoded path, "/proc/self/fd/N" for an unnamed one).
        const QByteArray& path() const { return m_path; }
        bool unnamed() const { return m_fd >= 0; }
        // The unnamed file's descriptor, open for reading and writing at its start (it stays
        // this object's); -1 for a named file, which is opened by its path.
        int descriptor() const { return m_fd; }
        // As installDurably: the content flushed, the file given the name `target` (replacing
        // a file there) and the folder's entry flushed. False when any step fails; the target
        // is then as it was and the file is gone.
        bool installDurably(const QByteArray& target);

    private:
        void discard();

        int m_fd = -1;     // the unnamed file's descriptor, which keeps it
        QByteArray m_path; // empty when there is no file
    };
    // The process id written into the names of temporary files; -1 for any other name. A
    // temporary file whose writer no longer runs is a leftover of an interrupted write.
    static qint64 temporaryWriter(const QString& fileName);
    // The inode of the file at `path` (links not followed); 0 when there is none.
    static quint64 inodeOf(const QString& path);
};

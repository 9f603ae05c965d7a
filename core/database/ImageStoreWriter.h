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

    // `created` (optional) tells whether the target did not exist before a successful copy.
    static Result copy(const QString& source, const QString& target, bool durable, bool* created = nullptr);
    // A new file for writing beside `target` (an encoded path) under a name no other writer uses
    // (`temporary`, to be renamed over the target or removed); its descriptor, or -1 with errno
    // set.
    static int createTemporary(const QByteArray& target, QByteArray& temporary, int mode);
    // Flushes the file system that holds `folder`; false when that fails.
    static bool syncStore(const QString& folder);
};

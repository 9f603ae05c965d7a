// PrivateFiles: who may read what the suite writes.
//
// What holds patient data or secrets inside the program's own places (the study database and
// image store, masks, logs, thumbnails, settings, temporary and staging folders) is owner-only:
// those folders are made 0700 and their key files 0600 where they are created, explicitly, not
// through the process's file-creation mask. Files and folders an export writes where the user
// chose follow the user's own mask, as any other program's do (a copy made through a private
// temporary file, or of a private store file, is given those modes when it is put in place).
//
// The process's mask is never changed: it is shared by every thread, so changing it for one
// kind of file would change it for whatever another thread creates meanwhile.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

#include <sys/types.h>

class ZEROVACORE_EXPORT PrivateFiles
{
public:
    PrivateFiles() = delete;

    // Creates `path` (its parents as the user's mask makes them) as a folder of mode 0700, or
    // takes the group and other permissions away from the folder already there. False when it
    // is not a folder afterwards or cannot be restricted.
    static bool makeFolder(const QString& path);
    // Takes the group and other permissions away from an existing file or folder (0600 / 0700
    // at most; the owner's bits stay). False when it exists and cannot be changed.
    static bool restrict(const QString& path);

    // The session's file-creation mask (what the user's other programs create files with).
    static mode_t userMask();
    // Gives a file 0666 and a folder 0777 less the user's mask, as if the user's own program had
    // created it (links are left alone). For what an export puts where the user chose. False
    // when it exists and cannot be changed.
    static bool followUserMask(const QString& path);
};

// PrivateFiles: what the suite writes is readable by its user alone.
//
// Patient data and secrets go to many places (the study database and image store, masks, logs,
// thumbnails, the temporary folders of exports, settings that hold keys). Rather than a mode at
// every place that creates a file, the file-creation mask of the process is set to owner-only
// (077) as soon as the core library is loaded, whatever mask the user's session has, so every
// folder is made 0700 and every file 0600 by whoever creates it (Qt, SQLite, DCMTK, the logger).
// restrict() tightens what an earlier version left readable by others.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

class ZEROVACORE_EXPORT PrivateFiles
{
public:
    PrivateFiles() = delete;

    // Sets the owner-only creation mask (done once at load; repeated calls are harmless).
    static void applyMask();
    // Takes the group and other permissions away from an existing file or folder (0600 / 0700
    // at most; the owner's bits stay). False when it exists and cannot be changed.
    static bool restrict(const QString& path);
};

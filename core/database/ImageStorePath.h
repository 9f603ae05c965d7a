// ImageStorePath: the rules that turn DICOM identifiers into names below a folder the suite
// owns (the image store, the thumbnail cache).
//
// Identifiers come from files and peers and are not trusted. A UID is used as a folder or file
// name only when it is a DICOM UID (1 to 64 characters, digits and dots); any other non-empty
// identifier is replaced by "uid_" followed by 32 hexadecimal digits of its SHA-256, a name no
// valid UID can take, so stores holding a few non-conformant UIDs stay usable. An empty
// identifier has no name: callers refuse it. Every path built here is checked to stay below its
// root, also through links that already exist on disk.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

class ZEROVACORE_EXPORT ImageStorePath
{
public:
    ImageStorePath() = delete;

    // 1 to 64 characters, each a digit or a dot, at least one a digit.
    static bool isValidUid(const QString& uid);
    // The folder or file name standing for `uid`; empty for an empty identifier.
    static QString component(const QString& uid);
    // root/study/series/sop.dcm with the three names of component(); empty when an identifier is
    // empty.
    static QString dicomFilePath(const QString& root, const QString& studyId, const QString& seriesId,
                                 const QString& sopInstanceUid);
    // Whether `path`, made clean and absolute, lies strictly below `root`. Links are resolved for
    // the deepest part of `path` that exists, so a planted link out of the root is caught.
    static bool isInside(const QString& root, const QString& path);
};

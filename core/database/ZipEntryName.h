// ZipEntryName: the rules that turn an archive entry's raw name into a relative path below the
// extraction folder.
//
// Names are decoded as UTF-8 when the bytes round-trip through UTF-8 exactly, otherwise as GBK
// (code page 936, as written by Chinese Windows tools) with invalid sequences rejected; a name
// that is neither decodes to the empty string and is later given an "unnamed_N" name. The UTF-8
// flag of the entry is not consulted: tools set it unreliably.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QByteArray>
#include <QString>

class ZEROVACORE_EXPORT ZipEntryName
{
public:
    ZipEntryName() = delete;

    // The raw name up to its first zero byte, decoded; empty when undecodable or empty.
    static QString decode(const QByteArray& rawName);
    // "unnamed_<counter>" plus the raw name's extension (read as Latin-1: from its last "."
    // when that dot is neither its first nor its last character).
    static QString unnamed(int counter, const QByteArray& rawName);
    // Names that point out of the extraction folder: absolute ("/x", "\\x" after separators are
    // made "/"), with a drive letter ("C:x"), or with a ".." component. `name` uses "/".
    static bool leavesFolder(const QString& name);
    // Entries not extracted: folders, names ending in "/", and names with a component that is
    // "__MACOSX" or begins with "." (hidden files, "." and ".."). `name` uses "/".
    static bool isSkipped(const QString& name, bool isDirectory);
};

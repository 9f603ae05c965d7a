// ZipLocalHeader: the step that finds an entry's data in the archive file through its local
// header (signature "PK\3\4", name and extra-field lengths at bytes 26 and 28). The entry's
// sizes are always taken from the central directory, never from here.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QByteArray>

#include <cstdint>

class QIODevice;

struct ZEROVACORE_EXPORT ZipLocalHeader
{
    // Reads the local header at `headerOffset` of the (random-access) archive file. The data
    // offset is -1 when the offset is negative, the 30 fixed bytes are short or the signature
    // is wrong, or the name and extra field run past the end of the file.
    static ZipLocalHeader read(QIODevice& archive, std::int64_t headerOffset);

    std::int64_t dataOffset = -1;
    QByteArray extraField;
};

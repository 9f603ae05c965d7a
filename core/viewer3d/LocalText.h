// toMultiByte: a text in the local 8-bit encoding (UTF-8 here) as a character pointer for the
// raster-text layer. The characters stay valid for the rest of the program: every distinct
// text is converted once and kept, so a label painted again asks for no new storage.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

ZEROVACORE_EXPORT const char* toMultiByte(const QString& text);

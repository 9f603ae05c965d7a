// Film sizes: proportions, the texts shown to the user and the DICOM Film Size IDs. Any value
// outside the table counts as 14 x 17 inch, the default film.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QMetaType>
#include <QString>

enum class FilmSize : int {
    Size8x10In = 0,
    Size10x12In = 1,
    Size10x14In = 2,
    Size11x14In = 3,
    Size14x14In = 4,
    Size14x17In = 5,
    Size24x24Cm = 6,
    Size24x30Cm = 7,
};
Q_DECLARE_METATYPE(FilmSize)

namespace FilmSizeHelper {
// The bare numbers of the size in its own unit; long side horizontal in landscape.
ZEROVACORE_EXPORT void getDimensions(FilmSize size, bool landscape, double& width, double& height);
ZEROVACORE_EXPORT QString toDisplayName(FilmSize size);
ZEROVACORE_EXPORT QString toFilmSizeID(FilmSize size);
} // namespace FilmSizeHelper

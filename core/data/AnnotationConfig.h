// AnnotationConfig: the overlay settings of one image, copied as a whole between the image
// (DBDataset) and the corner-text overlay, which applies them at every paint.
#pragma once

#include <QtGlobal>

struct AnnotationConfig
{
    // Corner texts shown.
    bool visible = true;
    // Overlay font size in points; 0 or less means the configured default size.
    qint32 fontSize = 12;
    // Further overlay switches; the scale ruler follows the third, the others are carried
    // unchanged.
    bool displaySwitches[4] = {true, true, true, true};
};

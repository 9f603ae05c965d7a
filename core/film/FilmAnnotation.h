// The corner-text settings a film cell stores on its image: the image's own configuration, or
// the default one (visible, font size 12, the further switches on) when it has none yet,
// changed and stored back as present.
#pragma once

#include "data/DBDataset.h"

template <typename Change> void storeImageAnnotation(DBDataset& image, Change change)
{
    AnnotationConfig config = image.hasAnnotationConfig ? image.annotationConfig : AnnotationConfig{};
    change(config);
    image.annotationConfig = config;
    image.hasAnnotationConfig = true;
}

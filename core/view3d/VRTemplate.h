// VRTemplate: one volume-rendering preset in memory (name, category, preview picture, the four
// lighting coefficients and the transfer-function curves).
//
// The preset's file is "<name>.cfg" in the category's folder of the preset store
// (VRTemplateManager); its picture lies in the store's picture folder. `transferFunction` is
// empty for a preset without curves; the settings dialog copies the points into the 3D view's
// own transfer function.
#pragma once

#include "VRTransferCurves.h"

#include <QString>

#include <optional>

struct VRTemplate
{
    QString name;      // preset name, base name of its file
    QString category;  // category, name of the folder holding the file
    QString imagePath; // full path of the preview picture; empty for none
    double ambient = 0.1;
    double diffuse = 0.9;
    double specular = 0.35;
    double specularPower = 128.0;
    std::optional<VRTransferCurves> transferFunction;
};

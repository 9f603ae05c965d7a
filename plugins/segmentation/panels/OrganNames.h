// The names of the organ network's classes, by label value (0 background, 1 to 117 organs), and
// the colour and volume texts of the organ result list.
#pragma once

#include <QColor>
#include <QString>

#include <array>

inline constexpr int kOrganClassCount = 118;
extern const std::array<const char*, kOrganClassCount> kOrganNames;

// kOrganNames[label] for 0..117, else "Unknown_<label>".
QString organName(int label);
// The list's swatch colour of a label: hue (label * 360 / 118 + 15) mod 360, saturation 180,
// value 210.
QColor organSwatchColor(int label);
// A volume in millilitres: one decimal from 10 ml up, else two, followed by " ml".
QString organVolumeText(double millilitres);

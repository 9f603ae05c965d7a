// View3DTexts: the texts the 3D view and its volume-rendering settings show to the user
// (Chinese), kept together. Log lines stay in English beside the code that writes them.
#pragma once

#include <QString>

namespace View3DTexts {

// A volume the 3D view does not draw; the view shows the text in its place.
inline QString volumeMissing()
{
    return QStringLiteral("体数据为空或不完整，无法进行3D显示");
}
inline QString volumeTooThin(int columns, int rows, int slices)
{
    return QStringLiteral("体数据尺寸为 %1×%2×%3，至少一个方向只有1层，无法进行3D显示")
        .arg(columns)
        .arg(rows)
        .arg(slices);
}
inline QString volumeNotFinite()
{
    return QStringLiteral("体数据含有非法数值（NaN 或无穷大）的体素，无法进行3D显示");
}

// Presets (templates) of the settings dialog.
inline QString presetLoadFailed()
{
    return QStringLiteral("加载模板失败");
}
inline QString presetSaveFailed()
{
    return QStringLiteral("保存失败");
}

} // namespace View3DTexts

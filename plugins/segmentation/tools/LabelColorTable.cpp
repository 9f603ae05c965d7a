/*
 * Builds the label colours by index range into one constant table that is indexed directly by the
 * label byte.
 */
#include "LabelColorTable.h"

namespace {

std::array<QColor, 256> buildLabelColorTable()
{
    static constexpr int kFixed[20][3] = {
        {230, 25, 75},   {60, 180, 75},   {255, 225, 25}, {0, 130, 200},   {245, 130, 48},
        {145, 30, 180},  {70, 240, 240},  {240, 50, 230}, {210, 245, 60},  {250, 190, 212},
        {0, 128, 128},   {220, 190, 255}, {170, 110, 40}, {255, 250, 200}, {128, 0, 0},
        {170, 255, 195}, {128, 128, 0},   {255, 215, 180}, {0, 0, 128},    {128, 128, 128}};
    std::array<QColor, 256> table;
    table[0] = QColor(0, 0, 0, 0);
    for (int i = 1; i <= 20; ++i)
        table[i] = QColor(kFixed[i - 1][0], kFixed[i - 1][1], kFixed[i - 1][2], 255);
    for (int i = 21; i <= 117; ++i) {
        QColor colour;
        // Row 21 gets hue 64 + 15 = 79; row 117 gets 356 + 15 = 371, wrapped to 11.
        colour.setHsv((i * 360 / 118 + 15) % 360, 180, 210, 255);
        table[i] = colour;
    }
    for (int i = 118; i < 256; ++i)
        table[i] = QColor(150, 150, 150, 255);
    return table;
}

} // namespace

// Filled at run time, so static initialisers in other source files must not read it.
const std::array<QColor, 256> kLabelColorTable = buildLabelColorTable();

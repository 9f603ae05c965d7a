/*
 * Keeps the name and slot count of each arrangement in one table indexed by the mode's value, and
 * works out rectangles in a separate switch on the mode. Regular grids share one cell calculation,
 * while the two layouts with a large slot are computed on their own. The table's slot count
 * decides which indices get a rectangle, so table and switch must agree.
 */
#include "MultiSeriesLayoutMode.h"

#include <iterator>

namespace {

struct LayoutKind
{
    const char* name;
    int slotCount;
};

// The mode's value is the index here, so the rows must stay in enum order.
const LayoutKind kLayouts[] = {
    {"单序列", 1},      {"双序列(水平)", 2}, {"双序列(垂直)", 2},   {"四序列", 4},        {"三序列(左大)", 3},
    {"三序列(右大)", 3}, {"六序列(2x3)", 6},  {"九序列(3x3)", 9}, {"十二序列(3x4)", 12}, {"自定义", 1},
};

bool known(MultiSeriesLayoutMode mode)
{
    return int(mode) >= 0 && int(mode) < int(std::size(kLayouts));
}

// Slot `index` of a regular grid of `columns` x `rows` cells.
QRect cell(int index, int columns, int rows, int width, int height)
{
    // For width 100 and 3 columns w is 33, so index 5 lands in column 2, row 1, at x = 66.
    const int w = width / columns;
    const int h = height / rows;
    return QRect((index % columns) * w, (index / columns) * h, w, h);
}

} // namespace

QString getLayoutModeName(MultiSeriesLayoutMode mode)
{
    return known(mode) ? QString::fromUtf8(kLayouts[int(mode)].name) : QStringLiteral("未知");
}

int getLayoutSlotCount(MultiSeriesLayoutMode mode)
{
    return known(mode) ? kLayouts[int(mode)].slotCount : 1;
}

QRect layoutSlotRect(MultiSeriesLayoutMode mode, int index, int width, int height)
{
    const int placed = known(mode) ? kLayouts[int(mode)].slotCount : 1;
    if (index < 0 || index >= placed)
        return {};
    const int twoThirds = (2 * width) / 3;
    switch (mode) {
    case MultiLayout_DualHorizontal: return cell(index, 2, 1, width, height);
    case MultiLayout_DualVertical: return cell(index, 1, 2, width, height);
    case MultiLayout_Quad: return cell(index, 2, 2, width, height);
    case MultiLayout_TripleLeftLarge:
        if (index == 0)
            return QRect(0, 0, twoThirds, height);
        return QRect(twoThirds, (index - 1) * (height / 2), width / 3, height / 2);
    case MultiLayout_TripleRightLarge:
        if (index == 0)
            return QRect(width / 3, 0, twoThirds, height);
        return QRect(0, (index - 1) * (height / 2), width / 3, height / 2);
    case MultiLayout_Six: return cell(index, 3, 2, width, height);
    case MultiLayout_Nine: return cell(index, 3, 3, width, height);
    case MultiLayout_Twelve: return cell(index, 4, 3, width, height);
    // Single, custom and unknown modes get here with index 0 only.
    default: return QRect(0, 0, width, height);
    }
}

// ImageSortMode: the orders a slot of the 2D page can put its images into. The page's own
// enumeration has the same values and is passed as this one without translation.
#pragma once

#include <QMetaType>

enum ImageSortMode : int {
    SortAuto = 0,            // "自动识别": no change
    SortInstanceNumber = 1,  // "序号排序 (InstanceNumber)"
    SortSliceLocation = 2,   // "位置排序 (SliceLocation)"
    SortImagePosition = 3,   // "坐标排序 (ImagePosition)"
    SortAcquisitionTime = 4, // "时间排序 (AcquisitionTime)"
    SortFileName = 5,        // "文件名排序"
    SortReverse = 6,         // "反向当前顺序"
};
Q_DECLARE_METATYPE(ImageSortMode)

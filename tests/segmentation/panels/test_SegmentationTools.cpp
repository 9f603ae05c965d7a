// The tool table: every tool type of the view model has exactly one row, no two rows share a
// shortcut, and the lookups find the rows (a tool type added without its row is caught here).
#include "SegmentationTools.h"

#include <QMetaEnum>

#include <gtest/gtest.h>

#include <map>

using maskforge::ToolRow;
using VM = SegmentationViewModel;

TEST(SegmentationTools, EveryToolTypeHasOneRowAndEveryShortcutOneTool)
{
    const QMetaEnum types = QMetaEnum::fromType<VM::ToolType>();
    ASSERT_GT(types.keyCount(), 1);
    std::map<int, int> rowsOfType;
    std::map<int, int> rowsOfKey;
    for (const ToolRow& row : maskforge::toolCatalogue()) {
        ++rowsOfType[int(row.tool)];
        if (row.key)
            ++rowsOfKey[row.key];
    }
    for (int i = 0; i < types.keyCount(); ++i) {
        const auto type = VM::ToolType(types.value(i));
        SCOPED_TRACE(types.key(i));
        if (type == VM::TOOL_NONE) {
            EXPECT_EQ(rowsOfType.count(int(type)), 0u);
            EXPECT_EQ(maskforge::toolRow(type), nullptr);
            continue;
        }
        EXPECT_EQ(rowsOfType[int(type)], 1);
        const ToolRow* row = maskforge::toolRow(type);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->tool, type);
        if (row->key) {
            EXPECT_EQ(maskforge::toolRowForKey(row->key), row);
            EXPECT_FALSE(row->shortcutStatus().isEmpty());
        }
    }
    EXPECT_EQ(rowsOfType.size(), std::size_t(types.keyCount() - 1));
    for (const auto& [key, count] : rowsOfKey)
        EXPECT_EQ(count, 1) << "key " << key;
    EXPECT_EQ(maskforge::toolRowForKey(0), nullptr);
    EXPECT_EQ(maskforge::toolRowForKey(Qt::Key_Z), nullptr);
}

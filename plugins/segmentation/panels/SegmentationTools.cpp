#include "SegmentationTools.h"

namespace maskforge {

namespace {

using VM = SegmentationViewModel;

} // namespace

const std::vector<ToolRow>& toolCatalogue()
{
    static const std::vector<ToolRow> rows = {
        {VM::TOOL_BRUSH_ADD, ToolKind::Brush, 0, ToolPage::Brush, ToolButtonPlace::EditCard, Qt::Key_B, "画笔加 (B)", ""},
        {VM::TOOL_BRUSH_SUBTRACT, ToolKind::Brush, 1, ToolPage::Brush, ToolButtonPlace::EditCard, Qt::Key_E,
         "画笔减 (E)", ""},
        {VM::TOOL_CONTOUR_ADD, ToolKind::Contour, 0, ToolPage::Contour, ToolButtonPlace::EditCard, Qt::Key_C,
         "勾画加 (C)", ""},
        {VM::TOOL_CONTOUR_SUBTRACT, ToolKind::Contour, 1, ToolPage::Contour, ToolButtonPlace::EditCard, 0, "", ""},
        {VM::TOOL_KEEP_COMPONENT, ToolKind::ComponentPick, 0, ToolPage::None, ToolButtonPlace::EditCard, 0, "",
         "3D保留模式：在MPR视图上点击要保留的连通域"},
        {VM::TOOL_DELETE_COMPONENT, ToolKind::ComponentPick, 0, ToolPage::None, ToolButtonPlace::EditCard, 0, "",
         "3D擦除模式：在MPR视图上点击要删除的连通域"},
        {VM::TOOL_2D_PICK_ERASE, ToolKind::ComponentPick, 0, ToolPage::None, ToolButtonPlace::EditCard, 0, "",
         "2D擦除模式：在MPR视图上点击要删除的连通域"},
        {VM::TOOL_2D_PICK_KEEP, ToolKind::ComponentPick, 0, ToolPage::None, ToolButtonPlace::EditCard, 0, "",
         "2D保留模式：在MPR视图上点击要保留的连通域"},
        {VM::TOOL_AI_BBOX, ToolKind::AIBox, 0, ToolPage::AI, ToolButtonPlace::AIRow, Qt::Key_A, "AI 框选模式 (A)", ""},
        {VM::TOOL_AI_POINT, ToolKind::AIPoints, 0, ToolPage::AI, ToolButtonPlace::AIRow, Qt::Key_P, "AI 点选模式 (P)",
         ""},
        {VM::TOOL_AI_PAINT, ToolKind::AIScribble, 0, ToolPage::AI, ToolButtonPlace::AIRow, 0, "", ""},
        {VM::TOOL_PICK_ERASE, ToolKind::RegionPick3D, 1, ToolPage::None, ToolButtonPlace::VRCard, 0, "", ""},
        {VM::TOOL_PICK_KEEP, ToolKind::RegionPick3D, 2, ToolPage::None, ToolButtonPlace::VRCard, 0, "", ""},
    };
    return rows;
}

const ToolRow* toolRow(SegmentationViewModel::ToolType tool)
{
    for (const ToolRow& row : toolCatalogue())
        if (row.tool == tool)
            return &row;
    return nullptr;
}

const ToolRow* toolRowForKey(int key)
{
    if (key == 0)
        return nullptr;
    for (const ToolRow& row : toolCatalogue())
        if (row.key == key)
            return &row;
    return nullptr;
}

bool toolIsKind(SegmentationViewModel::ToolType tool, ToolKind kind)
{
    const ToolRow* row = toolRow(tool);
    return row && row->kind == kind;
}

} // namespace maskforge

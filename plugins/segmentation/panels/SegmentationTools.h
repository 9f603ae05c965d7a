// SegmentationTools: the segmentation plug-in's tools as one table.
//
// One row per tool type: what it works through on the views (its kind and the draw object's
// mode), the side panel's parameter page it shows, where its button sits, its keyboard shortcut
// and the status texts. The plug-in object (which draw object is active), its shortcuts, the
// edit card's buttons and the side panel's pages all read these rows; a tool that works through
// a new kind of draw object adds its row here, the draw object and its button.
#pragma once

#include "SegmentationViewModel.h"

#include <QString>

#include <vector>

namespace maskforge {

// What a tool works through: the draw object on each MPR view (the 3D region pick: on the 3D view).
enum class ToolKind { Brush, Contour, ComponentPick, RegionPick3D, AIBox, AIPoints, AIScribble };
constexpr int kToolKindCount = int(ToolKind::AIScribble) + 1;
// The side panel's parameter page for the tool.
enum class ToolPage { None, Brush, Contour, AI };
// Where the tool's button sits: the edit card, the AI row of the bottom dock, the 3D view's card.
enum class ToolButtonPlace { EditCard, AIRow, VRCard };

struct ToolRow
{
    SegmentationViewModel::ToolType tool;
    ToolKind kind;
    int mode;                  // brush and contour: 0 adds, 1 subtracts; region pick: 1 deletes, 2 keeps
    ToolPage page;
    ToolButtonPlace button;
    int key;                   // shortcut (a Qt::Key without modifiers), 0 for none
    const char* shortcutText;  // status text of the shortcut (UTF-8)
    const char* selectText;    // status text when its button selects it (UTF-8), empty for none

    QString shortcutStatus() const { return QString::fromUtf8(shortcutText); }
    QString selectStatus() const { return QString::fromUtf8(selectText); }
    // Brush and contour paint into the editable mask (one is chosen when none is).
    bool paintsMask() const { return kind == ToolKind::Brush || kind == ToolKind::Contour; }
    // The AI tools need the models and a volume.
    bool needsAI() const { return kind == ToolKind::AIBox || kind == ToolKind::AIPoints || kind == ToolKind::AIScribble; }
};

// Every tool, edit card's buttons first in their order on the card.
const std::vector<ToolRow>& toolCatalogue();
// The row of a tool type; null for TOOL_NONE.
const ToolRow* toolRow(SegmentationViewModel::ToolType tool);
// The row whose shortcut is `key`; null when no tool has it.
const ToolRow* toolRowForKey(int key);
// Whether the tool works through `kind` (false for TOOL_NONE).
bool toolIsKind(SegmentationViewModel::ToolType tool, ToolKind kind);

} // namespace maskforge

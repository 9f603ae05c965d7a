// SegmentationTools: the segmentation plug-in's tools as one table.
//
// One row per tool type holds everything about the tool: the draw object it works through on
// each MPR view (its registration name, the factory that makes it and the switch that turns it on
// for the row or off), the draw object's mode, the side panel's parameter page, its traits, where
// its button sits and the button's text, name, tool tip and icon, its keyboard shortcut and the
// status texts. The plug-in object (which draw objects exist and which is active), its shortcuts,
// the edit card's, the AI row's and the 3D card's buttons and the side panel's pages are all
// built from these rows. A tool of a new kind adds its draw object and its row here (with the
// factory beside it) and lists the draw object's files in the CMake list.
//
// Rows that share a factory share one draw object per view (brush add and subtract, the four
// component picks): the object is made once per view, in the order the rows first name it, and
// switched with the current tool's row.
#pragma once

#include "SegmentationViewModel.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <vector>

class MprToolDrawObj;
class QImage;
class QObject;
class SegMaskDrawObj;

namespace maskforge {

// What the plug-in object does for the draw objects beyond the view model: the component pick's
// seed (it knows which pick the current tool makes), and the AI prompts (through its AI bridge).
class ToolHost
{
public:
    virtual ~ToolHost() = default;
    virtual void onComponentSeedPicked(int x, int y, int z, int sliceAxis) = 0;
    virtual void onAIPointClicked(int plane, int u, int v, int sliceIndex, bool isPositive) = 0;
    virtual void aiSegmentByBox(int plane, int slice, int xA, int yA, int xB, int yB) = 0;
    virtual void aiSegmentByPoints(int plane, int slice, const QList<QPointF>& positive,
                                   const QList<QPointF>& negative) = 0;
    virtual void aiSegmentByPaint(int plane, int slice, const QImage& positive, const QImage& negative) = 0;
};

// What a draw object is made with on one MPR view. `owner` is the plug-in object (handed to the
// object as its plug-in and used as the context of its connections; it deletes the object).
struct ToolContext
{
    QObject* owner = nullptr;
    SegmentationViewModel* viewModel = nullptr;
    SegMaskDrawObj* overlay = nullptr; // the view's mask overlay
    ToolHost* host = nullptr;
};

struct ToolRow;
// Makes the draw object of a row for one view.
using ToolDrawObjFactory = MprToolDrawObj* (*)(const ToolContext& context);
// Turns the draw object on for `row` (the current tool's) or off with null.
using ToolDrawObjSwitch = void (*)(MprToolDrawObj* object, const ToolRow* row, SegmentationViewModel* viewModel);

// The side panel's parameter page for the tool.
enum class ToolPage { None, Brush, Contour, AI };
// Where the tool's button sits: the edit card, the AI row of the bottom dock, the 3D view's card.
enum class ToolButtonPlace { EditCard, AIRow, VRCard };
// What the plug-in does around the tool.
enum ToolTrait : unsigned {
    PaintsMask = 1,      // paints into the editable mask (one is chosen when none is)
    NeedsAI = 2,         // needs the models and a volume
    PicksOnVolume = 4,   // picks on the 3D view (no draw object on the MPR views)
};

struct ToolRow
{
    SegmentationViewModel::ToolType tool;
    // The draw object on each MPR view, registered as `drawObjName` and the view's index; all
    // three null for a tool that picks on the 3D view.
    const char* drawObjName;
    ToolDrawObjFactory create;
    ToolDrawObjSwitch activate;
    int mode;                  // brush and contour: 0 adds, 1 subtracts; region pick: 1 deletes, 2 keeps
    ToolPage page;
    unsigned traits;           // ToolTrait bits
    ToolButtonPlace button;
    const char* buttonText;    // the button's text (UTF-8), empty for an icon button
    const char* buttonName;    // the button's object name, empty for none
    const char* toolTip;       // UTF-8
    const char* icon;          // resource path of the button's icon, empty for a text button
    int key;                   // shortcut (a Qt::Key without modifiers), 0 for none
    const char* shortcutText;  // status text of the shortcut (UTF-8)
    const char* selectText;    // status text when its button selects it (UTF-8), empty for none

    QString shortcutStatus() const { return QString::fromUtf8(shortcutText); }
    QString selectStatus() const { return QString::fromUtf8(selectText); }
    QString buttonLabel() const { return QString::fromUtf8(buttonText); }
    QString buttonToolTip() const { return QString::fromUtf8(toolTip); }
    QString iconPath() const { return QString::fromUtf8(icon); }
    bool paintsMask() const { return traits & PaintsMask; }
    bool needsAI() const { return traits & NeedsAI; }
    bool picksOnVolume() const { return traits & PicksOnVolume; }
    // Whether this row works through the same draw object as `other`.
    bool sharesDrawObj(const ToolRow& other) const { return create && create == other.create; }
};

// Every tool, each place's buttons in their order there.
const std::vector<ToolRow>& toolCatalogue();
// The rows of one button place, in their order there.
std::vector<const ToolRow*> toolRowsAt(ToolButtonPlace place);
// One row per draw object kind (the first row naming its factory), in registration order.
std::vector<const ToolRow*> toolDrawObjKinds();
// The row of a tool type; null for TOOL_NONE.
const ToolRow* toolRow(SegmentationViewModel::ToolType tool);
// The row whose shortcut is `key`; null when no tool has it.
const ToolRow* toolRowForKey(int key);

} // namespace maskforge

/*
 * Ties each segmentation tool to its draw object, button, shortcut and texts through one static
 * table, and supplies the factories and switches that its rows point at. A factory builds an
 * object for one view from a ToolContext and routes its signals either to the view model's status
 * message or to the ToolHost. A switch later gets that object back with the current tool's row, or
 * with null to turn it off. The lookups below all walk the same table and return pointers into it,
 * so its order decides button order and registration order.
 */
#include "SegmentationTools.h"

#include "AIBBoxDrawObj.h"
#include "AIPointDrawObj.h"
#include "BrushDrawObj.h"
#include "ContourRoiDrawObj.h"
#include "ScribbleDrawObj.h"
#include "SegComponentPickDrawObj.h"
#include "SegMaskDrawObj.h"

namespace maskforge {

namespace {

using VM = SegmentationViewModel;

// ---- the draw objects' factories and switches ----

int brushSizeFor(int size)
{
    // Sizes below 2 all become 1, so 0 or a negative value still gives a usable brush; 2 and above
    // pass unchanged.
    return size < 2 ? 1 : size;
}

// The brush gets its size here once and then follows brushSizeChanged, so a change in the panel
// reaches the brushes of all views without a new switch call.
MprToolDrawObj* makeBrush(const ToolContext& context)
{
    auto* brush = new BrushDrawObj(context.owner);
    // Copied out of the context because the lambdas run long after this call, when the referenced
    // ToolContext may be gone.
    VM* viewModel = context.viewModel;
    brush->setMaskManager(viewModel->maskManager());
    brush->maskOverlay = context.overlay;
    brush->brushSize = brushSizeFor(viewModel->brushSize());
    // The brush is the connection's context object, so Qt drops the lambda when the brush is
    // destroyed and the captured pointer is not used afterwards.
    QObject::connect(viewModel, &VM::brushSizeChanged, brush, [brush](int size) { brush->brushSize = brushSizeFor(size); });
    QObject::connect(brush, &BrushDrawObj::noEditableMaskWarning, viewModel, [viewModel] {
        emit viewModel->statusMessage(QStringLiteral("请先选中或显示一个Mask再进行绘制"));
    });
    return brush;
}

// The cast is unchecked: it holds because each row that names switchBrush also names makeBrush.
// Keep the two paired when editing the table.
void switchBrush(MprToolDrawObj* object, const ToolRow* row, VM* viewModel)
{
    auto* brush = static_cast<BrushDrawObj*>(object);
    brush->enabled = row != nullptr;
    // Switching off leaves mode and size as they were; both are set again on the next switch on.
    if (!row)
        return;
    // Brush add and subtract share this object, so going from one to the other changes only the
    // mode: 0 for the add row, 1 for the subtract row.
    brush->mode = row->mode;
    brush->brushSize = brushSizeFor(viewModel->brushSize());
    if (brush->maskOverlay)
        brush->maskOverlay->RefreshOutlines();
}

MprToolDrawObj* makeContour(const ToolContext& context)
{
    auto* contour = new ContourRoiDrawObj(context.owner);
    VM* viewModel = context.viewModel;
    contour->setMaskManager(viewModel->maskManager());
    QObject::connect(contour, &ContourRoiDrawObj::noEditableMaskWarning, viewModel, [viewModel] {
        emit viewModel->statusMessage(QStringLiteral("请先选中或显示一个Mask再进行勾画"));
    });
    return contour;
}

// Works like switchBrush, but a contour has no size or overlay to refresh, so the view model goes
// unused.
void switchContour(MprToolDrawObj* object, const ToolRow* row, VM*)
{
    auto* contour = static_cast<ContourRoiDrawObj*>(object);
    contour->enabled = row != nullptr;
    if (row)
        contour->mode = row->mode;
}

// The object reports only where the user clicked. It is not told whether to keep or erase, in 2D
// or 3D, so the host has to work that out from the current tool.
MprToolDrawObj* makeComponentPick(const ToolContext& context)
{
    auto* pick = new SegComponentPickDrawObj(context.owner);
    pick->setMaskManager(context.viewModel->maskManager());
    ToolHost* host = context.host;
    // The owner is the context object, so the connection ends with the owner or the pick object,
    // whichever goes first. The host is captured as a plain pointer and must live as long as the
    // connection.
    QObject::connect(pick, &SegComponentPickDrawObj::componentSeedPicked, context.owner,
                     [host](int x, int y, int z, int axis) { host->onComponentSeedPicked(x, y, z, axis); });
    return pick;
}

// Only the presence of a row matters here; the four component rows all carry mode 0 and are not
// told apart by the object.
void switchComponentPick(MprToolDrawObj* object, const ToolRow* row, VM*)
{
    static_cast<SegComponentPickDrawObj*>(object)->enabled = row != nullptr;
}

MprToolDrawObj* makeAIBox(const ToolContext& context)
{
    auto* box = new AIBBoxDrawObj(context.owner);
    ToolHost* host = context.host;
    QObject::connect(box, &AIBBoxDrawObj::bboxSelected, context.owner,
                     [host](int plane, int slice, int xA, int yA, int xB, int yB) {
                         host->aiSegmentByBox(plane, slice, xA, yA, xB, yB);
                     });
    return box;
}

// Two signals reach the host: pointClicked reports a single click with its sign, while
// pointPromptReady delivers the positive and negative points together for one segmentation
// request.
MprToolDrawObj* makeAIPoints(const ToolContext& context)
{
    auto* points = new AIPointDrawObj(context.owner);
    ToolHost* host = context.host;
    QObject::connect(points, &AIPointDrawObj::pointClicked, context.owner,
                     [host](int plane, int u, int v, int slice, bool positive) {
                         host->onAIPointClicked(plane, u, v, slice, positive);
                     });
    QObject::connect(points, &AIPointDrawObj::pointPromptReady, context.owner,
                     [host](int plane, int slice, const QList<QPointF>& positive, const QList<QPointF>& negative) {
                         host->aiSegmentByPoints(plane, slice, positive, negative);
                     });
    return points;
}

MprToolDrawObj* makeScribble(const ToolContext& context)
{
    auto* scribble = new ScribbleDrawObj(context.owner);
    ToolHost* host = context.host;
    QObject::connect(scribble, &ScribbleDrawObj::scribbleReady, context.owner,
                     [host](int plane, int slice, const QImage& positive, const QImage& negative) {
                         host->aiSegmentByPaint(plane, slice, positive, negative);
                     });
    return scribble;
}

// The AI prompt objects are switched on and off by setActive.
template <class T> void switchPrompt(MprToolDrawObj* object, const ToolRow* row, VM*)
{
    // T must be the class that the same row's factory creates, as in makeAIBox with
    // switchPrompt<AIBBoxDrawObj>; the compiler cannot check that pairing.
    static_cast<T*>(object)->setActive(row != nullptr);
}

// Rows without a text point here rather than to null, because a reader may look at the first
// character, as VREditToolWidget does with buttonName.
constexpr const char* kNone = "";

} // namespace

// The vector is built on the first call and is constant from then on, so row addresses stay valid
// and callers may keep them. Rows count as sharing a draw object when their factory pointers are
// equal, not their names, so such rows must also agree on the name and the switch.
const std::vector<ToolRow>& toolCatalogue()
{
    using P = ToolButtonPlace;
    using G = ToolPage;
    // clang-format off
    static const std::vector<ToolRow> rows = {
        // The edit card, in the order of its buttons.
        {VM::TOOL_BRUSH_ADD, "BrushDrawObj_", &makeBrush, &switchBrush, 0, G::Brush, PaintsMask, P::EditCard,
         kNone, kNone, "画笔加: 在MPR切片上绘制Mask", ":/maskforge/brush_add.png", Qt::Key_B, "画笔加 (B)", kNone},
        {VM::TOOL_BRUSH_SUBTRACT, "BrushDrawObj_", &makeBrush, &switchBrush, 1, G::Brush, PaintsMask, P::EditCard,
         kNone, kNone, "画笔减: 在MPR切片上擦除Mask", ":/maskforge/brush_sub.png", Qt::Key_E, "画笔减 (E)", kNone},
        {VM::TOOL_CONTOUR_ADD, "ContourRoiDrawObj_", &makeContour, &switchContour, 0, G::Contour, PaintsMask,
         P::EditCard, kNone, kNone, "勾画加: 在MPR切片上勾画区域并添加到Mask", ":/maskforge/contour_add.png",
         Qt::Key_C, "勾画加 (C)", kNone},
        {VM::TOOL_CONTOUR_SUBTRACT, "ContourRoiDrawObj_", &makeContour, &switchContour, 1, G::Contour, PaintsMask,
         P::EditCard, kNone, kNone, "勾画减: 在MPR切片上勾画区域并从 Mask中删除", ":/maskforge/contour_sub.png", 0,
         kNone, kNone},
        {VM::TOOL_2D_PICK_KEEP, "SegComponentPickDrawObj_", &makeComponentPick, &switchComponentPick, 0, G::None, 0,
         P::EditCard, "2D保留", kNone, "2D点选保留：在MPR视图上点击，仅保留当前切片上该点所在的2D连通域", kNone, 0,
         kNone, "2D保留模式：在MPR视图上点击要保留的连通域"},
        {VM::TOOL_2D_PICK_ERASE, "SegComponentPickDrawObj_", &makeComponentPick, &switchComponentPick, 0, G::None, 0,
         P::EditCard, "2D擦除", kNone, "2D点选擦除：在MPR视图上点击，删除当前切片上的2D连通域", kNone, 0, kNone,
         "2D擦除模式：在MPR视图上点击要删除的连通域"},
        {VM::TOOL_DELETE_COMPONENT, "SegComponentPickDrawObj_", &makeComponentPick, &switchComponentPick, 0, G::None,
         0, P::EditCard, "3D擦除", kNone, "3D点选擦除：在MPR视图上点击，删除该点所在整个3D连通域", kNone, 0, kNone,
         "3D擦除模式：在MPR视图上点击要删除的连通域"},
        {VM::TOOL_KEEP_COMPONENT, "SegComponentPickDrawObj_", &makeComponentPick, &switchComponentPick, 0, G::None, 0,
         P::EditCard, "3D保留", kNone, "3D点选保留：在MPR视图上点击，保留该点所在3D连通域", kNone, 0, kNone,
         "3D保留模式：在MPR视图上点击要保留的连通域"},
        // The AI row of the bottom dock.
        {VM::TOOL_AI_BBOX, "AIBBoxDrawObj_", &makeAIBox, &switchPrompt<AIBBoxDrawObj>, 0, G::AI, NeedsAI, P::AIRow,
         "AI框", "aiInput_bbox", "AI 框选分割 (A): 在MPR视图拖拽矩形框", kNone, Qt::Key_A, "AI 框选模式 (A)", kNone},
        {VM::TOOL_AI_POINT, "AIPointDrawObj_", &makeAIPoints, &switchPrompt<AIPointDrawObj>, 0, G::AI, NeedsAI,
         P::AIRow, "AI点", "aiInput_point", "AI 点选分割 (P): 正点(左键) / 负点(右键) → Enter 推理", kNone, Qt::Key_P,
         "AI 点选模式 (P)", kNone},
        {VM::TOOL_AI_PAINT, "ScribbleDrawObj_", &makeScribble, &switchPrompt<ScribbleDrawObj>, 0, G::AI, NeedsAI,
         P::AIRow, "AI涂", "aiInput_paint", "AI 涂抹分割: 拖动涂抹区域 → Enter 推理", kNone, 0, kNone, kNone},
        // The 3D view's card: the region picks work on the 3D view.
        {VM::TOOL_PICK_ERASE, nullptr, nullptr, nullptr, 1, G::None, PicksOnVolume, P::VRCard, kNone, kNone,
         "VR擦除", ":/maskforge/pick_delete.png", 0, kNone, kNone},
        {VM::TOOL_PICK_KEEP, nullptr, nullptr, nullptr, 2, G::None, PicksOnVolume, P::VRCard, kNone, kNone,
         "VR保留", ":/maskforge/pick_save.png", 0, kNone, kNone},
    };
    // clang-format on
    return rows;
}

// Keeps the table's order; for VRCard the result is the erase row followed by the keep row.
std::vector<const ToolRow*> toolRowsAt(ToolButtonPlace place)
{
    std::vector<const ToolRow*> rows;
    for (const ToolRow& row : toolCatalogue())
        if (row.button == place)
            rows.push_back(&row);
    return rows;
}

// Reduces the table to one row per factory: its thirteen rows give six kinds, namely brush,
// contour, component pick, AI box, AI points and scribble.
std::vector<const ToolRow*> toolDrawObjKinds()
{
    std::vector<const ToolRow*> kinds;
    for (const ToolRow& row : toolCatalogue()) {
        // The two region picks have no factory and would otherwise be registered with nothing to
        // create.
        if (!row.create)
            continue;
        bool seen = false;
        for (const ToolRow* kind : kinds)
            seen = seen || kind->sharesDrawObj(row);
        // The first row that names a factory stands for the kind, so moving rows in the table can
        // change the registration order.
        if (!seen)
            kinds.push_back(&row);
    }
    return kinds;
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
    // Rows without a shortcut store 0. Without this test, key 0 would match the first of them, the
    // contour subtract row.
    if (key == 0)
        return nullptr;
    for (const ToolRow& row : toolCatalogue())
        if (row.key == key)
            return &row;
    return nullptr;
}

} // namespace maskforge

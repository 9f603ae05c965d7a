// MaskForge: the event filter on the host's views and window, which keeps the active slice axis
// and handles the tools' keyboard shortcuts.
#include "MaskForge.h"

#include "AIPointDrawObj.h"
#include "AIPreviewDrawer.h"
#include "BottomToolDock.h"
#include "ScribbleDrawObj.h"
#include "SegmentationPanel.h"
#include "SegmentationTools.h"
#include "SegmentationViewModel.h"

#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>

namespace {

using VM = SegmentationViewModel;

// Widgets that take typed text: their keys are never shortcuts.
bool takesText(QWidget* widget)
{
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
           qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QSpinBox*>(widget) ||
           qobject_cast<QDoubleSpinBox*>(widget);
}

} // namespace

bool MaskForge::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (viewModel && (type == QEvent::MouseButtonPress || type == QEvent::FocusIn)) {
        for (int i = 0; i < 3; ++i)
            if (mprViews[i] && watched == mprViews[i])
                viewModel->setActiveSliceAxis(2 - i);
        if (View3DWidget* view3D = view3DWidget;
            view3D && (watched == view3D || watched == view3D->GetRenderWidget()))
            viewModel->setActiveSliceAxis(-1);
    }
    if (type == QEvent::KeyPress && handleShortcutKey(static_cast<QKeyEvent*>(event)))
        return true;
    return Function3DPluginBase::eventFilter(watched, event);
}

bool MaskForge::handleShortcutKey(QKeyEvent* event)
{
    if (!viewModel || event->isAutoRepeat() || takesText(QApplication::focusWidget()))
        return false;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const int key = event->key();

    if (ctrl) {
        if (key == Qt::Key_Z && !shift) {
            if (!viewModel->canMaskUndo())
                return false;
            viewModel->undoMaskEdit();
            status(QStringLiteral("撤销"));
            return true;
        }
        if (key == Qt::Key_Y || (key == Qt::Key_Z && shift)) {
            if (!viewModel->canMaskRedo())
                return false;
            viewModel->redoMaskEdit();
            status(QStringLiteral("重做"));
            return true;
        }
        return false;
    }

    const auto aiTool = [this](VM::ToolType tool, const QString& text) {
        if (viewModel->isAIReady() && hasVolumeData()) {
            viewModel->setTool(tool);
            status(text);
        } else {
            status(QStringLiteral("AI 模型未就绪或体数据未加载"));
        }
        return true;
    };
    const auto tool = [this](VM::ToolType next, const QString& text) {
        viewModel->setTool(next);
        status(text);
        return true;
    };
    const auto stepSlices = [this](int delta) {
        if (!liveContainer())
            return false;
        for (const QPointer<MPRView>& view : mprViews) {
            if (!view)
                continue;
            const int next = view->GetCurSliceNum() + delta;
            if (next >= 0 && next < view->GetMaxSliceNum())
                view->SetCurSliceNum(next);
        }
        return true;
    };
    const VM::ToolType current = viewModel->currentTool();

    // The tools' own keys come from their rows.
    if (const maskforge::ToolRow* row = maskforge::toolRowForKey(key))
        return row->needsAI() ? aiTool(row->tool, row->shortcutStatus()) : tool(row->tool, row->shortcutStatus());
    switch (key) {
    case Qt::Key_BracketLeft: return stepSlices(-1);
    case Qt::Key_BracketRight: return stepSlices(+1);
    case Qt::Key_Escape: return tool(VM::TOOL_NONE, QStringLiteral("取消工具 (Esc)"));
    case Qt::Key_Backspace:
        if (current == VM::TOOL_AI_POINT) {
            for (AIPointDrawObj* points : toolObjects<AIPointDrawObj>())
                if (points && points->hasPoints()) {
                    points->removeLastPoint();
                    status(QStringLiteral("撤销上一个点"));
                    break;
                }
        } else if (current == VM::TOOL_AI_PAINT) {
            for (ScribbleDrawObj* scribble : toolObjects<ScribbleDrawObj>())
                if (scribble && scribble->hasStrokes()) {
                    scribble->removeLastStroke();
                    status(QStringLiteral("撤销上一笔涂抹"));
                    break;
                }
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (current == VM::TOOL_AI_POINT) {
            AIPointDrawObj* holding = nullptr;
            for (AIPointDrawObj* points : toolObjects<AIPointDrawObj>())
                if (!holding && points && points->hasPoints())
                    holding = points;
            if (holding) {
                holding->emitPromptNow();
                status(QStringLiteral("AI 点分割已提交"));
            } else {
                status(QStringLiteral("请先在 MPR 上点击正/负点"));
            }
        } else if (current == VM::TOOL_AI_PAINT) {
            for (ScribbleDrawObj* scribble : toolObjects<ScribbleDrawObj>())
                if (scribble && scribble->hasStrokes()) {
                    scribble->emitScribbleNow();
                    status(QStringLiteral("AI 涂分割已提交"));
                    break;
                }
        }
        return true;
    case Qt::Key_Delete:
        if (AIPreviewDrawer* drawer = panel ? panel->getAIPreviewDrawer() : nullptr; drawer && drawer->hasPendingPreview()) {
            // The drawer's discard: the mask manager's preview goes with the view model's.
            emit drawer->decisionDiscard(drawer->pendingPreviewId());
            status(QStringLiteral("丢弃 AI 预览 (Delete)"));
        } else if (aiPreview()) {
            aiDiscardResult();
            status(QStringLiteral("丢弃 AI 预览 (Delete)"));
        }
        return true;
    default: return false;
    }
}

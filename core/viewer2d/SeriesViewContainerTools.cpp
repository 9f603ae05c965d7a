// The measurement and annotation tools of a slot: arming a tool on every sub-view, the life of
// a tool from its first point to a finished annotation, and which sub-view shows which
// annotation.
#include "SeriesViewContainer.h"

#include "Viewer2DLog.h"

#include "view2d/AnnotationToolFactory.h"
#include "view2d/DrawObjManager.h"
#include "view2d/ImageDrawObj.h"
#include "view2d/SlicerView.h"

#include "data/DBDataset.h"
#include "data/DBSlicer.h"

#include <QSet>

using Viewer2DLog::write;

namespace {

// Key of the text object in a view's drawing manager. clearViewDrawings looks the object up by
// this name and pushes it back under the same one, so both uses have to agree.
const QString kTextObjName = QStringLiteral("DcmTextObj");

} // namespace

// Returns null, after a warning, when the factory knows no tool of that name. activateTool calls
// this once per sub-view and skips a null, so an unknown name arms nothing and is logged for each
// sub-view.
ImageDrawObj* SeriesViewContainer::createAnnotationTool(const QString& toolName)
{
    ImageDrawObj* tool = AnnotationToolFactory::create(toolName);
    if (!tool)
        write(LogManager::Warning, QStringLiteral("[SeriesViewContainer] 未知的工具名称: %1").arg(toolName));
    return tool;
}

// Mirrors the three connections made in activateTool. A signal connected there has to be
// disconnected here too, or an object waiting for its deferred deletion could still call into the
// container.
void SeriesViewContainer::disconnectDrawObject(ImageDrawObj* object)
{
    disconnect(object, &ImageDrawObj::annotationStarted, this, &SeriesViewContainer::onAnnotationStarted);
    disconnect(object, &ImageDrawObj::annotationPicked, this, &SeriesViewContainer::onAnnotationPicked);
    disconnect(object, &ImageDrawObj::annotationDelete, this, &SeriesViewContainer::onAnnotationDeleted);
}

// Searches every sub-view's manager instead of trusting the object's own view. The top object is
// reset before the removal, so no manager keeps a top pointer to an object that is about to go.
void SeriesViewContainer::removeFromManagers(ImageDrawObj* object)
{
    for (SlicerView* view : std::as_const(m_views)) {
        DrawObjManager* manager = view->GetAnnObjManager();
        if (!manager || !manager->FindDrawObject(object))
            continue;
        if (manager->GetTopDrawObject() == object)
            manager->SetTopDrawObject(nullptr);
        manager->RemoveDrawObject(object);
        view->update();
    }
}

// Ends the life of armed tools and finished annotations alike; null is ignored. It does not touch
// m_activeTools or m_annotations: the caller takes the object out of those, which lets
// onAnnotationStarted release an entry and then erase it through its iterator.
void SeriesViewContainer::releaseDrawObject(ImageDrawObj* object)
{
    if (!object)
        return;
    removeFromManagers(object);
    disconnectDrawObject(object);
    m_toolKeys.remove(object);
    m_annotationBindings.remove(object);
    // The object may be the sender of the signal being handled, or sit in the middle of a
    // view's event dispatch: it goes once control is back in the event loop.
    object->deleteLater();
}

// Arms a separate tool object on each sub-view, so the first point may be set in whichever one the
// user chooses. Tools armed earlier are released first, so two sets are never armed together.
void SeriesViewContainer::activateTool(const QString& toolName)
{
    clearActivedTools();
    if (m_views.isEmpty()) {
        write(LogManager::Warning, QStringLiteral("[SeriesViewContainer] 没有可用的子视图"));
        return;
    }
    for (SlicerView* view : std::as_const(m_views)) {
        ImageDrawObj* tool = createAnnotationTool(toolName);
        if (!tool)
            continue;
        tool->SetSlicerView(view);
        connect(tool, &ImageDrawObj::annotationStarted, this, &SeriesViewContainer::onAnnotationStarted);
        connect(tool, &ImageDrawObj::annotationPicked, this, &SeriesViewContainer::onAnnotationPicked);
        connect(tool, &ImageDrawObj::annotationDelete, this, &SeriesViewContainer::onAnnotationDeleted);
        // The number is the count of tools armed so far plus one: with none in the map the key is
        // ActivedTool_1, then ActivedTool_2. It is kept in m_toolKeys because
        // updateAnnotationsForCurrentSlice pushes the tool again under the same key.
        const QString key = QStringLiteral("ActivedTool_%1").arg(m_activeTools.size() + 1);
        m_toolKeys.insert(tool, key);
        if (DrawObjManager* manager = view->GetAnnObjManager()) {
            manager->PushDrawObject(tool, key);
            manager->SetTopDrawObject(tool);
        }
        m_activeTools.insert(view, tool);
        view->update();
    }
    write(LogManager::Info, QStringLiteral("[SeriesViewContainer] 已激活标注工具: %1 (共%2个窗口)")
                                .arg(toolName)
                                .arg(m_activeTools.size()));
}

void SeriesViewContainer::clearActivedTools()
{
    // The map is emptied before the tools are released, so it holds no pointer to an object
    // already on its way out.
    const QList<ImageDrawObj*> tools = m_activeTools.values();
    m_activeTools.clear();
    for (ImageDrawObj* tool : tools)
        releaseDrawObject(tool);
}

// The first point decides which sub-view gets the figure: the sender stays armed and the tools on
// the other sub-views are released.
void SeriesViewContainer::onAnnotationStarted()
{
    auto* tool = qobject_cast<ImageDrawObj*>(sender());
    // Only an armed tool starts a figure that removes the others; a finished annotation that
    // begins anew (emptied with Escape) leaves the armed tools alone.
    if (!tool || m_activeTools.isEmpty() || !m_activeTools.values().contains(tool))
        return;
    for (auto it = m_activeTools.begin(); it != m_activeTools.end();) {
        if (it.value() == tool) {
            ++it;
            continue;
        }
        releaseDrawObject(it.value());
        it = m_activeTools.erase(it);
    }
    Q_EMIT annotationStarted();
}

// Turns the armed tool that sent the signal into a finished annotation. The same object lives on
// with its connections intact; only its bookkeeping moves from m_activeTools and m_toolKeys to
// m_annotations and m_annotationBindings.
void SeriesViewContainer::onAnnotationPicked()
{
    auto* tool = qobject_cast<ImageDrawObj*>(sender());
    if (!tool || m_activeTools.isEmpty())
        return;
    SlicerView* view = m_activeTools.key(tool, nullptr);
    if (!view)
        return; // a finished annotation edited again: it stays what it is
    // This has to come before clearActivedTools below, which would otherwise release the
    // annotation just finished.
    m_activeTools.remove(view);
    m_toolKeys.remove(tool);

    DBDataset* image = view->GetCurrentDataset();
    if (DrawObjManager* manager = view->GetAnnObjManager()) {
        // The object leaves the manager here so that it can return under its annotation key
        // instead of its tool key.
        manager->RemoveDrawObject(tool);
        manager->SetTopDrawObject(nullptr);
    }
    if (image) {
        const int n = view->GetSlicerNum();
        tool->SetSlicerNum(n);
        tool->SetSlicerView(view);
        m_annotations.append(tool);
        // The binding keeps the file path beside the image pointer because belongsTo compares
        // both. The counter is raised before use, so from 0 the first key is Annotation_1.
        const AnnotationBinding binding{image, image->filePath,
                                        QStringLiteral("Annotation_%1").arg(++m_annotationCounter)};
        m_annotationBindings.insert(tool, binding);
        if (DrawObjManager* manager = view->GetAnnObjManager())
            manager->PushDrawObject(tool, binding.key);
        write(LogManager::Info, QStringLiteral("[SeriesViewContainer] 标注完成，图层号: %1").arg(n));
    } else {
        write(LogManager::Warning, QStringLiteral("[SeriesViewContainer] 标注所在窗口没有图像, 已丢弃"));
        // The tool is already out of m_activeTools and was not added to m_annotations, so it has
        // to be released here or it would belong to neither.
        releaseDrawObject(tool);
    }
    clearActivedTools();
    view->update();
    Q_EMIT annotationPicked();
}

// Deleting also disarms the tools. An armed tool that sends this signal is released by
// clearActivedTools and is not in m_annotations, so the block below acts on finished annotations
// only.
void SeriesViewContainer::onAnnotationDeleted()
{
    clearActivedTools();
    auto* annotation = qobject_cast<ImageDrawObj*>(sender());
    if (annotation && m_annotations.contains(annotation)) {
        m_annotations.removeOne(annotation);
        releaseDrawObject(annotation);
    }
    Q_EMIT annotationDeleted();
}

// The pointer alone is not enough, since a new image can be allocated at the address of a freed
// one; the path tells them apart. Only image is dereferenced, so it must be alive, while
// binding.image is merely compared.
bool SeriesViewContainer::belongsTo(const AnnotationBinding& binding, const DBDataset* image) const
{
    return image && binding.image == image && image->filePath == binding.imagePath;
}

DBDataset* SeriesViewContainer::getAnnotationImage(ImageDrawObj* annotation) const
{
    const auto it = m_annotationBindings.constFind(annotation);
    return it == m_annotationBindings.constEnd() ? nullptr : it->image;
}

// Rebuilds each manager from m_annotations and m_activeTools, which are the lasting record; the
// managers only hold what is on show. A sub-view that is not shown or has no image gets no
// annotations.
void SeriesViewContainer::updateAnnotationsForCurrentSlice()
{
    for (int i = 0; i < m_views.size(); ++i) {
        SlicerView* view = m_views.at(i);
        DrawObjManager* manager = view->GetAnnObjManager();
        if (!manager)
            continue;
        manager->ClearDrawObject();
        const DBDataset* image = isShownSubView(i) ? view->GetCurrentDataset() : nullptr;
        if (image) {
            for (ImageDrawObj* annotation : std::as_const(m_annotations)) {
                const AnnotationBinding& binding = m_annotationBindings[annotation];
                if (!belongsTo(binding, image))
                    continue;
                annotation->SetSlicerView(view);
                annotation->SetSlicerNum(view->GetSlicerNum());
                manager->PushDrawObject(annotation, binding.key);
            }
        }
        // An armed tool stays armed on its sub-view whatever the sub-view shows now.
        if (ImageDrawObj* tool = m_activeTools.value(view, nullptr)) {
            manager->PushDrawObject(tool, m_toolKeys.value(tool));
            manager->SetTopDrawObject(tool);
        }
        view->update();
    }
}

// Keeps the annotations whose image is still in the current stack and releases the rest. Without a
// stack the set stays empty, so all of them go.
void SeriesViewContainer::dropAnnotationsOutsideSlicer()
{
    QSet<const DBDataset*> images;
    for (int i = 0; m_slicer && i < m_slicer->GetSlicerNum(); ++i)
        images.insert(m_slicer->GetSlicer(i));
    for (auto it = m_annotations.begin(); it != m_annotations.end();) {
        const AnnotationBinding binding = m_annotationBindings.value(*it);
        // The set lookup must come first: belongsTo reads the file path through the pointer, which
        // may dangle if the image has left the stack.
        if (images.contains(binding.image) && belongsTo(binding, binding.image)) {
            ++it;
            continue;
        }
        ImageDrawObj* annotation = *it;
        it = m_annotations.erase(it);
        releaseDrawObject(annotation);
    }
}

// Releases armed tools and finished annotations, then clears the remaining drawings of every
// sub-view except its text object.
void SeriesViewContainer::clearAnnotations()
{
    clearActivedTools();
    const QList<ImageDrawObj*> annotations = m_annotations;
    m_annotations.clear();
    for (ImageDrawObj* annotation : annotations)
        releaseDrawObject(annotation);
    for (SlicerView* view : std::as_const(m_views))
        clearViewDrawings(view);
}

void SeriesViewContainer::clearViewDrawings(SlicerView* view)
{
    if (!view)
        return;
    if (DrawObjManager* objects = view->GetDrawObjManager()) {
        // The text object is fetched before the clearing, since it could not be found by name
        // afterwards.
        ImageDrawObj* text = objects->FindDrawObject(kTextObjName);
        objects->ClearDrawObject();
        if (text)
            objects->PushDrawObject(text, kTextObjName);
    }
    if (DrawObjManager* annotationSet = view->GetAnnObjManager())
        annotationSet->ClearDrawObject();
    view->update();
}

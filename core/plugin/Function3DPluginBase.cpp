/*
 * Gives a module's optional operations neutral results, so that a plug-in overrides only what it
 * supports: empty lists, zero, refusals, and consent to being closed. Only adoptSegMaskVolumeData
 * does some work, passing its images on to loadSegMaskVolumeData.
 */
#include "plugin/Function3DPluginBase.h"

#include <vtkImageData.h>

Function3DPluginBase::Function3DPluginBase(QWidget* parent)
    : QWidget(parent)
{
}

Function3DPluginBase::~Function3DPluginBase() = default;

// A module that returns true here should override HideView and RestoreView as well, since their
// defaults do nothing.
bool Function3DPluginBase::SupportHideRestore() const
{
    return false;
}

void Function3DPluginBase::HideView() {}

void Function3DPluginBase::RestoreView() {}

bool Function3DPluginBase::RequestExit()
{
    return true;
}

QFlags<BottomTools3DPluginBase::TabFlag> Function3DPluginBase::GetBottomToolsConfig() const
{
    return BottomTools3DPluginBase::AllTabs;
}

QWidget* Function3DPluginBase::getBottomToolDock() const
{
    return nullptr;
}

QJsonArray Function3DPluginBase::getSegMaskData() const
{
    return QJsonArray();
}

QList<std::pair<QString, vtkImageData*>> Function3DPluginBase::getSegMaskVolumeData() const
{
    return {};
}

void Function3DPluginBase::loadSegMaskVolumeData(const QList<std::pair<QString, vtkImageData*>>&,
                                                 const QJsonObject&)
{
}

void Function3DPluginBase::adoptSegMaskVolumeData(
    const QList<std::pair<QString, vtkSmartPointer<vtkImageData>>>& masks, const QJsonObject& metadata)
{
    // These are plain pointers without a reference of their own; `masks` keeps the images alive
    // during the call. An override of loadSegMaskVolumeData must therefore copy what it wants to
    // keep. Names and order are carried over unchanged.
    QList<std::pair<QString, vtkImageData*>> images;
    images.reserve(masks.size());
    for (const auto& [name, image] : masks)
        images.append({name, image.Get()});
    loadSegMaskVolumeData(images, metadata);
}

bool Function3DPluginBase::importSegMask(const QString&, vtkImageData*)
{
    return false;
}

void Function3DPluginBase::markAllMasksSaved() {}

void Function3DPluginBase::markMaskSaved(int) {}

QJsonArray Function3DPluginBase::getLabelMapMaskInfos() const
{
    return QJsonArray();
}

qint64 Function3DPluginBase::detectLabelMapOverlap(const QList<int>&)
{
    return 0;
}

bool Function3DPluginBase::exportLabelMap(const QList<int>&, const QList<int>&, const QString&,
                                          bool, const QString&)
{
    return false;
}

void Function3DPluginBase::OnNewDataLoaded() {}

// Function3DPluginBase: a function module that works on the loaded volume and the host's view
// container. The segmentation plug-in implements it; the 3D viewer page and the workstation's
// work page host it; FunctionProcessBase is a step-by-step implementation inside the core.
//
// Life of a module as the hosts drive it:
//   1. created by the library's "CreateFunction3DPlugin" (through PluginManager), then
//      Initialize, before any other call;
//   2. SetMainView with the view container, SetDBVolume when a volume is already shown;
//   3. for every volume OnNewDataLoaded, then SetDBVolume (a module may receive each of these
//      more than once for one volume and must accept that);
//   4. mask exchange on signals and user actions;
//   5. deleted by the host through the virtual destructor, always before the library is
//      unloaded.
// Every call is made and every signal emitted on the GUI thread. Most calls of the hosts are not
// guarded: an implementation must not let exceptions escape.
//
// The order of the virtual operations, the members and the signal signatures are part of the
// binary interface with libraries built separately; hosts also connect some signals by their
// signature text ("seriesSwitchRequested(QString,bool)"). Append, never reorder.
#pragma once

#include "foundation/ZerovaCoreExport.h"
#include "plugin/BottomTools3DPluginBase.h"

#include <QFlags>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <vtkSmartPointer.h>

#include <utility>

class DBVolume;
class MainView;
class vtkImageData;

class ZEROVACORE_EXPORT Function3DPluginBase : public QWidget
{
    Q_OBJECT
public:
    explicit Function3DPluginBase(QWidget* parent = nullptr);
    ~Function3DPluginBase() override;

    // Builds the module's own widgets and model; called once, right after the factory.
    virtual void Initialize() = 0;
    // The view container with its three MPR views and its 3D view (not owned); the 3D page calls
    // it again whenever it shows a module that was already open. Store it in `mainView`.
    virtual void SetMainView(MainView* view) = 0;
    // The volume now shown, or null when it goes away; the host keeps ownership. Store it in
    // `dbVolume`.
    virtual void SetDBVolume(DBVolume* volume) = 0;
    // Four values owned by the module, valid as long as it lives; no host reads them.
    virtual float* GetSize() = 0;
    // Display name: the 3D page's module title and close confirmation.
    virtual QString GetPluginName() const = 0;
    virtual QString GetPluginVersion() const = 0;

    // Whether the 3D page may hide and restore the module. Default: false.
    virtual bool SupportHideRestore() const;
    // The page hides the module (after its requestHide). Default: nothing.
    virtual void HideView();
    // The page shows the hidden module again. Default: nothing.
    virtual void RestoreView();
    // Asked before the page closes the module; false keeps it open. Default: true.
    virtual bool RequestExit();
    // The tabs the bottom-tools plug-in offers while this module is current. Default: all four.
    virtual QFlags<BottomTools3DPluginBase::TabFlag> GetBottomToolsConfig() const;
    // A tool widget the workstation places under its view container and re-parents into its
    // page. Default: null (none).
    virtual QWidget* getBottomToolDock() const;
    // The mask list as JSON. Default: an empty array.
    virtual QJsonArray getSegMaskData() const;
    // Mask images by name; the images stay the module's. Default: an empty list.
    virtual QList<std::pair<QString, vtkImageData*>> getSegMaskVolumeData() const;
    // Restores persisted masks; the module keeps its own copies. Default: nothing.
    virtual void loadSegMaskVolumeData(const QList<std::pair<QString, vtkImageData*>>& masks,
                                       const QJsonObject& metadata);
    // Adds one external mask. Default: refused (false).
    virtual bool importSegMask(const QString& name, vtkImageData* image);
    // The host has stored every mask. Default: nothing.
    virtual void markAllMasksSaved();
    // The host has stored mask `index`. Default: nothing.
    virtual void markMaskSaved(int index);
    // Per-mask label information for a label-map export. Default: an empty array.
    virtual QJsonArray getLabelMapMaskInfos() const;
    // Number of voxels claimed by more than one of the masks. Default: 0.
    virtual qint64 detectLabelMapOverlap(const QList<int>& maskIndices);
    // Writes the masks as one label image. Default: refused (false).
    virtual bool exportLabelMap(const QList<int>& maskIndices, const QList<int>& labelIds,
                                const QString& path, bool writeLabelMapJson,
                                const QString& format);
    // The host is about to show, or has just shown, other data: drop everything tied to the
    // previous volume. Default: nothing.
    virtual void OnNewDataLoaded();
    // Restores persisted masks as loadSegMaskVolumeData does, but takes the images over instead
    // of copying them: the host made them for this call alone and keeps no other use of them.
    // Default: loadSegMaskVolumeData with the images.
    virtual void adoptSegMaskVolumeData(const QList<std::pair<QString, vtkSmartPointer<vtkImageData>>>& masks,
                                        const QJsonObject& metadata);

Q_SIGNALS:
    // Leave the 3D viewer (after the page's confirmation).
    void requestExit();
    // Hide the module (honoured when SupportHideRestore is true).
    void requestHide();
    void seriesSwitchRequested(QString seriesId, bool keepCamera = false);
    void seriesSwitchRequestedFast(QString seriesId, bool keepCamera = false);
    void statusMessage(QString message);
    void loadingProgress(int current, int total);
    // A display property of a mask (colour, opacity, visibility) changed.
    void maskPropertyChanged();
    // The voxels of mask `index` changed; -1 when the module does not say which.
    void maskStructuralChanged(int index = -1);
    // Masks were added or removed; `count` is the new number.
    void maskCountChanged(int count);
    void saveMaskRequested();
    void saveSingleMaskRequested(int index);

protected:
    // What SetMainView received (not owned); null after construction.
    MainView* mainView = nullptr;
    // What SetDBVolume received (not owned); null after construction.
    DBVolume* dbVolume = nullptr;
};

// RightPanel3DPluginBase: a series panel with a staging area that a plug-in library places at
// the right edge of the 3D viewer page.
//
// A library creates it through its exported "CreateRightPanel3DPlugin" (PluginEntryPoints.h).
// The page makes it a child widget, calls Initialize, SetMainView and SetDBVolume, hands it the
// study and series ids (then RefreshSeries after a switch) and asks it before the user leaves the
// viewer whether staged images are unsaved. Every call and every signal runs on the GUI thread;
// an implementation must not let exceptions escape.
//
// The order of the virtual operations and the signal signatures are part of the binary
// interface with libraries built separately: append, never reorder.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>
#include <QVariant>
#include <QWidget>

class DBVolume;
class MainView;

class ZEROVACORE_EXPORT RightPanel3DPluginBase : public QWidget
{
    Q_OBJECT
public:
    explicit RightPanel3DPluginBase(QWidget* parent = nullptr);
    ~RightPanel3DPluginBase() override;

    // Builds the panel; called once, right after the factory.
    virtual void Initialize() = 0;
    virtual void SetMainView(MainView* view) = 0;
    // The volume now shown, or null; the page keeps ownership.
    virtual void SetDBVolume(DBVolume* volume) = 0;
    // Four values owned by the panel (its preferred geometry); the page does not read them.
    virtual float* GetSize() = 0;
    // Display name of the panel; the page does not read it.
    virtual QString GetPluginName() const = 0;
    // Default: "1.0.0".
    virtual QString GetPluginVersion() const;
    virtual void SetStudyId(const QString& studyId) = 0;
    virtual void SetCurrentSeriesId(const QString& seriesId) = 0;
    // Called after the two ids when the page has switched series.
    virtual void RefreshSeries() = 0;
    // The page calls it with (true, false) right after placing the panel: shown, not collapsed.
    virtual void SetPanelState(bool visible, bool collapsed) = 0;
    // Marks a series as selected without loading it; the page does not call it.
    virtual void SelectSeries(const QString& seriesId) = 0;
    // Forgets every listed series; the page does not call it.
    virtual void ClearSeries() = 0;
    // Default: nothing (the page never calls it).
    virtual void OnNewDataLoaded();
    // Whether the staging area holds images not yet saved. Default: false.
    virtual bool hasUnsavedStorageData() const;
    // Lets the user save or drop staged images before leaving; false cancels leaving the
    // viewer. Default: true.
    virtual bool promptHandleStorageOnClose();

Q_SIGNALS:
    void seriesPreviewRequested(QString seriesId);
    void seriesSwitchRequested(QString seriesId);
    void derivedSeriesAddRequested(QString parentSeriesId, QString derivedType,
                                   QVariant imageData = QVariant());
    void derivedSeriesDeleteRequested(QString seriesId);
    void seriesDescriptionEditRequested(QString seriesId, QString newDescription);
    void statusMessage(QString message);

protected:
    // For the panel's own use; the core never reads them. Null after construction.
    MainView* mainView = nullptr;
    DBVolume* dbVolume = nullptr;
};

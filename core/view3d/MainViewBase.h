// MainViewBase: the interface of the view container that holds the 3D viewer's views.
//
// The order of the virtual operations below is shared with separately built hosts, which
// compile their own copy of the container's table of virtual operations from this header:
// never reorder, insert or remove an operation; new ones may only be appended at the end.
#pragma once

#include "ShowArea.h"

#include "foundation/ZerovaCoreExport.h"
#include "view2d/WindowInteractionType.h"

#include <QString>
#include <QWidget>

class DBVolume;

class ZEROVACORE_EXPORT MainViewBase : public QWidget
{
    Q_OBJECT
public:
    // View indices of the standard views (a host may look one up in the layout); the CPR and
    // lumen views take the next free indices when created, usually these.
    enum ViewWindow { View3D = 0, ViewMprAxial = 1, ViewMprCoronal = 2, ViewMprSagittal = 3, ViewCPR = 4, ViewLumen = 5 };

    explicit MainViewBase(QWidget* parent = nullptr);
    ~MainViewBase() override;

    virtual void CreateStandardView() = 0;
    virtual float* GetSize() = 0;
    virtual bool AddViewWidget(QWidget* widget) = 0;
    virtual QWidget* GetViewWidget(int index) = 0;
    virtual void AddMoudleWidget(QWidget* widget) = 0;
    virtual int GetMoudleSize() = 0;
    virtual QWidget* GetMoudleWidget(int index) = 0;
    virtual void SetStandardView() = 0;
    virtual void SetVrTopView() = 0;
    virtual void SetVrLeftView() = 0;
    virtual void ResetViews() = 0;
    virtual void LeftMouseDoubleClicked() = 0;
    virtual void WindowWiCcChanged(int width, int center) = 0;
    virtual bool SetShowView(int view, int position) = 0;
    virtual void SetShowOneView(int index) = 0;
    virtual void WindowActived(QObject* view) = 0;
    virtual void SetShowTitle(bool show) = 0;
    virtual void SetInteractionType(WindowInteractionType type) = 0;
    virtual WindowInteractionType GetInteractionType() const = 0;
    virtual void ShowViewLayout(int rows, int columns) = 0;
    virtual void SetInversion(bool inverted) = 0;
    virtual void FlipLR() = 0;
    virtual void FlipTL() = 0;
    virtual void UpdateShowViews() = 0;
    virtual QWidget* GetActiveViewWidget() = 0;
    virtual void AddActivedAnnTools(QString toolName) = 0;
    virtual void ClearActivedAnnTools() = 0;
    virtual void ClearAllAnnTools() = 0;
    virtual int GetViewNum() const;
    virtual void SetViewSize(int index, const ShowArea& area);
    virtual const ShowArea& GetViewSize(int index) const;
    virtual void ResizeView();
    virtual DBVolume* GetDBVolume() const;
    virtual void SetDBVolume(DBVolume* volume);

Q_SIGNALS:
    void EmitWindowActived();
    void EmitSendFilename2Film(QString Filename);
    void EmitCloseView();
    void EmitResetViews();
    void EmitAddAnnObj(void* obj);
    void EmitDeleteAnnObj(void* obj);
    void DeleteAllAnnObj();

public Q_SLOTS:
    void SlotViewDoubleClicked();
    void SlotWindowWiCcChanged(int Wi, int Cc);

protected:
    // The all-zero area returned for a view that is not in the layout.
    static const ShowArea& emptyArea();
};

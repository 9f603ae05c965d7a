// MultiSeriesLinkage: couples the slots of the 2D page's grid. When one registered container
// pages, zooms, pans, changes its window, filter or colour table, the same change is applied
// to every other registered container, each kind behind its own switch. Paging maps the slice
// index from one series to another of different length ((i x m) / n) and refuses series whose
// lengths differ by more than a factor of two or whose image sizes differ.
//
// A change is passed on once: while it is being applied, the changes the other containers
// report back are dropped, so nothing bounces back to the source.
//
// Ownership: the containers are not owned. Threads: GUI thread only.
#pragma once

#include "LinkageSettings.h"

#include "view2d/ColorLUT.h"
#include "view2d/ImageFilterKernel.h"

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QObject>

class SeriesViewContainer;

class ZEROVACORE_EXPORT MultiSeriesLinkage : public QObject
{
    Q_OBJECT
public:
    explicit MultiSeriesLinkage(QObject* parent = nullptr);
    ~MultiSeriesLinkage() override;

    // Registering a container twice registers it once; null is ignored.
    void registerContainer(SeriesViewContainer* container);
    void unregisterContainer(SeriesViewContainer* container);
    void clearContainers();

    // Taken only when one of the page, zoom, pan and window switches differs.
    void setLinkageSettings(const LinkageSettings& settings);
    void setSyncPage(bool on);
    void setSyncZoom(bool on);
    void setSyncPan(bool on);
    void setSyncWindowLevel(bool on);
    void setSyncFilter(bool on);
    void setSyncColorLUT(bool on);

    const LinkageSettings& getLinkageSettings() const { return m_linkageSettings; }
    const QList<SeriesViewContainer*>& getContainers() const { return m_containers; }

Q_SIGNALS:
    void linkageSettingsChanged(LinkageSettings settings);

private Q_SLOTS:
    void onSliceChanged(int sliceIndex, int totalSlices);
    void onZoomChanged(double zoom);
    void onPanChanged(int offsetX, int offsetY);
    void onWindowLevelChanged(int windowWidth, int windowCenter);
    void onFilterKernelChanged(ImageFilterKernel::FilterType type);
    void onColorLUTChanged(ColorLUT::LUTType type);

private:
    // Calls `op(container, signal, this, slot)` for each of the six connections.
    template <typename Op> void forEachConnection(SeriesViewContainer* container, Op op);
    void connectContainerSignals(SeriesViewContainer* container);
    void disconnectContainerSignals(SeriesViewContainer* container);
    void setSwitch(bool LinkageSettings::*field, bool on);
    // The guarded pass: when not already passing a change on and the sender is a registered
    // kind of container, applies `apply` to every other container in registration order.
    template <typename Apply> void propagate(Apply apply);
    // Whether the page change may go to `target`, logging why not.
    bool pageTargetFits(SeriesViewContainer* target, int sourceCount, const QSize& sourceSize) const;

    QList<SeriesViewContainer*> m_containers;
    LinkageSettings m_linkageSettings;
    SeriesViewContainer* m_sourceContainer = nullptr;
    bool m_propagating = false;
};

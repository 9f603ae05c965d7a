// A host for the segmentation plug-in as the workstation lays it out: the view container with the
// plug-in's bottom tool dock under it, and the plug-in's widget (the side panel) at the right, on
// a generated CT-like volume (body, organs, spine).
#pragma once

#include <QHBoxLayout>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <vtkSmartPointer.h>

#include <memory>

class DBVolume;
class Function3DPluginBase;
class MainView;
class vtkImageData;

namespace paneltest {

constexpr int kNx = 96, kNy = 80, kNz = 40;

// Air outside an elliptic body of soft tissue, two organs and a spine; spacing 2 x 2 x 4 mm.
vtkSmartPointer<vtkImageData> makeCT();
// An 8-bit mask on the CT's grid holding the ellipsoid of centre (cx, cy, cz) and radii (rx, ry, rz).
vtkSmartPointer<vtkImageData> makeBlob(vtkImageData* like, double cx, double cy, double cz, double rx, double ry,
                                       double rz);
QString screenshotFolder();

class PanelHost
{
public:
    PanelHost();
    ~PanelHost();
    // Initialize, place the panel and the dock, SetMainView, OnNewDataLoaded, SetDBVolume.
    void attach(Function3DPluginBase* plugin);

    QWidget window;
    QVBoxLayout* viewColumn = nullptr;
    MainView* container = nullptr;
    QWidget* dock = nullptr;
    vtkSmartPointer<vtkImageData> volumeImage;
    std::unique_ptr<DBVolume> volume;
};

} // namespace paneltest

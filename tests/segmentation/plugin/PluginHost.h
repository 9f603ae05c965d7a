// A test host for the segmentation plug-in: a window with a real view container (three MPR
// views and the 3D view) showing a small volume, a line edit of the host, and the plug-in's
// widget beside them.
#pragma once

#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include <vtkSmartPointer.h>

#include <memory>

class DBVolume;
class Function3DPluginBase;
class MainView;
class MPRView;
class vtkImageData;

namespace plugintest {

constexpr int kNx = 20, kNy = 16, kNz = 12;

// A volume image on an oblique grid (spacing 0.8 x 0.7 x 1.5).
vtkSmartPointer<vtkImageData> makeVolumeImage();
// An 8-bit mask on the grid of `like` with voxels [x0, x1] x [y0, y1] x [z0, z1] set to `value`.
vtkSmartPointer<vtkImageData> makeMask(vtkImageData* like, int x0, int x1, int y0, int y1, int z0, int z1,
                                       unsigned char value = 1);

class PluginHost
{
public:
    PluginHost();
    ~PluginHost();

    // Builds, shows and fills a view container (nothing else).
    MainView* createContainer();
    // The host's order: Initialize, SetMainView, OnNewDataLoaded, SetDBVolume; collects the
    // plug-in's status texts.
    void attach(Function3DPluginBase* plugin);

    MPRView* mpr(int index) const;
    // The names registered on MPR view `index` (-1: the 3D view) in name order.
    QStringList names(int index) const;
    // The class of the top object of MPR view `index` (-1: 3D view), empty when none.
    QString topClass(int index) const;

    QWidget window;
    QLineEdit* lineEdit = nullptr;
    MainView* container = nullptr;
    vtkSmartPointer<vtkImageData> volumeImage;
    std::unique_ptr<DBVolume> volume;
    QStringList statuses;
};

} // namespace plugintest

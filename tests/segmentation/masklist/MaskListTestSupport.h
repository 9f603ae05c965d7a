// The mask list tests' setting: a real view model and mask manager on a volume, the mask table
// shown on it, and helpers to add masks, read cells and click them.
#pragma once

#include "FileTestSupport.h"
#include "MaskListWidget.h"
#include "ModalScript.h"
#include "SegmentationViewModel.h"

#include <QString>

#include <gtest/gtest.h>

#include <vtkSmartPointer.h>

#include <functional>
#include <memory>
#include <vector>

class DBVolume;
class MaskManager;
class QWidget;
class vtkImageData;

namespace masklisttest {

// 50 × 50 × 40 voxels of 1 mm³: 100000 voxels make exactly 100 ml.
filetest::Grid cubeGrid();
// 40 × 30 × 20 voxels of 1 × 1 × 2 mm on the oblique grid of the file tests (500 voxels: 1 ml).
filetest::Grid obliqueFileGrid();

class MaskListFixture : public ::testing::Test
{
protected:
    MaskListFixture();
    ~MaskListFixture() override;
    void SetUp() override { build(cubeGrid()); }
    void TearDown() override;
    void build(const filetest::Grid& grid);

    int voxels() const { return grid.dims[0] * grid.dims[1] * grid.dims[2]; }
    MaskManager* masks() const;
    // A mask whose first `setVoxels` voxels (x fastest) are set.
    int addMask(const QString& name, int setVoxels);
    // A mask of the voxels for which `inside(x, y, z)` holds.
    int addMask(const QString& name, const std::function<bool(int, int, int)>& inside);
    std::vector<unsigned char> voxelsOf(int index) const;

    QString cell(int row, int column) const;
    void clickCell(int row, int column);
    QWidget* cellWidget(int row, int column) const;
    QString folderPath(const QString& name) const;

    filetest::Grid grid;
    vtkSmartPointer<vtkImageData> volumeImage;
    std::unique_ptr<DBVolume> volume;
    std::unique_ptr<SegmentationViewModel> model;
    std::unique_ptr<MaskListWidget> list;
    QString folder;
};

} // namespace masklisttest

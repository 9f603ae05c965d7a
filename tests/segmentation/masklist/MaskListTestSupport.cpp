/*
 * Builds the setting for the mask list tests and gives them short ways to fill and inspect it.
 * build() makes a volume on the wanted grid, a model on that volume and a visible table on that
 * model; the other helpers work on these objects, so it has to run first. Masks go in through the
 * mask manager, while cells are read and clicked in the table itself, so a test covers the path
 * between the two.
 */
#include "MaskListTestSupport.h"

#include "MaskImageSupport.h"
#include "MaskManager.h"

#include "data/DBVolume.h"

#include <QApplication>
#include <QDir>
#include <QTableWidget>
#include <QTest>

#include <vtkImageData.h>

#include <cstring>

namespace masklisttest {

filetest::Grid cubeGrid()
{
    filetest::Grid grid;
    const int dims[3] = {50, 50, 40};
    for (int i = 0; i < 3; ++i) {
        grid.dims[i] = dims[i];
        grid.spacing[i] = 1.0;
        grid.origin[i] = 0.0;
    }
    return grid;
}

filetest::Grid obliqueFileGrid()
{
    filetest::Grid grid = filetest::obliqueGrid();
    const int dims[3] = {40, 30, 20};
    const double spacing[3] = {1.0, 1.0, 2.0};
    for (int i = 0; i < 3; ++i) {
        grid.dims[i] = dims[i];
        grid.spacing[i] = spacing[i];
    }
    return grid;
}

MaskListFixture::MaskListFixture() = default;
MaskListFixture::~MaskListFixture() = default;

void MaskListFixture::build(const filetest::Grid& g)
{
    // The list was given a raw pointer to the model, and the model one to the volume, so they are
    // released in that order before the volume is replaced. This lets a test call build() again
    // with another grid.
    list.reset();
    model.reset();
    grid = g;
    volumeImage = filetest::makeImage(grid, VTK_SHORT);
    volume = std::make_unique<DBVolume>(volumeImage, nullptr);
    model = std::make_unique<SegmentationViewModel>();
    model->setDBVolume(volume.get());
    list = std::make_unique<MaskListWidget>(model.get());
    list->resize(420, 320);
    list->show();
    folder = filetest::freshFolder(
        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
}

void MaskListFixture::TearDown()
{
    list.reset();
    model.reset();
}

MaskManager* MaskListFixture::masks() const
{
    return model->maskManager();
}

int MaskListFixture::addMask(const QString& name, int setVoxels)
{
    auto image = filetest::makeImage(grid, VTK_UNSIGNED_CHAR);
    // Masks use one byte per voxel, so the count is also the number of bytes and must lie between
    // 0 and voxels(). On the cube grid 50000 fills the first 20 slices of 2500 voxels, or 50 ml.
    std::memset(maskforge::maskVoxels(image), 1, std::size_t(setVoxels));
    return masks()->addMaskFromImage(name, image, QColor());
}

int MaskListFixture::addMask(const QString& name, const std::function<bool(int, int, int)>& inside)
{
    auto image = filetest::makeImage(grid, VTK_UNSIGNED_CHAR);
    std::uint8_t* v = maskforge::maskVoxels(image);
    // The pointer simply moves on by one, so the loops must keep x innermost and z outermost to
    // match the memory order.
    for (int z = 0; z < grid.dims[2]; ++z)
        for (int y = 0; y < grid.dims[1]; ++y)
            for (int x = 0; x < grid.dims[0]; ++x)
                *v++ = inside(x, y, z) ? 1 : 0;
    return masks()->addMaskFromImage(name, image, QColor());
}

std::vector<unsigned char> MaskListFixture::voxelsOf(int index) const
{
    // An index without a mask gives an empty vector, so a test can compare the result without a
    // check of its own.
    const MaskEntry* entry = masks()->maskAt(index);
    if (!entry || !entry->image)
        return {};
    return filetest::bytesOf(entry->image);
}

QString MaskListFixture::cell(int row, int column) const
{
    const QTableWidgetItem* item = list->table()->item(row, column);
    return item ? item->text() : QString();
}

QWidget* MaskListFixture::cellWidget(int row, int column) const
{
    return list->table()->cellWidget(row, column);
}

void MaskListFixture::clickCell(int row, int column)
{
    QTableWidget* table = list->table();
    // visualRect answers in viewport coordinates, so the click goes to the viewport and not to the
    // table. Pending events are then handled, so a test sees their effect on return.
    const QRect rect = table->visualRect(table->model()->index(row, column));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    QApplication::processEvents();
}

QString MaskListFixture::folderPath(const QString& name) const
{
    return QDir(folder).filePath(name);
}

} // namespace masklisttest

// Fixtures of the film layout tests: numbered DICOM images written with the toolkit and loaded
// as a film (a DBSlicer), and a film layout over them.
#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class DBDataset;
class DBSlicer;
class FilmLayoutManager;
class SlicerView;

namespace filmlayouttest {

enum class Modality { CT, MR };

// Writes image number `number` (in Instance Number, Patient Name "Film^<n>" and the
// file name): a 96 x 96 image with number % 9 + 1 bright bars over a gradient. CT: signed 16 bit,
// window 400/40. MR: unsigned 16 bit, values 0 .. 1000, window 1000/500 in the file.
// `rowSpacing` / `columnSpacing` go into Pixel Spacing.
bool writeNumberedImage(const QString& path, int number, Modality modality = Modality::CT,
                        double rowSpacing = 0.7, double columnSpacing = 0.7);

// The number of an image of the fixtures (from its file name), -1 for null.
int numberOf(const DBDataset* image);

// A film of numbered images in a temporary folder with a layout over it, shown at 1020 x 800.
struct Film {
    explicit Film(int count, Modality modality = Modality::CT);
    ~Film();
    // The numbers of the film's images in sequence order.
    QList<int> order() const;
    DBDataset* image(int index) const;
    SlicerView* cell(int position) const;

    QTemporaryDir dir;
    std::unique_ptr<DBSlicer> list;
    std::unique_ptr<FilmLayoutManager> layout;
};

} // namespace filmlayouttest

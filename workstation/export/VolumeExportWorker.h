// VolumeExportWorker: writes a volume and masks as NIfTI or MetaImage files on a thread of its
// own: the volume to <outputDir>/volume.<ext>, mask i to <outputDir>/masks/mask_<i>_<name>.<ext>
// (the name with "/", "\" and ":" replaced by "_"). Each file is written under a temporary name
// and renamed when complete (writeVolumeToFormat).
//
// The images are held by reference: the caller hands in copies that nobody changes while the
// run lasts (the work page deep-copies the plug-in's masks on the GUI thread). The stop flag is
// read before the volume and before each mask; `exportFinished` is emitted exactly once.
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <atomic>

class VolumeExportWorker : public QObject
{
    Q_OBJECT
public:
    explicit VolumeExportWorker(QObject* parent = nullptr) : QObject(parent) {}

    vtkSmartPointer<vtkImageData> volumeData;
    QList<QPair<QString, vtkSmartPointer<vtkImageData>>> maskList;
    QString outputDir;
    QString format;
    std::atomic<bool> cancelled{false};

    // "nii.gz" for "nifti" and "nii", "nrrd" for "nrrd", "mha" for anything else.
    static QString extensionForFormat(const QString& format);
    static QString volumePath(const QString& outputDir, const QString& format);
    static QString maskPath(const QString& outputDir, int index, const QString& name, const QString& format);

public Q_SLOTS:
    void doExport();

Q_SIGNALS:
    void progressUpdated(int processed, int total);
    void exportFinished(int exportedCount, bool cancelled);
};

// MaskFolderStore: the mask folders of the series below one segments root.
//
// Layout of a series' folder, named by folderName(seriesId):
//   mask_<index>_<cleaned name>.nii.gz   one gzip NIfTI file per mask
//   mask_meta.json                       the masks' descriptions, element i for mask i
//   mask_<index>_<name>.mha              masks of an older version (read only when no .nii.gz)
// Beside it, while a full save publishes a new set: "<folder>_new" (the set being written) and
// "<folder>_old" (the previous set moved aside). The folder is only ever replaced by renames:
// old folder aside, new folder into place, old folder deleted. Every operation first restores
// a folder left aside by a process that stopped between the two renames, so after a kill at any
// moment the series shows either its previous complete set or its new complete set. A single
// mask is written to "<file>.tmp" and renamed over its file.
//
// Series ids come from DICOM files and peers: an id names a folder as it is only when it is a
// DICOM UID (digits and dots, 1 to 64 characters) or a generated volume id ("NONDICOM_..."),
// otherwise a hash name stands for it; every folder is checked to lie below the root.
//
// Thread safety: any thread. Operations on one series' folder are serialised by a per-folder
// lock shared by every store of the process (a load waits for a save of the same series).
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class vtkImageData;

// (name, volume) pairs in mask order.
using MaskVolumeList = QList<QPair<QString, vtkImageData*>>;

class MaskFolderStore
{
public:
    explicit MaskFolderStore(const QString& root);

    QString root() const { return m_root; }

    // The folder name standing for a series; empty for an empty id.
    static QString folderName(const QString& seriesId);
    // root/folderName(seriesId); empty for an empty id or a folder that would not lie below the
    // root (a link planted in its place).
    QString folderPath(const QString& seriesId) const;
    // The name part of a mask file: ASCII letters, digits, "_" and "-" only; "mask" when nothing
    // is left.
    static QString cleanedMaskName(const QString& name);
    // "mask_<index>_<cleaned name>.nii.gz".
    static QString maskFileName(int index, const QString& name);

    // Writes every mask and the descriptions (none when empty) into "<folder>_new" and replaces
    // the series' folder with it only when everything was written. The written file names in
    // mask order, or empty (the previous set unchanged) on any failure.
    QStringList saveAll(const QString& seriesId, const MaskVolumeList& masks, const QJsonArray& descriptions);
    // Writes one mask in place and merges its description into mask_meta.json. The file name,
    // or empty on failure (the previous file of that index unchanged).
    QString saveOne(const QString& seriesId, int index, const QString& name, vtkImageData* volume,
                    const QJsonObject& description);
    // The masks in order of their index number; each volume holds one reference for the caller.
    MaskVolumeList load(const QString& seriesId);
    // mask_meta.json, empty when missing or unreadable.
    QJsonArray loadMeta(const QString& seriesId);
    // Removes the folder (and any unfinished save beside it). True when nothing is left.
    bool remove(const QString& seriesId);
    // Whether the folder holds a mask file (.nii.gz or legacy .mha).
    bool hasMaskFiles(const QString& seriesId);
    // The mask files and mask_meta.json of the published folder (no temporaries of interrupted
    // writes), sorted by name.
    QStringList publishedFiles(const QString& seriesId);

private:
    QString m_root;
};

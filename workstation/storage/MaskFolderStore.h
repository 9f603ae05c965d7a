// MaskFolderStore: the mask folders of the series below one segments root.
//
// Layout of a series' folder, named by folderName(seriesId):
//   mask_<index>_<name part>.nii.gz      one gzip NIfTI file per mask; the name part is the
//                                        cleaned name, bounded in length (maskFileName)
//   mask_meta.json                       the masks' descriptions, element i for mask i (full names)
//   mask_<index>_<name>.mha              masks of an older version, read for every index that has
//                                        no .nii.gz file; the next save writes them as .nii.gz
//   <file>.<reason>                      a mask file set aside because it could not be used:
//                                        reason "unreadable", "duplicate" (a second file for an
//                                        index) or "other_grid" (not on the series' grid); a
//                                        number goes before the reason when the name is taken;
//                                        a name too long for that keeps its start and a hash of
//                                        the whole name, so it always fits the file system.
//                                        Never read as a mask, carried over by every save.
//   anything else                        files, folders and links the store did not write (an
//                                        uncompressed .nii, notes, a subfolder) are carried over
//                                        by every save; special files (FIFOs, devices) are never
//                                        opened, a mask name or mask_meta.json of that kind is
//                                        skipped with a warning.
//
// Suffixes are matched in any case ("MASK_0_LIVER.NII.GZ" is mask 0 named "LIVER").
// Every change of a folder is published by renames, so a process killed at any instant leaves
// the previous set or the new set, never a mix. A save (full or single) writes the complete new
// folder as "<folder>_new" (files it keeps are hard links), makes it durable, moves the folder
// to "<folder>_old", renames "<folder>_new" to the folder, then deletes "<folder>_old". A
// removal renames the folder to "<folder>_del" and then deletes that. Leftovers mean:
//   "<folder>_new"  a set never published: deleted;
//   "<folder>_old"  the previous set: put back when the folder is missing, otherwise deleted;
//   "<folder>_del"  a committed removal: deleted (the status store first brings the series'
//                   row in line, see retiredFolders).
// They are resolved before every operation on the series and by recoverAll at start-up.
//
// Series ids come from DICOM files and peers: an id names a folder as it is only when it is a
// DICOM UID (digits and dots, 1 to 64 characters) or a generated volume id ("NONDICOM_..."),
// otherwise a hash name stands for it; every folder is checked to lie below the root.
//
// Thread safety: any thread. Operations on one series' folder are serialised by a per-folder
// lock shared by every store of the process (a load waits for a save of the same series).
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class vtkImageData;

// (name, volume) pairs in mask order.
using MaskVolumeList = QList<QPair<QString, vtkImageData*>>;

// What a plain file of a mask folder is, to tell later that the folder still holds that very
// file as it was: its identity on the file system, its size and its modification time (a file
// written anew or changed in place has another). Invalid when there was no plain file.
struct MaskFileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    bool valid() const { return size >= 0; }
    bool operator==(const MaskFileIdentity&) const = default;
};

// A mask that the published folder holds as it is: a save takes its file into the new set as it
// stands (linked, under the name of the mask's place in the new list) instead of writing it.
struct KeptMaskFile
{
    QString file;              // its name in the published folder
    MaskFileIdentity identity; // as it was when it was written or read
};

// What a load found besides the masks it returned.
struct MaskLoadReport
{
    // Per returned mask, in the same order: its file and the index number in its name.
    QStringList files;
    QList<int> indices;
    // Per returned mask, the identity its file had right before it was read; invalid for a file
    // of the older format (the next save writes it anew as .nii.gz).
    QList<MaskFileIdentity> identities;
    // Files this load moved aside, with the reason word and what went wrong.
    struct SetAside
    {
        QString file;   // the name it had
        QString keptAs; // the name it has now in the same folder
        QString reason; // "unreadable", "duplicate" or "other_grid"
        QString detail;
    };
    QList<SetAside> setAside;
};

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
    // "mask_<index>_<name part>.nii.gz": the cleaned name, or for a cleaned name longer than
    // kMaxNamePart its start and a hash of the whole name, so the file name stays far below the
    // file system's 255 bytes; the index keeps names in a folder unique.
    static QString maskFileName(int index, const QString& name);
    // The index number in a mask file's name ("mask_<index>_..."), -1 when it has none.
    static int maskFileIndex(const QString& file);
    static constexpr int kMaxNamePart = 64;
    // The reasons a file is set aside for.
    static constexpr const char* kUnreadable = "unreadable";
    static constexpr const char* kDuplicate = "duplicate";
    static constexpr const char* kOtherGrid = "other_grid";

    // Writes every mask and the descriptions (none when empty) into "<folder>_new" and replaces
    // the series' folder with it only when everything was written. The written file names in
    // mask order, or empty (the previous set unchanged) on any failure. A mask whose index is in
    // `kept` (its volume may be null) is not written: its file is taken over from the published
    // folder, which must still hold it with the identity given, else the save fails.
    QStringList saveAll(const QString& seriesId, const MaskVolumeList& masks, const QJsonArray& descriptions,
                        const QHash<int, KeptMaskFile>& kept = {});
    // The identity of a plain file of the series' published folder (invalid when there is none).
    MaskFileIdentity identify(const QString& seriesId, const QString& file) const;
    // Publishes the folder with this mask's file replaced (other files of the index go with it,
    // legacy .mha included) and its description merged into mask_meta.json. The file name, or
    // empty on failure (the previous folder unchanged).
    QString saveOne(const QString& seriesId, int index, const QString& name, vtkImageData* volume,
                    const QJsonObject& description);
    // The masks in order of their index number; each volume holds one reference for the caller.
    // Files that cannot be read, and second files of one index, are set aside (see above) and
    // named in the report; of several files of one index the preferred one that reads wins.
    MaskVolumeList load(const QString& seriesId, MaskLoadReport* report = nullptr);
    // Sets a mask file of the series' folder aside as "<file>.<reason>"; the new name, or empty
    // when the file is not there or cannot be renamed.
    QString setAside(const QString& seriesId, const QString& file, const QString& reason);
    // mask_meta.json, empty when missing or unreadable.
    QJsonArray loadMeta(const QString& seriesId);
    // Removes the folder: renamed to "<folder>_del" at once (the commit), then deleted. True
    // when the series has no folder afterwards.
    bool remove(const QString& seriesId);
    // The first half of remove: the folder renamed to "<folder>_del". True when the series has
    // no folder afterwards; `retired` tells whether there was one.
    bool retire(const QString& seriesId, bool* retired = nullptr);
    // Whether a retired folder of the series waits for its deletion.
    bool hasRetired(const QString& seriesId) const;
    // Deletes the retired folder (and any other leftover beside the series' folder).
    void purge(const QString& seriesId);
    // Resolves the leftovers of every series below the root (start-up). For each retired folder
    // `beforePurge` (when given) is called with the series' folder name before it is deleted, so
    // the caller can bring the series' row in line first. Returns the number of leftovers.
    int recoverAll(const std::function<void(const QString& folderName)>& beforePurge = {});
    // Whether the folder holds a mask file (.nii.gz or legacy .mha).
    bool hasMaskFiles(const QString& seriesId);
    // The mask files and mask_meta.json of the published folder (no temporaries of interrupted
    // writes), sorted by name.
    QStringList publishedFiles(const QString& seriesId);

private:
    QString m_root;
};

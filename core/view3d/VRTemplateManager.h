// VRTemplateManager: the store of volume-rendering presets.
//
// Presets are small UTF-8 text files, "<name>.cfg", in one sub-folder per category of
// `templateDir`; their preview pictures lie side by side in `pictureDir`, and a preset names
// its picture by file name only. The store is read by Initialize (which also creates the two
// folders) and by DeleteTemplate; saving does not rescan, so a saved preset is listed after
// the next Initialize.
//
// The two folders are "template" and "template_pic" beside the program when those can be
// written there, otherwise below the user's application data folder
// (QStandardPaths::AppDataLocation); a host or test may name another root folder.
//
// Names and categories become file and folder names, so only plain names are accepted: an
// empty name, one that holds "/", "\", "..", a control character or begins with a dot is
// refused by every operation (IsValidName). A preset file is replaced atomically: a failed
// save leaves the old file as it was.
//
// File format (one "key=value" line each, "\n" line ends, in this order):
//   [setup] / type1=CT / type2=VR / image=<picture file name> (only with a picture) /
//   ambient= / Diffuse= / Specular= / SpecularPower= (numbers with 6 significant digits) /
//   VrPrecision=1.0 / OpacityPoint<i>=<x>,<opacity> ... / ColorPoint<j>=<int x>,RGB(<R>,<G>,<B>) ...
// with R, G and B the components times 255, truncated.
#pragma once

#include "VRTemplate.h"
#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QMap>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>

class ZEROVACORE_EXPORT VRTemplateManager
{
public:
    // The store beside the program (or in the application data folder, see above).
    VRTemplateManager();
    // The store in `rootFolder` + "/template" and `rootFolder` + "/template_pic".
    explicit VRTemplateManager(const QString& rootFolder);

    // The root folder the default constructor uses for a program in `programFolder`: that folder
    // when "template" and "template_pic" in it exist as writable folders or can be created,
    // otherwise QStandardPaths::AppDataLocation.
    static QString ChooseRootFolder(const QString& programFolder);

    // True for a name that can serve as a preset name or category: not empty, no "/", "\",
    // "..", control character or leading dot.
    static bool IsValidName(const QString& name);

    // Creates both folders (with missing parents) and reads the store.
    void Initialize();
    // Category names of the last scan (and CreateCategory), in ascending order.
    QList<QString> GetCategories() const;
    // A category's preset names, sorted ignoring case; empty for an unknown category.
    QList<QString> GetTemplateNames(const QString& category) const;

    // Reads a preset; null when the names are refused or the file cannot be read or is not a
    // preset: not a regular file inside the store (a FIFO, a link leading out of the store),
    // larger than kMaxPresetBytes (known from the file's size before it is read), not UTF-8
    // text, without any preset line, with more than kMaxTransferPoints opacity or colour points
    // (reading stops there), or with a lighting value or point that is not a finite number.
    // `why` (when given) says which. Finite lighting values beyond the dialog's ranges are held
    // to them (ambient, diffuse, specular 0 … 1, specular power 1 … 256). A preset within the
    // bounds is read in milliseconds, so the dialog reads it on the GUI thread.
    std::unique_ptr<VRTemplate> LoadTemplate(const QString& category, const QString& name,
                                             QString* why = nullptr) const;
    // Room for kMaxTransferPoints points of each kind written with their longest numbers, and
    // for comments.
    static constexpr qint64 kMaxPresetBytes = 1024 * 1024;
    static constexpr qint64 kMaxPictureBytes = 32 * 1024 * 1024;
    // The preset's preview picture, read only when it is a regular file inside the picture
    // folder of at most kMaxPictureBytes (never blocks on a FIFO); null otherwise.
    QImage LoadPicture(const VRTemplate& preset) const;
    // Writes the preset's file anew (creating the category folder); false when the names are
    // refused, a curve holds more than kMaxTransferPoints points (it could not be read back),
    // the folder cannot be made or the file not written. Does not rescan.
    bool SaveTemplate(const VRTemplate& preset);
    // Removes the preset's file and rescans; false, changing nothing, when it is missing or
    // cannot be removed. The picture is left alone.
    bool DeleteTemplate(const QString& category, const QString& name);
    // DeleteTemplate, then removes the preset's picture unless another preset of the store
    // still names the same picture file.
    bool DeleteTemplateAndPicture(const QString& category, const QString& name);
    // Creates the category's folder and lists the category (until a rescan finds it empty).
    bool CreateCategory(const QString& category);
    // Removes the category's folder with all its presets.
    bool DeleteCategory(const QString& category);

    QString templateDir; // root + "/template"
    QString pictureDir;  // root + "/template_pic"
    QMap<QString, QList<QString>> categoryMap;

private:
    void ScanTemplateDirectory();
    bool ReadTemplateFile(const QString& path, VRTemplate& preset, QString* why = nullptr) const;
    bool WriteTemplateFile(const QString& path, const VRTemplate& preset) const;

    std::optional<QString> categoryFolder(const QString& category) const;
    std::optional<QString> templateFile(const QString& category, const QString& name) const;
    bool isPictureNamed(const QString& pictureFileName) const;
};

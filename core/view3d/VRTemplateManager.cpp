/*
 * Keeps volume-rendering presets as text files on disk and turns them into VRTemplate objects and
 * back. The operations that take a category or preset name pass it through categoryFolder or
 * templateFile, which give a path or refuse it before the disk is touched. Loading then parses and
 * bounds the file, while saving builds the whole text first and replaces the old file in one step.
 * categoryMap is only a listing: a scan fills it, loads go straight to the disk, and a save leaves
 * it as it was. Initialize must therefore run before the listing shows what is stored.
 */
#include "VRTemplateManager.h"

#include "TransferEditorSupport.h"

#include "foundation/LogManager.h"
#include "foundation/SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

using TransferEditorSupport::saturatedInt;

namespace {

// The scan filters on the literal "*.cfg" and then cuts off this suffix's length, so the two must
// change together.
const QString presetSuffix = QStringLiteral(".cfg");

QString numberText(double value)
{
    return QString::number(value, 'g', 6);
}

// The last component of a path written with either separator.
QString lastComponent(const QString& path)
{
    // lastIndexOf gives -1 when a separator is absent, so a bare file name has cut = -1 and is
    // returned whole. A path that ends in a separator gives an empty string.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// A picture file name read from a preset: only a plain file name is kept, so that a preset
// cannot point the dialog at a file outside the picture folder.
QString pictureFileName(const QString& value)
{
    const QString name = lastComponent(value);
    return VRTemplateManager::IsValidName(name) ? name : QString();
}

// A folder that exists as a writable folder or can be created in a writable parent.
bool usableFolder(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.isDir() && info.isWritable();
    // Only the direct parent is tested. When that is missing too, isWritable is false and the
    // folder counts as unusable.
    return QFileInfo(info.absolutePath()).isWritable();
}

// The parsers answer whether the line was a point line (false: ignored as malformed); a point
// whose numbers are not finite makes `finite` false.
bool parseOpacityPoint(const QString& value, VRTransferCurves& curves, bool& finite)
{
    const QStringList parts = value.split(QLatin1Char(','));
    if (parts.size() != 2)
        return false;
    const VRCurveOpacityPoint point{parts[0].toDouble(), parts[1].toDouble()};
    // `finite` can only go from true to false here, so one bad point marks the whole file. The
    // point is still appended, and ReadTemplateFile refuses the file after its loop.
    finite = finite && std::isfinite(point.x) && std::isfinite(point.opacity);
    curves.opacityPoints.append(point);
    return true;
}

// "<x>,RGB(<R>,<G>,<B>)" with the components in 0 ... 255.
bool parseColorPoint(const QString& value, VRTransferCurves& curves, bool& finite)
{
    // The text is cut at the first comma only, because the RGB part holds commas of its own.
    const qsizetype comma = value.indexOf(QLatin1Char(','));
    if (comma < 0)
        return false;
    const QString rest = value.mid(comma + 1).trimmed();
    if (!rest.startsWith(QLatin1String("RGB(")) || !rest.endsWith(QLatin1Char(')')))
        return false;
    // Drops the four characters "RGB(" and the closing bracket: "RGB(255,128,0)" has 14
    // characters, so 9 are taken from index 4, giving "255,128,0". The shortest text that gets
    // here, "RGB()", leaves one empty part and fails the count below.
    const QStringList parts = rest.mid(4, rest.size() - 5).split(QLatin1Char(','));
    if (parts.size() != 3)
        return false;
    const VRCurveColorPoint point{value.left(comma).toDouble(), parts[0].trimmed().toDouble() / 255.0,
                                  parts[1].trimmed().toDouble() / 255.0, parts[2].trimmed().toDouble() / 255.0};
    finite = finite && std::isfinite(point.x) && std::isfinite(point.r) && std::isfinite(point.g) &&
             std::isfinite(point.b);
    curves.colorPoints.append(point);
    return true;
}

// Builds the file text that ReadTemplateFile parses. The reader compares keys with case, so the
// mixed spellings ("ambient" but "Diffuse") must stay the same on both sides. The picture is
// written without its folder, and the reader puts the store's own picture folder in front again.
QString presetText(const VRTemplate& preset)
{
    QString text;
    auto line = [&text](const QString& content) { text += content + QLatin1Char('\n'); };
    line(QStringLiteral("[setup]"));
    line(QStringLiteral("type1=CT"));
    line(QStringLiteral("type2=VR"));
    if (!preset.imagePath.isEmpty())
        line(QStringLiteral("image=") + lastComponent(preset.imagePath));
    line(QStringLiteral("ambient=") + numberText(preset.ambient));
    line(QStringLiteral("Diffuse=") + numberText(preset.diffuse));
    line(QStringLiteral("Specular=") + numberText(preset.specular));
    line(QStringLiteral("SpecularPower=") + numberText(preset.specularPower));
    line(QStringLiteral("VrPrecision=1.0"));
    if (const std::optional<VRTransferCurves>& curves = preset.transferFunction) {
        for (qsizetype i = 0; i < curves->opacityPoints.size(); ++i) {
            const VRCurveOpacityPoint& point = curves->opacityPoints[i];
            // The number in the key is for people: the reader checks only the "OpacityPoint"
            // prefix and keeps points in file order. A first point (-1000, 0.25) gives
            // "OpacityPoint0=-1000,0.25".
            line(QStringLiteral("OpacityPoint%1=%2,%3")
                     .arg(i)
                     .arg(numberText(point.x), numberText(point.opacity)));
        }
        for (qsizetype j = 0; j < curves->colorPoints.size(); ++j) {
            const VRCurveColorPoint& point = curves->colorPoints[j];
            // Unlike opacity points, colour points are stored as whole numbers, so a fractional
            // scalar value or a component between two 255ths does not come back exactly.
            line(QStringLiteral("ColorPoint%1=%2,RGB(%3,%4,%5)")
                     .arg(j)
                     .arg(saturatedInt(point.x))
                     .arg(saturatedInt(point.r * 255.0))
                     .arg(saturatedInt(point.g * 255.0))
                     .arg(saturatedInt(point.b * 255.0)));
        }
    }
    return text;
}

} // namespace

VRTemplateManager::VRTemplateManager()
    : VRTemplateManager(ChooseRootFolder(QCoreApplication::applicationDirPath()))
{}

// Only sets the two paths; no folder is created and nothing is listed until Initialize.
VRTemplateManager::VRTemplateManager(const QString& rootFolder)
    : templateDir(rootFolder + QStringLiteral("/template")),
      pictureDir(rootFolder + QStringLiteral("/template_pic"))
{}

QString VRTemplateManager::ChooseRootFolder(const QString& programFolder)
{
    // Both folders must be usable, so presets and pictures always share one root and are never
    // split between the program folder and the data folder.
    if (!programFolder.isEmpty() && usableFolder(programFolder + QStringLiteral("/template")) &&
        usableFolder(programFolder + QStringLiteral("/template_pic")))
        return programFolder;
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Without a data location the program folder is returned even though it failed the test above,
    // so the result is empty only if both are.
    return dataFolder.isEmpty() ? programFolder : dataFolder;
}

bool VRTemplateManager::IsValidName(const QString& name)
{
    // ".." is refused anywhere in the name, not just as a whole component, so "CT..bone" fails as
    // well.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    return true;
}

void VRTemplateManager::Initialize()
{
    QDir().mkpath(templateDir);
    QDir().mkpath(pictureDir);
    ScanTemplateDirectory();
}

QList<QString> VRTemplateManager::GetCategories() const
{
    return categoryMap.keys();
}

QList<QString> VRTemplateManager::GetTemplateNames(const QString& category) const
{
    return categoryMap.value(category);
}

// Works from the disk alone, so a preset saved after the last scan can be loaded although it is
// not listed yet. A refused name is reported through `why` only, while a refused file is also
// logged by ReadTemplateFile. On failure the half-filled preset is dropped and never reaches the
// caller.
std::unique_ptr<VRTemplate> VRTemplateManager::LoadTemplate(const QString& category,
                                                            const QString& name, QString* why) const
{
    const std::optional<QString> path = templateFile(category, name);
    if (!path) {
        if (why)
            *why = QStringLiteral("the preset name or category is not a plain name inside the store");
        return nullptr;
    }
    auto preset = std::make_unique<VRTemplate>();
    preset->name = name;
    preset->category = category;
    if (!ReadTemplateFile(*path, *preset, why))
        return nullptr;
    return preset;
}

QImage VRTemplateManager::LoadPicture(const VRTemplate& preset) const
{
    // The path is tested here again because VRTemplate is a plain struct whose imagePath any
    // caller can set, not just ReadTemplateFile.
    if (preset.imagePath.isEmpty() || !SafeFile::liesInside(preset.imagePath, pictureDir))
        return {};
    QFile file;
    if (!SafeFile::openRegularFile(file, preset.imagePath, kMaxPictureBytes))
        return {};
    // Data that is no readable picture gives a null QImage, the same answer as a missing file.
    return QImage::fromData(file.readAll());
}

bool VRTemplateManager::SaveTemplate(const VRTemplate& preset)
{
    const std::optional<QString> folder = categoryFolder(preset.category);
    const std::optional<QString> path = templateFile(preset.category, preset.name);
    if (!folder || !path || !QDir().mkpath(*folder))
        return false;
    return WriteTemplateFile(*path, preset);
}

bool VRTemplateManager::DeleteTemplate(const QString& category, const QString& name)
{
    const std::optional<QString> path = templateFile(category, name);
    if (!path || !QFileInfo(*path).isFile() || !QFile::remove(*path))
        return false;
    // The rescan also drops the category from the listing when this was its last preset.
    // DeleteTemplateAndPicture relies on it as well.
    ScanTemplateDirectory();
    return true;
}

bool VRTemplateManager::DeleteTemplateAndPicture(const QString& category, const QString& name)
{
    // The picture name must be read before the deletion, since only the preset file holds it. If
    // the preset cannot be read, the name stays empty and no picture is removed.
    const std::unique_ptr<VRTemplate> preset = LoadTemplate(category, name);
    const QString picture = preset ? pictureFileName(preset->imagePath) : QString();
    if (!DeleteTemplate(category, name))
        return false;
    // By now DeleteTemplate has rescanned, so the deleted preset no longer counts as a user of the
    // picture. With two presets naming bone.png, deleting the first keeps the picture and deleting
    // the second removes it. A picture that cannot be removed does not change the result.
    if (!picture.isEmpty() && !isPictureNamed(picture))
        QFile::remove(pictureDir + QLatin1Char('/') + picture);
    return true;
}

bool VRTemplateManager::CreateCategory(const QString& category)
{
    const std::optional<QString> folder = categoryFolder(category);
    if (!folder)
        return false;
    // An existing folder returns early, so the insert below cannot replace its listed presets with
    // an empty list.
    if (QFileInfo(*folder).isDir())
        return true;
    if (!QDir().mkpath(*folder))
        return false;
    categoryMap.insert(category, {});
    return true;
}

// Everything in the folder goes, not only preset files, while the pictures its presets named stay
// in the picture folder. The listing entry is dropped only after the whole folder has been
// removed.
bool VRTemplateManager::DeleteCategory(const QString& category)
{
    const std::optional<QString> folder = categoryFolder(category);
    if (!folder)
        return false;
    const QFileInfo info(*folder);
    // A linked folder would have its target's contents removed: refuse it.
    if (!info.isDir() || info.isSymLink() || !QDir(*folder).removeRecursively())
        return false;
    categoryMap.remove(category);
    return true;
}

// Rebuilds categoryMap from folder and file names without opening a preset, so a listed name may
// still be refused by LoadTemplate. Links to folders are among the entries, and categoryFolder
// filters out those that lead elsewhere.
void VRTemplateManager::ScanTemplateDirectory()
{
    categoryMap.clear();
    const QDir root(templateDir);
    if (!root.exists())
        return;
    for (const QString& category : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::optional<QString> folder = categoryFolder(category);
        if (!folder)
            continue;
        QList<QString> names;
        // The match is case-sensitive, so "bone.CFG" is not listed. That fits templateFile, which
        // always builds paths with the lower-case suffix.
        const QStringList files = QDir(*folder).entryList(
            {QStringLiteral("*.cfg")}, QDir::Files | QDir::CaseSensitive, QDir::Name | QDir::IgnoreCase);
        for (const QString& file : files) {
            const QString name = file.chopped(presetSuffix.size());
            if (IsValidName(name))
                names.append(name);
        }
        // A category without presets is left out, which is why one made by CreateCategory
        // disappears from the listing at the next scan if it is still empty.
        if (!names.isEmpty())
            categoryMap.insert(category, names);
    }
}

bool VRTemplateManager::ReadTemplateFile(const QString& path, VRTemplate& preset, QString* why) const
{
    QString reason;
    // Shared exit for every refusal: it fills `why` when given, logs the path and returns false,
    // so callers can write `return refuse(...)`.
    auto refuse = [&](const QString& text) {
        reason = text;
        if (why)
            *why = reason;
        LogManager::instance()->log(LogManager::Warning,
                                    QStringLiteral("[VRTemplateManager] Preset refused, %1: %2").arg(reason, path));
        return false;
    };
    // Only a plain file of the store itself: a link out of the store or a FIFO is not read.
    if (QFileInfo::exists(path) && !SafeFile::liesInside(path, templateDir))
        return refuse(QStringLiteral("it lies outside the preset folder"));
    // The size is known before anything is read; a file that grew since is not read past it.
    QFile file;
    if (!SafeFile::openRegularFile(file, path, kMaxPresetBytes, &reason, true))
        return refuse(reason);
    // Asking for one byte more than the limit tells a file of exactly 1048576 bytes, which is
    // accepted, from one that has grown beyond it.
    const QByteArray bytes = file.read(kMaxPresetBytes + 1);
    file.close();
    if (bytes.size() > kMaxPresetBytes)
        return refuse(QStringLiteral("it is larger than %1 bytes").arg(kMaxPresetBytes));
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoder converts when its result is assigned to the QString, so hasError means something
    // only after this line. A zero byte is valid UTF-8 and needs its own test.
    const QString text = utf8(bytes);
    if (utf8.hasError() || bytes.contains('\0'))
        return refuse(QStringLiteral("it is not UTF-8 text"));

    // Lighting keys missing from the file keep these values, the same as VRTemplate's own
    // defaults, whatever the passed preset held before.
    preset.ambient = 0.1;
    preset.diffuse = 0.9;
    preset.specular = 0.35;
    preset.specularPower = 128.0;
    VRTransferCurves curves;
    bool known = false;  // any line a preset has
    bool finite = true;  // every number read is finite
    auto number = [&finite](const QString& value) {
        const double v = value.toDouble();
        finite = finite && std::isfinite(v);
        return v;
    };
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        // Trimming also removes a "\r", so files with Windows line ends read the same.
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))))
            continue;
        // The first "=" separates key and value. Lines without one are ignored, and when a
        // lighting key is repeated the last line wins.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        const bool opacityLine = key.startsWith(QLatin1String("OpacityPoint"));
        if (opacityLine || key.startsWith(QLatin1String("ColorPoint"))) {
            const bool parsed = opacityLine ? parseOpacityPoint(value, curves, finite)
                                            : parseColorPoint(value, curves, finite);
            // A malformed point line does not count as a preset line, so a file holding nothing
            // else is refused below.
            known = parsed || known;
            // Tested inside the loop so that reading stops at the 4097th point of either kind
            // instead of filling the lists first.
            if (curves.opacityPoints.size() > kMaxTransferPoints ||
                curves.colorPoints.size() > kMaxTransferPoints)
                return refuse(
                    QStringLiteral("it holds more than %1 opacity or colour points").arg(kMaxTransferPoints));
        } else if (key == QLatin1String("ambient"))
            preset.ambient = number(value), known = true;
        else if (key == QLatin1String("Diffuse"))
            preset.diffuse = number(value), known = true;
        else if (key == QLatin1String("Specular"))
            preset.specular = number(value), known = true;
        else if (key == QLatin1String("SpecularPower"))
            preset.specularPower = number(value), known = true;
        else if (key == QLatin1String("image")) {
            // A value such as "C:\pics\bone.png" is cut to "bone.png" and looked for in the
            // store's picture folder. A refused name leaves the preset without a picture but does
            // not refuse the file.
            const QString picture = pictureFileName(value);
            preset.imagePath = picture.isEmpty() ? QString() : pictureDir + QLatin1Char('/') + picture;
            known = true;
        } else if (key == QLatin1String("type1") || key == QLatin1String("type2") ||
                   key == QLatin1String("VrPrecision"))
            known = true;
    }
    if (!known)
        return refuse(QStringLiteral("it holds no preset line"));
    // Must come before the clamps: std::clamp passes NaN through unchanged and would turn an
    // infinity into an ordinary limit value.
    if (!finite)
        return refuse(QStringLiteral("it holds a lighting value or point that is not a finite number"));
    // Finite values out of range are corrected, not refused: an ambient of 1.5 becomes 1, a
    // specular power of 0 becomes 1.
    preset.ambient = std::clamp(preset.ambient, 0.0, 1.0);
    preset.diffuse = std::clamp(preset.diffuse, 0.0, 1.0);
    preset.specular = std::clamp(preset.specular, 0.0, 1.0);
    preset.specularPower = std::clamp(preset.specularPower, 1.0, 256.0);
    // Set even when no point line was found, so a loaded preset always has curves, possibly with
    // two empty lists, and never nullopt.
    preset.transferFunction = std::move(curves);
    return true;
}

bool VRTemplateManager::WriteTemplateFile(const QString& path, const VRTemplate& preset) const
{
    // A preset that could not be read back is not written.
    if (preset.transferFunction && (preset.transferFunction->opacityPoints.size() > kMaxTransferPoints ||
                                    preset.transferFunction->colorPoints.size() > kMaxTransferPoints))
        return false;
    // QSaveFile writes to a temporary file and puts it in place of the old one only in commit, so
    // each early return below leaves the old preset untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QByteArray bytes = presetText(preset).toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// The category's folder in the store; none for a refused name or for a folder that resolves
// (through links) to somewhere other than directly inside the store.
std::optional<QString> VRTemplateManager::categoryFolder(const QString& category) const
{
    if (!IsValidName(category))
        return std::nullopt;
    const QString folder = templateDir + QLatin1Char('/') + category;
    const QFileInfo info(folder);
    if (info.exists()) {
        // Both sides are compared in canonical form because the store itself may be reached
        // through a link. A category linked to /data/CT resolves to the parent /data and is
        // refused. A folder that does not exist yet skips the test, so that it can be created.
        const QString resolvedParent = QFileInfo(info.canonicalFilePath()).absolutePath();
        if (resolvedParent != QFileInfo(templateDir).canonicalFilePath())
            return std::nullopt;
    }
    return folder;
}

// Does not check that the file exists: saving needs the path beforehand, and the callers that read
// or delete test it themselves.
std::optional<QString> VRTemplateManager::templateFile(const QString& category, const QString& name) const
{
    const std::optional<QString> folder = categoryFolder(category);
    if (!folder || !IsValidName(name))
        return std::nullopt;
    return *folder + QLatin1Char('/') + name + presetSuffix;
}

// Loads the listed presets from disk until one names the picture, so the cost grows with the
// store. It sees only what categoryMap lists and needs a fresh scan first; the comparison is
// case-sensitive.
bool VRTemplateManager::isPictureNamed(const QString& pictureFileName) const
{
    for (auto category = categoryMap.cbegin(); category != categoryMap.cend(); ++category)
        for (const QString& name : category.value())
            if (const std::unique_ptr<VRTemplate> preset = LoadTemplate(category.key(), name))
                if (lastComponent(preset->imagePath) == pictureFileName)
                    return true;
    return false;
}

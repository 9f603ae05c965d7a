// Sidelist2D: filing staged images as derived DICOM series, exporting them as PNG files, and the
// question asked when the page closes with images still staged.
//
// A derived series belongs to the patient and study the panel shows: the patient, study and
// frame-of-reference attributes come from the study's own images (the source series of a raw
// slice first), never from placeholders, and every file carries the study UID recorded for it.
// Each series gets a folder no earlier series used. The Series and Images rows are checked; when
// one cannot be written the series is taken out again (rows, temporary records, folder) and the
// images stay staged. Only images that were written, or exported, leave the staging area.
#include "Sidelist2D.h"

#include "DerivedSeriesManager.h"
#include "DicomImageConverter.h"
#include "SeriesBrowserWidget.h"
#include "SeriesCreationDialog.h"
#include "StagedImageRendering.h"

#include "database/DataManager.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QStandardPaths>

namespace {

using StoredImage = ImageStorageWidget::StoredImage;

void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, false);
}

// The comparison ignores case, so "MPR" and "mpr" give the same prefix. An unknown or empty type
// falls through to the general derived prefix.
QString descriptionPrefix(const QString& type)
{
    const QString lower = type.toLower();
    if (lower == QLatin1String("sc") || lower == QLatin1String("screenshot"))
        return QStringLiteral("[截图] ");
    if (lower == QLatin1String("mpr"))
        return QStringLiteral("[MPR] ");
    if (lower == QLatin1String("vr"))
        return QStringLiteral("[VR] ");
    if (lower == QLatin1String("cpr"))
        return QStringLiteral("[CPR] ");
    return QStringLiteral("[派生] ");
}

// Adds the prefix once. A name that contains any marker, at any position, is kept as it is: "[MPR]
// knee" with type "vr" stays "[MPR] knee", while "knee" with type "mpr" becomes "[MPR] knee".
QString prefixedDescription(const QString& name, const QString& type)
{
    static const QStringList markers = {QStringLiteral("[截图]"), QStringLiteral("[MPR]"), QStringLiteral("[VR]"),
                                        QStringLiteral("[CPR]"), QStringLiteral("[派生]")};
    for (const QString& marker : markers)
        if (name.contains(marker))
            return name;
    return descriptionPrefix(type) + name;
}

// A new folder "Screenshot_<ms>" (with "_2", "_3", ... when that name was used) under
// <app data>/Screenshots, created here and by no earlier series; empty when none can be made.
QString makeSeriesFolder()
{
    const QString root = DerivedSeriesManager::seriesFolderRoot();
    QDir parent(root);
    // Creates the root with any missing parent folders; it succeeds when the root already exists.
    if (!parent.mkpath(QStringLiteral(".")))
        return {};
    // Filing images one by one can create several series within the same millisecond, which is why
    // the time alone is not enough as a name.
    const QString base = QStringLiteral("Screenshot_%1").arg(QDateTime::currentMSecsSinceEpoch());
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? base : QStringLiteral("%1_%2").arg(base).arg(n);
        // mkdir itself fails when the name exists, so a folder that appears between the test and
        // the call is skipped as well, and the loop tries the next number.
        if (!parent.exists(name) && parent.mkdir(name))
            return parent.filePath(name);
    }
    return {};
}

// The image files of a series in the database, else in the temporary data.
QStringList seriesFiles(const QString& seriesId)
{
    DataManager* data = DataManager::instance();
    QList<Images> images = data->getImagesList(seriesId);
    // The temporary records are consulted only when the database has none for the series; the two
    // lists are not merged.
    if (images.isEmpty())
        images = data->getTempImagesList(seriesId);
    QStringList files;
    for (const Images& image : std::as_const(images))
        if (!image.filePath.isEmpty())
            files << image.filePath;
    return files;
}

// The patient, study and frame of reference of the first readable image of the source series
// (when it belongs to the study), else of the study. `ok` is false when no image could be read.
DicomImageConverter::SourceAttributes sourceAttributes(const QString& studyId, const QString& sourceSeries, bool* ok)
{
    // At most nine files are tried: three of the source series, then three from each of the two
    // study lists. The limit keeps a study with many unreadable files from being read through
    // completely.
    QStringList candidates;
    if (!sourceSeries.isEmpty())
        candidates << seriesFiles(sourceSeries).mid(0, 3);
    DataManager* data = DataManager::instance();
    candidates << data->getStudyImagePaths(studyId, 0).mid(0, 3) << data->getStudyImagePaths(studyId, 1).mid(0, 3);
    for (const QString& file : std::as_const(candidates)) {
        bool read = false;
        DicomImageConverter::SourceAttributes attributes = DicomImageConverter::readSourceAttributes(file, &read);
        // The file's own study UID must match. This rejects a source series of another study,
        // whose patient data would otherwise end up in the new files.
        if (read && attributes.studyInstanceUID == studyId) {
            *ok = true;
            return attributes;
        }
    }
    *ok = false;
    return {};
}

// Six significant digits without trailing zeros: 0.625 gives "0.625" and 40.0 gives "40".
QString decimal(double value)
{
    return QString::number(value, 'g', 6);
}

// Whether two records are the same staged image (copies share their picture or samples).
bool sameStagedImage(const StoredImage& a, const StoredImage& b)
{
    // The cheap fields are compared first, so the picture or sample comparison below runs only for
    // records that agree in these.
    if (a.type != b.type || a.captureTime != b.captureTime || a.description != b.description
        || a.sourceSeries != b.sourceSeries)
        return false;
    // Copies of a QImage that still share their data have the same cache key, which settles the
    // usual case quickly. The pixel comparison covers copies that no longer share it.
    if (a.type == 0)
        return a.image.cacheKey() == b.image.cacheKey() || a.image == b.image;
    // Equal data pointers mean the two lists still share their samples, so the element-by-element
    // comparison is needed only when they do not.
    return a.width == b.width && a.height == b.height
           && (a.pixelData.constData() == b.pixelData.constData() || a.pixelData == b.pixelData);
}

// The picture a staged image is exported as; null when it has none.
QImage exportPicture(const StoredImage& image)
{
    if (image.type == 0)
        return image.image;
    // Without samples or with a size of zero or less there is nothing to render. The null image
    // tells exportImages to report this entry as failed.
    if (image.pixelData.isEmpty() || image.width <= 0 || image.height <= 0)
        return {};
    // A window width of zero or less spans no grey range, so 400 is used instead; a positive width
    // is taken unchanged.
    const double width = image.windowWidth <= 0 ? 400.0 : image.windowWidth;
    const double centre = image.windowCenter == 0 ? 40.0 : image.windowCenter;
    return StagedImageRendering::renderWindowed(image.pixelData, image.width, image.height, width, centre);
}

// A file name made of `text` with the characters a path cannot hold replaced.
QString safeFileName(const QString& text)
{
    // Works on the description of an image, which may hold any text. "CT 1/2: axial" becomes "CT
    // 1_2_ axial", so a slash cannot turn part of it into a folder. The result can be empty, and
    // the caller has to supply a name then.
    QString name = text;
    name.replace(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|\\x00-\\x1f]")), QStringLiteral("_"));
    return name.trimmed();
}

// `path`, or the first "<name>_<n>.<suffix>" beside it that does not exist yet.
QString unusedPath(const QString& path)
{
    if (!QFileInfo::exists(path))
        return path;
    // completeBaseName keeps everything before the last dot, so "a.b.png" is followed by
    // "a.b_2.png", then "a.b_3.png", until a free name is found.
    const QFileInfo info(path);
    for (int n = 2;; ++n) {
        const QString candidate =
            info.dir().filePath(QStringLiteral("%1_%2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

} // namespace

// Works in three stages: find the patient and study identity, write one file per image while
// collecting a record for each, then store the series and image rows together. Each stage that
// fails returns an empty string after undoing what the earlier ones left. A single image that
// cannot be converted is skipped and does not stop the others.
QString Sidelist2D::createSeriesFromImages(const QList<StoredImage>& images, const QString& name, const QString& type,
                                           QList<StoredImage>* written)
{
    if (images.isEmpty() || m_currentStudyId.isEmpty())
        return {};
    // Generated before any file is written, because the files, the image records and the series
    // row all have to carry the same UID.
    const QString seriesUid = DicomImageConverter::generateUID(DicomImageConverter::uidRoot());
    const QString description = prefixedDescription(name, type);

    // The identity of the study, read once per source series.
    QHash<QString, DicomImageConverter::SourceAttributes> sources;
    // Caches by source series id, with the empty id standing for images without one. Only
    // successful lookups are stored, so an unreadable source is tried again for the next image
    // that names it.
    const auto sourceOf = [&](const QString& sourceSeries, bool* ok) {
        if (auto it = sources.constFind(sourceSeries); it != sources.constEnd()) {
            *ok = true;
            return *it;
        }
        DicomImageConverter::SourceAttributes attributes = sourceAttributes(m_currentStudyId, sourceSeries, ok);
        if (*ok)
            sources.insert(sourceSeries, attributes);
        return attributes;
    };
    // Settled before the folder is created. If not one image of the study can be read, the patient
    // is unknown and nothing is written. The lookup already falls back from the source series to
    // the study itself.
    bool known = false;
    const DicomImageConverter::SourceAttributes study = sourceOf(images.first().sourceSeries, &known);
    if (!known) {
        log(LogManager::Error,
            QStringLiteral("[Sidelist2D] 无法读取检查的图像, 患者信息未知: %1").arg(m_currentStudyId));
        return {};
    }

    // From here on the folder exists, so each later failure path has to remove it again.
    const QString folder = makeSeriesFolder();
    if (folder.isEmpty()) {
        log(LogManager::Warning,
            QStringLiteral("[Sidelist2D] 无法创建序列目录: %1")
                .arg(QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                         .filePath(QStringLiteral("Screenshots"))));
        return {};
    }
    log(LogManager::Info, QStringLiteral("[Sidelist2D] 创建DICOM序列: %1, 图像数量: %2, 目录: %3")
                              .arg(description)
                              .arg(images.size())
                              .arg(folder));
    // Keeps the last five digits of the millisecond clock, a value from 0 to 99999: a clock ending
    // in 23456 gives 23456. The values repeat every 100 seconds, so the number labels the series
    // and only the UID identifies it.
    const int seriesNumber = int(QDateTime::currentMSecsSinceEpoch() % 100000);
    const QString seriesNumberText = QString::number(seriesNumber);

    DataManager* data = DataManager::instance();
    QList<Images> records;
    QList<StoredImage> filed;
    // p starts at 1 because it is the instance number and also part of the file name, hence the p
    // - 1 for the list. Numbers are not closed up after a failure: if the second of three images
    // fails, IMG_00001.dcm and IMG_00003.dcm remain, with instance numbers 1 and 3.
    for (int p = 1; p <= images.size(); ++p) {
        const StoredImage& image = images.at(p - 1);
        const QString path = QDir(folder).filePath(QStringLiteral("IMG_%1.dcm").arg(p, 5, 10, QLatin1Char('0')));
        // An image that names a source series takes its attributes from there. Without a source,
        // or when that lookup fails, the identity found for the first image is used.
        bool ok = false;
        DicomImageConverter::SourceAttributes source = image.sourceSeries.isEmpty() ? study : sourceOf(image.sourceSeries, &ok);
        if (!image.sourceSeries.isEmpty() && !ok)
            source = study;
        // Every file of the series carries the study it is recorded under.
        source.studyInstanceUID = m_currentStudyId;
        QString sop;
        // Stays false for a type other than 0 or 1, so such an image is skipped like a failed
        // conversion.
        bool saved = false;
        if (image.type == 0)
            saved = DicomImageConverter::saveAsSecondaryCaptureFile(image.image, path, seriesUid, seriesNumber, p,
                                                                    description, source, &sop);
        else if (image.type == 1)
            saved = DicomImageConverter::saveAsRawDicomFile(
                image.pixelData, image.width, image.height, image.windowWidth, image.windowCenter,
                image.imagePosition, image.imageOrientation, image.pixelSpacing, image.sliceThickness,
                image.modality, path, seriesUid, seriesNumber, p, description, source, &sop);
        // Skipping before the record is built keeps records, files and the filed list in step:
        // each entry in one has its counterpart in the others.
        if (!saved) {
            log(LogManager::Warning, QStringLiteral("[Sidelist2D] 转换图像 %1 失败").arg(p));
            continue;
        }
        Images record;
        record.seriesId = seriesUid;
        record.seriesDescription = description;
        record.seriesNumber = seriesNumberText;
        // Raw slices keep the modality they were staged with, while pictures are recorded as
        // secondary captures.
        record.modality = image.type == 1 ? image.modality : QStringLiteral("SC");
        record.imageCount = 1;
        record.instanceNumber = QString::number(p);
        record.studyId = m_currentStudyId;
        record.patientId = source.patientId;
        record.filePath = path;
        record.sopInstanceUid = sop;
        record.createTime = QDateTime::currentDateTime();
        // Only raw slices have spacing, position, orientation and window values to record. For a
        // picture the size is taken from the image itself and those fields are left unset.
        if (image.type == 1) {
            record.rows = QString::number(image.height);
            record.columns = QString::number(image.width);
            record.pixelSpacing = image.pixelSpacing;
            record.imagePositionPatient = image.imagePosition;
            record.imageOrientationPatient = image.imageOrientation;
            record.windowCenter = decimal(image.windowCenter);
            record.windowWidth = decimal(image.windowWidth);
            record.sliceThickness = decimal(image.sliceThickness);
        } else {
            record.rows = QString::number(image.image.height());
            record.columns = QString::number(image.image.width());
        }
        // Entered while the loop is still running, before the database is touched; the failure
        // path further down takes these temporary records out again by series UID.
        data->addTempImages(record);
        records.append(record);
        filed.append(image);
        log(LogManager::Info, QStringLiteral("[Sidelist2D] 添加图像信息到DataManager: %1").arg(path));
    }
    // Not one file was written, so no temporary record was added either, and removing the folder
    // is enough to undo the attempt.
    if (records.isEmpty()) {
        log(LogManager::Error, QStringLiteral("[Sidelist2D] 所有图像转换失败"));
        QDir(folder).removeRecursively();
        return {};
    }

    Series series;
    series.studyId = m_currentStudyId;
    series.modality = QStringLiteral("SC");
    series.seriesDescription = description;
    series.seriesNumber = seriesNumberText;
    // Date and time use the digit-only forms of DICOM, YYYYMMDD and HHMMSS.
    series.seriesDate = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    series.seriesTime = QTime::currentTime().toString(QStringLiteral("hhmmss"));
    // Counts the images that were written, which can be fewer than were requested.
    series.numberOfSeriesRelatedInstances = int(records.size());
    series.createTime = QDateTime::currentDateTime();
    series.patientId = study.patientId;
    series.studyDescription = study.studyDescription;
    series.seriesId = seriesUid;
    series.isDerived = true;
    // Goes into the temporary data first; if the rows below cannot be stored it is removed there
    // together with the image records.
    data->addTempSeries(series);
    // The rows of the series go in together (one transaction when none is open yet), and the
    // records built above are the ones imported: no search of the temporary images per file.
    QSqlDatabase database = data->getDatabase();
    // transaction() returns false when it cannot begin one, for example because one is already
    // open. Commit and rollback are then left to whoever opened it.
    const bool ownTransaction = database.isOpen() && database.transaction();
    // The series row goes in before its images, and the loop ends at the first row that fails.
    bool recorded = data->importSeriesToDatabase(series);
    for (int i = 0; recorded && i < records.size(); ++i)
        recorded = data->importImagesToDatabase(records.at(i));
    if (ownTransaction) {
        // A commit can fail as well. Its result replaces recorded, so the rollback and the
        // clean-up below run in that case too.
        if (recorded)
            recorded = database.commit();
        if (!recorded)
            database.rollback();
    }
    if (!recorded) {
        log(LogManager::Error, QStringLiteral("[Sidelist2D] 序列记录写入数据库失败, 已撤销: %1").arg(seriesUid));
        data->deleteSeriesFromTempData(seriesUid);
        // Needed besides the rollback: without a transaction of its own this method has nothing to
        // roll back, and rows stored before the failure would stay.
        data->deleteSeriesFromDatabase(seriesUid);
        QDir(folder).removeRecursively();
        return {};
    }
    // Emitted only after the rows are stored, because receivers reread the data at once. This
    // panel is one of them and reloads its list through refreshSeriesList.
    Q_EMIT data->dataUpdated();
    log(LogManager::Info, QStringLiteral("[Sidelist2D] 序列创建成功并保存到数据库: %1, 图像: %2/%3")
                              .arg(seriesUid)
                              .arg(records.size())
                              .arg(images.size()));
    // Filled only on success. After a failure the caller's list is unchanged, so none of these
    // images is taken for filed.
    if (written)
        *written = filed;
    return seriesUid;
}

// Asks for name, type and grouping, creates one series for all images or one per image, then
// selects the last one created. An error box appears only when no series at all came about.
void Sidelist2D::onStorageConvertToSeries(QList<StoredImage> images)
{
    if (images.isEmpty())
        return;
    log(LogManager::Info, QStringLiteral("[Sidelist2D] 请求将 %1 张图像转为序列").arg(images.size()));
    QString name;
    QString type;
    bool merge = true;
    bool remove = false;
    {
        // The inner scope destroys the dialog before any message box or conversion starts, so its
        // answers are copied out first.
        SeriesCreationDialog dialog(int(images.size()), this);
        if (dialog.exec() != QDialog::Accepted) {
            log(LogManager::Info, QStringLiteral("[Sidelist2D] 用户取消了转序列操作"));
            return;
        }
        name = dialog.getSeriesName();
        type = dialog.getSeriesType();
        merge = dialog.shouldMergeToOne();
        remove = dialog.shouldRemoveFromStorage();
    }
    if (name.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("序列名称不能为空"));
        return;
    }

    QStringList created;
    // Collects what really reached a series. Removal at the end works from this list and not from
    // the request, so images that failed remain staged.
    QList<StoredImage> filed;
    if (merge) {
        const QString uid = createSeriesFromImages(images, name, type, &filed);
        if (!uid.isEmpty())
            created << uid;
    } else {
        // Each image becomes a series of its own, numbered by its place in the request: three
        // images named "knee" give "knee_1" to "knee_3". If the second fails, the other two are
        // still created and keep their numbers.
        for (int i = 0; i < images.size(); ++i) {
            QList<StoredImage> one;
            const QString uid = createSeriesFromImages({images.at(i)}, QStringLiteral("%1_%2").arg(name).arg(i + 1),
                                                       type, &one);
            if (!uid.isEmpty()) {
                created << uid;
                filed << one;
            }
        }
    }
    if (created.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("创建序列失败"));
        return;
    }
    log(LogManager::Info, QStringLiteral("[Sidelist2D] 成功创建 %1 个序列").arg(created.size()));
    // The browser must list the new series before it can scroll to it and select it.
    loadSeriesData();
    if (m_seriesBrowser) {
        m_seriesBrowser->scrollToBottomAndSelect(created.last());
        log(LogManager::Info, QStringLiteral("[Sidelist2D] 已选中并滚动到序列: %1").arg(created.last()));
    }
    if (remove)
        removeFromStorage(filed);
}

// The staging widget removes by position, so the records are first matched to positions in one
// snapshot of its contents. Records that are no longer staged are ignored.
void Sidelist2D::removeFromStorage(const QList<StoredImage>& images)
{
    if (!m_storageWidget || images.isEmpty())
        return;
    const QList<StoredImage> staged = m_storageWidget->getAllImages();
    QList<int> positions;
    for (const StoredImage& image : images) {
        for (int i = 0; i < staged.size(); ++i) {
            // A position is claimed once. With two identical images staged, passing one record
            // removes one of them, and passing both removes both.
            if (!positions.contains(i) && sameStagedImage(staged.at(i), image)) {
                positions << i;
                break;
            }
        }
    }
    if (positions.isEmpty())
        return;
    // As positions are distinct, equal counts mean that everything staged was matched, and one
    // call can clear it.
    if (positions.size() == staged.size()) {
        m_storageWidget->clearAllSilently();
        log(LogManager::Info, QStringLiteral("[Sidelist2D] 已清空暂存区所有图像"));
        return;
    }
    // Removal runs from the highest position down, because each removal moves the later images up.
    // For 1 and 3, removing 1 first would shift the image at 3 to 2, and the second call would hit
    // a different image.
    std::sort(positions.begin(), positions.end(), std::greater<int>());
    for (int position : std::as_const(positions))
        m_storageWidget->removeImage(position);
    log(LogManager::Info, QStringLiteral("[Sidelist2D] 已从暂存区移除 %1 张图像").arg(positions.size()));
}

// Passes null because the list of saved images is not needed here; this slot itself takes nothing
// out of the staging area.
void Sidelist2D::onStorageExport(QList<StoredImage> images)
{
    exportImages(images, nullptr);
}

// One image gets a save dialog for its file, several get a folder dialog and generated names.
// False means cancelled and nothing else: an image that could not be saved still gives true, so a
// caller that cares has to compare `saved` with what it passed in.
bool Sidelist2D::exportImages(const QList<StoredImage>& images, QList<StoredImage>* saved)
{
    if (images.isEmpty())
        return true;
    log(LogManager::Info, QStringLiteral("[Sidelist2D] 请求导出 %1 张图像").arg(images.size()));
    if (images.size() == 1) {
        const StoredImage& image = images.first();
        QFileDialog dialog(this, QStringLiteral("导出图像"), QString(), QStringLiteral("PNG图像 (*.png)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("png"));
        // A native dialog would ignore the style sheet set on the next line.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setStyleSheet(GlobalStyles::fileDialogStyle());
        // The description is offered as the file name. When nothing usable is left of it, a name
        // built from the current time takes its place; the quotes in that format keep "Export_"
        // literal, as its t would otherwise be read as the time zone.
        const QString proposed = safeFileName(image.description);
        dialog.selectFile((proposed.isEmpty()
                               ? QDateTime::currentDateTime().toString(QStringLiteral("'Export_'yyyyMMdd_hhmmss"))
                               : proposed)
                          + QStringLiteral(".png"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()
            || dialog.selectedFiles().first().isEmpty())
            return false;
        const QString path = dialog.selectedFiles().first();
        // Rendered after the dialog, so a cancelled export costs no work.
        const QImage picture = exportPicture(image);
        if (picture.isNull()) {
            QMessageBox::warning(this, QStringLiteral("导出失败"), QStringLiteral("无法处理图像数据"));
        } else if (picture.save(path, "PNG")) {
            log(LogManager::Info, QStringLiteral("[Sidelist2D] 图像导出成功: %1").arg(path));
            if (saved)
                saved->append(image);
            QMessageBox::information(this, QStringLiteral("导出成功"), QStringLiteral("图像已保存到:\n%1").arg(path));
        } else {
            log(LogManager::Warning, QStringLiteral("[Sidelist2D] 图像导出失败: %1").arg(path));
            QMessageBox::warning(this, QStringLiteral("导出失败"), QStringLiteral("无法保存图像文件"));
        }
        return true;
    }

    QFileDialog dialog(this, QStringLiteral("选择导出目录"));
    dialog.setFileMode(QFileDialog::Directory);
    // setOptions replaces the whole set, so both flags have to be given together.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.setStyleSheet(GlobalStyles::fileDialogStyle());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()
        || dialog.selectedFiles().first().isEmpty())
        return false;
    const QString folder = dialog.selectedFiles().first();
    // Taken once, so that all files of the batch share the stamp and differ in the counter: the
    // seventh image ends in "_007.png".
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
    int succeeded = 0;
    int failed = 0;
    for (int p = 1; p <= images.size(); ++p) {
        // An existing file is never overwritten: the name gets a counter instead.
        const QString path = unusedPath(
            QDir(folder).filePath(QStringLiteral("Export_%1_%2.png").arg(stamp).arg(p, 3, 10, QLatin1Char('0'))));
        const QImage picture = exportPicture(images.at(p - 1));
        // An image without a picture and one that cannot be written are both counted as failed,
        // and the batch goes on with the next. Its number is left out of the sequence.
        if (picture.isNull() || !picture.save(path, "PNG")) {
            log(LogManager::Warning, QStringLiteral("[Sidelist2D] 导出失败: %1").arg(path));
            ++failed;
            continue;
        }
        ++succeeded;
        if (saved)
            saved->append(images.at(p - 1));
    }
    const QString message = QStringLiteral("导出完成！\n\n成功: %1 张\n失败: %2 张\n\n保存位置:\n%3")
                                .arg(succeeded)
                                .arg(failed)
                                .arg(folder);
    log(LogManager::Info, QStringLiteral("[Sidelist2D] 批量导出完成: 成功%1张, 失败%2张").arg(succeeded).arg(failed));
    if (failed == 0)
        QMessageBox::information(this, QStringLiteral("导出成功"), message);
    else
        QMessageBox::warning(this, QStringLiteral("导出部分成功"), message);
    // The outcome of the single files is reported through `saved` and the message, not through
    // this value.
    return true;
}

// Returns true at once when nothing is staged. Otherwise the answer decides: discarding lets the
// page close, exporting does so only if each image was written, and the remaining answers keep it
// open.
bool Sidelist2D::promptHandleStorageOnClose()
{
    if (!m_storageWidget || m_storageWidget->imageCount() == 0)
        return true;
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("暂存区有未处理数据"));
    box.setIcon(QMessageBox::Warning);
    // 1048576 is 1024 times 1024 and turns the byte count into the megabytes shown.
    box.setText(QStringLiteral("暂存区有 %1 张未处理图像 (占用 %2MB 内存)\n\n请选择处理方式：")
                    .arg(m_storageWidget->imageCount())
                    .arg(m_storageWidget->getTotalMemoryUsage() / 1048576));
    QPushButton* convert = box.addButton(QStringLiteral("转为序列"), QMessageBox::ActionRole);
    QPushButton* exportButton = box.addButton(QStringLiteral("导出到文件夹"), QMessageBox::ActionRole);
    QPushButton* discard = box.addButton(QStringLiteral("放弃清理"), QMessageBox::DestructiveRole);
    // As the only button with the reject role it also answers Escape and the window's close
    // button, so dismissing the box counts as cancelling.
    box.addButton(QStringLiteral("取消关闭"), QMessageBox::RejectRole);
    box.setStyleSheet(QStringLiteral("QMessageBox { background-color: %1; }"
                                     "QMessageBox QLabel { color: white; font-size: 13px; }"
                                     "QPushButton { background-color: %2; color: white; border: 1px solid %3;"
                                     " font-size: 12px; min-width: 100px; padding: 6px 12px; border-radius: 4px; }"
                                     "QPushButton:hover { background-color: %3; }")
                          .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BG_INPUT,
                               GlobalStyles::COLOR_BORDER_LIGHT));
    box.exec();
    // The buttons are custom ones without a standard code, so the choice is recognised by
    // comparing button pointers instead of the result of exec.
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == convert) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("转为序列功能开发中..."));
        return false;
    }
    if (clicked == exportButton) {
        // Only what was written leaves; a cancelled folder dialog or a failed file keeps the
        // page open with the images still staged.
        const QList<StoredImage> all = m_storageWidget->getAllImages();
        QList<StoredImage> saved;
        if (!exportImages(all, &saved))
            return false;
        // Comes before the size comparison on the next line. After a partial export the saved
        // images are gone from the staging area and the page stays open with just the failed ones,
        // ready for another attempt.
        removeFromStorage(saved);
        return saved.size() == all.size();
    }
    // The one answer that drops staged images without writing them anywhere.
    if (clicked == discard) {
        m_storageWidget->clearAllSilently();
        return true;
    }
    return false;
}

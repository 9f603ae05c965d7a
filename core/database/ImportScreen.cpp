/*
 * Decides which incoming records keep to the owners already known, using one map from key to owner
 * for each level. The constructor fills the maps from the stored records; screen then goes through
 * studies, series and images in that order, because a refusal on one level decides the next. A
 * free key is claimed by the first record that uses it, so stored records and earlier incoming
 * ones are checked alike. At the end, new series and then new studies left without accepted
 * children are taken out again.
 */
#include "ImportScreen.h"

#include "DicomRecordParser.h"

#include "foundation/LogManager.h"

#include <QSet>

namespace {

// Joins two parts with a slash. Nesting on either side gives the same text: (S/T)/P and S/(T/P)
// are both "S/T/P", so keys built in screen match those of imageOwner.
QString ownerKey(const QString& a, const QString& b)
{
    return a + QLatin1Char('/') + b;
}

void warn(const QString& text, bool ui)
{
    LogManager::instance()->log(LogManager::Warning, QStringLiteral("[DataManager] ") + text, ui);
}

// True when `key` is free or already owned by `owner`; claims a free key for `owner`.
bool claim(QHash<QString, QString>& owners, const QString& key, const QString& owner)
{
    // A failed claim leaves the map as it was, so the caller can still look up the real owner for
    // its message. A repeated claim by the same owner succeeds, which lets a record be imported
    // again.
    const auto it = owners.constFind(key);
    if (it == owners.constEnd()) {
        owners.insert(key, owner);
        return true;
    }
    return *it == owner;
}

// Moves from `accepted` to `dropped` the parents the store does not hold yet that had incoming
// children but none `kept` (they would be empty entries in the lists).
template <typename Parent, typename Child, typename ParentKey, typename ChildKey>
void dropEmptyNewcomers(QList<Parent>& accepted, QList<Parent>& dropped, const QSet<QString>& stored,
                        const QList<Child>& incomingChildren, const QSet<QString>& kept, ParentKey parentKey,
                        ChildKey childKey)
{
    QSet<QString> withChildren;
    for (const Child& child : incomingChildren)
        withChildren.insert(childKey(child));
    QList<Parent> remaining;
    for (const Parent& parent : std::as_const(accepted)) {
        const QString key = parentKey(parent);
        // All three conditions are needed: a stored parent stays whatever happens to its children,
        // and a parent that came without children stays too, as nothing of it was refused.
        if (!stored.contains(key) && withChildren.contains(key) && !kept.contains(key))
            dropped.append(parent);
        else
            remaining.append(parent);
    }
    accepted = remaining;
}

} // namespace

QString ImportScreen::studyOwner(const Study& study)
{
    return study.patientId;
}

QString ImportScreen::seriesOwner(const Series& s)
{
    return ownerKey(s.studyId, s.patientId);
}

QString ImportScreen::imageOwner(const Images& image)
{
    return ownerKey(ownerKey(image.seriesId, image.studyId), image.patientId);
}

ImportScreen::ImportScreen(const QList<Study>& storedStudies, const QList<Series>& storedSeries,
                           const QList<Images>& storedImages)
{
    studies.reserve(storedStudies.size());
    for (const Study& study : storedStudies) {
        studies.insert(study.studyId, studyOwner(study));
        // The maps grow with each claim, but these sets stay as they are here; that is how screen
        // later tells a newcomer from a stored record.
        this->storedStudies.insert(study.studyId);
    }
    series.reserve(storedSeries.size());
    for (const Series& s : storedSeries) {
        series.insert(s.seriesId, seriesOwner(s));
        this->storedSeries.insert(s.seriesId);
    }
    images.reserve(storedImages.size());
    for (const Images& image : storedImages)
        images.insert(image.sopInstanceUid, imageOwner(image));
}

ImportRecords ImportScreen::screen(const ImportRecords& incoming, ImportRecords* refused,
                                   QList<bool>* imagesAccepted)
{
    ImportRecords accepted;
    ImportRecords dropped;
    QSet<QString> refusedStudies; // studyId/patientId of refused newcomers
    QSet<QString> refusedSeries;  // seriesId/studyId/patientId
    for (const Study& study : incoming.studies) {
        if (study.studyId.isEmpty() || claim(studies, study.studyId, studyOwner(study))) {
            accepted.studies.append(study);
            continue;
        }
        // The patient is part of the key, so only this owner's records are refused. With study 1.2
        // stored for A and arriving for B, "1.2/B" is noted and series of "1.2/A" still pass.
        refusedStudies.insert(ownerKey(study.studyId, study.patientId));
        dropped.studies.append(study);
        warn(QStringLiteral("检查 %1 已属于患者 %2，患者 %3 的同UID检查未导入（已存储的数据保持不变）")
                 .arg(study.studyId, studies.value(study.studyId), study.patientId),
             true);
    }
    for (const Series& s : incoming.series) {
        const bool ofRefusedStudy = refusedStudies.contains(ownerKey(s.studyId, s.patientId));
        // The refused study is tested first, so its series never claim a UID that a later, valid
        // series may need. A series without a UID is accepted but claims nothing.
        if (!ofRefusedStudy && (s.seriesId.isEmpty() || claim(series, s.seriesId, seriesOwner(s)))) {
            accepted.series.append(s);
            continue;
        }
        refusedSeries.insert(ownerKey(s.seriesId, seriesOwner(s)));
        dropped.series.append(s);
        if (!ofRefusedStudy) {
            warn(QStringLiteral("序列 %1 已属于检查 %2，来自检查 %3 的同UID序列未导入（已存储的数据保持不变）")
                     .arg(s.seriesId, series.value(s.seriesId), seriesOwner(s)),
                 true);
        }
    }
    int conflicting = 0;
    QList<bool> imageAccepted;
    imageAccepted.reserve(incoming.images.size());
    QSet<QString> seriesWithAcceptedImages;
    for (const Images& image : incoming.images) {
        // One entry for each incoming image, at the same index; it starts as refused, so the early
        // exits below need not set it.
        imageAccepted.append(false);
        if (!DicomRecordParser::hasIdentifiers(image)) {
            warn(QStringLiteral("图像缺少检查、序列或图像UID，未导入: %1").arg(image.filePath), true);
            dropped.images.append(image);
            continue;
        }
        const QString owner = ownerKey(image.studyId, image.patientId);
        const bool ofRefused = (!refusedStudies.isEmpty() && refusedStudies.contains(owner)) ||
                               (!refusedSeries.isEmpty() && refusedSeries.contains(ownerKey(image.seriesId, owner)));
        // The image must agree with the owners on all three levels. Its study and series are
        // claimed here as well, which covers an image that comes without its own study or series
        // record.
        if (!ofRefused && claim(studies, image.studyId, image.patientId) && claim(series, image.seriesId, owner) &&
            claim(images, image.sopInstanceUid, ownerKey(image.seriesId, owner))) {
            imageAccepted.last() = true;
            seriesWithAcceptedImages.insert(image.seriesId);
            continue;
        }
        dropped.images.append(image);
        // Images of a refused study or series are not counted, since that refusal was logged
        // above. The others get a line that is not shown to the user, who sees only the total
        // below.
        if (!ofRefused) {
            ++conflicting;
            warn(QStringLiteral("图像 %1 已属于 %2，%3 未导入").arg(image.sopInstanceUid,
                                                                 images.value(image.sopInstanceUid), image.filePath),
                 false);
        }
    }
    if (imagesAccepted)
        *imagesAccepted = imageAccepted;
    // A series or study the store does not hold yet, all of whose incoming images were refused,
    // is not written either.
    dropEmptyNewcomers(accepted.series, dropped.series, storedSeries, incoming.images, seriesWithAcceptedImages,
                       [](const Series& s) { return s.seriesId; }, [](const Images& i) { return i.seriesId; });
    // Built after the series were thinned out, so a refusal travels upwards. If the only image of
    // new series S in new study T is refused, S is dropped, T then has an incoming series but no
    // accepted one, and T is dropped too.
    QSet<QString> studiesWithAcceptedSeries;
    for (const Series& s : std::as_const(accepted.series))
        studiesWithAcceptedSeries.insert(s.studyId);
    dropEmptyNewcomers(accepted.studies, dropped.studies, storedStudies, incoming.series, studiesWithAcceptedSeries,
                       [](const Study& s) { return s.studyId; }, [](const Series& s) { return s.studyId; });

    if (conflicting > 0) {
        warn(QStringLiteral("%1 个图像的UID已存储在其他序列或患者下，未导入（已存储的数据保持不变）").arg(conflicting),
             true);
    }
    if (refused)
        *refused = dropped;
    return accepted;
}

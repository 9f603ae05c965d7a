/*
 * Turns rule tables into edits of DICOM files on disk. The constructor builds a text-keyed rule
 * map for the level and compiles it to a list of numbers; custom rules are merged into the same
 * map and trigger a new compile, so they must be applied before the first file is processed. For
 * each file the compiled rules run over the loaded data set, level 2 then passes the whole file to
 * the confidentiality profile, and a changed file is written under a temporary name and renamed
 * into place. Directory runs repeat this per file and add up the outcomes. The UID map and the
 * counters live as long as the object, which ties the files of one run together.
 */
#include "DcmAnonymizer.h"

#include "ConfidentialityProfile.h"

#include "database/DicomFileProbe.h"
#include "foundation/LogManager.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cstdio>
#include <mutex>

namespace {

void log(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, message, true);
}

// One row feeds two maps: tag and action become a rule, tag and name a display name. Names are
// decoded as UTF-8, so the source must stay in that encoding.
struct RuleRow {
    const char* tag;
    const char* name;
    const char* action;
};

// Applied at every level. An empty action clears the value and any other text here is written as
// the replacement. A new fixed replacement text also has to be added to the "already done" test in
// anonymizeDataset, or a second run would count it as a change again.
const RuleRow kBasicRules[] = {
    {"(0010,0010)", "患者姓名", "ANONYMOUS"},
    {"(0010,0020)", "患者ID", ""},
    {"(0010,0030)", "出生日期", ""},
    {"(0010,0040)", "患者性别", ""},
    {"(0010,1010)", "患者年龄", ""},
    {"(0010,1030)", "患者体重", ""},
    {"(0010,1040)", "患者地址", ""},
    {"(0010,2154)", "患者电话", ""},
    {"(0010,2155)", "患者电话号码", ""},
    {"(0008,0080)", "机构名称", "ANONYMOUS_HOSPITAL"},
    {"(0008,0081)", "机构地址", ""},
    {"(0008,0090)", "转诊医生", "DR_ANONYMOUS"},
    {"(0008,1050)", "执行医生", "DR_ANONYMOUS"},
    {"(0008,1070)", "操作员", ""},
    {"(0008,1030)", "研究描述", ""},
    {"(0020,0010)", "研究ID", ""},
    {"(0008,0050)", "访问号", ""},
};

// Shares no tag with the basic table, so adding it to the basic rules overwrites nothing: 17 + 18
// = 35 rules at levels 1 and 2.
const RuleRow kEnhancedRules[] = {
    {"(0008,0020)", "研究日期", "OBSCURE_YEAR"},
    {"(0008,0030)", "研究时间", ""},
    {"(0008,0021)", "系列日期", "OBSCURE_YEAR"},
    {"(0008,0031)", "系列时间", ""},
    {"(0008,0022)", "采集日期", "OBSCURE_YEAR"},
    {"(0008,0032)", "采集时间", ""},
    {"(0008,0023)", "内容日期", "OBSCURE_YEAR"},
    {"(0008,0033)", "内容时间", ""},
    {"(0008,1060)", "申请医生", "DR_ANONYMOUS"},
    {"(0008,0092)", "转诊医生地址", ""},
    {"(0008,0094)", "转诊医生电话", ""},
    {"(0008,0096)", "转诊医生ID", ""},
    {"(0008,1048)", "医生地址", ""},
    {"(0008,1049)", "医生电话", ""},
    {"(0008,1062)", "申请医生ID", ""},
    {"(0008,1072)", "操作员ID", ""},
    {"(0008,0201)", "时区偏移", ""},
    {"(0008,103e)", "系列描述", ""},
};

// Guards against rules only: compileRules drops any rule whose number is listed here. The level 2
// profile is not handed this list, so it can still replace the UIDs named in it. Each text must
// parse, because the constructor casts its number to 32 bits without testing for -1.
const char* const kProtectedTags[] = {
    "(0020,0032)", "(0020,0037)", "(0028,0030)", "(0018,0050)", "(0020,1041)", "(0018,0088)", "(0028,0010)",
    "(0028,0011)", "(0028,0100)", "(0028,0101)", "(0028,0102)", "(0028,0103)", "(0028,0002)", "(0028,0004)",
    "(0028,0106)", "(0028,0107)", "(0028,1050)", "(0028,1051)", "(0028,1052)", "(0028,1053)", "(0028,1054)",
    "(0018,0060)", "(0018,1151)", "(0018,1152)", "(0008,0018)", "(0020,000d)", "(0020,000e)", "(0008,0016)",
    "(0002,0003)", "(0002,0002)", "(0020,0011)", "(0020,0013)", "(0020,0012)", "(0002,0010)",
};

const QString kObscureYear = QStringLiteral("OBSCURE_YEAR");
// Appended to the complete file name, "a.dcm" becoming "a.dcm.dcmanon_tmp", so the temporary file
// sits in the folder of the original and the final rename stays within one directory.
const QByteArray kTempSuffix = ".dcmanon_tmp";

// Written only inside the call_once of initTagDisplayNames and read-only afterwards, which is why
// readers can share it without a lock.
QMap<QString, QString> gTagDisplayNames;
std::once_flag gTagDisplayNamesOnce;

// N is deduced from the array, so rows can be added to a table without keeping a count anywhere.
template <std::size_t N>
AnonRuleMap toMap(const RuleRow (&rows)[N])
{
    AnonRuleMap map;
    for (const RuleRow& row : rows)
        map.insert(QString::fromLatin1(row.tag), QString::fromUtf8(row.action));
    return map;
}

// Decides whether a replacement can be written under the character set the file already declares.
// The halves of a surrogate pair are also above 0x7F, so testing single UTF-16 units is enough.
bool isAscii(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

// Converts the data set to UTF-8 (ISO_IR 192) unless it is already declared so.
bool ensureUtf8(DcmDataset* dataset)
{
    OFString charset;
    // Fetches all values joined by backslashes, so a declaration with several character sets never
    // equals the single UTF-8 term and goes through the conversion.
    dataset->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset);
    if (charset == "ISO_IR 192")
        return true;
    const OFCondition status = dataset->convertToUTF8();
    if (status.bad()) {
        log(LogManager::Error,
            QStringLiteral("[DcmAnonymizer] Cannot convert character set '%1' to UTF-8: %2")
                .arg(QString::fromLatin1(charset.c_str()), QString::fromLatin1(status.text())));
        return false;
    }
    // The declaration has to match the converted bytes, or a reader would decode the text with the
    // old character set. It also makes a later call return at the first test.
    dataset->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    return true;
}

// Why `value` cannot be the value of an element of `vr` (empty when it can): the standard's
// maximum length of one value of that VR, counted in characters, for each value (a backslash
// separates values except in the free-text VRs) and, for person names, each component group.
QString lengthProblem(const QString& value, const DcmVR& vr)
{
    const Uint32 limit = vr.getMaxValueLength();
    // Non-string VRs, and VRs whose limit is zero or near the 32-bit maximum, have no per-value
    // length worth checking here.
    if (!vr.isaString() || limit == 0 || limit >= 0xFFFFFFFEu)
        return {};
    const DcmEVR evr = vr.getEVR();
    const bool freeText = evr == EVR_LT || evr == EVR_ST || evr == EVR_UT || evr == EVR_UR || evr == EVR_UC;
    QStringList parts = freeText ? QStringList{value} : value.split(QLatin1Char('\\'));
    // A person name can hold several component groups separated by "=", each with its own
    // allowance. "A=B" is therefore measured as two parts of one character, not as one part of
    // three.
    if (evr == EVR_PN) {
        QStringList groups;
        for (const QString& part : std::as_const(parts))
            groups << part.split(QLatin1Char('='));
        parts = groups;
    }
    for (const QString& part : std::as_const(parts)) {
        // Counts code points. QString::size() would count a character outside the Basic
        // Multilingual Plane twice and refuse values that fit.
        const qsizetype characters = part.toUcs4().size();
        if (quint64(characters) > limit)
            return QStringLiteral("%1 值最多 %2 个字符，替换值有 %3 个字符").arg(QString::fromLatin1(vr.getVRName())).arg(limit).arg(characters);
    }
    return {};
}

} // namespace

// Judges by the data dictionary's VR, since no file is open at this point; anonymizeDataset checks
// again against the VR the file really uses. Tags that do not parse are passed as fitting because
// compileRules leaves them out anyway.
QString DcmAnonymizer::checkRuleValue(const QString& tagText, const QString& action)
{
    const qint64 number = tagNumber(tagText);
    if (number < 0 || action.isEmpty() || action == kObscureYear)
        return {};
    // Splits the packed number again: 0x00100020 gives group 0x0010 and element 0x0020.
    const DcmTagKey key(quint16(number >> 16), quint16(number & 0xFFFF));
    const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
    const DcmDictEntry* entry = dictionary.findEntry(key, nullptr);
    // The VR is copied while the read lock is held, because the entry belongs to the shared
    // dictionary. After the unlock the pointer is only compared with null, never dereferenced.
    const DcmVR vr = entry ? entry->getVR() : DcmVR(EVR_UNKNOWN);
    dcmDataDict.rdunlock();
    if (!entry)
        return {};
    const QString problem = lengthProblem(action, vr);
    if (problem.isEmpty())
        return {};
    return QStringLiteral("规则 %1 的替换值过长: %2").arg(tagText, problem);
}

// The protected numbers must be filled before compileRules runs, since it filters by them. Level 3
// starts from the basic rules alone; the stored custom rules join only when applyStoredCustomRules
// is called.
DcmAnonymizer::DcmAnonymizer(int level) : level(level)
{
    initTagDisplayNames();
    // The number set does the matching; the text set supplies the count returned by
    // getProtectedTagCount.
    for (const char* tag : kProtectedTags) {
        const QString text = QString::fromLatin1(tag);
        protectedTags.insert(text);
        protectedNumbers.insert(quint32(tagNumber(text)));
    }
    addBasicRules();
    if (level >= 1 && level != 3)
        addEnhancedRules();
    compileRules();
}

DcmAnonymizer::~DcmAnonymizer() = default;

void DcmAnonymizer::initTagDisplayNames()
{
    // Both the constructor and tagDisplayNames come through here, possibly from different threads.
    // call_once makes late callers wait until the table is complete, so nobody sees it half
    // filled.
    std::call_once(gTagDisplayNamesOnce, [] {
        for (const RuleRow& row : kBasicRules)
            gTagDisplayNames.insert(QString::fromLatin1(row.tag), QString::fromUtf8(row.name));
        for (const RuleRow& row : kEnhancedRules)
            gTagDisplayNames.insert(QString::fromLatin1(row.tag), QString::fromUtf8(row.name));
        // These two tags have a name but no built-in rule, so they are added outside the loops
        // over the tables.
        gTagDisplayNames.insert(QStringLiteral("(0008,009c)"), QStringLiteral("申请医生地址"));
        gTagDisplayNames.insert(QStringLiteral("(0008,009d)"), QStringLiteral("申请医生电话"));
    });
}

const QMap<QString, QString>& DcmAnonymizer::tagDisplayNames()
{
    // Makes the table usable before any DcmAnonymizer has been created.
    initTagDisplayNames();
    return gTagDisplayNames;
}

QString DcmAnonymizer::displayName(const QString& tagText)
{
    return tagDisplayNames().value(tagText, tagText);
}

// The fixed size of 11 puts the group at index 1 and the element at index 6. "(0008,103e)" gives
// 0x0008 and 0x103e, packed as 0x0008103E; upper-case digits give the same number, which is what
// makes matching independent of letter case.
qint64 DcmAnonymizer::tagNumber(const QString& tagText)
{
    if (tagText.size() != 11)
        return -1;
    bool groupOk = false;
    bool elementOk = false;
    const uint group = tagText.mid(1, 4).toUInt(&groupOk, 16);
    const uint element = tagText.mid(6, 4).toUInt(&elementOk, 16);
    if (!groupOk || !elementOk)
        return -1;
    // Widened to 64 bits so that high groups stay positive: "(FFFE,E000)" becomes 4294893568 and
    // cannot be confused with the -1 of a failed parse.
    return (qint64(group) << 16) | element;
}

QString DcmAnonymizer::getLevelName(int level)
{
    switch (level) {
    case 0:
        return QStringLiteral("基本脱敏");
    case 1:
        return QStringLiteral("增强脱敏");
    case 2:
        return QStringLiteral("完全脱敏");
    case 3:
        return QStringLiteral("自定义");
    default:
        return QStringLiteral("未知");
    }
}

AnonRuleMap DcmAnonymizer::getBasicRules()
{
    return toMap(kBasicRules);
}

AnonRuleMap DcmAnonymizer::getEnhancedRules()
{
    return toMap(kEnhancedRules);
}

void DcmAnonymizer::addBasicRules()
{
    rules.insert(getBasicRules());
}

void DcmAnonymizer::addEnhancedRules()
{
    rules.insert(getEnhancedRules());
}

// When two custom texts share a number, the later one in map order wins: "(0008,103E)" sorts
// before "(0008,103e)", so the lower-case rule remains. A text that does not parse is still stored
// and counted in `rules`, but is never applied.
void DcmAnonymizer::applyCustomRules(const AnonRuleMap& custom)
{
    // One key per tag number: a custom rule replaces the rule of its number whatever the letter
    // case of either text. The index keeps the merge at n log n for any number of rules.
    QHash<qint64, QString> keyOfNumber;
    keyOfNumber.reserve(rules.size() + custom.size());
    for (auto it = rules.constBegin(); it != rules.constEnd(); ++it) {
        const qint64 number = tagNumber(it.key());
        if (number >= 0)
            keyOfNumber.insert(number, it.key());
    }
    for (auto it = custom.constBegin(); it != custom.constEnd(); ++it) {
        const qint64 number = tagNumber(it.key());
        if (number >= 0) {
            auto existing = keyOfNumber.find(number);
            if (existing == keyOfNumber.end())
                keyOfNumber.insert(number, it.key());
            else if (*existing != it.key()) {
                // The old key must go before the new text is inserted. Otherwise both spellings
                // would stay in the map and compile into two rules for one element.
                rules.remove(*existing);
                *existing = it.key();
            }
        }
        rules.insert(it.key(), it.value());
    }
    // anonymizeDataset reads only the compiled list, so without this step the merged rules would
    // have no effect.
    compileRules();
}

// Rebuilds both results from scratch, so it can be called after every change of `rules`. That map
// keeps the protected and unparsable entries and can therefore be larger than the compiled list.
void DcmAnonymizer::compileRules()
{
    compiledRules.clear();
    ruledNumbers.clear();
    compiledRules.reserve(rules.size());
    for (auto it = rules.constBegin(); it != rules.constEnd(); ++it) {
        const qint64 number = tagNumber(it.key());
        // The sign is tested first because casting -1 to quint32 would yield 0xFFFFFFFF, a
        // possible tag number.
        if (number < 0 || isProtected(quint32(number)))
            continue;
        compiledRules.append({quint32(number), it.value()});
        ruledNumbers.insert(quint32(number));
    }
}

bool DcmAnonymizer::applyStoredCustomRules(QString* error)
{
    if (error)
        error->clear();
    if (level != 3)
        return true;
    // The error text separates the two reasons for an empty map: no stored rules, which is fine,
    // and an unusable file, which must stop the run.
    QString loadError;
    const AnonRuleMap custom = loadCustomRules(getCustomRulesPath(), &loadError);
    if (!loadError.isEmpty()) {
        if (error)
            *error = loadError;
        return false;
    }
    // A value no element of its tag can hold is refused here, before any file is touched.
    for (auto it = custom.constBegin(); it != custom.constEnd(); ++it) {
        // All rules are checked before any is merged, so a refusal leaves the object's rules as
        // they were.
        const QString problem = checkRuleValue(it.key(), it.value());
        if (!problem.isEmpty()) {
            log(LogManager::Error, QStringLiteral("[DcmAnonymizer] Custom rule value too long for its tag: %1").arg(it.key()));
            if (error)
                *error = QStringLiteral("自定义脱敏规则无法使用: %1").arg(problem);
            return false;
        }
    }
    if (!custom.isEmpty())
        applyCustomRules(custom);
    return true;
}

// Returns the number of elements changed. When `ok` turns false the data set may already be partly
// edited in memory, so the caller must discard it instead of saving.
int DcmAnonymizer::anonymizeDataset(DcmDataset* dataset, bool& ok, QString& failure)
{
    ok = true;
    int changed = 0;
    bool utf8Ready = false;
    for (const CompiledRule& rule : std::as_const(compiledRules)) {
        const DcmTagKey key(quint16(rule.number >> 16), quint16(rule.number & 0xFFFF));
        DcmElement* element = nullptr;
        // The search stays out of nested sequences and makes no copy: `element` points into the
        // data set, and writing through it edits the file's content directly.
        if (dataset->findAndGetElement(key, element, OFFalse, OFFalse).bad() || !element)
            continue;
        if (!DcmVR(element->ident()).isaString())
            continue;
        OFString raw;
        // Reads the first value with its padding removed, so that trailing blanks do not upset the
        // comparisons below.
        element->getOFString(raw, 0, OFTrue);
        const QString current = QString::fromUtf8(raw.c_str(), int(raw.length()));
        const QString& action = rule.action;

        if (action == kObscureYear) {
            if (current.isEmpty())
                continue;
            // Fewer than four characters cannot hold a year, so the value is emptied instead of
            // being extended to a false date.
            if (current.size() < 4) {
                if (element->putString("").good())
                    ++changed;
                continue;
            }
            // "20240315" becomes "20240101". A date already in that form compares equal and is not
            // counted, which lets a repeated run leave the file alone.
            const QString next = current.left(4) + QStringLiteral("0101");
            if (next == current)
                continue;
            if (element->putString(next.toUtf8().constData()).good())
                ++changed;
            continue;
        }
        // Recognises values that an earlier run has already emptied or set to a built-in
        // replacement, so they do not cause the file to be rewritten.
        const bool alreadyDone = (action.isEmpty() && current.isEmpty())
                                 || ((action == QLatin1String("ANONYMOUS") || action == QLatin1String("ANONYMOUS_HOSPITAL")
                                      || action == QLatin1String("DR_ANONYMOUS"))
                                     && current == action);
        if (alreadyDone)
            continue;
        // The element's own VR decides: a value longer than its length field can hold would be
        // written as another VR (DCMTK turns such an element into UN) or not at all.
        const DcmVR vr(element->ident());
        const QByteArray bytes = action.toUtf8();
        // VRs with a 16-bit length field hold at most 65534 bytes, the largest even length. The
        // test is on UTF-8 bytes, not characters: 21845 characters of three bytes make 65535 and
        // are refused.
        if (!vr.usesExtendedLengthEncoding() && bytes.size() > 0xFFFE) {
            ok = false;
            failure = QStringLiteral("value for %1 too long for VR %2 (%3 bytes, at most 65534)")
                          .arg(QString::fromLatin1(DcmTag(key).toString().c_str()), QString::fromLatin1(vr.getVRName()))
                          .arg(bytes.size());
            return changed;
        }
        // A replacement outside ASCII needs a data set whose declared character set is UTF-8;
        // the conversion re-encodes every text value once.
        if (!utf8Ready && !isAscii(action)) {
            // Conversion waits until a non-ASCII replacement is really about to be written, so
            // files that need only ASCII replacements keep their own character set.
            if (!ensureUtf8(dataset)) {
                ok = false;
                failure = QStringLiteral("character set conversion failed");
                return changed;
            }
            utf8Ready = true;
            // The conversion replaced the element objects' values, not the objects themselves.
        }
        if (element->putString(action.toUtf8().constData()).good())
            ++changed;
    }
    return changed;
}

// The same old UID yields the same new one for the life of the object. Files of one series, and
// references between them, therefore still agree after a run, provided one object handles them
// all.
QString DcmAnonymizer::mapUid(const QString& oldUid)
{
    const auto it = uidMap.constFind(oldUid);
    if (it != uidMap.constEnd())
        return *it;
    // A DICOM UID has at most 64 characters, so the buffer has ample room for it and its
    // terminator.
    char buffer[128];
    dcmGenerateUniqueIdentifier(buffer);
    const QString fresh = QString::fromLatin1(buffer);
    uidMap.insert(oldUid, fresh);
    return fresh;
}

void DcmAnonymizer::regenerateUids(DcmFileFormat& file)
{
    if (!file.getDataset())
        return;
    // Runs after the rules and receives their numbers, so the profile does not override what a
    // rule has set. The callback routes UID replacement through the shared map.
    const ConfidentialityProfile::Result result =
        ConfidentialityProfile::apply(file, ruledNumbers, [this](const QString& uid) { return mapUid(uid); });
    if (result.privateRemoved > 0)
        log(LogManager::Info, QStringLiteral("[DcmAnonymizer] L3: Removed %1 private tags").arg(result.privateRemoved));
    log(LogManager::Info, QStringLiteral("[DcmAnonymizer] L3: %1 identifying attributes cleaned, %2 UID elements "
                                         "replaced, %3 dates and times reduced")
                              .arg(result.attributesCleaned)
                              .arg(result.uidsReplaced)
                              .arg(result.datesReduced));
}

bool DcmAnonymizer::anonymizeFile(const QString& filePath)
{
    // Counted before loading, so files that fail are included; the success counter rises only on
    // the two paths that return true.
    ++processedFiles;
    DcmFileFormat file;
    const QByteArray localPath = QFile::encodeName(filePath);
    // The maximum read length makes DCMTK load every value into memory at once instead of fetching
    // large ones from the source later. The automatic read mode also takes files without a meta
    // header.
    const OFCondition loaded =
        file.loadFile(OFFilename(localPath.constData()), EXS_Unknown, EGL_noChange, 0xFFFFFFFF, ERM_autoDetect);
    if (loaded.bad()) {
        log(LogManager::Warning, QStringLiteral("[DcmAnonymizer] Failed to load DICOM file: %1 - %2")
                                     .arg(filePath, QString::fromLatin1(loaded.text())));
        return false;
    }
    DcmDataset* dataset = file.getDataset();
    if (!dataset) {
        log(LogManager::Warning, QStringLiteral("[DcmAnonymizer] No dataset in file: %1").arg(filePath));
        return false;
    }
    // Remembered so that the file is written back in its own transfer syntax and the pixel data
    // need not be recoded.
    const E_TransferSyntax originalXfer = dataset->getOriginalXfer();

    bool ok = true;
    QString failure;
    int changes = anonymizeDataset(dataset, ok, failure);
    if (!ok) {
        log(LogManager::Error, QStringLiteral("[DcmAnonymizer] Failed to save anonymized file: %1 - %2").arg(filePath, failure));
        return false;
    }
    if (level == 2) {
        regenerateUids(file);
        // The profile counts as one change whatever it did, so a level 2 file is always rewritten,
        // even when no rule altered anything.
        ++changes;
    }
    if (changes == 0) {
        log(LogManager::Info, QStringLiteral("[DcmAnonymizer] No fields modified in: %1").arg(filePath));
        ++successFiles;
        return true;
    }

    const QByteArray tempPath = localPath + kTempSuffix;
    // A stale entry (a file or a link) under the temporary name is replaced, never written through.
    std::remove(tempPath.constData());
    // Writing needs a concrete syntax; explicit little endian stands in when the original is not
    // known.
    const E_TransferSyntax writeXfer = originalXfer == EXS_Unknown ? EXS_LittleEndianExplicit : originalXfer;
    // Group lengths are recalculated because replaced values change the sizes. The meta header is
    // created anew from the data set, so its SOP instance UID follows the one the profile may have
    // replaced.
    const OFCondition saved = file.saveFile(OFFilename(tempPath.constData()), writeXfer, EET_UndefinedLength,
                                            EGL_recalcGL, EPD_noChange, 0, 0, EWM_createNewMeta);
    if (saved.bad()) {
        std::remove(tempPath.constData());
        log(LogManager::Error, QStringLiteral("[DcmAnonymizer] Failed to save anonymized file: %1 - %2")
                                   .arg(filePath, QString::fromLatin1(saved.text())));
        return false;
    }
    const QString tempName = QFile::decodeName(tempPath);
    // A new file gets default permissions, so those of the original are copied before the rename
    // puts it in that place.
    QFile::setPermissions(tempName, QFileInfo(filePath).permissions());
    // rename() replaces the original in one step: the name always holds a whole file.
    if (std::rename(tempPath.constData(), localPath.constData()) != 0) {
        log(LogManager::Error, QStringLiteral("[DcmAnonymizer] Failed to replace file: %1").arg(filePath));
        return false;
    }
    ++successFiles;
    log(LogManager::Info, QStringLiteral("[DcmAnonymizer] Anonymized %1 fields in: %2").arg(changes).arg(filePath));
    return true;
}

// Files that are not DICOM count as neither success nor failure, and a missing directory returns
// zeros just like an empty one. Callers that must tell these apart have to check beforehand.
DcmAnonymizer::DirectoryResult DcmAnonymizer::anonymizeDirectory(const QString& dirPath, bool recursive)
{
    DirectoryResult result;
    QDir dir(dirPath);
    if (!dir.exists()) {
        log(LogManager::Error, QStringLiteral("[DcmAnonymizer] Directory does not exist: %1").arg(dirPath));
        return result;
    }
    // The list is taken before any file is processed, so temporary files created during the loop
    // do not turn up in it.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo& info : files) {
        const QString path = info.absoluteFilePath();
        if (!isDicomFile(path))
            continue;
        if (anonymizeFile(path))
            ++result.success;
        else
            ++result.failed;
    }
    if (recursive) {
        const QFileInfoList dirs = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
        for (const QFileInfo& info : dirs) {
            // Totals travel upwards: three successes here and two in a sub-directory are reported
            // as five. Every directory logs its own summary, so the lines of a recursive run must
            // not be added together.
            const DirectoryResult sub = anonymizeDirectory(info.absoluteFilePath(), true);
            result.success += sub.success;
            result.failed += sub.failed;
        }
    }
    log(LogManager::Info, QStringLiteral("[DcmAnonymizer] Directory anonymization complete: %1 success, %2 failed in %3")
                              .arg(result.success)
                              .arg(result.failed)
                              .arg(dirPath));
    return result;
}

bool DcmAnonymizer::isDicomFile(const QString& filePath)
{
    return DicomFileProbe::isDicomFile(filePath);
}

QString DcmAnonymizer::readText(const QString& filePath, quint32 tag)
{
    DcmFileFormat format;
    // Parsing stops at the pixel data, which keeps the call cheap on large images; elements stored
    // after it are not found. A file that cannot be loaded gives the same empty result as an
    // absent element.
    if (format.loadFileUntilTag(OFFilename(QFile::encodeName(filePath).constData()), EXS_Unknown, EGL_noChange, 4096,
                                ERM_autoDetect, DCM_PixelData)
            .bad() ||
        !format.getDataset())
        return {};
    OFString value;
    if (format.getDataset()->findAndGetOFString(DcmTagKey(quint16(tag >> 16), quint16(tag & 0xFFFF)), value).bad())
        return {};
    return QString::fromUtf8(value.c_str(), int(value.length()));
}

// What anonymisation does, told to the user: the preview of one file, the rule description and
// the run's report "anonymization_report.txt". None of them changes a file or the object.
#include "DcmAnonymizer.h"

#include "ConfidentialityProfile.h"
#include "ConfidentialityProfileTable.h"

#include "foundation/LogManager.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <QDateTime>
#include <QFile>
#include <QTextStream>

namespace {

// A rule value equal to this text is an instruction, not replacement text. The preview, the
// description and the report each test for it before treating a value as a literal replacement.
const QString kObscureYear = QStringLiteral("OBSCURE_YEAR");

// The two OFFalse flags keep the search on the item's own level and return no copy, so the element
// still belongs to the item and must not be deleted here. The bytes are taken as UTF-8, so the
// caller has to convert the dataset first.
QString firstValue(DcmItem* item, const DcmTagKey& key)
{
    DcmElement* element = nullptr;
    if (item->findAndGetElement(key, element, OFFalse, OFFalse).bad() || !element)
        return {};
    // Elements with a binary representation, such as US or OB, give empty text, so the preview
    // shows them like an empty value.
    if (!DcmVR(element->ident()).isaString())
        return {};
    OFString value;
    // Position 0 takes just the first of several values, and OFTrue strips the padding: a CS value
    // "ORIGINAL\PRIMARY" gives "ORIGINAL".
    element->getOFString(value, 0, OFTrue);
    return QString::fromUtf8(value.c_str(), int(value.length()));
}

// The names of the free-text attributes kept on purpose, joined for one line.
QString keptTextNames()
{
    // The names come from the kept-text table, so a change to the table reaches the description
    // without an edit here.
    QStringList names;
    for (const KeptAttribute* it = keptTextBegin(); it != keptTextEnd(); ++it)
        names << QString::fromLatin1(it->name);
    return names.join(QStringLiteral("、"));
}

// Lines of the level-2 block shared by the description: what the full anonymisation does beyond
// its rules.
QStringList fullLevelDescription()
{
    // The heading says L3, but the block belongs to the level the code tests as level == 2. The
    // lines are fixed text except for the last one, so a change to what that level does needs a
    // matching change here.
    return {QStringLiteral("===== L3 附加操作 ====="),
            QStringLiteral("研究UID → 一致性重新生成（同研究内保持关联）"),
            QStringLiteral("序列UID → 一致性重新生成（同序列内保持一致）"),
            QStringLiteral("实例UID → 每文件独立生成新UID"),
            QStringLiteral("参考帧UID → 一致性重新生成（如存在）"),
            QStringLiteral("序列内引用的UID → 与被引用文件的新UID一致"),
            QStringLiteral("所有私有Tag（奇数组号，含序列内）→ 全部删除"),
            QStringLiteral("DICOM PS3.15 附录E 基本应用级保密配置文件（表 E.1-1 全部条目，含序列内各层级）→ 按表删除、清空或替换"),
            QStringLiteral("表外的人名字段及自由文本字段（LO/SH/LT/ST/UT/UC/UR/AE）→ 清空，明确保留的除外"),
            QStringLiteral("VR 未知 (UN) 的字段 → 删除"),
            QStringLiteral("所有日期 → 仅保留年份（月日置为0101），所有时间 → 清空（表中必须有值的时间置为000000）"),
            QStringLiteral("保留: 像素数据（烧录在图像中的文字不会被移除）、编码值与数值型技术参数、%1")
                .arg(keptTextNames())};
}



} // namespace

// Each row holds three cells: the name, the present value and what it becomes. An empty list comes
// back when the file can't be loaded, but also when nothing would change.
QList<QStringList> DcmAnonymizer::previewAnonymization(const QString& filePath) const
{
    QList<QStringList> rows;
    DcmFileFormat file;
    if (file.loadFile(OFFilename(QFile::encodeName(filePath).constData())).bad())
        return rows;
    DcmDataset* dataset = file.getDataset();
    if (!dataset)
        return rows;
    // Shown as text, so read in UTF-8 whatever the file's character set (the file is not written).
    dataset->convertToUTF8();

    // The rules and UIDs are read before ConfidentialityProfile::apply() runs further down,
    // because it works on this same loaded copy and values read after it might no longer be those
    // of the file.
    for (auto it = rules.constBegin(); it != rules.constEnd(); ++it) {
        const qint64 number = tagNumber(it.key());
        // A key that gives no tag number, or one that names a protected attribute, gets no row.
        // The sign test must come first, since the cast to quint32 would turn a negative number
        // into a large tag.
        if (number < 0 || isProtected(quint32(number)))
            continue;
        // The upper 16 bits are the group and the lower 16 the element: 0x00080020 becomes
        // (0008,0020).
        const DcmTagKey key(quint16(number >> 16), quint16(number & 0xFFFF));
        const bool present = dataset->tagExists(key, OFFalse);
        const QString current = present ? firstValue(dataset, key) : QString();
        QString next = it.value();
        // "19870412" becomes "19870101". A value of fewer than four characters has no year to
        // keep, so it is shown as cleared.
        if (next == kObscureYear)
            next = current.size() >= 4 ? current.left(4) + QStringLiteral("0101") : QString();
        // An absent attribute still gets a row when its rule has replacement text, shown as going
        // from empty to that text. An absent one that would be cleared gets none, nor does a value
        // that already equals its result, such as "19870101" under the year rule.
        if ((present || !next.isEmpty()) && next != current) {
            rows.append({displayName(it.key()), current.isEmpty() ? QStringLiteral("(空)") : current,
                         next.isEmpty() ? QStringLiteral("(清空)") : next});
        }
    }
    // The other levels change nothing beyond their rules, so their preview ends here.
    if (level != 2)
        return rows;

    const struct {
        DcmTagKey key;
        const char* label;
    } uids[] = {{DCM_StudyInstanceUID, "研究UID"},
                {DCM_SeriesInstanceUID, "序列UID"},
                {DCM_SOPInstanceUID, "实例UID"},
                {DCM_FrameOfReferenceUID, "参考帧UID"}};
    for (const auto& uid : uids) {
        OFString value;
        // A UID that is missing or empty gets no row, as can happen with the frame of reference.
        if (dataset->findAndGetOFString(uid.key, value).good() && !value.empty())
            rows.append({QString::fromUtf8(uid.label), QString::fromLatin1(value.c_str()), QStringLiteral("(重新生成)")});
    }
    // What the profile does to this file, counted on the loaded copy (the file is not written).
    const ConfidentialityProfile::Result profile =
        ConfidentialityProfile::apply(file, ruledNumbers, [](const QString& uid) { return uid + QStringLiteral(".1"); });
    if (profile.privateRemoved > 0) {
        rows.append({QStringLiteral("私有标签"), QStringLiteral("(%1 条厂商私有字段)").arg(profile.privateRemoved),
                     QStringLiteral("(全部删除)")});
    }
    if (profile.attributesCleaned > 0) {
        rows.append({QStringLiteral("其他身份标识字段"),
                     QStringLiteral("(%1 个字段，含序列内)").arg(profile.attributesCleaned),
                     QStringLiteral("(删除或清空)")});
    }
    if (profile.datesReduced > 0) {
        rows.append({QStringLiteral("日期与时间"), QStringLiteral("(%1 个字段，含序列内)").arg(profile.datesReduced),
                     QStringLiteral("(仅保留年份 / 清空)")});
    }
    return rows;
}

// Needs no file: it turns each rule into one line, in the order of the map, and then adds a block
// chosen by the level. An empty rule value means clearing the attribute.
QString DcmAnonymizer::getRulesDescription() const
{
    QStringList lines;
    for (auto it = rules.constBegin(); it != rules.constEnd(); ++it) {
        QString action;
        if (it.value().isEmpty())
            action = QStringLiteral("清空");
        else if (it.value() == kObscureYear)
            action = QStringLiteral("仅保留年份");
        else
            action = QStringLiteral("替换为 %1").arg(it.value());
        lines << QStringLiteral("%1 → %2").arg(displayName(it.key()), action);
    }
    lines << QString();
    if (level == 2)
        lines << fullLevelDescription();
    else
        lines << QStringLiteral("仅修改以上字段（顶层）；其他字段、序列内字段和私有字段保持原样");
    return lines.join(QLatin1Char('\n'));
}

// The counts are read from the object as they stand at the call, so this belongs after the run.
// The output folder must already exist, since opening a QFile doesn't create one. Returns the
// report's path, or an empty string when the file can't be opened.
QString DcmAnonymizer::generateReport(const QString& outputDir, const QString& seriesLabel) const
{
    const QString reportPath = outputDir + QStringLiteral("/anonymization_report.txt");
    QFile file(reportPath);
    // Truncate replaces the report of an earlier run in the same folder.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        LogManager::instance()->log(LogManager::Error,
                                    QStringLiteral("[DcmAnonymizer] Failed to create report: %1").arg(reportPath), true);
        return {};
    }
    const QString equals(60, QLatin1Char('='));
    const QString dashes(60, QLatin1Char('-'));
    QStringList lines;
    // Appends to `lines` by reference, so a heading lands wherever the call stands among the other
    // lines.
    auto section = [&](const QString& title) { lines << dashes << title << dashes; };

    lines << equals << QStringLiteral("  DICOM 数据脱敏报告 (Anonymization Report)") << equals << QString();
    lines << QStringLiteral("生成时间: ") + QDateTime::currentDateTime().toString(Qt::ISODate);
    lines << QStringLiteral("序列ID: ") + seriesLabel;
    lines << QStringLiteral("脱敏方案: ") + getLevelName(level);
    lines << QStringLiteral("导出目录: ") + outputDir << QString();
    section(QStringLiteral("  处理统计"));
    lines << QStringLiteral("  已处理文件数: %1").arg(processedFiles);
    lines << QStringLiteral("  成功脱敏文件: %1").arg(successFiles);
    // Failures aren't counted on their own: with 10 files processed and 8 successful, the report
    // says 2.
    lines << QStringLiteral("  失败文件数: %1").arg(processedFiles - successFiles);
    // This is the number of rules in force, not of elements changed, so it stays the same however
    // many files had the attribute.
    lines << QStringLiteral("  脱敏字段数: %1").arg(rules.size());
    lines << QStringLiteral("  受保护技术字段数: %1").arg(protectedTags.size()) << QString();
    section(QStringLiteral("  脱敏规则详情"));
    for (auto it = rules.constBegin(); it != rules.constEnd(); ++it) {
        QString action;
        if (it.value().isEmpty())
            action = QStringLiteral("清空");
        else if (it.value() == kObscureYear)
            action = QStringLiteral("仅保留年份（月份和日期置为0101）");
        else
            action = QStringLiteral("替换为 \"%1\"").arg(it.value());
        // One arg() call with three texts fills all places in a single pass. With chained calls, a
        // "%2" inside a name would be taken for a place to fill.
        lines << QStringLiteral("  %1 [%2] → %3").arg(displayName(it.key()), it.key(), action);
    }
    lines << QString();
    section(QStringLiteral("  受保护的技术字段（未被修改）"));
    lines << QStringLiteral("  包括: 图像几何位置、像素参数、显示参数(窗宽窗位)、");
    lines << QStringLiteral("        扫描技术参数、UID标识、序列/实例编号、传输语法");
    lines << QStringLiteral("  共 %1 个受保护字段").arg(protectedTags.size()) << QString();
    // Apart from the entry count and the list of kept attributes, which come from the tables, this
    // block is fixed text and not measured from the run. It has to be kept in step with the
    // level-2 processing by hand.
    if (level == 2) {
        section(QStringLiteral("  L3 UID重新生成详情"));
        lines << QStringLiteral("  策略: 使用DCMTK函数生成全局唯一标识符，符合DICOM标准");
        lines << QStringLiteral("  - 研究UID (0020,000d): 一致性映射（同研究内所有序列得到相同新UID）");
        lines << QStringLiteral("  - 序列UID (0020,000e): 一致性映射（同序列内所有文件得到相同新UID）");
        lines << QStringLiteral("  - 实例UID (0008,0018): 每个文件独立生成新UID，确保全局唯一");
        lines << QStringLiteral("  - 参考帧UID (0020,0052): 一致性映射（如存在）");
        lines << QStringLiteral("  - MediaStorageSOPInstanceUID (0002,0003): 与新实例UID保持一致");
        lines << QStringLiteral("  - 序列内引用的UID: 与被引用文件的新UID一致映射（同一次运行内）");
        lines << QStringLiteral("  私有Tag清除: 已移除所有奇数组号字段（厂商私有数据），包括序列内各层级");
        lines << QString();
        section(QStringLiteral("  保密配置文件"));
        lines << QStringLiteral("  配置文件: DICOM PS3.15 附录E Basic Application Level Confidentiality Profile (113100)");
        lines << QStringLiteral("  选项: Retain Longitudinal Temporal Information with Modified Dates (113107) —");
        lines << QStringLiteral("        所有日期仅保留年份（月日置为0101），所有时间清空（表中必须有值的时间置为000000）");
        lines << QStringLiteral("  未采用的选项: Clean Pixel Data、Clean Graphics、Clean Structured Content、Clean Descriptors、");
        lines << QStringLiteral("        Retain UIDs、Retain Device Identity、Retain Institution Identity、");
        lines << QStringLiteral("        Retain Patient Characteristics、Retain Safe Private");
        // The distance between the two table ends is the number of entries, so the figure follows
        // the table.
        lines << QStringLiteral("  标识字段: 表 E.1-1 全部 %1 个条目按表删除(X)、清空(Z)或替换(D/U)，包括序列内各层级")
                     .arg(int(profileRowsEnd() - profileRowsBegin()));
        lines << QStringLiteral("  表外字段: 人名(PN)及自由文本(LO/SH/LT/ST/UT/UC/UR/AE)清空，VR未知(UN)的字段删除");
        lines << QStringLiteral("  已写入 Patient Identity Removed (0012,0062) = YES 及 De-identification Method (0012,0063)");
        lines << QString();
        section(QStringLiteral("  有意保留的内容"));
        lines << QStringLiteral("  - 像素数据: 未做处理，烧录在图像中的文字（若有）仍然存在");
        lines << QStringLiteral("  - 编码值(CS)与数值型技术参数，以及上述受保护的技术字段");
        // Group and element are printed as four hexadecimal digits padded with zeros: 0x0008103E
        // gives (0008,103e).
        for (const KeptAttribute* it = keptTextBegin(); it != keptTextEnd(); ++it)
            lines << QStringLiteral("  - %1 (%2,%3)")
                         .arg(QString::fromLatin1(it->name))
                         .arg(it->tag >> 16, 4, 16, QLatin1Char('0'))
                         .arg(it->tag & 0xFFFF, 4, 16, QLatin1Char('0'));
        lines << QString();
    }
    section(QStringLiteral("  合规声明"));
    lines << QStringLiteral("  本工具辅助进行DICOM数据脱敏处理，旨在移除患者个人隐私信息。");
    lines << QStringLiteral("  脱敏后的数据仍保持DICOM标准兼容性，可用于科研和教学。");
    lines << QStringLiteral("  注意: 本工具不构成法律合规保证，请根据当地隐私法规评估使用。");
    // The level-2 sentence points back to the section on kept content, which is written for that
    // level alone, so the other levels need their own wording.
    if (level == 2)
        lines << QStringLiteral("  脱敏为不可逆操作，上述字段中的原始信息已被永久移除；有意保留的内容见上。") << QString();
    else
        lines << QStringLiteral("  脱敏为不可逆操作；本方案只修改上述规则所列的顶层字段，其他字段保持原样。") << QString();
    lines << equals << QStringLiteral("  报告结束") << equals;

    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    for (const QString& line : lines)
        out << line << '\n';
    out.flush();
    file.close();
    LogManager::instance()->log(LogManager::Info, QStringLiteral("[DcmAnonymizer] Report generated: %1").arg(reportPath),
                                true);
    return reportPath;
}

// Works from its argument and not from an object's level, so the note can be shown for a level
// before any anonymizer is set up with it.
QString DcmAnonymizer::irreversibleNote(int level)
{
    if (level == 2)
        return QStringLiteral("⚠ 脱敏为不可逆操作，身份标识信息将被永久移除（烧录在图像中的文字除外）。");
    return QStringLiteral("⚠ 脱敏为不可逆操作；此方案只修改所列字段，其他字段（含序列内与私有字段）保持原样。");
}

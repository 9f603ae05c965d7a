// Previews, rule descriptions and the run's report, on files written with DCMTK.
#include "AnonymizeTestSupport.h"

#include "DcmAnonymizer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

// Joins a preview row's cells (field name, current value, new value) into one text such as
// "患者姓名|Doe^John|ANONYMOUS", so that a whole row can be compared or searched for at once.
QString row(const QStringList& r)
{
    return r.join(QLatin1Char('|'));
}

// Keeps the order of the rows, because the tests below compare whole lists and address rows by
// their distance from the private row.
QStringList rowsOf(const QList<QStringList>& rows)
{
    QStringList texts;
    for (const QStringList& r : rows)
        texts << row(r);
    return texts;
}

} // namespace

// The preview lists what a run would change: absent elements only for non-empty replacements,
// nothing for values already right, UID and private rows at level 2 only, never a protected tag;
// level-3 previews include the custom rules.
TEST(AnonymizationPreview, RowsFollowTheRun)
{
    const QString folder = freshFolder(QStringLiteral("preview"));
    const QString plain = folder + QStringLiteral("/plain.dcm");
    // Each value sets up one case: the empty PatientID and the StudyDate already on 1 January need
    // no change, while the SeriesDate does. The five private elements, two of them creators
    // (0009,0010) and (0011,0010), make up the count of 5 expected at level 2.
    ASSERT_TRUE(writeCtFile(plain, QStringLiteral("1.2.5.1"),
                            {{DCM_PatientID, ""}, {DCM_StudyDate, "20230101"}, {DCM_SeriesDate, "20230517"},
                             {DCM_FrameOfReferenceUID, "1.2.5.1.9"},
                             {DcmTagKey(0x0009, 0x0010), "ACME"}, {DcmTagKey(0x0009, 0x1001), "a"},
                             {DcmTagKey(0x0009, 0x1002), "b"}, {DcmTagKey(0x0011, 0x0010), "ACME"},
                             {DcmTagKey(0x0011, 0x1001), "c"}}));

    DcmAnonymizer basic(0);
    const QStringList level0 = rowsOf(basic.previewAnonymization(plain));
    // The whole list is compared, so an extra row fails too: a row for the empty PatientID, whose
    // rule clears it, would show up here.
    EXPECT_EQ(level0, (QStringList{QStringLiteral("机构名称|(空)|ANONYMOUS_HOSPITAL"), QStringLiteral("转诊医生|(空)|DR_ANONYMOUS"),
                                   QStringLiteral("执行医生|(空)|DR_ANONYMOUS"), QStringLiteral("患者姓名|Doe^John|ANONYMOUS")}));

    DcmAnonymizer enhanced(1);
    const QStringList level1 = rowsOf(enhanced.previewAnonymization(plain));
    // Both dates keep only their year: 20230517 becomes 20230101 and gets a row, while the study
    // date is already 20230101 and gets none.
    EXPECT_TRUE(level1.contains(QStringLiteral("系列日期|20230517|20230101")));
    EXPECT_FALSE(level1.join(QLatin1Char(' ')).contains(QStringLiteral("研究日期")));
    EXPECT_FALSE(level1.join(QLatin1Char(' ')).contains(QStringLiteral("UID")));
    EXPECT_FALSE(level1.join(QLatin1Char(' ')).contains(QStringLiteral("私有标签")));

    DcmAnonymizer full(2);
    const QList<QStringList> level2 = full.previewAnonymization(plain);
    const QStringList level2Rows = rowsOf(level2);
    const qsizetype privateRow = level2Rows.indexOf(QStringLiteral("私有标签|(5 条厂商私有字段)|(全部删除)"));
    // Stops the test when the private row is missing (-1) or comes too early, since the checks
    // below index up to four rows before it.
    ASSERT_GE(privateRow, 4) << level2Rows.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(level2Rows[privateRow - 4], QStringLiteral("研究UID|1.2.5.1.1|(重新生成)"));
    EXPECT_EQ(level2Rows[privateRow - 1], QStringLiteral("参考帧UID|1.2.5.1.9|(重新生成)"));
    // What the profile does beyond the rules is counted on the file, not claimed.
    const QString profileRow = level2Rows.value(privateRow + 1);
    // value() gives an empty string past the end of the list, so a preview that ends with the
    // private row passes as well.
    EXPECT_TRUE(profileRow.isEmpty() || profileRow.startsWith(QStringLiteral("其他身份标识字段|(")) ||
                profileRow.startsWith(QStringLiteral("日期与时间|("))) << profileRow.toStdString();

    DcmAnonymizer custom(3);
    // (0028,0010) is a protected tag and (0018,1030) is absent from the file, so one rule must
    // yield no row and the other a row with an empty current value.
    custom.applyCustomRules({{QStringLiteral("(0028,0010)"), QString()}, {QStringLiteral("(0018,1030)"), QStringLiteral("P")}});
    const QStringList level3 = rowsOf(custom.previewAnonymization(plain));
    EXPECT_TRUE(level3.contains(QStringLiteral("(0018,1030)|(空)|P")));
    EXPECT_FALSE(level3.join(QLatin1Char(' ')).contains(QStringLiteral("(0028,0010)")));
    // Protection acts when rules are applied, not when they are merged: the rule on the protected
    // tag is still described and counted, giving 17 basic rules plus 2 custom ones.
    EXPECT_TRUE(custom.getRulesDescription().contains(QStringLiteral("(0028,0010) → 清空")));
    EXPECT_EQ(custom.getRuleCount(), 19);

    EXPECT_TRUE(basic.previewAnonymization(folder + QStringLiteral("/missing.dcm")).isEmpty());
}

// The description: one line per rule in tag order, the level-2 block only at level 2.
TEST(AnonymizationPreview, RuleDescription)
{
    DcmAnonymizer custom(3);
    custom.applyCustomRules({{QStringLiteral("(0008,0020)"), QStringLiteral("OBSCURE_YEAR")}});
    const QStringList lines = custom.getRulesDescription().split(QLatin1Char('\n'));
    // The 17 basic rules and the added study date make 18 rule lines; the other two close the
    // text, the last being the notice checked next.
    EXPECT_EQ(lines.size(), 20);
    // Below a rule set that is not the full level, it says what stays untouched.
    EXPECT_EQ(lines.last(), QStringLiteral("仅修改以上字段（顶层）；其他字段、序列内字段和私有字段保持原样"));
    // The stored action OBSCURE_YEAR is shown as words, and an empty replacement as "清空". The
    // custom rule comes first because its tag sorts before the built-in ones, not because of when
    // it was added.
    EXPECT_EQ(lines.first(), QStringLiteral("研究日期 → 仅保留年份"));
    EXPECT_EQ(lines[1], QStringLiteral("访问号 → 清空"));
    EXPECT_TRUE(lines.contains(QStringLiteral("患者姓名 → 替换为 ANONYMOUS")));
    EXPECT_FALSE(custom.getRulesDescription().contains(QStringLiteral("=====")));

    const QStringList full = DcmAnonymizer(2).getRulesDescription().split(QLatin1Char('\n'));
    // The 35 rule lines take indexes 0 to 34, so the blank separator is at 35 and the heading of
    // the extra operations at 36.
    EXPECT_EQ(full[35], QString());
    EXPECT_EQ(full[36], QStringLiteral("===== L3 附加操作 ====="));
    EXPECT_FALSE(full.last().isEmpty());
}

// The report after ten files of which two failed, line by line; a missing folder gives none.
TEST(AnonymizationReport, LinesAfterARunWithFailures)
{
    const QString folder = freshFolder(QStringLiteral("report"));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(writeCtFile(folder + QStringLiteral("/ok%1.dcm").arg(i), QStringLiteral("1.2.6.%1").arg(i)));
    for (int i = 0; i < 2; ++i) {
        QFile bad(folder + QStringLiteral("/bad%1.dcm").arg(i));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        // The .dcm suffix alone makes these count as DICOM files, so the run tries them and
        // reports two failures instead of skipping them.
        bad.write("not a DICOM file");
    }
    DcmAnonymizer anonymizer(0);
    const auto result = anonymizer.anonymizeDirectory(folder, false);
    EXPECT_EQ(result.success, 8);
    EXPECT_EQ(result.failed, 2);

    // The report takes its counts from the run this same object has just made; the second argument
    // appears only as the text of the "序列ID" line.
    const QString path = anonymizer.generateReport(folder, QStringLiteral("batch_anonymize"));
    ASSERT_EQ(path, folder + QStringLiteral("/anonymization_report.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Splitting after the final line feed leaves one empty entry, which is removed here so that
    // the line counts can match.
    ASSERT_EQ(lines.takeLast(), QString()); // ends with a line feed
    const QString eq(60, QLatin1Char('='));
    const QString dash(60, QLatin1Char('-'));
    // "TIME" holds the place of the generation time at index 4, which differs from run to run. The
    // counts follow from the files above: 8 written plus 2 failed gives 10 processed.
    QStringList expected = {eq, QStringLiteral("  DICOM 数据脱敏报告 (Anonymization Report)"), eq, QString(), QStringLiteral("TIME"),
                            QStringLiteral("序列ID: batch_anonymize"), QStringLiteral("脱敏方案: 基本脱敏"),
                            QStringLiteral("导出目录: ") + folder, QString(), dash, QStringLiteral("  处理统计"), dash,
                            QStringLiteral("  已处理文件数: 10"), QStringLiteral("  成功脱敏文件: 8"),
                            QStringLiteral("  失败文件数: 2"), QStringLiteral("  脱敏字段数: 17"),
                            QStringLiteral("  受保护技术字段数: 34"), QString(), dash, QStringLiteral("  脱敏规则详情"), dash};
    // Rule lines are built from the anonymizer's own rules and display names, so this part checks
    // their layout and order but would not notice a wrong rule.
    const AnonRuleMap rules = anonymizer.getRules();
    for (auto it = rules.constBegin(); it != rules.constEnd(); ++it) {
        const QString action = it.value().isEmpty() ? QStringLiteral("清空") : QStringLiteral("替换为 \"%1\"").arg(it.value());
        expected << QStringLiteral("  %1 [%2] → %3").arg(DcmAnonymizer::displayName(it.key()), it.key(), action);
    }
    expected << QString() << dash << QStringLiteral("  受保护的技术字段（未被修改）") << dash
             << QStringLiteral("  包括: 图像几何位置、像素参数、显示参数(窗宽窗位)、")
             << QStringLiteral("        扫描技术参数、UID标识、序列/实例编号、传输语法") << QStringLiteral("  共 34 个受保护字段")
             << QString() << dash << QStringLiteral("  合规声明") << dash
             << QStringLiteral("  本工具辅助进行DICOM数据脱敏处理，旨在移除患者个人隐私信息。")
             << QStringLiteral("  脱敏后的数据仍保持DICOM标准兼容性，可用于科研和教学。")
             << QStringLiteral("  注意: 本工具不构成法律合规保证，请根据当地隐私法规评估使用。")
             << QStringLiteral("  脱敏为不可逆操作；本方案只修改上述规则所列的顶层字段，其他字段保持原样。") << QString() << eq << QStringLiteral("  报告结束")
             << eq;
    // Must stop the test on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(lines.size(), expected.size());
    // The time's format has to be checked before the next statement overwrites the line with the
    // placeholder.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^生成时间: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")).match(lines[4]).hasMatch());
    lines[4] = QStringLiteral("TIME");
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << i;
    // Spells out one rule line literally, as a check that does not depend on getRules() or
    // displayName().
    EXPECT_TRUE(lines.contains(QStringLiteral("  患者姓名 [(0010,0010)] → 替换为 \"ANONYMOUS\"")));

    // Level 2 tells what its profile did.
    const QString fullReport = DcmAnonymizer(2).generateReport(folder, QStringLiteral("s"));
    ASSERT_FALSE(fullReport.isEmpty());
    const QString fullText = QString::fromUtf8(bytesOf(fullReport));
    EXPECT_TRUE(fullText.contains(QStringLiteral("  L3 UID重新生成详情\n")));
    EXPECT_TRUE(fullText.contains(QStringLiteral("PS3.15")));
    EXPECT_TRUE(fullText.contains(QStringLiteral("包括序列内各层级")));
    // It names the profile and its option, says what it kept, and claims no removal it did not do.
    EXPECT_TRUE(fullText.contains(QStringLiteral("Basic Application Level Confidentiality Profile (113100)")));
    EXPECT_TRUE(fullText.contains(QStringLiteral("Modified Dates (113107)")));
    EXPECT_TRUE(fullText.contains(QStringLiteral("烧录在图像中的文字")));
    EXPECT_TRUE(fullText.contains(QStringLiteral("  - Manufacturer (0008,0070)")));
    EXPECT_FALSE(fullText.contains(QStringLiteral("原始敏感信息已被永久移除")));

    // The anonymizer has a finished run behind it, so the empty path can only come from the
    // missing folder.
    EXPECT_TRUE(anonymizer.generateReport(folder + QStringLiteral("/missing"), QStringLiteral("x")).isEmpty());
}

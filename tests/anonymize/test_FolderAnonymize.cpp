// Folder anonymisation runs: the worker on real trees (copy mode with non-DICOM files and links to
// an outside folder, in place, cancelled, refused pairs, an unusable rules file) and the whole
// road from the data page's "批量脱敏" button with every dialog answered.
#include "AnonymizeTestSupport.h"
#include "BatchAnonymizeDialogTest.h"
#include "DataManagementPageTestHelpers.h"

#include "anonymize/AnonymizationPreviewDialog.h"
#include "anonymize/BatchAnonymizeDialog.h"
#include "anonymize/BatchAnonymizeWorker.h"
#include "anonymize/DcmAnonymizer.h"
#include "datapage/QuorvelDataPage.h"
#include "storage/QuorvelDataManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <dcmtk/dcmdata/dcdeftag.h>

#include <gtest/gtest.h>

using namespace zerova::test;

namespace {

struct RunResult {
    int success = -1;
    int failed = -1;
    bool cancelled = false;
    QString refusal;
    int progressCalls = 0;
};

// Runs the worker on this thread; `onProgress` may cancel it.
RunResult runWorker(const QString& input, const QString& output, int level,
                    const std::function<void(BatchAnonymizeWorker&, int, int)>& onProgress = {})
{
    BatchAnonymizeWorker worker;
    worker.setInputDir(input);
    worker.setOutputDir(output);
    worker.setRecursive(true);
    worker.setAnonLevel(level);
    RunResult result;
    QObject::connect(&worker, &BatchAnonymizeWorker::progressUpdated, [&](int processed, int total, const QString&) {
        ++result.progressCalls;
        if (onProgress)
            onProgress(worker, processed, total);
    });
    QObject::connect(&worker, &BatchAnonymizeWorker::runRefused, [&](const QString& message) { result.refusal = message; });
    QObject::connect(&worker, &BatchAnonymizeWorker::batchAnonymizeFinished, [&](int s, int f, bool c) {
        result.success = s;
        result.failed = f;
        result.cancelled = c;
    });
    worker.doBatchAnonymize();
    return result;
}

void writeText(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A nested tree: 4 DICOM files (one without suffix), 2 non-DICOM files, a hidden file, and links
// to a file and a folder outside the tree.
struct Tree {
    QString input;
    QString outside;
    QByteArray outsideBytes;
};

Tree makeTree(const QString& name)
{
    Tree tree;
    tree.input = freshFolder(name + QStringLiteral("_in"));
    tree.outside = freshFolder(name + QStringLiteral("_outside"));
    const QString in = tree.input;
    QDir().mkpath(in + QStringLiteral("/a/b"));
    QDir().mkpath(in + QStringLiteral("/患者"));
    EXPECT_TRUE(writeCtFile(in + QStringLiteral("/1.dcm"), QStringLiteral("1.2.8.1")));
    EXPECT_TRUE(writeCtFile(in + QStringLiteral("/a/2.dcm"), QStringLiteral("1.2.8.2")));
    EXPECT_TRUE(writeCtFile(in + QStringLiteral("/a/b/IM0003"), QStringLiteral("1.2.8.3")));
    EXPECT_TRUE(writeCtFile(in + QStringLiteral("/患者/4.dcm"), QStringLiteral("1.2.8.4")));
    writeText(in + QStringLiteral("/a/readme.txt"), "Patient Doe, not DICOM");
    writeText(in + QStringLiteral("/a/b/data.bin"), QByteArray(300, 'z'));
    writeText(in + QStringLiteral("/.hidden.dcm"), "hidden");
    EXPECT_TRUE(writeCtFile(tree.outside + QStringLiteral("/o.dcm"), QStringLiteral("1.2.8.9")));
    tree.outsideBytes = bytesOf(tree.outside + QStringLiteral("/o.dcm"));
    EXPECT_TRUE(QFile::link(tree.outside + QStringLiteral("/o.dcm"), in + QStringLiteral("/a/linked.dcm")));
    EXPECT_TRUE(QFile::link(tree.outside, in + QStringLiteral("/a/outside")));
    return tree;
}

QStringList filesBelow(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> bytes;
    for (const QString& file : filesBelow(root))
        bytes.insert(file, bytesOf(root + QLatin1Char('/') + file));
    return bytes;
}

} // namespace

TEST(FolderAnonymizeWorker, CopyModeKeepsTreeAndTouchesNothingOutside)
{
    const Tree tree = makeTree(QStringLiteral("copy"));
    const auto before = snapshot(tree.input);
    const QString output = freshFolder(QStringLiteral("copy_out"));
    // A file already in the output that this run does not copy is left alone.
    ASSERT_TRUE(writeCtFile(output + QStringLiteral("/old.dcm"), QStringLiteral("1.2.8.7")));
    const QByteArray oldBytes = bytesOf(output + QStringLiteral("/old.dcm"));

    int maxProgress = 0;
    const RunResult result =
        runWorker(tree.input, output, 0, [&](BatchAnonymizeWorker&, int processed, int total) {
            EXPECT_EQ(total, 12); // 6 files copied, twice over
            maxProgress = qMax(maxProgress, processed);
        });
    EXPECT_EQ(result.success, 4);
    EXPECT_EQ(result.failed, 0);
    EXPECT_FALSE(result.cancelled);
    EXPECT_GT(maxProgress, 6); // the anonymisation reports its half too
    EXPECT_LE(maxProgress, 12);

    EXPECT_EQ(snapshot(tree.input), before);
    EXPECT_EQ(bytesOf(tree.outside + QStringLiteral("/o.dcm")), tree.outsideBytes);
    EXPECT_EQ(filesBelow(output),
              (QStringList{QStringLiteral("1.dcm"), QStringLiteral("a/2.dcm"), QStringLiteral("a/b/IM0003"),
                           QStringLiteral("a/b/data.bin"), QStringLiteral("a/readme.txt"),
                           QStringLiteral("anonymization_report.txt"), QStringLiteral("old.dcm"), QStringLiteral("患者/4.dcm")}));
    EXPECT_EQ(bytesOf(output + QStringLiteral("/a/readme.txt")), before.value(QStringLiteral("a/readme.txt")));
    EXPECT_EQ(bytesOf(output + QStringLiteral("/a/b/data.bin")), before.value(QStringLiteral("a/b/data.bin")));
    EXPECT_EQ(bytesOf(output + QStringLiteral("/old.dcm")), oldBytes);
    for (const QString& file : {QStringLiteral("1.dcm"), QStringLiteral("a/b/IM0003"), QStringLiteral("患者/4.dcm")})
        EXPECT_EQ(readValue(output + QLatin1Char('/') + file, DCM_PatientName), "ANONYMOUS") << file.toStdString();
    EXPECT_TRUE(bytesOf(output + QStringLiteral("/anonymization_report.txt")).contains("序列ID: batch_anonymize"));
}

TEST(FolderAnonymizeWorker, CancelStopsBetweenFilesAndLeavesNoRawCopies)
{
    // In place: cancelled while the third file is processed, that file is still finished.
    const Tree inPlace = makeTree(QStringLiteral("cancel_inplace"));
    RunResult result = runWorker(inPlace.input, QString(), 0, [](BatchAnonymizeWorker& worker, int processed, int) {
        if (processed == 3)
            worker.cancel();
    });
    EXPECT_EQ(result.success, 3);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(QFileInfo::exists(inPlace.input + QStringLiteral("/anonymization_report.txt")));
    EXPECT_EQ(bytesOf(inPlace.outside + QStringLiteral("/o.dcm")), inPlace.outsideBytes);

    // Copy mode, cancelled while copying: no copy stays.
    const Tree copy = makeTree(QStringLiteral("cancel_copy"));
    const QString output = freshFolder(QStringLiteral("cancel_copy_out"));
    result = runWorker(copy.input, output, 0, [](BatchAnonymizeWorker& worker, int processed, int) {
        if (processed == 2)
            worker.cancel();
    });
    EXPECT_EQ(result.success, 0);
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(filesBelow(output).isEmpty()) << filesBelow(output).join(QLatin1Char(' ')).toStdString();

    // Copy mode, cancelled while anonymising: the anonymised copies stay, the others are removed.
    const QString output2 = freshFolder(QStringLiteral("cancel_copy_out2"));
    result = runWorker(copy.input, output2, 0, [](BatchAnonymizeWorker& worker, int processed, int total) {
        if (processed > total / 2)
            worker.cancel();
    });
    EXPECT_EQ(result.success, 1);
    EXPECT_TRUE(result.cancelled);
    int dicomLeft = 0;
    for (const QString& file : filesBelow(output2)) {
        if (DcmAnonymizer::isDicomFile(output2 + QLatin1Char('/') + file)) {
            ++dicomLeft;
            EXPECT_EQ(readValue(output2 + QLatin1Char('/') + file, DCM_PatientName), "ANONYMOUS");
        }
    }
    EXPECT_EQ(dicomLeft, 1);
}

// Pairs that would copy into or over the input are refused, and an unusable rules file stops a
// level-3 run: nothing is written in either case.
TEST(FolderAnonymizeWorker, RefusedRunsWriteNothing)
{
    const Tree tree = makeTree(QStringLiteral("refused"));
    const auto before = snapshot(tree.input);
    for (const QString& output : {tree.input, tree.input + QStringLiteral("/a/new"), QFileInfo(tree.input).absolutePath(),
                                  tree.input + QStringLiteral("/a/outside/../../x")}) {
        SCOPED_TRACE(output.toStdString());
        const RunResult result = runWorker(tree.input, output, 0);
        EXPECT_EQ(result.success, 0);
        EXPECT_FALSE(result.refusal.isEmpty());
        EXPECT_EQ(result.progressCalls, 0);
        EXPECT_EQ(snapshot(tree.input), before);
    }
    EXPECT_TRUE(BatchAnonymizeWorker::foldersOverlap(tree.input + QStringLiteral("/a/outside"), tree.outside));
    EXPECT_FALSE(BatchAnonymizeWorker::foldersOverlap(tree.input, tree.outside));

    const QString rulesPath = DcmAnonymizer::getCustomRulesPath();
    writeText(rulesPath, "{ broken");
    const RunResult broken = runWorker(tree.input, QString(), 3);
    EXPECT_EQ(broken.success, 0);
    EXPECT_EQ(broken.failed, 4);
    EXPECT_TRUE(broken.refusal.contains(rulesPath));
    EXPECT_EQ(snapshot(tree.input), before);
    QFile::remove(rulesPath);
}

// The data page's button: dialog filled, in-place question and preview confirmed, the run on its
// thread, the closing message; then once more in copy mode.
TEST(FolderAnonymizePage, RunsFromTheDataPage)
{
    ASSERT_TRUE(QuorvelDataManager::instance()->ensureSchema());
    QuorvelDataPage page;
    page.resize(1200, 800);
    page.show();
    QPushButton* button = childWithText<QPushButton>(&page, QStringLiteral("批量脱敏"));
    ASSERT_NE(button, nullptr);

    const Tree tree = makeTree(QStringLiteral("page"));
    const QString output = freshFolder(QStringLiteral("page_out"));
    QString runOutput;
    int level = 0;
    int previews = 0;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<BatchAnonymizeDialog*>(modal)) {
            BatchAnonymizeDialogTest t(*dialog);
            t.fill(tree.input, runOutput, level);
            QTimer::singleShot(0, t.start(), &QPushButton::click);
        } else if (auto* preview = qobject_cast<AnonymizationPreviewDialog*>(modal)) {
            ++previews;
            childWithText<QPushButton>(preview, QStringLiteral("确认脱敏"))->click();
        } else {
            answerMessageBox(modal);
        }
    });
    auto waitForBox = [&](const QString& title) {
        return QTest::qWaitFor(
            [&] {
                for (const QString& box : answerer.boxes) {
                    if (box.startsWith(title + QLatin1Char('|')))
                        return true;
                }
                return false;
            },
            30000);
    };

    level = 2;
    button->click();
    ASSERT_TRUE(waitForBox(QStringLiteral("批量脱敏完成"))) << answerer.boxes.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(answerer.boxes.first(), QStringLiteral("就地脱敏确认|您选择了就地脱敏模式，将直接修改原始文件。\n\n此操作不可撤销！"
                                                     "建议先备份原始数据。\n\n确定继续？"));
    EXPECT_EQ(answerer.boxes.last(), QStringLiteral("批量脱敏完成|已成功脱敏 4 个文件。\n报告目录: %1\n\n(就地脱敏模式，原文件已修改)")
                                         .arg(tree.input));
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(readValue(tree.input + QStringLiteral("/a/2.dcm"), DCM_PatientIdentityRemoved), "YES");
    EXPECT_EQ(bytesOf(tree.outside + QStringLiteral("/o.dcm")), tree.outsideBytes);
    EXPECT_TRUE(QFileInfo::exists(tree.input + QStringLiteral("/anonymization_report.txt")));

    answerer.boxes.clear();
    runOutput = output;
    level = 1;
    QTest::qWait(300); // the first run's thread ends
    button->click();
    ASSERT_TRUE(waitForBox(QStringLiteral("批量脱敏完成"))) << answerer.boxes.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(answerer.boxes, QStringList{QStringLiteral("批量脱敏完成|已成功脱敏 4 个文件。\n报告目录: %1").arg(output)});
    EXPECT_EQ(previews, 2);
    EXPECT_TRUE(QFileInfo::exists(output + QStringLiteral("/a/b/IM0003")));
    EXPECT_FALSE(QFileInfo::exists(output + QStringLiteral("/a/linked.dcm")));
    EXPECT_FALSE(QFileInfo::exists(output + QStringLiteral("/a/outside/o.dcm")));
    QTest::qWait(300);
}

// DICOM is recognised by its content: a file without preamble and without a DICOM name is
// anonymised in the copy like any other, never copied as it is.
TEST(FolderAnonymizeWorker, CopyModeAnonymisesDicomWithoutPreambleOrName)
{
    const QString input = freshFolder(QStringLiteral("bare_in"));
    const QString full = freshFolder(QStringLiteral("bare_src")) + QStringLiteral("/full.dcm");
    ASSERT_TRUE(writeCtFile(full, QStringLiteral("1.2.8.11")));
    runTool(QStringLiteral("dcmconv"), {QStringLiteral("-F"), full, input + QStringLiteral("/scan_of_doe")});
    const QByteArray bare = bytesOf(input + QStringLiteral("/scan_of_doe"));
    ASSERT_TRUE(bare.size() > 132 && bare.mid(128, 4) != "DICM");
    ASSERT_NE(readValue(input + QStringLiteral("/scan_of_doe"), DCM_PatientName), "ANONYMOUS");

    const QString output = freshFolder(QStringLiteral("bare_out"));
    const RunResult result = runWorker(input, output, 0, {});
    EXPECT_EQ(result.success, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(readValue(output + QStringLiteral("/scan_of_doe"), DCM_PatientName), "ANONYMOUS");
    EXPECT_EQ(bytesOf(input + QStringLiteral("/scan_of_doe")), bare);
}

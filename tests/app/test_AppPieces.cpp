// The viewer's settings store, the single-instance segment (held, left by a killed holder,
// waited for) and the write test of the folders this build writes.
#include "app/InstanceActivation.h"
#include "app/InstanceSegment.h"
#include "app/SoftwareSettings.h"
#include "app/ZerovaApp.h"

#include "TestSupport.h"

#include <QDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QWidget>
#include <QFile>
#include <QSharedMemory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace zerova::test;

TEST(SoftwareSettings, NamedValuesInMemory)
{
    SoftwareSettings store;
    EXPECT_FALSE(store.getSetting(QStringLiteral("a")).isValid());
    store.setSetting(QStringLiteral("a"), 1);
    store.setSetting(QStringLiteral("a"), QStringLiteral("two"));
    store.setSetting(QStringLiteral("A"), 3);
    EXPECT_EQ(store.getSetting(QStringLiteral("a")).toString(), QStringLiteral("two"));
    EXPECT_EQ(store.getSetting(QStringLiteral("A")).toInt(), 3);
    store.loadSettings();
    store.saveSettings();
    store.initialize();
    EXPECT_EQ(store.getSetting(QStringLiteral("a")).toString(), QStringLiteral("two"));
    store.resetSettings();
    EXPECT_FALSE(store.getSetting(QStringLiteral("a")).isValid());
    EXPECT_FALSE(store.getSetting(QStringLiteral("A")).isValid());
    store.resetSettings();
}

namespace {

QString testKey()
{
    return QStringLiteral("ZerovaTestSegment_%1").arg(QCoreApplication::applicationPid());
}

} // namespace

TEST(InstanceSegment, OneHolderAtATime)
{
    QSharedMemory* first = InstanceSegment::acquire(testKey());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(InstanceSegment::acquire(testKey()), nullptr);
    EXPECT_FALSE(InstanceSegment::waitUntilFree(testKey(), 300));
    InstanceSegment::release(first);
    EXPECT_EQ(first, nullptr);
    QSharedMemory* second = InstanceSegment::acquire(testKey());
    EXPECT_NE(second, nullptr);
    InstanceSegment::release(second);
}

TEST(InstanceSegment, WaitingForAHolderThatEnds)
{
    // A time-out of 0 answers at once, even while a holder runs.
    QSharedMemory* held = InstanceSegment::acquire(testKey());
    ASSERT_NE(held, nullptr);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(InstanceSegment::waitUntilFree(testKey(), 0));
    EXPECT_LT(clock.elapsed(), 50);
    // The holder ends after 250 ms: free after about 300 ms.
    std::thread ender([&held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        InstanceSegment::release(held);
    });
    clock.restart();
    const bool free = InstanceSegment::waitUntilFree(testKey(), 2000);
    const qint64 waited = clock.elapsed();
    ender.join();
    EXPECT_TRUE(free);
    EXPECT_GE(waited, 240);
    EXPECT_LT(waited, 700);
}

namespace {

// requestRaise() on a thread of its own while this thread answers: its result.
bool raiseFromAnotherStart(const QString& key)
{
    std::atomic<int> result{-1};
    std::thread start([&] { result = InstanceActivation::requestRaise(key, 3000) ? 1 : 0; });
    QElapsedTimer clock;
    clock.start();
    while (result < 0 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    start.join();
    return result == 1;
}

} // namespace

// A later start reaches the running instance, which brings its minimised window back; without a
// listener, or once the window is gone, the start hears no "raised" and goes on as before.
TEST(InstanceActivation, ALaterStartBringsTheRunningWindowToTheFront)
{
    const QString key = testKey() + QStringLiteral("-activation");
    EXPECT_FALSE(raiseFromAnotherStart(key));   // nobody listens

    auto* window = new QWidget;
    window->resize(300, 200);
    window->showMinimized();
    QCoreApplication::processEvents();
    QObject owner;
    QLocalServer* server = InstanceActivation::listen(key, window, &owner);
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(raiseFromAnotherStart(key));
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    // A second request too.
    window->hide();
    EXPECT_TRUE(raiseFromAnotherStart(key));
    EXPECT_TRUE(window->isVisible());

    // The window gone: no "raised".
    delete window;
    EXPECT_FALSE(raiseFromAnotherStart(key));

    // A listener left over by a killed holder (its socket file) does not keep the next from
    // listening; closed, nobody answers.
    delete server;
    QFile stale(QDir::tempPath() + QLatin1Char('/') + InstanceActivation::serverName(key));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    auto* other = new QWidget;
    QLocalServer* again = InstanceActivation::listen(key, other, &owner);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(raiseFromAnotherStart(key));
    delete again;
    EXPECT_FALSE(raiseFromAnotherStart(key));
    delete other;
}

TEST(WriteTest, NamesTheFoldersThatCannotBeWritten)
{
    QTemporaryDir writable;
    ASSERT_TRUE(writable.isValid());
    // Below a plain file no folder can be made, whoever runs the test.
    const QString blocker = writable.filePath(QStringLiteral("plain-file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString impossible = blocker + QStringLiteral("/data");
    EXPECT_EQ(ZerovaApp::unwritableFolders({writable.path(), impossible}), QStringList{impossible});
    EXPECT_FALSE(QFile::exists(writable.filePath(QStringLiteral(".write_permission_test"))));
    // A folder that does not exist yet is made.
    const QString fresh = writable.filePath(QStringLiteral("new/deeper"));
    EXPECT_TRUE(ZerovaApp::unwritableFolders({fresh}).isEmpty());
    EXPECT_TRUE(QDir(fresh).exists());
    // The warning keeps its title paragraphs, names the folder and gives Linux advice.
    const QString text = ZerovaApp::writeWarningText({impossible});
    EXPECT_TRUE(text.startsWith(QStringLiteral("<p><b>当前安装目录没有写入权限</b></p><p>部分功能可能无法正常使用（如数据导入、日志记录等）。</p>")));
    EXPECT_TRUE(text.contains(impossible.toHtmlEscaped()));
    EXPECT_FALSE(text.contains(QStringLiteral("D:\\")));
    EXPECT_FALSE(text.contains(QStringLiteral("管理员身份")));
    // The folders this build writes: the per-user data folder and the database's working folder.
    const QStringList written = ZerovaApp::writtenFolders();
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written.at(1), QDir::currentPath());
}

namespace {

// The viewer's application object on the offscreen platform: the texts of Qt's own standard
// buttons and of its file dialog, as a message box or the folder chooser would show them.
int qtTextsOfTheViewer(const QStringList&)
{
    int argc = 1;
    char name[] = "test_app";
    char* argv[] = {name, nullptr};
    ZerovaApp app(argc, argv);
    std::printf("%s\n%s\n%s\n", qPrintable(QCoreApplication::translate("QPlatformTheme", "&Yes")),
                qPrintable(QCoreApplication::translate("QPlatformTheme", "Cancel")),
                qPrintable(QCoreApplication::translate("QFileDialog", "Look in:")));
    return 0;
}
const ChildRegistrar kQtTexts("app:qtTextsOfTheViewer", qtTextsOfTheViewer);

} // namespace

TEST(QtTranslations, TheViewersQtDialogsSpeakChinese)
{
    const ChildResult child =
        runChild(QStringLiteral("app:qtTextsOfTheViewer"), {}, {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
    ASSERT_EQ(child.exitCode, 0) << child.stdErr.constData();
    const QStringList lines = QString::fromUtf8(child.stdOut).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3) << child.stdOut.constData();
    EXPECT_EQ(lines.at(0), QStringLiteral("是(&Y)"));
    EXPECT_EQ(lines.at(1), QStringLiteral("取消"));
    EXPECT_EQ(lines.at(2), QStringLiteral("查找范围："));
}

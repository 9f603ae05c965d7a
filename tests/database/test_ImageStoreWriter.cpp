// Putting received files in place for good from many threads at once: every call returns with
// its own file whole under its name, and a file that cannot be put in place fails alone.
#include "database/ImageStoreWriter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

enum class Obstacle { None, FolderAtTarget, TemporaryGone };

struct InstallCase
{
    Obstacle obstacle;
    bool installed;
    int error; // errno of a failed call
};

struct Outcome
{
    bool installed = false;
    int error = 0;
};

// The table, repeated over the threads: most files go in, some meet an obstacle.
const InstallCase kCases[] = {
    {Obstacle::None, true, 0},
    {Obstacle::None, true, 0},
    {Obstacle::FolderAtTarget, false, EISDIR},
    {Obstacle::None, true, 0},
    {Obstacle::TemporaryGone, false, ENOENT},
    {Obstacle::None, true, 0},
};

TEST(ImageStoreWriter, FilesInstalledAtOnceFromManyThreadsEachArriveWholeOrFailAlone)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Many writers at once, in three folders.
    constexpr int kWriters = 48;
    std::vector<QByteArray> temporaries(kWriters), targets(kWriters), contents(kWriters);
    for (int i = 0; i < kWriters; ++i) {
        const InstallCase& c = kCases[i % std::size(kCases)];
        const QString folder = root.path() + QStringLiteral("/series%1").arg(i % 3);
        ASSERT_TRUE(QDir().mkpath(folder));
        targets[i] = QFile::encodeName(folder + QStringLiteral("/%1.dcm").arg(i));
        contents[i] = QByteArray(4096 + i * 97, char('a' + i % 26));
        const int fd = ImageStoreWriter::createTemporary(targets[i], temporaries[i], 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, contents[i].constData(), size_t(contents[i].size())), contents[i].size());
        ::close(fd);
        if (c.obstacle == Obstacle::FolderAtTarget)
            ASSERT_TRUE(QDir().mkpath(QFile::decodeName(targets[i]) + QStringLiteral("/inside")));
        if (c.obstacle == Obstacle::TemporaryGone)
            ASSERT_EQ(::unlink(temporaries[i].constData()), 0);
    }

    std::vector<Outcome> outcomes(kWriters);
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kWriters)
                std::this_thread::yield();
            errno = 0;
            outcomes[i].installed = ImageStoreWriter::installDurably(temporaries[i], targets[i]);
            outcomes[i].error = outcomes[i].installed ? 0 : errno;
        });
    }
    for (std::thread& writer : writers)
        writer.join();

    for (int i = 0; i < kWriters; ++i) {
        const InstallCase& c = kCases[i % std::size(kCases)];
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i].installed, c.installed);
        EXPECT_EQ(outcomes[i].error, c.error);
        EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(temporaries[i]))) << "no temporary file is left";
        const QString target = QFile::decodeName(targets[i]);
        if (c.obstacle == Obstacle::FolderAtTarget) {
            EXPECT_TRUE(QFileInfo(target + QStringLiteral("/inside")).isDir()) << "the folder stays as it was";
            continue;
        }
        QFile file(target);
        if (c.installed) {
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), contents[i]);
        } else {
            EXPECT_FALSE(file.exists());
        }
    }
}

} // namespace

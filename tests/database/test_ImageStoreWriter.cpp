// Putting received files in place for good from many threads at once: every call returns with
// its own file whole under its name, and a file that cannot be put in place fails alone; a
// temporary file beside its target or in another folder (where the storage server writes one
// before it knows the series), named or without a name until it is installed, a target new or
// there already. A pending file never installed leaves nothing behind.
#include "database/ImageStoreWriter.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Obstacle { None, FolderAtTarget, TemporaryGone, OlderFileAtTarget };

// How the file is written before it is installed.
enum class Writer {
    Named,        // createTemporary, then installDurably
    Pending,      // a PendingFile, unnamed where the file system allows
    PendingNamed, // a PendingFile whose folder cannot hold an unnamed file: named instead
};

struct InstallCase
{
    Obstacle obstacle;
    bool elsewhere; // the temporary file in the root, not in the target's folder
    bool installed;
    int error; // errno of a failed call
    Writer writer = Writer::Named;
};

struct Outcome
{
    bool installed = false;
    int error = 0;
};

// The table, repeated over the threads: most files go in, some meet an obstacle.
const InstallCase kCases[] = {
    {Obstacle::None, false, true, 0},
    {Obstacle::None, true, true, 0},
    {Obstacle::FolderAtTarget, false, false, EISDIR},
    {Obstacle::FolderAtTarget, true, false, EISDIR},
    {Obstacle::None, false, true, 0},
    {Obstacle::TemporaryGone, false, false, ENOENT},
    {Obstacle::TemporaryGone, true, false, ENOENT},
    {Obstacle::OlderFileAtTarget, false, true, 0},
    {Obstacle::OlderFileAtTarget, true, true, 0},
    {Obstacle::None, true, true, 0},
    {Obstacle::None, true, true, 0, Writer::Pending},
    {Obstacle::None, false, true, 0, Writer::Pending},
    {Obstacle::OlderFileAtTarget, true, true, 0, Writer::Pending},
    {Obstacle::FolderAtTarget, true, false, EISDIR, Writer::Pending},
    {Obstacle::None, true, true, 0, Writer::PendingNamed},
    {Obstacle::OlderFileAtTarget, true, true, 0, Writer::PendingNamed},
    {Obstacle::FolderAtTarget, false, false, EISDIR, Writer::PendingNamed},
};

// Whether `folder`'s file system holds files without a name (not every one does: the pending
// files then fall back to named ones, which the cases below expect).
bool holdsUnnamedFiles(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Every file below `folder` whose name marks it as a temporary file.
QStringList temporaryFilesBelow(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (ImageStoreWriter::temporaryWriter(QFileInfo(path).fileName()) >= 0)
            found.append(path);
    }
    return found;
}

TEST(ImageStoreWriter, FilesInstalledAtOnceFromManyThreadsEachArriveWholeOrFailAlone)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const bool unnamedFiles = holdsUnnamedFiles(root.path());
    // Many writers at once, in three folders.
    constexpr int kWriters = 3 * int(std::size(kCases));
    std::vector<QByteArray> temporaries(kWriters), targets(kWriters), contents(kWriters);
    std::vector<std::unique_ptr<ImageStoreWriter::PendingFile>> pending(kWriters);
    for (int i = 0; i < kWriters; ++i) {
        const InstallCase& c = kCases[i % std::size(kCases)];
        const QString folder = root.path() + QStringLiteral("/series%1").arg(i % 3);
        ASSERT_TRUE(QDir().mkpath(folder));
        targets[i] = QFile::encodeName(folder + QStringLiteral("/%1.dcm").arg(i));
        contents[i] = QByteArray(4096 + i * 97, char('a' + i % 26));
        const QByteArray near = c.elsewhere ? QFile::encodeName(root.path() + QStringLiteral("/.received")) : targets[i];
        int fd = -1;
        if (c.writer == Writer::Named) {
            fd = ImageStoreWriter::createTemporary(near, temporaries[i], 0600);
        } else {
            // An unnamed file goes into the folder given; one that does not exist cannot hold it.
            const QByteArray folderOfFile = c.writer == Writer::PendingNamed
                                                ? QFile::encodeName(root.path() + QStringLiteral("/missing"))
                                                : QFile::encodeName(QFileInfo(QFile::decodeName(near)).absolutePath());
            pending[i] = std::make_unique<ImageStoreWriter::PendingFile>();
            ASSERT_TRUE(pending[i]->open(folderOfFile, near, 0600));
            EXPECT_EQ(pending[i]->unnamed(), c.writer == Writer::Pending && unnamedFiles);
            temporaries[i] = pending[i]->path();
            fd = ::open(temporaries[i].constData(), O_WRONLY | O_CLOEXEC);
        }
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, contents[i].constData(), size_t(contents[i].size())), contents[i].size());
        ::close(fd);
        if (c.obstacle == Obstacle::FolderAtTarget)
            ASSERT_TRUE(QDir().mkpath(QFile::decodeName(targets[i]) + QStringLiteral("/inside")));
        if (c.obstacle == Obstacle::TemporaryGone)
            ASSERT_EQ(::unlink(temporaries[i].constData()), 0);
        if (c.obstacle == Obstacle::OlderFileAtTarget) {
            QFile older(QFile::decodeName(targets[i]));
            ASSERT_TRUE(older.open(QIODevice::WriteOnly));
            ASSERT_EQ(older.write("an older copy"), 13);
        }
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
            outcomes[i].installed = pending[i] ? pending[i]->installDurably(targets[i])
                                               : ImageStoreWriter::installDurably(temporaries[i], targets[i]);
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
        if (!pending[i] || !pending[i]->unnamed())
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
            struct stat info;
            ASSERT_EQ(::stat(targets[i].constData(), &info), 0);
            EXPECT_EQ(info.st_nlink, nlink_t(1)) << "the file has its one name";
            EXPECT_EQ(info.st_mode & 0777, mode_t(0600));
        } else {
            EXPECT_FALSE(file.exists());
        }
    }
    EXPECT_EQ(temporaryFilesBelow(root.path()), QStringList());
}

TEST(ImageStoreWriter, APendingFileNeverInstalledLeavesNothing)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QByteArray folder = QFile::encodeName(root.path());
    const bool unnamedFiles = holdsUnnamedFiles(root.path());
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed);
        {
            ImageStoreWriter::PendingFile file;
            ASSERT_TRUE(file.open(unnamed ? folder : folder + "/missing", folder + "/1.dcm", 0600));
            EXPECT_EQ(file.unnamed(), unnamed && unnamedFiles);
            const int fd = ::open(file.path().constData(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "abc", 3), 3);
            ::close(fd);
            struct stat info;
            ASSERT_EQ(::stat(file.path().constData(), &info), 0);
            EXPECT_EQ(info.st_size, 3);
            EXPECT_EQ(info.st_mode & 0777, mode_t(0600));
        }
        EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
    // An unnamed file on another file system than its target cannot be linked there: its
    // content is put in place under the target's name all the same.
    const QString elsewhere = QStringLiteral("/dev/shm");
    struct stat here, there;
    if (holdsUnnamedFiles(elsewhere) && ::stat(folder.constData(), &here) == 0 &&
        ::stat(QFile::encodeName(elsewhere).constData(), &there) == 0 && here.st_dev != there.st_dev) {
        for (const bool older : {false, true}) {
            SCOPED_TRACE(older);
            const QByteArray target = folder + (older ? "/older.dcm" : "/new.dcm");
            if (older) {
                QFile file(QFile::decodeName(target));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                ASSERT_EQ(file.write("an older copy"), 13);
            }
            ImageStoreWriter::PendingFile file;
            ASSERT_TRUE(file.open(QFile::encodeName(elsewhere), target, 0600));
            ASSERT_TRUE(file.unnamed());
            const QByteArray content(70000, 'x');
            const int fd = ::open(file.path().constData(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
            ::close(fd);
            ASSERT_TRUE(file.installDurably(target)) << std::strerror(errno);
            QFile installed(QFile::decodeName(target));
            ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
            EXPECT_EQ(installed.readAll(), content);
            struct stat info;
            ASSERT_EQ(::stat(target.constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, mode_t(0600));
        }
        EXPECT_EQ(temporaryFilesBelow(root.path()), QStringList());
        QDir(root.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root.path()));
    }
    // A pending file that cannot be made anywhere says so.
    ImageStoreWriter::PendingFile nowhere;
    errno = 0;
    EXPECT_FALSE(nowhere.open(folder + "/missing", folder + "/missing/1.dcm", 0600));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(nowhere.isOpen());
}

} // namespace

#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

// Read once while the library loads, before any thread of the program runs: umask() can only be
// read by setting it, which must not race with files being created.
const mode_t g_loadMask = [] {
    const mode_t mask = ::umask(S_IWGRP | S_IWOTH);
    ::umask(mask);
    return mask;
}();

// The mask as the kernel reports it now ("Umask:" in /proc/self/status), without changing it.
bool currentMask(mode_t& mask)
{
    FILE* status = std::fopen("/proc/self/status", "re");
    if (!status)
        return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, status)) {
        unsigned int value = 0;
        if (std::strncmp(line, "Umask:", 6) == 0 && std::sscanf(line + 6, "%o", &value) == 1) {
            mask = mode_t(value) & 0777;
            found = true;
            break;
        }
    }
    std::fclose(status);
    return found;
}

} // namespace

mode_t PrivateFiles::userMask()
{
    mode_t mask = 0;
    return currentMask(mask) ? mask : g_loadMask;
}

bool PrivateFiles::makeFolder(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        QDir().mkpath(info.absolutePath());
        // Made 0700 at once (no moment in which others could enter it); a folder made meanwhile
        // by another thread is restricted below.
        ::mkdir(QFile::encodeName(info.absoluteFilePath()).constData(), S_IRWXU);
    }
    return QFileInfo(path).isDir() && restrict(path);
}

bool PrivateFiles::restrict(const QString& path)
{
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &info) != 0)
        return true; // nothing there
    if (S_ISLNK(info.st_mode))
        return true; // the link's target is someone else's business
    const mode_t wanted = info.st_mode & S_IRWXU;
    if ((info.st_mode & 07777) == wanted)
        return true;
    return ::chmod(name.constData(), wanted) == 0;
}

bool PrivateFiles::followUserMask(const QString& path)
{
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &info) != 0 || S_ISLNK(info.st_mode))
        return true;
    const mode_t base = S_ISDIR(info.st_mode) ? 0777 : 0666;
    const mode_t wanted = base & ~userMask();
    if ((info.st_mode & 07777) == wanted)
        return true;
    return ::chmod(name.constData(), wanted) == 0;
}

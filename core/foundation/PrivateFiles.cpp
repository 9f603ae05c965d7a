#include "PrivateFiles.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// Before main() and before any other static object of the library writes anything.
const bool g_maskApplied = [] {
    PrivateFiles::applyMask();
    return true;
}();

} // namespace

void PrivateFiles::applyMask()
{
    ::umask(S_IRWXG | S_IRWXO);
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

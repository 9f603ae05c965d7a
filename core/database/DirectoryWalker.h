// DirectoryWalker: the walk over a folder tree that the folder loaders and the file count share.
//
// Folders are kept on a stack (last in, first out) starting with the given folder; each folder
// is listed once, unsorted, with directories and files but without hidden entries, sockets,
// pipes and devices. Entries are handled in listing order: a directory is pushed, any other entry
// is reported at once. So a folder's files come before its sub-folders, and the sub-folders are
// visited depth first in reverse listing order.
//
// Links are followed, but every folder and file is visited once by its canonical path: a link
// that leads back into the tree (or to a folder already walked) ends there instead of looping,
// and a file reached through two names is reported once. A folder that cannot be listed
// contributes nothing.
#pragma once

#include <QString>

#include <functional>

class DirectoryWalker
{
public:
    DirectoryWalker() = delete;

    // Asked before every entry (directories included); true stops the walk.
    using StopCheck = std::function<bool()>;
    // Called with the absolute path of every file, in walk order.
    using FileVisitor = std::function<void(const QString& absoluteFilePath)>;

    enum class Outcome { Finished, Stopped, NoFolder };

    static Outcome walk(const QString& folder, const FileVisitor& visit, const StopCheck& stop = {});
};

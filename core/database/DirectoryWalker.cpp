/*
 * Walks a folder tree with an explicit stack instead of recursion, calling the visitor directly
 * from the loop. Two sets of canonical paths, which live for one call only, decide whether an
 * entry is new, so separate walks do not affect each other.
 */
#include "DirectoryWalker.h"

#include <QDir>
#include <QFileInfo>
#include <QFileInfoList>
#include <QList>
#include <QSet>

namespace {

struct PendingFolder
{
    QString path;      // as reached: the user's own names
    QString canonical; // links resolved
};

} // namespace

DirectoryWalker::Outcome DirectoryWalker::walk(const QString& folder, const FileVisitor& visit,
                                               const StopCheck& stop)
{
    const QFileInfo start(folder);
    if (folder.isEmpty() || !start.isDir())
        return Outcome::NoFolder;

    QSet<QString> visitedFolders;
    QSet<QString> visitedFiles;
    QList<PendingFolder> stack;
    const QString startCanonical = start.canonicalFilePath();
    // Entered before the loop, so a link back to the start folder is not walked again.
    visitedFolders.insert(startCanonical);
    stack.append({start.absoluteFilePath(), startCanonical});

    const QDir::Filters filters = QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot;
    while (!stack.isEmpty()) {
        const PendingFolder current = stack.takeLast();
        const QFileInfoList entries = QDir(current.path).entryInfoList(filters, QDir::Unsorted);
        for (const QFileInfo& entry : entries) {
            // Files reported before the stop stay reported; the caller has to undo them if needed.
            if (stop && stop())
                return Outcome::Stopped;
            // Below a canonical folder only links change the canonical name.
            const QString canonical = entry.isSymLink()
                                          ? entry.canonicalFilePath()
                                          : current.canonical + QLatin1Char('/') + entry.fileName();
            if (canonical.isEmpty())
                continue; // a link that vanished while we listed
            if (entry.isDir()) {
                if (!visitedFolders.contains(canonical)) {
                    // Marked when pushed, not when listed, so a folder reached twice while still
                    // waiting is stacked once.
                    visitedFolders.insert(canonical);
                    stack.append({entry.absoluteFilePath(), canonical});
                }
            } else if (!visitedFiles.contains(canonical)) {
                visitedFiles.insert(canonical);
                // Reports the path as reached, not the canonical one used for the duplicate check.
                visit(entry.absoluteFilePath());
            }
        }
    }
    return Outcome::Finished;
}

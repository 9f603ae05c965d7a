// TempFileDisposal: removes the temporary files of an ended upload (anonymised copies, converted
// masks) on a thread of its own, so the end of an upload never waits for a whole series to be
// deleted on the GUI thread.
//
// Removals run one after the other on a private single-thread pool, in the order they were
// handed over; the pool is waited for when the process ends, so nothing is left behind by a
// normal exit. Callable from any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QTemporaryDir;

namespace TempFileDisposal {

// Removes `files`, then the folders with whatever is left in them.
void discard(QStringList files, std::vector<std::unique_ptr<QTemporaryDir>> folders);
// Waits until every removal handed over so far is done.
void waitForAll();
// Tests only: called on the removing thread before each removal starts (null: nothing).
void setBeforeRemoval(std::function<void()> hook);

} // namespace TempFileDisposal

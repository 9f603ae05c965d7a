// ReceivedInstanceStore: files one instance a peer sent into the study image store.
//
// The instance goes to root/<study>/<series>/<sop>.dcm, each name made from the data set's UID
// by ImageStorePath (a valid UID as it is, anything else as a hash name); a UID the data set
// lacks is replaced by the Affected SOP Instance UID of the request. The file is a Part 10 file
// with new meta information in the transfer syntax the data set arrived in, written beside the
// target under a temporary name and renamed over it, so a reader never sees half a file and a
// failed write leaves the previous file (or none). Nothing is written when the path would leave
// the store (a link planted in it, for one).
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QString>

class DcmDataset;

class ReceivedInstanceStore
{
public:
    enum class Failure { None, NoIdentifier, OutsideStore, FolderFailed, WriteFailed };

    struct Result
    {
        Failure failure = Failure::None;
        QString filePath;     // the stored file (also set, as the target, on a write failure)
        QString seriesFolder; // the folder of the target
        QString studyUid;     // as the data set gives them (after the replacement above)
        QString seriesUid;
        QString sopInstanceUid;
        QString error;        // DCMTK's condition text of a failed write
        bool ok() const { return failure == Failure::None; }
    };

    ReceivedInstanceStore() = delete;

    // Takes `dataset` over (it is written without a copy and deleted). `transferSyntax` is the
    // syntax it arrived in.
    static Result store(const QString& root, DcmDataset* dataset, const QString& affectedSopInstanceUid,
                        E_TransferSyntax transferSyntax);
};

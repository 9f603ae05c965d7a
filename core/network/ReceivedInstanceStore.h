// ReceivedInstanceStore: files one instance a peer sent into the study image store.
//
// The instance goes to root/<study>/<series>/<sop>.dcm, each name made from the data set's UID
// by ImageStorePath (a valid UID as it is, anything else as a hash name). The file is a Part 10
// file in the transfer syntax the data set arrived in, written as a file without a name where
// the file system allows (else beside its place under a temporary name; owner-only either way),
// checked, flushed to the disk and given its name, replacing a file there, with the folder entry
// flushed as well (ImageStoreWriter::PendingFile::installDurably): once a store succeeded
// the whole file survives a crash, and a failed one leaves the previous file (or none), never
// half a file. The stored file is the durable record of the instance: the study database
// imports it after the answer, and at start-up when a crash came first; its records are parsed
// here, on the receiving thread, and handed to the database with it
// (DataManager::noteReceivedRecords), so the GUI thread does not read the file again. Nothing is
// written when the path would leave the store (a link planted in it, for one).
//
// The storage server streams each data set straight into its temporary file (Incoming), so a
// data set of any size costs no more memory than one network packet; the retrieval client
// hands over data sets it holds in memory (store).
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QByteArray>
#include <QString>

#include <memory>

class DcmDataset;
class DcmOutputStream;
struct T_ASC_Association;
struct T_DIMSE_C_StoreRQ;

class ReceivedInstanceStore
{
public:
    enum class Failure { None, NoIdentifier, OutsideStore, FolderFailed, WriteFailed };

    struct Result
    {
        Failure failure = Failure::None;
        bool cannotUnderstand = false; // the data set could not be read back (with WriteFailed)
        QString filePath;     // the stored file (also set, as the target, on a write failure)
        QString seriesFolder; // the folder of the target
        QString studyUid;     // as the data set gives them (after the replacement above)
        QString seriesUid;
        QString sopInstanceUid;
        QString error;        // why a write failed
        bool ok() const { return failure == Failure::None; }
        // The C-STORE status that tells a peer this outcome: success; 0xA900 for an instance
        // without its Study, Series or SOP Instance UID; 0xC000 for one that cannot be read;
        // 0xA700 (out of resources) for every failure of the store itself.
        unsigned short dimseStatus() const;
    };

    ReceivedInstanceStore() = delete;

    // Takes `dataset` over (it is written without a copy and deleted). `transferSyntax` is the
    // syntax it arrived in; a UID the data set lacks is replaced by `affectedSopInstanceUid`
    // (an empty one refuses the instance).
    static Result store(const QString& root, DcmDataset* dataset, const QString& affectedSopInstanceUid,
                        E_TransferSyntax transferSyntax);

    // Reads the records of a stored file (its header) and hands them to the database, whose
    // import of the file then does not read it again; for files Incoming stored, once the peer
    // has its answer (store hands them itself).
    static void handRecords(const QString& filePath);

    // One C-STORE data set on its way from the network into the store: a temporary file below
    // `root` that holds the file meta information made from the request and then takes the data
    // set as it arrives. A write that fails (a full disk, a file size limit) is remembered while
    // the rest of the data set is read and dropped, so the peer can still be answered.
    class Incoming
    {
    public:
        Incoming(const QString& root, const T_DIMSE_C_StoreRQ& request, T_ASC_Association* association,
                 unsigned char presentationContextId);
        ~Incoming(); // removes the temporary file unless commit() moved it into place
        Incoming(const Incoming&) = delete;
        Incoming& operator=(const Incoming&) = delete;

        // Where the data set goes (for DIMSE_receiveDataSetInFile); never null.
        DcmOutputStream* stream();
        // Once the whole data set arrived: checks the file (every byte written, readable, the
        // three UIDs present), flushes it and moves it to its place in the store.
        Result commit();

    private:
        struct State;
        std::unique_ptr<State> d;
    };
};

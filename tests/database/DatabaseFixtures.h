// DICOM files for the study database tests, written through DCMTK's dcmdata API.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctagkey.h>

#include <ostream>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace zerova::test {

struct DicomFileSpec
{
    QByteArray patientId = "P1";
    QByteArray patientName = "Test^Patient";
    QByteArray studyUid = "1.2.826.0.1.3680043.2.1125.1";
    QByteArray seriesUid = "1.2.826.0.1.3680043.2.1125.1.1";
    QByteArray sopUid = "1.2.826.0.1.3680043.2.1125.1.1.1";
    QByteArray instanceNumber = "1";
    QByteArray modality = "CT";
    QByteArray characterSet; // Specific Character Set; not written when empty
    int rows = 8;
    int columns = 8;
    bool colour = false;       // 8-bit RGB (left half red, right half blue) instead of 16-bit grey
    bool withPixelData = true; // false: a header without an image
    // Further elements, stored as given (raw bytes, backslashes included).
    QList<QPair<DcmTagKey, QByteArray>> extra;

    DicomFileSpec& with(const DcmTagKey& tag, const QByteArray& value)
    {
        extra.append({tag, value});
        return *this;
    }
};

// Writes `spec` to `path` (folders made) in Explicit VR Little Endian with a meta header.
// Empty UIDs are left out of the file. False on failure.
bool writeDicomFile(const QString& path, const DicomFileSpec& spec);

// A UID below the test root, unique within the process: "1.2.826.0.1.3680043.2.1125.<n>...".
QByteArray uniqueUid();

// Runs a program; false when it fails or does not finish. Its output goes to `output`.
bool runProgram(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);

// The output of the sqlite3 tool running `sql` on `database`, trimmed; a text saying so when the
// tool fails.
QString sqlite(const QString& database, const QString& sql);
// The text of every log file in `folder`/logs.
QString logText(const QString& folder);

// ---- the process's study database (DataManager::instance) ----

// Empties the three tables, the database lists and the temporary data.
void resetStudyDatabase();
// The number of rows of a table.
int rowCount(const QString& table);
// The first column of the first row of a statement with bound values; empty when none.
QString scalar(const QString& sql, const QVariantList& values = {});
// Runs a statement on the main connection; false (and a message on stderr) when it fails.
bool execSql(const QString& sql, const QVariantList& values = {});
// A folder for one test's source files: <test root>/sources/<name>, emptied first.
QString sourceFolder(const QString& name);
// The .dcm files below a folder, sorted.
QStringList dicomFilesBelow(const QString& folder);

// A wrong password that the archive's quick password check refuses. For ZipCrypto that check is
// one decrypted byte against one or two expected values, so one wrong password in 128 to 256
// passes it and is caught only when the entry is extracted (the page then reports the wrong
// password instead of asking again); a test in which the page must ask again types this one.
// Empty when the check passes every password tried.
QString passwordTheQuickCheckRefuses(const QString& zipPath);

} // namespace zerova::test

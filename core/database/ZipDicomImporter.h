// ZipDicomImporter: turns a ZIP archive of DICOM files into a folder of plain files for the
// folder loader.
//
// Static operations only, called step by step by the data pages: isZipFile, countEntries,
// containsEncrypted, verifyPassword (when encrypted), defaultExtractRoot to place a temporary
// folder, extractAll into it. Extraction is defensive:
//   - archives whose entries add up to more than 32 GiB, expand more than 50 times or need more
//     than 1.1 times their size in free space are refused before anything is written;
//   - entry names that point out of the folder (absolute, drive letter, "..") refuse the
//     archive; folders, "__MACOSX" and hidden entries are skipped; names that are not UTF-8
//     are read as GBK, undecodable ones become "unnamed_N" plus their extension;
//   - every entry streams through a writer capped at its declared size with its CRC checked,
//     so no entry costs more memory than a buffer or more disk than it declared, and a failed
//     entry leaves no file behind;
//   - traditional PKWARE and WinZip-AES (AE-1, AE-2) entries are decrypted here (ZipDecryption).
// Failures set the error text (when given; texts in ZipImportTexts) and log one line with the
// prefix "[ZipDicomImporter] "; nothing throws. Every call opens the archive and closes it
// before returning, so the operations are re-entrant and keep no state.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QString>

#include <functional>

class ZEROVACORE_EXPORT ZipDicomImporter
{
public:
    ZipDicomImporter() = delete;

    // The error text extractAll sets when the progress callback asked it to stop ("已取消").
    static const QString ABORT_MESSAGE;

    // The file can be read and starts with a local header signature ("PK\3\4").
    static bool isZipFile(const QString& path);
    // Entries in the central directory, folders included; -1 when the archive cannot be opened.
    static int countEntries(const QString& zipPath, QString* error = nullptr);
    // Some entry that is not a folder is encrypted.
    static bool containsEncrypted(const QString& zipPath, QString* error = nullptr);
    // Whether the password opens the first encrypted entry, as far as its quick check tells
    // (ZipCrypto: one check byte, so 1 in 256 wrong passwords passes; AES: a 2-byte verifier).
    // True when nothing is encrypted. A ZipCrypto mismatch sets no error text.
    static bool verifyPassword(const QString& zipPath, const QString& password, QString* error = nullptr);
    // The folder below which temporary extraction folders are made: "zip_import_tmp" in the
    // user's cache folder ("<cache>/<application>/zip_import_tmp", owner-only), otherwise the
    // system temporary folder.
    static QString defaultExtractRoot();
    // Extracts every entry below destDir and returns the written paths in entry order; empty
    // on failure (error set; files written before the failure stay for the caller to remove).
    // The callback gets (processed, total) every tenth file and at the last entry; false stops
    // the extraction: the list so far is returned, *cancelled is set and the error text is
    // ABORT_MESSAGE. The password is used as its UTF-8 bytes. `stopRequested` (may be empty)
    // is asked while an entry streams out, so a stop takes effect inside a large entry as well;
    // it ends the extraction like a false from the callback (the unfinished file is removed).
    // Entries named "../x" are skipped like hidden ones, "/x" extracts to destDir/x, and only a
    // name that still leaves destDir after cleaning refuses the archive. A second entry with the
    // name of an earlier one is written under a numbered name (x_1.dcm) instead of replacing it.
    static QList<QString> extractAll(const QString& zipPath, const QString& destDir,
                                     const std::function<bool(int, int)>& progress, QString* error = nullptr,
                                     bool* cancelled = nullptr, const QString& password = QString(),
                                     const std::function<bool()>& stopRequested = {});
};

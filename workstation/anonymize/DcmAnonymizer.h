// DcmAnonymizer: removes or masks patient, institution, staff and date information in DICOM
// files, rewriting each file where it lies.
//
// One object serves one run (or one preview): it is created with a level, optionally given the
// user's custom rules, then asked to anonymise files or directories; afterwards it writes the
// run's report. Levels: 0 "基本脱敏" (basic rules), 1 "增强脱敏" (basic and enhanced rules),
// 2 "完全脱敏" (the enhanced rules, then the Basic Application Level Confidentiality Profile over
// the whole data set, see ConfidentialityProfile) and 3 "自定义" (basic rules with the custom
// rules merged over them).
//
// Rules map a tag text "(gggg,eeee)" to an action: empty (empty the value), "OBSCURE_YEAR" (keep
// the year of a date, month and day become 0101) or a replacement text. Rules act on top-level
// elements of string VRs only; an element that is absent is never created, and a file in which
// nothing changes is left untouched. Tags are matched by their (group, element) number, so the
// letter case of a tag text never matters, and the protected technical tags (geometry, pixel
// description, display, UIDs, numbering, transfer syntax) are never changed by a rule.
//
// Files are replaced through a temporary file in the same folder renamed over the original, so
// a failure leaves the original in place. Plain class: an object is used by one thread at a time;
// only the process-wide display-name table is shared (filled once).
#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

class DcmDataset;
class DcmFileFormat;

using AnonRuleMap = QMap<QString, QString>;

class DcmAnonymizer
{
public:
    // Counts of a directory run.
    struct DirectoryResult {
        int success = 0;
        int failed = 0;
    };

    explicit DcmAnonymizer(int level);
    ~DcmAnonymizer();
    DcmAnonymizer(const DcmAnonymizer&) = delete;
    DcmAnonymizer& operator=(const DcmAnonymizer&) = delete;

    // True when the file was anonymised or needed no change.
    bool anonymizeFile(const QString& filePath);
    // Every DICOM file of the directory (and its sub-directories when recursive); symbolic links
    // are never followed.
    DirectoryResult anonymizeDirectory(const QString& dirPath, bool recursive);

    // The system's one DICOM predicate (DicomFileProbe): a regular file named ".dcm"/".dicom",
    // with "DICM" at offset 128, or one the study import keeps (no preamble needed, whatever
    // group it starts with). FIFOs, devices, sockets and pseudo file systems are never opened.
    static bool isDicomFile(const QString& filePath);
    // The first value of a top-level string element of a DICOM file (empty when absent).
    static QString readText(const QString& filePath, quint32 tag);
    // The warning shown before a run of `level`: what becomes irreversible, and what stays.
    static QString irreversibleNote(int level);
    static QString getLevelName(int level);
    static AnonRuleMap getBasicRules();
    static AnonRuleMap getEnhancedRules();
    // Empty when the replacement `action` fits the VR of the tag (by the data dictionary;
    // unknown tags and the empty and "OBSCURE_YEAR" actions always fit); otherwise the reason,
    // for the user. The limit is the standard's maximum value length of that VR (each value, and
    // each person-name component group, counted in characters). When a rule is applied, a value
    // longer than the length field of the file element's own VR can hold fails that file.
    static QString checkRuleValue(const QString& tagText, const QString& action);

    // Custom rules (level 3): "custom_anon_rules.json" in the application-data folder.
    static QString getCustomRulesPath();
    // Empty when the file is missing or unusable; `error` (when given) is set to a text naming
    // the file when it exists but cannot be read or parsed, and cleared otherwise.
    static AnonRuleMap loadCustomRules(const QString& path, QString* error = nullptr);
    static bool saveCustomRules(const AnonRuleMap& rules, const QString& path);
    // Merges the rules over the object's rules; a custom rule replaces any rule of the same tag
    // number, whatever the letter case of its text.
    void applyCustomRules(const AnonRuleMap& custom);
    // What every level-3 run and preview does: load the stored custom rules and merge them when
    // there are any. False (with `error` naming the file or the rule) when the file exists but
    // is unusable, or when a rule's value is longer than the VR of its tag allows (see
    // checkRuleValue); a run must then change nothing. Other levels return true at once.
    bool applyStoredCustomRules(QString* error = nullptr);

    // Read-outs: preview of one file (rows of name, current value, new value; empty when the
    // file cannot be read), the rule description, the rule count and the run's report.
    QList<QStringList> previewAnonymization(const QString& filePath) const;
    QString getRulesDescription() const;
    int getRuleCount() const { return int(rules.size()); }
    // The report's path, or empty when "anonymization_report.txt" cannot be created there.
    QString generateReport(const QString& outputDir, const QString& seriesLabel) const;

    int getLevel() const { return level; }
    const AnonRuleMap& getRules() const { return rules; }
    int getProcessedFiles() const { return processedFiles; }
    int getSuccessFiles() const { return successFiles; }
    int getProtectedTagCount() const { return int(protectedTags.size()); }

    // Display names by tag text (37 entries, exact text); `displayName` falls back to the text.
    static const QMap<QString, QString>& tagDisplayNames();
    static QString displayName(const QString& tagText);
    // The (group << 16 | element) number of a tag text, or -1 when it does not parse.
    static qint64 tagNumber(const QString& tagText);

private:
    // Applies the rules to the top level; `ok` turns false (with `failure` saying why) when a
    // replacement outside ASCII could not be written because the data set's text could not be
    // converted to UTF-8, or when a replacement is longer than the element's VR allows.
    int anonymizeDataset(DcmDataset* dataset, bool& ok, QString& failure);
    // Level 2: the confidentiality profile over the whole file (meta header included).
    void regenerateUids(DcmFileFormat& file);
    QString mapUid(const QString& oldUid);
    bool isProtected(quint32 tag) const { return protectedNumbers.contains(tag); }
    void addBasicRules();
    void addEnhancedRules();
    static void initTagDisplayNames();
    // Parses the rules' tag texts once (a run applies them to every file).
    void compileRules();

    struct CompiledRule {
        quint32 number;
        QString action;
    };

    int level;
    AnonRuleMap rules;
    QSet<QString> protectedTags;
    QMap<QString, QString> uidMap;
    int processedFiles = 0;
    int successFiles = 0;
    QSet<quint32> protectedNumbers;
    // The rules in tag-text order with their parsed numbers (unparsable and protected ones left
    // out), and the set of those numbers (the profile leaves ruled top-level elements alone).
    QList<CompiledRule> compiledRules;
    QSet<quint32> ruledNumbers;
};

// The custom rules file of level 3: "custom_anon_rules.json" in the application-data folder.
#include "DcmAnonymizer.h"

#include "foundation/LogManager.h"
#include "foundation/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Far beyond any set of rules, long texts for UT elements included.
constexpr qint64 kMaxCustomRulesBytes = 256 * 1024 * 1024;

} // namespace

QString DcmAnonymizer::getCustomRulesPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/custom_anon_rules.json");
}

AnonRuleMap DcmAnonymizer::loadCustomRules(const QString& path, QString* error)
{
    if (error)
        error->clear();
    AnonRuleMap result;
    if (!QFileInfo::exists(path))
        return result;
    // Only a plain file of a rules file's size: a FIFO under that name would block the caller for
    // good, a device or a huge file would be read without end.
    QByteArray bytes;
    QString why;
    if (!SafeFile::readRegularFile(path, kMaxCustomRulesBytes, bytes, &why)) {
        LogManager::instance()->log(
            LogManager::Error,
            QStringLiteral("[DcmAnonymizer] Failed to load custom rules (%1): %2").arg(why, path), true);
        if (error)
            *error = QStringLiteral("无法读取自定义脱敏规则文件: %1").arg(path);
        return result;
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) {
        LogManager::instance()->log(LogManager::Error,
                                    QStringLiteral("[DcmAnonymizer] Invalid custom rules JSON: %1").arg(path), true);
        if (error)
            *error = QStringLiteral("自定义脱敏规则文件格式无效: %1").arg(path);
        return result;
    }
    const QJsonObject rules = document.object().value(QStringLiteral("rules")).toObject();
    for (auto it = rules.constBegin(); it != rules.constEnd(); ++it)
        result.insert(it.key(), it.value().isString() ? it.value().toString() : QString());
    LogManager::instance()->log(
        LogManager::Info, QStringLiteral("[DcmAnonymizer] Custom rules loaded: %1 (%2 rules)").arg(path).arg(result.size()),
        true);
    return result;
}

bool DcmAnonymizer::saveCustomRules(const AnonRuleMap& rules, const QString& path)
{
    QJsonObject ruleObject;
    for (auto it = rules.constBegin(); it != rules.constEnd(); ++it)
        ruleObject.insert(it.key(), it.value());
    QJsonObject root;
    root.insert(QStringLiteral("version"), 1);
    root.insert(QStringLiteral("base_level"), 0);
    root.insert(QStringLiteral("rules"), ruleObject);

    QDir().mkpath(QFileInfo(path).absolutePath());
    // Written whole to a temporary file and renamed over the old one: a crash never leaves half
    // a rules file, which a level-3 run would refuse.
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
        ok = file.write(text) == text.size() && file.commit();
    }
    if (!ok) {
        LogManager::instance()->log(LogManager::Error,
                                    QStringLiteral("[DcmAnonymizer] Failed to save custom rules: %1").arg(path), true);
        return false;
    }
    LogManager::instance()->log(
        LogManager::Info, QStringLiteral("[DcmAnonymizer] Custom rules saved: %1 (%2 rules)").arg(path).arg(rules.size()),
        true);
    return true;
}

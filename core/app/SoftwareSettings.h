// SoftwareSettings: a small in-memory store of named values for the viewer's software
// settings. Keys are compared exactly (case-sensitive); there are no predefined keys. Nothing is
// read from or written to a file: initialize, loadSettings and saveSettings do nothing (the
// persistent configuration is GlobalConfig). One thread at a time.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

class ZEROVACORE_EXPORT SoftwareSettings : public QObject
{
    Q_OBJECT
public:
    explicit SoftwareSettings(QObject* parent = nullptr);
    ~SoftwareSettings() override;

    // The value under `key`, or an invalid QVariant; never adds the key.
    QVariant getSetting(const QString& key) const;
    void setSetting(const QString& key, const QVariant& value);
    void resetSettings();
    void initialize();
    void loadSettings();
    void saveSettings();

private:
    QMap<QString, QVariant> settings;
};

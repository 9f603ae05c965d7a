/*
 * Wraps a single map: setSetting() replaces an earlier value under the same key, and after
 * resetSettings() each lookup gives an invalid QVariant until set again.
 */
#include "SoftwareSettings.h"

SoftwareSettings::SoftwareSettings(QObject* parent) : QObject(parent) {}

SoftwareSettings::~SoftwareSettings() = default;

QVariant SoftwareSettings::getSetting(const QString& key) const
{
    return settings.value(key);
}

void SoftwareSettings::setSetting(const QString& key, const QVariant& value)
{
    settings.insert(key, value);
}

void SoftwareSettings::resetSettings()
{
    settings.clear();
}

void SoftwareSettings::initialize() {}

void SoftwareSettings::loadSettings() {}

void SoftwareSettings::saveSettings() {}

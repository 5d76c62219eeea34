#include "model/AppSettings.h"

// Placeholder until the settings store lands.
void AppSettings::load() {}

bool AppSettings::save(QString *) const
{
    return true;
}

QString AppSettings::uniqueName(const QString &base, int) const
{
    return base;
}

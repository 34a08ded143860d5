/*
 * Keeps one operator choice in an INI file below the user's configuration folder. Loading and
 * saving each build their own QSettings on the path from settingsFile(), and both give false when
 * there is no such path.
 */
#include "core/consolesettings.h"

#include <QSettings>
#include <QStandardPaths>

namespace core {

namespace {

const char kShowTimesKey[] = "Protokoll/Zeiten";

} // namespace

QString settingsFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/udpconsole/udpconsole.conf");
}

bool loadShowTimes()
{
    const QString path = settingsFile();
    if (path.isEmpty())
        return false;
    const QSettings settings(path, QSettings::IniFormat);
    return settings.value(QLatin1String(kShowTimesKey), false).toBool();
}

bool saveShowTimes(bool on)
{
    const QString path = settingsFile();
    if (path.isEmpty())
        return false;
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QLatin1String(kShowTimesKey), on);
    // setValue() only changes the value in memory; sync() writes it, so status() can then report a
    // failed write.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace core

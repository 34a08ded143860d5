#pragma once

// What the window keeps across starts: only choices the operator made in it, in the program's
// settings file $XDG_CONFIG_HOME/udpconsole/udpconsole.conf (~/.config when XDG_CONFIG_HOME is
// not set), through QSettings. Nothing is written until the operator changes a choice; a
// missing or unreadable file gives the defaults.

#include <QString>

namespace core {

// The settings file's path, found anew at each call (a test points XDG_CONFIG_HOME elsewhere).
QString settingsFile();

// "Zeiten anzeigen" in the log's context menu: off by default.
bool loadShowTimes();
// False when the file could not be written (the choice then holds until the window closes).
bool saveShowTimes(bool on);

} // namespace core

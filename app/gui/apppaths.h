// Files beside the executable: the settings file (".ini") and the saved log
// (".log"). When the executable's folder is not writable, the same file name
// in the user's configuration folder is used.
#pragma once

#include <string>

// The executable's path without extension ("/opt/korvel/korvel-gui").
std::string AppFileBase();
// Replaces the base (tests point it at a scratch folder); "" restores the default.
void SetAppFileBase(const std::string& base);
std::string AppSettingsFileName();
std::string AppLogFileName();

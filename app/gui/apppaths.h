// Where the settings file (".ini") and the saved log (".log") live. Run from
// the build tree (a CMakeCache.txt beside the executable), they sit beside
// the executable, or in the user's configuration folder when that folder is
// not writable. Installed, the settings go to the XDG configuration folder
// and the log to the XDG state folder ($XDG_CONFIG_HOME/korvel-gui/,
// $XDG_STATE_HOME/korvel-gui/).
#pragma once

#include <string>

// The executable's path without extension ("/home/me/korvel/build/korvel-gui").
std::string AppFileBase();
// Replaces the base of both files (tests point it at a scratch folder); "" restores the default.
void SetAppFileBase(const std::string& base);
std::string AppSettingsFileName();
std::string AppLogFileName();
// A file the program ships under share/ ("korvel/korvel-gui.ini"): the
// installed one (<prefix>/share/ beside the program's bin/), else the build
// tree's copy (<build>/share/); "" when neither exists.
std::string AppDataFile(const std::string& relative);
// The folders an installed program uses, from the XDG variables (or their
// defaults under home); the folder is created.
std::string XdgConfigFolder(const std::string& appName);
std::string XdgStateFolder(const std::string& appName);

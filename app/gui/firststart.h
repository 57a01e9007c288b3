// The settings a new user starts with: the program ships a settings file
// with photo-friendly values (share/korvel/korvel-gui.ini) and copies it into
// place when there is no settings file yet. Without it the window's own
// defaults apply.
#pragma once

#include <string>

// Where the shipped settings file is (installed or in the build tree); "" when missing.
std::string ShippedSettingsFileName();

// Copies the shipped file to target when target does not exist yet, with
// "{Pictures}" replaced by the pictures folder. True when a file was copied.
bool InstallShippedSettings(const std::string& shipped, const std::string& target, const std::string& pictures);

// The shipped file into the program's own settings file, with the user's
// pictures folder (XDG_PICTURES_DIR, else ~/Pictures).
bool InstallShippedSettings();

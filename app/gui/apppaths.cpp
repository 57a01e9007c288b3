/*
 * Works out where the settings file, the log and the shipped data files live. AppFileBase picks,
 * in order: the base set by SetAppFileBase; a base beside the executable when a CMakeCache.txt
 * sits next to it, or in Qt's application config folder when that folder is not writable; else
 * <XDG config folder>/<exe name>/<exe name>. The settings and log names add ".ini" and ".log" to
 * that base, except that an installed program keeps its log in the XDG state folder. The override
 * is one file-scope string read by every call, so tests set it before asking for any name.
 */
#include "app/gui/apppaths.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Empty means the default rules apply; SetAppFileBase("") returns to them.
std::string overrideBase;

// The executable's name up to its last dot: "korvel-gui" stays whole, "a.b.exe" gives "a.b".
QString ExeName() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }

// The build tree puts the executables beside the CMake cache.
bool RunsFromBuildTree() {
  const QFileInfo exe(QCoreApplication::applicationFilePath());
  return QFileInfo::exists(QDir(exe.absolutePath()).filePath("CMakeCache.txt"));
}

// $variable when it holds an absolute path, else home + fallback.
QString XdgFolder(const char* variable, const char* fallback, const std::string& appName) {
  QString base = qEnvironmentVariable(variable);
  // An unset, empty or relative value falls back to the home folder: XDG_CONFIG_HOME=rel/dir gives
  // ~/.config/<appName>.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::home().filePath(fallback);
  const QString dir = QDir(base).filePath(QString::fromStdString(appName));
  // mkpath also creates missing parents; its result is not checked, so the path is returned even
  // when the folder could not be made.
  QDir().mkpath(dir);
  return dir;
}

// The build tree's base: beside the executable when its folder is writable.
std::string BesideProgram() {
  const QFileInfo exe(QCoreApplication::applicationFilePath());
  QString dir = exe.absolutePath();
  // access with W_OK asks whether this process may write in the executable's folder; when it may
  // not, the base moves to Qt's per-application config folder, created here.
  if (access(QFile::encodeName(dir).constData(), W_OK) != 0) {
    dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(dir);
  }
  // The base keeps the executable's name, so the files become for example build/korvel-gui.ini and
  // build/korvel-gui.log.
  return QDir(dir).filePath(exe.completeBaseName()).toStdString();
}

}  // namespace

void SetAppFileBase(const std::string& base) { overrideBase = base; }

std::string XdgConfigFolder(const std::string& appName) {
  return XdgFolder("XDG_CONFIG_HOME", ".config", appName).toStdString();
}

std::string XdgStateFolder(const std::string& appName) {
  return XdgFolder("XDG_STATE_HOME", ".local/state", appName).toStdString();
}

std::string AppFileBase() {
  // The override wins over both the build-tree and the installed rules.
  if (!overrideBase.empty()) return overrideBase;
  if (RunsFromBuildTree()) return BesideProgram();
  const std::string name = ExeName().toStdString();
  return XdgConfigFolder(name) + "/" + name;
}

std::string AppSettingsFileName() { return AppFileBase() + ".ini"; }

std::string AppDataFile(const std::string& relative) {
  const QDir exeDir = QFileInfo(QCoreApplication::applicationFilePath()).absoluteDir();
  // The installed layout (bin/../share/) is tried before the build tree's share/ beside the
  // executable; the first regular file found wins.
  for (const char* share : {"../share/", "share/"}) {
    const QString path = exeDir.absoluteFilePath(QString(share) + QString::fromStdString(relative));
    // cleanPath folds the "..": /usr/bin/../share/x becomes /usr/share/x.
    if (QFileInfo(path).isFile()) return QDir::cleanPath(path).toStdString();
  }
  return "";
}

std::string AppLogFileName() {
  // With an override or in the build tree the log sits beside the settings file; only an installed
  // program splits the config folder from the state folder.
  if (!overrideBase.empty() || RunsFromBuildTree()) return AppFileBase() + ".log";
  const std::string name = ExeName().toStdString();
  return XdgStateFolder(name) + "/" + name + ".log";
}

#include "app/gui/apppaths.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
std::string overrideBase;
}

void SetAppFileBase(const std::string& base) { overrideBase = base; }

std::string AppFileBase() {
  if (!overrideBase.empty()) return overrideBase;
  const QFileInfo exe(QCoreApplication::applicationFilePath());
  QString dir = exe.absolutePath();
  if (access(QFile::encodeName(dir).constData(), W_OK) != 0) {
    dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(dir);
  }
  return QDir(dir).filePath(exe.completeBaseName()).toStdString();
}

std::string AppSettingsFileName() { return AppFileBase() + ".ini"; }
std::string AppLogFileName() { return AppFileBase() + ".log"; }

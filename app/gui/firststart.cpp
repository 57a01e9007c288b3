/*
 * Puts the settings file shipped under share/ into the user's settings path on first start, with
 * the user's pictures folder filled in. The copy is made only when a shipped file exists and no
 * settings file does, so an existing settings file is never overwritten.
 */
#include "app/gui/firststart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/gui/apppaths.h"

std::string ShippedSettingsFileName() { return AppDataFile("korvel/korvel-gui.ini"); }

bool InstallShippedSettings(const std::string& shipped, const std::string& target, const std::string& pictures) {
  const QString to = QString::fromStdString(target);
  if (shipped.empty() || QFileInfo::exists(to)) return false;
  QFile in(QString::fromStdString(shipped));
  if (!in.open(QIODevice::ReadOnly)) return false;
  QByteArray text = in.readAll();
  // Every "{Pictures}" becomes the cleaned folder path, for example "/home/u/Pictures/" is written
  // as "/home/u/Pictures".
  text.replace("{Pictures}", QDir::cleanPath(QString::fromStdString(pictures)).toUtf8());
  QDir().mkpath(QFileInfo(to).absolutePath());
  // Written whole or not at all: a half file would hide the shipped values.
  QSaveFile out(to);
  if (!out.open(QIODevice::WriteOnly)) return false;
  out.write(text);
  // commit moves the finished temporary file into place; when it fails no settings file appears
  // and the window's defaults apply.
  return out.commit();
}

bool InstallShippedSettings() {
  QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // Used when Qt reports no pictures location.
  if (pictures.isEmpty()) pictures = QDir::home().filePath("Pictures");
  return InstallShippedSettings(ShippedSettingsFileName(), AppSettingsFileName(), pictures.toStdString());
}

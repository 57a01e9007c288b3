// korvel-screenshots OUTDIR: drives the desktop program from its first
// start (the shipped settings) through a batch run that is stopped half-way
// and saves what a user sees:
//   first-start.png      the main window as a new user first sees it
//   main-window.png      the main window with the photos selected, before Start
//   run-in-progress.png  the main window with the status window logging, Stop in Start's place
//   run-stopped.png      the status window after the stop, before it closes
//   closing-message.png  the closing message after the stop
// Run it under Xvfb: xvfb-run -s '-screen 0 1280x1024x24' build/korvel-screenshots docs/screenshots
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QComboBox>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <cstdio>

#include "app/gui/apppaths.h"
#include "app/gui/convertform.h"
#include "app/gui/firststart.h"
#include "app/gui/guimessages.h"
#include "app/gui/mainform.h"
#include "app/gui/viewform.h"
#include "app/gui/viewlog.h"
#include "imaging/io/lumivexio.h"
#include "imaging/view/lumivexview.h"

namespace {

void WritePhoto(const QString& path, int w, int h, int seed) {
  TLumivexView view;
  view.ImageBuffer()->Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      view.ImageBuffer()->SetPixel24(x, y, TRGB(static_cast<uint8_t>(x * 255 / w), static_cast<uint8_t>(y * 255 / h),
                                                static_cast<uint8_t>(seed * 20)));
  view.IO().SaveImageFile(path.toStdString());
}

// The screen under the widget (windows above it included).
bool GrabScreen(const QWidget* w, const QString& file) {
  QApplication::processEvents();
  const QRect r = w->frameGeometry();
  return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).save(file);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvel-screenshots OUTDIR\n");
    return 2;
  }
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  QTemporaryDir scratch;
  QDir(scratch.path()).mkpath("Holiday photos");
  QDir(scratch.path()).mkpath("resized");
  const QString photos = scratch.filePath("Holiday photos");
  for (int i = 1; i <= 14; ++i) WritePhoto(QString("%1/IMG_%2.jpg").arg(photos).arg(1000 + i), 2000, 1500, i);
  SetAppFileBase(scratch.filePath("korvel-gui").toStdString());
  // A new user's pictures folder, shown as /home/you/Pictures.
  if (!InstallShippedSettings(ShippedSettingsFileName(), AppSettingsFileName(), "/home/you/Pictures")) {
    std::fprintf(stderr, "no shipped settings file (share/korvel/korvel-gui.ini beside the program)\n");
    return 1;
  }

  TForm1 form;
  form.SetWindows(new TfrmStatus(&form), new TfrmView(&form), new TViewLogFile(&form));
  bool ok = true;
  SetDetailPresenter([&](QWidget* parent, TMessageKind, const std::string& text, const std::string& detail) {
    ok = form.frmStatus->grab().save(outDir + "/run-stopped.png") && ok;
    QMessageBox box(QMessageBox::Information, "Information", QString::fromStdString(text), QMessageBox::Ok, parent);
    box.setInformativeText(QString::fromStdString(detail));
    box.show();
    QTest::qWait(100);
    ok = box.grab().save(outDir + "/closing-message.png") && ok;
  });
  form.move(40, 40);
  form.show();
  form.OpenFolder(photos.toStdString());
  QTest::qWait(200);
  ok = form.grab().save(outDir + "/first-start.png") && ok;
  form.cbSaveLogFile->setChecked(false);
  form.edtOutputFolder->setText(scratch.filePath("resized"));
  form.btnSelectAllClick();
  QTest::qWait(200);
  ok = form.grab().save(outDir + "/main-window.png") && ok;
  form.btnStartClick();
  auto written = [&] { return form.frmStatus->Memo1->toPlainText().count("File written"); };
  if (!QTest::qWaitFor([&] { return written() >= 3 || !form.Running(); }, 120000) || !form.Running()) {
    std::fprintf(stderr, "the run ended before the screenshots\n");
    return 1;
  }
  // Both windows: the main window's frame holds the status window centred on it.
  ok = GrabScreen(&form, outDir + "/run-in-progress.png") && ok;
  QTest::keyClick(form.frmStatus, Qt::Key_Escape);
  ok = QTest::qWaitFor([&] { return !form.Running(); }, 120000) && ok;
  return ok ? 0 : 1;
}

// korvel-gui: the splash while the windows are created, then the main
// window's message loop until it closes.
#include <QApplication>
#include <QThread>
#include <exception>
#include <string>
#include <vector>

#include "app/gui/convertform.h"
#include "app/gui/firststart.h"
#include "app/gui/guimessages.h"
#include "app/gui/mainform.h"
#include "app/gui/splash.h"
#include "app/gui/viewform.h"
#include "app/gui/viewlog.h"

namespace {

// The application-level error report: an error that escapes an event handler
// is shown as a message instead of ending the program.
class TKorvelApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      ShowAppMessage(nullptr, mkError, e.what());
    } catch (...) {
      ShowAppMessage(nullptr, mkError, "Unknown error");
    }
    return false;
  }
};

// The splash is brought on screen before each blocking wait.
void Wait(int ms) {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  QThread::msleep(ms);
}

}  // namespace

int main(int argc, char** argv) {
  TKorvelApplication app(argc, argv);
  QCoreApplication::setApplicationName("korvel-gui");
  // A new user starts from the shipped settings, not from the window's own defaults.
  InstallShippedSettings();

  auto* frmSplash = new TfrmSplash;
  frmSplash->SetProgress(0);
  frmSplash->show();
  QCoreApplication::processEvents();
  frmSplash->repaint();

  TForm1* Form1 = nullptr;
  try {
    frmSplash->SetProgress(25);
    Wait(200);
    Form1 = new TForm1;
    auto* frmView = new TfrmView(Form1);
    auto* ViewLogFile = new TViewLogFile(Form1);
    frmSplash->SetProgress(66);
    Wait(200);
    auto* frmStatus = new TfrmStatus(Form1);
    Form1->SetWindows(frmStatus, frmView, ViewLogFile);
    frmSplash->SetProgress(100);
    Wait(400);
    frmSplash->repaint();
  } catch (const std::exception& e) {
    frmSplash->deleteLater();
    ShowAppMessage(nullptr, mkError, e.what());
    return 1;
  }
  frmSplash->deleteLater();
  Form1->show();
  std::vector<std::string> files;
  for (const QString& a : QCoreApplication::arguments().mid(1)) files.push_back(a.toStdString());
  Form1->OpenFiles(files);
  const int code = app.exec();
  delete Form1;  // writes the settings file
  return code;
}

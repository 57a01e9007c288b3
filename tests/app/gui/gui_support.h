// Helpers shared by the desktop program's tests.
#pragma once

#include <QtTest>
#include <memory>

#include "app/gui/convertform.h"
#include "app/gui/mainform.h"
#include "app/gui/viewform.h"
#include "app/gui/viewlog.h"

namespace guisupport {

// Presses Start and runs the event loop until the batch run has ended.
inline bool StartAndWait(TForm1& form) {
  form.btnStartClick();
  return QTest::qWaitFor([&] { return !form.Running(); }, 120000);
}

// A main window with its status, viewer and log windows, activated as a user sees it.
inline std::unique_ptr<TForm1> NewForm() {
  auto form = std::make_unique<TForm1>();
  form->SetWindows(new TfrmStatus(form.get()), new TfrmView(form.get()), new TViewLogFile(form.get()));
  form->show();
  form->FormActivate();
  return form;
}

}  // namespace guisupport

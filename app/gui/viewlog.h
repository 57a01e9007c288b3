// TViewLogFile: shows the saved log file, reloaded every time it is shown.
#pragma once

#include <QDialog>

class QPlainTextEdit;

class TViewLogFile : public QDialog {
 public:
  explicit TViewLogFile(QWidget* parent = nullptr);
  // Loads the log beside the executable; a missing file is reported as an error.
  void FormShow();
  QPlainTextEdit* Memo1;

 protected:
  void showEvent(QShowEvent* event) override;
};

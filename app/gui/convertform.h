// TfrmStatus: the window in which the batch run shows its progress bar and
// its log, line by line.
#pragma once

#include <QDialog>

class QGroupBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class TfrmStatus : public QDialog {
 public:
  explicit TfrmStatus(QWidget* parent = nullptr);
  void OKBtnClick();
  // Centres the window over another one.
  void CenterOver(QWidget* owner);

  QGroupBox* GroupBox1;
  QPlainTextEdit* Memo1;
  QProgressBar* ProgressBar1;
  QPushButton* OKBtn;
};

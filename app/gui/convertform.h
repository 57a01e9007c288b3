// TfrmStatus: the window in which the batch run shows its progress bar and
// its log, line by line. While a run is going on, Escape, the close box and
// OK ask it to stop instead of closing the window.
#pragma once

#include <QDialog>
#include <functional>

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
  // Marks a run as going on (the window then asks it to stop instead of closing).
  void SetRunning(bool running);
  bool Running() const { return running_; }
  // Called on the GUI thread when the user asks the running batch to stop.
  std::function<void()> OnStopRequest;

  QGroupBox* GroupBox1;
  QPlainTextEdit* Memo1;
  QProgressBar* ProgressBar1;
  QPushButton* OKBtn;

 protected:
  // Escape and closing the window end here.
  void reject() override;

 private:
  bool running_ = false;
};

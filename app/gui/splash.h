// TfrmSplash: the borderless start-up window with the title, the version and
// a progress bar that the program entry moves while the windows are created.
#pragma once

#include <QWidget>

class QProgressBar;

class TfrmSplash : public QWidget {
 public:
  explicit TfrmSplash(QWidget* parent = nullptr);
  // The bar's position, then an immediate repaint.
  void SetProgress(int value);
  QProgressBar* ProgressBar;
};

// TfrmView: the window that shows one image in full, over a chessboard, with
// the mouse wheel scrolling by 15 percent.
#pragma once

#include <QDialog>

class TLumivexViewQt;

class TfrmView : public QDialog {
 public:
  explicit TfrmView(QWidget* parent = nullptr);
  void FormCreate();
  TLumivexViewQt* LumivexView;
};

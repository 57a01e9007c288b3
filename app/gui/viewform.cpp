/*
 * Sets up the image window with a single view that fills it, then styles the view: a chessboard
 * background with alpha shown, and a wheel and scroll bars that step by 15.
 */
#include "app/gui/viewform.h"

#include <QVBoxLayout>

#include "imaging/view/lumivexview_qt.h"

TfrmView::TfrmView(QWidget* parent) : QDialog(parent) {
  setObjectName("frmView");
  setWindowTitle("View");
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  resize(551, 343);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  LumivexView = new TLumivexViewQt(this);
  LumivexView->setObjectName("LumivexView");
  layout->addWidget(LumivexView);
  // The view must exist before FormCreate styles it.
  FormCreate();
}

void TfrmView::FormCreate() {
  LumivexView->SetBackground(0x00FFFFFF);
  LumivexView->SetBackgroundStyle(lxbsChessboard);
  LumivexView->SetEnableAlphaChannel(true);
  LumivexView->SetChessboardStyle(6, bsSolid);
  LumivexView->MouseWheelParams.Action = 1;     // scroll
  LumivexView->MouseWheelParams.Variation = 1;  // percentage
  LumivexView->MouseWheelParams.Value = 15;
  // Both scroll bars step by 15, like the wheel.
  LumivexView->HScrollBarParams.LineStep = 15;
  LumivexView->VScrollBarParams.LineStep = 15;
  // Update applies the settings made above.
  LumivexView->Update();
}

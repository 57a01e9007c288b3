// The window side of TLumivexView: a Qt scroll area whose viewport shows the
// view's back buffer, whose scroll bars move the view offset, and which takes
// the mouse wheel and background-I/O notifications (queued to the GUI thread).
#pragma once

#include <QAbstractScrollArea>

#include "imaging/view/lumivexview.h"

class TLumivexViewQt : public QAbstractScrollArea, public TLumivexView {
 public:
  explicit TLumivexViewQt(QWidget* parent = nullptr);

  int ClientWidth() override;
  int ClientHeight() override;
  int FrameMargin() override { return frameWidth(); }
  void SetBorderStyle(TLXBorderStyle style) override;

  bool HasWindow() override { return true; }
  // Hands the notification to the GUI thread's event loop.
  void PostNotification(int message, int param) override;

 protected:
  void SyncScrollBars() override;
  void Repaint() override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  bool syncing_ = false;
  void ApplyFrame();
};

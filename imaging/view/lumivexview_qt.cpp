/*
 * Connects TLumivexView to a Qt scroll area: the view's size hooks read the viewport's size and
 * the frame width, Repaint schedules a viewport update, and paintEvent copies the back buffer onto
 * the viewport. SyncScrollBars pushes the view's offset ranges and steps into the scroll bars, and
 * scrollContentsBy carries the bar positions back into SetViewXY; the syncing_ flag keeps these
 * two directions from feeding each other. Wheel events go to MouseWheel, tool tips show Hint, and
 * notifications are queued onto this object's event loop.
 */
#include "imaging/view/lumivexview_qt.h"

#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

TLumivexViewQt::TLumivexViewQt(QWidget* parent) : QAbstractScrollArea(parent) {
  resize(105, 105);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // paintEvent draws the back buffer at the full client size, so Qt need not erase the viewport
  // before each paint.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  ApplyFrame();
}

int TLumivexViewQt::ClientWidth() { return viewport()->width(); }
int TLumivexViewQt::ClientHeight() { return viewport()->height(); }

void TLumivexViewQt::SetBorderStyle(TLXBorderStyle style) {
  TLumivexView::SetBorderStyle(style);
  // The frame comes first because its width changes the viewport size that Update reads.
  ApplyFrame();
  Update();
}

// A single border is the sunken 3-D edge (two pixels) or a plain line.
void TLumivexViewQt::ApplyFrame() {
  if (BorderStyle() == bsNone) {
    setFrameStyle(QFrame::NoFrame);
  } else if (Ctl3D) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
  } else {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
  }
}

void TLumivexViewQt::PostNotification(int message, int param) {
  // The queued connection runs the handler later on this object's thread, so the base class queue
  // and DispatchNotifications are not used here.
  QMetaObject::invokeMethod(
      this, [this, message, param] { HandleNotification(message, param); }, Qt::QueuedConnection);
}

void TLumivexViewQt::SyncScrollBars() {
  // setRange and setValue can call scrollContentsBy and resize the viewport, which would reenter
  // this method.
  if (syncing_) return;
  syncing_ = true;
  const bool h = ScrollBars == ssHorizontal || ScrollBars == ssBoth;
  const bool v = ScrollBars == ssVertical || ScrollBars == ssBoth;
  setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(v ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  // Showing one bar narrows the client area, which can call for the other:
  // settle the ranges in a few passes.
  for (int pass = 0; pass < 3; ++pass) {
    QScrollBar* hb = horizontalScrollBar();
    QScrollBar* vb = verticalScrollBar();
    hb->setRange(0, h ? MaxViewX() : 0);
    vb->setRange(0, v ? MaxViewY() : 0);
    hb->setSingleStep(LineStepX());
    vb->setSingleStep(LineStepY());
    hb->setPageStep(PageStepX());
    vb->setPageStep(PageStepY());
    hb->setTracking(HScrollBarParams.Tracking);
    vb->setTracking(VScrollBarParams.Tracking);
    hb->setValue(ViewX());
    vb->setValue(ViewY());
    UpdateGeometry();
    // The ranges are settled once a pass leaves both maxima unchanged; after three passes the last
    // ranges stand.
    if (hb->maximum() == (h ? MaxViewX() : 0) && vb->maximum() == (v ? MaxViewY() : 0)) break;
  }
  syncing_ = false;
}

void TLumivexViewQt::Repaint() { viewport()->update(); }

void TLumivexViewQt::paintEvent(QPaintEvent*) {
  // While painting is locked the viewport is left as it is.
  if (PaintLockCount() > 0) return;
  QPainter painter(viewport());
  try {
    TLXBackBuffer& bb = BackBuffer();
    if (bb.Width() == 0 || bb.Height() == 0) return;
    // The QImage wraps the buffer's bytes without copying them, with rows padded to the buffer's
    // row length; TRGB keeps its bytes in blue, green, red order, which matches Format_BGR888.
    const QImage image(bb.Bits(), bb.Width(), bb.Height(), bb.RowLength(), QImage::Format_BGR888);
    painter.drawImage(0, 0, image);
  } catch (...) {
    // A failed drawing just ends the paint.
  }
}

void TLumivexViewQt::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Update();
}

void TLumivexViewQt::wheelEvent(QWheelEvent* event) {
  // Ignoring the event lets the parent widget take the wheel.
  if (MouseWheelParams.Action == 0 || AutoFit) {
    event->ignore();
    return;
  }
  const QPoint d = event->angleDelta();
  // The vertical delta wins; a purely horizontal wheel still counts as one notch.
  const int delta = d.y() != 0 ? d.y() : d.x();
  if (delta == 0) return;
  MouseWheel(delta, (event->modifiers() & Qt::ControlModifier) != 0);
  event->accept();
}

void TLumivexViewQt::scrollContentsBy(int, int) {
  // Qt's dx and dy are not used: the bars' absolute values become the view offset.
  if (syncing_) return;
  SetViewXY(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

bool TLumivexViewQt::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    QString text = QString::fromStdString(Hint);
    // "\n\r" pairs in the hint become plain line breaks.
    text.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    if (text.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), text, this);
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

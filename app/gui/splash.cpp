/*
 * Builds the fixed-size start-up window: a raised panel holding the title, the version, a wait
 * line and a progress bar from 0 to 100 without text. It is centred on the primary screen.
 * SetProgress moves the bar.
 */
#include "app/gui/splash.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

TfrmSplash::TfrmSplash(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName("frmSplash");
  setFixedSize(353, 177);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(2);
  outer->addWidget(panel);
  auto* box = new QVBoxLayout(panel);
  box->setContentsMargins(16, 12, 16, 16);
  auto* title = new QLabel("Korvel Photo Batch Resizer ", panel);
  title->setObjectName("lblTitle");
  // The title uses a 19-pixel bold Tahoma.
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(19);
  f.setBold(true);
  title->setFont(f);
  title->setAlignment(Qt::AlignCenter);
  auto* version = new QLabel("Version 2.1", panel);
  version->setObjectName("lblVersion");
  version->setAlignment(Qt::AlignCenter);
  auto* wait = new QLabel("Starting application... please wait...", panel);
  wait->setObjectName("lblWait");
  wait->setAlignment(Qt::AlignCenter);
  ProgressBar = new QProgressBar(panel);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setRange(0, 100);
  ProgressBar->setTextVisible(false);
  box->addWidget(title);
  box->addWidget(version);
  // The stretch keeps the title and version at the top and the wait line and bar at the bottom.
  box->addStretch(1);
  box->addWidget(wait);
  box->addWidget(ProgressBar);
  // With no primary screen the window stays where it was created.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect r = screen->availableGeometry();
    // Centring uses the available area, so panels such as a taskbar are left out.
    move(r.center() - QPoint(width() / 2, height() / 2));
  }
}

void TfrmSplash::SetProgress(int value) {
  ProgressBar->setValue(value);
  // repaint paints at once instead of queuing a paint like update does, so the bar moves while
  // start-up is still busy.
  repaint();
}

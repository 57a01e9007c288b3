/*
 * Builds the status dialog by hand: a read-only, unwrapped log in a group box, a progress bar
 * without text and a centred OK button. While SetRunning(true) is in effect, reject(), reached by
 * Escape, by the close box and by OK through close(), calls OnStopRequest and leaves the window
 * open; the caller clears the flag when the run has ended.
 */
#include "app/gui/convertform.h"

#include <QGroupBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TfrmStatus::TfrmStatus(QWidget* parent) : QDialog(parent) {
  setObjectName("frmStatus");
  setWindowTitle("Status");
  resize(384, 275);
  auto* layout = new QVBoxLayout(this);
  GroupBox1 = new QGroupBox("Progress", this);
  GroupBox1->setObjectName("GroupBox1");
  auto* group = new QVBoxLayout(GroupBox1);
  Memo1 = new QPlainTextEdit(GroupBox1);
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  group->addWidget(Memo1);
  // Stretch factor 1: the log takes all extra height when the dialog grows.
  layout->addWidget(GroupBox1, 1);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setTextVisible(false);
  layout->addWidget(ProgressBar1);
  OKBtn = new QPushButton("OK", this);
  OKBtn->setObjectName("OKBtn");
  OKBtn->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(OKBtn);
  row->addStretch(1);
  layout->addLayout(row);
  // OK goes through close(), so during a run it ends in reject() like Escape.
  connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
}

void TfrmStatus::OKBtnClick() { close(); }

void TfrmStatus::SetRunning(bool running) { running_ = running; }

void TfrmStatus::reject() {
  // Outside a run the dialog closes as usual; during a run nothing closes, and with no
  // OnStopRequest set the request is dropped.
  if (!running_) {
    QDialog::reject();
    return;
  }
  // The window stays open: the run logs its last files and the stop.
  if (OnStopRequest) OnStopRequest();
}

void TfrmStatus::CenterOver(QWidget* owner) {
  if (owner == nullptr) return;
  const QRect r = owner->frameGeometry();
  // Centred on the owner's frame, title bar included; a null owner leaves the position alone.
  move(r.center() - QPoint(width() / 2, height() / 2));
}

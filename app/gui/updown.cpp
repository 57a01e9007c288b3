/*
 * Builds the up and down buttons, which step the linked edit's number by the increment. Position
 * reads that number back from the edit, so typed values count too.
 */
#include "app/gui/updown.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

TUpDown::TUpDown(QLineEdit* associate, int min, int max, int increment, QWidget* parent)
    : QWidget(parent), associate_(associate), min_(min), max_(max), increment_(increment) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  up_ = new QToolButton(this);
  down_ = new QToolButton(this);
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {up_, down_}) {
    // Holding a button repeats its click, so the value keeps stepping.
    b->setAutoRepeat(true);
    b->setFixedSize(16, 11);
    // NoFocus keeps the focus in the linked edit while the arrows are clicked.
    b->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(b);
  }
  connect(up_, &QToolButton::clicked, this, [this] { SetPosition(Position() + increment_); });
  connect(down_, &QToolButton::clicked, this, [this] { SetPosition(Position() - increment_); });
}

int TUpDown::Position() const {
  bool ok = false;
  const int v = associate_->text().trimmed().toInt(&ok);
  // Text that is not a number counts as the minimum. With range 1..100, "250" reads as 100.
  return ok ? std::clamp(v, min_, max_) : min_;
}

void TUpDown::SetPosition(int value) {
  const int16_t pos = static_cast<int16_t>(value);  // a 16-bit position
  // With range 0..100 and increment 5, clicking up at 98 sets 103, which clamps to 100.
  associate_->setText(QString::number(std::clamp<int>(pos, min_, max_)));
}

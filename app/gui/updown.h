// TUpDown: the two small arrow buttons beside an edit that step a 16-bit
// position within a range and write it into the edit. Reading the position
// takes the edit's current number (clamped), as a typed value counts.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

class TUpDown : public QWidget {
 public:
  TUpDown(QLineEdit* associate, int min, int max, int increment, QWidget* parent = nullptr);
  int Position() const;
  // Clamped to the range, then written into the edit.
  void SetPosition(int value);
  int Min() const { return min_; }
  int Max() const { return max_; }
  int Increment() const { return increment_; }
  void SetIncrement(int value) { increment_ = value; }
  QLineEdit* Associate() const { return associate_; }

 private:
  QLineEdit* associate_;
  int min_, max_, increment_;
  QToolButton* up_;
  QToolButton* down_;
};

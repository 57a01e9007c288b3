// The progress record every codec receives: how far it got, and the shared
// Aborting flag through which it reports failure (and is asked to stop).
#pragma once

#include <functional>

class TLumivexIO;

// Receives (sender, percent 0..100).
using TLXProgressHandler = std::function<void(void* sender, int percent)>;

struct TProgressRec {
  TLXProgressHandler Handler;   // absent when empty
  void* Sender = nullptr;       // the I/O component
  int Counter = 0;              // running count of work units (rows, strips, pages)
  double Step = 0.0;            // percent per unit: 100 / total units
  double SubStep = 0.0;         // second step for nested loops
  bool* Aborting = nullptr;     // the caller's flag; never null inside a codec

  bool IsAborting() const { return Aborting != nullptr && *Aborting; }
  void Abort() {
    if (Aborting != nullptr) *Aborting = true;
  }
  // One more unit done: tells the handler Trunc(Counter * Step).
  void Tick() {
    ++Counter;
    if (Handler) Handler(Sender, static_cast<int>(Counter * Step));
  }
  // Sets Step from the number of work units (0 units: no progress).
  void SetUnits(int units) { Step = units > 0 ? 100.0 / units : 0.0; }
};

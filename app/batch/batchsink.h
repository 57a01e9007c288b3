// Where one file's log lines go: straight to the reporter and the run's
// lines (one job), or into a buffer that the calling thread replays in list
// order (several jobs).
#pragma once

#include <string>
#include <vector>

#include "app/batch/batchreporter.h"

class TBatchSink {
 public:
  TBatchSink() = default;
  // lines: where the run keeps its lines (nullptr: nowhere).
  TBatchSink(TBatchReporter& reporter, std::vector<std::string>* lines, bool buffered)
      : reporter_(&reporter), lines_(lines), buffered_(buffered) {}

  void Log(const std::string& line) {
    if (buffered_)
      events_.push_back({kLine, line, 0});
    else
      Line(line);
  }
  void Repaint() {
    if (buffered_)
      events_.push_back({kRepaint, {}, 0});
    else
      reporter_->RepaintLog();
  }
  void Progress(int position) {
    if (buffered_)
      events_.push_back({kProgress, {}, position});
    else
      reporter_->SetProgress(position);
  }
  // What a buffered sink kept, in order, to the reporter and the lines.
  void Replay() {
    for (const TEvent& e : events_) {
      switch (e.Kind) {
        case kLine: Line(e.Text); break;
        case kRepaint: reporter_->RepaintLog(); break;
        case kProgress: reporter_->SetProgress(e.Value); break;
      }
    }
  }

 private:
  enum TKind { kLine, kRepaint, kProgress };
  struct TEvent {
    TKind Kind;
    std::string Text;
    int Value = 0;
  };
  TBatchReporter* reporter_ = nullptr;
  std::vector<std::string>* lines_ = nullptr;
  bool buffered_ = false;
  std::vector<TEvent> events_;

  void Line(const std::string& line) {
    if (lines_ != nullptr) lines_->push_back(line);
    reporter_->Log(line);
  }
};

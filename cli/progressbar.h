// A bar on standard error that follows long work (decoding, many files), drawn only when
// standard error is a terminal, so that redirected output and logs never see it.
#pragma once

#include <cstddef>
#include <string>

class TProgressBar {
public:
  TProgressBar();
  ~TProgressBar();
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  bool Enabled() const { return enabled_; }
  // True while the bar stands on the terminal (drawn and not cleared since).
  bool Drawn() const { return drawn_; }
  // Fills fraction (0 to 1) of the bar and writes label after it. Redraws only when the
  // label changes: callers report far more often than a terminal needs.
  void Draw(double fraction, const std::string& label);
  // done of total, as "done/total".
  void Draw(size_t done, size_t total);
  // Removes the bar, so that a message or the next prompt starts on a clean line.
  void Clear();

private:
  bool enabled_;
  bool drawn_ = false;
  std::string label_;
};

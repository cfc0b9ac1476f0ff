// How long the handling of one block takes, on a monotonic clock so that midnight and clock
// changes do not matter.
#pragma once

class Stopwatch {
  public:
    void StartStopwatch();
    double StopwatchSeconds() const;

  private:
    double m_start = 0.0; // days, as the read-out has always kept it
};

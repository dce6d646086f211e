// The progress line of a long run, on standard error: create's and disk's
// one bar. Shown only when standard error is a terminal, the run is not
// quiet() and the work is large enough to be waited for; otherwise every
// call does nothing, so a pipe or a log file never gets a carriage return.
#pragma once

#include <cstdint>
#include <string>

namespace packer {

// Work at least this large (in bytes) gets a progress line.
enum : uint64_t { PROGRESS_THRESHOLD = 1u << 20 };

class ProgressLine {
public:
    // `total`: the bytes to be done, or 0 when they are not known before
    // the run ends; a running count is shown then, once it reaches the
    // threshold.
    explicit ProgressLine(uint64_t total = 0);
    ~ProgressLine() { finish(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `done` bytes so far; `name` is what is being worked on now.
    void update(uint64_t done, const std::string& name);
    // Clears the line; a later update shows it again.
    void finish();

private:
    uint64_t total_;
    bool wanted_;
};

// Clears whatever progress line is on the terminal, so that a message can
// take the line; the next update draws it again. say_error and say_warning
// call it.
void clear_progress_line();

}  // namespace packer

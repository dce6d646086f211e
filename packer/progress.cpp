/*
 * Redraws one standard-error line in place with carriage returns; the shared line_shown flag lets
 * clear_progress_line wipe it, whichever object drew it.
 */
#include "packer/progress.h"

#include "packer/cli.h"

#include <cstdio>
#include <unistd.h>

namespace packer {

namespace {

// Whether a line is on the terminal now; there is one standard error.
bool line_shown = false;

// Both forms normally fill 68 columns (1+40+1+1+4+1+20, or 15+8+45), so 72 blanks cover either.
enum { BAR_WIDTH = 40, LINE_WIDTH = 72 };

}  // namespace

ProgressLine::ProgressLine(uint64_t total) : total_(total), wanted_(!quiet() && isatty(STDERR_FILENO) == 1) {
    if (total_ != 0 && total_ < PROGRESS_THRESHOLD) wanted_ = false;
}

void ProgressLine::update(uint64_t done, const std::string& name) {
    if (!wanted_) return;
    if (total_ == 0 && done < PROGRESS_THRESHOLD) return;
    std::string shown_name = shown(name);
    // Pending standard output goes out first, so that it does not land behind the drawn line.
    fflush(stdout);
    if (total_ != 0) {
        // Capped so that a done beyond total_ stays at 40 marks and 100%; half done gives 20 marks
        // and 50%.
        uint64_t part = done < total_ ? done : total_;
        std::string bar(static_cast<size_t>(part * BAR_WIDTH / total_), '#');
        bar.resize(BAR_WIDTH, ' ');
        fprintf(stderr, "\r[%s] %3d%% %-20.20s", bar.c_str(), static_cast<int>(part * 100 / total_),
                shown_name.c_str());
    } else {
        std::string count = with_commas(done);
        fprintf(stderr, "\r%15s bytes  %-45.45s", count.c_str(), shown_name.c_str());
    }
    fflush(stderr);
    line_shown = true;
}

void ProgressLine::finish() {
    clear_progress_line();
}

void clear_progress_line() {
    if (!line_shown) return;
    fprintf(stderr, "\r%*s\r", LINE_WIDTH, "");
    fflush(stderr);
    line_shown = false;
}

}  // namespace packer

// The installation run: arguments, TOVRA.HDR, one extraction per entry.
#pragma once

// Returns the exit status: 0 when the run cannot start, 1 when it has worked
// through the list.
int tovra_main(int argc, char** argv);

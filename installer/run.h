// The installation run: arguments, TOVRA.HDR, one extraction per entry.
#pragma once

// Returns the exit status: STATUS_NOT_STARTED when the run cannot start,
// STATUS_LIST_DONE or STATUS_ENTRY_FAILED when it has worked through the
// list (installer/archive.h). A fatal error ends the program from inside.
int tovra_main(int argc, char** argv);

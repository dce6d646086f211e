// The directory utility's run: banner, VOMBEL.LST, then the report or the
// listing.
#pragma once

// Returns the exit status: 0 when VOMBEL.LST cannot be opened, 1 otherwise.
int vombel_main(int argc, char** argv);

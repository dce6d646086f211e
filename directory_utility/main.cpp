// VOMBEL: the directory utility program.
#include "directory_utility/run.h"
#include "dos/dos.h"

int dos_program_main(int argc, char** argv) {
    return vombel_main(argc, argv);
}

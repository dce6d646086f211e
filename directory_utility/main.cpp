// VOMBEL: the directory utility program.
#include "dos/dos.h"
#include "directory_utility/run.h"

int dos_program_main(int argc, char** argv) {
    return vombel_main(argc, argv);
}

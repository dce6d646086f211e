// TOVRA: the installer program.
#include "dos/dos.h"
#include "installer/run.h"

int dos_program_main(int argc, char** argv) {
    return tovra_main(argc, argv);
}

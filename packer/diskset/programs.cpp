// TOVRA.COM and VOMBEL.COM carried inside tovrapak, so that `tovrapak disk`
// needs no other file. The build makes the .COM programs first (the
// dos16_programs step) and the assembler takes them in as they are.
#include "packer/diskset/disk.h"

#ifndef TOVRA_COM_PATH
#error "TOVRA_COM_PATH and VOMBEL_COM_PATH name the built programs"
#endif

asm(".section .rodata\n"
    ".global tovrapak_tovra_com, tovrapak_tovra_com_end, tovrapak_vombel_com, tovrapak_vombel_com_end\n"
    ".hidden tovrapak_tovra_com, tovrapak_tovra_com_end, tovrapak_vombel_com, tovrapak_vombel_com_end\n"
    "tovrapak_tovra_com:\n"
    ".incbin \"" TOVRA_COM_PATH "\"\n"
    "tovrapak_tovra_com_end:\n"
    "tovrapak_vombel_com:\n"
    ".incbin \"" VOMBEL_COM_PATH "\"\n"
    "tovrapak_vombel_com_end:\n"
    ".previous\n");

extern "C" const uint8_t tovrapak_tovra_com[], tovrapak_tovra_com_end[];
extern "C" const uint8_t tovrapak_vombel_com[], tovrapak_vombel_com_end[];

namespace packer {

DosPrograms built_in_programs() {
    return DosPrograms{std::vector<uint8_t>(tovrapak_tovra_com, tovrapak_tovra_com_end),
                       std::vector<uint8_t>(tovrapak_vombel_com, tovrapak_vombel_com_end)};
}

}  // namespace packer

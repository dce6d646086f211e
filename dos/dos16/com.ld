/* A .COM program: one flat image that DOS loads at offset 0x100 of a single
 * segment, with the PSP below it. Code, constant data, data, the zeroed BSS,
 * the free memory that dos_allocate hands out and the stack all share that
 * one 64 KiB segment (tiny model).
 *
 * The link gives an ELF file (for sizes and symbols); objcopy -O binary cuts
 * the .COM out of it. The BSS is not in the file: start-up clears it.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The program segment prefix: the command tail, the environment segment and
 * the top of the memory DOS gave the program. */
dos16_psp = 0;

SECTIONS
{
    . = 0x100;

    .text : {
        KEEP(*(.text.start))        /* DOS jumps to the first byte */
        *(.text .text.*)
    }

    .rodata : {
        *(.rodata .rodata.*)
    }

    .init_array : {
        dos16_init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        dos16_init_array_end = .;
    }

    .data : {
        *(.data .data.*)
    }

    dos16_image_end = .;

    .bss (NOLOAD) : ALIGN(4) {
        dos16_bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        dos16_bss_end = .;
    }

    /DISCARD/ : {
        *(.comment)
        *(.note .note.*)
        *(.eh_frame .eh_frame_hdr)
        *(.fini_array .fini_array.*)   /* nothing is torn down at exit */
    }
}

/* Something must be left between the BSS and the top of the segment for the
 * stack; start-up checks the exact room that DOS gave. */
ASSERT(dos16_bss_end <= 0xE000, "program too large for a .COM")

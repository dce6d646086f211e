// What the 16-bit DOS backend's files share among themselves: the register
// set of a software interrupt, the layout symbols of the .COM image, and the
// hand-over from start-up to the memory services.
//
// The code is compiled with g++ -m16: 32-bit C++ (int and pointers are 32
// bits wide) running in real mode with CS = DS = ES = SS. Every address is an
// offset into that one 64 KiB segment, so a pointer's low 16 bits are what
// DOS wants in DX, SI or DI.
#pragma once

#include "dos/dos.h"

// ===========================================================================
// Memory map of the segment
// ===========================================================================
//   0x0000  PSP (command tail at 0x80)
//   0x0100  code, constants, data        (the .COM file)
//           BSS                          (cleared by start-up)
//           free memory                  (dos_allocate)
//           stack, DOS16_STACK_RESERVE bytes at least
//   top     end of what DOS gave the program, at most 0xFFFC

#define DOS16_STACK_RESERVE 4096

extern "C" {
extern uint8_t dos16_psp[256];
extern uint8_t dos16_bss_start[];
extern uint8_t dos16_bss_end[];
extern uint8_t dos16_image_end[];
}

// Start-up tells the memory services where free memory ends.
void dos16_set_memory_top(uint16_t top);

inline uint16_t near_offset(const void* pointer) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// ===========================================================================
// Software interrupts
// ===========================================================================

struct Registers {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    uint16_t si;
    uint16_t di;
};

// Both load every general register from `r`, raise the interrupt and store
// every register back, so the compiler keeps nothing in a register across
// the call. They return the carry flag (DOS: set on failure).
bool dos_interrupt(Registers* r);    // int 21h
bool video_interrupt(Registers* r);  // int 10h

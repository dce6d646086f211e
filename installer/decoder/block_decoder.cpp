// Block decoder and output window: unpacks a method-1 member.
//
// The packed stream is one run of bits through all blocks, with no byte
// alignment. A block:
//   16 bits   block length, the number of literal/length symbols (0 = 65536)
//   form A    code-length code      (5-bit count, 2-bit zero run after the
//                                     third length)
//   form B    literal/length code   (lengths written with the code above)
//   form A    distance-slot code    (4-bit count, no zero run)
//   symbols   0..255 a literal byte; 256..509 a match of symbol - 253 bytes
//             (3..256), followed by a distance-slot code k and, for k >= 2,
//             k - 1 extra bits: distance 0, 1, 2..3, 4..7, ... 2048..4095.
//             A match copies from d + 1 bytes back.
// Nothing marks the end: decoding stops once unpacked_size bytes have been
// produced, between two symbols.
#include "installer/archive.h"
#include "installer/decoder/decoder.h"
#include "installer/decoder/held_bits.h"
#include "installer/decoder/match_copy.h"
#include "installer/decoder/symbols.h"

static_assert(LITERAL_LENGTH_SYMBOLS - MATCH_SYMBOL_BASE == 254, "match symbols for lengths 3 to 256");
static_assert(LITERAL_LENGTH_SYMBOLS - 1 - MATCH_LENGTH_OFFSET == 256, "the longest match is 256 bytes");
static_assert(MATCH_SYMBOL_BASE - MATCH_LENGTH_OFFSET == 3, "the shortest match is 3 bytes");
static_assert(static_cast<uint32_t>(WINDOW_SIZE) == static_cast<uint32_t>(COPY_CHUNK),
              "the window is also the output buffer, written in whole chunks");
static_assert((1u << (DISTANCE_SLOT_SYMBOLS - 2)) * 2 == WINDOW_SIZE,
              "slot 12 reaches 4095, the far end of the window");

// ===========================================================================
// State
// ===========================================================================

DecoderRecord decoder_state;

// ===========================================================================
// A member
// ===========================================================================
// The format's window is 4096 bytes: a match reaches at most 4096 bytes
// back, and the output is written a window at a time (the dot first), each
// as soon as it fills.
//
// Ring (the 16-bit DOS build, and expand_member_32 on the host): the window
// is the output buffer itself, circular, cleared first; its bytes stay for
// later matches to copy from across the wrap, and a match that would cross
// its end is copied the careful way.
//
// Flat (the host): one larger buffer, in which positions only grow. The
// 4096 bytes before the window being filled are its history (zeros before
// the member's first byte), then come FLAT_SPAN bytes of windows and then
// slack. No match wraps, a match may run past the window's end, and its
// copy may write a group past its own end, into bytes not yet produced
// that later output overwrites. Each window is written from where it lies
// as it fills; when the span is used up, its last 4096 bytes and the bytes
// of the window begun move to the front.
//
// The loop keeps the bit input, the block count and the window position in
// locals and hands them back to the shared state around every block header
// and at the end, so between members the state is exactly what the one-call
// operations would have left.

static const uint32_t FLAT_SPAN = 8u * WINDOW_SIZE;
// A match that starts before the window's end runs at most 255 bytes past
// it, and its copy at most a group further.
static const uint32_t FLAT_SLACK = 512;
static const uint32_t FLAT_BUFFER = WINDOW_SIZE + FLAT_SPAN + FLAT_SLACK;
static_assert(FLAT_BUFFER <= 0xFFFF, "one allocation");

// ---------------------------------------------------------------------------
// The symbol loop
// ---------------------------------------------------------------------------

static void write_full_window() {
    show_progress();
    write_with_crc(decoder_state.output_window, WINDOW_SIZE, &current_member.output);
}

// The copy as the format states it: front to back, one byte at a time, so a
// match whose distance is below its length repeats the bytes it has just
// written, and distance 4095 reads each entry just before overwriting it;
// the window is written out wherever it fills. Returns the new position.
static uint16_t copy_match_carefully(uint8_t* window, uint16_t position, uint16_t source, uint16_t length) {
    for (uint16_t j = 0; j < length; ++j) {
        window[position] = window[(source + j) & WINDOW_MASK];
        if (++position == WINDOW_SIZE) {
            write_full_window();
            position = 0;
        }
    }
    return position;
}

// Flat buffer: the window from `start` has filled (position at or past its
// end). Writes it, moves the buffer's end to its front where the span is
// used up, and returns the position, moved with it.
[[gnu::always_inline]] static inline uint32_t flat_window_filled(uint8_t* buffer, uint32_t& start, uint32_t position) {
    show_progress();
    write_with_crc(buffer + start, WINDOW_SIZE, &current_member.output);
    start += WINDOW_SIZE;
    if (start == WINDOW_SIZE + FLAT_SPAN) {
        uint32_t shift = start - WINDOW_SIZE;
        memory_copy(buffer, buffer + shift, static_cast<uint16_t>(position - shift));
        start = WINDOW_SIZE;
        position -= shift;
    }
    return position;
}

// The distance of a match plus one (the gap between a byte and its source)
// from the wide entries, within reach and with the word read ahead since
// the literal/length code (40 bits or more held): slot code and extra bits
// in one step where the slot's code fits the index, else the walk and the
// extra bits apart.
template <class Held> [[gnu::always_inline]] static inline uint32_t wide_distance_gap(Held& in) {
    uint32_t entry = decoder_state.distance_wide[in.peek(SMALL_CODE_TABLE_BITS)];
    if ((entry & DISTANCE_ENTRY_NODE) == 0) [[likely]] {
        uint8_t bits = static_cast<uint8_t>(entry);
        uint32_t read = static_cast<uint32_t>(in.top(bits));
        in.drop(bits);
        return static_cast<uint32_t>(static_cast<int32_t>(entry) >> DISTANCE_OFFSET_SHIFT) + read;
    }
    uint16_t slot = walk_tree<SMALL_CODE_TABLE_BITS>(in.window(), static_cast<uint16_t>(entry >> DISTANCE_OFFSET_SHIFT),
                                                     DISTANCE_SLOT_SYMBOLS);
    in.drop(decoder_state.small_code_lengths[slot]);
    return (slot < 2 ? slot : in.take_under_one(static_cast<uint8_t>(slot - 1))) + 1u;
}

// Ring: where a match at `at` copies from, within reach, with 16 bits or
// more held after the literal/length code.
template <class Held> [[gnu::always_inline]] static inline uint32_t ring_source(Held& in, uint32_t at) {
    uint16_t index = in.peek(SMALL_CODE_TABLE_BITS);
    uint32_t entry = decoder_state.small_code_table[index];
    uint8_t folded = decoder_state.distance_entry_lengths[index];
    if (folded != 0) [[likely]] {
        return (at + entry - in.take_within_reach(folded)) & WINDOW_MASK;
    }
    uint32_t distance = distance_in_two_steps<Held, true>(in, static_cast<uint16_t>(entry));
    return (at - distance - 1) & WINDOW_MASK;
}

// The host's fast run, in a function of its own so that its few values
// (the held bits, the output and its bound, the count of match bytes) get
// registers of their own: inside expand_member_with, the careful path's and
// the ring's values took them, and the bound was reloaded from the stack on
// every literal. The held bits are copied into a local, whose address is
// not taken, so that the output's byte stores (which may alias anything
// reached through a pointer) do not force them out to memory.
//
// Decodes from `out` until the output reaches `bound`, which the caller
// sets no further than the window's end, the member's size and the symbols
// left in the block allow (each symbol moves the output on by one at
// least), or until the bytes that may be read ahead run short (a step of
// up to two symbols at a time, HeldBits::step_limit; the caller makes sure
// the first step is within reach). Returns the output's end; `beyond_first`
// receives the bytes of the matches beyond their first, from which the
// caller counts the symbols.
template <class Held>
[[gnu::noinline]] static uint8_t* flat_run(Held& held, uint8_t* out, uint8_t* const bound, uint32_t& beyond_first) {
    Held in = held;
    uint32_t matched = 0;
    const uint32_t* const literal_length = decoder_state.literal_length_wide;
    const uint8_t* const read_limit = in.step_limit();
    for (;;) {
        if (!in.may_step(read_limit)) {
            break;
        }
        // Two literals to a word read: after one, 56 bits or more are held,
        // enough for two codes of up to 16 bits and the 16 that must stay
        // (a match's code reads the word first).
        uint32_t entry = literal_length[in.peek(LITERAL_LENGTH_TABLE_BITS)];
        if ((entry & (ENTRY_MATCH | ENTRY_NODE)) == 0) {
            in.template consume<true>(static_cast<uint8_t>(entry));
            *out++ = static_cast<uint8_t>(entry >> ENTRY_VALUE_SHIFT);
            if (out == bound) {
                break;
            }
            entry = literal_length[in.peek(LITERAL_LENGTH_TABLE_BITS)];
            if ((entry & (ENTRY_MATCH | ENTRY_NODE)) == 0) {
                in.drop(static_cast<uint8_t>(entry));
                *out++ = static_cast<uint8_t>(entry >> ENTRY_VALUE_SHIFT);
                if (out == bound) {
                    break;
                }
                continue;
            }
        }
        if ((entry & ENTRY_NODE) != 0) [[unlikely]] {
            // A code longer than the index, a literal's as well as a match's.
            uint16_t symbol = walk_tree<LITERAL_LENGTH_TABLE_BITS>(
                in.window(), static_cast<uint16_t>(entry >> ENTRY_VALUE_SHIFT), LITERAL_LENGTH_SYMBOLS);
            entry = wide_literal_length_entry(symbol, decoder_state.literal_length_lengths[symbol]);
            if ((entry & ENTRY_MATCH) == 0) {
                in.template consume<true>(static_cast<uint8_t>(entry));
                *out++ = static_cast<uint8_t>(entry >> ENTRY_VALUE_SHIFT);
                if (out == bound) {
                    break;
                }
                continue;
            }
        }
        in.template consume<true>(static_cast<uint8_t>(entry));
        uint32_t length = entry >> ENTRY_VALUE_SHIFT;
        copy_match_overrunning(out, out - wide_distance_gap(in), length);
        out += length;
        matched += length - 1;
        if (out >= bound) {
            break;
        }
    }
    held = in;
    beyond_first = matched;
    return out;
}

template <bool FLAT> struct PositionFor { typedef uint16_t Type; };
template <> struct PositionFor<true> { typedef uint32_t Type; };

// One function of some 210 lines, on purpose: the bit input, the window
// position and the counts stay in registers from one symbol to the next
// only while the fast path, the careful path and the block headers share
// one frame; split into functions, they would pass through memory on every
// call (and on DOS, through the stack). A 64-bit word takes the flat buffer
// and the wide entries; a 32-bit one the ring and the 16-bit tables. The
// host's fast run is the one part apart (flat_run): it is entered once per
// run of thousands of symbols, so its calls cost little, and alone its
// values have the registers to themselves.
template <class Word> static void expand_member_with() {
    constexpr bool FLAT = sizeof(Word) >= 8 && WIDE_ENTRIES != 0;
    typedef typename PositionFor<FLAT>::Type Position;
    decoder_state.output_window = static_cast<uint8_t*>(
        dos_allocate(static_cast<uint16_t>(FLAT ? FLAT_BUFFER : static_cast<uint32_t>(WINDOW_SIZE))));
    if (decoder_state.output_window == nullptr) {
        report_fatal(MEMBER_OUT_OF_MEMORY);
    }
    // A match that reaches back before the member's first byte copies zeros,
    // not whatever the memory held before.
    memory_fill(decoder_state.output_window, 0, WINDOW_SIZE);
    if constexpr (WIDE_ENTRIES != 0) {
        narrow_literal_length_wanted = !FLAT;
    }
    start_bit_input();
    decoder_state.produced_count = 0;

    uint8_t* const window = decoder_state.output_window;
    const uint32_t size = current_member.unpacked_size;
    uint32_t produced = 0;
    // Where the window being filled starts: always 0 in the ring.
    uint32_t start = FLAT ? WINDOW_SIZE : 0;
    Position position = static_cast<Position>(start);
    // Carried over from the member before: nothing resets it.
    uint16_t symbols_left = decoder_state.block_symbols_left;
    typedef typename HeldBitsFor<Word>::Type Held;
    Held in;
    in.load();

    // The size is tested only between symbols, so a last match is copied and
    // written whole even where it runs past unpacked_size.
    while (produced < size) {
        // The common case first: symbols left in the block and within reach
        // of the bytes that may be read ahead. Then the one test per literal
        // is a bound on the window position, which stands for the window's
        // end, both counts and the size: each symbol moves the position on
        // by at least one, so a bound no further than `budget` bytes on also
        // bounds the number of symbols; and position and produced advance
        // together, so the bound stops the run while produced is still
        // below the size. In the ring a match tests the window's end itself:
        // one that would run past it ends the run and is copied the careful
        // way. Where no symbol is within reach (near the end of the packed
        // data or of the stream's buffer) the careful path below takes the
        // bytes.
        if (symbols_left != 0) {
            uint16_t budget;
            if constexpr (FLAT) {
                // At the end of the stream's view, the view grown where the
                // next bytes follow it in memory (the host's cache block),
                // so that the careful path takes only the block's last bytes.
                budget = in.steps_in_reach() || (in.extend_in_place() && in.steps_in_reach()) ? symbols_left : 0;
            } else {
                uint32_t reach = in.bytes_in_reach();
                budget = static_cast<uint16_t>(symbols_left < reach ? symbols_left : reach);
            }
            if (budget == 0) {
                goto one_symbol;
            }
            uint32_t to_go = size - produced;
            uint32_t end = start + WINDOW_SIZE;
            if (to_go < end - position) {
                end = position + to_go;
            }
            if (budget < end - position) {
                end = static_cast<uint32_t>(position) + budget;
            }
            // The symbols decoded follow from the bytes: one each, plus the
            // bytes of the matches beyond their first.
            uint32_t beyond_first = 0;
            uint32_t crossing_length = 0;
            uint32_t crossing_source = 0;
            uint32_t at;
            if constexpr (FLAT) {
                // The run works on a copy, so that `in` itself has no
                // address taken and stays in registers here.
                Held run = in;
                at = static_cast<uint32_t>(flat_run(run, window + position, window + end, beyond_first) - window);
                in = run;
            } else {
                // The literal path needs nothing but the bit input and `to`, a
                // negative offset from the bound, so that GCC keeps the bound in
                // a register: a literal then needs no load from the frame.
                uint8_t* bound = window + end;
                // Hides from GCC that the bound is the window plus `end`, which
                // it would otherwise recompute from the two on every literal,
                // one of them out of the stack frame.
                asm("" : "+r"(bound));
                intptr_t to = static_cast<intptr_t>(position) - static_cast<intptr_t>(end);
                do {
                    // Literals in a loop of their own, tested before any tree
                    // walk, ending where `to` reaches the bound: a literal then
                    // has one compare and one loop branch, with no jump to the
                    // test shared with the matches. `to` is below zero and grows
                    // by one, so "reaches 0" is the bound.
                    uint32_t length;
                    uint16_t symbol;
                    uint8_t code_length;
                    for (;;) {
                        uint16_t index = in.peek(LITERAL_LENGTH_TABLE_BITS);
                        symbol = decoder_state.literal_length_table[index];
                        code_length = decoder_state.literal_length_entry_lengths[index];
                        if (symbol >= MATCH_SYMBOL_BASE) {
                            if (symbol < LITERAL_LENGTH_SYMBOLS) {
                                break;
                            }
                            // A node: a code longer than the table's index,
                            // which may be a literal's as well as a match's.
                            symbol = walk_tree<LITERAL_LENGTH_TABLE_BITS>(in.window(), symbol, LITERAL_LENGTH_SYMBOLS);
                            code_length = decoder_state.literal_length_lengths[symbol];
                            if (symbol >= MATCH_SYMBOL_BASE) {
                                break;
                            }
                        }
                        in.template consume<true>(code_length);
                        bound[to] = static_cast<uint8_t>(symbol);
                        if (++to == 0) {
                            goto run_done;
                        }
                    }
                    in.template consume<true>(code_length);
                    length = symbol - MATCH_LENGTH_OFFSET;
                    uint32_t match_at = end + static_cast<uint32_t>(to);
                    uint32_t source = ring_source(in, match_at);
                    if (match_at + length > WINDOW_SIZE) [[unlikely]] {
                        crossing_length = length;
                        crossing_source = source;
                        break;
                    }
                    if (source + length <= WINDOW_SIZE) {
                        copy_front_to_back(window + match_at, window + source, length);
                    } else {
                        // The source wraps; the destination cannot.
                        for (uint32_t j = 0; j < length; ++j) {
                            window[match_at + j] = window[(source + j) & WINDOW_MASK];
                        }
                    }
                    to += static_cast<intptr_t>(length);
                    beyond_first += length - 1;
                } while (to < 0);
            run_done:
                at = end + static_cast<uint32_t>(to);
            }
            uint32_t bytes = at - position;
            symbols_left = static_cast<uint16_t>(symbols_left - (bytes - beyond_first));
            produced += bytes;
            if constexpr (FLAT) {
                position = at >= start + WINDOW_SIZE ? flat_window_filled(window, start, at) : at;
            } else if (crossing_length != 0) {
                --symbols_left;
                produced += crossing_length;
                position =
                    copy_match_carefully(window, static_cast<uint16_t>(at), static_cast<uint16_t>(crossing_source),
                                         static_cast<uint16_t>(crossing_length));
            } else if (at == WINDOW_SIZE) {
                write_full_window();
                position = 0;
            } else {
                position = static_cast<Position>(at);
            }
            continue;
        }
    one_symbol:

        // One symbol the careful way: a block header first where one is due,
        // and the window written out wherever it fills.
        if (symbols_left == 0) {
            in.store();
            read_block_header();
            in.load();
            symbols_left = decoder_state.block_symbols_left;
        }
        // A block length of 0 wraps to 65535 here: 65,536 symbols in all.
        --symbols_left;
        uint16_t symbol;
        if constexpr (FLAT) {
            symbol = decode_wide_literal_length(in);
        } else {
            symbol = decode_symbol<LITERAL_LENGTH_TABLE_BITS>(
                in, decoder_state.literal_length_table, decoder_state.literal_length_lengths, LITERAL_LENGTH_SYMBOLS,
                decoder_state.literal_length_entry_lengths);
        }
        if (symbol < MATCH_SYMBOL_BASE) {
            window[position] = static_cast<uint8_t>(symbol);
            ++produced;
            ++position;
            if constexpr (FLAT) {
                if (position == start + WINDOW_SIZE) {
                    position = flat_window_filled(window, start, position);
                }
            } else if (position == WINDOW_SIZE) {
                write_full_window();
                position = 0;
            }
            continue;
        }

        uint16_t length = static_cast<uint16_t>(symbol - MATCH_LENGTH_OFFSET);
        produced += length;
        uint16_t distance = distance_from(in);
        if constexpr (FLAT) {
            // No wrap, and room for the copy's overrun as in the fast run.
            copy_match_overrunning(window + position, window + position - distance - 1, length);
            position += length;
            if (position >= start + WINDOW_SIZE) {
                position = flat_window_filled(window, start, position);
            }
        } else {
            uint16_t source = static_cast<uint16_t>((position - distance - 1) & WINDOW_MASK);
            position = copy_match_carefully(window, position, source, length);
        }
    }
    in.store();
    decoder_state.block_symbols_left = symbols_left;
    decoder_state.produced_count = produced;

    if (position != start) {
        write_with_crc(window + start, static_cast<uint16_t>(position - start), &current_member.output);
        show_progress();
    }
    dos_release(decoder_state.output_window);
    decoder_state.output_window = nullptr;
}

void expand_member() {
    expand_member_with<uintptr_t>();
}

void expand_member_32() {
    expand_member_with<uint32_t>();
}

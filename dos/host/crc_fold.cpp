// CRC-16 (reflected, polynomial 0x8408) by carry-less multiplication.
//
// A reflected CRC reads a message's first bit as its highest power, so
// sixteen bytes loaded little-endian into a 128-bit register R stand for the
// polynomial whose coefficient of x^(127-t) is bit t of R. The fold keeps
// one such 128-bit remainder F of everything taken so far (the CRC register
// added into its first two bytes, as the table algorithm does), and takes
// the next lane D as
//   F' = F x^128 + D = H x^192 + L x^128 + D   (H: F's low 64 bits, L: high)
// with x^192 and x^128 replaced by their remainders mod P, which keep F'
// within 128 bits. The multiply of two reflected 64-bit values gives their
// product times x (bit i+j stands for x^(127-i-j)), so the constants are
// x^191 and x^127 mod P. Four lanes are folded side by side, 64 bytes apart
// (x^575 and x^511), and brought together at the end of each call.
//
// The register after F is the table CRC of F's sixteen bytes from zero
// (F x^16 mod P), then of the pending bytes: the settle does that once per
// run of writes, not once per window.
#include "dos/dos.h"
#include "dos/host/host.h"

#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HOST_CRC_CARRYLESS 1
#endif

namespace {

enum : uint16_t { CRC_POLYNOMIAL_REFLECTED = 0x8408, LANE = 16, FOUR_LANES = 64 };

uint16_t byte_table[256];
bool byte_table_filled;

void fill_byte_table() {
    for (uint16_t i = 0; i < 256; ++i) {
        uint16_t r = i;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 1) ? static_cast<uint16_t>((r >> 1) ^ CRC_POLYNOMIAL_REFLECTED) : static_cast<uint16_t>(r >> 1);
        }
        byte_table[i] = r;
    }
    byte_table_filled = true;
}

uint16_t table_crc(uint16_t crc, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(byte_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8));
    }
    return crc;
}

// x^n mod P as a reflected 64-bit multiplier: the coefficient of x^d at bit
// 63 - d. P = x^16 + x^12 + x^5 + 1, 0x1021 unreflected.
uint64_t power_constant(unsigned n) {
    uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) {
            r ^= 0x11021;
        }
    }
    uint64_t reflected = 0;
    for (unsigned d = 0; d < 16; ++d) {
        if ((r >> d) & 1) {
            reflected |= 1ull << (63 - d);
        }
    }
    return reflected;
}

// The fold: everything taken so far, reduced to 128 bits, and the bytes
// that do not yet make a whole lane.
struct Fold {
    uint8_t remainder[16];
    uint8_t pending[16];
    uint8_t pending_count;
    bool holding;  // the register and some bytes are in the fold
};
Fold the_fold;

enum Support : uint8_t { SUPPORT_UNKNOWN, SUPPORT_YES, SUPPORT_NO };
Support support = SUPPORT_UNKNOWN;
bool disabled_by_caller = false;

#ifdef HOST_CRC_CARRYLESS

uint64_t fold_one[2];   // x^191, x^127: one lane on
uint64_t fold_four[2];  // x^575, x^511: four lanes on

bool processor_has_carryless() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

[[gnu::target("pclmul,sse4.1")]] inline __m128i fold_by(__m128i f, __m128i constants) {
    return _mm_xor_si128(_mm_clmulepi64_si128(f, constants, 0x00), _mm_clmulepi64_si128(f, constants, 0x11));
}

[[gnu::target("pclmul,sse4.1")]] inline __m128i load(const uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Takes the whole lanes of `bytes` into the fold (which holds at least one
// lane already); returns the bytes taken.
[[gnu::target("pclmul,sse4.1")]] size_t fold_lanes(Fold* fold, const uint8_t* bytes, size_t count) {
    const __m128i one = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fold_one));
    __m128i f = load(fold->remainder);
    size_t done = 0;
    if (count >= FOUR_LANES) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fold_four));
        __m128i a0 = _mm_xor_si128(fold_by(f, one), load(bytes));
        __m128i a1 = load(bytes + 16);
        __m128i a2 = load(bytes + 32);
        __m128i a3 = load(bytes + 48);
        for (done = FOUR_LANES; count - done >= FOUR_LANES; done += FOUR_LANES) {
            a0 = _mm_xor_si128(fold_by(a0, four), load(bytes + done));
            a1 = _mm_xor_si128(fold_by(a1, four), load(bytes + done + 16));
            a2 = _mm_xor_si128(fold_by(a2, four), load(bytes + done + 32));
            a3 = _mm_xor_si128(fold_by(a3, four), load(bytes + done + 48));
        }
        a1 = _mm_xor_si128(fold_by(a0, one), a1);
        a2 = _mm_xor_si128(fold_by(a1, one), a2);
        f = _mm_xor_si128(fold_by(a2, one), a3);
    }
    for (; count - done >= LANE; done += LANE) {
        f = _mm_xor_si128(fold_by(f, one), load(bytes + done));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(fold->remainder), f);
    return done;
}

#else

bool processor_has_carryless() {
    return false;
}

size_t fold_lanes(Fold*, const uint8_t*, size_t) {
    return 0;
}

#endif

bool carryless_usable() {
    if (support == SUPPORT_UNKNOWN) {
        support = processor_has_carryless() ? SUPPORT_YES : SUPPORT_NO;
#ifdef HOST_CRC_CARRYLESS
        fold_one[0] = power_constant(191);
        fold_one[1] = power_constant(127);
        fold_four[0] = power_constant(575);
        fold_four[1] = power_constant(511);
#endif
        fill_byte_table();
    }
    return support == SUPPORT_YES && !disabled_by_caller;
}

// The first lane, with the register added into its first two bytes.
void take_first_lane(Fold* fold, uint16_t crc, const uint8_t* lane) {
    memcpy(fold->remainder, lane, LANE);
    fold->remainder[0] = static_cast<uint8_t>(fold->remainder[0] ^ (crc & 0xFF));
    fold->remainder[1] = static_cast<uint8_t>(fold->remainder[1] ^ (crc >> 8));
    fold->holding = true;
}

}  // namespace

bool dos_crc16_fold(uint16_t crc, const uint8_t* bytes, uint16_t count) {
    Fold* fold = &the_fold;
    // A fold that holds bytes goes on whatever host_crc16_carryless says
    // meanwhile: only it knows the register.
    if (!fold->holding && (count < FOUR_LANES || !carryless_usable())) {
        return false;
    }
    size_t left = count;
    if (fold->pending_count != 0) {
        size_t take = LANE - fold->pending_count;
        if (take > left) {
            take = left;
        }
        memcpy(fold->pending + fold->pending_count, bytes, take);
        fold->pending_count = static_cast<uint8_t>(fold->pending_count + take);
        bytes += take;
        left -= take;
        if (fold->pending_count < LANE) {
            return true;
        }
        fold->pending_count = 0;
        fold_lanes(fold, fold->pending, LANE);
    }
    if (!fold->holding) {
        take_first_lane(fold, crc, bytes);
        bytes += LANE;
        left -= LANE;
    }
    size_t done = fold_lanes(fold, bytes, left);
    memcpy(fold->pending, bytes + done, left - done);
    fold->pending_count = static_cast<uint8_t>(left - done);
    return true;
}

uint16_t dos_crc16_settle(uint16_t crc) {
    Fold* fold = &the_fold;
    if (!fold->holding) {
        return crc;
    }
    crc = table_crc(table_crc(0, fold->remainder, LANE), fold->pending, fold->pending_count);
    fold->holding = false;
    fold->pending_count = 0;
    return crc;
}

bool host_crc16_carryless(bool wanted) {
    disabled_by_caller = !wanted;
    return carryless_usable();
}

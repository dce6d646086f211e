// Block headers: making the codes, cutting the zero runs of form B, and
// sending all three codes through one writer that either writes or counts.
#include "encoder/block_header.h"

#include "encoder/bit_sink.h"
#include "encoder/huffman.h"

#include <algorithm>
#include <array>
#include <limits>

namespace encoder {

// ===========================================================================
// Codes
// ===========================================================================

Code make_code(const uint32_t* frequencies, int size, int limit, bool with_codes) {
    Code code;
    std::vector<uint32_t> f(frequencies, frequencies + size);
    int used = 0;
    code.lengths = limited_code_lengths(f, limit, &used);
    if (used < 2) {
        // One used symbol (or none) is sent as a single value and takes no
        // bits; a code nobody uses still names a symbol of its alphabet.
        code.single = true;
        code.value = 0;
        for (int s = 0; s < size; ++s) {
            if (f[s] != 0) code.value = static_cast<uint16_t>(s);
        }
        code.lengths.assign(size, 0);
    }
    if (with_codes) code.codes = canonical_codes(code.lengths);
    return code;
}

namespace {

// How many lengths are sent: all up to the last nonzero one.
int count_of(const std::vector<uint8_t>& lengths) {
    int count = static_cast<int>(lengths.size());
    while (count > 0 && lengths[count - 1] == 0) --count;
    return count;
}

// ===========================================================================
// Sending the codes
// ===========================================================================

static_assert((1 << CODE_LENGTH_COUNT_BITS) > CODE_LENGTH_SYMBOLS, "a 5-bit count or single value");
static_assert((1 << DISTANCE_SLOT_COUNT_BITS) > DISTANCE_SLOT_SYMBOLS, "a 4-bit count or single value");
static_assert((1 << LITERAL_LENGTH_COUNT_BITS) > LITERAL_LENGTH_SYMBOLS, "a 9-bit count or single value");
static_assert(FORM_A_LENGTH_ESCAPE == (1 << FORM_A_LENGTH_BITS) - 1, "the largest field value escapes");

// Form A: a count and the lengths, or a count of 0 and the single value.
template <typename Sink> void put_form_a(Sink* sink, const Code& code, int count_bits, bool zero_run_field) {
    if (code.single) {
        sink->put(0, count_bits);
        sink->put(code.value, count_bits);
        return;
    }
    int count = count_of(code.lengths);
    sink->put(static_cast<uint32_t>(count), count_bits);
    int i = 0;
    while (i < count) {
        int l = code.lengths[i];
        if (l < FORM_A_LENGTH_ESCAPE) {
            sink->put(static_cast<uint32_t>(l), FORM_A_LENGTH_BITS);
        } else {
            // The escape, then a 1 bit for every step above it, then a 0 bit.
            int steps = l - FORM_A_LENGTH_ESCAPE;
            sink->put(FORM_A_LENGTH_ESCAPE, FORM_A_LENGTH_BITS);
            sink->put(((1u << steps) - 1) << 1, steps + 1);
        }
        ++i;
        if (zero_run_field && i == CODE_LENGTH_ZERO_RUN_AT) {
            const int most = (1 << CODE_LENGTH_ZERO_RUN_BITS) - 1;
            int z = 0;
            while (z < most && i + z < count && code.lengths[i + z] == 0) ++z;
            sink->put(static_cast<uint32_t>(z), CODE_LENGTH_ZERO_RUN_BITS);
            i += z;
        }
    }
}

// Form B's entries, each in the code-length code.
template <typename Sink> void put_entries(Sink* sink, const Code& cl, const std::vector<ClEntry>& entries) {
    for (const ClEntry& e : entries) {
        sink->put(cl.codes[e.symbol], cl.lengths[e.symbol]);
        if (e.symbol == CODE_LENGTH_SHORT_ZERO_RUN) sink->put(e.extra, SHORT_ZERO_RUN_BITS);
        if (e.symbol == CODE_LENGTH_LONG_ZERO_RUN) sink->put(e.extra, LONG_ZERO_RUN_BITS);
    }
}

}  // namespace

template <typename Sink> void put_codes(Sink* sink, const Header& header, const Code& ll, const Code& dist) {
    put_form_a(sink, header.cl, CODE_LENGTH_COUNT_BITS, true);
    if (ll.single) {
        sink->put(0, LITERAL_LENGTH_COUNT_BITS);
        sink->put(ll.value, LITERAL_LENGTH_COUNT_BITS);
    } else {
        sink->put(static_cast<uint32_t>(count_of(ll.lengths)), LITERAL_LENGTH_COUNT_BITS);
        put_entries(sink, header.cl, header.entries);
    }
    put_form_a(sink, dist, DISTANCE_SLOT_COUNT_BITS, false);
}

template void put_codes(BitWriter*, const Header&, const Code&, const Code&);
template void put_codes(BitCounter*, const Header&, const Code&, const Code&);

// ===========================================================================
// Form B: cutting the zero runs
// ===========================================================================
// Form B sends the literal/length lengths as code-length symbols, zero runs
// cut into one-zero, short-run and long-run entries. The cut that costs
// least depends on the code-length code, which depends on the cut, so the
// two are settled in a few rounds and the cheapest header found is kept.

namespace {

// The code-length symbols that stand for zeros: one, a short run, a long run.
constexpr int RUN_SYMBOLS = CODE_LENGTH_LONG_ZERO_RUN + 1;
static_assert(CODE_LENGTH_ONE_ZERO == 0 && CODE_LENGTH_SHORT_ZERO_RUN == 1, "the run symbols are 0, 1 and 2");

// Zero runs, cheapest cut for the symbol costs `cost` (bits of symbols 0, 1,
// 2 without their extra bits). best[r] is the cost of r zeros.
struct RunCutter {
    std::vector<uint32_t> best;
    std::vector<uint8_t> choice;  // the code-length symbol that ends the cut
    std::vector<uint16_t> run;

    RunCutter(const uint32_t cost[RUN_SYMBOLS], int longest)
        : best(longest + 1), choice(longest + 1), run(longest + 1) {
        best[0] = 0;
        for (int r = 1; r <= longest; ++r) {
            best[r] = best[r - 1] + cost[CODE_LENGTH_ONE_ZERO];
            choice[r] = CODE_LENGTH_ONE_ZERO;
            run[r] = 1;
            for (int k = SHORT_ZERO_RUN_MIN; k <= std::min(r, int{SHORT_ZERO_RUN_MAX}); ++k) {
                uint32_t c = best[r - k] + cost[CODE_LENGTH_SHORT_ZERO_RUN] + SHORT_ZERO_RUN_BITS;
                if (c < best[r]) best[r] = c, choice[r] = CODE_LENGTH_SHORT_ZERO_RUN, run[r] = static_cast<uint16_t>(k);
            }
            for (int k = LONG_ZERO_RUN_MIN; k <= std::min(r, int{LONG_ZERO_RUN_MAX}); ++k) {
                uint32_t c = best[r - k] + cost[CODE_LENGTH_LONG_ZERO_RUN] + LONG_ZERO_RUN_BITS;
                if (c < best[r]) best[r] = c, choice[r] = CODE_LENGTH_LONG_ZERO_RUN, run[r] = static_cast<uint16_t>(k);
            }
        }
    }
    void cut(int r, std::vector<ClEntry>* out) const {
        while (r > 0) {
            int k = run[r];
            uint16_t extra = choice[r] == CODE_LENGTH_SHORT_ZERO_RUN  ? static_cast<uint16_t>(k - SHORT_ZERO_RUN_MIN)
                             : choice[r] == CODE_LENGTH_LONG_ZERO_RUN ? static_cast<uint16_t>(k - LONG_ZERO_RUN_MIN)
                                                                      : 0;
            out->push_back(ClEntry{choice[r], extra});
            r -= k;
        }
    }
};

// The plain cut: long runs where they fit, then short runs, then single
// zeros. Used for estimates and as the first round.
void plain_cut(int r, std::vector<ClEntry>* out) {
    while (r > 0) {
        if (r >= LONG_ZERO_RUN_MIN) {
            int k = std::min(r, int{LONG_ZERO_RUN_MAX});
            out->push_back(ClEntry{CODE_LENGTH_LONG_ZERO_RUN, static_cast<uint16_t>(k - LONG_ZERO_RUN_MIN)});
            r -= k;
        } else if (r >= SHORT_ZERO_RUN_MIN) {
            // 19 zeros fit neither run: 18 of them, then one zero.
            int k = std::min(r, int{SHORT_ZERO_RUN_MAX});
            out->push_back(ClEntry{CODE_LENGTH_SHORT_ZERO_RUN, static_cast<uint16_t>(k - SHORT_ZERO_RUN_MIN)});
            r -= k;
        } else {
            out->push_back(ClEntry{CODE_LENGTH_ONE_ZERO, 0});
            r -= 1;
        }
    }
}

// Cuts the literal/length lengths into entries, with `cut` for the zero runs.
template <typename Cut> std::vector<ClEntry> entries_of(const std::vector<uint8_t>& lengths, Cut cut) {
    std::vector<ClEntry> entries;
    int count = count_of(lengths);
    int i = 0;
    while (i < count) {
        if (lengths[i] != 0) {
            entries.push_back(ClEntry{static_cast<uint8_t>(lengths[i] + CODE_LENGTH_LENGTH_BASE), 0});
            ++i;
            continue;
        }
        int r = 0;
        while (i + r < count && lengths[i + r] == 0) ++r;
        cut(r, &entries);
        i += r;
    }
    return entries;
}

// The header that sends `entries`, with the cheaper code-length code.
Header finish_header(std::vector<ClEntry> entries, const Code& ll, const Code& dist) {
    Header h;
    h.entries = std::move(entries);
    std::array<uint32_t, CODE_LENGTH_SYMBOLS> f{};
    for (const ClEntry& e : h.entries) ++f[e.symbol];
    // The code-length code's own lengths cost 3 bits each up to 6 and more
    // beyond, so a tighter limit sometimes pays: take the cheaper.
    uint64_t best = std::numeric_limits<uint64_t>::max();
    Code best_cl;
    for (int limit : {int{FORM_A_LENGTH_ESCAPE}, int{MAX_CODE_LENGTH}}) {
        h.cl = make_code(f.data(), CODE_LENGTH_SYMBOLS, limit);
        BitCounter counter;
        put_codes(&counter, h, ll, dist);
        if (counter.bits() < best) {
            best = counter.bits();
            best_cl = h.cl;
        }
    }
    h.cl = std::move(best_cl);
    h.bits = BLOCK_LENGTH_BITS + best;
    return h;
}

}  // namespace

Header plan_header(const Code& ll, const Code& dist, bool thorough) {
    if (ll.single) {
        // The code-length code is not used: a single value of 0.
        Header h;
        h.cl.single = true;
        h.cl.lengths.assign(CODE_LENGTH_SYMBOLS, 0);
        BitCounter counter;
        put_codes(&counter, h, ll, dist);
        h.bits = BLOCK_LENGTH_BITS + counter.bits();
        return h;
    }
    Header best = finish_header(entries_of(ll.lengths, plain_cut), ll, dist);
    if (!thorough) return best;
    Header current = best;
    for (int round = 0; round < 3; ++round) {
        uint32_t cost[RUN_SYMBOLS];
        for (int s = 0; s < RUN_SYMBOLS; ++s) {
            // A symbol the code-length code lacks is priced as a long code.
            cost[s] = current.cl.single ? (current.cl.value == s ? 0 : 8)
                                        : (current.cl.lengths[s] ? current.cl.lengths[s] : 8);
        }
        RunCutter cutter(cost, LITERAL_LENGTH_SYMBOLS);
        current = finish_header(entries_of(ll.lengths, [&](int r, std::vector<ClEntry>* out) { cutter.cut(r, out); }),
                                ll, dist);
        if (current.bits < best.bits) {
            best = current;
        } else {
            break;
        }
    }
    return best;
}

}  // namespace encoder

// The method-1 encoder: match finder, parsers, block splitting, code lengths
// and the bit stream.
//
// Stream of a member, bits most significant first, no byte alignment:
//   block*   each: 16-bit symbol count (0 = 65536), the code-length code
//            (form A: 5-bit count, 2-bit zero run after the third length),
//            the literal/length code (form B, through the code-length code),
//            the distance-slot code (form A: 4-bit count), then the symbols.
//   symbol   0..255 literal; 256..509 match of symbol - 253 bytes, then a
//            distance slot k and, for k >= 2, k - 1 extra bits.
#include "packer/encoder.h"

#include "installer/decoder/decoder.h"
#include "packer/huffman.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <queue>

namespace packer {

namespace {

// ===========================================================================
// Format
// ===========================================================================

enum : int {
    WINDOW = WINDOW_SIZE,
    MIN_MATCH = MATCH_SYMBOL_BASE - MATCH_LENGTH_OFFSET,
    MAX_MATCH = LITERAL_LENGTH_SYMBOLS - 1 - MATCH_LENGTH_OFFSET,
    LL_SYMBOLS = LITERAL_LENGTH_SYMBOLS,
    MATCH_BASE = MATCH_SYMBOL_BASE,
    LENGTH_OFFSET = MATCH_LENGTH_OFFSET,
    DIST_SLOTS = DISTANCE_SLOT_SYMBOLS,
    CL_SYMBOLS = CODE_LENGTH_SYMBOLS,
    MAX_CODE_BITS = MAX_CODE_LENGTH,
    BLOCK_MAX_SYMBOLS = 65536,     // a 16-bit count, 0 standing for 65536
    CL_COUNT_BITS = CODE_LENGTH_COUNT_BITS,
    DIST_COUNT_BITS = DISTANCE_SLOT_COUNT_BITS,
    LL_COUNT_BITS = LITERAL_LENGTH_COUNT_BITS,
    CL_ZERO_RUN_POSITION = CODE_LENGTH_ZERO_RUN_AT,
    CL_ZERO_RUN_BITS = 2,
    // Code-length symbols: 0 one zero, 1 (4 bits) 3..18 zeros, 2 (9 bits)
    // 20..531 zeros, 3..18 the lengths 1..16.
    CL_ONE_ZERO = 0,
    CL_SHORT_RUN = 1,
    CL_LONG_RUN = 2,
    CL_LENGTH_BASE = 2,
    SHORT_RUN_MIN = 3,
    SHORT_RUN_MAX = 18,
    SHORT_RUN_BITS = 4,
    LONG_RUN_MIN = 20,
    LONG_RUN_MAX = 531,
    LONG_RUN_BITS = 9,
};

static_assert(MIN_MATCH == 3 && MAX_MATCH == 256, "matches of 3 to 256 bytes");
static_assert(LL_SYMBOLS - MATCH_BASE == MAX_MATCH - MIN_MATCH + 1, "one symbol per match length");
static_assert(MATCH_BASE - LENGTH_OFFSET == MIN_MATCH, "symbol 256 is the shortest match");
static_assert((1 << (DIST_SLOTS - 2)) * 2 == WINDOW, "slot 12 reaches the far end of the window");
static_assert(SHORT_RUN_MAX - SHORT_RUN_MIN + 1 == 1 << SHORT_RUN_BITS, "4-bit short zero run");
static_assert(LONG_RUN_MAX - LONG_RUN_MIN + 1 == 1 << LONG_RUN_BITS, "9-bit long zero run");
static_assert(CL_LENGTH_BASE + MAX_CODE_BITS == CL_SYMBOLS - 1, "code-length symbols 3..18 are lengths 1..16");
static_assert((1 << LL_COUNT_BITS) > LL_SYMBOLS, "a 9-bit count or single value covers the alphabet");
static_assert((1 << DIST_COUNT_BITS) > DIST_SLOTS && (1 << CL_COUNT_BITS) > CL_SYMBOLS, "form A counts");
static_assert(TREE_NODE_COUNT == 2 * LL_SYMBOLS - 1, "the decoder's tree arrays serve this alphabet");

inline int distance_slot(int distance) {
    return distance == 0 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(distance));
}
inline int slot_extra_bits(int slot) { return slot >= 2 ? slot - 1 : 0; }
inline bool is_match(const Token& t) { return t.symbol >= MATCH_BASE; }
inline int token_length(const Token& t) { return is_match(t) ? t.symbol - LENGTH_OFFSET : 1; }

// ===========================================================================
// Bit output, most significant bit first
// ===========================================================================

class BitWriter {
public:
    void put(uint32_t value, int bits) {
        if (bits == 0) return;
        accumulator_ = (accumulator_ << bits) | (value & ((1u << bits) - 1));
        pending_ += bits;
        while (pending_ >= 8) {
            pending_ -= 8;
            bytes_.push_back(static_cast<uint8_t>(accumulator_ >> pending_));
        }
    }
    // The last byte is padded with zero bits, which carry no meaning.
    std::vector<uint8_t> finish() {
        if (pending_ > 0) {
            bytes_.push_back(static_cast<uint8_t>(accumulator_ << (8 - pending_)));
            pending_ = 0;
        }
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    uint64_t accumulator_ = 0;
    int pending_ = 0;
};

// ===========================================================================
// Match finder: hash chains over the whole input
// ===========================================================================
// head[] holds the latest position of every 3-byte hash, prev[] links each
// position to the previous one of the same hash. Only positions at most 4096
// bytes back are usable; the chain walk stops at the first one beyond.

struct Match {
    uint16_t length;
    uint16_t distance;
};

class MatchFinder {
public:
    MatchFinder(const uint8_t* data, size_t size)
        : data_(data), size_(size), head_(1u << HASH_BITS, -1), prev_(size, -1) {}

    // Makes every position below `position` findable.
    void insert_up_to(size_t position) {
        size_t last = size_ >= MIN_MATCH ? size_ - MIN_MATCH + 1 : 0;   // a hash needs 3 bytes
        size_t end = std::min(position, last);
        for (; inserted_ < end; ++inserted_) {
            uint32_t h = hash(inserted_);
            prev_[inserted_] = head_[h];
            head_[h] = static_cast<int32_t>(inserted_);
        }
        if (inserted_ < position) inserted_ = position;
    }

    // The longest match at `position` (0 if none of MIN_MATCH), nearest first
    // among equals, looking at `chain` candidates at most.
    int longest(size_t position, int chain, int nice, int* distance) {
        insert_up_to(position);
        int limit = max_length(position);
        if (limit < MIN_MATCH) return 0;
        int best = MIN_MATCH - 1;
        const uint8_t* here = data_ + position;
        for (int32_t candidate = head_[hash(position)]; candidate >= 0 && chain-- > 0;
             candidate = prev_[candidate]) {
            size_t back = position - static_cast<size_t>(candidate);
            if (back > WINDOW) break;
            const uint8_t* there = data_ + candidate;
            if (there[best] != here[best] || there[0] != here[0]) continue;
            int length = common_length(there, here, limit);
            if (length > best) {
                best = length;
                *distance = static_cast<int>(back - 1);
                if (length >= nice || length == limit) break;
            }
        }
        return best >= MIN_MATCH ? best : 0;
    }

    // Every match at `position` that is longer than all nearer ones, nearest
    // first, so lengths and distances both increase. Returns the count.
    int all_matches(size_t position, int chain, int nice, Match* out) {
        insert_up_to(position);
        int limit = max_length(position);
        if (limit < MIN_MATCH) return 0;
        int count = 0;
        int best = MIN_MATCH - 1;
        const uint8_t* here = data_ + position;
        for (int32_t candidate = head_[hash(position)]; candidate >= 0 && chain-- > 0;
             candidate = prev_[candidate]) {
            size_t back = position - static_cast<size_t>(candidate);
            if (back > WINDOW) break;
            const uint8_t* there = data_ + candidate;
            if (there[best] != here[best]) continue;
            int length = common_length(there, here, limit);
            if (length > best) {
                best = length;
                out[count++] = Match{static_cast<uint16_t>(length), static_cast<uint16_t>(back - 1)};
                if (length >= nice || length == limit) break;
            }
        }
        return count;
    }

private:
    enum : int { HASH_BITS = 15 };

    uint32_t hash(size_t p) const {
        uint32_t v = static_cast<uint32_t>(data_[p]) << 16 | static_cast<uint32_t>(data_[p + 1]) << 8 | data_[p + 2];
        return (v * 2654435761u) >> (32 - HASH_BITS);
    }
    int max_length(size_t position) const {
        size_t left = size_ - position;
        return left < MAX_MATCH ? static_cast<int>(left) : MAX_MATCH;
    }
    static int common_length(const uint8_t* a, const uint8_t* b, int limit) {
        int n = 0;
        while (n + 8 <= limit) {
            uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
            n += 8;
        }
        while (n < limit && a[n] == b[n]) ++n;
        return n;
    }

    const uint8_t* data_;
    size_t size_;
    std::vector<int32_t> head_;
    std::vector<int32_t> prev_;
    size_t inserted_ = 0;
};

// ===========================================================================
// Levels
// ===========================================================================

enum : size_t {
    FAST_SEGMENT = size_t{16} << 20,
    OPTIMAL_SEGMENT = size_t{1} << 20,
};

enum class Strategy { GREEDY, LAZY, OPTIMAL };

struct LevelParameters {
    Strategy strategy;
    int chain;             // candidates examined per search
    int nice;              // a match this long ends the search
    int lazy_until;        // lazy: a match this long is taken without looking ahead
    int passes;            // optimal: parse-and-recode rounds
    int polish;            // optimal: further rounds priced by whole-bit code lengths
    int chunk;             // block splitting: tokens per initial piece
    int short_reach;       // greedy and lazy: 3-byte matches only nearer than this
};

// Greedy and lazy parses take no 3-byte match: it rarely saves more than its
// literals would cost (a far one spends up to 11 extra bits on its distance
// alone) and it often hides a longer match that starts a byte or two later.
// Measured on the corpus at level 6: allowing them up to 256 bytes back
// costs 0.2 %, everywhere 0.4 %; also refusing far 4-byte matches costs
// 0.4 % or more. The lazy parse that seeds the near-optimal one keeps the
// near 3-byte matches: its statistics then give the first round better
// prices (0.1 % smaller than without).
//
// Level 9 takes 8 rounds on 512-token pieces, then 3 polishing rounds (see
// parse_segment). Measured on the corpus: 4 rounds on 1024-token pieces as
// before, 1,092,322 bytes; 8 rounds, 1,091,966; 16 rounds, 1,091,810 for
// 2.8 times the time; 512-token pieces alone, 1,092,146 (256: 1,092,152).
const LevelParameters LEVELS[10] = {
    {Strategy::GREEDY, 0, 0, 0, 0, 0, 0, 0},              // 0: stored, never coded
    {Strategy::GREEDY, 4, 16, 0, 0, 0, 8192, 0},
    {Strategy::GREEDY, 8, 32, 0, 0, 0, 8192, 0},
    {Strategy::GREEDY, 16, 64, 0, 0, 0, 4096, 0},
    {Strategy::LAZY, 16, 64, 16, 0, 0, 4096, 0},
    {Strategy::LAZY, 32, 128, 32, 0, 0, 4096, 0},
    {Strategy::LAZY, 64, 256, 64, 0, 0, 4096, 0},
    {Strategy::OPTIMAL, 128, 256, 0, 1, 0, 2048, 256},
    {Strategy::OPTIMAL, 1024, 256, 0, 2, 0, 1024, 256},
    {Strategy::OPTIMAL, 4096, 256, 0, 8, 3, 512, 256},
};

bool worth_taking(int length, int distance, const LevelParameters& p) {
    return length > MIN_MATCH || distance < p.short_reach;
}

Token literal(uint8_t byte) { return Token{byte, 0}; }
Token match(int length, int distance) {
    return Token{static_cast<uint16_t>(length + LENGTH_OFFSET), static_cast<uint16_t>(distance)};
}

// ===========================================================================
// Greedy and lazy parsing
// ===========================================================================

// Parses data[begin, size); the bytes before `begin` are history that
// matches may reach into.
std::vector<Token> parse_fast(const uint8_t* data, size_t size, size_t begin, const LevelParameters& p) {
    MatchFinder finder(data, size);
    std::vector<Token> tokens;
    tokens.reserve((size - begin) / 3 + 16);
    size_t i = begin;
    while (i < size) {
        int distance = 0;
        int length = finder.longest(i, p.chain, p.nice, &distance);
        if (length == 0 || !worth_taking(length, distance, p)) {
            tokens.push_back(literal(data[i]));
            ++i;
            continue;
        }
        if (p.strategy == Strategy::LAZY) {
            // While the next position holds a longer match, this byte goes
            // out as a literal and the longer match is considered instead.
            while (length < p.lazy_until && i + 1 < size) {
                int next_distance = 0;
                int next = finder.longest(i + 1, p.chain, p.nice, &next_distance);
                if (next <= length || !worth_taking(next, next_distance, p)) break;
                tokens.push_back(literal(data[i]));
                ++i;
                length = next;
                distance = next_distance;
            }
        }
        tokens.push_back(match(length, distance));
        i += static_cast<size_t>(length);
    }
    return tokens;
}

// ===========================================================================
// Code lengths of a block
// ===========================================================================

struct Histogram {
    std::array<uint32_t, LL_SYMBOLS> ll{};
    std::array<uint32_t, DIST_SLOTS> dist{};
    uint64_t extra_bits = 0;
    uint32_t symbols = 0;

    void add(const Token& t) {
        ++ll[t.symbol];
        ++symbols;
        if (is_match(t)) {
            int slot = distance_slot(t.distance);
            ++dist[slot];
            extra_bits += static_cast<uint64_t>(slot_extra_bits(slot));
        }
    }
    void add(const Histogram& other) {
        for (int s = 0; s < LL_SYMBOLS; ++s) ll[s] += other.ll[s];
        for (int s = 0; s < DIST_SLOTS; ++s) dist[s] += other.dist[s];
        extra_bits += other.extra_bits;
        symbols += other.symbols;
    }
};

Histogram histogram_of(const Token* begin, const Token* end) {
    Histogram h;
    for (const Token* t = begin; t != end; ++t) h.add(*t);
    return h;
}

// One code as it is sent: either lengths (complete) or a single value.
struct Code {
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> codes;
    bool single = false;
    uint16_t value = 0;
};

Code make_code(const uint32_t* frequencies, int size, int limit = MAX_CODE_BITS, bool with_codes = true) {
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

// ===========================================================================
// Block headers
// ===========================================================================
// Form B: the literal/length lengths as code-length symbols, zero runs cut
// into one-zero, short-run and long-run entries. The cut that costs least
// depends on the code-length code, which depends on the cut, so the two are
// settled in a few rounds and the cheapest header found is kept.

struct ClEntry {
    uint8_t symbol;
    uint16_t extra;        // run length - minimum, for runs
};

inline int form_a_length_bits(int length) { return length < 7 ? 3 : length - 3; }

int count_of(const std::vector<uint8_t>& lengths) {
    int count = static_cast<int>(lengths.size());
    while (count > 0 && lengths[count - 1] == 0) --count;
    return count;
}

// Zero runs, cheapest cut for the symbol costs `cost` (bits of symbols 0, 1,
// 2 with their extra bits). best[r] is the cost of r zeros.
struct RunCutter {
    std::vector<uint32_t> best;
    std::vector<uint8_t> choice;           // 0 one zero, 1 short run, 2 long run
    std::vector<uint16_t> run;

    RunCutter(const uint32_t cost[3], int longest) : best(longest + 1), choice(longest + 1), run(longest + 1) {
        best[0] = 0;
        for (int r = 1; r <= longest; ++r) {
            best[r] = best[r - 1] + cost[CL_ONE_ZERO];
            choice[r] = CL_ONE_ZERO;
            run[r] = 1;
            for (int k = SHORT_RUN_MIN; k <= std::min(r, int{SHORT_RUN_MAX}); ++k) {
                uint32_t c = best[r - k] + cost[CL_SHORT_RUN] + SHORT_RUN_BITS;
                if (c < best[r]) best[r] = c, choice[r] = CL_SHORT_RUN, run[r] = static_cast<uint16_t>(k);
            }
            for (int k = LONG_RUN_MIN; k <= std::min(r, int{LONG_RUN_MAX}); ++k) {
                uint32_t c = best[r - k] + cost[CL_LONG_RUN] + LONG_RUN_BITS;
                if (c < best[r]) best[r] = c, choice[r] = CL_LONG_RUN, run[r] = static_cast<uint16_t>(k);
            }
        }
    }
    void cut(int r, std::vector<ClEntry>* out) const {
        while (r > 0) {
            int k = run[r];
            uint16_t extra = choice[r] == CL_SHORT_RUN  ? static_cast<uint16_t>(k - SHORT_RUN_MIN)
                             : choice[r] == CL_LONG_RUN ? static_cast<uint16_t>(k - LONG_RUN_MIN)
                                                        : 0;
            out->push_back(ClEntry{choice[r], extra});
            r -= k;
        }
    }
};

// The zero runs of the lengths as the plain cut: long runs where they fit,
// short runs, single zeros. Used for estimates and as the first round.
void plain_cut(int r, std::vector<ClEntry>* out) {
    while (r > 0) {
        if (r >= LONG_RUN_MIN) {
            int k = std::min(r, int{LONG_RUN_MAX});
            out->push_back(ClEntry{CL_LONG_RUN, static_cast<uint16_t>(k - LONG_RUN_MIN)});
            r -= k;
        } else if (r >= SHORT_RUN_MIN && r != 19) {
            int k = std::min(r, int{SHORT_RUN_MAX});
            out->push_back(ClEntry{CL_SHORT_RUN, static_cast<uint16_t>(k - SHORT_RUN_MIN)});
            r -= k;
        } else if (r == 19) {
            out->push_back(ClEntry{CL_SHORT_RUN, SHORT_RUN_MAX - SHORT_RUN_MIN});
            r -= SHORT_RUN_MAX;
        } else {
            out->push_back(ClEntry{CL_ONE_ZERO, 0});
            r -= 1;
        }
    }
}

struct Header {
    Code cl;                       // the code-length code
    std::vector<ClEntry> entries;  // form B entries (empty for a single value)
    uint64_t bits = 0;             // whole header, block length included
};

uint64_t form_a_bits(const Code& code, int count_bits, bool zero_run_field) {
    if (code.single) return 2u * count_bits;
    int count = count_of(code.lengths);
    uint64_t bits = count_bits;
    int i = 0;
    while (i < count) {
        bits += form_a_length_bits(code.lengths[i]);
        ++i;
        if (zero_run_field && i == CL_ZERO_RUN_POSITION) {
            bits += CL_ZERO_RUN_BITS;
            int z = 0;
            while (z < 3 && i + z < count && code.lengths[i + z] == 0) ++z;
            i += z;
        }
    }
    return bits;
}

uint64_t entries_bits(const Code& cl, const std::vector<ClEntry>& entries) {
    uint64_t bits = 0;
    for (const ClEntry& e : entries) {
        bits += cl.lengths[e.symbol];
        if (e.symbol == CL_SHORT_RUN) bits += SHORT_RUN_BITS;
        if (e.symbol == CL_LONG_RUN) bits += LONG_RUN_BITS;
    }
    return bits;
}

// Cuts the literal/length lengths into entries with `cut` for the zero runs.
template <typename Cut>
std::vector<ClEntry> entries_of(const std::vector<uint8_t>& lengths, Cut cut) {
    std::vector<ClEntry> entries;
    int count = count_of(lengths);
    int i = 0;
    while (i < count) {
        if (lengths[i] != 0) {
            entries.push_back(ClEntry{static_cast<uint8_t>(lengths[i] + CL_LENGTH_BASE), 0});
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

Header finish_header(std::vector<ClEntry> entries, const Code& dist) {
    Header h;
    std::array<uint32_t, CL_SYMBOLS> f{};
    for (const ClEntry& e : entries) ++f[e.symbol];
    // The code-length code's own lengths cost 3 bits each up to 6 and more
    // beyond, so a tighter limit sometimes pays: take the cheaper.
    uint64_t best = std::numeric_limits<uint64_t>::max();
    for (int limit : {7, int{MAX_CODE_BITS}}) {
        Code cl = make_code(f.data(), CL_SYMBOLS, limit);
        uint64_t bits = form_a_bits(cl, CL_COUNT_BITS, true) + entries_bits(cl, entries);
        if (bits < best) {
            best = bits;
            h.cl = cl;
        }
    }
    h.entries = std::move(entries);
    h.bits = 16 + best + LL_COUNT_BITS + form_a_bits(dist, DIST_COUNT_BITS, false);
    return h;
}

Header plan_header(const Code& ll, const Code& dist, bool thorough) {
    if (ll.single) {
        // The code-length code is not used: a single value of 0.
        Header h;
        h.cl.single = true;
        h.cl.lengths.assign(CL_SYMBOLS, 0);
        h.bits = 16 + 2 * CL_COUNT_BITS + 2 * LL_COUNT_BITS + form_a_bits(dist, DIST_COUNT_BITS, false);
        return h;
    }
    Header best = finish_header(entries_of(ll.lengths, plain_cut), dist);
    if (!thorough) return best;
    Header current = best;
    for (int round = 0; round < 3; ++round) {
        uint32_t cost[3];
        for (int s = 0; s < 3; ++s) {
            // A symbol the code-length code lacks is priced as a long code.
            cost[s] = current.cl.single ? (current.cl.value == s ? 0 : 8) : (current.cl.lengths[s] ? current.cl.lengths[s] : 8);
        }
        RunCutter cutter(cost, LL_SYMBOLS);
        current = finish_header(entries_of(ll.lengths, [&](int r, std::vector<ClEntry>* out) { cutter.cut(r, out); }),
                                dist);
        if (current.bits < best.bits) {
            best = current;
        } else {
            break;
        }
    }
    return best;
}

void write_form_a(BitWriter* w, const Code& code, int count_bits, bool zero_run_field) {
    if (code.single) {
        w->put(0, count_bits);
        w->put(code.value, count_bits);
        return;
    }
    int count = count_of(code.lengths);
    w->put(static_cast<uint32_t>(count), count_bits);
    int i = 0;
    while (i < count) {
        int l = code.lengths[i];
        if (l < 7) {
            w->put(static_cast<uint32_t>(l), 3);
        } else {
            // 111, then a 1 bit for every step above 7, then a 0 bit.
            w->put(7, 3);
            for (int k = 7; k < l; ++k) w->put(1, 1);
            w->put(0, 1);
        }
        ++i;
        if (zero_run_field && i == CL_ZERO_RUN_POSITION) {
            int z = 0;
            while (z < 3 && i + z < count && code.lengths[i + z] == 0) ++z;
            w->put(static_cast<uint32_t>(z), CL_ZERO_RUN_BITS);
            i += z;
        }
    }
}

// ===========================================================================
// Block costs, for splitting
// ===========================================================================
// The exact cost of a block needs its length-limited codes and its planned
// header. The fast estimate takes the entropy of the histogram and prices
// the header by its used symbols and zero runs.

struct CostModel {
    bool exact;
};

double log2_table(uint32_t n) {
    static std::vector<double> table = [] {
        std::vector<double> t(1u << 16);
        t[0] = 0;
        for (uint32_t i = 1; i < t.size(); ++i) t[i] = std::log2(static_cast<double>(i));
        return t;
    }();
    return n < table.size() ? table[n] : std::log2(static_cast<double>(n));
}

double entropy_bits(const uint32_t* f, int size, uint32_t total, int* used) {
    double bits = 0;
    double log_total = log2_table(total);
    *used = 0;
    for (int s = 0; s < size; ++s) {
        if (f[s] != 0) {
            bits += f[s] * (log_total - log2_table(f[s]));
            ++*used;
        }
    }
    return bits;
}

double block_cost(const Histogram& h, const CostModel& model) {
    if (model.exact) {
        Code ll = make_code(h.ll.data(), LL_SYMBOLS, MAX_CODE_BITS, false);
        Code dist = make_code(h.dist.data(), DIST_SLOTS, MAX_CODE_BITS, false);
        Header header = plan_header(ll, dist, false);
        uint64_t bits = header.bits + h.extra_bits;
        for (int s = 0; s < LL_SYMBOLS; ++s) bits += static_cast<uint64_t>(h.ll[s]) * ll.lengths[s];
        for (int s = 0; s < DIST_SLOTS; ++s) bits += static_cast<uint64_t>(h.dist[s]) * dist.lengths[s];
        return static_cast<double>(bits);
    }
    int used_ll = 0, used_dist = 0;
    uint32_t matches = 0;
    for (uint32_t f : h.dist) matches += f;
    double bits = entropy_bits(h.ll.data(), LL_SYMBOLS, h.symbols, &used_ll);
    bits += entropy_bits(h.dist.data(), DIST_SLOTS, matches, &used_dist);
    int runs = 0;
    for (int s = 1; s < LL_SYMBOLS; ++s) {
        if (h.ll[s] == 0 && h.ll[s - 1] != 0) ++runs;
    }
    bits += static_cast<double>(h.extra_bits) + 16 + 60 + 4.0 * used_ll + 6.0 * runs + 3.5 * used_dist;
    return bits;
}

// ===========================================================================
// Block splitting
// ===========================================================================
// The tokens are cut into pieces of `chunk` symbols; then the adjacent pair
// whose merge saves the most bits is merged, again and again, until no merge
// saves anything or every merge would pass the largest block.

std::vector<size_t> split_blocks(const std::vector<Token>& tokens, size_t chunk, const CostModel& model) {
    struct Piece {
        size_t begin, end;
        Histogram hist;
        double cost;
        int prev, next;
        uint32_t version;
        bool alive;
    };
    std::vector<Piece> pieces;
    for (size_t b = 0; b < tokens.size(); b += chunk) {
        size_t e = std::min(tokens.size(), b + chunk);
        Piece p{b, e, histogram_of(tokens.data() + b, tokens.data() + e), 0, 0, 0, 0, true};
        p.cost = block_cost(p.hist, model);
        p.prev = static_cast<int>(pieces.size()) - 1;
        p.next = static_cast<int>(pieces.size()) + 1;
        pieces.push_back(p);
    }
    if (pieces.empty()) return {};
    pieces.back().next = -1;

    struct Candidate {
        double gain;
        int left;
        uint32_t left_version, right_version;
        bool operator<(const Candidate& o) const { return gain < o.gain; }
    };
    std::priority_queue<Candidate> queue;
    auto consider = [&](int left) {
        if (left < 0) return;
        int right = pieces[left].next;
        if (right < 0) return;
        const Piece& a = pieces[left];
        const Piece& b = pieces[right];
        if (b.end - a.begin > BLOCK_MAX_SYMBOLS) return;
        Histogram merged = a.hist;
        merged.add(b.hist);
        double gain = a.cost + b.cost - block_cost(merged, model);
        if (gain > 0) queue.push(Candidate{gain, left, a.version, b.version});
    };
    for (int i = 0; i < static_cast<int>(pieces.size()); ++i) consider(i);
    while (!queue.empty()) {
        Candidate c = queue.top();
        queue.pop();
        Piece& a = pieces[c.left];
        if (!a.alive || a.version != c.left_version || a.next < 0) continue;
        Piece& b = pieces[a.next];
        if (b.version != c.right_version) continue;
        a.hist.add(b.hist);
        a.end = b.end;
        a.cost = block_cost(a.hist, model);
        a.next = b.next;
        if (b.next >= 0) pieces[b.next].prev = c.left;
        b.alive = false;
        ++a.version;
        consider(a.prev);
        consider(c.left);
    }
    std::vector<size_t> ends;
    for (int i = 0; i >= 0; i = pieces[i].next) ends.push_back(pieces[i].end);
    return ends;
}

// The polishing rounds of level 9 cut by dynamic programming instead: the
// cheapest cut into blocks of whole pieces of DP_PIECE tokens, found over all
// cuts whose blocks stay within the largest block, every block priced by the
// estimate (the exact price takes a code and a header plan for each of the
// 64 blocks that end at every piece). Measured on the corpus after the
// merging rounds: 1,091,212 bytes with merged blocks, 1,090,828 with these;
// exact prices 1,090,819, but 4 MB of random bytes then take 20 s instead of
// 4 (and with exact prices, 512-token pieces 1,090,842 for twice the time;
// cutting so in every round as well, 1,090,832 for twice the time). With
// the estimate: 512-token pieces 1,090,857, 2048-token ones 1,090,970;
// cutting so in the rounds priced by counts as well, 1,090,878.
enum : size_t { DP_PIECE = 1024 };

std::vector<size_t> split_blocks_exact(const std::vector<Token>& tokens) {
    const CostModel model{false};
    const size_t n = (tokens.size() + DP_PIECE - 1) / DP_PIECE;
    if (n == 0) return {};
    std::vector<Histogram> piece(n);
    for (size_t k = 0; k < n; ++k) {
        size_t e = std::min(tokens.size(), (k + 1) * DP_PIECE);
        piece[k] = histogram_of(tokens.data() + k * DP_PIECE, tokens.data() + e);
    }
    const size_t span = size_t{BLOCK_MAX_SYMBOLS} / DP_PIECE;
    std::vector<double> best(n + 1, std::numeric_limits<double>::infinity());
    std::vector<size_t> from(n + 1, 0);
    best[0] = 0;
    for (size_t i = 0; i < n; ++i) {
        Histogram h;
        for (size_t j = i + 1; j <= std::min(n, i + span); ++j) {
            h.add(piece[j - 1]);
            double c = best[i] + block_cost(h, model);
            if (c < best[j]) {
                best[j] = c;
                from[j] = i;
            }
        }
    }
    std::vector<size_t> ends;
    for (size_t j = n; j > 0; j = from[j]) ends.push_back(std::min(tokens.size(), j * DP_PIECE));
    std::reverse(ends.begin(), ends.end());
    return ends;
}

// ===========================================================================
// Near-optimal parsing
// ===========================================================================
// Every match at every position is found once. Each round then prices
// literals, lengths and distance slots with the code lengths of the block
// being parsed and finds the cheapest path through the block by dynamic
// programming; the new parse gives new blocks and new code lengths.

struct MatchTable {
    std::vector<uint32_t> first;   // matches of position i: [first[i], first[i + 1])
    std::vector<Match> matches;
};

MatchTable find_all_matches(const uint8_t* data, size_t size, size_t begin, const LevelParameters& p) {
    MatchFinder finder(data, size);
    MatchTable table;
    table.first.assign(size + 1, 0);
    table.matches.reserve(size - begin);
    Match found[MAX_MATCH + 1];
    for (size_t i = begin; i < size; ++i) {
        table.first[i] = static_cast<uint32_t>(table.matches.size());
        int n = finder.all_matches(i, p.chain, p.nice, found);
        table.matches.insert(table.matches.end(), found, found + n);
    }
    table.first[size] = static_cast<uint32_t>(table.matches.size());
    return table;
}

struct Prices {
    std::array<uint32_t, LL_SYMBOLS> ll;
    std::array<uint32_t, DIST_SLOTS> dist;   // slot code plus extra bits
};

// Prices are in sixteenths of a bit: the information content of each symbol
// in the block's statistics, which the block's code lengths follow closely
// but which separates choices that whole-bit lengths would tie. A symbol the
// block has not used is priced as rarer than any it has: 2 bits beyond one
// seen once (level 9 on the corpus, 1,090,819 bytes; 0 bits beyond,
// 1,090,928; 1 bit, 1,091,038; 4 bits, 1,090,924).
//
// Rejected: whole-bit prices taken from the block's code lengths themselves
// in every round (0.07 % larger on the corpus; they serve the polishing
// rounds after these instead, see prices_of_code), and prices of match lengths smoothed with
// their neighbours' counts, meant to keep rarely used lengths in play (0.07
// to 0.2 % larger: the parse gains from concentrating on a few lengths,
// each of which has a symbol of its own).
enum : uint32_t { PRICE_SCALE = 16 };

Prices prices_of(const Histogram& h) {
    Prices p;
    auto fill = [](const uint32_t* f, uint32_t* out, int size) {
        uint64_t total = 0;
        for (int s = 0; s < size; ++s) total += f[s];
        double log_total = std::log2(static_cast<double>(total) + 1);
        for (int s = 0; s < size; ++s) {
            double bits = f[s] ? log_total - std::log2(static_cast<double>(f[s])) : log_total + 2;
            out[s] = static_cast<uint32_t>(std::lround(std::max(bits, 0.5) * double{PRICE_SCALE}));
        }
    };
    fill(h.ll.data(), p.ll.data(), LL_SYMBOLS);
    fill(h.dist.data(), p.dist.data(), DIST_SLOTS);
    for (int s = 0; s < DIST_SLOTS; ++s) p.dist[s] += static_cast<uint32_t>(slot_extra_bits(s)) * PRICE_SCALE;
    return p;
}

// Prices of the polishing rounds: the whole-bit lengths of the block's own
// codes, which are what the block will cost as long as its codes stay; a
// symbol the block lacks is priced at UNUSED_BITS, beyond every length.
//
// Rejected for these rounds: prices from the counts of the last round added
// to half the counts of the round before, over the same bytes (1,091,916
// against 1,091,905 for plain further rounds); when a round gains nothing,
// the best round's counts shuffled at random, a third of the symbols taking
// the count of another (1,092,081).
enum : uint32_t { UNUSED_BITS = 20 };

Prices prices_of_code(const Histogram& h) {
    Prices p;
    Code ll = make_code(h.ll.data(), LL_SYMBOLS, MAX_CODE_BITS, false);
    Code dist = make_code(h.dist.data(), DIST_SLOTS, MAX_CODE_BITS, false);
    auto bits = [](const Code& code, uint32_t frequency, int s) -> uint32_t {
        if (frequency == 0) return UNUSED_BITS;
        return code.single ? 0u : code.lengths[s];
    };
    for (int s = 0; s < LL_SYMBOLS; ++s) p.ll[s] = bits(ll, h.ll[s], s) * PRICE_SCALE;
    for (int s = 0; s < DIST_SLOTS; ++s) {
        p.dist[s] = (bits(dist, h.dist[s], s) + static_cast<uint32_t>(slot_extra_bits(s))) * PRICE_SCALE;
    }
    return p;
}

void parse_optimal(const uint8_t* data, size_t begin, size_t end, const MatchTable& table, const Prices& prices,
                   std::vector<Token>* out) {
    const size_t n = end - begin;
    const uint32_t INF = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> cost(n + 1, INF);
    std::vector<Token> step(n + 1);
    cost[0] = 0;
    for (size_t k = 0; k < n; ++k) {
        const uint32_t here = cost[k];
        const size_t i = begin + k;
        uint32_t c = here + prices.ll[data[i]];
        if (c < cost[k + 1]) {
            cost[k + 1] = c;
            step[k + 1] = literal(data[i]);
        }
        uint32_t first = table.first[i], last = table.first[i + 1];
        if (first == last) continue;
        const int room = static_cast<int>(std::min<size_t>(n - k, MAX_MATCH));
        // From the longest match down: every length up to a match's own can
        // use its distance, and the cheapest distance slot among the matches
        // long enough is the one to use.
        uint32_t best_distance_price = INF;
        uint16_t best_distance = 0;
        for (uint32_t m = last; m-- > first;) {
            const Match& mt = table.matches[m];
            uint32_t dp = prices.dist[distance_slot(mt.distance)];
            if (dp < best_distance_price) {
                best_distance_price = dp;
                best_distance = mt.distance;
            }
            int top = std::min<int>(mt.length, room);
            int bottom = m > first ? table.matches[m - 1].length + 1 : MIN_MATCH;
            uint32_t base = here + best_distance_price;
            for (int length = top; length >= bottom; --length) {
                uint32_t total = base + prices.ll[length + LENGTH_OFFSET];
                if (total < cost[k + length]) {
                    cost[k + length] = total;
                    step[k + length] = match(length, best_distance);
                }
            }
        }
    }
    size_t mark = out->size();
    for (size_t k = n; k > 0;) {
        Token t = step[k];
        out->push_back(t);
        k -= static_cast<size_t>(token_length(t));
    }
    std::reverse(out->begin() + static_cast<std::ptrdiff_t>(mark), out->end());
}

// ===========================================================================
// Writing blocks
// ===========================================================================

void write_block(BitWriter* w, const Token* begin, const Token* end) {
    Histogram h = histogram_of(begin, end);
    Code ll = make_code(h.ll.data(), LL_SYMBOLS);
    Code dist = make_code(h.dist.data(), DIST_SLOTS);
    Header header = plan_header(ll, dist, true);

    assert(h.symbols >= 1 && h.symbols <= BLOCK_MAX_SYMBOLS);
    w->put(h.symbols & 0xFFFF, 16);
    write_form_a(w, header.cl, CL_COUNT_BITS, true);
    if (ll.single) {
        w->put(0, LL_COUNT_BITS);
        w->put(ll.value, LL_COUNT_BITS);
    } else {
        w->put(static_cast<uint32_t>(count_of(ll.lengths)), LL_COUNT_BITS);
        for (const ClEntry& e : header.entries) {
            w->put(header.cl.codes[e.symbol], header.cl.lengths[e.symbol]);
            if (e.symbol == CL_SHORT_RUN) w->put(e.extra, SHORT_RUN_BITS);
            if (e.symbol == CL_LONG_RUN) w->put(e.extra, LONG_RUN_BITS);
        }
    }
    write_form_a(w, dist, DIST_COUNT_BITS, false);

    for (const Token* t = begin; t != end; ++t) {
        w->put(ll.codes[t->symbol], ll.lengths[t->symbol]);
        if (is_match(*t)) {
            int slot = distance_slot(t->distance);
            w->put(dist.codes[slot], dist.lengths[slot]);
            if (slot >= 2) w->put(t->distance - (1u << (slot - 1)), slot - 1);
        }
    }
}

size_t block_bytes(const std::vector<Token>& tokens, size_t begin, size_t end) {
    size_t bytes = 0;
    for (size_t i = begin; i < end; ++i) bytes += static_cast<size_t>(token_length(tokens[i]));
    return bytes;
}

}  // namespace

// ===========================================================================
// Entry points
// ===========================================================================

namespace {

// One segment of a member: data[begin, size) parsed, with data[0, begin) as
// the window's history. Block ends are token indices within the segment.
Parse parse_segment(const uint8_t* data, size_t size, size_t begin, const LevelParameters& p) {
    CostModel model{p.strategy == Strategy::OPTIMAL};
    Parse parse;
    if (p.strategy != Strategy::OPTIMAL) {
        parse.tokens = parse_fast(data, size, begin, p);
        parse.block_ends = split_blocks(parse.tokens, static_cast<size_t>(p.chunk), model);
        return parse;
    }

    // The first prices come from a lazy parse of the same depth. Measured on
    // the corpus at level 9 (1,090,819 bytes with this seed, when the
    // polishing rounds cut blocks by exact prices): with no 3-byte
    // matches in the seed, 1,091,679; with them up to 64 bytes back,
    // 1,091,074; everywhere, 1,091,161; a greedy seed, 1,091,076. Each seed
    // ends in its own local optimum, a few hundredths of a percent apart.
    // Rejected: the best of this seed and a greedy one for every segment,
    // 1,090,817 bytes against 1,090,828 for twice the time; of this, the
    // greedy one and the one with near 3-byte matches up to 64 bytes back,
    // 1,090,803 for three times.
    LevelParameters lazy{Strategy::LAZY, std::min(p.chain, 256), p.nice, 256, 0, 0, p.chunk, p.short_reach};
    parse.tokens = parse_fast(data, size, begin, lazy);
    parse.block_ends = split_blocks(parse.tokens, static_cast<size_t>(p.chunk), model);
    Parse best = parse;
    size_t best_size = encode_parse(best).size();

    // Rejected: a second series of rounds starting from plain prices that
    // know nothing of the data (8-bit literals, dearer long lengths and far
    // slots). It finds another local optimum, better for some files and
    // worse for others: 0.05 % smaller on the corpus for twice the time.
    //
    // Rejected: match candidates per distance slot (for every slot the
    // longest match whose distance lies in it, since a far slot whose code
    // is short enough can beat a near one by more than its extra bit):
    // 1,092,371 bytes against 1,092,322 with the nearest match of every
    // length, and no change once polished.
    MatchTable table = find_all_matches(data, size, begin, p);
    // The rounds priced by counts, then the polishing rounds, the first of
    // which starts from the best parse so far: given a block's codes, the
    // cheapest parse under them costs no more than the block does now, and
    // new codes for it cost no more again, so these rounds close most of
    // the gap between the count prices and the code lengths actually sent.
    // Measured on the corpus, 1024-token pieces and merged blocks
    // throughout: after 8 rounds, 1,091,513 bytes with 3 polishing rounds
    // against 1,091,966 without; after 4 rounds, 1,091,713 with 3 polishing
    // rounds (6: 1,091,682; a symbol the block lacks at 17 bits instead of
    // 20: 1,091,704).
    size_t last_size = best_size;
    for (int pass = 0; pass < p.passes + p.polish; ++pass) {
        const bool polishing = pass >= p.passes;
        const Parse& source = pass == p.passes ? best : parse;
        Parse next;
        next.tokens.reserve(source.tokens.size());
        size_t token_begin = 0, byte_begin = begin;
        for (size_t end : source.block_ends) {
            size_t bytes = block_bytes(source.tokens, token_begin, end);
            Histogram h = histogram_of(source.tokens.data() + token_begin, source.tokens.data() + end);
            Prices prices = polishing ? prices_of_code(h) : prices_of(h);
            parse_optimal(data, byte_begin, byte_begin + bytes, table, prices, &next.tokens);
            token_begin = end;
            byte_begin += bytes;
        }
        next.block_ends = polishing ? split_blocks_exact(next.tokens)
                                    : split_blocks(next.tokens, static_cast<size_t>(p.chunk), model);
        size_t next_size = encode_parse(next).size();
        // A round that packs to the size of the one before has come back to
        // (all but surely) the same parse, which further rounds of its kind
        // would only repeat: on to the polishing rounds, or done. Without
        // this, incompressible data takes all its rounds for nothing (4 MB
        // of random bytes: 9 s instead of 4).
        const bool repeated = next_size == (pass == p.passes ? best_size : last_size);
        last_size = next_size;
        parse = std::move(next);
        if (next_size < best_size) {
            best_size = next_size;
            best = parse;
        }
        if (repeated) {
            if (polishing) break;
            pass = p.passes - 1;
        }
    }
    return best;
}

}  // namespace

Parse parse_member(const uint8_t* data, size_t size, int level, const Progress& progress) {
    level = std::clamp(level, 1, 9);
    const LevelParameters& p = LEVELS[level];
    // Large members are parsed in segments, each with the window before it
    // as history, so that the match tables stay a bounded size (and hash
    // chain positions fit 32 bits).
    const size_t segment = p.strategy == Strategy::OPTIMAL ? OPTIMAL_SEGMENT : FAST_SEGMENT;
    Parse parse;
    for (size_t start = 0; start < size; start += segment) {
        size_t end = std::min(size, start + segment);
        size_t history = start >= WINDOW ? start - WINDOW : 0;
        Parse part = parse_segment(data + history, end - history, start - history, p);
        size_t offset = parse.tokens.size();
        parse.tokens.insert(parse.tokens.end(), part.tokens.begin(), part.tokens.end());
        for (size_t e : part.block_ends) parse.block_ends.push_back(offset + e);
        if (progress) progress(end);
    }
    return parse;
}

std::vector<uint8_t> encode_parse(const Parse& parse) {
    BitWriter w;
    std::vector<size_t> ends = parse.block_ends;
    if (ends.empty() && !parse.tokens.empty()) ends.push_back(parse.tokens.size());
    size_t begin = 0;
    for (size_t end : ends) {
        // A block holds at most 65,536 symbols: a longer one goes out in parts.
        while (begin < end) {
            size_t part = std::min<size_t>(end, begin + BLOCK_MAX_SYMBOLS);
            write_block(&w, parse.tokens.data() + begin, parse.tokens.data() + part);
            begin = part;
        }
    }
    return w.finish();
}

std::vector<uint8_t> compress(const uint8_t* data, size_t size, int level, const Progress& progress) {
    return encode_parse(parse_member(data, size, level, progress));
}

}  // namespace packer

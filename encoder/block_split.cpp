// Block splitting: block prices, merging pieces, and the cheapest cut.
#include "encoder/block_split.h"

#include "encoder/block_header.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

namespace encoder {

// Prices blocks and chooses where a run of tokens is cut into them. Both cutters build histograms
// of fixed-size pieces and judge each possible block by block_cost, which either makes the codes
// and a header plan or estimates from entropy. One cutter merges neighbours greedily through a
// queue of gains; the other finds the cheapest path over piece boundaries. Both return ascending
// token indices, and nothing for no tokens.
static_assert(BLOCK_MAX_SYMBOLS == 65536, "a block of up to 65536 symbols");
static_assert(BLOCK_MAX_SYMBOLS % CHEAPEST_CUT_PIECE == 0, "the largest block is a whole number of pieces");

// ===========================================================================
// Block costs
// ===========================================================================

namespace {

// log2(n), from a table for every count a block can hold.
double log2_table(uint32_t n) {
    // Filled once, on the first call. Entry 0 is set to 0 because log2(0) is minus infinity, and a
    // block without matches asks for it as its total.
    static std::vector<double> table = [] {
        std::vector<double> t(BLOCK_MAX_SYMBOLS + 1);
        t[0] = 0;
        for (uint32_t i = 1; i < t.size(); ++i) t[i] = std::log2(static_cast<double>(i));
        return t;
    }();
    return n < table.size() ? table[n] : std::log2(static_cast<double>(n));
}

// A symbol seen f times costs f * log2(total / f) bits, so `total` must be the sum of the counts.
// Counts 3 and 1 give 3 * 0.415 + 1 * 2, about 3.25 bits.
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

}  // namespace

double block_cost(const Histogram& h, const CostModel& model) {
    if (model.exact) {
        Code ll = make_code(h.ll.data(), LITERAL_LENGTH_SYMBOLS, MAX_CODE_LENGTH, false);
        Code dist = make_code(h.dist.data(), DISTANCE_SLOT_SYMBOLS, MAX_CODE_LENGTH, false);
        // Planned without the thorough search that write_block uses, so the block as sent may come
        // out smaller than this price.
        Header header = plan_header(ll, dist, false);
        uint64_t bits = header.bits + h.extra_bits;
        for (int s = 0; s < LITERAL_LENGTH_SYMBOLS; ++s) bits += static_cast<uint64_t>(h.ll[s]) * ll.lengths[s];
        for (int s = 0; s < DISTANCE_SLOT_SYMBOLS; ++s) bits += static_cast<uint64_t>(h.dist[s]) * dist.lengths[s];
        return static_cast<double>(bits);
    }
    int used_ll = 0, used_dist = 0;
    uint32_t matches = 0;
    // Each match sends one distance slot, so the slot counts add up to the matches.
    for (uint32_t f : h.dist) matches += f;
    double bits = entropy_bits(h.ll.data(), LITERAL_LENGTH_SYMBOLS, h.symbols, &used_ll);
    bits += entropy_bits(h.dist.data(), DISTANCE_SLOT_SYMBOLS, matches, &used_dist);
    int runs = 0;
    // A zero run counts where it begins after a used symbol: 5, 0, 0, 2, 0 has two.
    for (int s = 1; s < LITERAL_LENGTH_SYMBOLS; ++s) {
        if (h.ll[s] == 0 && h.ll[s - 1] != 0) ++runs;
    }
    // The block length, about 60 bits of code-length code, and for every
    // used symbol or zero run what its entry in the header roughly costs.
    bits += static_cast<double>(h.extra_bits) + double{BLOCK_LENGTH_BITS} + 60 + 4.0 * used_ll + 6.0 * runs +
            3.5 * used_dist;
    return bits;
}

// ===========================================================================
// Merging pieces
// ===========================================================================

std::vector<size_t> split_blocks(const std::vector<Token>& tokens, size_t chunk, const CostModel& model) {
    // Pieces form a list linked by index, -1 at either end. A merge grows the left piece in place
    // and leaves the right one dead in the vector, so indices stay valid.
    struct Piece {
        size_t begin, end;
        Histogram hist;
        double cost;
        int prev, next;
        uint32_t version;
        bool alive;
    };
    std::vector<Piece> pieces;
    // `chunk` must not be 0, or the loop would never advance.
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

    // The versions record the state of both pieces when the gain was computed; the largest gain
    // comes out first.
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
        // Entries are never removed from the queue when a merge outdates them, so stale ones are
        // dropped here. `alive` is needed because an absorbed piece keeps its old version.
        if (!a.alive || a.version != c.left_version || a.next < 0) continue;
        Piece& b = pieces[a.next];
        if (b.version != c.right_version) continue;
        a.hist.add(b.hist);
        a.end = b.end;
        a.cost = block_cost(a.hist, model);
        a.next = b.next;
        if (b.next >= 0) pieces[b.next].prev = c.left;
        b.alive = false;
        // Outdates every queued pair that includes this piece, on either side; the two pairs it
        // now forms are priced afresh.
        ++a.version;
        consider(a.prev);
        consider(c.left);
    }
    std::vector<size_t> ends;
    // Piece 0 has no left neighbour to absorb it, so the list always starts there.
    for (int i = 0; i >= 0; i = pieces[i].next) ends.push_back(pieces[i].end);
    return ends;
}

// ===========================================================================
// The cheapest cut
// ===========================================================================
// The estimate prices the blocks: exact prices would take a code and a
// header plan for each of the 64 blocks that end at every piece, which
// makes level 9 several times slower for a few bytes.

std::vector<size_t> split_blocks_cheapest(const std::vector<Token>& tokens) {
    const CostModel model{false};
    // Rounded up: 2500 tokens make 3 pieces, the last of 452.
    const size_t n = (tokens.size() + CHEAPEST_CUT_PIECE - 1) / CHEAPEST_CUT_PIECE;
    if (n == 0) return {};
    std::vector<Histogram> piece(n);
    for (size_t k = 0; k < n; ++k) {
        size_t e = std::min(tokens.size(), (k + 1) * CHEAPEST_CUT_PIECE);
        piece[k] = histogram_of(tokens.data() + k * CHEAPEST_CUT_PIECE, tokens.data() + e);
    }
    const size_t span = BLOCK_MAX_SYMBOLS / CHEAPEST_CUT_PIECE;
    // best[j] is the lowest price of the first j pieces, and from[j] the piece where the last
    // block of that cut starts.
    std::vector<double> best(n + 1, std::numeric_limits<double>::infinity());
    std::vector<size_t> from(n + 1, 0);
    best[0] = 0;
    // best[i] is final by now, since only smaller indices lead to it. The histogram grows by one
    // piece per step instead of being rebuilt for each block.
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
    // Walks back from the end, so the ends come out last first. With 2500 tokens, from[3] = 2 and
    // from[2] = 0 give 2500, then 2048.
    for (size_t j = n; j > 0; j = from[j]) ends.push_back(std::min(tokens.size(), j * CHEAPEST_CUT_PIECE));
    std::reverse(ends.begin(), ends.end());
    return ends;
}

}  // namespace encoder

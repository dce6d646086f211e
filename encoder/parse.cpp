// Parsing: greedy and lazy parses, the near-optimal parse, the rounds that
// settle a segment's parse and its blocks, and a member's segments.
#include "encoder/parse.h"

#include "encoder/block_header.h"
#include "encoder/block_split.h"
#include "encoder/block_writer.h"
#include "encoder/match_finder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace encoder {

namespace {

// ===========================================================================
// Greedy and lazy parsing
// ===========================================================================

// A 3-byte match is taken only as near as the level allows (see levels.cpp).
bool worth_taking(int length, int distance, const LevelParameters& p) {
    return length > MIN_MATCH_LENGTH || distance < p.short_reach;
}

// The greedy or lazy parse of data[begin, size), the bytes before `begin`
// being history that matches may reach into. `longest(i, &distance)` is the
// source of matches: the length of the longest match at position i (0 if
// none) and its distance, asked for in increasing order of positions.
template <typename Longest>
std::vector<Token> parse_greedy_or_lazy(const uint8_t* data, size_t size, size_t begin, const LevelParameters& p,
                                        Longest&& longest) {
    std::vector<Token> tokens;
    tokens.reserve((size - begin) / 3 + 16);
    size_t i = begin;
    while (i < size) {
        int distance = 0;
        int length = longest(i, &distance);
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
                int next = longest(i + 1, &next_distance);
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

// The greedy or lazy parse over chain walks of its own.
std::vector<Token> parse_fast(const uint8_t* data, size_t size, size_t begin, const LevelParameters& p) {
    MatchFinder finder(data, size);
    return parse_greedy_or_lazy(data, size, begin, p, [&finder, &p](size_t i, int* distance) {
        return finder.longest(i, p.chain, p.nice, distance);
    });
}

// ===========================================================================
// Near-optimal parsing
// ===========================================================================

struct MatchTable {
    std::vector<uint32_t> first;  // matches of position i >= begin: [first[i], first[i + 1])
    std::vector<Match> matches;
};

// A position of the cheapest path: its cost from the start of the block and
// the step into it.
struct PathNode {
    uint32_t cost;
    Token step;
};

// The near-optimal parse's working memory: a segment's match table and the
// cheapest path through a block, 12 bytes per input byte and 4 per match
// (1 to 2.5 matches a byte on the corpus). It stays with the thread from one
// segment and one member to the next: freed, memory this large goes back to
// the system, and taking it anew cost every member its page faults, a tenth
// of level 7's time. A table of more than KEPT_MATCHES_PER_BYTE matches a
// byte of a segment, which only long runs of repeats give, is freed after
// its segment rather than kept.
struct Workspace {
    MatchTable table;
    std::vector<PathNode> path;
};

constexpr size_t KEPT_MATCHES_PER_BYTE = 4;

Workspace& workspace() {
    thread_local Workspace w;
    return w;
}

void release_large_table(size_t segment) {
    MatchTable& table = workspace().table;
    if (table.matches.capacity() > KEPT_MATCHES_PER_BYTE * segment) table.matches = std::vector<Match>();
}

// Fills *out (whatever it held before) with the matches of data[begin,
// size).
void find_all_matches(const uint8_t* data, size_t size, size_t begin, const LevelParameters& p, MatchTable* out) {
    MatchFinder finder(data, size, p.hash_bytes);
    MatchTable& table = *out;
    table.first.resize(size + 1);
    table.matches.clear();
    table.matches.reserve(size - begin);
    Match found[MAX_MATCHES_AT_POSITION];
    for (size_t i = begin; i < size; ++i) {
        table.first[i] = static_cast<uint32_t>(table.matches.size());
        int n = finder.all_matches(i, p.chain, p.nice, p.good, found);
        if (p.take_long != 0 && n > 0 && found[n - 1].length >= p.take_long) {
            // Only the long match leaves this position, and the bytes it
            // covers have none: a long repeat costs one search, not one a
            // byte, and the parse has no choice to make inside it.
            table.matches.push_back(found[n - 1]);
            for (size_t end = i + found[n - 1].length; i + 1 < end;) {
                table.first[++i] = static_cast<uint32_t>(table.matches.size());
            }
            continue;
        }
        for (int k = 0; k < n; ++k) table.matches.push_back(found[k]);
    }
    table.first[size] = static_cast<uint32_t>(table.matches.size());
}

// The seed's lazy parse read from the match table instead of chain walks of
// its own. Where the table holds every match (3-byte hashes, no good or
// take_long) its last match at a position is what MatchFinder::longest
// gives with the same chain and nice, so the tokens are parse_fast's.
std::vector<Token> parse_lazy_from_table(const uint8_t* data, size_t size, size_t begin, const MatchTable& table,
                                         const LevelParameters& p) {
    return parse_greedy_or_lazy(data, size, begin, p, [&table](size_t i, int* distance) {
        uint32_t first = table.first[i], last = table.first[i + 1];
        if (first == last) return 0;
        *distance = table.matches[last - 1].distance;
        return int{table.matches[last - 1].length};
    });
}

struct Prices {
    std::array<uint32_t, LITERAL_LENGTH_SYMBOLS> ll;
    std::array<uint32_t, DISTANCE_SLOT_SYMBOLS> dist;  // slot code plus extra bits
};

// Prices are in sixteenths of a bit: the information content of each symbol
// in the block's statistics, which the block's code lengths follow closely
// but which separates choices that whole-bit lengths would tie. A symbol the
// block has not used is priced as rarer than any it has: UNSEEN_EXTRA_BITS
// beyond one seen once, so that the parse turns to it only for a clear gain.
constexpr uint32_t PRICE_SCALE = 16;
constexpr double UNSEEN_EXTRA_BITS = 2;

Prices prices_of(const Histogram& h) {
    Prices p;
    auto fill = [](const uint32_t* f, uint32_t* out, int size) {
        uint64_t total = 0;
        for (int s = 0; s < size; ++s) total += f[s];
        double log_total = std::log2(static_cast<double>(total) + 1);
        for (int s = 0; s < size; ++s) {
            double bits = f[s] ? log_total - std::log2(static_cast<double>(f[s])) : log_total + UNSEEN_EXTRA_BITS;
            out[s] = static_cast<uint32_t>(std::lround(std::max(bits, 0.5) * static_cast<double>(PRICE_SCALE)));
        }
    };
    fill(h.ll.data(), p.ll.data(), LITERAL_LENGTH_SYMBOLS);
    fill(h.dist.data(), p.dist.data(), DISTANCE_SLOT_SYMBOLS);
    for (int s = 0; s < DISTANCE_SLOT_SYMBOLS; ++s) {
        p.dist[s] += static_cast<uint32_t>(slot_extra_bits(s)) * PRICE_SCALE;
    }
    return p;
}

// Prices of the polishing rounds: the whole-bit lengths of the block's own
// codes, which are what the block will cost as long as its codes stay; a
// symbol the block lacks is priced at UNUSED_BITS, well beyond every length,
// since using it would change the codes these prices come from.
constexpr uint32_t UNUSED_BITS = 20;
static_assert(UNUSED_BITS > MAX_CODE_LENGTH, "an unused symbol costs more than any code");

Prices prices_of_code(const Histogram& h) {
    Prices p;
    Code ll = make_code(h.ll.data(), LITERAL_LENGTH_SYMBOLS, MAX_CODE_LENGTH, false);
    Code dist = make_code(h.dist.data(), DISTANCE_SLOT_SYMBOLS, MAX_CODE_LENGTH, false);
    auto bits = [](const Code& code, uint32_t frequency, int s) -> uint32_t {
        if (frequency == 0) return UNUSED_BITS;
        return code.single ? 0u : code.lengths[s];
    };
    for (int s = 0; s < LITERAL_LENGTH_SYMBOLS; ++s) p.ll[s] = bits(ll, h.ll[s], s) * PRICE_SCALE;
    for (int s = 0; s < DISTANCE_SLOT_SYMBOLS; ++s) {
        p.dist[s] = (bits(dist, h.dist[s], s) + static_cast<uint32_t>(slot_extra_bits(s))) * PRICE_SCALE;
    }
    return p;
}

// The cheapest path through data[begin, end) under `prices`, appended to
// `out`: the cost of every position from the cheapest step into it.
// `lengths` (0: all) is how many lengths below a match's own are tried.
void parse_optimal(const uint8_t* data, size_t begin, size_t end, const MatchTable& table, const Prices& prices,
                   int lengths, std::vector<Token>* out) {
    const size_t n = end - begin;
    const uint32_t INF = std::numeric_limits<uint32_t>::max();
    std::vector<PathNode>& path = workspace().path;
    path.assign(n + 1, PathNode{INF, Token{}});
    path[0].cost = 0;
    for (size_t k = 0; k < n; ++k) {
        const uint32_t here = path[k].cost;
        const size_t i = begin + k;
        uint32_t c = here + prices.ll[data[i]];
        if (c < path[k + 1].cost) path[k + 1] = PathNode{c, literal(data[i])};
        uint32_t first = table.first[i], last = table.first[i + 1];
        if (first == last) continue;
        const int room = static_cast<int>(std::min<size_t>(n - k, MAX_MATCH_LENGTH));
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
            int bottom = m > first ? table.matches[m - 1].length + 1 : MIN_MATCH_LENGTH;
            if (lengths != 0) bottom = std::max(bottom, top - lengths);
            uint32_t base = here + best_distance_price;
            for (int length = top; length >= bottom; --length) {
                uint32_t total = base + prices.ll[length + MATCH_LENGTH_OFFSET];
                if (total < path[k + length].cost) path[k + length] = PathNode{total, match(length, best_distance)};
            }
        }
    }
    size_t mark = out->size();
    for (size_t k = n; k > 0;) {
        Token t = path[k].step;
        out->push_back(t);
        k -= static_cast<size_t>(token_length(t));
    }
    std::reverse(out->begin() + static_cast<std::ptrdiff_t>(mark), out->end());
}

size_t block_bytes(const std::vector<Token>& tokens, size_t begin, size_t end) {
    size_t bytes = 0;
    for (size_t i = begin; i < end; ++i) bytes += static_cast<size_t>(token_length(tokens[i]));
    return bytes;
}

// One round: each block of `source` parsed anew under prices from its own
// statistics (a counting round) or its own code lengths (a polishing round),
// then cut into blocks again.
Parse parse_round(const uint8_t* data, size_t begin, const Parse& source, const MatchTable& table,
                  const LevelParameters& p, bool polishing, const CostModel& model) {
    Parse next;
    next.tokens.reserve(source.tokens.size());
    size_t token_begin = 0, byte_begin = begin;
    for (size_t end : source.block_ends) {
        size_t bytes = block_bytes(source.tokens, token_begin, end);
        Histogram h = histogram_of(source.tokens.data() + token_begin, source.tokens.data() + end);
        Prices prices = polishing ? prices_of_code(h) : prices_of(h);
        parse_optimal(data, byte_begin, byte_begin + bytes, table, prices, p.lengths, &next.tokens);
        token_begin = end;
        byte_begin += bytes;
    }
    // The polishing rounds cut by the cheapest cut instead of merging.
    next.block_ends =
        polishing ? split_blocks_cheapest(next.tokens) : split_blocks(next.tokens, static_cast<size_t>(p.chunk), model);
    return next;
}

}  // namespace

// ===========================================================================
// The rounds of a segment
// ===========================================================================

Parse parse_segment(const uint8_t* data, size_t size, size_t begin, const LevelParameters& p) {
    CostModel model{p.exact_split};
    Parse parse;
    if (p.strategy != Strategy::OPTIMAL) {
        parse.tokens = parse_fast(data, size, begin, p);
        parse.block_ends = split_blocks(parse.tokens, static_cast<size_t>(p.chunk), model);
        return parse;
    }

    // The first prices come from a lazy parse of the same depth, near
    // 3-byte matches included, so that the first round's statistics already
    // hold the short near matches the optimal parse will use. Its chain is
    // capped at SEED_CHAIN, and it always looks ahead.
    enum : int { SEED_CHAIN = 256 };
    LevelParameters lazy = p;
    lazy.strategy = Strategy::LAZY;
    lazy.chain = std::min(p.chain, int{SEED_CHAIN});
    lazy.lazy_until = MAX_MATCH_LENGTH;
    lazy.passes = 0;
    lazy.polish = 0;

    // The nearest match of every length is the only candidate at a
    // position: of its length it sends the fewest extra bits, and a farther
    // one whose slot has a shorter code is too rare to be worth the search.
    MatchTable& table = workspace().table;
    find_all_matches(data, size, begin, p, &table);
    parse.tokens = lazy.chain == p.chain ? parse_lazy_from_table(data, size, begin, table, lazy)
                                         : parse_fast(data, size, begin, lazy);
    // The seed's blocks give the first round its prices, or the whole
    // segment does.
    if (p.whole_seed) {
        parse.block_ends = {parse.tokens.size()};
    } else {
        parse.block_ends = split_blocks(parse.tokens, static_cast<size_t>(p.chunk), model);
    }
    Parse best = parse;
    // A single round is taken as it comes: it is the cheapest parse under
    // prices from the seed, which it beats all but always, and measuring
    // both would cost a tenth of its time.
    const bool single_round = p.passes + p.polish == 1;
    size_t best_size = single_round ? 0 : packed_size(best);
    // The rounds priced by counts, then the polishing rounds, the first of
    // which starts from the best parse so far: given a block's codes, the
    // cheapest parse under them costs no more than the block does now, and
    // new codes for it cost no more again, so these rounds close most of
    // the gap between the count prices and the code lengths actually sent.
    size_t last_size = best_size;
    for (int pass = 0; pass < p.passes + p.polish; ++pass) {
        const bool polishing = pass >= p.passes;
        Parse next = parse_round(data, begin, pass == p.passes ? best : parse, table, p, polishing, model);
        if (single_round) {
            best = std::move(next);
            break;
        }
        size_t next_size = packed_size(next);
        // A round that packs to the size of the one before has come back to
        // (all but surely) the same parse, which further rounds of its kind
        // would only repeat: on to the polishing rounds, or done. Without
        // this, incompressible data takes all its rounds for nothing.
        const bool repeated = next_size == (pass == p.passes ? best_size : last_size);
        last_size = next_size;
        parse.tokens.swap(next.tokens);
        parse.block_ends.swap(next.block_ends);
        if (next_size < best_size) {
            best_size = next_size;
            best = parse;
        }
        if (repeated) {
            if (polishing) break;
            pass = p.passes - 1;
        }
    }
    release_large_table(p.segment);
    return best;
}

Parse parse_member(const uint8_t* data, size_t size, int level, const std::function<void(size_t)>& progress) {
    const LevelParameters& p = level_parameters(level);
    // Each segment has the window before it as history.
    Parse parse;
    for (size_t start = 0; start < size; start += p.segment) {
        size_t end = std::min(size, start + p.segment);
        size_t history = start >= WINDOW_SIZE ? start - WINDOW_SIZE : 0;
        Parse part = parse_segment(data + history, end - history, start - history, p);
        size_t offset = parse.tokens.size();
        parse.tokens.insert(parse.tokens.end(), part.tokens.begin(), part.tokens.end());
        for (size_t e : part.block_ends) parse.block_ends.push_back(offset + e);
        if (progress) progress(end);
    }
    return parse;
}

}  // namespace encoder

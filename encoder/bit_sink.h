// Bit sinks: where the block writer sends its bits. BitWriter packs them
// into bytes, most significant bit first; BitCounter only counts them, so
// that a header is priced by the very code that writes it.
#pragma once

#include <cstdint>
#include <vector>

namespace encoder {

class BitWriter {
public:
    // The low `bits` bits of `value` (0 to 24 bits).
    void put(uint32_t value, int bits) {
        if (bits == 0) return;
        accumulator_ = (accumulator_ << bits) | (value & ((1u << bits) - 1));
        pending_ += bits;
        while (pending_ >= 8) {
            pending_ -= 8;
            bytes_.push_back(static_cast<uint8_t>(accumulator_ >> pending_));
        }
    }
    // Moves the whole bytes written so far to the end of *out, keeping the
    // bits of a byte not yet complete: a member written in parts.
    void take_bytes(std::vector<uint8_t>* out) {
        out->insert(out->end(), bytes_.begin(), bytes_.end());
        bytes_.clear();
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

class BitCounter {
public:
    void put(uint32_t /*value*/, int bits) { bits_ += static_cast<uint64_t>(bits); }
    uint64_t bits() const { return bits_; }

private:
    uint64_t bits_ = 0;
};

}  // namespace encoder

// Bit writing and reading for the codec-engine model.
#include "codec_bits.h"

namespace qvemu {
namespace codec {

void BitWriter::Bits(uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
        // A value of 8 means the last byte is full or none exists yet, so back() below always has
        // a byte to write to.
        if (used_ == 8) {
            bytes_.push_back(0);
            used_ = 0;
        }
        if ((value >> i) & 1u)
            bytes_.back() |= static_cast<uint8_t>(0x80u >> used_);
        ++used_;
    }
}

void BitWriter::Ue(uint32_t value) {
    // Widened so that 0xFFFFFFFF + 1 does not wrap to zero. For value 4, v is 5 (101) and length
    // 2, which writes 00, 1, 01.
    const uint64_t v = uint64_t{value} + 1;
    unsigned length = 0;
    while ((v >> length) > 1)
        ++length;
    Bits(0, length);
    // length + 1 bits of v, written in two parts (at most 33 bits).
    Bits(static_cast<uint32_t>(v >> length) & 1u, 1);
    if (length)
        Bits(static_cast<uint32_t>(v & ((uint64_t{1} << length) - 1)), length);
}

void BitWriter::Se(int32_t value) {
    const int64_t v = value;
    // Positive values take the odd codes and the rest the even ones: 2 becomes 3, -2 becomes 4, 0
    // stays 0.
    Ue(static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

void BitWriter::Trailing() {
    Bits(1, 1);
    AlignZero();
}

// Bytes start as zero, so marking the last one full is enough; when already aligned nothing is
// added.
void BitWriter::AlignZero() { used_ = 8; }

void BitWriter::Stuffing() {
    // Written even when aligned, which then adds a whole 0x7F byte.
    Bits(0, 1);
    while (used_ != 8)
        Bits(1, 1);
}

void AppendNal(std::vector<uint8_t>* out, const std::vector<uint8_t>& rbsp) {
    static const uint8_t kStart[] = {0, 0, 0, 1};
    out->insert(out->end(), kStart, kStart + 4);
    unsigned zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out->push_back(3);
            // The inserted 03 breaks the run: 00 00 00 01 becomes 00 00 03 00 01.
            zeros = 0;
        }
        out->push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes) {
    out->insert(out->end(), bytes.begin(), bytes.end());
}

uint32_t NalReader::Bit() {
    while (true) {
        if (byte_ >= size_) {
            overrun_ = true;
            return 0;
        }
        // Tested only between bytes; looping again repeats the end check in case the 03 was the
        // last byte.
        if (bit_ == 0 && zeros_ >= 2 && data_[byte_] == 3) {
            ++byte_;
            zeros_ = 0;
            continue;
        }
        break;
    }
    const uint8_t b = data_[byte_];
    const uint32_t v = (b >> (7 - bit_)) & 1u;
    if (++bit_ == 8) {
        bit_ = 0;
        zeros_ = b == 0 ? zeros_ + 1 : 0;
        ++byte_;
    }
    return v;
}

uint32_t NalReader::Bits(unsigned count) {
    uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i)
        v = v << 1 | Bit();
    return v;
}

uint32_t NalReader::Ue() {
    unsigned zeros = 0;
    while (Bit() == 0 && !overrun_)
        if (++zeros > 31) {
            overrun_ = true;
            return 0;
        }
    if (overrun_)
        return 0;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
}

size_t NalStart(const uint8_t* data, size_t size) {
    // Adding to i rather than subtracting from size keeps sizes below 3 from wrapping.
    for (size_t i = 0; i + 3 <= size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i + 3;
    return size;
}

}  // namespace codec
}  // namespace qvemu

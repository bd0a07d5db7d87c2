// Bit writing and reading for the codec-engine model: the headers it
// rebuilds (MPEG-2 start-code units, H.264 and HEVC NAL units with their
// emulation prevention) and the few slice-header fields it peeks at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvemu {
namespace codec {

// Most significant bit first.
class BitWriter {
public:
    void Bits(uint32_t value, unsigned count);   // count <= 32
    void Flag(bool b) { Bits(b ? 1u : 0u, 1); }
    void Ue(uint32_t value);                     // exp-Golomb
    void Se(int32_t value);
    // rbsp_trailing_bits: a one, then zeros to the byte boundary.
    void Trailing();
    void AlignZero();
    // MPEG-4 next_start_code stuffing: a zero, then ones to the byte boundary.
    void Stuffing();
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    unsigned used_ = 8;   // bits used in the last byte
};

// Appends 00 00 00 01 and the payload with emulation-prevention bytes (an 03
// after two zeros whenever the next byte is 03 or below).
void AppendNal(std::vector<uint8_t>* out, const std::vector<uint8_t>& rbsp);
// Appends the bytes as they are.
void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& bytes);

// Reads the RBSP of a NAL unit (emulation-prevention bytes skipped); reads
// past the end give zeros and set Overrun.
class NalReader {
public:
    NalReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Bits(unsigned count);
    uint32_t Ue();
    bool Overrun() const { return overrun_; }

private:
    uint32_t Bit();
    const uint8_t* data_;
    size_t size_;
    size_t byte_ = 0;
    unsigned bit_ = 0;
    unsigned zeros_ = 0;
    bool overrun_ = false;
};

// The NAL unit after the first start code (00 00 01) in the bytes: its
// offset (the header byte) or size when there is none.
size_t NalStart(const uint8_t* data, size_t size);

}  // namespace codec
}  // namespace qvemu

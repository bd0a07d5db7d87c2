// The one bit reader of the decoders: reads a byte range most significant bit
// first and never past its end. A read beyond the end gives zero bits and
// marks the reader as overrun, so parsers check `overrun` (or `left`) once
// after a run of reads instead of before each.
#pragma once

#include <cstddef>
#include <cstdint>

struct vog_bit_reader {
    const uint8_t* data = nullptr;
    const uint8_t* end = nullptr;
    uint32_t size_bits = 0;
    uint32_t pos = 0;
    bool overrun = false;

    // Points the reader at bytes [p, p + n); sizes above 512 MiB are cut there.
    void reset(const uint8_t* p, size_t n);
    // Bits not yet read.
    uint32_t left() const { return pos < size_bits ? size_bits - pos : 0u; }
    // The next n bits (0 <= n <= 32) without moving; bits past the end read 0.
    uint32_t peek(uint32_t n) const;
    // Reads n bits (0 <= n <= 32); past the end: 0 bits and overrun.
    uint32_t read(uint32_t n);
    // Skips n bits; past the end: stops at the end, overrun.
    void skip(uint32_t n);
    uint32_t read_bit() { return read(1); }
    // The byte holding the next bit, as an offset from data.
    uint32_t byte_pos() const { return pos / 8u; }
};

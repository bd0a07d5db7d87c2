// Test kit of the shader compiler: hand-made EU words for the interpreter's
// tests. Each helper builds a 64-bit word field by field (opcode low byte in
// bits 32-39, high bits in 50-54; destination in 40-47 with its file in
// 48-49; source 0 in bits 0-7 with its file in 8-9; source 1 in 12-19 with
// its file in 20-21), everything not named left zero, so a test states
// the word it means without going through the compiler's encoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "kit/eu_decode.h"
#include "scm_internal.h"

namespace scmkit {
namespace euwords {

inline uint32_t fb(float f) { return scmFloatBits_krv(f); }

// A word of the named opcode: destination, sources 0 and 1 (file 0 unless
// given).
inline uint64_t word(const char* name, uint32_t dst, uint32_t s0, uint32_t s1, uint32_t dstFile = 0,
                     uint32_t s0File = 0, uint32_t s1File = 0) {
    const EuOpcode* o = euOpcodeNamed(name);
    EXPECT_NE(o, nullptr) << name;
    const uint64_t op = o == nullptr ? 0 : (o->word & 0x1FFFu);
    return ((op & 0xFFu) << 32) | ((op >> 8) << 50) | (uint64_t(dst) << 40) | (uint64_t(dstFile) << 48) | s0 |
           (uint64_t(s0File) << 8) | (uint64_t(s1) << 12) | (uint64_t(s1File) << 20);
}
// The word run under P`p` (bits 55-58), negated (bit 59) when asked.
inline uint64_t guarded(uint64_t w, uint32_t p, bool negate = false) {
    return w | (uint64_t(p) << 55) | (uint64_t(negate) << 59);
}
// MOVIMM R`dst` <- v (the raw 32-bit form).
inline uint64_t movImm(uint32_t dst, uint32_t v) { return (word("MOVIMM", dst, 0, 0) & ~0xFFFFFFFFull) | v; }
// The JUMP with offset 0 that ends the program.
inline uint64_t endJump() { return word("JUMP", 240, 0, 0, 2) & ~0xFFFFFFFFull; }
// DEALI dst <- deal(src, selector): the selector is the short immediate.
inline uint64_t deal(uint32_t dst, uint32_t src, uint32_t selector) {
    return word("DEALI", dst, src, 0) | (uint64_t(selector) << 12);
}
// dst = a - b (FADD with source 1 negated).
inline uint64_t sub(uint32_t dst, uint32_t a, uint32_t b) { return word("FADD", dst, a, b) | (1ull << 22); }
// A predicate branch by offset on P`p` (file 2), negated when asked.
inline uint64_t branchOn(const char* op, uint32_t p, int32_t offset, bool negate = false) {
    return (word(op, 0, p, 0, 0, 2) & ~(0x3FFFFull << 12)) | ((uint64_t(offset) & 0x3FFFFull) << 12) |
           (uint64_t(negate) << 10);
}
// P`p` <- (R`r` == 0).
inline uint64_t isZero(uint32_t p, uint32_t r) { return word("ICMPI", p, r, 0, 2) | (2ull << 25); }

}  // namespace euwords
}  // namespace scmkit

// The limited-range 8-bit colour-conversion matrices of the test-vector
// register sets (row order; the offsets are added after the product, in
// 8-bit units).
#pragma once

struct VppTvCscMatrix {
    float m[9];
    float off[3];
};

constexpr VppTvCscMatrix kVppTvRgbTo601 = {
    {0.257f, 0.504f, 0.098f, -0.148f, -0.291f, 0.439f, 0.439f, -0.368f, -0.071f},
    {16.0f, 128.0f, 128.0f}};
constexpr VppTvCscMatrix kVppTv601ToRgb = {
    {1.164f, 0.0f, 1.596f, 1.164f, -0.391f, -0.813f, 1.164f, 2.018f, 0.0f},
    {-222.912f, 135.488f, -276.928f}};
constexpr VppTvCscMatrix kVppTvRgbTo709 = {
    {0.183f, 0.614f, 0.062f, -0.101f, -0.338f, 0.439f, 0.439f, -0.399f, -0.040f},
    {16.0f, 128.0f, 128.0f}};
constexpr VppTvCscMatrix kVppTv709ToRgb = {
    {1.164f, 0.0f, 1.793f, 1.164f, -0.213f, -0.534f, 1.164f, 2.115f, 0.0f},
    {-248.128f, 76.992f, -289.344f}};
constexpr VppTvCscMatrix kVppTv601To709 = {
    {1.0f, -0.11555f, -0.207938f, 0.0f, 1.01864f, 0.114618f, 0.0f, 0.075049f, 1.025327f},
    {41.406f, -17.057f, -12.848f}};
constexpr VppTvCscMatrix kVppTv709To601 = {
    {1.0f, 0.099312f, 0.1917f, 0.0f, 0.989854f, -0.110653f, 0.0f, -0.072453f, 0.983398f},
    {-37.249f, 15.462f, 11.398f}};

// Colour-space codes of the test vectors.
enum VppTvColorSpace : int { kVppTvRgb = 0, kVppTvBt709 = 1, kVppTvBt601 = 2 };

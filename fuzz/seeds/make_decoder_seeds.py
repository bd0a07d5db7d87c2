#!/usr/bin/env python3
"""Writes the seeds of the decoder fuzz targets (fuzz/decoder_fuzz.h input
layout: u16 width, u16 height, the codec's VdpPictureInfo, then buffers as
{u16 length, bytes}) into fuzz/seeds/vog_decoder_<codec>_fuzz/.

The VdpPictureInfo sizes and offsets are those of the VDPAU headers; the
harness checks the sizes at compile time. Run from anywhere:
    python3 fuzz/seeds/make_decoder_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
INVALID = 0xFFFFFFFF


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def data(self):
        self.align()
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            v = 0
            for b in self.bits[i:i + 8]:
                v = v << 1 | b
            out.append(v)
        return bytes(out)


def seed(width, height, info, buffers):
    out = struct.pack('<HH', width - 16, height - 16) + bytes(info)
    for b in buffers:
        out += struct.pack('<H', len(b)) + b
    return out


def write(target, name, data):
    d = os.path.join(HERE, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def u32(info, at, value):
    struct.pack_into('<I', info, at, value)


def start_coded(n, kind):
    return b'\x00\x00\x01' + bytes([kind]) + bytes((i * 37) & 0xFF for i in range(n - 4))


# H.264: 716 bytes, 16 reference frames of 28 bytes from byte 268.
h264 = bytearray(716)
for i in range(16):
    u32(h264, 268 + 28 * i, INVALID)
write('vog_decoder_h264_fuzz', 'three_slices',
      seed(1280, 720, h264, [b'\x09\xf0', start_coded(100, 0x65), start_coded(50, 0x41), b'\x11' * 30]))

# HEVC: 1352 bytes, RefPics[16] from byte 1180.
hevc = bytearray(1352)
for i in range(16):
    u32(hevc, 1180 + 4 * i, INVALID)
write('vog_decoder_hevc_fuzz', 'two_slices',
      seed(1920, 1080, hevc, [start_coded(100, 0x26), start_coded(50, 0x02)]))

# MPEG-1/2: 156 bytes; references at 0 and 4, picture_structure 3, I picture.
mpeg2 = bytearray(156)
u32(mpeg2, 0, INVALID)
u32(mpeg2, 4, INVALID)
mpeg2[12] = 3
mpeg2[13] = 1
slices = b''
for row in (1, 2, 3):
    w = Bits()
    for v in (0, 0, 1, row):
        w.put(v, 8)
    w.put(5, 5)
    w.put(1, 1)
    w.put(0xA5, 8)
    w.put(0, 1)
    w.put(0x08, 11)  # escape
    w.put(0x2, 4)    # increment 5
    slices += w.data() + b'\x55' * 12
write('vog_decoder_mpeg2_fuzz', 'three_slices', seed(720, 576, mpeg2, [b'\x00\x00\x01\xb3\x16\x00', slices]))

# MPEG-4 Part 2: 168 bytes; references at 0 and 4, time resolution at 24.
mpeg4 = bytearray(168)
u32(mpeg4, 0, INVALID)
u32(mpeg4, 4, INVALID)
struct.pack_into('<H', mpeg4, 24, 30)
w = Bits()
for v in (0, 0, 1, 0xB6):
    w.put(v, 8)
for value, n in ((0, 2), (0, 1), (1, 1), (3, 5), (1, 1), (1, 1), (2, 3), (4, 5)):
    w.put(value, n)
for _ in range(20):
    w.put(0xC3, 8)
for mb in (33, 66):
    w.align()
    w.put(0, 16)
    w.put(1, 1)
    w.put(mb, 7)
    w.put(9, 5)
    w.put(0, 1)
    for _ in range(20):
        w.put(0xC3, 8)
write('vog_decoder_mpeg4_fuzz', 'vop_three_packets', seed(176, 144, mpeg4, [w.data()]))

# VC-1: 40 bytes; references at 0 and 4, slice_count 1 at 8.
vc1 = bytearray(40)
u32(vc1, 0, INVALID)
u32(vc1, 4, INVALID)
u32(vc1, 8, 1)
write('vog_decoder_vc1_fuzz', 'one_frame', seed(1280, 720, vc1, [bytes(range(200)), b'\x00\x00\x01\x0d\x44']))

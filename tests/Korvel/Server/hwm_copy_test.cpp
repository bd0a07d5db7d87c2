// Copy-engine packets through the command manager and the emulated kernel
// driver: fill, copy and host-copy goldens, the surface words, the chunking
// of host copies, the temporary-allocation path, the buffer copy's lead and
// tail masks and the descriptor copies.
#include <gtest/gtest.h>

#include <memory>

#include "Korvel/Server/hwm_copy.h"
#include "Korvel/Server/hwm_ops_fixture.h"
#include "Korvel/Server/rm_resource.h"

namespace {

using hwmopstest::Words;

// These six words open each host packet. HostChunks relies on the first of them to recognise where
// a packet starts.
const Words kHostPrefix = {0x64040C00u, 0x001FFFEEu, 0x75DFFFE1u,
                           0x64040C00u, 0x0000000Eu, 0x75C00001u};
// The closing words follow the last packet of an operation. When a host copy is chunked, the first
// two follow every chunk and the third comes once, at the very end.
const Words kClose = {0xD0140000u, 0xD0180000u, 0xEF000400u};

Words Cat(std::initializer_list<Words> parts)
{
    Words out;
    for (const Words& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Packs a point or a size with x in the low half and y in the high half, so Pt(3, 5) is
// 0x00050003.
uint32_t Pt(uint32_t x, uint32_t y) { return x | (y << 16); }

// Pitch is in pixels here, while the linear surface word holds bytes. Fields not passed stay zero,
// which means a linear surface with no colour key and no host data; tests that need more set Flags
// and the matching fields afterwards.
HWMARG_DESC2D_KRV Desc(MM_ALLOCATION_KRV* a, uint32_t offset, uint32_t x, uint32_t y,
                       uint32_t bpp, uint32_t pitch, uint32_t height)
{
    HWMARG_DESC2D_KRV d = {};
    d.pAllocation = a;
    d.Offset = offset;
    d.X = x;
    d.Y = y;
    d.BitsPerPixel = bpp;
    d.Pitch = pitch;
    d.Height = height;
    return d;
}

TEST(CopySurfaceWord, LinearTiledAndPowerOfTwoForms)
{
    struct Case {
        // Linear words carry the pitch in bytes in their low bits: 100 pixels of 32 bits give 400,
        // or 0x190. Tiled words count tiles instead, 256 / 64 = 4 and 1024 / 128 = 8. Bit 29 is
        // set just for the power-of-two form, so a template that already has it must lose it for
        // other tiled surfaces.
        uint32_t flags, bpp, pitch, height, tileW, tileH, tmpl, word;
    } cases[] = {
        {0, 32, 100, 1, 0, 0, 0, 0x05000190u},
        {0, 8, 40, 1, 0, 0, 0, 0x03D00028u},
        {0, 16, 8, 1, 0, 0, 0, 0x05200010u},
        {0, 64, 2, 1, 0, 0, 0, 0x00B00010u},
        {0, 128, 1, 1, 0, 0, 0, 0x00300010u},
        {0, 24, 4, 1, 0, 0, 0, 0x0000000Cu},              // no format code for 24 bits
        {0, 32, 100, 1, 0, 0, 0x40000000u, 0x45000190u},  // other template bits stay
        {HWM_DESC_TILED | HWM_DESC_TILED_POW2, 32, 100, 64, 0, 0, 0, 0x2D000067u},
        {HWM_DESC_TILED, 32, 256, 128, 64, 64, 0, 0x0D000804u},
        {HWM_DESC_TILED, 8, 1024, 256, 128, 128, 0x20000000u, 0x0BD00808u},  // bit 29 cleared
    };
    for (const Case& c : cases) {
        HWMARG_DESC2D_KRV d = Desc(nullptr, 0, 0, 0, c.bpp, c.pitch, c.height);
        d.Flags = c.flags;
        d.TileWidth = c.tileW;
        d.TileHeight = c.tileH;
        EXPECT_EQ(c.word, hwmiCESurfaceWord_krv(&d, &d, c.tmpl)) << std::hex << c.word;
    }
}

class CopyEngine : public hwmopstest::CreatedServer {
protected:
    // Fills the rectangle form of the copy record. The same record type also carries the buffer
    // form built by CopyBuf, and CopyFlags with HWM_COPY_2D tells the copy code which one to read.
    HWMARG_VIDMEMCOPY_KRV Copy2D(const HWMARG_DESC2D_KRV& dst, const HWMARG_DESC2D_KRV& src,
                                 uint32_t w, uint32_t h, uint32_t flags = HWM_COPY_2D)
    {
        HWMARG_VIDMEMCOPY_KRV c = {};
        c.Copy2D.Dst = dst;
        c.Copy2D.Src = src;
        c.Copy2D.Size = {w, h};
        c.CopyFlags = flags;
        return c;
    }
    // Fills the linear buffer form, whose offsets and size are all in bits so that half bytes can
    // be expressed. CopyFlags stays zero. The size is signed, which lets a test pass a negative
    // one.
    HWMARG_VIDMEMCOPY_KRV CopyBuf(MM_ALLOCATION_KRV* dst, uint64_t dstBits,
                                  MM_ALLOCATION_KRV* src, const void* host, uint64_t srcBits,
                                  int64_t bits)
    {
        HWMARG_VIDMEMCOPY_KRV c = {};
        c.Buffer.pDstAllocation = dst;
        c.Buffer.DstBitOffset = dstBits;
        c.Buffer.pSrcAllocation = src;
        c.Buffer.pSrcHostData = host;
        c.Buffer.SrcBitOffset = srcBits;
        // A missing source allocation is what makes this a host copy; the host pointer alone does
        // not set the flag.
        c.Buffer.SrcFlags = src == nullptr ? HWM_DESC_HOST : 0u;
        c.Buffer.SizeInBits = bits;
        return c;
    }
};

TEST_F(CopyEngine, ColourFillGolden)
{
    Up();
    MM_ALLOCATION_KRV* a = Alloc(65536);
    HWMARG_VIDMEMCOLORFILL_KRV fill = {};
    fill.Dst = Desc(a, 0x100, 3, 5, 32, 64, 16);
    fill.Size = {10, 4};
    fill.Color = 0x11223344u;
    fill.PacketFlag = 1;
    ASSERT_EQ(QV_OK, hwmiVidMemColorFill_krv(Server(), &fill, nullptr));
    const uint32_t g = a->GpuAddress;
    // The packet is 22 words: the colour, the destination address and surface word, the masks,
    // then the point and the size. The pitch of 64 pixels at 4 bytes appears as 0x100 in the
    // surface word.
    Words expect = Cat({{0x30030414u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x11223344u, 0, 0x3000044Cu,
                         g + 0x100u, 0, 0x30000450u, 0x05000100u, 0x30000410u, 0xFFFFFFFFu,
                         0x3000040Cu, 0, 0x30000400u, 0, 0x30000404u, 0x3FFF3FFFu, 0xBDF033C8u,
                         0, Pt(3, 5), Pt(10, 4)},
                        kClose});
    EXPECT_EQ(expect, Submit()) << qvemu::Decode(last_);
    std::vector<qvemu::PatchListEntry> p = Patches(HWM_CE_CLASS_DST);
    ASSERT_EQ(2u, p.size());
    EXPECT_EQ(Handle(a), PatchHandle(p[0]));
    EXPECT_EQ(SlotBase[HWM_CE_CLASS_DST], p[0].slotId);
    EXPECT_EQ(0x100u, p[0].allocationOffset);
    // The address is word 6 of the packet, and four header dwords precede the words Submit
    // returns, so the patch lies at byte (4 + 6) * 4 = 40.
    EXPECT_EQ((4u + 6u) * 4u, p[0].patchOffset);
    EXPECT_EQ(1u, last_.allocations[p[0].allocationIndex].flags & 1u);
    EXPECT_EQ(0u, p[1].allocationIndex);  // the slot released after the packet
    // The release is recorded at the first word after the 22-word packet, and it points the slot
    // at allocation index 0.
    EXPECT_EQ((4u + 22u) * 4u, p[1].patchOffset);
}

TEST_F(CopyEngine, VideoMemoryCopyGoldenWithColourKey)
{
    Up();
    MM_ALLOCATION_KRV* a = Alloc(65536);
    MM_ALLOCATION_KRV* b = Alloc(65536);
    HWMARG_DESC2D_KRV src = Desc(b, 0x40, 4, 0, 16, 256, 64);
    src.Flags = HWM_DESC_COLORKEY;
    src.ColorKey = 0xABCDEFu;
    HWMARG_VIDMEMCOPY_KRV c = Copy2D(Desc(a, 0, 1, 2, 16, 128, 64), src, 8, 8);
    ASSERT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &c, nullptr));
    // Both submissions must match word for word except for the key mask, so that is the lambda's
    // one parameter. The surface words show the pitches in bytes: 256 pixels of 16 bits give 0x200
    // and 128 give 0x100.
    auto expect = [&](uint32_t keyMask) {
        return Cat({{0x30000444u, b->GpuAddress + 0x40u, 0, 0x30000448u, 0x05200200u,
                     0x3000044Cu, a->GpuAddress, 0, 0x30000450u, 0x05200100u, 0x30000410u,
                     0xFFFFFFFFu, 0x3000040Cu, 0, 0x3001042Cu, keyMask, 0xABCDEFu, 0x30000400u,
                     0, 0x30000404u, 0x3FFF3FFFu, 0xBDCC3090u, Pt(4, 0), Pt(1, 2), Pt(8, 8)},
                    kClose});
    };
    EXPECT_EQ(expect(0xFFFFFFFFu), Submit()) << qvemu::Decode(last_);
    std::vector<qvemu::PatchListEntry> srcRefs = Patches(HWM_CE_CLASS_SRC);
    ASSERT_EQ(2u, srcRefs.size());
    EXPECT_EQ(Handle(b), PatchHandle(srcRefs[0]));
    // The descriptor's offset has to reach the patch entry as well as the address word, since the
    // two must describe the same place.
    EXPECT_EQ(0x40u, srcRefs[0].allocationOffset);
    EXPECT_EQ(0u, last_.allocations[srcRefs[0].allocationIndex].flags & 1u);  // read only

    // A key on an X8R8G8B8 source ignores the top byte.
    auto owner = std::make_unique<RM_RESOURCE_KRV>();
    owner->Hw_Surf_Format = 81;
    // The format is looked up through the source allocation's resource, so attaching one to b is
    // enough to change the mask.
    b->pResource = owner.get();
    ASSERT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &c, nullptr));
    // The resource belongs to this test, so the pointer is cleared before the owner goes out of
    // scope and leaves the allocation pointing at freed memory.
    b->pResource = nullptr;
    EXPECT_EQ(expect(0x00FFFFFFu), Submit());
}

TEST_F(CopyEngine, HostCopyGoldenGathersRowsAtThePitch)
{
    Up();
    MM_ALLOCATION_KRV* a = Alloc(65536);
    uint32_t host[6 * 3];
    // Each pixel holds its own index, so a wrong row step or start column shows up directly in the
    // packet data.
    for (uint32_t i = 0; i < 18; ++i) host[i] = 0xA0000000u + i;
    HWMARG_DESC2D_KRV src = Desc(nullptr, 0, 1, 1, 32, 6, 3);
    src.Flags = HWM_DESC_HOST;
    src.pHostData = host;
    HWMARG_VIDMEMCOPY_KRV c = Copy2D(Desc(a, 0, 2, 3, 32, 64, 16), src, 4, 2);
    ASSERT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &c, nullptr));
    // The source starts at (1, 1) with a pitch of 6, so the first row begins at host[1 * 6 + 1] =
    // host[7] and the second at host[13]. The inline rows are packed without the gap, giving 4 * 2
    // = 8 dwords, the count in the low bits of 0xC0000008.
    Words expect = Cat({kHostPrefix,
                        {0x3000044Cu, a->GpuAddress, 0, 0x30000450u, 0x05000100u, 0x30000410u,
                         0xFFFFFFFFu, 0x3000040Cu, 0, 0x30000400u, 0, 0x30000404u, 0x3FFF3FFFu,
                         0xBDCC3300u, 0, Pt(2, 3), Pt(4, 2), 0xC0000008u},
                        {host[7], host[8], host[9], host[10], host[13], host[14], host[15],
                         host[16]},
                        kClose});
    EXPECT_EQ(expect, Submit()) << qvemu::Decode(last_);
    // The caller's record is left as it was.
    EXPECT_EQ(nullptr, c.Copy2D.Src.pAllocation);
    EXPECT_EQ(HWM_DESC_HOST, c.Copy2D.Src.Flags);
}

TEST_F(CopyEngine, ZeroByteHostCopyWritesNothing)
{
    Up();
    MM_ALLOCATION_KRV* a = Alloc(4096);
    uint32_t host[4] = {};
    HWMARG_DESC2D_KRV src = Desc(nullptr, 0, 0, 0, 32, 4, 4);
    src.Flags = HWM_DESC_HOST;
    src.pHostData = host;
    // A width of zero with a height of 4 is an empty copy: it must succeed without a packet and
    // without the closing words.
    HWMARG_VIDMEMCOPY_KRV c = Copy2D(Desc(a, 0, 0, 0, 32, 4, 4), src, 0, 4);
    ASSERT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &c, nullptr));
    EXPECT_TRUE(Submit().empty());  // at most the open buffer's header went out
}

// Walks a stream of host packets: their destination points, sizes and data.
struct HostChunk {
    uint32_t dstPt, size, count;
    Words data;
};
// Splits a submitted stream into its host packets and counts the closing words between them. It
// stops at the first word that does not start a host packet, so callers check the number of chunks
// to know that the whole stream was understood.
std::vector<HostChunk> HostChunks(const Words& w, size_t* closeWords)
{
    std::vector<HostChunk> out;
    size_t i = 0;
    *closeWords = 0;
    // A packet has 24 words ahead of its data, six of prefix and 18 of set-up, and all of them
    // must be present before the fixed positions below are read.
    while (i + 24 <= w.size() && w[i] == 0x64040C00u) {
        HostChunk c;
        c.dstPt = w[i + 21];
        c.size = w[i + 22];
        // The low 26 bits hold the number of data dwords; the bits above belong to the command.
        c.count = w[i + 23] & 0x3FFFFFFu;
        c.data.assign(w.begin() + i + 24, w.begin() + i + 24 + c.count);
        out.push_back(c);
        i += 24 + c.count;
        // Closing words have to be stepped over here, otherwise the next packet's prefix would not
        // be found at i.
        while (i < w.size() && (w[i] == 0xD0140000u || w[i] == 0xD0180000u || w[i] == 0xEF000400u)) {
            ++i;
            ++*closeWords;
        }
    }
    return out;
}

TEST_F(CopyEngine, HostCopyIsChunkedByTheRoomFigure)
{
    Up();
    MM_ALLOCATION_KRV* a = Alloc(65536);
    uint32_t host[64 * 2];
    for (uint32_t i = 0; i < 128; ++i) host[i] = i;
    HWMARG_DESC2D_KRV src = Desc(nullptr, 0, 0, 0, 32, 64, 2);
    src.Flags = HWM_DESC_HOST;
    src.pHostData = host;
    HWMARG_VIDMEMCOPY_KRV c = Copy2D(Desc(a, 0, 10, 20, 32, 128, 32), src, 64, 2);
    OpenBuffer();
    // The figure is set after OpenBuffer because a fresh buffer comes with room of its own, which
    // would hide the small value.
    Server()->RoomFigure = 100;  // rows of 256 bytes go in pieces of 100, 100 and 56
    ASSERT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &c, nullptr));
    Words w = Submit();
    size_t closing = 0;
    std::vector<HostChunk> chunks = HostChunks(w, &closing);
    ASSERT_EQ(6u, chunks.size()) << qvemu::DecodeWords(w);
    EXPECT_EQ(6u * 2u + 1u, closing);  // the trailer only after the last chunk
    EXPECT_EQ(0xEF000400u, w.back());
    // In pixels of 4 bytes, the pieces of 100, 100 and 56 bytes are 25, 25 and 14 wide.
    const uint32_t cols[3] = {0, 25, 50}, widths[3] = {25, 25, 14};
    // Pieces run along a row before moving to the next. For k = 4 the row is 1 and the column 25,
    // so the destination is (35, 21) and the data starts at host[64 + 25] = host[89].
    for (uint32_t k = 0; k < 6; ++k) {
        const uint32_t row = k / 3, col = cols[k % 3], width = widths[k % 3];
        EXPECT_EQ(Pt(10 + col, 20 + row), chunks[k].dstPt) << k;
        EXPECT_EQ(Pt(width, 1), chunks[k].size) << k;
        EXPECT_EQ(Words(host + row * 64 + col, host + row * 64 + col + width), chunks[k].data)
            << k;
    }

    // Whole rows when a row fits: 16 pixels of 4 bytes in a room of 100
    // give one row per chunk (100 / 64).
    HWMARG_VIDMEMCOPY_KRV narrow = Copy2D(Desc(a, 0, 0, 0, 32, 128, 32), src, 16, 2);
    // With the source pitch cut to 16 the second row follows directly at host[16], which the last
    // check of this test relies on.
    narrow.Copy2D.Src.Pitch = 16;
    OpenBuffer();
    Server()->RoomFigure = 100;
    ASSERT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &narrow, nullptr));
    chunks = HostChunks(Submit(), &closing);
    ASSERT_EQ(2u, chunks.size());
    EXPECT_EQ(Pt(0, 1), chunks[1].dstPt);
    EXPECT_EQ(Pt(16, 1), chunks[1].size);
    EXPECT_EQ(Words(host + 16, host + 32), chunks[1].data);
}

TEST_F(CopyEngine, TinyRoomTakesTheTemporaryAllocationPath)
{
    Up();
    MM_ALLOCATION_KRV* a = Alloc(65536);
    uint32_t host[16];
    for (uint32_t i = 0; i < 16; ++i) host[i] = 0x100u + i;
    HWMARG_DESC2D_KRV src = Desc(nullptr, 0, 0, 0, 32, 16, 1);
    src.Flags = HWM_DESC_HOST;
    src.pHostData = host;
    HWMARG_VIDMEMCOPY_KRV c = Copy2D(Desc(a, 0, 0, 0, 32, 64, 16), src, 16, 1);
    OpenBuffer();
    // A pixel takes 4 bytes, so a figure of 2 leaves no piece that could be sent inline and
    // chunking cannot make progress.
    Server()->RoomFigure = 2;  // not even one dword fits
    ASSERT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &c, nullptr));
    Words w = Submit();
    // 25 words of a video-memory copy and three closing words, with no inline data.
    ASSERT_EQ(28u, w.size()) << qvemu::DecodeWords(w);
    EXPECT_EQ(0x30000444u, w[0]);                      // a video-memory copy ...
    EXPECT_EQ(0x05000040u, w[4]);                      // ... from a packed 16-pixel source
    std::vector<qvemu::PatchListEntry> src1 = Patches(HWM_CE_CLASS_SRC);
    ASSERT_EQ(2u, src1.size());
    // The source patch must name a real allocation that is not the destination, which leaves the
    // temporary one.
    EXPECT_NE(0u, PatchHandle(src1[0]));
    EXPECT_NE(Handle(a), PatchHandle(src1[0]));
    // One allocation above the base count is the destination a; a second would mean that the
    // temporary source had leaked.
    EXPECT_EQ(baseAllocations_ + 1u, qvemu::LiveAllocations());  // the temporary one is gone

    // With a cursor, a copy beyond the inline limit of the room figure does
    // the same in the chunking variant.
    OpenBuffer();
    Server()->RoomFigure = 40;  // 10 inline dwords; the copy needs 16
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** p) { return hwmVidMemCopy_krv(Server(), &c, p); }));
    w = Submit();
    ASSERT_EQ(28u, w.size());
    EXPECT_EQ(0x30000444u, w[0]);
}

// Calls the helper directly and reads back what it stored. The caller supplies an empty allocation
// record in the source descriptor; the helper fills it, and the caller has to free it.
TEST_F(CopyEngine, TemporarySourceHoldsTheHostRows)
{
    Up();
    uint32_t host[5 * 3];
    for (uint32_t i = 0; i < 15; ++i) host[i] = 0xC0u + i;
    MM_ALLOCATION_KRV temp = {};
    HWMARG_DESC2D_KRV src = Desc(&temp, 0, 1, 1, 32, 5, 3);
    src.Flags = HWM_DESC_HOST;
    src.pHostData = host;
    HWMARG_VIDMEMCOPY_KRV c = Copy2D(Desc(nullptr, 0, 0, 0, 32, 8, 8), src, 3, 2);
    ASSERT_EQ(QV_OK, hwmiCreateTempSrcAllocation_krv(Server(), &c));
    ASSERT_NE(0u, temp.hAllocation);
    // The descriptor is rewritten to match the packed copy: no longer host data, origin at zero,
    // and a pitch and height equal to the copied 3 by 2 rectangle. Keeping the old origin would
    // apply the offset twice.
    EXPECT_EQ(0u, c.Copy2D.Src.Flags & HWM_DESC_HOST);
    EXPECT_EQ(0u, c.Copy2D.Src.X);
    EXPECT_EQ(0u, c.Copy2D.Src.Y);
    EXPECT_EQ(3u, c.Copy2D.Src.Pitch);
    EXPECT_EQ(2u, c.Copy2D.Src.Height);
    const uint32_t* cpu = static_cast<const uint32_t*>(Map(&temp));
    ASSERT_NE(nullptr, cpu);
    // Rows of 5 pixels read from (1, 1) start at 1 * 5 + 1 = 6 and at 11, three pixels each.
    EXPECT_EQ((Words{host[6], host[7], host[8], host[11], host[12], host[13]}), Words(cpu, cpu + 6));
    Unmap(&temp);
    EXPECT_EQ(QV_OK, mmFree_krv(Server(), &temp));

    // The buffer form takes the bytes from the bit offset on.
    MM_ALLOCATION_KRV temp2 = {};
    // Skipping 8 bytes lands on host[2], and 12 bytes cover three dwords. The bit offset must then
    // be zero, because the temporary copy already starts at the first wanted byte.
    HWMARG_VIDMEMCOPY_KRV b = CopyBuf(nullptr, 0, &temp2, host, 8 * 8, 8 * 12);
    ASSERT_EQ(QV_OK, hwmiCreateTempSrcAllocation_krv(Server(), &b));
    EXPECT_EQ(0u, b.Buffer.SrcBitOffset);
    cpu = static_cast<const uint32_t*>(Map(&temp2));
    ASSERT_NE(nullptr, cpu);
    EXPECT_EQ((Words{host[2], host[3], host[4]}), Words(cpu, cpu + 3));
    Unmap(&temp2);
    EXPECT_EQ(QV_OK, mmFree_krv(Server(), &temp2));
}

TEST_F(CopyEngine, FirstVariantWithoutHostBlitsAndTheFlushingApplications)
{
    Up();
    MM_ALLOCATION_KRV* a = Alloc(65536);
    uint32_t host[64 * 2] = {};
    HWMARG_DESC2D_KRV src = Desc(nullptr, 0, 0, 0, 32, 64, 2);
    src.Flags = HWM_DESC_HOST;
    src.pHostData = host;
    HWMARG_VIDMEMCOPY_KRV c = Copy2D(Desc(a, 0, 0, 0, 32, 128, 32), src, 64, 2);
    // Clearing this option selects the variant that does not chunk: a host copy goes inline in one
    // packet or takes a temporary source.
    Server()->RegOptions.VOGDW_CEHOSTBLT = 0;
    OpenBuffer();
    // The data is 64 * 2 * 4 = 512 bytes, well beyond 100.
    Server()->RoomFigure = 100;  // the probe leaves the open buffer's figure: not inline
    ASSERT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &c, nullptr));
    Words w = Submit();
    ASSERT_EQ(28u, w.size()) << qvemu::DecodeWords(w);  // one copy from a temporary source
    EXPECT_EQ(0x30000444u, w[0]);

    OpenBuffer();  // a fresh buffer: room enough
    ASSERT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &c, nullptr));
    w = Submit();
    // 24 packet words, 64 * 2 = 128 data dwords and the three closing words. The count of 128 is
    // the 0x80 in the next check.
    ASSERT_EQ(24u + 128u + 3u, w.size());  // one host packet, no chunks
    EXPECT_EQ(0xC0000080u, w[23]);

    // Application 126 submits right after the copy.
    const uint32_t savedApp = Server()->pPatch->appId;
    Server()->pPatch->appId = 126;
    // Records are cleared so that the single submission counted below can come from this copy
    // alone, with no call to Submit.
    qvemu::ClearRecords();
    ASSERT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &c, nullptr));
    EXPECT_EQ(1u, qvemu::Submissions().size());
    Server()->pPatch->appId = savedApp;
}

TEST_F(CopyEngine, BufferCopyWritesHalfBytesWithNibbleMasks)
{
    Up();
    MM_ALLOCATION_KRV* a = Alloc(4096);
    MM_ALLOCATION_KRV* b = Alloc(4096);
    // Destination from the high nibble of byte 100, 40 bytes long, ending in
    // the low nibble of byte 140.
    HWMARG_VIDMEMCOPY_KRV c = CopyBuf(a, 100 * 8 + 4, b, nullptr, 36 * 8 + 4, 40 * 8);
    ASSERT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &c, nullptr));
    Words w = Submit();
    // Three copies of 25 words each, in the order lead, tail, body, share one set of closing
    // words.
    ASSERT_EQ(3u * 25u + 3u, w.size()) << qvemu::DecodeWords(w);
    const uint32_t ga = a->GpuAddress, gb = b->GpuAddress;
    Words lead(w.begin(), w.begin() + 25);
    // Destination addresses are rounded down to 32 bytes and the rest becomes the x position: byte
    // 100 is 96 + 4. The source address is used as it is, byte 36. The mask 0xF0F0F0F0 lets
    // through the high nibble alone, so the low nibble of byte 100 survives.
    EXPECT_EQ((Words{0x30000444u, gb + 36u, 0, 0x30000448u, 0x03D00020u, 0x3000044Cu, ga + 96u, 0,
                     0x30000450u, 0x03D00020u, 0x30000410u, 0xF0F0F0F0u, 0x3000040Cu, 0,
                     0x3001042Cu, 0, 0, 0x30000400u, 0, 0x30000404u, 0x3FFF3FFFu, 0xBDCC3080u, 0,
                     Pt(4, 0), Pt(1, 1)}),
              lead);
    // The tail: the low nibble of byte 140 from source byte 76.
    EXPECT_EQ(gb + 76u, w[25 + 1]);
    EXPECT_EQ(ga + 128u, w[25 + 6]);
    EXPECT_EQ(0x0F0F0F0Fu, w[25 + 11]);
    EXPECT_EQ(Pt(12, 0), w[25 + 23]);
    // The body: bytes 101-139 from source bytes 37-75.
    EXPECT_EQ(gb + 37u, w[50 + 1]);
    EXPECT_EQ(ga + 96u, w[50 + 6]);
    EXPECT_EQ(0x03D00040u, w[50 + 9]);  // pitch (39 + 5 + 31) & ~31 = 64
    EXPECT_EQ(0xFFFFFFFFu, w[50 + 11]);
    EXPECT_EQ(Pt(5, 0), w[50 + 23]);
    // Two half bytes at the ends leave 39 whole bytes, one row with every bit enabled.
    EXPECT_EQ(Pt(39, 1), w[50 + 24]);
    EXPECT_EQ(kClose, Words(w.end() - 3, w.end()));
}

TEST_F(CopyEngine, HostBufferCopyMasksTheBytesOfPartialDwords)
{
    Up();
    MM_ALLOCATION_KRV* a = Alloc(4096);
    // Each byte is 0x10 plus its index, so the little-endian word 0x14131211 can be read as source
    // bytes 1 to 4.
    const uint8_t host[12] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B};
    // Builds the expected packet for one row of 32-bit pixels. A pixel is one dword, so the width
    // serves both as the size and as the data count. Block is the destination rounded down to 32
    // bytes and x the dword within it.
    auto hostPacket = [&](uint32_t block, uint32_t mask, uint32_t x, uint32_t width,
                          uint32_t pitchBytes, Words data) {
        return Cat({kHostPrefix,
                    {0x3000044Cu, a->GpuAddress + block, 0, 0x30000450u, 0x05000000u | pitchBytes,
                     0x30000410u, mask, 0x3000040Cu, 0, 0x30000400u, 0, 0x30000404u, 0x3FFF3FFFu,
                     0xBDCC3300u, 0, Pt(x, 0), Pt(width, 1), 0xC0000000u | width},
                    data});
    };
    // Host data goes out in whole dwords, so bytes outside the copy are kept by the mask.
    // Destination byte 7 is byte 3 of dword 1, hence x = 1 and mask 0xFF000000; the other eight
    // bytes fill dwords 2 and 3. For byte 36 with 6 bytes, dword 1 of block 32 is whole, and the
    // two bytes left go to dword 2 with mask 0x0000FFFF. That partial packet comes before the
    // body.
    struct Case {
        uint32_t dstByte, srcByte, bytes;
        Words expect;
    } cases[] = {
        // One byte before a dword boundary, then two whole dwords.
        {7, 0, 9,
         Cat({hostPacket(0, 0xFF000000u, 1, 1, 32, {0x10000000u}),
              hostPacket(0, 0xFFFFFFFFu, 2, 2, 32, {0x14131211u, 0x18171615u}), kClose})},
        // The same from source byte 1: the lead byte is source byte 1, not a
        // byte of the source's first dword.
        {7, 1, 9,
         Cat({hostPacket(0, 0xFF000000u, 1, 1, 32, {0x11000000u}),
              hostPacket(0, 0xFFFFFFFFu, 2, 2, 32, {0x15141312u, 0x19181716u}), kClose})},
        // Aligned start, two bytes left over at the end.
        {36, 0, 6,
         Cat({hostPacket(32, 0x0000FFFFu, 2, 1, 32, {0x00001514u}),
              hostPacket(32, 0xFFFFFFFFu, 1, 1, 32, {0x13121110u}), kClose})},
        // Two bytes inside one dword.
        {5, 0, 2, Cat({hostPacket(0, 0x00FFFF00u, 1, 1, 32, {0x00111000u}), kClose})},
    };
    for (const Case& k : cases) {
        HWMARG_VIDMEMCOPY_KRV c =
            CopyBuf(a, k.dstByte * 8ull, nullptr, host, k.srcByte * 8ull, k.bytes * 8ll);
        ASSERT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &c, nullptr));
        EXPECT_EQ(k.expect, Submit()) << k.dstByte << "/" << k.srcByte << "\n" << qvemu::Decode(last_);
    }
}

TEST_F(CopyEngine, LongBufferBodiesSplitIntoWholeRowPackets)
{
    Up();
    MM_ALLOCATION_KRV* a = Alloc(4096);
    MM_ALLOCATION_KRV* b = Alloc(4096);
    // Records of the same allocations that claim no size: the packets reach
    // far beyond them, which only matters to a copy engine that runs them.
    MM_ALLOCATION_KRV bigA = *a, bigB = *b;
    // A size of zero lets the copy past the range check, which would otherwise refuse it as it
    // does in BadBufferCopiesAreRefused. The real allocations are just 4096 bytes.
    bigA.Size = bigB.Size = 0;
    // One packet covers at most 16384 rows of 16384 bytes, so this length needs two full packets
    // and a rest of 100 bytes. In bits it is 4294968096, which no longer fits in 32 bits.
    const uint64_t bytes = 16384ull * 16384ull * 2ull + 100ull;
    HWMARG_VIDMEMCOPY_KRV c = CopyBuf(&bigA, 0, &bigB, nullptr, 0, (int64_t)(bytes * 8u));
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** p) { return hwmVidMemCopy_krv(Server(), &c, p); }));
    Words buf = Submit();
    ASSERT_EQ(3u * 25u + 3u, buf.size());
    // A full packet moves 16384 * 16384 = 0x10000000 bytes, and both addresses advance by that
    // much each time.
    const uint32_t offsets[3] = {0, 0x10000000u, 0x20000000u};
    const uint32_t sizes[3] = {Pt(16384, 16384), Pt(16384, 16384), Pt(100, 1)};
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(b->GpuAddress + offsets[k], buf[25 * k + 1]) << k;
        EXPECT_EQ(a->GpuAddress + offsets[k], buf[25 * k + 6]) << k;
        EXPECT_EQ(sizes[k], buf[25 * k + 24]) << k;
    }
    EXPECT_EQ(0x03D00000u | 128u, buf[50 + 9]);  // the 100-byte rest: pitch 128
}

TEST_F(CopyEngine, BadBufferCopiesAreRefused)
{
    Up();
    MM_ALLOCATION_KRV* a = Alloc(4096);
    MM_ALLOCATION_KRV* b = Alloc(4096);
    uint8_t host[16] = {};
    // Each record breaks one rule. A copy cannot move a low nibble to a high one, so bit 4 of both
    // offsets must agree, and the size must be a multiple of 4 bits. The range cases start 4 bytes
    // before the end and ask for 8. Host sources are stricter and need whole bytes.
    struct Case {
        HWMARG_VIDMEMCOPY_KRV copy;
        const char* what;
    } cases[] = {
        {CopyBuf(a, 0, b, nullptr, 0, -8), "negative size"},
        {CopyBuf(a, 4, b, nullptr, 0, 64), "nibbles that do not match"},
        {CopyBuf(a, 0, b, nullptr, 0, 6), "not whole nibbles"},
        {CopyBuf(a, (a->Size - 4) * 8, b, nullptr, 0, 64), "beyond the destination"},
        {CopyBuf(a, 0, b, nullptr, (b->Size - 4) * 8, 64), "beyond the source"},
        {CopyBuf(a, 4, nullptr, host, 0, 64), "host copy not in whole bytes"},
        {CopyBuf(a, 0, nullptr, nullptr, 0, 64), "no host bytes"},
        {CopyBuf(nullptr, 0, b, nullptr, 0, 64), "no destination"},
    };
    for (Case& k : cases)
        EXPECT_EQ(QV_E_INVALIDARG, hwmVidMemCopy_krv(Server(), &k.copy, nullptr)) << k.what;
    // A size of zero is valid, unlike a negative one: the call succeeds and writes no packet.
    HWMARG_VIDMEMCOPY_KRV none = CopyBuf(a, 0, b, nullptr, 0, 0);
    EXPECT_EQ(QV_OK, hwmVidMemCopy_krv(Server(), &none, nullptr));
    EXPECT_TRUE(Submit().empty());  // at most the open buffer's header went out
}

TEST_F(CopyEngine, SharpCopyGoldens)
{
    Up();
    MM_ALLOCATION_KRV* a = Alloc(4096);
    MM_ALLOCATION_KRV* b = Alloc(4096);
    uint32_t chunk0[4] = {0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E0F10u};
    // The second chunk has no data, and its place in the stream must be filled with four zero
    // dwords so that the later bytes keep their positions.
    const void* chunks[2] = {chunk0, nullptr};
    uint32_t counters[2] = {5, 7};
    HWM_SHARP_CHUNKLIST_KRV list = {chunks, counters, 2};
    // The host pointer carries the chunk list here rather than raw bytes. Two chunks of 16 bytes
    // make the 32-byte size, and destination byte 72 splits into a base of 64 and 8 bytes, which
    // is x = 2 in 32-bit pixels.
    HWMARG_VIDMEMCOPY_KRV host = CopyBuf(a, 72 * 8, nullptr, &list, 0, 32 * 8);
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** p) { return hwmHostSharpCopy_krv(Server(), &host, p); }));
    EXPECT_EQ(Cat({kHostPrefix,
                   {0x3000044Cu, a->GpuAddress + 64u, 0, 0x30000450u, 0x05000040u, 0x30000410u,
                    0xFFFFFFFFu, 0, 0, 0x30000400u, 0, 0x30000404u, 0x3FFF3FFFu, 0xBDCC3300u, 0,
                    Pt(2, 0), Pt(8, 1), 0xC0000008u},
                   Words(chunk0, chunk0 + 4), {0, 0, 0, 0}, kClose}),
              Submit())
        << qvemu::Decode(last_);
    // Both counters rise by 96, from 5 to 101 and from 7 to 103, including the one whose chunk is
    // null.
    EXPECT_EQ(101u, counters[0]);
    EXPECT_EQ(103u, counters[1]);

    // This form puts both byte offsets straight into the addresses and leaves the points at zero.
    // The 64 bytes go as one row of 16 pixels of 4 bytes.
    HWMARG_VIDMEMCOPY_KRV desc = CopyBuf(a, 256 * 8, b, nullptr, 16 * 8, 64 * 8);
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** p) { return hwmDescSharpCopy_krv(Server(), &desc, p); }));
    EXPECT_EQ(Cat({{0x30000444u, b->GpuAddress + 16u, 0, 0x30000448u, 0x05000040u, 0x3000044Cu,
                    a->GpuAddress + 256u, 0, 0x30000450u, 0x05000040u, 0x30000410u, 0xFFFFFFFFu,
                    0, 0, 0, 0, 0, 0x30000400u, 0, 0x30000404u, 0x3FFF3FFFu, 0xBDCC3080u, 0, 0,
                    Pt(16, 1)},
                   kClose}),
              Submit());

    // The packet functions need a cursor.
    EXPECT_EQ(QV_E_INVALIDARG, hwmHostSharpCopy_krv(Server(), &host, nullptr));
    EXPECT_EQ(QV_E_INVALIDARG, hwmDescSharpCopy_krv(Server(), &desc, nullptr));
}

}  // namespace

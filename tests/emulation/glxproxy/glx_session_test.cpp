// The proxy's stream transformer on hand-made protocol bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "glx_session.h"

namespace {

using Bytes = std::vector<uint8_t>;
using glxproxy::Session;
using glxproxy::SharedState;

// Little-endian (or big-endian) message builder.
struct Wire {
    // The byte order of one connection. Setup announces it, and the helpers for 16-bit and 32-bit
    // fields, reading as well as writing, follow it, so one Wire must serve both directions of a
    // session.
    bool big = false;
    void P16(Bytes* b, uint16_t v) const
    {
        if (big) {
            b->push_back(uint8_t(v >> 8));
            b->push_back(uint8_t(v));
        } else {
            b->push_back(uint8_t(v));
            b->push_back(uint8_t(v >> 8));
        }
    }
    void P32(Bytes* b, uint32_t v) const
    {
        // The shift runs from the top byte down for big-endian and from the bottom up otherwise:
        // 0x00400007 becomes 00 40 00 07 or 07 00 40 00.
        for (int i = 0; i < 4; ++i)
            b->push_back(uint8_t(v >> (8 * (big ? 3 - i : i))));
    }
    uint32_t G32(const Bytes& b, size_t off) const
    {
        uint32_t v = 0;
        // The inverse of P32. The caller must make sure that four bytes exist at the offset, as
        // nothing is checked here.
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(b[off + (big ? 3 - i : i)]) << (8 * i);
        return v;
    }
    uint16_t G16(const Bytes& b, size_t off) const
    {
        return big ? uint16_t(b[off] << 8 | b[off + 1]) : uint16_t(b[off + 1] << 8 | b[off]);
    }

    // Connection set-up with an authorisation name of 18 bytes and data of 16.
    Bytes Setup() const
    {
        // The first byte, 'B' or 'l', tells the receiver how to read all the lengths that follow,
        // so the session has to take it in before anything else.
        Bytes b{uint8_t(big ? 'B' : 'l'), 0};
        P16(&b, 11);
        P16(&b, 0);
        P16(&b, 18);
        P16(&b, 16);
        P16(&b, 0);
        // The 18-byte name is padded to 20 and the 16 bytes of data need no padding, so the whole
        // message is 12 + 20 + 16 = 48 bytes.
        b.resize(b.size() + 20 + 16, 0x5A);
        return b;
    }
    Bytes SetupReply(uint16_t words) const
    {
        Bytes b{1, 0};
        P16(&b, 11);
        P16(&b, 0);
        P16(&b, words);
        // The length field counts 4-byte words after the first 8 bytes: 6 words give a reply of 32
        // bytes.
        b.resize(8 + words * 4u, 0x11);
        return b;
    }
    Bytes QueryExtension(const char* name) const
    {
        Bytes b{glxproxy::kOpQueryExtension, 0};
        size_t n = strlen(name);
        // Two header words plus the name rounded up to whole words: "GLX" gives 3 words, "RENDER"
        // gives 4.
        P16(&b, uint16_t(2 + (n + 3) / 4));
        P16(&b, uint16_t(n));
        P16(&b, 0);
        b.insert(b.end(), name, name + n);
        b.resize((b.size() + 3) & ~size_t(3), 0);
        return b;
    }
    Bytes QueryExtensionReply(uint16_t seq, bool present, uint8_t major) const
    {
        Bytes b{1, 0};
        P16(&b, seq);
        P32(&b, 0);
        // From byte 8 on: present flag, major opcode, first event, first error. The caller passes
        // 0 as the opcode of an absent extension.
        b.push_back(present);
        b.push_back(major);
        b.push_back(present ? 77 : 0);
        b.push_back(present ? 160 : 0);
        b.resize(32, 0);
        return b;
    }
    Bytes Vendor(uint8_t major, uint32_t code, std::vector<uint32_t> args) const
    {
        Bytes b{major, glxproxy::kGlxVendorPrivateWithReply};
        // The length in words counts the header too: two arguments give 5 words, or 20 bytes.
        P16(&b, uint16_t(3 + args.size()));
        P32(&b, code);
        P32(&b, 0);  // context tag
        for (uint32_t a : args)
            P32(&b, a);
        return b;
    }
    Bytes FocusReply(uint16_t seq) const
    {
        Bytes b{1, 2};
        P16(&b, seq);
        P32(&b, 0);
        P32(&b, 0x00400007);  // focus window
        // The filler is not zero, so focus bytes left over in a rewritten vendor reply would show
        // up in the checks for zero words.
        b.resize(32, 0xEE);
        return b;
    }
    Bytes Event(uint8_t type, uint16_t seq) const
    {
        Bytes b{type, 0};
        P16(&b, seq);
        b.resize(32, 0x33);
        return b;
    }
};

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Feeds bytes in chunks of `step` and collects the output.
Bytes Feed(Session* s, const Bytes& in, size_t step, bool fromClient)
{
    Bytes out;
    for (size_t i = 0; i < in.size(); i += step) {
        // The last chunk may be shorter than the step.
        size_t n = std::min(step, in.size() - i);
        // What comes back is what the proxy would pass on to the other side. The pieces are
        // joined, so a test compares the stream and not how it was cut.
        Bytes part = fromClient ? s->FromClient(in.data() + i, n) : s->FromServer(in.data() + i, n);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

class SessionTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { w.big = GetParam(); }
    // Set-up and the GLX query answered with `major` (0: absent).
    void Connect(uint8_t major)
    {
        // The odd chunk sizes cut through the set-up headers. Set-up is not counted as a request,
        // so the GLX query is number 1 and its reply carries that sequence.
        Feed(&session, w.Setup(), 5, true);
        Feed(&session, w.SetupReply(6), 7, false);
        Feed(&session, w.QueryExtension("GLX"), 32, true);
        reply = Feed(&session, w.QueryExtensionReply(1, major != 0, major), 32, false);
    }
    Wire w;
    SharedState shared;
    // Declared after the shared state because it is built with a pointer to it.
    Session session{&shared};
    Bytes reply;
};

TEST_P(SessionTest, PassesEverythingUnchangedInAnyChunking)
{
    // Vendor code 1234 is sent before any opcode has been learned, and the one extension reply
    // below belongs to request 1, the RENDER query, so nothing here may be rewritten.
    Bytes client = Cat({w.Setup(), w.QueryExtension("RENDER"), w.Vendor(150, 1234, {1, 2}),
                        w.QueryExtension("GLX")});
    // A BIG-REQUESTS request: length 0, then 5 words in all.
    Bytes big{0x80, 3, 0, 0};
    w.P32(&big, 5);
    big.resize(20, 0x42);
    client = Cat({client, big});
    Bytes server = Cat({w.SetupReply(3), w.Event(12, 0), w.QueryExtensionReply(1, true, 140)});
    Bytes generic{35, 1};
    w.P16(&generic, 2);
    w.P32(&generic, 2);  // 8 extra bytes
    generic.resize(40, 0x77);
    server = Cat({server, generic, w.Event(2, 3)});
    // A step of 1 splits every field, 3 and 31 fall across message borders, and 4096 delivers each
    // stream whole. Each step needs a new session because parsing state carries over between
    // calls.
    for (size_t step : {1u, 3u, 4u, 31u, 4096u}) {
        SharedState fresh;
        Session s(&fresh);
        EXPECT_EQ(Feed(&s, client, step, true), client) << step;
        EXPECT_EQ(Feed(&s, server, step, false), server) << step;
        // Two extension queries, the vendor request and the big request; the set-up does not
        // count.
        EXPECT_EQ(s.requestCount(), 4u);
        EXPECT_FALSE(s.broken());
    }
}

TEST_P(SessionTest, LearnsTheGlxOpcodeAndAnswersTheVendorRequests)
{
    Connect(150);
    EXPECT_EQ(reply, w.QueryExtensionReply(1, true, 150));
    EXPECT_EQ(shared.glxOpcode, 150);
    // Stays false because the server has GLX itself and its reply went through as it was.
    EXPECT_FALSE(shared.glxAnswered);

    std::vector<glxproxy::VendorRequest> seen;
    std::vector<uint32_t> replied;
    session.onVendorRequest = [&](const glxproxy::VendorRequest& r) { seen.push_back(r); };
    session.onVendorReply = [&](uint32_t code, uint32_t hw, uint32_t window) {
        replied.insert(replied.end(), {code, hw, window});
    };

    // 2060 (screen 0, window 0x400001) goes out as GetInputFocus.
    Bytes create = w.Vendor(150, 2060, {0, 0x400001});
    Bytes out = Feed(&session, create, 32, true);
    Bytes focus{glxproxy::kOpGetInputFocus, 0};
    // The substitute is one request of one word. One request out for one in keeps the server's
    // sequence numbers equal to the client's.
    w.P16(&focus, 1);
    EXPECT_EQ(out, focus);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes, create);
    // The GLX query in Connect was request 1.
    EXPECT_EQ(seen[0].sequence, 2);
    EXPECT_EQ(glxproxy::FormatVendorRequest(seen[0]).substr(0, 24), "vendor=2060 seq=2 bytes=");

    // An event first, then the focus reply becomes the vendor reply.
    Bytes back = Feed(&session, Cat({w.Event(12, 1), w.FocusReply(2)}), 9, false);
    ASSERT_EQ(back.size(), 64u);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 32), w.Event(12, 1));
    Bytes vr(back.begin() + 32, back.end());
    EXPECT_EQ(vr[0], 1);
    EXPECT_EQ(vr[1], 0);
    EXPECT_EQ(w.G16(vr, 2), 2);
    EXPECT_EQ(w.G32(vr, 4), 0u);
    uint32_t hw = w.G32(vr, 8);
    EXPECT_NE(hw, 0u);
    EXPECT_EQ(w.G32(vr, 12), 0u);
    // The handle in the reply is the key under which the window is remembered; the later requests
    // depend on this entry.
    EXPECT_EQ(shared.drawables.at(hw), 0x400001u);

    // 2062 for the window: words 0-2 zero (no overlay); 2061 forgets it.
    Bytes present = w.Vendor(150, 2062, {0x400001, 0x77, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(present.size(), 68u);
    EXPECT_EQ(Feed(&session, present, 68, true), focus);
    Bytes pr = Feed(&session, w.FocusReply(3), 32, false);
    for (size_t off = 4; off < 32; off += 4)
        EXPECT_EQ(w.G32(pr, off), 0u) << off;
    // 2061 names the window and also the handle that 2060 gave out.
    Feed(&session, w.Vendor(150, 2061, {0, 0x400001, hw}), 24, true);
    Feed(&session, w.FocusReply(4), 32, false);
    EXPECT_TRUE(shared.drawables.empty());
    // One triple for each reply. The 2062 request carried only the window, so its handle was
    // looked up in the shared table.
    EXPECT_EQ(replied, (std::vector<uint32_t>{2060, hw, 0x400001, 2062, hw, 0x400001, 2061, hw,
                                              0x400001}));

    // A real GetInputFocus of the client keeps its reply.
    Bytes own{glxproxy::kOpGetInputFocus, 0};
    w.P16(&own, 1);
    EXPECT_EQ(Feed(&session, own, 4, true), own);
    EXPECT_EQ(Feed(&session, w.FocusReply(5), 32, false), w.FocusReply(5));
}

TEST_P(SessionTest, AnswersGlxItselfWhenTheServerHasNone)
{
    // With 255 marked as seen, the choice falls on 254, the next one down.
    shared.opcodeSeen[255] = true;  // taken by another extension
    Connect(0);
    EXPECT_EQ(reply[8], 1);
    EXPECT_EQ(reply[9], 254);
    EXPECT_EQ(reply[10], 0);
    EXPECT_EQ(reply[11], 0);
    EXPECT_TRUE(shared.glxAnswered);
    // The opcode the proxy handed out must from now on be recognised as GLX, just like one learned
    // from a server.
    Bytes out = Feed(&session, w.Vendor(254, 2060, {0, 5}), 20, true);
    EXPECT_EQ(out[0], glxproxy::kOpGetInputFocus);
    // A second connection is told the same opcode.
    Session second(&shared);
    Feed(&second, w.Setup(), 64, true);
    Feed(&second, w.SetupReply(1), 64, false);
    Feed(&second, w.QueryExtension("GLX"), 64, true);
    Bytes r2 = Feed(&second, w.QueryExtensionReply(1, false, 0), 64, false);
    EXPECT_EQ(r2[9], 254);
}

TEST_P(SessionTest, BreaksOnAnImpossibleBigRequest)
{
    Feed(&session, w.Setup(), 64, true);
    // A length field of 0 announces a 32-bit length in the next word. That length includes both
    // words, so 2 is the least it can be.
    Bytes bad{1, 0, 0, 0};
    w.P32(&bad, 1);  // a BIG-REQUESTS length below its own two words
    Feed(&session, bad, 8, true);
    EXPECT_TRUE(session.broken());
}

// Runs every SessionTest in both byte orders; the parameter becomes Wire::big in SetUp.
INSTANTIATE_TEST_SUITE_P(ByteOrders, SessionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? std::string("MsbFirst") : std::string("LsbFirst");
                         });

}  // namespace

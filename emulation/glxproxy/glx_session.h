// One client connection of the GLX stand-in proxy, as a byte-stream
// transformer with no sockets of its own.
//
// The proxy sits between X clients and an X server that has no module for
// the GLX vendor-private requests 2060 (create hardware drawable), 2061
// (destroy it) and 2062 (present a buffer). Every byte passes through
// unchanged, framed into set-up, requests, replies, events and errors, except:
//   - a QueryExtension reply for "GLX" teaches the proxy the GLX major
//     opcode; when the server answers "absent", the reply is rewritten to
//     "present" with a free opcode (nothing else of GLX then works, but the
//     three vendor requests do);
//   - a VendorPrivateWithReply (GLX minor 17) with one of the three vendor
//     codes is replaced by a GetInputFocus (same length in the sequence
//     count), and that request's reply is rewritten, same sequence number,
//     into the vendor reply.
// Both byte orders of the protocol are handled. Requests of length 0 are
// BIG-REQUESTS requests with the 32-bit length in their second word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace glxproxy {

constexpr uint32_t kVendorCreateDrawable = 2060;
constexpr uint32_t kVendorDestroyDrawable = 2061;
constexpr uint32_t kVendorPresent = 2062;

constexpr uint8_t kOpQueryExtension = 98;
constexpr uint8_t kOpGetInputFocus = 43;
constexpr uint8_t kGlxVendorPrivateWithReply = 17;

// What the proxy learned from and decided for every connection of a run.
struct SharedState {
    uint8_t glxOpcode = 0;      // 0 until a QueryExtension("GLX") reply came
    bool glxAnswered = false;   // the proxy supplied the opcode itself
    std::vector<bool> opcodeSeen = std::vector<bool>(256, false);  // majors the server gave
    uint32_t nextDrawable = 0x4D0001;  // hardware drawable handles handed out
    // Hardware drawable -> X window, for the rectangle publisher.
    std::map<uint32_t, uint32_t> drawables;
    uint32_t presentOverlay = 0;  // reply word 1 of every 2062 (the overlay flag)
    bool passPresent = false;     // 2062 goes to the server unanswered (tests: its error)
};

// One vendor request as received, for tests and the record file.
struct VendorRequest {
    uint32_t vendorCode = 0;
    uint16_t sequence = 0;
    std::vector<uint8_t> bytes;  // the whole request as the client sent it
};

class Session {
public:
    // Called when a vendor request was seen (before it goes out as
    // GetInputFocus) and when its reply has been rewritten (the server has
    // then carried out every earlier request of the client).
    std::function<void(const VendorRequest&)> onVendorRequest;
    std::function<void(uint32_t vendorCode, uint32_t hwDrawable, uint32_t window)> onVendorReply;
    // After the reply of a present-buffer request: its window and the kernel
    // allocation handle it names.
    std::function<void(uint32_t window, uint32_t allocation)> onPresent;

    explicit Session(SharedState* shared) : shared_(shared) {}

    // Bytes from the client; returns what goes to the server. Incomplete
    // messages are kept until the rest arrives.
    std::vector<uint8_t> FromClient(const uint8_t* data, size_t size);
    // Bytes from the server; returns what goes to the client.
    std::vector<uint8_t> FromServer(const uint8_t* data, size_t size);

    bool bigEndian() const { return big_; }
    // Requests framed so far (the sequence number of the last one).
    uint32_t requestCount() const { return sequence_; }
    // A protocol fault (an impossible length) was met: the connection should
    // be closed.
    bool broken() const { return broken_; }

private:
    struct Pending {
        enum Kind { kQueryGlx, kVendor } kind;
        uint32_t vendorCode;
        uint32_t window;     // the request's drawable (2060, 2062)
        uint32_t hwDrawable; // 2061: the handle to forget
        uint32_t allocation; // 2062: the allocation to show
    };

    uint16_t Get16(const uint8_t* p) const;
    uint32_t Get32(const uint8_t* p) const;
    void Put16(uint8_t* p, uint16_t v) const;
    void Put32(uint8_t* p, uint32_t v) const;

    void Request(const uint8_t* req, size_t size, std::vector<uint8_t>* out);
    void ServerMessage(uint8_t* msg, size_t size);

    SharedState* shared_;
    std::vector<uint8_t> in_client_, in_server_;
    bool setup_sent_ = false, setup_answered_ = false;
    bool big_ = false;
    bool broken_ = false;
    uint32_t sequence_ = 0;   // full count; the wire carries the low 16 bits
    std::map<uint16_t, Pending> pending_;
};

// "vendor=2060 seq=7 bytes=8c110500..." (one line, no newline).
std::string FormatVendorRequest(const VendorRequest& request);

}  // namespace glxproxy

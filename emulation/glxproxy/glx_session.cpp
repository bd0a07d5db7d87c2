/*
 * Cuts both directions of an X11 connection into whole messages and answers a few GLX vendor
 * requests itself. FromClient passes requests on, but replaces those vendor requests with
 * GetInputFocus, so the server still produces one reply with the same sequence number. FromServer
 * finds that reply and ServerMessage rewrites it in place as the vendor reply. The two directions
 * meet in pending_, keyed by sequence number, and in shared_, which holds the GLX opcode and the
 * drawables. The client's setup must be parsed first, because it fixes the byte order used for
 * both directions.
 */
#include "glx_session.h"

#include <cstdio>
#include <cstring>

namespace glxproxy {

namespace {

constexpr size_t kSetupHeader = 12;
constexpr size_t kServerUnit = 32;
constexpr uint8_t kReply = 1;
constexpr uint8_t kGenericEvent = 35;
// A request larger than this is taken as a broken stream (BIG-REQUESTS
// servers offer up to 4 MiB words; this is far beyond what any client sends).
constexpr uint64_t kMaxRequestBytes = 256ull << 20;

// Rounds up to a multiple of 4: 18 becomes 20, 16 stays 16.
size_t Pad4(size_t n) { return (n + 3) & ~size_t(3); }

}  // namespace

// The bytes 01 02 read as 258 from a big-endian client and as 513 from a little-endian one.
uint16_t Session::Get16(const uint8_t* p) const
{
    return big_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

uint32_t Session::Get32(const uint8_t* p) const
{
    return big_ ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

void Session::Put16(uint8_t* p, uint16_t v) const
{
    if (big_) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
}

void Session::Put32(uint8_t* p, uint32_t v) const
{
    for (int i = 0; i < 4; ++i)
        p[big_ ? 3 - i : i] = uint8_t(v >> (8 * i));
}

// Returns the bytes to send to the server. An incomplete message stays in in_client_ until later
// data completes it; once broken_ is set, nothing more is forwarded.
std::vector<uint8_t> Session::FromClient(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out;
    in_client_.insert(in_client_.end(), data, data + size);
    size_t pos = 0;
    while (!broken_) {
        const uint8_t* p = in_client_.data() + pos;
        size_t left = in_client_.size() - pos;
        if (!setup_sent_) {
            if (left < kSetupHeader)
                break;
            big_ = p[0] == 'B';
            // The authorisation name and data are each padded to 4 bytes: lengths 18 and 16 give
            // 12 + 20 + 16 = 48 bytes.
            size_t total = kSetupHeader + Pad4(Get16(p + 6)) + Pad4(Get16(p + 8));
            if (left < total)
                break;
            out.insert(out.end(), p, p + total);
            setup_sent_ = true;
            pos += total;
            continue;
        }
        if (left < 4)
            break;
        uint64_t total = uint64_t(Get16(p + 2)) * 4;
        if (total == 0) {  // BIG-REQUESTS: the length follows in the next word
            if (left < 8)
                break;
            total = uint64_t(Get32(p + 4)) * 4;
            // The length counts the 8 header bytes too. A smaller value would make the body size
            // in Request wrap, and a zero would never advance the loop.
            if (total < 8) {
                broken_ = true;
                break;
            }
        }
        // Tested before waiting for the rest, so a bogus length cannot make the buffer grow
        // towards it.
        if (total > kMaxRequestBytes) {
            broken_ = true;
            break;
        }
        if (left < total)
            break;
        Request(p, size_t(total), &out);
        pos += size_t(total);
    }
    in_client_.erase(in_client_.begin(), in_client_.begin() + pos);
    return out;
}

void Session::Request(const uint8_t* req, size_t size, std::vector<uint8_t>* out)
{
    // Counts every request, replaced ones included, because the server numbers them the same way;
    // a missed one would pair later replies with the wrong entries.
    ++sequence_;
    // Replies carry only the low 16 bits, so request 65537 is looked up as 1.
    uint16_t seq = uint16_t(sequence_);
    bool bigForm = Get16(req + 2) == 0;
    // Field offsets of the request body shift by 4 in the BIG-REQUESTS form.
    const uint8_t* body = req + (bigForm ? 8 : 4);
    // Cannot wrap: FromClient passes at least 4 bytes, and at least 8 in the long form.
    size_t bodySize = size - size_t(body - req);

    if (req[0] == kOpQueryExtension && bodySize >= 4) {
        uint16_t n = Get16(body);
        // The name follows a 2-byte length and 2 unused bytes. The query itself goes to the server
        // unchanged; only its reply may be altered.
        if (bodySize >= 4 + size_t(n) && n == 3 && memcmp(body + 4, "GLX", 3) == 0)
            pending_[seq] = Pending{Pending::kQueryGlx, 0, 0, 0, 0};
        out->insert(out->end(), req, req + size);
        return;
    }
    // While the opcode is still 0, no GLX query has been answered and nothing is intercepted.
    if (shared_->glxOpcode != 0 && req[0] == shared_->glxOpcode &&
        req[1] == kGlxVendorPrivateWithReply && bodySize >= 8) {
        uint32_t code = Get32(body);
        if (code == kVendorCreateDrawable || code == kVendorDestroyDrawable ||
            code == kVendorPresent) {
            VendorRequest record;
            record.vendorCode = code;
            record.sequence = seq;
            record.bytes.assign(req, req + size);
            Pending p{Pending::kVendor, code, 0, 0, 0};
            // Words after the vendor code and the context tag.
            const uint8_t* args = body + 8;
            size_t argBytes = bodySize - 8;
            // Arguments are read only when the request is long enough; otherwise the field keeps
            // its 0.
            if (code == kVendorCreateDrawable && argBytes >= 8)
                p.window = Get32(args + 4);
            if (code == kVendorDestroyDrawable && argBytes >= 12) {
                p.window = Get32(args + 4);
                p.hwDrawable = Get32(args + 8);
            }
            if (code == kVendorPresent && argBytes >= 4)
                p.window = Get32(args);
            if (code == kVendorPresent && argBytes >= 8)
                p.allocation = Get32(args + 4);
            if (onVendorRequest)
                onVendorRequest(record);
            // Leaves no pending entry, so the server's own reply passes through unaltered and
            // neither onVendorReply nor onPresent runs for it.
            if (code == kVendorPresent && shared_->passPresent) {
                out->insert(out->end(), req, req + size);
                return;
            }
            pending_[seq] = p;
            // The smallest request with a reply that suits: one word long, its length written in
            // the client's byte order.
            uint8_t focus[4] = {kOpGetInputFocus, 0, 0, 0};
            Put16(focus + 2, 1);
            out->insert(out->end(), focus, focus + 4);
            return;
        }
    }
    out->insert(out->end(), req, req + size);
}

std::vector<uint8_t> Session::FromServer(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out;
    in_server_.insert(in_server_.end(), data, data + size);
    size_t pos = 0;
    while (true) {
        uint8_t* p = in_server_.data() + pos;
        size_t left = in_server_.size() - pos;
        size_t total;
        if (!setup_answered_) {
            if (left < 8)
                break;
            // The setup answer has its own framing: 8 bytes, then a count of 4-byte units at byte
            // 6. A count of 100 makes 408 bytes.
            total = 8 + size_t(Get16(p + 6)) * 4;
            if (left < total)
                break;
            setup_answered_ = true;
        } else {
            if (left < kServerUnit)
                break;
            total = kServerUnit;
            // The top bit marks events sent by another client and is not part of the type.
            uint8_t type = p[0] & 0x7F;
            if (type == kReply || type == kGenericEvent)
                total += size_t(Get32(p + 4)) * 4;
            if (left < total)
                break;
            // Must come before the copy below, since the reply is edited in the input buffer.
            if (type == kReply)
                ServerMessage(p, total);
        }
        out.insert(out.end(), p, p + total);
        pos += total;
    }
    in_server_.erase(in_server_.begin(), in_server_.begin() + pos);
    return out;
}

void Session::ServerMessage(uint8_t* msg, size_t size)
{
    uint16_t seq = Get16(msg + 2);
    auto it = pending_.find(seq);
    if (it == pending_.end())
        return;
    Pending p = it->second;
    // Removed at the first match, because the 16-bit number comes round again and would otherwise
    // catch an unrelated reply. The copy above is needed as the erase destroys the entry.
    pending_.erase(it);
    if (p.kind == Pending::kQueryGlx) {
        if (size < 12)
            return;
        if (msg[8]) {
            shared_->glxOpcode = msg[9];
            shared_->opcodeSeen[msg[9]] = true;
            return;
        }
        // No GLX on the server: answer present, with a free major opcode.
        if (shared_->glxOpcode == 0) {
            // Searches down from 255 within the range X reserves for extensions, 128 to 255. Once
            // chosen, the opcode is kept, so later queries get the same answer.
            int op = 255;
            while (op > 128 && shared_->opcodeSeen[op])
                --op;
            shared_->glxOpcode = uint8_t(op);
            shared_->glxAnswered = true;
        }
        msg[8] = 1;
        msg[9] = shared_->glxOpcode;
        msg[10] = 0;
        msg[11] = 0;
        return;
    }
    // The GetInputFocus reply in place of the vendor reply: 32 bytes, no
    // extra words.
    msg[1] = 0;
    // Clears the focus data and the extra length. The type byte and the sequence number in bytes
    // 2-3 stay, as the client matches the reply by them.
    memset(msg + 4, 0, size - 4);
    uint32_t hw = 0;
    if (p.vendorCode == kVendorCreateDrawable) {
        // The new number goes into the reply and becomes the key under which a later destroy
        // request removes the window.
        hw = shared_->nextDrawable++;
        shared_->drawables[hw] = p.window;
        Put32(msg + 8, hw);
    } else if (p.vendorCode == kVendorDestroyDrawable) {
        hw = p.hwDrawable;
        shared_->drawables.erase(hw);
    } else {
        // Present: reply words 0-2 at bytes 8, 12, 16; word 1 the overlay flag.
        for (const auto& d : shared_->drawables)
            if (d.second == p.window)
                hw = d.first;
        Put32(msg + 12, shared_->presentOverlay);
    }
    // Both callbacks run before FromServer returns the reply, so a slow handler delays the client.
    // The server has by then handled the client's earlier requests, as it answers them in order.
    if (onVendorReply)
        onVendorReply(p.vendorCode, hw, p.window);
    if (p.vendorCode == kVendorPresent && onPresent)
        onPresent(p.window, p.allocation);
}

std::string FormatVendorRequest(const VendorRequest& request)
{
    std::string line = "vendor=" + std::to_string(request.vendorCode) +
                       " seq=" + std::to_string(request.sequence) + " bytes=";
    // Two digits and the terminator; the byte 0x0a is written as 0a, keeping every byte two
    // characters wide.
    char hex[3];
    for (uint8_t b : request.bytes) {
        snprintf(hex, sizeof hex, "%02x", b);
        line += hex;
    }
    return line;
}

}  // namespace glxproxy

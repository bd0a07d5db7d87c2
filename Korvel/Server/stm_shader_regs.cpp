// Register images of the shader stages: the stage-table GenerateRegs and
// GenerateInstanceRegs operations, their dispatch and the per-thread thread
// space. The images are rebuilt in place: a field that keeps its old value
// keeps what the previous image of the same record held there.
#include <cmath>
#include <cstring>

#include "hwm_cmd_encode.h"
#include "stm_shader.h"
#include "vog_format.h"

namespace {

#define STM_LOG_ERROR(fmt, ...) \
    OS_PRINT(1u, "%s: " fmt " @ %s L%d\n", __func__, ##__VA_ARGS__, __func__, __LINE__)

// Writes packets into a register image.
class Image {
public:
    // Starts at word 0 over the words of the previous image, which are left in place so that the
    // keeping writes can find their old values.
    Image(uint32_t* words, uint32_t capacity) : w_(words), cap_(capacity) {}

    // One masked register write; the value's unnamed bits are 0.
    uint32_t Masked(uint32_t block, uint32_t reg, uint32_t value, uint32_t mask)
    {
        const uint32_t at = Put(hwmMaskedWriteHeader_krv(block, reg, 1), 2);
        w_[at + 1] = value & mask;
        w_[at + 2] = mask;
        return at + 1;
    }
    // A masked register write whose value keeps what it held.
    uint32_t MaskedKeep(uint32_t block, uint32_t reg, uint32_t mask)
    {
        // Only the mask is stored. The value word is the old one if the same header stood here,
        // else 0.
        const uint32_t at = Put(hwmMaskedWriteHeader_krv(block, reg, 1), 2);
        w_[at + 2] = mask;
        return at + 1;
    }
    // count masked pairs of one block from reg, all with one mask; returns
    // the index of the first value.
    uint32_t MaskedRun(uint32_t block, uint32_t reg, uint32_t count, uint32_t mask)
    {
        const uint32_t at = Put(hwmMaskedWriteHeader_krv(block, reg, count), 2 * count);
        for (uint32_t i = 0; i < count; ++i) {
            // Values start at 0 on every rebuild, so callers can OR bits in. Value and mask
            // alternate, which puts the value of pair i at the returned index plus 2 * i.
            w_[at + 1 + 2 * i] = 0;
            w_[at + 2 + 2 * i] = mask;
        }
        return at + 1;
    }
    // A register write of count registers; the values keep what they held.
    uint32_t Write(uint32_t block, uint32_t reg, uint32_t count)
    {
        return Put(hwmRegWriteHeader_krv(block, reg, count), count) + 1;
    }
    // Indexes words of the image, not registers; use the indices returned by the write methods.
    uint32_t& operator[](uint32_t i) { return w_[i]; }
    uint32_t Size() const { return n_; }

private:
    // Places a header followed by payload dwords; the payload keeps its old
    // words only when the same header stood here before.
    uint32_t Put(uint32_t header, uint32_t payload)
    {
        const uint32_t at = n_;
        if (at + 1 + payload > cap_) return cap_ - 1 - payload;   // never reached: images are sized
        // The comparison must come before the header is stored. If another packet stood here, its
        // words would otherwise pass as old values of this one, so a packet that shifts position
        // loses what it kept.
        if (w_[at] != header) std::memset(w_ + at + 1, 0, payload * sizeof(uint32_t));
        w_[at] = header;
        n_ += 1 + payload;
        return at;
    }

    uint32_t* w_;
    uint32_t cap_;
    uint32_t n_ = 0;
};

// Three bits, or 0 when the server has no capability record.
uint32_t Cap(const TIV2Server_krv* server)
{
    return server->pHWCaps != nullptr ? server->pHWCaps->Value[HWM_CAPS_CAP28] & 7u : 0u;
}

uint32_t Bit(uint32_t v, uint32_t b) { return (v >> b) & 1u; }

// Gives 1 for 0 and stops at 0x80000000, since one more shift would make p 0 and the loop endless.
uint32_t PowerOfTwoAtLeast(uint32_t v)
{
    uint32_t p = 1;
    while (p < v && p < 0x80000000u) p <<= 1;
    return p;
}

uint32_t BitCount8(uint32_t v)
{
    uint32_t n = 0;
    for (v &= 0xFFu; v; v &= v - 1) ++n;
    return n;
}

SCM_SHADER_INFO_KRV* InfoOf(STM_SHADER_KRV* shader)
{
    return shader != nullptr ? shader->shaderInfo : nullptr;
}

// The instance the shader-level generators read (the current one), or a
// zeroed stand-in when the record has none.
const STM_SHADER_INSTANCE_KRV& CurrentInstance(const SCM_SHADER_INFO_KRV* info)
{
    // Lets generators read counts and flags without a null check; they then see zeros. It is
    // shared and const, so it must not be used as a place to write.
    static const STM_SHADER_INSTANCE_KRV none = {};
    return info->instance != nullptr ? *info->instance : none;
}

void StoreThreadSpace(SCM_SHADER_INFO_KRV* info)
{
    uint32_t count = 0;
    info->threadSpace = stmCalcThreadSpaceSizePerThread_krv(info, &count);
}

// Eight registers of two 16-bit fields whose low 12 bits become 16.
void ConstantRanges(Image& img, uint32_t block, uint32_t reg, bool set)
{
    // The packet is placed even when nothing is set, so the packets after it have the same
    // position in both cases.
    const uint32_t at = img.Write(block, reg, 8);
    if (!set) return;
    // The top four bits of each half are kept: 0x20052007 becomes 0x20102010.
    for (uint32_t i = 0; i < 8; ++i) img[at + i] = (img[at + i] & 0xF000F000u) | 0x00100010u;
}

bool Declared(const SCM_IO_CHANNEL_KRV& e) { return (e.flags & SCM_IOF_USED) != 0; }

// Location byte of a tessellation-factor output code for the domain; -1 for
// a code the domain does not use.
int TessByte(uint32_t domain, uint32_t code)
{
    // The result is a byte index into the two location registers of the hull image. In domain 0,
    // code 45 gives byte 1. TessBytesUsed must agree with the widths of these ranges.
    switch (domain) {
    case 1: return code >= 38 && code <= 43 ? (int)(code - 38) : -1;
    case 0: return code >= 44 && code <= 47 ? (int)(code - 44) : -1;
    case 2: return code >= 48 && code <= 49 ? (int)(code - 48) : -1;
    default: return -1;
    }
}
uint32_t TessBytesUsed(uint32_t domain)
{
    return domain == 1 ? 6u : domain == 0 ? 4u : domain == 2 ? 2u : 0u;
}

// Common frame of the shader-level generators: checks the record, lets build write packets from
// the image's first word and stores the resulting length. The record is a void pointer because the
// stage table uses one operation type for shaders and instances.
template <typename F>
QVRESULT WithShader(void* record, F build)
{
    auto* shader = static_cast<STM_SHADER_KRV*>(record);
    SCM_SHADER_INFO_KRV* info = InfoOf(shader);
    if (info == nullptr) {
        STM_LOG_ERROR("shader record without information record");
        return QV_E_INVALIDARG;
    }
    Image img(shader->regImage, STM_SHADER_REGIMAGE_DWORDS);
    build(img, *shader, *info);
    shader->regImageDwords = img.Size();
    return QV_OK;
}

// The same frame for an instance, whose image is separate from the shader's and has its own
// capacity. The instance must already point to its information record.
template <typename F>
QVRESULT WithInstance(void* record, F build)
{
    auto* inst = static_cast<STM_SHADER_INSTANCE_KRV*>(record);
    if (inst == nullptr || inst->shaderInfo == nullptr) {
        STM_LOG_ERROR("instance without information record");
        return QV_E_INVALIDARG;
    }
    Image img(inst->regImage, STM_INSTANCE_REGIMAGE_DWORDS);
    build(img, *inst, *inst->shaderInfo);
    inst->regImageDwords = img.Size();
    return QV_OK;
}

}  // namespace

extern "C" {

// Returns bytes, while count receives units of 512 bytes. A null record returns 0 and leaves count
// untouched.
uint32_t stmCalcThreadSpaceSizePerThread_krv(const SCM_SHADER_INFO_KRV* info, uint32_t* count)
{
    if (info == nullptr) return 0;
    // Spill slots are rounded up to groups of four: 5 slots and an indexable size of 2 give 2 + 2
    // = 4 units, or 2048 bytes.
    uint32_t c = ((info->nextSpillSlot + 3u) >> 2) + stmInfoIndexableSize_krv(info);
    if (info->infoFlags & SCM_INF_SW_CALL_STACK) c += 32;
    if (count != nullptr) *count = c;
    return c << 9;
}

// Steps from header to header, so a value that happens to equal the wanted header is not mistaken
// for it. Returns the index of the header, with its first value in the next word, or ~0u.
uint32_t stmFindImagePacket_krv(const uint32_t* image, uint32_t dwords, uint32_t header)
{
    uint32_t i = 0;
    while (image != nullptr && i < dwords) {
        const uint32_t h = image[i];
        if (h == header) return i;
        const uint32_t op = h >> 24;
        // The header stores the count less one. A masked packet of 8 registers takes 17 words, a
        // plain one 9. An unknown opcode ends the walk, as its length cannot be told.
        const uint32_t count = ((h >> 16) & 0xFFu) + 1;
        if (op == HWM_OPCODE_MASKEDWRITE) i += 1 + 2 * count;
        else if (op == HWM_OPCODE_REGWRITE) i += 1 + count;
        else break;
    }
    return ~0u;
}

// ---- Shader images ----------------------------------------------------------

QVRESULT stmGenerateShaderVsRegs_krv(TIV2Server_krv* /*server*/, void* record)
{
    return WithShader(record, [](Image& img, STM_SHADER_KRV& sh, SCM_SHADER_INFO_KRV& info) {
        const bool early = stmInfoModel_krv(&info) < 4;
        img.Masked(13, 36, info.versionToken < 0xFFFE0300u ? 1u << 30 : 0u, 0xC0000000u);
        // Only bit 8 of this register belongs to the shader image. The vertex instance image
        // writes its other fields under a mask without bit 8, so neither disturbs the other.
        img.Masked(13, 2, (info.inputUsage[0] | info.inputUsage[1]) != 0 ? 0x100u : 0u, 0x100u);
        img.Masked(13, 6, stmInfoIndexableSize_krv(&info), 0x3FFFu);
        ConstantRanges(img, 13, 27, early);
        // Below model 4 this is the mask of constant groups from stmGenerateShaderInfo_krv, which
        // must have run before. The packet is optional and therefore comes last, where it shifts
        // no other packet.
        if (early) img[img.Write(13, 35, 1)] = sh.cbMask;
        StoreThreadSpace(&info);
    });
}

QVRESULT stmGenerateShaderHsRegs_krv(TIV2Server_krv* server, void* record)
{
    return WithShader(record, [server](Image& img, STM_SHADER_KRV&, SCM_SHADER_INFO_KRV& info) {
        // The register count comes from the current instance, so this image depends on which
        // instance is set when it is built.
        const STM_SHADER_INSTANCE_KRV& inst = CurrentInstance(&info);
        const uint32_t domainByte = stmInfoDomainByte_krv(&info);
        uint32_t v = 0;
        if (info.hullFlags != 0 || Bit(domainByte, 4)) v |= 1u << 7;
        v |= ((domainByte >> 5) & 3u) << 8;
        v |= (inst.regGroups & 0x7Fu) << 14;
        img.Masked(20, 1, v, 0x001FC780u);
        // Stored as count plus one in six bits, so 63 wraps to 0. The same value goes to block 21,
        // where the domain shader generators write too.
        const uint32_t count = ((stmInfoCount6_krv(&info) + 1u) & 0x3Fu) << 26;
        img.Masked(20, 2, count, 0xFC000000u);
        img.Masked(21, 2, count, 0xFC000000u);
        img.Masked(20, 5, stmInfoIndexableSize_krv(&info), 0x3FFFu);

        const uint32_t domain = stmInfoDomain_krv(&info);
        // The smaller of the server option and the shader's own factor applies.
        float limit = (float)server->RegOptions.VOGDW_MaxTSFactor;
        if (info.maxTessFactor < limit) limit = info.maxTessFactor;   // a NaN factor keeps the option
        // Converting a NaN, negative or too large float to an unsigned integer is undefined, so
        // these are settled before the cast. 4294967040 is the largest float below 2 to the 32nd.
        const uint32_t factor = std::isnan(limit) || limit <= 0.0f ? 0u
                                : limit >= 4294967040.0f           ? 0xFFFFFFFFu
                                                                   : (uint32_t)limit;
        const uint32_t w31 = img.Write(31, 1, 1);
        img[w31] = (3u << 10) | (domain << 16) | (stmInfoPartitioning_krv(&info) << 18) |
                   (stmInfoOutputPrimitive_krv(&info) << 23) | ((factor & 0x7Fu) << 25);

        const uint32_t loc = img.Write(31, 3, 2);
        // The two registers are edited as eight bytes. Bytes beyond those the domain uses go back
        // with their old contents.
        uint8_t bytes[8];
        std::memcpy(bytes, &img[loc], 8);
        const uint32_t used = TessBytesUsed(domain);
        // Every factor byte of the domain is marked first, so one the shader does not declare is
        // still marked and keeps its old lower bits.
        for (uint32_t i = 0; i < used; ++i) bytes[i] |= 0x80u;
        for (uint32_t r = 0; r < 32 && r < SCM_IO_SLOTS; ++r)
            for (uint32_t c = 0; c < 4; ++c) {
                const SCM_IO_CHANNEL_KRV& e = info.patchConstMap.entry[r][c];
                const int at = Declared(e) ? TessByte(domain, e.usage) : -1;
                // Register 3, component 2 gives 0x80 | 0x40 | 0x03 = 0xC3. The register has five
                // bits, which is why the loop stops at 32.
                if (at >= 0) bytes[at] = (uint8_t)(0x80u | (c << 5) | r);
            }
        std::memcpy(&img[loc], bytes, 8);
        StoreThreadSpace(&info);
    });
}

QVRESULT stmGenerateShaderDsRegs_krv(TIV2Server_krv* /*server*/, void* record)
{
    return WithShader(record, [](Image& img, STM_SHADER_KRV&, SCM_SHADER_INFO_KRV& info) {
        // Covers bits 14 and 15 alone; the domain instance image fills bits 19 to 31 of the same
        // register.
        img.Masked(21, 1, (info.hullFlags & 1u) ? 0xC000u : 0u, 0xC000u);
        img.Masked(21, 5, stmInfoIndexableSize_krv(&info), 0x3FFFu);
        StoreThreadSpace(&info);
    });
}

QVRESULT stmGenerateShaderGsRegs_krv(TIV2Server_krv* /*server*/, void* record)
{
    return WithShader(record, [](Image& img, STM_SHADER_KRV&, SCM_SHADER_INFO_KRV& info) {
        img.Masked(14, 34, stmInfoModel_krv(&info) < 4 ? 1u << 30 : 0u, 0xC0000000u);
        img.Masked(14, 4, stmInfoIndexableSize_krv(&info), 0x3FFFu);
        img.Masked(14, 2, info.gsMaxVertices, 0x7FFu);
        img.Masked(3, 2, (Bit(info.gsStreamMode, 0) << 3) | (Bit(info.gsStreamMode, 1) << 4), 0x18u);
        const uint32_t topology = info.gsPrimBits == 1 ? 1u : info.gsPrimBits == 3 ? 2u : 3u;
        // Bits 9 to 12 are also written by the geometry instance image, from the instance's
        // outputSize. A change to this field has to consider both images.
        img.Masked(15, 22, topology | (((info.gsDeclaredStream >> 2) & 0xFu) << 9), 0x1E07u);
        StoreThreadSpace(&info);
    });
}

QVRESULT stmGenerateShaderPsRegs_krv(TIV2Server_krv* /*server*/, void* record)
{
    return WithShader(record, [](Image& img, STM_SHADER_KRV& sh, SCM_SHADER_INFO_KRV& info) {
        const bool early = stmInfoModel_krv(&info) < 4;
        const uint32_t flags = CurrentInstance(&info).psFlags;
        img.Masked(18, 33, info.versionToken < 0xFFFF0300u ? 1u << 30 : 0u, 0xC0000000u);
        img.Masked(6, 11, flags & 1u, 1u);
        ConstantRanges(img, 18, 24, early);
        // Bit 10 is written by the pixel instance image as well, from other flags; bit 11 is set
        // here alone.
        img.Masked(18, 1, (Bit(flags, 11) << 10) | (Bit(flags, 0) << 11), 0xC00u);
        img.Masked(18, 3, stmInfoIndexableSize_krv(&info), 0x3FFFu);
        // Optional, and so placed last, as in the vertex image.
        if (early) img[img.Write(18, 32, 1)] = sh.cbMask;
        StoreThreadSpace(&info);
    });
}

QVRESULT stmGenerateShaderCsRegs_krv(TIV2Server_krv* server, void* record)
{
    return WithShader(record, [server](Image& img, STM_SHADER_KRV&, SCM_SHADER_INFO_KRV& info) {
        const STM_SHADER_INSTANCE_KRV& inst = CurrentInstance(&info);
        const bool uav = (info.uavUsage[0] | info.uavUsage[1] | info.uavUsage[2]) != 0;
        // Written whole and not masked, because the compute instance image does not touch this
        // register. The counts therefore come from the current instance here.
        img[img.Write(13, 2, 1)] = (uav ? 1u << 8 : 0u) | (Cap(server) << 9) | ((inst.regGroups & 0x7Fu) << 13) |
                                   ((inst.outputSize & 0x3Fu) << 20) | ((inst.inputSize & 0x3Fu) << 26);

        const uint64_t threads = (uint64_t)info.threadGroupSize[0] * info.threadGroupSize[1] * info.threadGroupSize[2];
        const uint32_t r3 = img.Write(13, 3, 1);
        uint32_t v3 = img[r3] & 0xFFu;   // bits 0-7 stay without threads
        // Threads are counted in sixteens and rounded up to an even number: 64 threads give 4, 65
        // give 6 and 100 give 8. An even result leaves bit 0 free for its old value.
        if (threads != 0) v3 = ((((uint32_t)((threads - 1) >> 4) | 1u) + 1u) & 0xFFu) | (v3 & 1u);
        // Units of 64, rounded up to a power of two: 300 gives 5 and then 8, while 0 gives 1. The
        // sum is taken in 64 bits so that adding 63 cannot wrap.
        const uint32_t blocks = PowerOfTwoAtLeast((uint32_t)(((uint64_t)info.smSlotGrowStep + 63) >> 6));
        img[r3] = v3 | ((blocks & 0x7FFu) << 8) | ((inst.regGroups & 0x7Fu) << 19);

        img[img.Write(13, 4, 1)] = ((info.threadGroupSize[2] & 0x7Fu) << 3) |
                                   ((info.threadGroupSize[1] & 0x7FFu) << 10) |
                                   ((info.threadGroupSize[0] & 0x7FFu) << 21);
        const uint32_t r40 = img.MaskedKeep(13, 40, 0x78000000u);
        // Sets bits 27 to 29 and leaves bit 30 as it was. Without threads the old value stands
        // entirely.
        if (threads != 0) img[r40] = (img[r40] & ~(7u << 27)) | (7u << 27);

        const uint32_t run = img.MaskedRun(7, 1, 8, 0x02040000u);
        for (uint32_t k = 0; k < 8; ++k) {
            bool declared = false;
            int32_t reg = -1;
            for (uint32_t c = 0; c < 4; ++c) {
                const SCM_IO_CHANNEL_KRV& e = info.outputMap.entry[k][c];
                if (Declared(e)) {
                    declared = true;
                    // With several declared components, the last one decides the register.
                    reg = e.reg;
                }
            }
            // Bit 18 goes to the pair named by the channel's register, bit 25 to pair k itself. If
            // entry 2 is declared with register 0, bit 18 lands in pair 0, while bit 2 of
            // intOutputMask marks pair 2.
            if (declared && reg >= 0 && reg < 8) img[run + 2 * (uint32_t)reg] |= 1u << 18;
            if (Bit(info.intOutputMask, k)) img[run + 2 * k] |= 1u << 25;
        }
        img.Masked(13, 6, stmInfoIndexableSize_krv(&info), 0x3FFFu);
        // With fixedThreadSpace set, the stored thread space is kept and not recalculated.
        if (info.fixedThreadSpace == 0) StoreThreadSpace(&info);
    });
}

// ---- Instance images --------------------------------------------------------

QVRESULT stmiGenerateShaderVsInstanceRegs_krv(TIV2Server_krv* server, void* record)
{
    return WithInstance(record, [server](Image& img, STM_SHADER_INSTANCE_KRV& inst, SCM_SHADER_INFO_KRV&) {
        // lastOutputGroup is an index, so one is added to get a count; 63 would wrap to 0 in the
        // six-bit field.
        img.Masked(13, 2,
                   (Cap(server) << 9) | ((inst.regGroups & 0x7Fu) << 13) |
                       (((inst.lastOutputGroup + 1u) & 0x3Fu) << 20) | ((inst.inputSize & 0x3Fu) << 26),
                   0xFFFFEE00u);
        // Only the header is set here. The value is what the previous image held, or 0 in a fresh
        // one, so a rebuild does not lose a value stored in between. The other stages' instance
        // images reserve a register in the same way.
        img.Write(13, 5, 1);
    });
}

QVRESULT stmiGenerateShaderHsInstanceRegs_krv(TIV2Server_krv* /*server*/, void* record)
{
    return WithInstance(record, [](Image& img, STM_SHADER_INSTANCE_KRV&, SCM_SHADER_INFO_KRV&) {
        img.Write(20, 4, 1);
    });
}

QVRESULT stmiGenerateShaderDsInstanceRegs_krv(TIV2Server_krv* /*server*/, void* record)
{
    return WithInstance(record, [](Image& img, STM_SHADER_INSTANCE_KRV& inst, SCM_SHADER_INFO_KRV& info) {
        // The count comes from the shader linked as outputShader, not from this instance. Without
        // one it is 0, and the field below becomes 1.
        const uint32_t outputs = info.outputShader != nullptr ? info.outputShader->regCounts[STM_REGCOUNT_OUTPUTS] : 0u;
        img.Masked(21, 1, ((inst.regGroups & 0x7Fu) << 19) | (((outputs + 1u) & 0x3Fu) << 26), 0xFFF80000u);
        img.Write(21, 4, 1);
    });
}

QVRESULT stmiGenerateShaderGsInstanceRegs_krv(TIV2Server_krv* server, void* record)
{
    return WithInstance(record, [server](Image& img, STM_SHADER_INSTANCE_KRV& inst, SCM_SHADER_INFO_KRV& info) {
        const uint32_t size = stmInfoCount6_krv(&info);
        const bool hull = info.hullFlags != 0;
        const uint32_t outputs = (inst.lastOutputGroup + 1u) & 0x3Fu;
        // The mask leaves out bits 0 and 2, so those two keep their state in the register.
        img.Masked(14, 1,
                   (hull ? 2u : 0u) | (size << 3) | ((hull || size != 0) ? 1u << 9 : 0u) | (Cap(server) << 10) |
                       ((inst.regGroups & 0x7Fu) << 13) | (outputs << 20) | ((inst.inputSize & 0x3Fu) << 26),
                   0xFFFFFFFAu);
        img.Write(14, 3, 1);
        const uint32_t r38 = img.Write(14, 38, 1);
        img[r38] &= ~0x3FFu;
        const uint32_t r37 = img.Write(14, 37, 1);
        // Vertices are rounded up to groups of four: 10 vertices make 3 groups, and with 4 outputs
        // the field gets 12. Products of 1024 and more wrap in its ten bits.
        const uint32_t quads = ((uint32_t)info.gsMaxVertices + 3u) / 4u;
        img[r37] = (img[r37] & ~0x3FFu) | ((outputs * quads) & 0x3FFu);
        img.Masked(15, 22, (inst.outputSize & 0xFu) << 9, 0x1E00u);
    });
}

QVRESULT stmiGenerateShaderPsInstanceRegs_krv(TIV2Server_krv* server, void* record)
{
    return WithInstance(record, [server](Image& img, STM_SHADER_INSTANCE_KRV& inst, SCM_SHADER_INFO_KRV& info) {
        const uint32_t f = inst.psFlags & 0xFFFFu;
        const uint32_t p = Bit(f, 1) | Bit(f, 2) | Bit(f, 11);
        // Depth output: the fourth flag byte, else the last declared
        // component of the first input register that decides it.
        uint32_t d = Bit(inst.psFlags4, 5);
        // Runs only while d is 0, so a set flag bit skips the scan and the first register that
        // yields 1 ends it.
        for (uint32_t r = 0; d == 0 && r < SCM_IO_SLOTS; ++r) {
            for (uint32_t c = 0; c < 4; ++c) {
                const SCM_IO_CHANNEL_KRV& e = inst.inputMap.entry[r][c];
                if (e.flags & 1u) d = Bit(e.flags, 5);
            }
        }
        const uint32_t rt = inst.colorTargetMask & 0xFFu;
        uint32_t v = 0;
        // The depth decision d changes several fields: with it, bit 14 of the flags no longer
        // counts here and bits 3 and 4 are forced to 1.
        v |= (d ? p : (p | Bit(f, 14))) << 1;
        v |= (d ? 1u : Bit(f, 12)) << 3;
        v |= d << 4;
        v |= Bit(inst.sampleFrequency, 0) << 5;
        v |= Bit(f, 14) << 6;
        v |= ((Bit(f, 2) || info.earlyDepth != 0) ? 1u : Bit(f, 1)) << 10;
        v |= (rt != 0 ? 1u : 0u) << 12;
        v |= (inst.regGroups & 0x7Fu) << 15;
        // Color mask 0x0B sets bit 12 and stores a count of 3. The maximum of 8 fits the four
        // bits.
        v |= (BitCount8(rt) & 0xFu) << 22;
        v |= (inst.inputSize & 0x3Fu) << 26;
        img.Masked(18, 1, v, 0xFFFF947Au);
        // Repeats bit 3 of the word above in a second register, so the two expressions have to
        // change together.
        img.Masked(5, 11, d ? 1u : Bit(f, 12), 1u);
        uint32_t v611 = p << 4;
        // Bit 7 needs both an empty color mask and the server option left at 0.
        if (rt == 0 && server->RegOptions.VOGDW_DisableZL3EndPipe == 0) v611 |= 1u << 7;
        img.Masked(6, 11, v611, 0x90u);
        img.Write(18, 2, 1);
        const uint32_t r37 = img.Write(18, 37, 1);
        img[r37] &= ~0x3FFu;
        img.Masked(3, 0, Bit(f, 14) << 13, 0x2000u);
        const uint32_t run = img.MaskedRun(7, 1, 8, 0x02040000u);
        // Here bit 18 follows the color target mask directly, whereas the compute generator takes
        // it from the output map for the same registers.
        for (uint32_t k = 0; k < 8; ++k)
            img[run + 2 * k] = (Bit(rt, k) << 18) | (Bit(info.intOutputMask, k) << 25);
    });
}

QVRESULT stmiGenerateShaderCsInstanceRegs_krv(TIV2Server_krv* /*server*/, void* record)
{
    return WithInstance(record, [](Image& img, STM_SHADER_INSTANCE_KRV&, SCM_SHADER_INFO_KRV&) {
        img.Write(13, 5, 1);
    });
}

// ---- Dispatch ---------------------------------------------------------------

QVRESULT stmiGenerateShaderInstanceRegs_krv(TIV2Server_krv* server, STM_SHADER_INSTANCE_KRV* instance)
{
    if (server == nullptr || instance == nullptr || instance->shaderInfo == nullptr) {
        STM_LOG_ERROR("no server, instance or information record");
        return QV_E_INVALIDARG;
    }
    const uint32_t type = stmInfoType_krv(instance->shaderInfo);
    if (type < STM_SHADER_TYPE_CS || type > STM_SHADER_TYPE_PS) {
        STM_LOG_ERROR("shader type 0x%x outside the stage table", type);
        return QV_E_INVALIDARG;
    }
    // The table starts at the compute type, so the range check above is what keeps the index
    // valid. A stage without an operation counts as success.
    const PFN_STM_STAGE_OP_KRV op = server->Stage[type - STM_SHADER_TYPE_CS].pfnGenerateInstanceRegs;
    return op != nullptr ? op(server, instance) : QV_OK;
}

// Builds the shader image first and then the image of the current instance. An error in the first
// step leaves the instance image as it was.
QVRESULT stmGenerateShaderRegs_krv(TIV2Server_krv* server, STM_SHADER_KRV* shader)
{
    SCM_SHADER_INFO_KRV* info = InfoOf(shader);
    if (server == nullptr || info == nullptr) {
        STM_LOG_ERROR("no server, shader or information record");
        return QV_E_INVALIDARG;
    }
    const uint32_t type = stmInfoType_krv(info);
    if (type < STM_SHADER_TYPE_CS || type > STM_SHADER_TYPE_PS) {
        STM_LOG_ERROR("shader type 0x%x outside the stage table", type);
        return QV_E_INVALIDARG;
    }
    const PFN_STM_STAGE_OP_KRV op = server->Stage[type - STM_SHADER_TYPE_CS].pfnGenerateRegs;
    if (op != nullptr) {
        const QVRESULT r = op(server, shader);
        if (r < 0) return r;
    }
    if (info->instance == nullptr) return QV_OK;
    // The instance generators reach the information record through this pointer and refuse an
    // instance without it, so a missing one is filled in first.
    if (info->instance->shaderInfo == nullptr) info->instance->shaderInfo = info;
    return stmiGenerateShaderInstanceRegs_krv(server, info->instance);
}

}  // extern "C"

// Per-draw shader resources: descriptor runs, the null T#, sampler border
// addresses, code upload, thread space, the recompile check and recompile
// through the compiler's patcher, constant-usage masks, stream output and the
// geometry vertex information.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Korvel/Server/hwm_ops_fixture.h"
#include "Korvel/Server/hwm_blockpool.h"
#include "Korvel/Server/rm_format.h"
#include "Korvel/Server/rm_view.h"
#include "Korvel/Server/stm_shader_desc.h"
#include "utl_instcache.h"

namespace {

using hwmopstest::Words;

// The compiler information's memory callbacks over the C heap.
u32 TestAlloc(u32 size, u32, void** out)
{
    *out = std::calloc(1, size);
    // Zero means success here, as the callers' checks against 0u expect. A failed calloc leaves a
    // null pointer in *out and returns 1.
    return *out != nullptr ? 0u : 1u;
}
void TestFree(void* block) { std::free(block); }

// Compares every dword of the stream, payload as well as headers, so the expected counts hold
// because the tests' payload values differ from the header words.
size_t Count(const Words& w, uint32_t word) { return (size_t)std::count(w.begin(), w.end(), word); }

// Fixture for one shader of one stage. The information record, the shader and the stage state
// point at each other and at ci_, so all four live in the fixture until TearDown has released what
// the server holds for them.
class ShaderDesc : public hwmopstest::CreatedServer {
protected:
    // Ties the records together in both directions, then initialises the stage state. The token
    // carries the type in its high half and 0x0400 in its low half; tests that need another model
    // overwrite it afterwards. A failed ASSERT in here leaves this helper, not the test that
    // called it.
    void UpStage(uint32_t type)
    {
        Up();
        ci_.pfnAlloc = TestAlloc;
        ci_.pfnFree = TestFree;
        info_.reset(new SCM_SHADER_INFO_KRV());
        shader_.reset(new STM_SHADER_KRV());
        info_->versionToken = (type << 16) | 0x0400u;
        info_->shaderType = type;
        info_->outputShader = shader_.get();
        info_->compilerInfo = &ci_;
        shader_->shaderInfo = info_.get();
        st_.reset(new STM_SHADER_STATE_KRV());
        // The type has to be set before stmInitShaderState_krv, which chooses the stage's
        // allocations and blocks by it.
        st_->ShaderType = type;
        ASSERT_EQ(QV_OK, stmInitShaderState_krv(Server(), st_.get()));
        st_->pShader = shader_.get();
        st_->RecompileArgs.compilerInfo = &ci_;
    }
    void TearDown() override
    {
        // Either pointer may still be null: some tests call Up() alone and never build a stage,
        // and PooledDesc has already released its state. The shader goes first, then the stage
        // state, and the server last, because both release calls need it.
        if (Server() != nullptr && st_) {
            if (info_) stmDeleteShader_krv(Server(), &ci_, info_.get());
            stmDestoryShaderState_krv(Server(), st_.get());
        }
        hwmopstest::CreatedServer::TearDown();
    }
    // Compiled code as the compiler hands it over: its memory, freed with
    // the shader.
    u64* CompilerCode(std::initializer_list<u64> words)
    {
        void* block = nullptr;
        // Eight bytes more than the words take: two words ask for 24 bytes. The extra word stays
        // zero because TestAlloc uses calloc.
        EXPECT_EQ(0u, TestAlloc((u32)(words.size() * 8 + 8), 0, &block));
        std::copy(words.begin(), words.end(), static_cast<u64*>(block));
        return static_cast<u64*>(block);
    }
    SCM_COMPILERINFO_KRV ci_ = {};
    std::unique_ptr<SCM_SHADER_INFO_KRV> info_;
    std::unique_ptr<STM_SHADER_KRV> shader_;
    std::unique_ptr<STM_SHADER_STATE_KRV> st_;
};

// The compiled code is compiler memory: deleting the shader gives it back
// through the compiler's memory interface, so 10,000 creations and
// deletions end with the compiler's live-block count where it started.
int gLiveBlocks = 0;
// Counts a block when the allocation succeeded, so a failed request does not upset the balance
// checked at the end of the test.
u32 CountingAlloc(u32 size, u32, void** out)
{
    *out = std::calloc(1, size);
    if (*out != nullptr) ++gLiveBlocks;
    return *out != nullptr ? 0u : 1u;
}
void CountingFree(void* block)
{
    // Freeing null is legal and must not lower the count, or a shader without code would hide a
    // leaked block.
    if (block != nullptr) --gLiveBlocks;
    std::free(block);
}

TEST_F(ShaderDesc, DeletingAShaderFreesItsCompiledCode)
{
    // No stage state is needed, so st_ stays null and the fixture's TearDown has nothing of its
    // own to release.
    Up();
    SCM_COMPILERINFO_KRV ci = {};
    ci.pfnAlloc = CountingAlloc;
    ci.pfnFree = CountingFree;
    // The counter is a global, so the test compares with its value at the start instead of
    // assuming zero.
    const int before = gLiveBlocks;
    for (int i = 0; i < 10000; ++i) {
        auto info = std::make_unique<SCM_SHADER_INFO_KRV>();
        auto shader = std::make_unique<STM_SHADER_KRV>();
        info->shaderType = STM_SHADER_TYPE_PS;
        info->outputShader = shader.get();
        info->compilerInfo = &ci;
        shader->shaderInfo = info.get();
        void* code = nullptr;
        // 16 code words are 128 bytes, plus the same 8 spare bytes as CompilerCode asks for;
        // codeSize below names the 128 alone.
        ASSERT_EQ(0u, ci.pfnAlloc(8 * 16 + 8, 0, &code));
        shader->code = static_cast<u64*>(code);
        shader->codeSize = 8 * 16;
        ASSERT_EQ(QV_OK, stmDeleteShader_krv(Server(), &ci, info.get()));
        // The pointer has to be cleared along with the free, since the record itself lives on
        // until the end of the iteration.
        EXPECT_EQ(nullptr, shader->code);
    }
    EXPECT_EQ(before, gLiveBlocks);
}

TEST_F(ShaderDesc, TextureRunsNullDescriptorAndUsedSlots)
{
    UpStage(STM_SHADER_TYPE_PS);
    RM_SHADERRESOURCE_VIEW_KRV views[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        // Each word names its view and position: view 2, word 3 is 0x51000203. That lets the
        // stream show both the order and the origin of the descriptors.
        for (uint32_t w = 0; w < 4; ++w) views[i].Descriptor[w] = 0x51000000u | (i << 8) | w;
        st_->pView[i] = &views[i];
        info_->resourceDecl[i].dimension = 3;
    }
    info_->resourceDecl[5].dimension = 8;   // used, nothing bound: null T# of class 6
    // 0x27 is bits 0, 1, 2 and 5, the four slots with a dimension set. Bit 7 makes the mask 0xA7
    // and stands for a slot the shader does not declare.
    st_->TSharpDirty[0] = 0x27u | (1u << 7);   // slot 7 is not used by the shader
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return stmUpdateTSharp_krv(Server(), st_.get(), c); }, 2048));
    // The update clears the bits of the slots it wrote and keeps slot 7's, so that descriptor is
    // still pending for a shader that does use the slot.
    EXPECT_EQ(1u << 7, st_->TSharpDirty[0]);
    const Words w = Submit();
    // The low bits of the header hold the payload length. Three neighbouring slots of four dwords
    // go out as one run of 12, while slot 5 stands apart and gets its own run of 4.
    EXPECT_EQ(1u, Count(w, HWM_CE_INLINE_HEADER | 12u)) << qvemu::Decode(last_);   // slots 0-2
    EXPECT_EQ(1u, Count(w, HWM_CE_INLINE_HEADER | 4u));                            // slot 5
    EXPECT_EQ(2u, Count(w, 0xDAA00000u));                                          // one invalidation per run
    const auto first = std::find(w.begin(), w.end(), 0x51000000u);
    ASSERT_NE(w.end(), first);
    // Index 11 is 2 * 4 + 3, the last word of the third view, so the three descriptors lie back to
    // back in slot order.
    EXPECT_EQ(0x51000203u, first[11]);
    const auto null = std::find(w.begin(), w.end(), HWM_CE_INLINE_HEADER | 4u);
    ASSERT_NE(w.end(), null);
    EXPECT_EQ(Words({0, 0, 0x00030000u, 0}), Words(null + 1, null + 5));
    // The table register of the pixel stage: block 18, register 34.
    const auto reg = std::find(w.begin(), w.end(), hwmRegWriteHeader_krv(18, 34, 1));
    ASSERT_NE(w.end(), reg);
    ASSERT_EQ(1u, Patches(37).size());
    EXPECT_EQ(Handle(&st_->StateAllocation), PatchHandle(Patches(37)[0]));
    // Index 1 is the pixel stage's entry; the vertex stage uses index 0, as the sampler test
    // checks.
    EXPECT_EQ(1u, Server()->ShaderDescChanged[1]);

    // Nothing dirty: only the table register.
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return stmUpdateTSharp_krv(Server(), st_.get(), c); }));
    // Bit 7 is in fact still set, but an undeclared slot produces no run and no invalidation. The
    // table address is written again all the same.
    EXPECT_EQ(Words({hwmRegWriteHeader_krv(18, 34, 1), st_->StateAllocation.GpuAddress}), Submit());
    uint32_t* none = nullptr;
    EXPECT_EQ(QV_E_INVALIDARG, stmUpdateTSharp_krv(Server(), st_.get(), &none));
}

TEST_F(ShaderDesc, SamplerBorderAddressesAndTable)
{
    UpStage(STM_SHADER_TYPE_VS);
    MM_ALLOCATION_KRV* border = Alloc(256);
    // Word 1 of a sampler takes the border address in its low 24 bits. The two start values show
    // both sides: 0xFF000000 has those bits clear already, 0x22 has them occupied.
    uint32_t s0[4] = {0x11, 0xFF000000u, 0x13, 0x14}, s1[4] = {0x21, 0x22, 0x23, 0x24};
    st_->pSampler[0] = s0;
    st_->pSampler[1] = s1;
    st_->pBorderColor[1] = border;
    // The highest index in use is 1, so slots 0 and 1 are handled and the dirty bit of slot 4 has
    // to survive.
    info_->maxSamplerIndex = 1;
    st_->SSharpDirty = 0x3u | (1u << 4);
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return stmUpdateSSharp_krv(Server(), st_.get(), c); }));
    EXPECT_EQ(1u << 4, st_->SSharpDirty);
    EXPECT_EQ(0xFF000000u, s0[1]);   // no border: address bits 0
    // The address is stored in units of 256 bytes, hence the shift by 8, and cut to 24 bits. The
    // update writes it into the caller's own sampler words, which is why s1 can be checked here.
    EXPECT_EQ((border->GpuAddress >> 8) & 0xFFFFFFu, s1[1] & 0xFFFFFFu);
    const Words w = Submit();
    // Two neighbouring samplers of four dwords make a single run of 8.
    EXPECT_EQ(1u, Count(w, HWM_CE_INLINE_HEADER | 8u)) << qvemu::Decode(last_);
    EXPECT_NE(w.end(), std::find(w.begin(), w.end(), hwmRegWriteHeader_krv(13, 38, 1)));
    // The border allocation is recorded under the vertex stage's class 10.
    ASSERT_EQ(1u, Patches(10).size());
    EXPECT_EQ(Handle(border), PatchHandle(Patches(10)[0]));
    EXPECT_EQ(1u, Server()->ShaderDescChanged[0]);
}

TEST_F(ShaderDesc, Nv12SplitViewAndItsPlaneSamplers)
{
    UpStage(STM_SHADER_TYPE_PS);
    RM_RESOURCE_KRV nv12 = {};
    nv12.Hw_Surf_Format = (Hw_Surf_Format)HW_FMT_NV12;
    RM_SHADERRESOURCE_VIEW_KRV view = {};
    view.Head.pResource = &nv12;
    // The view's format differs from the resource's, which marks a view of one plane. 61 is 0x3D,
    // the same number that sits in the top byte of the descriptor word below.
    view.Head.Format = (Hw_Surf_Format)61;
    view.Descriptor[0] = 0x3D00ABCDu;
    st_->pView[0] = &view;
    info_->resourceDecl[0].dimension = 3;
    st_->TSharpDirty[0] = 1;
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return stmUpdateTSharp_krv(Server(), st_.get(), c); }));
    Words w = Submit();
    const auto t = std::find(w.begin(), w.end(), HWM_CE_INLINE_HEADER | 4u);
    ASSERT_NE(w.end(), t) << qvemu::Decode(last_);
    EXPECT_EQ((120u << 24) | 0xABCDu, t[1]);        // the plane format in bits 24-30
    // The format is replaced in the words sent and not in the view, so the view can be bound again
    // or used by another stage with its descriptor unchanged.
    EXPECT_EQ(0x3D00ABCDu, view.Descriptor[0]);     // the view keeps its own

    // Two copies of sampler 0 follow the shader's highest sampler slot.
    STM_SHADER_INSTANCE_KRV inst = {};
    // With 2 as the highest slot, the two plane samplers land in slots 3 and 4.
    inst.maxSamplerSlot = 2;
    info_->instance = &inst;
    info_->maxSamplerIndex = 0;
    uint32_t s0[4] = {0xA0, 0xFC000000u, 0xA2, 0xA3};
    st_->pSampler[0] = s0;
    st_->SSharpDirty = 1;
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return stmUpdateSSharp_krv(Server(), st_.get(), c); }));
    EXPECT_EQ(st_->Nv12Sampler[0], st_->pSampler[3]);
    EXPECT_EQ(st_->Nv12Sampler[1], st_->pSampler[4]);
    // The copies differ from sampler 0 in the low two bits of the top byte: 0xFC becomes 0xFD for
    // the first plane sampler and 0xFE for the second. The other bits of that word are carried
    // over.
    EXPECT_EQ(0xFD000000u, st_->Nv12Sampler[0][1]);
    EXPECT_EQ(0xFE000000u, st_->Nv12Sampler[1][1]);
    // Zero shows that the update also consumed whatever dirty bits it needed for slots 3 and 4,
    // although the test had marked slot 0 alone.
    EXPECT_EQ(0u, st_->SSharpDirty);
    w = Submit();
    EXPECT_EQ(1u, Count(w, HWM_CE_INLINE_HEADER | 4u)) << qvemu::Decode(last_);   // slot 0
    EXPECT_EQ(1u, Count(w, HWM_CE_INLINE_HEADER | 8u));                            // slots 3 and 4
    // A highest slot with no room for both is left alone.
    inst.maxSamplerSlot = 14;
    // Slot 14 would put the copies into 15 and 16. The old copies are cleared first so that they
    // cannot be taken for the result of this call.
    st_->pSampler[3] = st_->pSampler[4] = nullptr;
    st_->SSharpDirty = 1;
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return stmUpdateSSharp_krv(Server(), st_.get(), c); }));
    EXPECT_EQ(nullptr, st_->pSampler[15]);
    // inst is a local of the test and is gone by the time TearDown deletes the shader, so the
    // record must stop pointing at it.
    info_->instance = nullptr;
}

// The stage state holds blocks of the pool, so it is destroyed first, then the pool, then the
// server. Resetting st_ makes the base TearDown skip a second destruction.
class PooledDesc : public ShaderDesc {
protected:
    void TearDown() override
    {
        if (Server() != nullptr && st_) {
            stmDestoryShaderState_krv(Server(), st_.get());
            st_.reset();
            stmDeInitBlockPool_krv(Server());
        }
        ShaderDesc::TearDown();
    }
};

TEST_F(PooledDesc, TableCopiedIntoAPoolBlock)
{
    Up();
    // The option and the pool must be in place before the stage state is initialised, because that
    // call decides between pool blocks and allocations of its own. UpStage would initialise the
    // state too early.
    Server()->RegOptions.VOGDW_BLOCKPOOL = 1;
    ASSERT_EQ(QV_OK, stmInitBlockPool_krv(Server()));
    st_.reset(new STM_SHADER_STATE_KRV());
    st_->ShaderType = STM_SHADER_TYPE_VS;
    ASSERT_EQ(QV_OK, stmInitShaderState_krv(Server(), st_.get()));
    // The numbers agree with each other: 128 entries of 16 bytes are 2048 bytes, which is eight
    // blocks of 256 bytes.
    EXPECT_EQ(8u, st_->BlocksPerAllocation);
    EXPECT_EQ(128u, st_->BlockEntries);
    // No shader is bound to this state, yet the table still gets its block and its register write.
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return stmUpdateTSharp_krv(Server(), st_.get(), c); }, 1024));
    const Words w = Submit();
    const auto reg = std::find(w.begin(), w.end(), hwmRegWriteHeader_krv(13, 37, 1));
    ASSERT_NE(w.end(), reg) << qvemu::Decode(last_);
    // The state's handle is an index into the pool's registrations, and the registration names the
    // block last given out. The register must hold the pool's base plus 256 bytes per block, so
    // block 8 would lie at base + 2048.
    const uint32_t block = Server()->BlockPool[0].Registration[(uint32_t)st_->BlockPoolHandle[0]].LastIndex;
    EXPECT_EQ(Server()->BlockPool[0].Allocation.GpuAddress + block * 256u, reg[1]);
    ASSERT_EQ(1u, Patches(7).size());
    // The address points into the pool, so the patch has to name the pool's allocation and not one
    // owned by the stage.
    EXPECT_EQ(Handle(&Server()->BlockPool[0].Allocation), PatchHandle(Patches(7)[0]));
    EXPECT_EQ(0u, Count(w, 0xDAA00000u));   // no level-2 invalidation with block pools
}

TEST_F(ShaderDesc, ThreadSpaceSizesAndRegisters)
{
    UpStage(STM_SHADER_TYPE_CS);
    Server()->pHWCaps->Value[24] = 1;
    struct {
        uint32_t t, e;
        uint64_t size;
    } const cases[] = {{100, 0, 0x200000}, {40000, 1, 0x400000}};
    // The size is 0x200000 shifted left by e: 100 needs the smallest step with e = 0, and 40000
    // takes the next one, 0x400000 with e = 1.
    for (const auto& c : cases) {
        MM_ALLOCATION_KRV a = {};
        STM_THREADSPACE_INFO_KRV ts = {c.t, 0};
        ASSERT_EQ(QV_OK, stmUpdateEupThreadSpace_krv(Server(), &a, &ts, nullptr));
        EXPECT_GE(a.Size, c.size) << c.t;
        // The allocator may round the size up, but reaching twice the expected size would mean
        // that the wrong step was chosen.
        EXPECT_LT(a.Size, c.size * 2) << c.t;
        const Words w = Submit();
        // First the address goes into 13.1, then a masked write to 13.6 sets e at bit 16 and 5 at
        // bit 20. The mask 0x007F0000 covers bits 16 to 22, so the scratch count that the shader's
        // image keeps in the low bits of 13.6 is untouched.
        EXPECT_EQ(Words({hwmRegWriteHeader_krv(13, 1, 1), a.GpuAddress, 0x31003418u, (c.e << 16) | (5u << 20),
                         0x007F0000u}),
                  w)
            << c.t;
        ASSERT_EQ(1u, Patches(47).size());
        // The allocation record is a local, so it is freed in each round, after the submission
        // that refers to it.
        mmFree_krv(Server(), &a);
    }
    MM_ALLOCATION_KRV a = {};
    STM_THREADSPACE_INFO_KRV none = {0, 1};
    ASSERT_EQ(QV_OK, stmUpdateEupThreadSpace_krv(Server(), &a, &none, nullptr));
    const Words w = Submit();
    ASSERT_GE(w.size(), 3u);
    // With a zero size the masked write still goes out, with e = 0, but no memory is allocated and
    // the handle stays 0.
    EXPECT_EQ(Words({0x31003418u, 5u << 20, 0x007F0000u}), Words(w.end() - 3, w.end()));
    EXPECT_EQ(0u, a.hAllocation);
}

TEST_F(ShaderDesc, CodeUploadInvalidatesAndFillsTheCodeRegister)
{
    UpStage(STM_SHADER_TYPE_PS);
    std::vector<u64> code = {0x1122334455667788ull, SCM_EU_END_WORD};
    STM_SHADER_INSTANCE_KRV inst = {};
    // This code belongs to the vector and not to the compiler's memory, so the instance must be
    // detached before TearDown could free it through the callback.
    inst.code = code.data();
    inst.codeSize = 16;
    inst.shaderInfo = info_.get();
    info_->instance = &inst;
    // The register image has to exist before the upload, because stmSetVidmemCode_krv fills the
    // code address into it.
    ASSERT_EQ(QV_OK, stmiGenerateShaderInstanceRegs_krv(Server(), &inst));
    ASSERT_EQ(QV_OK, stmSetVidmemCode_krv(Server(), info_.get(), nullptr));
    MM_ALLOCATION_KRV* a = stmVidMem_krv(&inst.codeAllocation);
    ASSERT_NE(0u, a->hAllocation);
    // 24 bytes are the 16 of code and at least 8 more.
    EXPECT_GE(a->Size, 24u);
    const Words w = Submit();
    EXPECT_EQ(1u, Count(w, 0xD9201000u)) << qvemu::Decode(last_);   // pixel-stage instruction cache
    EXPECT_EQ(1u, Count(w, 0xDAA00000u));
    EXPECT_EQ(2u, Patches(66).size());
    const uint32_t at = stmFindImagePacket_krv(inst.regImage, inst.regImageDwords, hwmRegWriteHeader_krv(18, 2, 1));
    // ~0u is the search's answer for a packet that is not in the image. Otherwise the result is
    // the index of the header, and the register value follows at index + 1.
    ASSERT_NE(~0u, at);
    EXPECT_EQ(a->GpuAddress, inst.regImage[at + 1]);
    const uint8_t* mem = static_cast<const uint8_t*>(qvemu::AllocationMemory(Handle(a)));
    ASSERT_NE(nullptr, mem);
    EXPECT_EQ(0, std::memcmp(mem, code.data(), 16));
    // Uploaded once: a second call writes nothing.
    const size_t before = qvemu::Submissions().size();
    ASSERT_EQ(QV_OK, stmSetVidmemCode_krv(Server(), info_.get(), nullptr));
    // Any command the second call had recorded would go out with this flush and raise the number
    // of submissions.
    ASSERT_EQ(QV_OK, cmFlush(Service(), 0));
    EXPECT_EQ(before, qvemu::Submissions().size());
    // The allocation record lies inside inst, so it must be freed while inst still exists.
    mmFree_krv(Server(), a);
    info_->instance = nullptr;
}

TEST_F(ShaderDesc, RecompileCheckAgainstAFullCache)
{
    UpStage(STM_SHADER_TYPE_PS);
    u64* code = CompilerCode({0x1ull, SCM_EU_END_WORD});
    shader_->code = code;
    shader_->codeSize = 16;
    STM_PS_STATEKEY_KRV out = {};
    // The input key is the stage's state block itself, so changing a word of StateBlock is enough
    // to change the key that the check compares.
    st_->RecompileArgs.psKeyIn = reinterpret_cast<STM_PS_STATEKEY_KRV*>(st_->StateBlock);
    st_->RecompileArgs.psKeyOut = &out;
    // Creating the cache enters the compiled code as instance 0. That is why the loop below starts
    // at 1 and makes one instance less than the limit.
    ASSERT_EQ(QV_OK, stmCreateShaderInstanceCache_krv(Server(), shader_.get(), st_->pStateBlock,
                                                      st_->StateBlockBytes));
    void* cache = shader_->instanceCache;
    // Pixel shaders always need a patched instance: each new state block
    // makes one until the cache is full.
    for (uint32_t i = 1; i < STM_INSTANCE_CACHE_LIMIT; ++i) {
        // Word 21 is the last of the 88-byte pixel block (22 words), so a lookup must compare the
        // block to its very end to tell the keys apart.
        st_->StateBlock[21] = i;
        STM_SHADER_INSTANCE_KRV* inst = nullptr;
        ASSERT_EQ(1u, stmNeedRecompile_krv(Server(), st_.get(), &inst)) << i;
        ASSERT_NE(nullptr, inst);
        // Giving each instance a block of its own lets the later clearing of the cache run the
        // real release path.
        inst->code = static_cast<u64*>(std::calloc(1, 8));   // freed through the callback
    }
    EXPECT_EQ(STM_INSTANCE_CACHE_LIMIT, utlGetInstanceCnt(cache));
    // A known block finds its instance.
    st_->StateBlock[21] = 5;
    STM_SHADER_INSTANCE_KRV* found = nullptr;
    EXPECT_EQ(0u, stmNeedRecompile_krv(Server(), st_.get(), &found));
    ASSERT_NE(nullptr, found);
    // A hit also makes the instance found the current one, and indexChanged tells that the
    // selection moved.
    EXPECT_EQ(found, info_->instance);
    EXPECT_EQ(1u, shader_->indexChanged);
    // A new one finds the cache full: all but the compiled instance go.
    st_->StateBlock[21] = 1000;
    STM_SHADER_INSTANCE_KRV* fresh = nullptr;
    EXPECT_EQ(1u, stmNeedRecompile_krv(Server(), st_.get(), &fresh));
    ASSERT_NE(nullptr, fresh);
    // The two left are the compiled instance at index 0 and the new one. Instance 0 has to keep
    // its code, since patched instances are built from it.
    EXPECT_EQ(2u, utlGetInstanceCnt(cache));
    EXPECT_EQ(code, static_cast<STM_SHADER_INSTANCE_KRV*>(utlGetInstance(cache, 0))->code);
    EXPECT_EQ(info_.get(), fresh->shaderInfo);
}

TEST_F(ShaderDesc, RecompileReturnsThePatchersRefusalAndBuildsOnSuccess)
{
    UpStage(STM_SHADER_TYPE_VS);
    // The original stays with shader_ and is released in TearDown; stmRecompile_krv makes a copy
    // for the instance, which the test frees itself.
    u64* code = CompilerCode({0x0000000000000001ull, SCM_EU_END_WORD});
    shader_->code = code;
    shader_->codeSize = 16;
    shader_->regCounts[STM_REGCOUNT_INPUTS] = 2;
    ASSERT_EQ(QV_OK, stmCreateShaderInstanceCache_krv(Server(), shader_.get(), st_->pStateBlock,
                                                      st_->StateBlockBytes));
    // No compiled words: the patcher refuses and no registers are made.
    STM_SHADER_INSTANCE_KRV refused = {};
    EXPECT_EQ((QVRESULT)0x80000008u, stmRecompile_krv(Server(), st_.get(), &refused));
    EXPECT_EQ(0u, refused.regImageDwords);
    EXPECT_EQ(nullptr, refused.code);

    // Compiled code without patches: the new instance gets a copy and its
    // registers.
    info_->euWordCount = 2;
    info_->routineCount = 1;
    info_->inputMap.usedChannels = 8;
    STM_SHADER_INSTANCE_KRV inst = {};
    ASSERT_EQ(QV_OK, stmRecompile_krv(Server(), st_.get(), &inst));
    ASSERT_NE(nullptr, inst.code);
    EXPECT_EQ(code[0], inst.code[0]);
    // The count comes from regCounts and ends up in bits 26 to 31 of register 13.2, checked below
    // as 2 << 26.
    EXPECT_EQ(2u, inst.inputSize);
    EXPECT_EQ(0x40u, inst.vsKey.clip);   // the stage's block went with it
    EXPECT_EQ(1u, inst.codeDirty);
    EXPECT_EQ(hwmMaskedWriteHeader_krv(13, 2, 1), inst.regImage[0]);
    EXPECT_EQ(2u << 26, inst.regImage[1] & 0xFC000000u);
    TestFree(inst.code);
    // The instance is a local here too, so the record must not keep a pointer to it after the test
    // body ends.
    info_->instance = nullptr;
}

TEST_F(ShaderDesc, ConstantUsageMasks)
{
    UpStage(STM_SHADER_TYPE_VS);
    info_->versionToken = 0xFFFE0300u;
    // The masks have four bits per register, one for each component. 0xF00F therefore marks
    // registers 0 and 3, which shrinks to 0x9 in the mask with one bit per register.
    info_->constGroups[0].usedMask[0] = 0x0000F00Fu;   // registers 0 and 3 read
    info_->constGroups[0].definedMask[0] = 0x0000F000u; // register 3 defined
    // The second mask word begins at register 8, so its bit 0 becomes 0x100 in the per-register
    // mask.
    info_->constGroups[17].usedMask[1] = 0x1u;          // register 8 read, not defined
    ASSERT_EQ(QV_OK, stmGenerateShaderInfo_krv(Server(), shader_.get()));
    EXPECT_EQ(0x9u, shader_->readMask[0]);
    // External means read but not defined by the shader: 0x9 without 0x8 leaves register 0, whose
    // value has to come from outside.
    EXPECT_EQ(0x1u, shader_->externalMask[0]);
    EXPECT_EQ(0x8u, shader_->definedMask[0]);
    EXPECT_EQ(0x100u, shader_->externalMask[17]);
    EXPECT_EQ((1u << 0) | (1u << 17), shader_->externalGroupMask);
    EXPECT_EQ(1u << 0, shader_->definedGroupMask);
    EXPECT_EQ((1u << 0) | (1u << 17), shader_->cbMask);
    EXPECT_EQ(1u, shader_->dirtyGroupMask);
    // Defined registers start out dirty, so the first constant upload will send them.
    EXPECT_EQ(0x8u, shader_->dirtyRegMask[0]);

    info_->versionToken = 0xFFFE0400u;
    info_->cbRecords[2].flags = 1;
    info_->cbRecords[19].flags = 1;
    ASSERT_EQ(QV_OK, stmGenerateShaderInfo_krv(Server(), shader_.get()));
    // For model 4.0 the mask comes from the buffer records. It is built anew: bits 0 and 17 of the
    // first call are gone.
    EXPECT_EQ((1u << 2) | (1u << 19), shader_->cbMask);
}

TEST_F(ShaderDesc, ImmediateConstantsIntoSlot15)
{
    UpStage(STM_SHADER_TYPE_PS);
    uint32_t values[8];
    for (uint32_t i = 0; i < 8; ++i) values[i] = 0xC0DE0000u + i;
    info_->cbRecords[STM_IMM_CB_SLOT].flags = 1;
    info_->cbRecords[STM_IMM_CB_SLOT].vec4Count = 2;
    info_->cbRecords[STM_IMM_CB_SLOT].data = values;
    // The copy has the size of the constants, 8 dwords or 32 bytes. It has served its purpose once
    // they are in video memory, so the call frees it and clears the pointer.
    info_->immConstCopy = std::calloc(1, 32);
    ASSERT_EQ(QV_OK, stmCreateCSharpAllocation_krv(Server(), info_.get()));
    EXPECT_EQ(nullptr, info_->immConstCopy);
    MM_ALLOCATION_KRV* a = stmVidMem_krv(&shader_->cbAllocation[STM_IMM_CB_SLOT]);
    ASSERT_NE(0u, a->hAllocation);
    const uint32_t* mem = static_cast<const uint32_t*>(qvemu::AllocationMemory(Handle(a)));
    ASSERT_NE(nullptr, mem);
    EXPECT_EQ(0, std::memcmp(mem, values, sizeof(values)));
    // STM_CB_SLOTS is one past the last slot, the first index that must be refused.
    EXPECT_EQ(QV_E_INVALIDARG, stmAllocateCSharp_krv(Server(), info_.get(), STM_CB_SLOTS));
}

TEST_F(ShaderDesc, DrainWordsAndImmediateBlock)
{
    UpStage(STM_SHADER_TYPE_PS);
    // Selector 0 gives the whole sequence of seven words, 5 gives its last two, and 7 is refused.
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return stmDrainEuCommand_krv(Server(), 0, c); }));
    EXPECT_EQ(Words({0xD0D00000u, 0x01400000u, 0x01500000u, 0xD0E00000u, 0xD1000000u, 0xD1100000u, 0xD1200000u}),
              Submit());
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return stmDrainEuCommand_krv(Server(), 5, c); }));
    EXPECT_EQ(Words({0xD1100000u, 0xD1200000u}), Submit());
    uint32_t scratch[8];
    uint32_t* p = scratch;
    EXPECT_EQ(QV_E_INVALIDARG, stmDrainEuCommand_krv(Server(), 7, &p));

    // A counting pattern makes a shifted or shortened copy visible in the comparison below.
    for (uint32_t i = 0; i < STM_IMM_BLOCK_BYTES; ++i) st_->ImmBlock[i] = (uint8_t)i;
    ASSERT_EQ(QV_OK, stmUpdateRecompileImmConstBuffer(Server(), st_.get(), nullptr));
    const Words w = Submit();
    // Block 18, register (4 + 19): the small allocation.
    const auto reg = std::find(w.begin(), w.end(), hwmRegWriteHeader_krv(18, 23, 1));
    ASSERT_NE(w.end(), reg) << qvemu::Decode(last_);
    // The register must hold the address of the memory that was just filled, so both the address
    // and the contents are checked.
    EXPECT_EQ(st_->SmallAllocation.GpuAddress, reg[1]);
    const uint8_t* mem = static_cast<const uint8_t*>(qvemu::AllocationMemory(Handle(&st_->SmallAllocation)));
    ASSERT_NE(nullptr, mem);
    EXPECT_EQ(0, std::memcmp(mem, st_->ImmBlock, STM_IMM_BLOCK_BYTES));
}

// The set-up works on the information record alone, so no server is created and null is passed for
// it.
TEST(StreamOut, EntriesGapsMasksAndRegisterPair)
{
    std::unique_ptr<STM_STREAMOUT_INFO_KRV> so(new STM_STREAMOUT_INFO_KRV());
    so->DeclCount = 3;
    so->Decl[0] = {0, 1, 2, 0x3};            // x, y of register 2 into buffer 1
    // A gap writes nothing but still takes room in the buffer: 2 components and 3 skipped ones
    // give the count of 5 for buffer 1.
    so->Decl[1] = {0, 1, STM_SO_GAP, 0x7};   // three components skipped
    so->Decl[2] = {1, 0, 9, 0x8};            // w of register 9, stream 1
    so->Stride[1] = 0x123456;
    so->SizeWord = 1;
    ASSERT_EQ(QV_OK, stmSetupSteamOutInfo_krv(nullptr, so.get()));
    // An entry holds the dword offset in its low bits, the buffer from bit 7 and a valid flag. The
    // table is indexed by stream, register and component, so y of register 2 has offset 1.
    EXPECT_EQ((uint16_t)(0 | (1u << 7) | STM_SO_ENTRY_VALID), so->Table[0][2][0]);
    EXPECT_EQ((uint16_t)(1 | (1u << 7) | STM_SO_ENTRY_VALID), so->Table[0][2][1]);
    EXPECT_EQ((uint16_t)(0 | STM_SO_ENTRY_VALID), so->Table[1][9][3]);
    EXPECT_EQ(5u, so->ComponentCount[1]);
    EXPECT_EQ(1u << 2, so->RegisterMask[0]);
    EXPECT_EQ(1u << 9, so->RegisterMask[1]);
    EXPECT_EQ((1ull << 1) | (1ull << 0) | (1ull << 20) | (1ull << 21) | (1ull << 25) | (1ull << 24), so->EnableWord);
    // The stride is cut to its low 20 bits: 0x123456 loses bit 20 and becomes 0x23456.
    EXPECT_EQ(0x23456u, so->StreamStride[1]);
    // 9 is the highest register used. 9 >> 1 is 4, with bit 0 set 5, plus one 6, and shifted left
    // once 12.
    EXPECT_EQ(((((9u >> 1) | 1u) + 1u) & 0xFu) << 1, so->RegisterPair);
    EXPECT_EQ(128u + 22u, so->Dwords190);
    // Read as a register write, the count field 0x7F stands for 128 registers, starting at
    // register 0 of block 19.
    EXPECT_EQ(0x307F4C00u, so->Header190);
    so->Decl[2].Buffer = 4;
    EXPECT_EQ(QV_E_INVALIDARG, stmSetupSteamOutInfo_krv(nullptr, so.get()));
}

TEST_F(ShaderDesc, GeometryVertexInformationMarksChanges)
{
    UpStage(STM_SHADER_TYPE_VS);
    // The first index of entry is the register. Each of the three entries set below lands in a
    // different result: register 1 in mask A, 2 in mask B and 3 as the plain number in the fourth
    // word.
    std::unique_ptr<INPUT_MAPPING_KRV> link(new INPUT_MAPPING_KRV());
    link->usedChannels = 12;
    link->entry[1][0] = {};
    link->entry[1][0].flags = 0x01;            // lacks bit 4: mask A
    link->entry[1][0].usageIndex = 1;
    link->entry[2][1].flags = 0x91;            // bits 4 and 7: mask B
    link->entry[2][1].usageIndex = 1;
    link->entry[3][2].flags = 0x11;            // count 0: the last zero-count register
    const uint32_t* w = stmGsUpdateVxtInfotoIMMCb_krv(Server(), st_.get(), link.get());
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(4u, w[0]);
    EXPECT_EQ(1u << 1, w[1]);
    EXPECT_EQ(1u << 2, w[2]);
    EXPECT_EQ(3u, w[3]);
    // One bit for each of the four words, all of them new on the first call.
    EXPECT_EQ(0xFu, st_->GsChanged);
    // Cleared by the test, so that the second call with the same mapping shows that equal words
    // set no bit.
    st_->GsChanged = 0;
    stmGsUpdateVxtInfotoIMMCb_krv(Server(), st_.get(), link.get());
    EXPECT_EQ(0u, st_->GsChanged);
}

}  // namespace

// Named register-field overrides of the test-vector harness on both chip
// generations: pool order, skip flags, unknown names, address fields and
// malformed pools.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Korvel/Server/vpm/vpp/autotest/vpp_manual_setting.h"

namespace {

// Runs the pool walkers of both chip generations, DoManualSetting_TRB2 and DoManualSetting_TRB1,
// on zeroed register images and checks the return code, the registers and the printed text. Table
// rows pass through runCase, which builds the pool with makePool, applies it and compares the
// whole image. The later tests build by hand what a row cannot express: no pool, a count that
// disagrees with the entries, a name without a terminator, and an image that already holds a
// value. The generations differ on an unknown name: TRB2 stops with QV_E_INVALIDARG, while TRB1
// passes over it and returns QV_OK.
struct Override {
    const char* name;
    int32_t value;
    // Nonzero passes over the entry before its name can count as unknown, so a skipped bad name
    // still gives QV_OK on TRB2.
    uint32_t skip;
};

// The caller owns the returned pool. Entries are written without a bounds check, so the list must
// fit the record's Entry array.
std::unique_ptr<VPP_REGPOOL_tag> makePool(const std::vector<Override>& entries) {
    auto pool = std::make_unique<VPP_REGPOOL_tag>();
    std::memset(pool.get(), 0, sizeof(*pool));
    for (size_t i = 0; i < entries.size(); ++i) {
        // Copying one byte less than the array leaves the last byte zero from the memset, so even
        // an overlong name ends up cut but terminated.
        std::strncpy(pool->Entry[i].RegName, entries[i].name, sizeof(pool->Entry[i].RegName) - 1);
        pool->Entry[i].Value = entries[i].value;
        pool->Entry[i].Skip = entries[i].skip;
    }
    pool->Count = (int32_t)entries.size();
    return pool;
}

// Register value expected after the pool, or "unchanged" (all registers 0).
struct RegExpect {
    // Indexes the expectation vector unchecked, so it must be below the register count given to
    // runCase.
    int reg;
    uint32_t value;
};

struct PoolCase {
    const char* what;
    std::vector<Override> entries;
    QVRESULT result;
    std::vector<RegExpect> regs;  // registers that must differ from 0; all others stay 0
    int messages;                 // lines printed
};

// Image must be plain data, since it is cleared with memset, and needs a reg array of at least
// regCount elements.
template <typename Image, typename Apply>
void runCase(const PoolCase& c, unsigned regCount, Apply apply) {
    SCOPED_TRACE(c.what);
    Image image;
    std::memset(&image, 0, sizeof(image));
    auto pool = makePool(c.entries);
    // The capture surrounds only the call under test, so the line count below holds nothing but
    // what the walker printed.
    testing::internal::CaptureStdout();
    QVRESULT r = apply(&image, pool.get());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.result);
    std::vector<uint32_t> want(regCount, 0);
    // Assigns rather than ORs: two fields sharing a register need one combined value in the row,
    // as a second entry for that register would replace the first.
    for (const RegExpect& e : c.regs) want[e.reg] = e.value;
    // Comparing every register, not just the listed ones, also catches a setter that spills into a
    // neighbouring field or register.
    for (unsigned i = 0; i < regCount; ++i) EXPECT_EQ(image.reg[i], want[i]) << "register " << i;
    int lines = 0;
    for (char ch : out) lines += ch == '\n';
    EXPECT_EQ(lines, c.messages) << out;
}

// gb_cl_left: TRB2 register 22 bits 0-12; TRB1 register 18 bits 0-12.
// gb_src_range_map_y: bits 1-3 of register 0 on both; _en bit 0.
TEST(VppManualSettingTrb2, PoolCases) {
    // Values are cut to the field's width and then shifted: -1 into bits 1-3 gives 7 << 1 = 0xE.
    // For the split field, 0x3A5 leaves its low four bits, 5, in register 20 and 0x3A5 >> 4 = 0x3A
    // in register 21. When an unknown name stops the walk, entries before it stay applied and
    // later ones are not reached.
    const PoolCase cases[] = {
        {"empty pool", {}, QV_OK, {}, 0},
        {"all bits into a 3-bit field", {{"gb_src_range_map_y", -1, 0}}, QV_OK, {{0, 0xE}}, 0},
        {"the _en field is its own", {{"gb_src_range_map_y_en", 1, 0}}, QV_OK, {{0, 0x1}}, 0},
        {"later entry wins", {{"gb_cl_left", 5, 0}, {"gb_cl_left", 7, 0}}, QV_OK, {{22, 7}}, 0},
        {"skipped unknown name", {{"no_such_field", 1, 1}, {"gb_cl_left", 3, 0}}, QV_OK,
         {{22, 3}}, 0},
        {"unknown name stops the walk",
         {{"gb_cl_left", 3, 0}, {"no_such_field", 1, 0}, {"gb_src_range_map_y_en", 1, 0}},
         QV_E_INVALIDARG, {{22, 3}}, 1},
        {"capitals match nothing", {{"GB_CL_LEFT", 3, 0}}, QV_E_INVALIDARG, {}, 1},
        {"prefix matches nothing", {{"gb_cl_lef", 3, 0}}, QV_E_INVALIDARG, {}, 1},
        {"TRB1-only name", {{"gb_csc_off_0", 3, 0}}, QV_E_INVALIDARG, {}, 1},
        // gb_ccm_en: register 139 bit 0.
        {"TRB2-only name", {{"gb_ccm_en", 1, 0}}, QV_OK, {{139, 1}}, 0},
        {"address field kept, walk goes on",
         {{"gb_src_sf_base", 0x123456, 0}, {"gb_cl_left", 2, 0}}, QV_OK, {{22, 2}}, 1},
        // gb_slice_width_1st: value bits 0-3 in register 20 bits 28-31, bits 4-13 in 21 bits 18-27.
        {"split field", {{"gb_slice_width_1st", 0x3A5, 0}}, QV_OK,
         {{20, 0x5u << 28}, {21, 0x3Au << 18}}, 0},
    };
    for (const PoolCase& c : cases)
        runCase<_Vpp_Global_regs_TRB2>(c, VPP_TRB2_REG_COUNT, DoManualSetting_TRB2);
}

TEST(VppManualSettingTrb1, PoolCases) {
    // The value 0xABCDE splits into 0xABCDE >> 10 = 0x2AF and its low ten bits, 0x0DE, both placed
    // from bit 22 up.
    const PoolCase cases[] = {
        {"empty pool", {}, QV_OK, {}, 0},
        {"all bits into a 3-bit field", {{"gb_src_range_map_y", -1, 0}}, QV_OK, {{0, 0xE}}, 0},
        {"later entry wins", {{"gb_cl_left", 5, 0}, {"gb_cl_left", 7, 0}}, QV_OK, {{18, 7}}, 0},
        {"unknown name skipped silently",
         {{"gb_cl_left", 3, 0}, {"no_such_field", 1, 0}, {"gb_src_range_map_y_en", 1, 0}}, QV_OK,
         {{18, 3}, {0, 1}}, 0},
        {"TRB2-only name ignored", {{"gb_ccm_en", 1, 0}}, QV_OK, {}, 0},
        // gb_csc_off_0: value bits 10-19 in register 32 bits 22-31, bits 0-9 in register 33.
        {"high half first", {{"gb_csc_off_0", 0xABCDE, 0}}, QV_OK,
         {{32, 0x2AFu << 22}, {33, 0x0DEu << 22}}, 0},
        // Field 21: register 6 bits 0-7 and the same value bits 0-5 in register 7 bits 0-5.
        {"field 21 in both places", {{"reserved_vpp_dnref_out_left", 0xFF, 0}}, QV_OK,
         {{6, 0xFF}, {7, 0x3F}}, 0},
        {"address field kept", {{"gb_dst_sf_base", 0x1000, 0}, {"gb_cl_left", 2, 0}}, QV_OK,
         {{18, 2}}, 1},
    };
    for (const PoolCase& c : cases)
        runCase<_Vpp_Global_regs_TRB1>(c, VPP_TRB1_REG_COUNT, DoManualSetting_TRB1);
}

TEST(VppManualSetting, NoPoolOrNonPositiveCountChangesNothing) {
    _Vpp_Global_regs_TRB2 image2;
    _Vpp_Global_regs_TRB1 image1;
    std::memset(&image2, 0, sizeof(image2));
    std::memset(&image1, 0, sizeof(image1));
    EXPECT_EQ(DoManualSetting_TRB2(&image2, nullptr), QV_OK);
    EXPECT_EQ(DoManualSetting_TRB1(&image1, nullptr), QV_OK);
    for (int32_t count : {0, -5}) {
        // The entry is valid and not skipped, so a walk that ignored the count, or read -5 as a
        // large unsigned number, would write 3 and fail the checks below. Both images can be
        // reused across the calls because none may write.
        auto pool = makePool({{"gb_cl_left", 3, 0}});
        pool->Count = count;
        EXPECT_EQ(DoManualSetting_TRB2(&image2, pool.get()), QV_OK);
        EXPECT_EQ(DoManualSetting_TRB1(&image1, pool.get()), QV_OK);
    }
    EXPECT_EQ(Trb2Get_gb_cl_left(&image2), 0u);
    EXPECT_EQ(Trb1Get_gb_cl_left(&image1), 0u);
}

TEST(VppManualSetting, CountAboveTheRecordIsClampedTo256) {
    auto pool = makePool({});
    // Without the skip flags, the first nameless entry would end the TRB2 walk long before entry
    // 255.
    for (int i = 0; i < VPP_REGPOOL_MAX_ENTRIES; ++i) pool->Entry[i].Skip = 1;
    Override last{"gb_cl_left", 9, 0};
    // Only the last slot carries an override, so reading back 9 proves the walk covers all 256
    // entries and does not stop short.
    std::strcpy(pool->Entry[255].RegName, last.name);
    pool->Entry[255].Value = last.value;
    pool->Entry[255].Skip = 0;
    pool->Count = 300;
    _Vpp_Global_regs_TRB2 image2;
    _Vpp_Global_regs_TRB1 image1;
    std::memset(&image2, 0, sizeof(image2));
    std::memset(&image1, 0, sizeof(image1));
    EXPECT_EQ(DoManualSetting_TRB2(&image2, pool.get()), QV_OK);
    EXPECT_EQ(DoManualSetting_TRB1(&image1, pool.get()), QV_OK);
    EXPECT_EQ(Trb2Get_gb_cl_left(&image2), 9u);
    EXPECT_EQ(Trb1Get_gb_cl_left(&image1), 9u);
}

TEST(VppManualSetting, NameWithoutTerminatorMatchesNothing) {
    auto pool = makePool({{"gb_cl_left", 3, 0}});
    // Fills the whole array, terminator included, so a search for the end of the name has to be
    // bounded by the array.
    std::memset(pool->Entry[0].RegName, 'g', sizeof(pool->Entry[0].RegName));
    pool->Entry[1].Value = 0x7FFFFFFF;  // the bytes after the name: not part of it
    _Vpp_Global_regs_TRB2 image2;
    _Vpp_Global_regs_TRB1 image1;
    std::memset(&image2, 0, sizeof(image2));
    std::memset(&image1, 0, sizeof(image1));
    testing::internal::CaptureStdout();
    EXPECT_EQ(DoManualSetting_TRB2(&image2, pool.get()), QV_E_INVALIDARG);
    EXPECT_EQ(DoManualSetting_TRB1(&image1, pool.get()), QV_OK);
    std::string out = testing::internal::GetCapturedStdout();
    // One capture spans both calls, so exact equality also shows that TRB1 printed nothing.
    EXPECT_EQ(out, "Error! There is no register named as " + std::string(68, 'g') +
                       ", please check vector setting!\n");
}

TEST(VppManualSetting, AddressFieldKeepsWhatTheStagesWrote) {
    _Vpp_Global_regs_TRB2 image;
    std::memset(&image, 0, sizeof(image));
    // Starting from a nonzero base tells a kept field from a cleared one, which the table cases,
    // starting from zero, cannot do.
    Trb2Set_gb_scl_dst_sf_base(&image, 0x00ABCD);
    auto pool = makePool({{"gb_scl_dst_sf_base", 0x111111, 0}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(DoManualSetting_TRB2(&image, pool.get()), QV_OK);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Trb2Get_gb_scl_dst_sf_base(&image), 0x00ABCDu);
    EXPECT_NE(out.find("gb_scl_dst_sf_base"), std::string::npos) << out;
}

}  // namespace

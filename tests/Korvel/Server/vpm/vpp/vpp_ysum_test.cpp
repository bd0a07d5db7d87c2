// The two mapping helpers of the VPP programming on an allocation of the
// emulated kernel driver: writeYSumData (the bytes arrive at the start of the
// allocation; out-of-range sizes, null data and a missing allocation write
// nothing) and the signature read-back GetCCMSigData.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Korvel/Server/hwm_server_fixture.h"
#include "Korvel/Server/mm_adapter.h"
#include "Korvel/Server/vpm/vpp/autotest/vpp_tv_ccm_sig.h"
#include "Korvel/Server/vpm/vpp/vpp_helpers.h"
#include "mm_api.h"

namespace {

// Each test gets a fresh 512-byte allocation filled with 0xEE, so a byte that still reads 0xEE
// shows that the helper under test left it alone. The service must be up before the allocation is
// made, and the allocation is freed through the server before the base class tears that server
// down.
class YSumData : public srvtest::ServiceTest {
protected:
    void SetUp() override {
        BringUp(qvemu::ChipGen::TRB2);
        ASSERT_EQ(QV_OK, Create());
        MMARG_ALLOC_KRV r{};
        r.Size = 512;
        r.RequestedPool = 4;
        r.AllocationUsage = 3;
        r.pTarget = &alloc_;
        ASSERT_EQ(QV_OK, mmAlloc_krv(Server(), &r));
        Bytes();
        std::memset(mem_, 0xEE, 512);
    }
    void TearDown() override {
        mmFree_krv(Server(), &alloc_);
        srvtest::ServiceTest::TearDown();
    }
    // Resolves the handle to the emulated memory again on each call and stores it in mem_; SetUp
    // relies on that side effect for its memset.
    unsigned char* Bytes() {
        uint32_t kh = mmGetKMHandle(reinterpret_cast<__SvcAllocation*>(alloc_.hAllocation));
        mem_ = static_cast<unsigned char*>(qvemu::AllocationMemory(kh));
        return mem_;
    }
    MM_ALLOCATION_KRV alloc_{};
    unsigned char* mem_ = nullptr;
};

TEST_F(YSumData, CopiesTheBytesToTheStart) {
    unsigned char data[255];
    // Element i holds i + 1, so a copy one byte too long would put 9 at index 8 in place of 0xEE.
    for (int i = 0; i < 255; ++i) data[i] = (unsigned char)(i + 1);
    writeYSumData(Server(), &alloc_, 8, data);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Bytes()[i], i + 1) << i;
    EXPECT_EQ(Bytes()[8], 0xEE);
    writeYSumData(Server(), &alloc_, 255, data);
    EXPECT_EQ(Bytes()[254], 255);
    EXPECT_EQ(Bytes()[255], 0xEE);
}

TEST_F(YSumData, RefusedRequestsWriteNothing) {
    unsigned char data[256];
    std::memset(data, 0x11, sizeof data);
    writeYSumData(Server(), &alloc_, 0, data);
    // One more than the 255 bytes accepted in the test above.
    writeYSumData(Server(), &alloc_, 256, data);
    writeYSumData(Server(), &alloc_, 8, nullptr);
    MM_ALLOCATION_KRV none{};
    writeYSumData(Server(), &none, 8, data);
    writeYSumData(nullptr, &alloc_, 8, data);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(Bytes()[i], 0xEE) << i;
}

TEST_F(YSumData, SignatureReadBackCopiesTheRange) {
    for (int i = 0; i < 64; ++i) Bytes()[128 + i] = (unsigned char)(0x40 + i);
    uint32_t words[8];
    std::memset(words, 0, sizeof words);
    // Words are little-endian: word 4 starts at byte 144, which holds 0x40 + 16 = 0x50, so bytes
    // 50 51 52 53 read as 0x53525150.
    ASSERT_EQ(GetCCMSigData(Server(), &alloc_, 128, words, 32), 1);
    // Bytes 144 and 148 (words 4 and 5 of the range): peak and black luminance.
    EXPECT_EQ(words[4], 0x53525150u);
    EXPECT_EQ(words[5], 0x57565554u);
}

TEST_F(YSumData, SignatureReadBackRefusals) {
    uint32_t words[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    MM_ALLOCATION_KRV none{};
    EXPECT_EQ(GetCCMSigData(Server(), &none, 0, words, 32), 0);
    EXPECT_EQ(GetCCMSigData(Server(), &alloc_, 0, nullptr, 32), 0);
    testing::internal::CaptureStdout();
    // The range starts inside the allocation, but its last 16 bytes lie past the end.
    EXPECT_EQ(GetCCMSigData(Server(), &alloc_, (uint32_t)alloc_.Size - 16, words, 32), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(":VPP:e:GetCCMSigData:"),
              std::string::npos);
    EXPECT_EQ(words[0], 7u);
}

}  // namespace

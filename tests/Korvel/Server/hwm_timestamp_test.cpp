// Bridge time stamps and signatures: the command streams, the CSV text and
// the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Korvel/Server/hwm_ops_fixture.h"
#include "Korvel/Server/hwm_pool.h"
#include "Korvel/Server/hwm_query.h"
#include "Korvel/Server/hwm_timestamp.h"

namespace {

namespace fs = std::filesystem;
using hwmopstest::Words;

TEST(TriangleCount, ByType)
{
    struct Case { uint32_t type, count, expect; };
    const Case cases[] = {{4, 9, 3}, {5, 9, 7}, {28, 9, 1}, {2, 9, 4}, {0, 9, 9}, {40, 9, 9},
                          {3, 9, 8}, {27, 9, 7}, {41, 9, 1}, {46, 9, 1}, {1000, 9, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(c.expect, CalculateTriangleCnt(c.type, c.count)) << c.type;
}

class TimeStamp : public hwmopstest::CreatedServer {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qv-ts-XXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        ASSERT_NE(nullptr, mkdtemp(name.data()));
        dir_ = name.data();
        Up();
        std::snprintf(Server()->RegOptions.DumpDirectory, sizeof(Server()->RegOptions.DumpDirectory),
                      "%s/", dir_.c_str());
    }
    void TearDown() override
    {
        hwmopstest::CreatedServer::TearDown();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    std::string Private() const
    {
        return dir_ + "/qv-dump-" + std::to_string((unsigned)geteuid()) + "/";
    }
    std::string BridgeFile()
    {
        char name[64];
        std::snprintf(name, sizeof(name), "DUMP/0x%08X_BRIDGE0000.CSV",
                      (unsigned)(uint32_t)(uintptr_t)Server());
        return Private() + name;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // The record's slot address in the counter pool (the open or last record).
    uint32_t Record()
    {
        MM_ALLOCATION_KRV* a = nullptr;
        uint32_t o = 0;
        EXPECT_EQ(QV_OK, hwmAllocPoolGetAt_krv(Server(), Server()->pCounterPool,
                                               Server()->TimeStamp.OpenBlock,
                                               Server()->TimeStamp.OpenItem, &a, &o));
        return a ? a->GpuAddress + o : 0u;
    }
    // Names of the counter rows of a group, each followed by ",".
    static std::string Names(const HWM_COUNTER_MAP_ROW_KRV* map, uint32_t group)
    {
        std::string s;
        for (; map->Width; ++map)
            if (map->Group == group) s += std::string(map->Name) + ",";
        return s;
    }
    std::string dir_;
};

TEST_F(TimeStamp, ClearBracketStreamAndBridgeRow)
{
    Server()->RegOptions.VOGDW_ILACounterMode = 0x10;  // ECLK group 1, slice group 0
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) {
        return BeginBridgeTimeStamp(Server(), 31, 0, c);
    }));
    const uint32_t o = Record();
    const Words begin = Submit();
    ASSERT_GE(begin.size(), 3u);
    EXPECT_EQ((Words{0x31000000u, 2u, 0xEu}), Words(begin.begin(), begin.begin() + 3));
    // The stores and the marker in order, each with its slot address.
    auto at = [&](const Words& w, uint32_t header, uint32_t address, size_t from) {
        for (size_t i = from; i + 1 < w.size(); ++i)
            if (w[i] == header && w[i + 1] == address) return i;
        ADD_FAILURE() << std::hex << header << " " << address << "\n" << qvemu::Decode(last_);
        return w.size();
    };
    const uint32_t stampHeader = hwmTimeStampStoreHeader_krv(Server()->pHWInfo->ChipId);
    size_t i = at(begin, stampHeader, o, 3);
    i = at(begin, 0x84137400u, o + 128u, i);
    i = at(begin, 0x6C141C01u, o + 248u, i);
    EXPECT_EQ(begin.size(), i + 4);  // the marker ends the beginning
    EXPECT_EQ(1u, Server()->TimeStamp.Open);
    EXPECT_EQ(1u, Server()->TimeStamp.OpenPrimitives);

    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return EndBridgeTimeStamp(Server(), c); }));
    const Words end = Submit();
    i = at(end, 0x6C141C01u, o + 256u, 0);
    i = at(end, stampHeader, o + 264u, i);
    at(end, 0x84137400u, o + 392u, i);
    EXPECT_EQ(0u, Server()->TimeStamp.Open);
    EXPECT_EQ(1u, Server()->TimeStamp.DrawCounter);

    // The time stamps as the GPU wrote them: 1000 ticks apart.
    void* cpu = nullptr;
    const uint32_t block = Server()->TimeStamp.OpenBlock, item = Server()->TimeStamp.OpenItem;
    ASSERT_EQ(QV_OK, hwmAllocPoolGetData_krv(Server(), Server()->pCounterPool, block, item, &cpu));
    auto* d = static_cast<uint32_t*>(cpu);
    d[62] = 0x00000010u; d[63] = 1;                 // 0x1'00000010
    d[64] = 0x00000010u + 1000u; d[65] = 1;
    for (const HWM_COUNTER_MAP_ROW_KRV* r = ECLK_COUNTER_MAP; r->Width; ++r)
        if (r->Group == 1 && r->Width == 1) { d[66 + r->Index] = d[r->Index] + 7u; break; }
    hwmAllocPoolReleaseData_krv(Server(), Server()->pCounterPool, block, item, &cpu);

    ASSERT_EQ(QV_OK, DumpBridgeTimeStampList(Server()));
    EXPECT_EQ(nullptr, Server()->TimeStamp.pTimeStampList);
    const std::string text = Read(BridgeFile());
    const std::string header = "FrameNum,DrawNum,TriangleCnt,Type,TimeStamp," +
                               Names(ECLK_COUNTER_MAP, 1) + Names(SLICE_COUNTER_MAP, 0) + "\r\n";
    ASSERT_EQ(0u, text.find(header)) << text;
    const std::string row = text.substr(header.size());
    EXPECT_EQ(0u, row.find("0,0,1,Clear_DZ,1000,")) << row;
    EXPECT_EQ("\r\n", row.substr(row.size() - 2));
    EXPECT_NE(std::string::npos, row.find(",7,")) << row;
    EXPECT_EQ(0700u, (unsigned)(fs::status(Private() + "DUMP").permissions() & fs::perms::all));
    EXPECT_EQ(0600u, (unsigned)(fs::status(BridgeFile()).permissions() & fs::perms::all));

    // A second record (draw 1) is appended below the first, without header.
    AtCursor([&](uint32_t** c) { return BeginBridgeTimeStamp(Server(), 28, 0, c); });
    AtCursor([&](uint32_t** c) { return EndBridgeTimeStamp(Server(), c); });
    ASSERT_EQ(QV_OK, DumpBridgeTimeStampList(Server()));
    const std::string both = Read(BridgeFile());
    EXPECT_EQ(0u, both.find(text));
    const std::string second = both.substr(text.size());
    ASSERT_EQ(0u, second.find("0,1,1,Clear,")) << second;
    // The emulated GPU's own time stamps: a real, positive difference.
    EXPECT_GT(std::stoll(second.substr(std::string("0,1,1,Clear,").size())), 0);
}

// A second begin without an end starts the open record again in the same
// pool item: no item is taken and lost.
TEST_F(TimeStamp, SecondBeginWithoutAnEndReusesTheOpenItem)
{
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return BeginBridgeTimeStamp(Server(), 31, 0, c); }));
    const uint32_t block = Server()->TimeStamp.OpenBlock, item = Server()->TimeStamp.OpenItem;
    const uint32_t first = Record();
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return BeginBridgeTimeStamp(Server(), 29, 0, c); }));
    EXPECT_EQ(1u, Server()->TimeStamp.Open);
    EXPECT_EQ(block, Server()->TimeStamp.OpenBlock);
    EXPECT_EQ(item, Server()->TimeStamp.OpenItem);
    EXPECT_EQ(first, Record());
    EXPECT_EQ(29u, Server()->TimeStamp.OpenType);
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return EndBridgeTimeStamp(Server(), c); }));
    EXPECT_EQ(0u, Server()->TimeStamp.Open);
    // The next record takes a fresh item again.
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return BeginBridgeTimeStamp(Server(), 31, 0, c); }));
    EXPECT_NE(first, Record());
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return EndBridgeTimeStamp(Server(), c); }));
    ASSERT_EQ(QV_OK, DumpBridgeTimeStampList(Server()));
    EXPECT_EQ(nullptr, Server()->TimeStamp.pTimeStampList);
}

TEST_F(TimeStamp, BridgeRowHoldsTheRegisterFileDifferences)
{
    // Every register the two stores read advances by 7 at each store: the
    // begin and end records differ by 7 in each 32-bit counter.
    Server()->RegOptions.VOGDW_ILACounterMode = 0x10;
    const uint32_t stamp = hwmTimeStampStoreHeader_krv(Server()->pHWInfo->ChipId);
    for (uint32_t header : {stamp, 0x84137400u}) {
        const uint32_t count = ((header >> 16) & 0xFF) + 1, block = (header >> 10) & 0x3F, first = (header >> 2) & 0xFF;
        for (uint32_t k = 0; k < count; ++k) qvemu::SetStoreRegister(0, block, first + k, 1000 * block + k, 7);
    }
    AtCursor([&](uint32_t** c) { return BeginBridgeTimeStamp(Server(), 31, 0, c); });
    AtCursor([&](uint32_t** c) { return EndBridgeTimeStamp(Server(), c); });
    Submit();
    size_t stores = 0;
    for (const qvemu::RegisterStore& st : last_.registerStores) stores += st.performed ? 1 : 0;
    EXPECT_EQ(4u, stores) << qvemu::Decode(last_);
    ASSERT_EQ(QV_OK, DumpBridgeTimeStampList(Server()));
    const std::string text = Read(BridgeFile());
    const std::string row = text.substr(text.find("\r\n") + 2);
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t comma; (comma = row.find(',', from)) != std::string::npos; from = comma + 1)
        fields.push_back(row.substr(from, comma - from));
    ASSERT_GT(fields.size(), 5u) << row;
    EXPECT_GT(std::stoll(fields[4]), 0);   // the emulated GPU's time-stamp difference
    size_t column = 5, checked = 0;
    for (const HWM_COUNTER_MAP_ROW_KRV* r = ECLK_COUNTER_MAP; r->Width; ++r) {
        if (r->Group != 1) continue;
        ASSERT_LT(column, fields.size()) << row;
        if (r->Width == 1) {
            EXPECT_EQ("7", fields[column]) << r->Name << " in " << row;
            ++checked;
        }
        ++column;
    }
    EXPECT_GT(checked, 0u);
}

// Records queued but never dumped go with the server: its destruction
// returns their pool items and frees the list (the sanitized tree's leak
// check sees the list's blocks otherwise).
TEST_F(TimeStamp, QueuedRecordsAreFreedWithTheServer)
{
    for (uint32_t type : {31u, 29u}) {
        ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return BeginBridgeTimeStamp(Server(), type, 0, c); }));
        ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return EndBridgeTimeStamp(Server(), c); }));
    }
    ASSERT_NE(nullptr, Server()->TimeStamp.pTimeStampList);
    hwmDestroyTimeStampList_krv(Server());
    EXPECT_EQ(nullptr, Server()->TimeStamp.pTimeStampList);
    EXPECT_EQ(QV_OK, DumpBridgeTimeStampList(Server()));  // nothing left to write
    EXPECT_FALSE(fs::exists(BridgeFile()));
    // Queued again and left for the server's destruction.
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return BeginBridgeTimeStamp(Server(), 31, 0, c); }));
    ASSERT_EQ(QV_OK, AtCursor([&](uint32_t** c) { return EndBridgeTimeStamp(Server(), c); }));
}

TEST_F(TimeStamp, LongHeaderAndRefusals)
{
    // Group 0: the identifier columns; a 64-bit difference is printed whole.
    AtCursor([&](uint32_t** c) { return BeginBridgeTimeStamp(Server(), 4, 9, c); });
    AtCursor([&](uint32_t** c) { return EndBridgeTimeStamp(Server(), c); });
    Submit();
    void* cpu = nullptr;
    const uint32_t block = Server()->TimeStamp.OpenBlock, item = Server()->TimeStamp.OpenItem;
    ASSERT_EQ(QV_OK, hwmAllocPoolGetData_krv(Server(), Server()->pCounterPool, block, item, &cpu));
    auto* d = static_cast<uint32_t*>(cpu);
    d[62] = 0; d[63] = 0;
    d[64] = 0; d[65] = 5;  // 5 << 32
    hwmAllocPoolReleaseData_krv(Server(), Server()->pCounterPool, block, item, &cpu);
    ASSERT_EQ(QV_OK, DumpBridgeTimeStampList(Server()));
    const std::string text = Read(BridgeFile());
    EXPECT_EQ(0u, text.find("FrameNum,DrawNum,TriangleCnt,Type,VSPS,GS,TimeStamp,"));
    EXPECT_NE(std::string::npos, text.find("\r\n0,0,3,Indexed_TRIANGLELIST,000000, 000,21474836480,"))
        << text;

    // A cursor is required; nothing is opened or queued without.
    EXPECT_EQ(QV_E_INVALIDARG, BeginBridgeTimeStamp(Server(), 4, 9, nullptr));
    EXPECT_EQ(QV_E_INVALIDARG, EndBridgeTimeStamp(Server(), nullptr));
    // An end without open record writes nothing.
    AtCursor([&](uint32_t** c) {
        uint32_t* start = *c;
        EXPECT_EQ(QV_E_INVALIDARG, EndBridgeTimeStamp(Server(), c));
        EXPECT_EQ(start, *c);
        return QV_OK;
    });
    EXPECT_EQ(nullptr, Server()->TimeStamp.pTimeStampList);
}

TEST_F(TimeStamp, NothingIsWrittenWithTheOptionsOff)
{
    // Defaults: no list, so the dumps called by locks, destruction and the
    // chip device write no file; a 3D signature in mode 2 needs 3D work.
    EXPECT_EQ(0u, Server()->RegOptions.VOGDW_BridgeTimeStamp);
    EXPECT_EQ(0u, Server()->RegOptions.VOGDW_SignatureMode);
    EXPECT_EQ(QV_OK, DumpBridgeTimeStampList(Server()));
    EXPECT_EQ(QV_OK, hwmDumpSignature_krv(Server()));
    EXPECT_EQ(QV_OK, DumpBridgeTimeStampList_video(Server(), "clip", 0));
    EXPECT_FALSE(fs::exists(Private()));
    Server()->RegOptions.VOGDW_SignatureMode = 2;
    qvemu::ClearRecords();
    EXPECT_EQ(QV_OK, hwmIssue3dSignature_krv(Server(), nullptr));
    EXPECT_TRUE(Submit().empty());
    EXPECT_EQ(nullptr, Server()->TimeStamp.pSignatureList);
}

TEST_F(TimeStamp, SignatureStreamAndFile)
{
    Server()->RegOptions.VOGDW_SignatureMode = 2;
    Server()->TimeStamp.Work3DSinceSignature = 1;
    ASSERT_EQ(QV_OK, hwmIssue3dSignature_krv(Server(), nullptr));
    EXPECT_EQ(0u, Server()->TimeStamp.Work3DSinceSignature);
    const Words w = Submit();
    // RU, STO, ZU, WBU, SP and 2D are stored; EU and VIDEO are not.
    const uint32_t headers[] = {0x84010000u | (3u << 10) | 288u | 1u, 0x84010001u | (4u << 10) | 36u,
                                0x84010001u | (8u << 10) | 80u, 0x84010001u | (9u << 10) | 128u,
                                0x84010001u | (10u << 10) | 24u, 0x84010001u | (0u << 10) | 496u};
    size_t from = 0;
    for (uint32_t h : headers) {
        size_t i = from;
        while (i < w.size() && w[i] != h) ++i;
        ASSERT_LT(i, w.size()) << std::hex << h << "\n" << qvemu::Decode(last_);
        from = i + 2;
    }
    for (uint32_t x : w) EXPECT_NE(0x84010001u | 100u, x);  // VIDEO (block 0, register 25)

    ASSERT_EQ(QV_OK, hwmDumpSignature_krv(Server()));
    const std::string text = Read(Private() + "DUMP\\SIG.CSV");
    const std::string header =
        "Num,RU,RU,STO,STO,ZU,ZU,WBU,WBU,PADDING,PADDING,PADDING,PADDING,PADDING,PADDING,SP,SP,"
        "2D,2D,VIDEO,VIDEO,\r\n";
    ASSERT_EQ(0u, text.find(header)) << text;
    const std::string row = text.substr(header.size());
    EXPECT_EQ(0u, row.find("0,0x"));
    EXPECT_EQ(20, std::count(row.begin(), row.end(), 'x'));
    EXPECT_EQ(nullptr, Server()->TimeStamp.pSignatureList);
}

TEST_F(TimeStamp, VideoRecordsAndNames)
{
    MM_ALLOCATION_KRV* fence = Alloc(4096);
    // The GPU writes the fence value at offset 224 (the emulated driver
    // carries out the memory write), so the end does not wait long.
    ASSERT_EQ(QV_OK, BeginBridgeTimeStamp_video(Server(), 0, 0, nullptr, 3, fence, 224));
    EXPECT_EQ(0u, Server()->RegOptions.VOGDW_ILACounterMode);  // restored
    ASSERT_EQ(QV_OK, EndBridgeTimeStamp_video(Server(), nullptr, 3, fence, 224));
    Submit();

    const char* bad[] = {nullptr, "a/b", "0123456789012345678901234567890123456789012345678901234567890123456789"};
    for (const char* name : bad) EXPECT_EQ(QV_E_INVALIDARG, DumpBridgeTimeStampList_video(Server(), name, 3));
    EXPECT_NE(nullptr, Server()->TimeStamp.pTimeStampList);  // kept for a good name
    EXPECT_FALSE(fs::exists(Private()));

    ASSERT_EQ(QV_OK, DumpBridgeTimeStampList_video(Server(), "clip", 3));
    const std::string text = Read(Private() + "C:\\q7dxvaDump\\hw\\clip_VCPBandWidth.CSV");
    EXPECT_EQ(0u, text.find("3,0,0,DrawIndexed,")) << text;  // no header for record 3
    EXPECT_EQ(nullptr, Server()->TimeStamp.pTimeStampList);
}

}  // namespace

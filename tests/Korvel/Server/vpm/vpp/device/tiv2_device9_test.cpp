// The chip device's command-buffer broadcast.
#include <gtest/gtest.h>

#include <memory>

#include "Korvel/Server/tiv2_server.h"
#include "Korvel/Server/vpm/vpp/device/tiv2_device9.h"

namespace {

TEST(Tiv2Device9Broadcast, OpenWritesTheHeaderAndLowersTheRoom)
{
    TIV2Device9_krv device(nullptr);
    uint32_t buffer[8];
    for (uint32_t& w : buffer)
        w = 0xCCCCCCCC;
    CMARG_BROADCAST arg{};
    arg.Operation = CM_BROADCAST_OPEN;
    arg.Words = 1000;
    arg.pPosition = buffer;
    EXPECT_EQ(QV_OK, device.cmBroadCast(&arg));
    EXPECT_EQ(4u, arg.Words);
    EXPECT_EQ(996u, device.RoomFigure());
    EXPECT_EQ(0u, buffer[0]);
    EXPECT_EQ(0u, buffer[1]);
    EXPECT_EQ(0x10032009u, buffer[2]);
    EXPECT_EQ(0u, buffer[3]);
    EXPECT_EQ(0xCCCCCCCCu, buffer[4]);  // nothing beyond the header
}

TEST(Tiv2Device9Broadcast, OpenWithoutRoomWritesNothing)
{
    TIV2Device9_krv device(nullptr);
    uint32_t buffer[4] = {7, 7, 7, 7};
    CMARG_BROADCAST arg{};
    arg.Operation = CM_BROADCAST_OPEN;
    arg.Words = 3;
    arg.pPosition = buffer;
    EXPECT_EQ(QV_OK, device.cmBroadCast(&arg));
    EXPECT_EQ(0u, arg.Words);
    EXPECT_EQ(7u, buffer[0]);
    arg.Words = 100;
    arg.pPosition = nullptr;
    EXPECT_EQ(QV_OK, device.cmBroadCast(&arg));
    EXPECT_EQ(0u, arg.Words);
}

TEST(Tiv2Device9Broadcast, CloseSlotCountAndOtherOperations)
{
    TIV2Device9_krv device(nullptr);
    CMARG_BROADCAST arg{};
    arg.Operation = CM_BROADCAST_CLOSE;
    arg.Words = 50;
    EXPECT_EQ(QV_OK, device.cmBroadCast(&arg));
    EXPECT_EQ(0u, arg.Words);

    arg.Operation = CM_BROADCAST_SLOT_COUNT;
    EXPECT_EQ(QV_OK, device.cmBroadCast(&arg));
    EXPECT_EQ(1292u, arg.Words);

    arg.Operation = 3;
    arg.Words = 17;
    EXPECT_EQ(QV_OK, device.cmBroadCast(&arg));
    EXPECT_EQ(17u, arg.Words);
    EXPECT_EQ(QV_OK, device.cmBroadCast(nullptr));
}

}  // namespace

namespace {

// Once the device has its server, the room figure the copy engine reads is
// the server's.
TEST(Tiv2Device9Broadcast, OpenKeepsTheRoomFigureInTheServer)
{
    std::unique_ptr<TIV2Server_krv> server(new TIV2Server_krv());
    TIV2Device9_krv device(nullptr);
    device.SetServer(server.get());
    uint32_t buffer[4];
    CMARG_BROADCAST arg{};
    arg.Operation = CM_BROADCAST_OPEN;
    arg.Words = 1000;
    arg.pPosition = buffer;
    EXPECT_EQ(QV_OK, device.cmBroadCast(&arg));
    EXPECT_EQ(996u, server->RoomFigure);
}

}  // namespace

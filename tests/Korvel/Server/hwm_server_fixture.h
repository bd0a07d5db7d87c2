// A service record over the emulated kernel driver, ready for a server: one
// card of the chosen chip generation, the video service set up with one
// context per engine, a chip device answering the command-buffer callback,
// every engine reset and engine 0 selected.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Korvel/Server/tiv2_server.h"
#include "support/bare_chip_device.h"
#include "support/qv_emul_fixture.h"
#include "cm_api.h"
#include "qv_kmd_emul.h"
#include "video_helper.h"

namespace srvtest {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

class ServiceTest : public qvtest::EmulatedKernelTest {
protected:
    void TearDown() override
    {
        if (server_) {
            DestroyServer_krv(Server());
            server_.reset();
        }
        if (service_) {
            cmFlush(Service(), 0);
            __videoHelperDeInitService(Service());
            service_.reset();
        }
        deviceBlock_.reset();
        device_ = nullptr;
        qvtest::EmulatedKernelTest::TearDown();
    }

    // Brings up card 0 of the generation with the configuration's other
    // settings and the service record over it.
    void BringUp(qvemu::ChipGen gen, qvemu::Config config = qvtest::Cards(1))
    {
        config.cards[0].gen = gen;
        Configure(config, true);
        ASSERT_NE(nullptr, __videoOSDevice[0]);
        service_.reset(static_cast<__ServiceRec*>(std::calloc(1, sizeof(__ServiceRec))));
        std::memset(&display_, 0, sizeof display_);
        display_.serverIndex = 1;
        VIDEO_SERVICE_INIT_ARG arg = {&display_, sizeof display_, nullptr};
        ASSERT_EQ(1u, __videoHelperInitService(Service(), &arg));
        deviceBlock_.reset(new devtest::BareChipDevice(Service()));
        device_ = deviceBlock_->get();
        Service()->pChipDevice = device_;
        for (uint32_t i = 0; i < Service()->EngineCount; ++i)
            cmResetExt(Service(), i);
        cmSetGPUSelection(Service(), 1);
    }

    // The create-device answer the bootstrap kept: the chip's PCI image.
    const HWM_PCI_CONFIG_SPACE* Pci() const
    {
        return reinterpret_cast<const HWM_PCI_CONFIG_SPACE*>(__videoOSDevice[0]->CreateAnswer);
    }

    TIV2_CREATESERVER_KRV CreateRecord()
    {
        if (!server_)
            server_.reset(static_cast<TIV2Server_krv*>(std::calloc(1, sizeof(TIV2Server_krv))));
        TIV2_CREATESERVER_KRV c{};
        c.ClientType = TIV2_CLIENT_TYPE_VIDEO;
        c.ClientVersion = 0;
        c.ClientSubVersion = 10;
        c.PlatformVersion = 0x600;
        c.hCmdManager = Service();
        c.pPciConfig = Pci();
        c.pServerMemory = server_.get();
        return c;
    }

    // Creates the server; the result of InitServer_krv.
    QVRESULT Create()
    {
        TIV2_CREATESERVER_KRV c = CreateRecord();
        return InitServer_krv(&c);
    }

    // Destroys the server and submits, so that deferred frees are done.
    void Destroy()
    {
        DestroyServer_krv(Server());
        server_.reset();
        cmFlush(Service(), 0);
    }

    __ServiceRec* Service() { return service_.get(); }
    TIV2Server_krv* Server() { return server_.get(); }

    std::unique_ptr<__ServiceRec, FreeDeleter> service_;
    std::unique_ptr<TIV2Server_krv, FreeDeleter> server_;
    std::unique_ptr<devtest::BareChipDevice> deviceBlock_;
    TIV2Device9_krv* device_ = nullptr;
    qv_display_info_t display_;
};

}  // namespace srvtest

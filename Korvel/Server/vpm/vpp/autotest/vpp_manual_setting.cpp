#include "vpp_manual_setting.h"

#include <cstring>

#include "Korvel/Server/vpm/vpp/vpp_log.h"

namespace {

// Number of pool entries to walk: Count clamped to the entries the record holds.
int entriesInUse(const VPP_REGPOOL_tag* pool) {
    if (pool == nullptr || pool->Count <= 0) return 0;
    return pool->Count > VPP_REGPOOL_MAX_ENTRIES ? VPP_REGPOOL_MAX_ENTRIES : pool->Count;
}

bool nameTerminated(const VPP_REGPOOL_ENTRY& e) {
    return std::memchr(e.RegName, '\0', sizeof(e.RegName)) != nullptr;
}

bool inList(int id, const int* ids, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (ids[i] == id) return true;
    return false;
}

void reportAddressField(const char* fn, const char* name) {
    PrintLog(VPP_LOG_WARN "%s: %s is an address field, override not applied.\n", fn, name);
}

}  // namespace

bool VppIsAddressField_TRB2(int id) {
    static const int kIds[] = {
        TRB2_FID_gb_src_sf_base,     TRB2_FID_gb_oth_sf_base,     TRB2_FID_gb_ref_sf_base,
        TRB2_FID_gb_dst_sf_base,     TRB2_FID_gb_scl_dst_sf_base, TRB2_FID_gb_src_sf_bot_base,
        TRB2_FID_gb_oth_sf_bot_base, TRB2_FID_gb_ref_sf_bot_base, TRB2_FID_gb_ysum_mem_base,
        TRB2_FID_gb_hdr_int_base,    TRB2_FID_gb_mtd_col_hist_base,
    };
    return inList(id, kIds, sizeof(kIds) / sizeof(kIds[0]));
}

bool VppIsAddressField_TRB1(int id) {
    static const int kIds[] = {
        TRB1_FID_gb_src_sf_base,       TRB1_FID_gb_oth_sf_base,
        TRB1_FID_gb_ref_sf_base,       TRB1_FID_gb_dst_sf_base,
        TRB1_FID_gb_scl_dst_sf_base,   TRB1_FID_gb_nv12l_base_uv,
        TRB1_FID_gb_mtd_col_hist_base, TRB1_FID_reserved_vpp_dnref_sf_in_base,
        TRB1_FID_reserved_vpp_dnref_sf_out_base,
    };
    return inList(id, kIds, sizeof(kIds) / sizeof(kIds[0]));
}

QVRESULT DoManualSetting_TRB2(_Vpp_Global_regs_TRB2* image, const VPP_REGPOOL_tag* pool) {
    int count = entriesInUse(pool);
    if (count > 0 && image == nullptr) {
        PrintLog(VPP_LOG_ERR "DoManualSetting_TRB2: no register image.\n");
        return QV_E_INVALIDARG;
    }
    for (int i = 0; i < count; ++i) {
        const VPP_REGPOOL_ENTRY& e = pool->Entry[i];
        if (e.Skip != 0) continue;
        int id = -1;
        if (nameTerminated(e)) {
            id = Vpp_Global_get_reg_index_TRB2(e.RegName);  // prints the unknown name
        } else {
            PrintLog("Error! There is no register named as %.68s, please check vector setting!\n",
                     e.RegName);
        }
        if (id < 0) return QV_E_INVALIDARG;
        if (VppIsAddressField_TRB2(id)) {
            reportAddressField("DoManualSetting_TRB2", e.RegName);
            continue;
        }
        Vpp_Global_write_reg_TRB2(image, id, 0, e.Value);
    }
    return QV_OK;
}

QVRESULT DoManualSetting_TRB1(_Vpp_Global_regs_TRB1* image, const VPP_REGPOOL_tag* pool) {
    int count = entriesInUse(pool);
    if (image == nullptr) return QV_OK;
    for (int i = 0; i < count; ++i) {
        const VPP_REGPOOL_ENTRY& e = pool->Entry[i];
        if (e.Skip != 0 || !nameTerminated(e)) continue;
        int id = Vpp_Global_get_reg_index_TRB1(e.RegName);
        if (id < 0) continue;
        if (VppIsAddressField_TRB1(id)) {
            reportAddressField("DoManualSetting_TRB1", e.RegName);
            continue;
        }
        Vpp_Global_write_reg_TRB1(image, id, e.Value);
    }
    return QV_OK;
}

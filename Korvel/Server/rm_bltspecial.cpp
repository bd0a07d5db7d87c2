// The special blit entries beside rmBlt_krv: volumes slice by slice, the
// 3D-tiled layout through the compute-shader blit, the hidden structure
// count of an unordered-access view, and bit ranges between buffers.
#include "rm_blt.h"
#include "rm_csblt.h"
#include "tiv2_server.h"

namespace {

inline bool Flag(const RM_RESOURCE_KRV* r, unsigned bit) { return rmFlagTest(r->Flags, bit); }
inline bool SysMem(const RM_RESOURCE_KRV* r) { return r->Pool == RM_POOL_SYSTEM; }

}  // namespace

extern "C" {

uint32_t rmiCanUseCsBufBlt_krv(TIV2Server_krv* server, const RMARG_BUFFERBLT_KRV* a)
{
    if (server == nullptr || a == nullptr || a->pSrcResource == nullptr || a->pDstResource == nullptr ||
        !server->CsBltReady || server->RegOptions.VOGDW_UseCPUBlt != 0)
        return 0;
    const RM_RESOURCE_KRV* S = a->pSrcResource;
    const RM_RESOURCE_KRV* D = a->pDstResource;
    if (S->Dimension != RM_DIMENSION_BUFFER || D->Dimension != RM_DIMENSION_BUFFER) return 0;
    if (!Flag(S, RM_FLAG_STRUCTURED) || !SysMem(S)) return 0;
    if (!Flag(D, RM_FLAG_TILED) || !Flag(D, RM_FLAG_STRUCTURED) || SysMem(D)) return 0;
    if (S->Width != D->Width || a->SrcOffset != 0 || a->DstOffset != 0) return 0;
    return a->Size / 8 == S->Width ? 1u : 0u;
}

}  // extern "C"

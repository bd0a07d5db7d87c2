// Least forms of the operations the blit engine reaches in later parts of
// the server (signatures, compute-shader blits) and, until the 3D blit is
// built, of the 3D path. Each keeps its final name and contract:
//
//   QVRESULT hwmIssue3dSignature_krv(server, u32** cursor)
//       no signature is written; the 3D work since the last one is forgotten
//   u32 rmiCanUseCsBufBlt_krv(server, RMARG_BUFFERBLT_KRV*)   0: never
//   QVRESULT rmiCsBlt_krv(server, RMARG_BLT_KRV*, u32** cursor)   0x80000003
//   QVRESULT rmInit3DBlt_krv(server)          the sub-code 36 escape's result; its
//       answer is kept, the template stays unbuilt
//   QVRESULT rmiPrepare3DBlt_krv(server, prepared, args)   copies the request
//   QVRESULT rmi3DBlt_krv(server, prepared, u32** cursor)
//       0x80000008 (no template), nothing written
//   QVRESULT rmiEndup3DBlt_krv(server, prepared, args)   0
//
// When you build the full version of one of these, delete its entry here
// (and this file when it is empty).
#include "cm_api.h"
#include "rm_blt.h"
#include "tiv2_server.h"

extern "C" {

QVRESULT hwmIssue3dSignature_krv(TIV2Server_krv* server, uint32_t** /*cursor*/)
{
    if (server == nullptr) return QV_E_INVALIDARG;
    server->TimeStamp.Work3DSinceSignature = 0;
    return QV_OK;
}

uint32_t rmiCanUseCsBufBlt_krv(TIV2Server_krv* /*server*/, const RMARG_BUFFERBLT_KRV* /*args*/)
{
    return 0;
}

QVRESULT rmiCsBlt_krv(TIV2Server_krv* /*server*/, RMARG_BLT_KRV* /*args*/, uint32_t** /*cursor*/)
{
    return QV_E_NOTSUPPORTED;
}

QVRESULT rmInit3DBlt_krv(TIV2Server_krv* server)
{
    if (server == nullptr) return QV_E_INVALIDARG;
    TIV2ARG_ESCAPE2 escape{};
    escape.hService = server->hCmdManager;
    escape.Engine = 0;
    escape.SubCode = 36;
    escape.pOutput = server->Blt3DAnswer;
    escape.OutputSize = sizeof server->Blt3DAnswer;
    return TIV2Escape2(&escape);
}

QVRESULT rmiPrepare3DBlt_krv(TIV2Server_krv* server, RMARG_BLT_KRV* prepared,
                             const RMARG_BLT_KRV* args)
{
    if (server == nullptr || prepared == nullptr || args == nullptr) return QV_E_INVALIDARG;
    *prepared = *args;
    return QV_OK;
}

QVRESULT rmi3DBlt_krv(TIV2Server_krv* /*server*/, RMARG_BLT_KRV* /*prepared*/,
                      uint32_t** /*cursor*/)
{
    return QV_E_INVALIDARG;
}

QVRESULT rmiEndup3DBlt_krv(TIV2Server_krv* /*server*/, RMARG_BLT_KRV* /*prepared*/,
                           const RMARG_BLT_KRV* /*args*/)
{
    return QV_OK;
}

}  // extern "C"

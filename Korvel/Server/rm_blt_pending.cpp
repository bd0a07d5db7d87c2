// Least forms of the operations the blit engine reaches in later parts of
// the server (signatures, compute-shader blits). Each keeps its final name
// and contract:
//
//   u32 rmiCanUseCsBufBlt_krv(server, RMARG_BUFFERBLT_KRV*)   0: never
//   QVRESULT rmiCsBlt_krv(server, RMARG_BLT_KRV*, u32** cursor)   0x80000003
//
// When you build the full version of one of these, delete its entry here
// (and this file when it is empty).
#include "rm_blt.h"
#include "tiv2_server.h"

extern "C" {

uint32_t rmiCanUseCsBufBlt_krv(TIV2Server_krv* /*server*/, const RMARG_BUFFERBLT_KRV* /*args*/)
{
    return 0;
}

QVRESULT rmiCsBlt_krv(TIV2Server_krv* /*server*/, RMARG_BLT_KRV* /*args*/, uint32_t** /*cursor*/)
{
    return QV_E_NOTSUPPORTED;
}

}  // extern "C"

// Least forms of resource-manager operations (and one time-stamp operation)
// that the range code and resource creation reach while their full versions
// are not yet built. Each keeps its final name and contract:
//
//   QVRESULT DumpBridgeTimeStampList(server)
//   QVRESULT hwmDumpSignature_krv(server)                     nothing
//
// When you build the full version of one of these, delete its entry here
// (and this file when it is empty).
#include "hwm_range.h"
#include "rm_resolve.h"
#include "rm_resource.h"
#include "rm_view.h"
#include "tiv2_server.h"
#include "vog_format.h"

extern "C" {

// ---- Time stamps ----------------------------------------------------------

// Least form: no bridge time stamp is ever queued (the recording writers are
// not built), so there is nothing to write; 0.
QVRESULT DumpBridgeTimeStampList(TIV2Server_krv* server)
{
    if (!server) return QV_E_INVALIDARG;
    return QV_OK;
}

// ---- Signatures ------------------------------------------------------------

// Least form: there are no signatures to write; 0.
QVRESULT hwmDumpSignature_krv(TIV2Server_krv* server)
{
    if (!server) return QV_E_INVALIDARG;
    return QV_OK;
}

}  // extern "C"

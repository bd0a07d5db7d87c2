/*
 * Builds paths inside the private dump directory and writes diagnostic text to them, replacing old
 * content once per process and appending after that. A caller first gets a path from
 * hwmiDumpPath_krv, which refuses unsuitable folders, then passes it to hwmiDumpText_krv. The set
 * of paths already written is shared by the whole process and guarded by g_lock.
 */
#include "hwm_dumpfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "hwm_regoptions.h"
#include "vog_format.h"
#include "os_dump.h"

namespace {

std::mutex g_lock;
std::set<std::string>& Written()
{
    static std::set<std::string> written;
    return written;
}

}  // namespace

QVRESULT hwmiDumpPath_krv(const TIV2Server_krv* server, const char* name, uint32_t inDumpFolder,
                          std::string* path)
{
    char dir[HWM_DUMP_DIR_BYTES];
    if (!server || !name || !path ||
        hwmGetPrivateDumpDir_krv(server->RegOptions.DumpDirectory, dir, sizeof(dir)) != QV_OK) {
        OS_PRINT(1, "hwmiDumpPath_krv: no private dump directory\n");
        return QV_E_RETRY;
    }
    if (inDumpFolder) {
        const std::string folder = std::string(dir) + "DUMP";
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            OS_PRINT(1, "hwmiDumpPath_krv: can't make %s\n", folder.c_str());
            return QV_E_RETRY;
        }
        struct stat st = {};
        // lstat does not follow a link, so a link named DUMP fails the directory test; the folder
        // must also belong to the effective user.
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
            OS_PRINT(1, "hwmiDumpPath_krv: %s is refused\n", folder.c_str());
            return QV_E_RETRY;
        }
    }
    *path = std::string(dir) + name;
    return QV_OK;
}

void hwmiDumpText_krv(const char* path, const std::string& text, uint32_t atStart)
{
    if (!path || !*path || text.empty()) return;
    bool first = false;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // Every write registers its path, so a file that began with an append is not truncated by
        // a later atStart text.
        first = Written().insert(path).second;
    }
    const uint32_t length = (uint32_t)text.size();
    if (atStart && first) {
        osDumpDataFile(path, text.data(), length, 0);
        return;
    }
    if (osDumpDataFile(path, text.data(), length, 1) == 0) {
        // Only a file that is really missing is created here; after another append failure the
        // text is dropped.
        struct stat st = {};
        if (lstat(path, &st) != 0 && errno == ENOENT) osDumpDataFile(path, text.data(), length, 0);
    }
}

// Frame checksums, time costs and resource dumps of the diagnostics.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Korvel/Server/vpm/vpp/device/vpm9_tiled.h"
#include "vog_chipdev.h"
#include "vog_dump.h"
#include "vog_dump_internal.h"
#include "vog_log.h"
#include "vog_md5.h"

namespace {

constexpr int kTypes = 7;            // dump types 0-6
constexpr int kNamedTypes = 5;       // types with a name (files)
const char* const DumpResultAPIName[kNamedTypes] = {"vaDecoder", "vaPutSurface", "vaPutImage",
                                                   "vaGetImage", "vaQuerySurfaceAttributes"};
constexpr size_t kNameChars = 255;   // file names of at most 254 characters

std::atomic<uint32_t> DumpResultMode{0};

// Both counter arrays are indexed by dump type. Checksums and time costs count separately, so a
// type's .md5 and .time lines can carry different frame numbers.
struct DumpResultPrivateInfo {
    void* chip_device;
    uint32_t md5_frames[kTypes];
    uint32_t time_frames[kTypes];
};
DumpResultPrivateInfo g_private;
std::mutex g_private_mutex;          // the record and the counters
// One start time serves all types: a second DumpResultTimeCostStart replaces the first, so each
// start has to be followed by its own end before the next one.
struct timeval DumpResultGTV;

char g_data_folder[VOG_DUMP_PATH_CHARS] = VOG_DUMP_DATA_FOLDER;
char g_checksum_folder[VOG_DUMP_PATH_CHARS] = VOG_DUMP_CHECKSUM_FOLDER;

void* ChipDevice()
{
    // The mutex covers the read of the pointer only; the device itself has to outlive whatever the
    // caller does with it.
    std::lock_guard<std::mutex> lock(g_private_mutex);
    return g_private.chip_device;
}

// A name "<type name>-<number>.md5" or ".time" of this library's.
bool OwnFileName(const char* name)
{
    for (const char* type : DumpResultAPIName) {
        const size_t n = strlen(type);
        if (strncmp(name, type, n) != 0 || name[n] != '-') continue;
        const char* p = name + n + 1;
        const char* digits = p;
        while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) ++p;
        // At least one digit is required, and nothing may follow the extension.
        // "vaPutSurface-1f.md5" matches: the scan stops at the dot after "1f". "vaPutSurface-.md5"
        // does not. Hexadecimal digits are accepted because DumpResultMD5 writes the suffix with
        // %x; the decimal suffixes of .time files pass the same scan.
        if (p != digits && (strcmp(p, ".md5") == 0 || strcmp(p, ".time") == 0)) return true;
    }
    return false;
}

// Makes the checksum folder ready: created 0700 when missing, a folder of
// this user's own that is no link, emptied of this library's earlier files
// (entries are removed without following links). False turns the checksums
// off.
bool ReadyChecksumFolder(const char* folder)
{
    // EEXIST is no failure yet: what already has that name is judged by the open and fstat that
    // follow.
    if (mkdir(folder, 0700) != 0 && errno != EEXIST) {
        VOG_LOG_ERROR("cannot create dump folder %s: %s", folder, strerror(errno));
        return false;
    }
    // The checks and the later removals all go through this descriptor and not the path, so the
    // folder that was checked is the one that gets emptied, even if the name is changed meanwhile.
    const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (dir < 0 || fstat(dir, &st) != 0 || st.st_uid != geteuid()) {
        VOG_LOG_ERROR("dump folder %s is a link or not the user's own: frame checksums off", folder);
        if (dir >= 0) close(dir);
        return false;
    }
    // On success the stream owns `dir` and closedir closes it; only when fdopendir fails must it
    // be closed here.
    DIR* d = fdopendir(dir);
    if (!d) {
        close(dir);
        return false;
    }
    // The names are collected before anything is removed, because readdir need not give a
    // consistent listing while entries of the folder disappear.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (OwnFileName(e->d_name)) names.push_back(e->d_name);
    for (const std::string& n : names) {
        struct stat f;
        // Only regular files and links are removed; a directory with a matching name stays. For a
        // link, unlinkat removes the link and not its target.
        if (fstatat(dirfd(d), n.c_str(), &f, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(f.st_mode) || S_ISLNK(f.st_mode)))
            unlinkat(dirfd(d), n.c_str(), 0);
    }
    closedir(d);
    return true;
}

// The digest of `rows` rows of `row_bytes` bytes, row r at base + r * pitch.
void Digest(const uint8_t* base, uint32_t pitch, int32_t row_bytes, int32_t rows, char* text)
{
    MD5_CTX ctx;
    MD5_Init(&ctx);
    // Bytes between row_bytes and the pitch stay out of the digest, so padding cannot change it:
    // with pitch 256, row_bytes 100 and 2 rows, bytes 0-99 and 256-355 are hashed. The 64-bit
    // product keeps large offsets from wrapping.
    for (int32_t r = 0; r < rows; ++r) MD5_Update(&ctx, base + (uint64_t)r * pitch, (uint32_t)row_bytes);
    uint8_t digest[VOG_MD5_DIGEST_BYTES];
    MD5_Final(digest, &ctx);
    vog_md5_text(digest, text);
}

int GetResourceMD5(const DUMP_RESULT_ARG* arg, char* text)
{
    void* chip = ChipDevice();
    if (!chip) {
        VOG_LOG_ERROR("invalid chipdevice");
        return -1;
    }
    void* resource = reinterpret_cast<void*>((uintptr_t)arg->source);
    uint32_t width = 0, height = 0, pitch = 0;
    // Negative sizes are refused before the casts to unsigned. Rows are bounded by the height the
    // device reports, and a failed info request ends in the same error.
    if (arg->row_bytes < 0 || arg->rows < 0 ||
        vog_chipdev_resource_info(chip, resource, &width, &height, &pitch) < 0 ||
        (uint32_t)arg->row_bytes > pitch || (uint32_t)arg->rows > height) {
        VOG_LOG_ERROR("%d rows of %d bytes are not inside the resource", arg->rows, arg->row_bytes);
        return -1;
    }
    void* data = nullptr;
    if (vog_chipdev_lock(chip, resource, 0, &data, &pitch) < 0 || !data) {
        VOG_LOG_ERROR("lock failed!");
        return -1;
    }
    Digest(static_cast<const uint8_t*>(data), pitch, arg->row_bytes, arg->rows, text);
    // The digest is complete by now, so a failed unlock is logged but the result still counts as a
    // success.
    if (vog_chipdev_unlock(chip, resource, 0) < 0) VOG_LOG_ERROR("unlock failed!");
    return 0;
}

int GetBufferMD5(const DUMP_RESULT_ARG* arg, char* text)
{
    // The size of a CPU buffer is unknown here; the caller must make (rows - 1) * buffer_pitch +
    // row_bytes bytes readable. With 4 rows, pitch 256 and row_bytes 100 that is 868 bytes.
    if (!arg->source || arg->row_bytes < 0 || arg->rows < 0) return -1;
    Digest(reinterpret_cast<const uint8_t*>((uintptr_t)arg->source), arg->buffer_pitch,
           arg->row_bytes, arg->rows, text);
    return 0;
}

void AppendLine(const char* path, const char* line)
{
    FILE* f = vog_dump_append(path);
    if (!f) {
        VOG_LOG_ERROR("open %s failed!", path);
        return;
    }
    fputs(line, f);
    fclose(f);
}

// Writes `bytes` bytes at once; 0 or -1.
int WriteAll(FILE* file, const void* data, size_t bytes)
{
    return fwrite(data, 1, bytes, file) == bytes ? 0 : -1;
}

}  // namespace

const char* vog_dump_data_folder(void) { return g_data_folder; }
const char* vog_dump_checksum_folder(void) { return g_checksum_folder; }

void DumpSetFolders(const char* data_folder, const char* checksum_folder)
{
    // snprintf always terminates the copy and cuts a folder name after 255 characters.
    snprintf(g_data_folder, sizeof g_data_folder, "%s",
             data_folder ? data_folder : VOG_DUMP_DATA_FOLDER);
    snprintf(g_checksum_folder, sizeof g_checksum_folder, "%s",
             checksum_folder ? checksum_folder : VOG_DUMP_CHECKSUM_FOLDER);
}

FILE* vog_dump_append(const char* path)
{
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "a");
    // After a successful fdopen the stream owns the descriptor and fclose closes both; only on
    // failure is it closed here.
    if (!f) close(fd);
    return f;
}

void vog_dump_result_begin(void* chip_device)
{
    {
        std::lock_guard<std::mutex> lock(g_private_mutex);
        // Clearing the record restarts the frame numbers of all types at 0. The block ends the
        // lock before the folder work below.
        memset(&g_private, 0, sizeof g_private);
        g_private.chip_device = chip_device;
    }
    const char* mode = getenv("VOG_DUMP_RESULT_MODE");
    // Only the first character decides here, so "01" also means off. A text without a leading
    // number, such as "abc", passes this test but strtoul turns it into mode 0.
    if (!mode || mode[0] == '0') {
        DumpResultMode.store(0);
        return;
    }
    const uint32_t value = (uint32_t)strtoul(mode, nullptr, 10);
    vog_log_info("dumpe result mode: %d\n", (int)value);
    vog_log_info("update folder: %s\n", g_checksum_folder);
    // The folder is readied before the mode is stored, so a thread that sees a new non-zero mode
    // finds the old files already removed.
    DumpResultMode.store(ReadyChecksumFolder(g_checksum_folder) ? value : 0u);
}

void vog_dump_result_end(void)
{
    if (!DumpResultMode.load()) return;
    std::lock_guard<std::mutex> lock(g_private_mutex);
    // With the chip device null, later resource digests and dumps stop at their device check
    // instead of using a device that may be gone.
    memset(&g_private, 0, sizeof g_private);
}

uint32_t DumpResultStatus(void)
{
    return DumpResultMode.load();
}

void DumpResultMD5(DUMP_RESULT_ARG* arg)
{
    if (!arg) return;
    char text[VOG_MD5_TEXT_CHARS];
    const uint32_t type = arg->type;
    int r;
    const char* failure;
    switch (type) {
    case DUMP_RESULT_DECODER:
    case DUMP_RESULT_PUT_SURFACE:
    case DUMP_RESULT_TEXT_RESOURCE:
        r = GetResourceMD5(arg, text);
        failure = "GetResourceMD5 failed!";
        break;
    case DUMP_RESULT_PUT_IMAGE:
    case DUMP_RESULT_GET_IMAGE:
        r = GetResourceMD5(arg, text);
        failure = "GetBufferMD5 failed!";
        break;
    case DUMP_RESULT_QUERY_SURFACE:
    case DUMP_RESULT_TEXT_BUFFER:
        r = GetBufferMD5(arg, text);
        failure = "GetBufferMD5 failed!";
        break;
    default:
        VOG_LOG_ERROR("unknown DUMP_RESULT_TYPE (MD5): %d", (int)type);
        return;
    }
    if (r != 0) {
        VOG_LOG_ERROR("%s", failure);
        return;
    }
    if (type == DUMP_RESULT_TEXT_RESOURCE || type == DUMP_RESULT_TEXT_BUFFER) {
        // The caller's buffer must hold VOG_MD5_TEXT_CHARS bytes. These two types leave here,
        // before the name table is indexed, because they have no entry in it.
        if (arg->text) memcpy(arg->text, text, VOG_MD5_TEXT_CHARS);
        return;
    }
    // Types 1-4 append to one file each, with suffix 0: the third presented frame gets number 2 in
    // "vaPutSurface-0.md5". The number is taken only after the digest succeeded, so a failed frame
    // leaves no gap. The decoder supplies its own suffix and number; suffix 26 gives
    // "vaDecoder-1a.md5".
    if (type != DUMP_RESULT_DECODER) {
        std::lock_guard<std::mutex> lock(g_private_mutex);
        arg->frame_number = g_private.md5_frames[type]++;
        arg->file_suffix = 0;
    }
    char path[kNameChars];
    const int n = snprintf(path, sizeof path, "%s/%s-%x.md5", g_checksum_folder,
                           DumpResultAPIName[type], arg->file_suffix);
    if (n < 0 || (size_t)n >= sizeof path) {
        VOG_LOG_ERROR("open %s failed!", path);
        return;
    }
    char line[64];
    snprintf(line, sizeof line, "fno:%06d\tmd5:%s\n", (int)arg->frame_number, text);
    AppendLine(path, line);
}

int DumpResultTimeCostStart(void)
{
    return gettimeofday(&DumpResultGTV, nullptr);
}

void DumpResultTimeCostEnd(DUMP_RESULT_ARG* arg)
{
    if (!arg || arg->type >= (uint32_t)kNamedTypes) return;
    struct timeval now;
    gettimeofday(&now, nullptr);
    // The microsecond difference may be negative and the seconds make up for it: from 10 s 900000
    // us to 12 s 100000 us is 2000000 - 800000 = 1200000.
    const long us = (now.tv_sec - DumpResultGTV.tv_sec) * 1000000L + (now.tv_usec - DumpResultGTV.tv_usec);
    char path[kNameChars];
    const int n = snprintf(path, sizeof path, "%s/%s-%d.time", g_checksum_folder,
                           DumpResultAPIName[arg->type], (int)arg->file_suffix);
    FILE* f = n > 0 && (size_t)n < sizeof path ? vog_dump_append(path) : nullptr;
    if (!f) {
        VOG_LOG_ERROR("cannot open file: %s", path);
        return;
    }
    uint32_t frame;
    {
        std::lock_guard<std::mutex> lock(g_private_mutex);
        // Counted only once the file is open, so a failed open uses up no number.
        frame = g_private.time_frames[arg->type]++;
    }
    fprintf(f, "fno:%05d\ttime:%ld\n", (int)frame, us);
    fclose(f);
}

int DumpResourceNV12(uint32_t width, uint32_t height, uint32_t pitch, FILE* file, const uint8_t* data)
{
    // Half as many rows of interleaved chroma follow the luma rows: height 1080 gives 1620 rows.
    // Chroma is taken to start right after row `height`, and only `width` bytes of each row are
    // written.
    const uint64_t rows = (uint64_t)height * 3 / 2;
    for (uint64_t r = 0; r < rows; ++r)
        if (WriteAll(file, data + r * pitch, width) != 0) return -1;
    return 0;
}

int DumpResourceYUY2(uint32_t /*width*/, uint32_t height, uint32_t pitch, FILE* file,
                     const uint8_t* data)
{
    // Rows are written with their padding, so a reader of the file has to step by the pitch and
    // not by the width.
    return WriteAll(file, data, (size_t)height * pitch);
}

int DumpResourceRGB(uint32_t width, uint32_t height, uint32_t pitch, FILE* file, const uint8_t* data)
{
    return DumpResourceYUY2(width, height, pitch, file, data);
}

int DumpResourceNV12Tile2Linear(uint32_t width, uint32_t height, uint32_t pitch, FILE* file,
                                const uint8_t* data)
{
    // Sizes of the planar output: 4 x 4 gives 16 luma bytes and two chroma planes of 4, 24 in all.
    // Odd sizes round down for chroma.
    const size_t luma = (size_t)width * height, chroma = (size_t)(width / 2) * (height / 2);
    std::vector<uint8_t> out(luma + 2 * chroma);
    for (uint32_t r = 0; r < height; ++r) memcpy(&out[(size_t)r * width], data + (uint64_t)r * pitch, width);
    for (uint32_t r = 0; r < height / 2; ++r) {
        const uint8_t* uv = data + (uint64_t)(height + r) * pitch;
        for (uint32_t c = 0; c < width / 2; ++c) {
            // Splits the byte pairs into two planes. For width 4 and height 4, the first chroma
            // row's even bytes go to out[16] and out[17], its odd bytes to out[20] and out[21].
            out[luma + (size_t)r * (width / 2) + c] = uv[2 * c];
            out[luma + chroma + (size_t)r * (width / 2) + c] = uv[2 * c + 1];
        }
    }
    return WriteAll(file, out.data(), out.size());
}

int DumpResourceYUY2Tiled2Linear(uint32_t width, uint32_t height, uint32_t pitch, FILE* file,
                                 const uint8_t* data)
{
    const uint64_t bytes = (uint64_t)height * pitch;
    std::vector<uint8_t> out((size_t)2 * width * height, 0);
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) {
            const uint64_t o = GetAddrOffsetInBytes(c, r, 0, width, height, 0, 0, 0, 0, 0, 0);
            // The second byte lies after the first in even rows and before it in odd rows, two
            // further on in odd columns: row 0 gives o + 1 and o + 3, row 1 gives o - 1 and o + 1.
            // If o is 0 in an odd row and even column, the result wraps to a huge value that the
            // bounds test below rejects.
            const uint64_t second = ((r & 1u) ? o - 1 : o + 1) + ((c & 1u) ? 2u : 0u);
            uint8_t* px = &out[((size_t)r * width + c) * 2];
            // A byte whose offset falls outside the locked data is skipped and stays 0 from the
            // vector's fill.
            if (o < bytes) px[0] = data[o];
            if (second < bytes) px[1] = data[second];
        }
    return WriteAll(file, out.data(), out.size());
}

int DumpResultResource(DUMP_RESULT_ARG* arg)
{
    void* chip = ChipDevice();
    if (!chip) {
        VOG_LOG_ERROR("invalid chipdevice");
        return -1;
    }
    if (!arg) return -1;
    char path[VOG_DUMP_PATH_CHARS];
    const int n = arg->file_name ? snprintf(path, sizeof path, "%s", arg->file_name)
                                 : snprintf(path, sizeof path, "%s/%s", g_data_folder, VOG_DUMP_FILE_NAME);
    if (n < 0 || (size_t)n >= sizeof path) {
        VOG_LOG_ERROR("cannot open file: %s", path);
        return -1;
    }
    void* resource = reinterpret_cast<void*>((uintptr_t)arg->source);
    uint32_t width = 0, height = 0, pitch = 0;
    const bool nv12 = arg->dump_format == DUMP_FORMAT_NV12 || arg->dump_format == DUMP_FORMAT_NV12_PLANAR;
    if (arg->row_bytes < 0 || arg->rows < 0 ||
        vog_chipdev_resource_info(chip, resource, &width, &height, &pitch) < 0 ||
        (uint32_t)arg->rows > height) {
        VOG_LOG_ERROR("%d rows of %d bytes are not inside the resource", arg->rows, arg->row_bytes);
        return -1;
    }
    // Opened before the lock, so a failed open has no surface to unlock. The file may therefore
    // exist, with nothing added, when a later step fails.
    FILE* f = vog_dump_append(path);
    if (!f) {
        VOG_LOG_ERROR("cannot open file: %s", path);
        return -1;
    }
    void* data = nullptr;
    if (vog_chipdev_lock(chip, resource, 0, &data, &pitch) < 0 || !data) {
        VOG_LOG_ERROR("lock failed!");
        fclose(f);
        return -1;
    }
    VOG_LOG_INFO("dump %dx%d data: %p", (int)pitch, arg->rows, data);
    const uint32_t w = (uint32_t)arg->row_bytes, h = (uint32_t)arg->rows;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    int result;
    // Only the NV12 writers copy `w` bytes out of each row, so only they need it to fit the pitch;
    // it is tested against the pitch as it stands after the lock.
    if (nv12 && w > pitch) {
        VOG_LOG_ERROR("%d rows of %d bytes are not inside the resource", arg->rows, arg->row_bytes);
        result = -1;
    } else {
        switch (arg->dump_format) {
        case DUMP_FORMAT_NV12: result = DumpResourceNV12(w, h, pitch, f, p); break;
        case DUMP_FORMAT_YUY2: result = DumpResourceYUY2(w, h, pitch, f, p); break;
        case DUMP_FORMAT_NV12_PLANAR: result = DumpResourceNV12Tile2Linear(w, h, pitch, f, p); break;
        case DUMP_FORMAT_YUY2_TILED: result = DumpResourceYUY2Tiled2Linear(w, h, pitch, f, p); break;
        case DUMP_FORMAT_RGB: result = DumpResourceRGB(w, h, pitch, f, p); break;
        default:
            VOG_LOG_ERROR("cannot support format: %d", (int)arg->dump_format);
            result = -1;
            break;
        }
    }
    // Every outcome after a successful lock comes through here, including an unsupported format,
    // so a new case must set `result` and not return.
    vog_chipdev_unlock(chip, resource, 0);
    fclose(f);
    return result;
}

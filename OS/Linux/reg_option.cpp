// Option-file queries; see reg_option.h.
#include "reg_option.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "vog_format.h"

namespace {

// Looks up named options in a text file and hands the values out through registry-style calls.
// osRegistryQuery and osRegQueryAndSet go through osiReadRegistry, which opens the file, has
// RegQueryValueEx scan it and closes it again, so no parsed state survives a query. The state
// shared between calls is the path buffer, filled by osRegSetOptionFilePath and consulted by
// optionPath at each open; nothing here locks it. Writes end in RegSetValueEx, which refuses them.
constexpr size_t kPathMax = 4096;
// The path a caller set; empty: the environment's or the default.
char g_optionPath[kPathMax] = "";

// The option file queries read: the one set by osRegSetOptionFilePath, else
// the private file VOG_OPTION_FILE names (ignored under set-user-id, and when
// empty or too long), else "/etc/X11/reg_option.conf".
const char* optionPath() {
    // The pointer answered is borrowed (static buffer, environment or literal): callers must not
    // free it.
    if (g_optionPath[0] != '\0') {
        return g_optionPath;
    }
    const char* env = secure_getenv(REG_OPTION_FILE_ENV);
    if (env != nullptr && env[0] != '\0' && std::strlen(env) < kPathMax) {
        return env;
    }
    return REG_OPTION_FILE_DEFAULT;
}

// The name prefix alone decides: "VOGSZA" gets 4,096 bytes, "VOGA" gets 4. Callers must supply a
// field this large, because RegQueryValueEx checks strings against this size and never learns the
// real one.
uint32_t fieldSizeOf(const char* keyName) {
    return std::strncmp(keyName, "VOGSZ", 5) == 0 ? REG_STRING_FIELD_SIZE : REG_DWORD_FIELD_SIZE;
}

// Reads the next whitespace-separated token (as a "%s" conversion would)
// into buf (REG_TOKEN_MAX + 1 bytes). Answers false at end of file. A token
// longer than REG_TOKEN_MAX is consumed whole and reported through `overlong`.
bool nextToken(FILE* f, char* buf, bool* overlong) {
    // An int, so that EOF stays distinct from every byte value.
    int c;
    do {
        c = std::fgetc(f);
    } while (c != EOF && std::isspace(c));
    if (c == EOF) {
        return false;
    }
    size_t n = 0;
    *overlong = false;
    // Runs to the token's end even when buf is full; stopping early would let the tail come back
    // as a token of its own. A token cut off by end of file still answers true; the next call
    // answers false.
    while (c != EOF && !std::isspace(c)) {
        if (n < REG_TOKEN_MAX) {
            buf[n++] = (char)c;
        } else {
            *overlong = true;
        }
        c = std::fgetc(f);
    }
    buf[n] = '\0';
    return true;
}

// Splits name,type,value into type and value (space and tab dropped).
uint32_t splitEntry(const char* token, char* type, char* value) {
    size_t typeLen = 0;
    size_t valueLen = 0;
    int commas = 0;
    for (const char* p = token; *p != '\0'; ++p) {
        char c = *p;
        if (c == ',') {
            // "VOGA,REG_DWORD,12" gives type "REG_DWORD" and value "12"; a third comma fails, so a
            // value cannot contain one. On failure type and value are left unterminated and must
            // not be read.
            if (++commas > 2) {
                return REG_RESULT_BAD_ENTRY;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            continue;
        }
        if (commas == 1) {
            if (typeLen >= REG_TYPE_MAX) {
                return REG_RESULT_BAD_ENTRY;
            }
            type[typeLen++] = c;
        } else if (commas == 2) {
            if (valueLen >= REG_VALUE_MAX) {
                return REG_RESULT_BAD_ENTRY;
            }
            value[valueLen++] = c;
        }
    }
    type[typeLen] = '\0';
    value[valueLen] = '\0';
    return REG_RESULT_OK;
}

}  // namespace

extern "C" {

QVRESULT osRegSetOptionFilePath(const char* path) {
    if (path == nullptr) {
        g_optionPath[0] = '\0';
        return QV_OK;
    }
    size_t len = std::strlen(path);
    if (len >= kPathMax) {
        return QV_E_INVALIDARG;
    }
    // The terminator is copied too. An empty path acts like a null one, since optionPath tests
    // only the first byte.
    std::memcpy(g_optionPath, path, len + 1);
    return QV_OK;
}

const char* osRegGetOptionFilePath(void) {
    return optionPath();
}

// The path argument is ignored; optionPath chooses the file. Mode "e" closes the descriptor on
// exec, so child programs do not inherit it.
uint32_t RegOpenKey(void* /*unused*/, const char* /*path*/, FILE** handle) {
    if (handle == nullptr) {
        return REG_RESULT_CANNOT_OPEN;
    }
    *handle = std::fopen(optionPath(), "re");
    return *handle != nullptr ? REG_RESULT_OK : REG_RESULT_CANNOT_OPEN;
}

uint32_t RegOpenKeyEx(void*, const char*, uint32_t, uint32_t, FILE**) {
    return REG_RESULT_CANNOT_OPEN;
}

uint32_t RegCloseKey(FILE* handle) {
    if (handle != nullptr) {
        std::fclose(handle);
    }
    return REG_RESULT_OK;
}

uint32_t RegQueryValueEx(FILE* handle, const char* keyName, void* /*unused*/, uint32_t* type,
                         void* data, uint32_t* size) {
    if (handle == nullptr || keyName == nullptr || keyName[0] == '\0' || data == nullptr) {
        return REG_RESULT_NOT_FOUND;
    }
    const uint32_t fieldSize = fieldSizeOf(keyName);
    // Lets one handle serve several queries, each starting at the first token.
    std::rewind(handle);

    char token[REG_TOKEN_MAX + 1];
    bool overlong = false;
    while (nextToken(handle, token, &overlong)) {
        if (overlong) {
            OS_PRINT(1, "reg_option: token longer than %u characters skipped\n", REG_TOKEN_MAX);
            continue;
        }
        // The '#' test works per token, not per line: in "# VOGA,REG_DWORD,1" only the lone "#" is
        // dropped and the entry still counts. The first token to pass decides the answer, so a
        // later duplicate is not read.
        if (std::strchr(token, '#') != nullptr || std::strstr(token, keyName) == nullptr) {
            continue;
        }
        char typeText[REG_TYPE_MAX + 1];
        char valueText[REG_VALUE_MAX + 1];
        if (splitEntry(token, typeText, valueText) != REG_RESULT_OK) {
            OS_PRINT(1, "reg_option: bad entry for %s\n", keyName);
            return REG_RESULT_BAD_ENTRY;
        }
        if (std::strcmp(typeText, "REG_DWORD") == 0) {
            // Text without leading digits gives 0, and "-1" is stored as 0xFFFFFFFF.
            uint32_t v = (uint32_t)std::strtol(valueText, nullptr, 10);
            std::memcpy(data, &v, sizeof(v));
            if (type != nullptr) *type = REG_TYPE_DWORD;
            if (size != nullptr) *size = sizeof(v);
            return REG_RESULT_OK;
        }
        if (std::strcmp(typeText, "REG_SZ") == 0) {
            size_t n = std::strlen(valueText) + 1;
            // n includes the terminator, so a 4-byte field takes "abc" but refuses "abcd" (5
            // bytes). The check must come before the copy, which would otherwise run past the
            // caller's field.
            if (n > fieldSize) {
                OS_PRINT(1, "reg_option: string for %s does not fit its %u-byte field\n", keyName,
                         fieldSize);
                return REG_RESULT_BAD_ENTRY;
            }
            std::memcpy(data, valueText, n);
            if (type != nullptr) *type = REG_TYPE_SZ;
            if (size != nullptr) *size = (uint32_t)n;
            return REG_RESULT_OK;
        }
        OS_PRINT(1, "reg_option: bad type for %s\n", keyName);
        return REG_RESULT_BAD_ENTRY;
    }
    return REG_RESULT_NOT_FOUND;
}

uint32_t RegSetValueEx(FILE*, const char*, uint32_t, uint32_t, const void*, uint32_t) {
    return REG_RESULT_NO_WRITE;
}

uint32_t osiFindDevnodeKey(char* buffer, void* /*unused*/) {
    if (buffer != nullptr) {
        std::memcpy(buffer, REG_OPTION_FILE_DEFAULT, sizeof(REG_OPTION_FILE_DEFAULT));
    }
    return 1;
}

uint32_t osiReadRegistry(const char* keyName, void* field) {
    if (keyName == nullptr || field == nullptr) {
        return 0;
    }
    FILE* f = nullptr;
    if (RegOpenKey(nullptr, nullptr, &f) != REG_RESULT_OK) {
        return 0;
    }
    uint32_t type = 0;
    uint32_t size = 0;
    uint32_t r = RegQueryValueEx(f, keyName, nullptr, &type, field, &size);
    RegCloseKey(f);
    return (r == REG_RESULT_OK && size != 0) ? 1u : 0u;
}

// Opening first decides the error: 1011 when the file cannot be opened, 1013 when it can.
uint32_t osiWriteRegistry(const char* keyName, const void* data, uint32_t size) {
    FILE* f = nullptr;
    if (RegOpenKey(nullptr, nullptr, &f) != REG_RESULT_OK) {
        return REG_RESULT_CANNOT_OPEN;
    }
    uint32_t r = RegSetValueEx(f, keyName, 0, 0, data, size);
    RegCloseKey(f);
    return r;
}

uint32_t osiGetOSVer(void) {
    return 0;
}

uint32_t osRegistryQuery(void* /*unused0*/, uint32_t /*unused1*/, const char* keyName,
                         void* field) {
    if (keyName == nullptr || field == nullptr) {
        return 1;
    }
    return osiReadRegistry(keyName, field) ? 0u : 1u;
}

uint32_t osRegistrySet(void* /*unused*/, const OS_REGSET_REQUEST* request) {
    if (request == nullptr || request->data == nullptr || request->dataSize == 0) {
        return 1;
    }
    // The write's answer is dropped, so a request that passed the checks above answers 0 with or
    // without bit 0.
    if (request->flags & 1u) {
        // The option file is read-only for the library: the write answers 1013.
        osiWriteRegistry(request->keyName, request->data, request->dataSize);
    }
    return 0;
}

uint32_t osRegSet(void* unused, uint32_t flags, const char* keyName, uint32_t size,
                  const void* data) {
    OS_REGSET_REQUEST request = {flags, keyName, data, size};
    return osRegistrySet(unused, &request);
}

uint32_t osRegQueryAndSet(void* unused, uint32_t flags, uint32_t writeBack, const char* keyName,
                          void* field) {
    uint32_t r = osRegistryQuery(unused, flags, keyName, field);
    // r is also nonzero when the file cannot be opened or the entry is bad, not just when the key
    // is absent. The size handed on is the full field size, whatever the length of the string in
    // it.
    if (r != 0 && writeBack && keyName != nullptr && field != nullptr) {
        osRegSet(unused, flags, keyName, fieldSizeOf(keyName), field);
    }
    return r;
}

uint32_t osRegistryQueryEx(void) {
    return 1;
}

}  // extern "C"

// Fuzzes the option-file scanner: the input is the file's content, read
// through an in-memory stream, and queried for a few kinds of keys.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "reg_option.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kKeys[] = {
        "VOGDW_A", "VOGSZ_Path", "VOGDW_WriteRegOptions", "A", ",", "REG_SZ", "#",
    };
    if (size == 0) {
        return 0;
    }
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (f == nullptr) {
        return 0;
    }
    for (const char* key : kKeys) {
        uint8_t field[REG_STRING_FIELD_SIZE + 16];
        std::memset(field, 0xA5, sizeof(field));
        uint32_t type = 0, got = 0;
        uint32_t r = RegQueryValueEx(f, key, nullptr, &type, field, &got);
        const uint32_t fieldSize =
            std::strncmp(key, "VOGSZ", 5) == 0 ? REG_STRING_FIELD_SIZE : REG_DWORD_FIELD_SIZE;
        // Nothing may land past the key's field.
        for (size_t i = fieldSize; i < sizeof(field); ++i) {
            if (field[i] != 0xA5) __builtin_trap();
        }
        if (r == REG_RESULT_OK && (got == 0 || got > fieldSize)) __builtin_trap();
        if (r != REG_RESULT_OK && r != REG_RESULT_BAD_ENTRY && r != REG_RESULT_NOT_FOUND)
            __builtin_trap();
    }
    std::fclose(f);
    return 0;
}

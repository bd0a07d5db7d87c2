# Cipher key of the application-profile file "RODUdu.cfg".
#
# QV_PROFILE_KEY is the 256-bit AES key, as 64 hexadecimal digits, with which
# the profile files for this build are enciphered. The library derives its
# decryption round keys from it at compile time. The default below is the
# project's own development key; it is not a secret, and every build that
# ships profile files of its own sets its key here:
#
#     cmake -DQV_PROFILE_KEY=<64 hex digits> ...
#
# A profile enciphered with another key fails its checks and is ignored (the
# driver then runs without an application profile).
set(QV_PROFILE_KEY "5176e2a9c40b8d17f36a05e19b2cd48e7a01f5c3968b2e4d0c7f1a3b5e9d6082"
    CACHE STRING "AES-256 key of the application-profile file (64 hex digits)")

if(NOT QV_PROFILE_KEY MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "QV_PROFILE_KEY must be 64 hexadecimal digits")
endif()
string(LENGTH "${QV_PROFILE_KEY}" _qv_profile_key_length)
if(NOT _qv_profile_key_length EQUAL 64)
    message(FATAL_ERROR "QV_PROFILE_KEY must be 64 hexadecimal digits, not ${_qv_profile_key_length}")
endif()
unset(_qv_profile_key_length)

target_compile_definitions(qv_os PRIVATE QV_PROFILE_KEY_HEX="${QV_PROFILE_KEY}")

# Optimisation of the shader compiler in a sanitized Debug build.
#
# The compiler's test programs compile the shader corpus thousands of times
# (every option bit, register limits, seeded programs); under AddressSanitizer
# at -O0 a compile spends most of its time in code the optimiser folds away
# (element-by-element initialisation loops, the inline template code of the
# standard containers). QV_SANITIZED_DEBUG_OPT is the level the compiler's
# library and the test kit of its corpus checks (tests/shader_compiler/kit)
# are built with in a Debug build with QV_SANITIZE=ON; an empty value keeps
# -O0.
#
# What a level of -O1 keeps: every memory access that stays a memory access
# is checked by AddressSanitizer (heap, stack and globals, use after free,
# use after scope, leaks), and every UndefinedBehaviorSanitizer check is
# inserted before optimisation, so it is still made. What it changes: a
# local the optimiser keeps in a register is no longer a checked stack slot
# (it cannot be reached out of bounds either), a debugger steps less
# exactly through those files, and the compiler warns as it does at the
# optimised build's -O2 (maybe-uninitialised reads).
#
#     cmake -DQV_SANITIZED_DEBUG_OPT= ...   (the compiler at -O0 too)
set(QV_SANITIZED_DEBUG_OPT "-O1" CACHE STRING
    "Optimisation of the shader compiler and its test kit in a sanitized Debug build (empty: -O0)")

if(QV_SANITIZE AND NOT QV_SANITIZED_DEBUG_OPT STREQUAL "")
    set(QV_SANITIZED_DEBUG_OPT_FLAGS "$<$<CONFIG:Debug>:${QV_SANITIZED_DEBUG_OPT}>")
    target_compile_options(qv_shader_compiler PRIVATE ${QV_SANITIZED_DEBUG_OPT_FLAGS})
else()
    set(QV_SANITIZED_DEBUG_OPT_FLAGS "")
endif()

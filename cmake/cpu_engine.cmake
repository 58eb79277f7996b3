# The emulator's CPU engine: Unicorn's static library and headers as
# scripts/setup.sh unpacks them from Debian 13's libunicorn-dev into
# build/engine (its RAM stores take the fast path; Debian 12's 2.0.1 takes a
# slow path on every store). Linked statically, so no dynamic linker resolves
# its symbols at each start. Defines the target unicorn::engine.
set(VESKAR_CPU_ENGINE_DIR "${PROJECT_SOURCE_DIR}/build/engine/unicorn/usr" CACHE PATH
    "Root of the unpacked libunicorn-dev the emulator links (scripts/setup.sh fills it)")
find_path(VESKAR_ENGINE_INCLUDE_DIR unicorn/unicorn.h PATHS "${VESKAR_CPU_ENGINE_DIR}/include" NO_DEFAULT_PATH)
file(GLOB _veskar_engine_archives "${VESKAR_CPU_ENGINE_DIR}/lib/*/libunicorn.a")
if(NOT VESKAR_ENGINE_INCLUDE_DIR OR NOT _veskar_engine_archives)
    message(FATAL_ERROR "The CPU engine is missing from ${VESKAR_CPU_ENGINE_DIR}: run scripts/setup.sh")
endif()
list(GET _veskar_engine_archives 0 VESKAR_ENGINE_LIBRARY)
find_package(Threads REQUIRED)
add_library(unicorn::engine STATIC IMPORTED GLOBAL)
set_target_properties(unicorn::engine PROPERTIES
    IMPORTED_LOCATION "${VESKAR_ENGINE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${VESKAR_ENGINE_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "Threads::Threads;m")

# What keeps the test command's build short: every GoogleTest executable
# shares one precompiled header (gtest.h is most of a test file's compile
# time) and compiles unoptimised, each library's and program's sources
# compile a few at a time as one unity file, and links use lld when the
# machine has it.

# Every target defined in DIRECTORY and the folders below it.
function(veskar_targets_below directory out)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory ${subdirectories})
        veskar_targets_below(${subdirectory} below)
        list(APPEND targets ${below})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once every folder has been added: each executable that links
# GoogleTest reuses the header compiled for veskar_test_pch, whatever folder
# it is declared in, so a new test executable gets it without a line of its own.
#
# Test code compiles without optimisation: most of its build time went to
# the optimiser working through GoogleTest's assertion macros, while a test's
# run time is spent in the code under test, which keeps the build type's
# flags. So does a source under test that a test executable compiles itself
# (one outside any tests folder); it goes without the header, whose
# precompiled form only fits unoptimised code.
function(veskar_share_test_precompiled_header)
    find_package(GTest REQUIRED)
    set(test_code_options $<$<COMPILE_LANGUAGE:CXX>:-O0>)
    set(build_type_optimisation $<$<CONFIG:RelWithDebInfo>:-O2> $<$<CONFIG:Release>:-O3> $<$<CONFIG:MinSizeRel>:-Os>)
    add_library(veskar_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
    target_link_libraries(veskar_test_pch PRIVATE GTest::gtest)
    target_compile_features(veskar_test_pch PRIVATE cxx_std_20)
    target_compile_options(veskar_test_pch PRIVATE ${test_code_options})
    target_precompile_headers(veskar_test_pch PRIVATE
        "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")

    veskar_targets_below(${PROJECT_SOURCE_DIR} targets)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        get_target_property(libraries ${target} LINK_LIBRARIES)
        if(type STREQUAL "EXECUTABLE" AND libraries MATCHES "GTest::")
            target_precompile_headers(${target} REUSE_FROM veskar_test_pch)
            target_compile_options(${target} PRIVATE ${test_code_options})
            # Test files keep their fixtures and helpers file-local under the
            # names the next file uses too (elf, Program, failure): each
            # compiles alone.
            set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
            get_target_property(sources ${target} SOURCES)
            get_target_property(target_dir ${target} SOURCE_DIR)
            set(code_under_test)
            foreach(source ${sources})
                get_filename_component(path ${source} ABSOLUTE BASE_DIR ${target_dir})
                file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${path})
                if(NOT path MATCHES "(^|/)tests/")
                    list(APPEND code_under_test ${source})
                endif()
            endforeach()
            # C sources (the image's run-time helpers) take neither.
            set(c_sources ${code_under_test})
            list(FILTER c_sources INCLUDE REGEX "\\.c$")
            list(FILTER code_under_test EXCLUDE REGEX "\\.c$")
            if(c_sources)
                set_source_files_properties(${c_sources} TARGET_DIRECTORY ${target}
                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
            endif()
            if(code_under_test)
                set_source_files_properties(${code_under_test} TARGET_DIRECTORY ${target}
                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON COMPILE_OPTIONS "${build_type_optimisation}")
            endif()
        endif()
    endforeach()
endfunction()

# lld links the sanitizer trees' large debug executables several times
# faster than the default linker (scripts/setup.sh installs it).
function(veskar_use_lld_if_present)
    find_program(VESKAR_LLD ld.lld)
    if(VESKAR_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endfunction()

# Unity builds of the libraries and programs: the standard and library
# headers are parsed once for each batch of a target's sources instead of
# once for each source. Names file-local to a source (an anonymous
# namespace, a static) then meet those of its batch neighbours; a source
# whose local names repeat another's by design is marked
# SKIP_UNITY_BUILD_INCLUSION where its target is declared (test executables
# take no part, see above). -DCMAKE_UNITY_BUILD=OFF builds every source alone.
macro(veskar_use_unity_build)
    if(NOT DEFINED CMAKE_UNITY_BUILD)
        set(CMAKE_UNITY_BUILD ON)
    endif()
endmacro()

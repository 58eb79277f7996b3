# The emulator's folders as layers: one library per folder, each linking only
# the layers below it, and a build step that fails when a file includes a
# folder that is not its own or below it.
#
#   veskar_emulator_layer(FOLDER [BELOW layer...] [SOURCES file...] [LIBRARY name])
#
# declares emulator/FOLDER as the library emu_FOLDER, or LIBRARY (an
# interface library when it has no sources). A layer may include its own folder and every
# folder below the layers it names, and only layers already declared can be
# named, so the layers form a stack with no two folders including each
# other. CHECK_SCRIPT runs over every folder's files whenever one changes.
set(VESKAR_LAYER_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_layer_includes.cmake)

function(veskar_emulator_layer folder)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "LIBRARY" "BELOW;SOURCES")
    set(allowed ${folder})
    foreach(below ${arg_BELOW})
        get_property(below_allowed GLOBAL PROPERTY VESKAR_LAYER_${below})
        if(NOT below_allowed)
            message(FATAL_ERROR "emulator layer ${folder}: ${below} is not declared before it")
        endif()
        list(APPEND allowed ${below_allowed})
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    set_property(GLOBAL PROPERTY VESKAR_LAYER_${folder} ${allowed})

    set(target emu_${folder})
    if(arg_LIBRARY)
        set(target ${arg_LIBRARY})
    endif()
    set_property(GLOBAL PROPERTY VESKAR_LAYER_LIBRARY_${folder} ${target})
    if(arg_SOURCES)
        add_library(${target} STATIC ${arg_SOURCES})
        target_compile_options(${target} PRIVATE -Wall -Wextra)
        set(scope PUBLIC)
    else()
        add_library(${target} INTERFACE)
        set(scope INTERFACE)
    endif()
    target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR})
    target_compile_features(${target} ${scope} cxx_std_20)
    foreach(below ${arg_BELOW})
        get_property(below_target GLOBAL PROPERTY VESKAR_LAYER_LIBRARY_${below})
        target_link_libraries(${target} ${scope} ${below_target})
    endforeach()

    # The include check of this folder, before anything of it compiles.
    set(dir ${PROJECT_SOURCE_DIR}/emulator/${folder})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp)
    set(stamp ${PROJECT_BINARY_DIR}/emulator/layer_includes/${folder}.checked)
    string(REPLACE ";" "," allowed_list "${allowed}")
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DFOLDER=${dir} -DLAYER=${folder}
                -DALLOWED=${allowed_list} -DSTAMP=${stamp} -P ${VESKAR_LAYER_CHECK_SCRIPT}
        DEPENDS ${files} ${VESKAR_LAYER_CHECK_SCRIPT}
        COMMENT "Checking that emulator/${folder} includes only the layers below it"
        VERBATIM)
    add_custom_target(emu_${folder}_includes DEPENDS ${stamp})
    add_dependencies(${target} emu_${folder}_includes)
endfunction()

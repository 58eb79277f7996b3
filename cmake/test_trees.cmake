# Where the test command (scripts/test.sh) runs each test: once, in the tree
# where it means most. A test labelled host-only runs in the optimised host
# tree alone: it times something on the wall clock (veskar-check's
# reactions, the page at real time) or runs no code of ours that the
# sanitizers would watch (the cross builds of the image, the JavaScript's
# lint, the Python tools, the CMake checks). Every other test runs in the
# sanitizer tree alone. `ctest --preset host` and `ctest --preset host-asan`
# still run every test their tree holds.
#
# The host_only_tests target builds what the host-only tests run, so that
# the test command's host build is those programs and no more.
add_custom_target(host_only_tests)

# veskar_host_only_tests(TESTS test... [TARGETS target...]): the tests, added
# in the calling folder with add_test, keep their labels and gain host-only;
# the targets are what they run.
function(veskar_host_only_tests)
    cmake_parse_arguments(arg "" "" "TESTS;TARGETS" ${ARGN})
    if(arg_TESTS)
        set_property(TEST ${arg_TESTS} APPEND PROPERTY LABELS host-only)
    endif()
    if(arg_TARGETS)
        add_dependencies(host_only_tests ${arg_TARGETS})
    endif()
endfunction()

# veskar_host_only_gtests(TARGET [LABELS label...]): every test that
# gtest_discover_tests(TARGET) found in the calling folder, called just
# before, gets LABELS and host-only as its labels. (gtest_discover_tests
# flattens a list given in its PROPERTIES, so that a second label there
# would take the place of the next property's name: the labels are set
# instead by a file CTest reads after the discovered tests'.)
function(veskar_host_only_gtests target)
    cmake_parse_arguments(arg "" "" "LABELS" ${ARGN})
    set(labels ${arg_LABELS} host-only)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_host_only.cmake)
    file(WRITE ${script}
        "if(${target}_TESTS)\n"
        "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    add_dependencies(host_only_tests ${target})
endfunction()

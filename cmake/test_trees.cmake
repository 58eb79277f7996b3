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
# the targets are what they run. A test executable registered with
# gtest_discover_tests takes the label in its PROPERTIES instead, and names
# itself here under TARGETS alone.
function(veskar_host_only_tests)
    cmake_parse_arguments(arg "" "" "TESTS;TARGETS" ${ARGN})
    if(arg_TESTS)
        set_property(TEST ${arg_TESTS} APPEND PROPERTY LABELS host-only)
    endif()
    if(arg_TARGETS)
        add_dependencies(host_only_tests ${arg_TARGETS})
    endif()
endfunction()

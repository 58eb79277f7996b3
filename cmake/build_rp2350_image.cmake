# Brings the RP2350 image in IMAGE_DIR up to date with the sources, as the
# rp2350 preset would: configures that build folder the first time, then
# builds it. Run by the host build's rp2350_image target (cmake -P), so that
# no host test ever reads an image older than the sources it was built from.
#
#   cmake -DSOURCE_DIR=... -DIMAGE_DIR=... -P build_rp2350_image.cmake

# Two trees' builds, or a build and a test, may ask at the same time (the
# test command builds the sanitizer tree while the host suite runs): one
# at a time in the image's build folder.
file(MAKE_DIRECTORY "${IMAGE_DIR}")
file(LOCK "${IMAGE_DIR}/.image-update.lock" GUARD PROCESS TIMEOUT 600 RESULT_VARIABLE lock_status)
if(NOT lock_status EQUAL 0)
    message(FATAL_ERROR "rp2350_image: ${IMAGE_DIR} stayed locked by another update: ${lock_status}")
endif()

if(NOT EXISTS "${IMAGE_DIR}/CMakeCache.txt")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${IMAGE_DIR}" -G Ninja
                --toolchain "${SOURCE_DIR}/cmake/arm-none-eabi.cmake"
                -DCMAKE_BUILD_TYPE=MinSizeRel
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "rp2350_image: configuring ${IMAGE_DIR} failed")
    endif()
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build "${IMAGE_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "rp2350_image: building ${IMAGE_DIR} failed")
endif()

# Fails when a file in FOLDER includes an emulator folder outside ALLOWED
# (comma-separated: the folder's own layer and those below it); on success
# touches STAMP. Run by veskar_emulator_layer() (emulator_layers.cmake):
#   cmake -DFOLDER=dir -DLAYER=name -DALLOWED=a,b -DSTAMP=file -P check_layer_includes.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" allowed "${ALLOWED}")
file(GLOB_RECURSE files ${FOLDER}/*.h ${FOLDER}/*.cpp)
set(wrong "")
foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"emulator/")
    foreach(line ${includes})
        string(REGEX REPLACE "^[^\"]*\"emulator/([^/\"]*)/.*$" "\\1" included "${line}")
        if(NOT included IN_LIST allowed)
            file(RELATIVE_PATH name ${FOLDER} ${file})
            string(APPEND wrong "\n  ${LAYER}/${name}: ${line}")
        endif()
    endforeach()
endforeach()
if(wrong)
    message(FATAL_ERROR "emulator/${LAYER} may include only ${ALLOWED}; these include other folders:${wrong}")
endif()
if(STAMP)
    file(TOUCH ${STAMP})
endif()

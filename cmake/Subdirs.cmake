# kestrivane_add_subfolders(): add_subdirectory for every direct subfolder that has a
# CMakeLists.txt, so a new area joins the build without editing a shared file.
macro(kestrivane_add_subfolders)
    file(GLOB _kestrivane_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _kestrivane_children)
    foreach(_child ${_kestrivane_children})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
            add_subdirectory(${_child})
        endif()
    endforeach()
endmacro()

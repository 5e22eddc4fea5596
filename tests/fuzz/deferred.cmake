# For a root CMakeLists.txt that does not add tests/fuzz itself: given as
# -DCMAKE_PROJECT_INCLUDE=tests/fuzz/deferred.cmake, it runs after the root's
# project() and includes this directory's CMakeLists.txt at the end of the
# root's own file, after every target there (tools/fuzz.sh uses it when the
# root lacks the add_subdirectory line).
set(fuzz_list_file "${CMAKE_CURRENT_LIST_DIR}/CMakeLists.txt")
cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL include \"${fuzz_list_file}\")")

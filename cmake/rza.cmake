# Build conventions shared by every package.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(PCAP REQUIRED IMPORTED_TARGET libpcap)
pkg_check_modules(DW REQUIRED IMPORTED_TARGET libdw)

# -Werror keeps its place between these: trees built earlier keep their
# command lines, so neither ninja nor the compiler cache rebuilds them.
add_compile_options(-Wall -Wextra)
if(RZA_WERROR)
  add_compile_options(-Werror)
endif()
add_compile_options(-fno-omit-frame-pointer)
# Each function in a section of its own, so that a link can lay out together
# the code that runs while the agent polls (rza_steady_layout below). The
# marks of that code (RZA_STEADY) name its sections only where GCC reorders
# functions, which it does by itself from -O2 on; the flag adds -O1, the
# sanitizer builds' level. clang does not know the flag.
add_compile_options(-ffunction-sections $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-freorder-functions>)
# Function names in fault stacks come from the dynamic symbol table.
add_link_options(-rdynamic)

if(RZA_SANITIZE)
  add_compile_options(-fsanitize=${RZA_SANITIZE} -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${RZA_SANITIZE})
endif()

# rza_add_dirs(root): add every directory below root that has a CMakeLists.txt.
function(rza_add_dirs root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS
       RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(d ${l} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()

# Package target name from its path below src/: core/telemetry -> rza_core_telemetry.
function(rza_package_target out dir)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${dir})
  string(REPLACE "/" "_" name ${rel})
  string(REPLACE "-" "_" name ${name})
  set(${out} rza_${name} PARENT_SCOPE)
endfunction()

# rza_library(SOURCES ... DEPS ...): the package library of the current directory.
# Its target name is rza_<path with underscores>; header-only packages omit SOURCES.
function(rza_library)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  rza_package_target(target ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_SOURCES)
    add_library(${target} STATIC ${A_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${A_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
endfunction()

# rza_steady_layout(target): the program's code that runs while it polls
# (functions marked RZA_STEADY, src/core/steady/steady.h) laid out together
# at the start of its code, with the library and file-private code they
# reach (cmake/steady_link.py, which wraps the link). Without Python the
# marked functions still lie together, as every linker script places
# .text.hot.* sections side by side; only the code they reach does not.
find_package(Python3 COMPONENTS Interpreter)
function(rza_steady_layout target)
  if(Python3_Interpreter_FOUND)
    set_target_properties(${target} PROPERTIES CXX_LINKER_LAUNCHER
                          "${Python3_EXECUTABLE};${CMAKE_SOURCE_DIR}/cmake/steady_link.py")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
                 ${CMAKE_SOURCE_DIR}/cmake/steady_link.py)
  endif()
endfunction()

# rza_pack_relative_relocs(target [LINK_FLAGS...]): the program's relative
# relocations packed into a bitmap (-z pack-relative-relocs), where its
# linker knows how: GNU ld does from 2.38, gold refuses the option and lld 14
# takes it with a warning and packs nothing, so a warning counts as a refusal
# here. LINK_FLAGS are the flags the target adds to the link
# (-fuse-ld=gold); the check links with them after CMAKE_EXE_LINKER_FLAGS,
# and runs again when those change in the tree (it keeps its answer in the
# cache otherwise).
include(CheckLinkerFlag)
function(rza_pack_relative_relocs target)
  string(MAKE_C_IDENTIFIER "RZA_PACKS_RELOCS${ARGN}" answer)
  if(NOT "${CMAKE_EXE_LINKER_FLAGS}" STREQUAL "${${answer}_ASKED_WITH}")
    unset(${answer} CACHE)
    set(${answer}_ASKED_WITH "${CMAKE_EXE_LINKER_FLAGS}" CACHE INTERNAL "")
  endif()
  set(flags ${ARGN} LINKER:-z,pack-relative-relocs,--fatal-warnings)
  check_linker_flag(CXX "${flags}" ${answer})
  if(${answer})
    target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
  endif()
endfunction()

# rza_executable(NAME n SOURCES ... DEPS ...): a program; the throw hook that
# records where every exception was raised is linked into each one.
function(rza_executable)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE rza_core_fault_hook ${A_DEPS})
endfunction()

# rza_test(NAME n SOURCES ... DEPS ... [LABELS ...] [TIMEOUT s]): a GoogleTest program
# registered with ctest as one test; left out unless RZA_BUILD_TESTS is on (a
# peer's directory, built for scripts/run.sh, may declare its tests too).
function(rza_test)
  if(NOT RZA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  rza_executable(NAME ${A_NAME} SOURCES ${A_SOURCES}
                 DEPS ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests find their fixtures and the programs they start through these.
  target_compile_definitions(${A_NAME} PRIVATE RZA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             RZA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${A_NAME} COMMAND ${A_NAME})
  set_tests_properties(${A_NAME} PROPERTIES
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    ENVIRONMENT "RZA_SOURCE_DIR=${CMAKE_SOURCE_DIR};RZA_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(A_LABELS)
    set_tests_properties(${A_NAME} PROPERTIES LABELS "${A_LABELS}")
  endif()
  if(A_TIMEOUT)
    set_tests_properties(${A_NAME} PROPERTIES TIMEOUT ${A_TIMEOUT})
  else()
    set_tests_properties(${A_NAME} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# rza_test_helper(NAME n TEST t MACRO M SOURCES ... DEPS ...): a program that the
# test t (declared before) starts as a child process; t sees its path as the text macro M.
function(rza_test_helper)
  if(NOT RZA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME;TEST;MACRO" "SOURCES;DEPS" ${ARGN})
  rza_executable(NAME ${A_NAME} SOURCES ${A_SOURCES} DEPS ${A_DEPS})
  target_compile_definitions(${A_TEST} PRIVATE ${A_MACRO}="$<TARGET_FILE:${A_NAME}>")
  add_dependencies(${A_TEST} ${A_NAME})
endfunction()

# rza_bench(NAME n SOURCES ... DEPS ...): a Google Benchmark program.
function(rza_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  rza_executable(NAME ${A_NAME} SOURCES ${A_SOURCES}
                 DEPS ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# rza_fuzz(NAME n SOURCES ... DEPS ...): a libFuzzer target, built only by
# clang in the fuzz tree (scripts/fuzz.sh), with the fuzz support helpers.
function(rza_fuzz)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES})
  target_compile_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${A_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${A_NAME} PRIVATE rza_core_fault_hook rza_fuzz_support ${A_DEPS})
endfunction()

# rza_library_part(PART p SOURCES ... DEPS ...): a second library in the
# package's directory, rza_<path with _>_<p>, for sources that others need
# without the rest of the package: a leaf below the package's own library,
# which names it in its DEPS.
function(rza_library_part)
  cmake_parse_arguments(A "" "PART" "SOURCES;DEPS" ${ARGN})
  rza_package_target(package ${CMAKE_CURRENT_SOURCE_DIR})
  add_library(${package}_${A_PART} STATIC ${A_SOURCES})
  target_include_directories(${package}_${A_PART} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${package}_${A_PART} PUBLIC ${A_DEPS})
endfunction()

# oskavel_component(<target> DEPS <targets...> [TEST_DEPS <targets...>]
#                   [PRECOMPILE <headers...>] [TEST_PRECOMPILE <headers...>]
#                   [NO_TEST_PRECOMPILE | TEST_PRECOMPILE_FROM <tests>]
#                   [UNITY_FILES <n>] [OPTIMIZE <level>])
# Sources: src/**/*.cpp; tests: tests/**/*.cpp (one GoogleTest binary
# <target>_tests); benchmarks: benchmarks/**/*.cpp (<target>_bench).
# PRECOMPILE names the headers (from the repository root) that most of the
# component's files include and that take long to parse; they are compiled
# once per target (library and tests) instead of once per file, and the
# benchmarks use the library's. The tests
# precompile GoogleTest's header as well, and TEST_PRECOMPILE's headers
# (those most test files include, test helpers among them), unless
# NO_TEST_PRECOMPILE: for tests of two or three units the header's making
# costs more than it spares them. TEST_PRECOMPILE_FROM instead takes the
# header of another component's tests (<tests>, a target made before, whose
# header holds GoogleTest and headers these tests use; the same flags and
# definitions, or the compiler does not use it): tests of one to a few units
# then parse GoogleTest once less each, and no header is made for them.
# UNITY_FILES
# compiles the library's, the tests' and the benchmarks' files together, a
# folder at a time and at most n files per unit (see oskavel_unity).
# OPTIMIZE compiles the library and its benchmarks at -O<level> instead of
# the build type's level (see oskavel_optimize).
#
# A component is one folder with src/ (headers beside sources) and tests/.
# Sources and tests are collected from those folders so that adding a file
# never means editing a shared list. Includes are written from the
# repository root: #include "npu-utils/src/error.h". A file includes only
# headers of its own component and of the components its DEPS reach; tests
# and benchmarks also those their TEST_DEPS reach, other components' test
# files only through a test library (oskavel_test_library). scripts/check-layers
# checks it.
# oskavel_one_unit(<var> <unity files> <sources...>): whether the sources
# compile as one unit (one file, or one folder of at most <unity files>
# files). A precompiled header pays where several units include it: such
# sources parse their headers once anyway, and the header's own compile came
# on top.
function(oskavel_one_unit var unity_files)
  list(LENGTH ARGN files)
  set(folders "")
  foreach(source ${ARGN})
    cmake_path(GET source PARENT_PATH folder)
    list(APPEND folders ${folder})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(LENGTH folders folder_count)
  set(one FALSE)
  if(files EQUAL 1 OR (OSKAVEL_UNITY_BUILD AND unity_files AND folder_count EQUAL 1
                       AND NOT files GREATER unity_files))
    set(one TRUE)
  endif()
  set(${var} ${one} PARENT_SCOPE)
endfunction()

# oskavel_test_cost(<var> <test> <default>): the test's ctest COST, from
# OSKAVEL_LONG_TESTS (name=cost entries, the top-level file) or the default.
function(oskavel_test_cost var test default)
  set(cost ${default})
  foreach(entry ${OSKAVEL_LONG_TESTS})
    if(entry MATCHES "^${test}=([0-9]+)$")
      set(cost ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${var} ${cost} PARENT_SCOPE)
endfunction()

function(oskavel_component target)
  cmake_parse_arguments(ARG "NO_TEST_PRECOMPILE" "UNITY_FILES;OPTIMIZE;TEST_PRECOMPILE_FROM"
                        "DEPS;TEST_DEPS;PRECOMPILE;TEST_PRECOMPILE" ${ARGN})
  set(precompiled "")
  foreach(header ${ARG_PRECOMPILE})
    list(APPEND precompiled ${PROJECT_SOURCE_DIR}/${header})
  endforeach()
  set(test_precompiled ${precompiled})
  set(library_precompiled FALSE)
  foreach(header ${ARG_TEST_PRECOMPILE})
    list(APPEND test_precompiled ${PROJECT_SOURCE_DIR}/${header})
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(OSKAVEL_FUZZ AND oskavel_fuzz_sources AND sources)
    # Only the sources the fuzz targets link (see the top-level file). A
    # library of which they link nothing gets an empty source instead of its
    # own: a target naming it must not build all of it (and the settings the
    # component's file makes on it need a library to exist).
    set(linked "")
    foreach(source ${sources})
      if(source IN_LIST oskavel_fuzz_sources)
        list(APPEND linked ${source})
      endif()
    endforeach()
    set(sources ${linked})
    if(NOT sources)
      set(sources ${PROJECT_BINARY_DIR}/fuzz_nothing_linked.cpp)
      file(CONFIGURE OUTPUT ${sources} CONTENT "// Nothing of this library is linked.\n")
      set(precompiled "")
    endif()
  endif()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    # Beside each object g++ writes which source file each of its functions
    # comes from (a .ci file, at no measurable cost): scripts/fuzz-sources
    # takes the files of a unit that a fuzz target links, not the whole unit.
    if(NOT OSKAVEL_FUZZ)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fcallgraph-info>)
    endif()
    if(ARG_OPTIMIZE)
      oskavel_optimize(${ARG_OPTIMIZE} ${target})
    endif()
    oskavel_one_unit(one_unit "${ARG_UNITY_FILES}" ${sources})
    if(precompiled AND NOT one_unit)
      target_precompile_headers(${target} PRIVATE ${precompiled})
      set(library_precompiled TRUE)
    endif()
    if(ARG_UNITY_FILES)
      oskavel_unity(${target} FILES ${ARG_UNITY_FILES})
    endif()
  else()
    # Header-only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  # A fuzz build (OSKAVEL_FUZZ) builds the libraries its targets link, and
  # neither tests nor benchmarks.
  if(OSKAVEL_FUZZ)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    add_executable(${target}_tests ${tests})
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest_main)
    list(LENGTH tests test_files)
    oskavel_one_unit(one_unit "${ARG_UNITY_FILES}" ${tests})
    if(ARG_TEST_PRECOMPILE_FROM)
      target_precompile_headers(${target}_tests REUSE_FROM ${ARG_TEST_PRECOMPILE_FROM})
    elseif(NOT one_unit AND NOT ARG_NO_TEST_PRECOMPILE)
      target_precompile_headers(${target}_tests PRIVATE <gtest/gtest.h> ${test_precompiled})
    endif()
    # Test bodies are compiled unoptimised: they exercise the libraries (built
    # with the build type's flags), and optimising their many expectations
    # took much of their compile time (even -O1 cost noticeably more than
    # -O0, for little less test run time).
    target_compile_options(${target}_tests PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
    # One ctest test per binary (run one test with --gtest_filter): a
    # process per test made ctest take several times as long as the tests.
    # Binaries with more test files start first (the longest ones known
    # before them, OSKAVEL_LONG_TESTS), so the longest one does not run
    # alone at the end.
    if(ARG_UNITY_FILES)
      oskavel_unity(${target}_tests FILES ${ARG_UNITY_FILES})
    endif()
    add_test(NAME ${target}_tests COMMAND ${target}_tests)
    oskavel_test_cost(cost ${target}_tests ${test_files})
    set_tests_properties(${target}_tests PROPERTIES LABELS ${target} COST ${cost})
  endif()
  # Benchmarks (Google Benchmark) are built but not run by the tests.
  file(GLOB_RECURSE benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/benchmarks/*.cpp)
  if(benches)
    find_package(benchmark REQUIRED)
    add_executable(${target}_bench ${benches})
    target_link_libraries(${target}_bench PRIVATE ${target} benchmark::benchmark_main)
    # They measure the library's code as it ships, at its level.
    if(ARG_OPTIMIZE)
      oskavel_optimize(${ARG_OPTIMIZE} ${target}_bench)
    endif()
    if(ARG_UNITY_FILES)
      oskavel_unity(${target}_bench FILES ${ARG_UNITY_FILES})
    endif()
    # They compile with the library's flags and include its headers: its
    # precompiled header spares them the parsing (it was made with -fPIC,
    # which the compiler requires of its users too).
    if(library_precompiled)
      target_precompile_headers(${target}_bench REUSE_FROM ${target})
      target_compile_options(${target}_bench PRIVATE -fPIC)
    endif()
  endif()
endfunction()

# oskavel_optimize(<level> <targets...>): the targets compile at -O<level>
# in a Release build instead of its -O3 (the option comes after the build
# type's; a source's own COMPILE_OPTIONS come after it). -O3 pays where loops
# over many elements are vectorised and unrolled: the array utilities, the
# arithmetic kernels, the operators' calculation, keep it. Code that decides,
# records and converts (the program IR, the compiler bridge, tracing, the
# Python bindings, the stand-ins) runs as fast at -O2 and compiles faster.
# The runtime core and the benchmark tool keep -O3: at -O2 g++ 12 warns of
# mismatched new and delete in asio's coroutine frames (-Wmismatched-new-delete,
# wrongly: it sees only part of the frame's allocator inlined). A target that
# reuses another's precompiled header takes its level too. Fuzz builds keep
# their own level (the top-level file).
function(oskavel_optimize level)
  if(OSKAVEL_FUZZ)
    return()
  endif()
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O${level}>)
  endforeach()
endfunction()

# oskavel_header_library(<target> HEADERS <headers...>): a few headers of a
# component that another may use without the rest of it (an interface the
# component declares and another implements). scripts/check-layers lets a
# component that links <target> include exactly these headers.
function(oskavel_header_library target)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  foreach(header ${ARG_HEADERS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "oskavel_header_library(${target}): no file ${header}")
    endif()
  endforeach()
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
endfunction()

# oskavel_test_library(<target> [STATIC|OBJECT] [SOURCES <files...>]
#                      [FOLDERS <folders...>] [HEADERS <files...>] [DEPS <targets...>])
# Test support that other components' tests or benchmarks use too (files of
# the component's tests/ or benchmarks/): a library of its own, which they
# name in their TEST_DEPS. scripts/check-layers refuses an include of another
# component's test files that no such library declares. SOURCES and the
# .cpp files of FOLDERS (the headers beside them belong to it too) are
# compiled once, into a STATIC (default) or OBJECT library, and leave the
# component's own test and benchmark binaries, which link the library
# instead; without sources it is a header library. Configure fails on a
# listed file or folder that does not exist.
function(oskavel_test_library target)
  if(OSKAVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "STATIC;OBJECT" "" "SOURCES;FOLDERS;HEADERS;DEPS" ${ARGN})
  foreach(file ${ARG_SOURCES} ${ARG_HEADERS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
      message(FATAL_ERROR "oskavel_test_library(${target}): no file ${file}")
    endif()
  endforeach()
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  foreach(folder ${ARG_FOLDERS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    if(NOT found)
      message(FATAL_ERROR "oskavel_test_library(${target}): no sources in ${folder}")
    endif()
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  set(kind STATIC)
  if(ARG_OBJECT)
    set(kind OBJECT)
  endif()
  add_library(${target} ${kind} ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(user ${targets})
    if(user STREQUAL target)
      continue()
    endif()
    get_target_property(user_sources ${user} SOURCES)
    if(NOT user_sources)
      continue()
    endif()
    set(kept ${user_sources})
    list(REMOVE_ITEM kept ${sources})
    if(NOT kept STREQUAL user_sources)
      set_property(TARGET ${user} PROPERTY SOURCES ${kept})
      target_link_libraries(${user} PRIVATE ${target})
    endif()
  endforeach()
endfunction()

# A fresh build (a new user's, CI's) spends much of its time compiling the
# same inline code again in every file: the precompiled header's templates,
# formatting, containers, our printers and codecs. Compiling a few files of
# one folder together does that work once per unit instead of once per file
# (about half the compile time, in the normal and the instrumented fuzz
# build). OSKAVEL_UNITY_BUILD=OFF compiles every file alone, for editing a
# few files at a time and to check that each compiles with its own includes.
option(OSKAVEL_UNITY_BUILD "Compile the files of a folder together, a few per unit" ON)

# oskavel_unity(<target> FILES <n> [FOLDERS <folders...>]): the target's C++
# sources are compiled in units of the files of one folder (its own folder,
# not its subfolders), at most n files per unit and as evenly as that allows. Files are therefore
# compiled with their folder's neighbours: names at file scope (anonymous
# namespaces, statics, using-declarations) must not collide within a folder.
# A file that cannot share its unit is set apart with the source property
# SKIP_UNITY_BUILD_INCLUSION. FOLDERS (from the target's source folder) limits
# the call to those folders: a folder of heavy files gets smaller units than
# its target's others.
function(oskavel_unity target)
  cmake_parse_arguments(ARG "" "FILES" "FOLDERS" ${ARGN})
  if(NOT OSKAVEL_UNITY_BUILD)
    return()
  endif()
  if(OSKAVEL_FUZZ)
    # A fuzz build compiles only the sources its targets link, instrumented
    # (clang, coverage and two sanitizers): a unit's share of instantiations
    # and inline code costs several times what it does in the normal build,
    # so its units take three times as many of a folder's files and no hand
    # groups (below): fewer units, less compile time.
    math(EXPR ARG_FILES "${ARG_FILES} * 3")
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(target_dir ${target} SOURCE_DIR)
  set(folders "")
  foreach(source ${sources})
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_dir} OUTPUT_VARIABLE path)
    cmake_path(GET path PARENT_PATH folder)
    cmake_path(RELATIVE_PATH folder BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "${folder}" key)
    list(APPEND folders ${key})
    list(APPEND files_${key} ${source})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  if(ARG_FOLDERS)
    set(chosen "")
    foreach(folder ${ARG_FOLDERS})
      cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY ${target_dir} NORMALIZE)
      cmake_path(RELATIVE_PATH folder BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
      string(MAKE_C_IDENTIFIER "${folder}" key)
      if(key IN_LIST folders)
        list(APPEND chosen ${key})
      elseif(NOT OSKAVEL_FUZZ)
        # A fuzz build compiles only the sources its targets link.
        message(FATAL_ERROR "oskavel_unity(${target}): no sources in ${folder}")
      endif()
    endforeach()
    set(folders ${chosen})
  endif()
  foreach(key ${folders})
    list(LENGTH files_${key} count)
    math(EXPR units "(${count} + ${ARG_FILES} - 1) / ${ARG_FILES}")
    set(index 0)
    foreach(source ${files_${key}})
      math(EXPR unit "${index} * ${units} / ${count}")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                                  PROPERTIES UNITY_GROUP ${key}_${unit})
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # g++ warns of a type in an anonymous namespace used by another type (a
  # coroutine frame, a lambda's closure) unless both are in the main file; in
  # a unit every file is an included one, so the warning would fire on code
  # that is sound in each file alone.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# oskavel_unity_groups(<target> UNIT <prefix> FILES <folder/> <suffix> GROUPS <a,b,...>...):
# after oskavel_unity, files of about even weight put in units by hand: each
# group lists file names (between <folder/> and <suffix>, comma-separated)
# that compile together in the unit <prefix><first name>.
function(oskavel_unity_groups target)
  if(OSKAVEL_FUZZ)
    # Balanced for the normal build (see oskavel_unity).
    return()
  endif()
  cmake_parse_arguments(ARG "" "UNIT" "FILES;GROUPS" ${ARGN})
  list(GET ARG_FILES 0 folder)
  list(GET ARG_FILES 1 suffix)
  foreach(group ${ARG_GROUPS})
    string(REPLACE "," ";" names "${group}")
    list(TRANSFORM names PREPEND ${folder} OUTPUT_VARIABLE files)
    list(TRANSFORM files APPEND ${suffix})
    list(GET names 0 name)
    oskavel_unity_sources(oskavel_unity_groups ${target} ${files})
    set_source_files_properties(${files} TARGET_DIRECTORY ${target}
                                PROPERTIES UNITY_GROUP ${ARG_UNIT}${name})
  endforeach()
endfunction()

# oskavel_unity_unit(<target> UNIT <name> FILES <files...>): after
# oskavel_unity, the files (from the current source folder) compile together
# in the unit <name> (a unit of their folder's, or one of their own).
function(oskavel_unity_unit target)
  cmake_parse_arguments(ARG "" "UNIT" "FILES" ${ARGN})
  oskavel_unity_sources(oskavel_unity_unit ${target} ${ARG_FILES})
  if(OSKAVEL_FUZZ)
    # Balanced for the normal build (see oskavel_unity).
    return()
  endif()
  set_source_files_properties(${ARG_FILES} TARGET_DIRECTORY ${target}
                              PROPERTIES UNITY_GROUP ${ARG_UNIT})
endfunction()

# oskavel_unity_alone(<target> FILES <files...>): the files (from the current
# source folder) compile alone, each a unit of its own.
function(oskavel_unity_alone target)
  cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
  oskavel_unity_sources(oskavel_unity_alone ${target} ${ARG_FILES})
  set_source_files_properties(${ARG_FILES} TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# oskavel_unity_sources(<caller> <target> <files...>): configure fails
# unless each file (from the current source folder) exists and is a source
# of the target (in a fuzz build, which compiles only some of them, that it
# exists): a file renamed or removed must not silently leave the unit it was
# put in, nor its new name silently join another.
function(oskavel_unity_sources caller target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(target_dir ${target} SOURCE_DIR)
  set(known "")
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_dir} NORMALIZE OUTPUT_VARIABLE path)
    list(APPEND known ${path})
  endforeach()
  foreach(file ${ARGN})
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE
               OUTPUT_VARIABLE path)
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "${caller}(${target}): no file ${file}")
    endif()
    if(NOT OSKAVEL_FUZZ AND NOT path IN_LIST known)
      message(FATAL_ERROR "${caller}(${target}): ${file} is not a source of ${target}")
    endif()
  endforeach()
endfunction()

# oskavel_unity_complete(<folders...>): at the end of the configuration,
# configure fails on a C++ source of a target compiled in units that is in
# no unit and not set apart (oskavel_unity_alone, or options of its own): a
# file given to the target after its units were made (oskavel_unity makes
# them again from the target's list).
function(oskavel_unity_complete)
  if(NOT OSKAVEL_UNITY_BUILD)
    return()
  endif()
  foreach(folder ${ARGN})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(unity ${target} UNITY_BUILD)
      get_target_property(mode ${target} UNITY_BUILD_MODE)
      if(NOT unity OR NOT mode STREQUAL "GROUP")
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(target_dir ${target} SOURCE_DIR)
      foreach(source ${sources})
        if(NOT source MATCHES "\\.(cpp|cc)$")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_dir} NORMALIZE
                   OUTPUT_VARIABLE path)
        set(placed FALSE)
        foreach(property UNITY_GROUP SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS)
          get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
          if(value)
            set(placed TRUE)
          endif()
        endforeach()
        if(NOT placed)
          cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
          message(FATAL_ERROR "${target}: ${path} is in no unit (call oskavel_unity again "
                              "after giving the target sources, or oskavel_unity_alone)")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# oskavel_unity_folders(<target> UNIT <name> FOLDERS <folders...>): after
# oskavel_unity, the files of a few small folders (from the target's source
# folder, each without its subfolders) compile together in the unit <name>.
# Every unit pays a share of its time whatever it holds: loading the
# precompiled header and instantiating the templates its headers' inline
# code uses, which a folder of one or two short files would pay alone.
function(oskavel_unity_folders target)
  if(OSKAVEL_FUZZ OR NOT OSKAVEL_UNITY_BUILD)
    # A fuzz build sizes its units itself (see oskavel_unity).
    return()
  endif()
  cmake_parse_arguments(ARG "" "UNIT" "FOLDERS" ${ARGN})
  get_target_property(target_dir ${target} SOURCE_DIR)
  foreach(folder ${ARG_FOLDERS})
    file(GLOB files ${target_dir}/${folder}/*.cpp)
    if(NOT files)
      message(FATAL_ERROR "oskavel_unity_folders(${target}): no sources in ${folder}")
    endif()
    set_source_files_properties(${files} TARGET_DIRECTORY ${target}
                                PROPERTIES UNITY_GROUP ${ARG_UNIT})
  endforeach()
endfunction()

# oskavel_fuzz_target(<name> SOURCES <files...> LINK <targets...> [CORPUS <dir>])
# A fuzz build (OSKAVEL_FUZZ, clang) makes <name> a libFuzzer target. Every
# other build makes <name>_replay, an ordinary test that runs the target's
# entry over its corpus and each input's nearest neighbours
# (cmake/fuzz_replay_main.cpp): the targets' properties are checked in every
# test run, also where the instrumented fuzz build is not built.
function(oskavel_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LINK" ${ARGN})
  if(OSKAVEL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      message(FATAL_ERROR "OSKAVEL_FUZZ needs clang (libFuzzer)")
    endif()
    add_executable(${name} ${ARG_SOURCES})
    set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_compile_options(${name} PRIVATE ${fuzz_flags})
    target_link_options(${name} PRIVATE ${fuzz_flags})
    target_link_libraries(${name} PRIVATE ${ARG_LINK})
    return()
  endif()
  if(NOT TARGET oskavel_fuzz_replay_main)
    # The replay driver is compiled once for all targets.
    add_library(oskavel_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    target_compile_options(oskavel_fuzz_replay_main PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
  endif()
  add_executable(${name}_replay ${ARG_SOURCES} $<TARGET_OBJECTS:oskavel_fuzz_replay_main>)
  target_link_libraries(${name}_replay PRIVATE ${ARG_LINK})
  # Like the tests: the entry is glue, the libraries keep the build's flags.
  target_compile_options(${name}_replay PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
  set(corpus "")
  if(ARG_CORPUS)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  endif()
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${corpus})
  oskavel_test_cost(cost ${name}_replay 1)
  set_tests_properties(${name}_replay PROPERTIES LABELS fuzz-replay COST ${cost})
endfunction()

# oskavel_pch_follows_lists(<folders...>): a target's precompiled header is
# made again when its list of headers changes. CMake gives the header it
# generates from the list (cmake_pch.hxx) the time of the first listed file,
# so an edited list left the old header in use in an existing build folder
# (only a fresh build made the new one). Each list is written to a file that
# changes with it, and the header's making depends on that file.
function(oskavel_pch_follows_lists)
  foreach(folder ${ARGN})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(headers ${target} PRECOMPILE_HEADERS)
      if(NOT headers)
        continue()
      endif()
      get_target_property(binary_dir ${target} BINARY_DIR)
      set(target_dir ${binary_dir}/CMakeFiles/${target}.dir)
      file(CONFIGURE OUTPUT ${target_dir}/precompiled_headers.txt CONTENT "${headers}\n" @ONLY)
      set_source_files_properties(${target_dir}/cmake_pch.hxx.cxx TARGET_DIRECTORY ${target}
                                  PROPERTIES OBJECT_DEPENDS ${target_dir}/precompiled_headers.txt)
    endforeach()
  endforeach()
endfunction()

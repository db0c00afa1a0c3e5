# Project-wide compile settings and small helpers shared by every folder.

add_compile_options(-Wall -Wextra)
# The sanitizers' reports need line tables and no more; with -O1 (as AddressSanitizer suggests) the suite builds in
# two thirds of the time -O2 -g takes. For a debugger, set KST_SANITIZE_CODEGEN to "-O1;-g".
set(KST_SANITIZE_CODEGEN -O1 -g1 CACHE STRING "Optimization and debug-information flags of the sanitizer build")
if(KST_SANITIZE)
  add_compile_options(${KST_SANITIZE_CODEGEN})
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds each sub-folder of the current source folder that has its own CMakeLists.txt.
# Folders are owned by the subsystem that lives in them, so adding one touches no shared file.
function(kst_add_present_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# What every program the suite runs gets: no display, and sanitizer reports that stop the run with a stack.
set(KST_PROGRAM_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen" "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
                                 "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# kst_add_test(NAME <name> SOURCES <files…> [LIBS <targets…>] [TIMEOUT <s>] [LABELS <labels…>] [ENV <k=v…>]
#              [SESSION_BUS])
# One Qt Test executable registered with CTest. Every test has a time-out so a hang fails instead of stalling CI;
# the default leaves room for the window tests, which load real clips under the sanitizers: with a second suite
# and busy loops on every core beside them, each of their cases takes five to fifteen seconds. Qt's own limit on
# one test function follows the test's.
# SESSION_BUS runs it under dbus-run-session, on a private session bus of its own.
# FUNCTIONS splits a long program into CTest tests that run side by side: one per named test function,
# <name>_<function>, each running that function alone (and the program's initTestCase).
function(kst_add_test)
  cmake_parse_arguments(T "SESSION_BUS" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV;FUNCTIONS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(launcher)
  if(T_SESSION_BUS)
    set(launcher dbus-run-session --)
  endif()
  set(tests)
  if(T_FUNCTIONS)
    foreach(function IN LISTS T_FUNCTIONS)
      add_test(NAME ${T_NAME}_${function} COMMAND ${launcher} $<TARGET_FILE:${T_NAME}> ${function})
      list(APPEND tests ${T_NAME}_${function})
    endforeach()
  else()
    add_test(NAME ${T_NAME} COMMAND ${launcher} $<TARGET_FILE:${T_NAME}>)
    set(tests ${T_NAME})
  endif()
  set(env ${KST_PROGRAM_TEST_ENVIRONMENT} "KESTRO_TOOLS_DIR=${KST_TOOLS_OUTPUT_DIR}"
          "KST_TEST_DATA_DIR=${CMAKE_BINARY_DIR}/testdata" "QTEST_FUNCTION_TIMEOUT=${T_TIMEOUT}000" ${T_ENV})
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  if(T_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# One test per tst_*.cpp in the current folder, each linked against LIBS. The tests named in SESSION_BUS (file
# names without extension) run on a private session bus; those named in EXCEPT are left to the folder's own
# kst_add_test.
function(kst_add_tests_in_folder)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS;LABELS;SESSION_BUS;EXCEPT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    if(name IN_LIST T_EXCEPT)
      continue()
    endif()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" prefix "${rel}")
    set(bus)
    if(name IN_LIST T_SESSION_BUS)
      set(bus SESSION_BUS)
    endif()
    kst_add_test(NAME ${prefix}_${name} SOURCES ${source} LIBS ${T_LIBS} TIMEOUT ${T_TIMEOUT} LABELS ${T_LABELS} ${bus})
  endforeach()
endfunction()

# A library from every .cpp (and header, for AUTOMOC) directly in the current folder; static or shared as
# BUILD_SHARED_LIBS says.
function(kst_add_library name)
  cmake_parse_arguments(L "" "" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    # A folder without code yet still gives its target, so that the libraries built on it link.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${L_PUBLIC_LIBS})
    return()
  endif()
  kst_rerun_automoc_when_files_change(${name} "${sources}")
  add_library(${name} ${sources})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
endfunction()

# With Ninja, CMake 3.25 re-runs AUTOMOC only when a file it already knew changes, so a QObject header added to a
# globbed folder got no moc output ("undefined reference to vtable"). Writing the file list into a list file of
# this folder puts the list among AUTOMOC's dependencies: a new or removed file re-runs it.
function(kst_rerun_automoc_when_files_change name files)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_files.cmake)
  string(REPLACE ";" "\n# " listed "${files}")
  file(CONFIGURE OUTPUT ${list_file} CONTENT "# ${listed}\n")
  include(${list_file})
endfunction()

# kst_add_start_checks(<folder>…)
# One CTest test, start_<program>, for every program built under the given source folders (their sub-folders
# included): the program runs with the arguments of its target's KST_START_ARGUMENTS property, a mode that ends at
# once or after its set-up, and must end with 0. Benchmarks default to --dry-run (see bench/BenchDryRun.h); any
# other program without the property stops the configuration, so that a new program cannot go unchecked.
function(kst_add_start_checks)
  set(programs)
  foreach(folder IN LISTS ARGN)
    kst_collect_targets(${PROJECT_SOURCE_DIR}/${folder} "^EXECUTABLE$" programs)
  endforeach()
  set(home ${CMAKE_BINARY_DIR}/start-check)
  foreach(program IN LISTS programs)
    get_target_property(arguments ${program} KST_START_ARGUMENTS)
    get_target_property(folder ${program} SOURCE_DIR)
    if(NOT arguments AND folder MATCHES "^${PROJECT_SOURCE_DIR}/bench/")
      set(arguments --dry-run)
    elseif(NOT arguments)
      message(FATAL_ERROR "${program}: set its KST_START_ARGUMENTS (a mode that ends at once) for the start check")
    endif()
    add_test(NAME start_${program} COMMAND ${program} ${arguments})
    # Settings, logs and data of the run go to the build tree, never to the user's own folders.
    set_tests_properties(
      start_${program}
      PROPERTIES TIMEOUT 300 LABELS start
                 ENVIRONMENT "${KST_PROGRAM_TEST_ENVIRONMENT};XDG_CONFIG_HOME=${home}/config;\
XDG_STATE_HOME=${home}/state;XDG_DATA_HOME=${home}/data;XDG_CACHE_HOME=${home}/cache")
  endforeach()
endfunction()

# Appends to the list named `out` the targets made in `folder` and its sub-folders whose TYPE matches `types` (a
# regular expression).
function(kst_collect_targets folder types out)
  set(found ${${out}})
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "${types}")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    kst_collect_targets(${child} "${types}" found)
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# kst_add_framed_test(<test> <functions…>)
# The named functions of an existing test once more, as <test>_framed: on a display of its own under a real window
# manager (tests/ui/run-with-window-manager.sh), which frames and places windows only after they are shown.
function(kst_add_framed_test test)
  get_test_property(${test} ENVIRONMENT env)
  add_test(NAME ${test}_framed COMMAND sh ${PROJECT_SOURCE_DIR}/tests/ui/run-with-window-manager.sh
                                       $<TARGET_FILE:${test}> ${ARGN})
  set_tests_properties(${test}_framed PROPERTIES TIMEOUT 900 ENVIRONMENT "${env}")
endfunction()

# The test build's 700-odd translation units all begin by parsing the same Qt and standard headers, about a quarter
# of their compile time. One precompiled header, made once, serves every target that uses Qt: its flags are those of
# the whole tree, and the Qt headers it holds do not depend on which Qt modules a target links (QtTest's do, and
# QApplication's redefines qApp, so both are left out). Only the test build uses it: the application's own build
# keeps including what each file includes, so that a missing include still shows there. GCC only; the fuzz build is
# clang's.
function(kst_use_precompiled_headers)
  if(NOT KST_BUILD_TESTS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  add_library(kst_precompiled OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
  # GCC takes a precompiled header only where every macro defined for its making is defined: linking only Qt's core
  # gives it the macros every Qt user has, and the other modules' folders are where their headers are found.
  target_link_libraries(kst_precompiled PRIVATE Qt6::Core)
  foreach(module IN ITEMS Gui Widgets Network DBus)
    target_include_directories(kst_precompiled SYSTEM
                               PRIVATE $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_precompile_headers(
    kst_precompiled
    PRIVATE
    <algorithm>
    <array>
    <atomic>
    <chrono>
    <cmath>
    <condition_variable>
    <cstdint>
    <cstdio>
    <cstring>
    <functional>
    <limits>
    <map>
    <memory>
    <mutex>
    <optional>
    <string>
    <thread>
    <utility>
    <vector>
    <QByteArray>
    <QCoreApplication>
    <QDateTime>
    <QDir>
    <QElapsedTimer>
    <QFile>
    <QFileInfo>
    <QHash>
    <QJsonArray>
    <QJsonDocument>
    <QJsonObject>
    <QList>
    <QObject>
    <QPointer>
    <QProcess>
    <QRegularExpression>
    <QSet>
    <QString>
    <QStringList>
    <QTemporaryDir>
    <QThread>
    <QTimer>
    <QUrl>
    <QVariant>
    <QCheckBox>
    <QDialog>
    <QLabel>
    <QMenu>
    <QMessageBox>
    <QPainter>
    <QPushButton>
    <QVBoxLayout>
    <QWidget>
    <QHostAddress>
    <QNetworkAccessManager>
    <QNetworkReply>
    <QTcpSocket>
    <QDBusConnection>
    <QDBusMessage>)
  set(targets)
  kst_collect_targets(${PROJECT_SOURCE_DIR} "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
                      targets)
  list(REMOVE_ITEM targets kst_precompiled)
  foreach(target IN LISTS targets)
    kst_takes_precompiled_header(${target} takes)
    if(takes)
      target_precompile_headers(${target} REUSE_FROM kst_precompiled)
    endif()
  endforeach()
endfunction()

# Sets `out` to whether `target` can take the precompiled header: the libraries it links (and theirs, through their
# public links) give it Qt's include folders and macros, and none of them brings flags that define _REENTRANT
# (pkg-config's -pthread or -D_REENTRANT, as libsecret's and Avahi's), which the header is made without.
function(kst_takes_precompiled_header target out)
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen)
  set(uses_qt FALSE)
  while(pending)
    list(POP_FRONT pending library)
    if(library IN_LIST seen OR NOT TARGET ${library})
      continue()
    endif()
    list(APPEND seen ${library})
    if(library MATCHES "^Qt6::")
      set(uses_qt TRUE)
      continue()
    endif()
    get_target_property(options ${library} INTERFACE_COMPILE_OPTIONS)
    get_target_property(definitions ${library} INTERFACE_COMPILE_DEFINITIONS)
    if("${options};${definitions}" MATCHES "-pthread|_REENTRANT")
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
    get_target_property(links ${library} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${out} ${uses_qt} PARENT_SCOPE)
endfunction()

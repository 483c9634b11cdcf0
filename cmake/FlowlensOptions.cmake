# Compiler settings shared by every target of the project.
add_library(flowlens_options INTERFACE)
target_compile_options(flowlens_options INTERFACE -Wall -Wextra)
# Warnings are errors only where asked for (CI): a user's build never fails on a warning that a
# newer or different compiler finds.
option(FLOWLENS_WERROR "Treat compiler warnings as errors" OFF)
if(FLOWLENS_WERROR)
  target_compile_options(flowlens_options INTERFACE -Werror)
endif()
target_include_directories(flowlens_options INTERFACE ${CMAKE_SOURCE_DIR})
# GCC's "undefined" leaves out float-cast-overflow (a double too large for the integer it is
# cast to); it is asked for by name, and made fatal like the rest.
if(FLOWLENS_SANITIZE)
  target_compile_options(flowlens_options INTERFACE
    -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
  target_link_options(flowlens_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()
# ThreadSanitizer, in a build of its own (it cannot be combined with AddressSanitizer).
option(FLOWLENS_SANITIZE_THREADS "Build with ThreadSanitizer" OFF)
if(FLOWLENS_SANITIZE_THREADS)
  if(FLOWLENS_SANITIZE)
    message(FATAL_ERROR "FLOWLENS_SANITIZE_THREADS and FLOWLENS_SANITIZE exclude each other")
  endif()
  target_compile_options(flowlens_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(flowlens_options INTERFACE -fsanitize=thread)
endif()

# flowlens_add_test(NAME <target> SOURCES <files...> LIBS <libs...> [LABELS <labels...>])
# One GoogleTest binary; every test in it is registered with CTest with a timeout.
function(flowlens_add_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main flowlens_options)
  include(GoogleTest)
  gtest_discover_tests(${ARG_NAME}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

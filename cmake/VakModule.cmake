# Helpers shared by every module's CMakeLists.txt.
#
#   vak_module(<name> SOURCES ... [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
#       A static module library vak_<name>, position independent so that it can
#       be folded into a deliverable shared library. Its public headers live in
#       <module folder>/include/<name>/ and are included as "<name>/file.h".
#
#   vak_test(<target> SOURCES ... LINKS ... [LABELS ...] [DATABASE])
#       A GoogleTest executable registered with CTest. DATABASE marks tests
#       that need the private PostgreSQL cluster started by scripts/test; they
#       read its connection facts from the VAK_PG* environment variables.
#
#   vak_deliverable(<name> MODULES ... [LINKS ...])
#       A shared library made of whole module archives (modules that do not
#       exist yet are skipped; no library is made when none exists).

function(vak_module name)
  cmake_parse_arguments(M "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(vak_${name} STATIC ${M_SOURCES})
  target_include_directories(vak_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(vak_${name} PUBLIC ${M_PUBLIC_LINKS} PRIVATE ${M_PRIVATE_LINKS})
endfunction()

function(vak_test target)
  cmake_parse_arguments(T "DATABASE" "TIMEOUT" "SOURCES;LINKS;LABELS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(labels ${T_LABELS})
  if(T_DATABASE)
    list(APPEND labels database)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT})
endfunction()

function(vak_deliverable name)
  cmake_parse_arguments(D "" "" "MODULES;LINKS" ${ARGN})
  set(present "")
  foreach(m IN LISTS D_MODULES)
    if(TARGET ${m})
      list(APPEND present ${m})
    endif()
  endforeach()
  if(NOT present)
    return()
  endif()
  set(links "")
  foreach(l IN LISTS D_LINKS)
    if(TARGET ${l})
      list(APPEND links ${l})
    endif()
  endforeach()
  add_library(${name} SHARED ${CMAKE_SOURCE_DIR}/cmake/deliverable.c)
  target_link_libraries(${name} PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,${present}>" ${links})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  install(TARGETS ${name} LIBRARY DESTINATION lib)
endfunction()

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
#       read its connection facts from the VAK_PG* environment variables and
#       require the fixture that makes the run's template databases. With
#       VAK_DATABASE_TESTS off (the quick tier) they are not built at all.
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

#   vak_standard_module(<name> [PUBLIC_LINKS ...] [PRIVATE_LINKS ...] [TEST_LINKS ...])
#       The usual layout: sources src/*.cpp (and src/*.c), public headers in
#       include/<name>/, tests tests/*_test.cpp in one test binary <name>_tests
#       and tests/db_*_test.cpp (tests that need the database) in
#       <name>_db_tests. Sources and tests may sit in subfolders of src/ and
#       tests/ (found recursively). New files are picked up at the next build.
#       PUBLIC_LINKS name the modules below this one that it uses.
#       SERIAL_DB_TESTS is a test filter (e.g. "Suite.*") of database tests
#       that measure time: ctest runs each of them alone.
function(vak_standard_module name)
  cmake_parse_arguments(M "" "SERIAL_DB_TESTS" "PUBLIC_LINKS;PRIVATE_LINKS;TEST_LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  set(under_test vak_${name})
  if(sources)
    vak_module(${name} SOURCES ${sources} PUBLIC_LINKS ${M_PUBLIC_LINKS} PRIVATE_LINKS ${M_PRIVATE_LINKS})
    target_include_directories(vak_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  else()
    # Headers only, so far.
    add_library(vak_${name} INTERFACE)
    target_include_directories(vak_${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(vak_${name} INTERFACE ${M_PUBLIC_LINKS})
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB_RECURSE db_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/db_*_test.cpp)
  if(db_tests)
    list(REMOVE_ITEM tests ${db_tests})
  endif()
  if(tests)
    vak_test(${name}_tests SOURCES ${tests} LINKS ${under_test} ${M_TEST_LINKS})
  endif()
  if(db_tests)
    vak_test(${name}_db_tests SOURCES ${db_tests} LINKS ${under_test} vak_testing ${M_TEST_LINKS} DATABASE
             SERIAL ${M_SERIAL_DB_TESTS})
  endif()
endfunction()

function(vak_test target)
  cmake_parse_arguments(T "DATABASE" "TIMEOUT;SERIAL" "SOURCES;LINKS;LABELS" ${ARGN})
  if(T_DATABASE AND NOT VAK_DATABASE_TESTS)
    return()
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LINKS} vak_testing GTest::gtest GTest::gmock GTest::gtest_main)
  set(labels ${T_LABELS})
  if(T_DATABASE)
    list(APPEND labels database)
    # Their private databases are copies of the run's templates, which the
    # fixture's first test makes (testing/CMakeLists.txt).
    add_dependencies(${target} vak_test_template)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  if(labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  if(T_DATABASE)
    list(APPEND properties FIXTURES_REQUIRED vak_database_templates)
  endif()
  if(T_SERIAL)
    # Tests that time logins and deadlines: beside seven other busy tests
    # their bounds would measure the machine, not the program.
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      TEST_FILTER "-${T_SERIAL}"
      PROPERTIES ${properties})
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      TEST_FILTER "${T_SERIAL}"
      PROPERTIES ${properties} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ${properties})
  endif()
endfunction()

function(vak_deliverable name)
  cmake_parse_arguments(D "" "" "MODULES;LINKS" ${ARGN})
  set(present "")
  foreach(m IN LISTS D_MODULES)
    if(TARGET ${m})
      get_target_property(type ${m} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND present ${m})
      endif()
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
  # The module archives go in whole but privately: a deliverable that links
  # another must not hand the other's archives on as whole archives. They are
  # named by their files, because a module of the deliverable is also linked
  # by another of its modules (protocol links svrsys) without the feature;
  # the modules' own links follow as usual (their archives then add nothing).
  set(archives "")
  foreach(m IN LISTS present)
    list(APPEND archives $<TARGET_FILE:${m}>)
  endforeach()
  add_dependencies(${name} ${present})
  target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${archives} -Wl,--no-whole-archive ${present}
                        PUBLIC ${links})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  # Installed side by side in the home's lib folder, where a library that
  # another loads at run time (the hosted worker) must find its own.
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} LIBRARY DESTINATION lib)
endfunction()
